#!/bin/sh
# installed_readme.sh README OUT TREE=INSTALLED...: the README as it is installed, which
# speaks of the installed programs. Lines between "<!-- source tree -->" and
# "<!-- end -->" are left out; the lines of a comment "<!-- installed" ... "-->" are
# taken in; and every path of the build tree named (out/flat/opcost) becomes the
# installed name (opcost), "man -l out/man/PAGE.1" becoming "man PAGE". A path of the
# tree left over is an error: the installed README must not send anyone to it.
set -eu
readme=$1 out=$2
shift 2
substitutions='s|man -l out/man/\([a-z0-9-]*\)\.1|man \1|g'
# The longest paths first, so that out/flat/opcost-ns is not taken for out/flat/opcost.
for pair in $(printf '%s\n' "$@" | awk -F= '{ print length($1) " " $0 }' | sort -rn | cut -d' ' -f2); do
  substitutions="$substitutions; s|${pair%%=*}|${pair#*=}|g"
done
awk '
  $0 == "<!-- source tree -->" { skip = 1; next }
  skip && $0 == "<!-- end -->" { skip = 0; next }
  skip { next }
  $0 == "<!-- installed" { taken = 1; next }
  taken && $0 == "-->" { taken = 0; next }
  { print }
' "$readme" | sed "$substitutions" >"$out.new"
left=$(grep -nE '(^|[^a-zA-Z0-9_./-])out/' "$out.new" || true)
if [ -n "$left" ]; then
  rm -f "$out.new"
  echo "installed_readme.sh: $readme names the build tree where it is installed:" >&2
  printf '%s\n' "$left" >&2
  exit 1
fi
mv "$out.new" "$out"
