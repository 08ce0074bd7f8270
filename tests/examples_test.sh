#!/bin/sh
# examples_test.sh SOURCE_DIR BINARY_DIR NAME=PROGRAM... -- DOC:CONTEXT...
#
# Runs every example of each document as it is written, in order, in one empty directory,
# and fails where one fails. The examples of a Markdown document are its ```sh blocks;
# those of a manual page (its scdoc source), the blocks of its EXAMPLES section; a line is
# a command, a trailing backslash joins the next. CONTEXT says where the document's
# commands run: "tree", in a directory where out/ is the binary directory; "installed",
# with the build tree's programs standing in, under the installed NAMEs, for the
# installed ones, in /usr/bin too. Commands that install packages, run ./setup or run a
# test preset are checked by parsing them: the script parses, the preset exists, the
# packages are known to apt. The run preset runs as the target it builds. An example pinned
# to a CPU that this process may not use runs on the first one it may. HOME is the test's
# own, so nothing outside it is touched.
set -u
source_dir=$1 binary_dir=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/man/man1"
# The build tree's manual pages stand in for the installed ones too.
for page in "$binary_dir"/man/*.1.gz; do ln -s "$page" "$work/man/man1/"; done
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  ln -s "${1#*=}" "$work/bin/${1%%=*}"
  shift
done
shift
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The examples of DOC, one command a line.
examples() {
  case $1 in
    # What a README keeps for its installed copy, in a comment, is that copy's to run.
    *.md) awk '$0 == "<!-- installed" { hidden = 1 } hidden && $0 == "-->" { hidden = 0 } hidden { next }
               /^```/ { inside = ($0 == "```sh"); next } inside' "$1" ;;
    *) awk '/^# / { section = $0; next } section == "# EXAMPLES" && /^```/ { inside = !inside; next }
            section == "# EXAMPLES" && inside' "$1" ;;
  esac | awk '{ line = line $0 } /\\$/ { sub(/\\$/, "", line); next } { print line; line = "" }'
}

presets=$(cd "$source_dir" && cmake --workflow --list-presets 2>&1)
# The CPUs this process may use, as "0-3,8".
allowed_cpus=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
cpu_allowed() {
  printf '%s\n' "$allowed_cpus" | tr ',' '\n' |
    awk -F- -v cpu="$1" '{ last = NF > 1 ? $2 : $1 } cpu >= $1 && cpu <= last { found = 1 } END { exit !found }'
}
# One part of a command, between &&s: parsed or run, in DIR, as CONTEXT asks.
check_part() {
  part=$1 dir=$2 context=$3
  set -f
  set -- $part
  set +f
  [ "${1:-}" = sudo ] && shift
  case "$*" in
    ./setup*)
      [ -x "$source_dir/setup" ] && sh -n "$source_dir/setup" || return 1 ;;
    "apt-get install "* | "apt install "*)
      shift 2
      for package in "$@"; do
        case $package in -*) continue ;; esac
        apt-cache show "$package" >/dev/null 2>&1 || { echo "no package $package"; return 1; }
      done ;;
    "cmake --workflow --preset "*)
      printf '%s\n' "$presets" | grep -q "\"$4\"" || { echo "no workflow preset $4"; return 1; }
      case $4 in test | test-*) ;; *)
        cmake --build "$binary_dir" --target "$4" >"$dir/.preset.log" 2>&1 || { cat "$dir/.preset.log"; return 1; } ;;
      esac ;;
    *)
      # The part runs as the user would type it, in the document's directory.
      if [ "$context" = installed ]; then part=$(printf '%s\n' "$part" | sed "s|/usr/bin/|$work/bin/|g"); fi
      cpu=$(printf '%s\n' "$part" | sed -n 's/.*--cpu[ =]\([0-9][0-9]*\).*/\1/p')
      if [ -n "$cpu" ] && ! cpu_allowed "$cpu"; then
        echo "(CPU $cpu is not this process's to use: run on CPU ${allowed_cpus%%[-,]*})"
        part=$(printf '%s\n' "$part" | sed "s/--cpu\([ =]\)$cpu\([^0-9]\|\$\)/--cpu\1${allowed_cpus%%[-,]*}\2/")
      fi
      if [ "$context" = installed ]; then manpath=$work/man; else manpath=${MANPATH:-}; fi
      (cd "$dir" && HOME="$work/home" PATH="$work/bin:$PATH" MANPATH="$manpath" MANPAGER=cat sh -c "$part") ;;
  esac
}

for doc in "$@"; do
  file=${doc%:*} context=${doc##*:}
  dir="$work/$(basename "$file")"
  mkdir "$dir"
  [ "$context" = tree ] && ln -s "$binary_dir" "$dir/out"
  count=0
  examples "$file" >"$work/examples"
  while IFS= read -r command; do
    count=$((count + 1))
    # A line of a command to be parsed is taken apart at its &&s; any other runs whole.
    rest=$command status=0
    case $command in
      *./setup* | *"apt-get install"* | *"apt install"* | *"cmake --workflow"*) ;;
      *)
        check_part "$command" "$dir" "$context" >"$work/out" 2>&1 </dev/null || status=$?
        rest="" ;;
    esac
    while [ -n "$rest" ]; do
      part=${rest%%&&*}
      case $rest in *"&&"*) rest=${rest#*&&} ;; *) rest="" ;; esac
      check_part "$part" "$dir" "$context" >"$work/out" 2>&1 </dev/null || { status=$?; break; }
    done
    [ $status -eq 0 ] || fail "$file: \`$command\` failed (status $status):
$(head -n 20 "$work/out")"
  done <"$work/examples"
  [ $count -gt 0 ] || fail "$file has no examples"
  echo "$file: $count examples"
done
[ $failures -eq 0 ] || exit 1
