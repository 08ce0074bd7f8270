#!/bin/sh
# left_out_test.sh SOURCE_DIR COMPILER
#
# Configures the tree with COMPILER behind a wrapper that cannot build 32-bit programs, as
# g++ without g++-multilib: configuring says so in one line, naming the package, and the
# 32-bit builds are left out, not built natively under their names; opcost-compare then
# knows only the native builds and compares their ns programs by default.
set -u
source_dir=$1 compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/c++" <<WRAPPER
#!/bin/sh
for argument in "\$@"; do [ "\$argument" = -m32 ] && { echo "no 32-bit libraries" >&2; exit 1; }; done
exec "$compiler" "\$@"
WRAPPER
chmod +x "$work/c++"
cmake -S "$source_dir" -B "$work/out" -G Ninja -DCMAKE_CXX_COMPILER="$work/c++" -DOPCOST_TESTS=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "FAILED: configuring"; exit 1; }
failures=0
said=$(grep -c 'left out' "$work/configure.log")
grep -qx -- '-- opcost: the i686 builds are left out: this compiler cannot build i686 programs (g++-multilib is missing)' \
  "$work/configure.log" && [ "$said" -eq 1 ] ||
  { echo "FAILED: not one line saying what is left out:"; grep 'opcost' "$work/configure.log"; failures=1; }
builds=$work/out/compare/generated/compare_builds.h
if [ -f "$builds" ]; then
  known=$(sed -n 's/^ *{"\([^"]*\)", "[^"]*"},$/\1/p' "$builds" | sort -u | tr '\n' ' ')
  [ "$known" = "flat-x86-64 flat-x86-64-ns optimised-x86-64 optimised-x86-64-ns " ] ||
    { echo "FAILED: the builds known are $known"; failures=1; }
  defaults=$(sed -n '/known_builds/,/}};/s/^ *{"\([^"]*\)".*/\1/p' "$builds" | tr '\n' ' ')
  [ "$defaults" = "flat-x86-64-ns optimised-x86-64-ns " ] || { echo "FAILED: the defaults are $defaults"; failures=1; }
fi
exit $failures
