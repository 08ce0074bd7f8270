#!/bin/sh
# install_test.sh install|package|after-run BINARY_DIR VERSION PROGRAMS
#
# install: cmake --install into a temporary prefix; package: cpack -G DEB into a temporary
# directory, its metadata read with dpkg-deb and its contents unpacked with dpkg-deb -x;
# after-run: the README's path in a copy of the source tree, its run preset and then the
# install alone.
# Either way the installed tree must hold exactly the programs, manual pages and documents,
# and its programs must run from there. Nothing is installed into the system. PROGRAMS are
# the installed names of the builds table's programs, as the build gives them.
set -u
mode=$1 binary_dir=$2 version=$3 programs=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

heading_start="  Operation                         Clicks for each trial "
ns_heading_start="  Operation                             Microseconds for each trial "
# Each program and its manual page, beside opcost-compare's and the documents.
expected_files="$(for program in $programs; do printf 'bin/%s\nshare/man/man1/%s.1.gz\n' "$program" "$program"; done)
bin/opcost-compare
share/bash-completion/completions/opcost-compare
share/doc/opcost/README.md
share/doc/opcost/changelog.gz
share/doc/opcost/compare/sample-chart.png
share/doc/opcost/copyright
share/fish/vendor_completions.d/opcost-compare.fish
share/man/man1/opcost-compare.1.gz
share/opcost/comparison-1.schema.json
share/opcost/comparison-2.schema.json
share/opcost/comparison-3.schema.json
share/opcost/comparison-4.schema.json
share/opcost/comparison-5.schema.json
share/opcost/comparison.schema.json
share/zsh/vendor-completions/_opcost-compare"

source_dir=$(cd "$here/.." && pwd -P)
tree_dir=$(cd "$binary_dir" && pwd -P)
# No file under DIR names the source or the binary directory: a path of the tree compiled
# into an installed program is one that anyone may create once the tree is gone.
check_no_tree_paths() {
  for file in $(find "$1" -type f); do
    case "$file" in
      *.gz) text() { gzip -dc "$file"; } ;;
      *) text() { cat "$file"; } ;;
    esac
    for tree in "$source_dir" "$tree_dir"; do
      text | grep -qaF "$tree" && fail "${file#"$1"/} names $tree"
    done
  done
}

# The installed tree under PREFIX: its files, its programs run from there, its pages.
check_installed() {
  prefix=$1
  check_no_tree_paths "$prefix"
  # Beside those, the harness's sources, every file of src/, from which --statements builds.
  expected=$( (printf '%s\n' "$expected_files"; ls "$source_dir/src" | sed 's|^|share/opcost/src/|') | LC_ALL=C sort)
  files=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
  [ "$files" = "$expected" ] || fail "installed files differ from the expected ones:
$(printf '%s\n' "$expected" >"$work/expected"; printf '%s\n' "$files" | diff "$work/expected" -)"

  # Every program prints the rows of the table shipped beside it: each category's heading
  # and each statement's text, in order.
  sed -n 's/^OPCOST_CATEGORY("\(.*\)", [0-9]*)$/\1/p; s/^OPCOST_\(BASELINE\|OPERATION\)(\(.*\))$/  \2/p' \
    "$prefix/share/opcost/src/null_loop_table.h" "$prefix/share/opcost/src/catalogue_table.h" >"$work/rows"
  [ -s "$work/rows" ] || fail "no rows read from the installed table"
  for program in $programs; do
    dir="$work/run-$program"
    mkdir "$dir"
    (cd "$dir" && "$prefix/bin/$program" >"$work/$program.out" 2>"$work/$program.err")
    status=$?
    [ $status -eq 0 ] || fail "$program exited with status $status"
    [ -s "$work/$program.err" ] && fail "$program wrote on stderr: $(cat "$work/$program.err")"
    case "$program" in
      *-ns) heading="$ns_heading_start  Nanos/N" ;;
      *) heading="$heading_start   Mics/N" ;;
    esac
    [ "$(head -n 1 "$work/$program.out")" = "$heading" ] || fail "$program: not its heading"
    sed '1d; s/ (n=[0-9]*)$//; /^  /{s/^\(.\{32\}\).*/\1/; s/ *$//}' "$work/$program.out" >"$work/$program.rows"
    cmp -s "$work/rows" "$work/$program.rows" ||
      fail "$program printed other rows than its table's: $(diff "$work/rows" "$work/$program.rows")"
    [ -z "$(ls -A "$dir")" ] || fail "$program left files behind: $(ls -A "$dir")"
  done

  # The sanitized forms are the tests' own: nothing installed links a sanitizer's runtime.
  for program in "$prefix"/bin/*; do
    runtimes=$(readelf -d "$program" | grep -oE 'lib[a-z]*san\.so[^]]*' | tr '\n' ' ')
    [ -z "$runtimes" ] || fail "$program is sanitized, it links $runtimes"
  done

  said=$("$prefix/bin/opcost-compare" --version)
  case "$said" in
    "opcost-compare $version (commit "*")") ;;
    *) fail "opcost-compare --version said: $said" ;;
  esac

  # With no builds named, the installed opcost-compare runs the programs installed beside
  # it, and records what each executable says of itself.
  mkdir "$work/compare"
  (cd "$work/compare" && TMPDIR="$work/compare" "$prefix/bin/opcost-compare" -k 1 --json c.json >/dev/null 2>"$work/compare.err")
  status=$?
  [ $status -eq 0 ] || fail "opcost-compare exited with status $status: $(cat "$work/compare.err")"
  executables=$(grep -F '"executable": ' "$work/compare/c.json")
  beside=$(printf '%s\n' "$executables" | grep -cF "\"executable\": \"$prefix/bin/opcost")
  [ "$beside" -eq 3 ] && [ "$(printf '%s\n' "$executables" | wc -l)" -eq 3 ] ||
    fail "opcost-compare did not run the three programs installed beside it: $executables"
  versions=$(grep -cF "\"version\": \"$version\"" "$work/compare/c.json")
  [ "$versions" -eq 3 ] || fail "$versions builds, not 3, are recorded with version $version"
  [ "$(ls -A "$work/compare")" = "c.json" ] || fail "opcost-compare left behind: $(ls -A "$work/compare")"
  # The installed programs, stripped where packaged, still say where their loops are.
  explained=$(cd "$work/compare" && TMPDIR="$work/compare" "$prefix/bin/opcost-compare" -k 1 --warmup 0 -q \
    --explain "sum1" 2>&1 | grep -c '^    why: ')
  [ "$explained" -eq 3 ] || fail "opcost-compare --explain explained $explained builds' loops, not 3"

  # A user's statements, built from the installed harness alone, in the default builds.
  mkdir "$work/statements"
  printf '%s\n' 'declare static integer table[256];' 'category Look-ups (n=100000)' \
    'i1 = table[i & 255]' >"$work/statements/mine.ops"
  (cd "$work/statements" && TMPDIR="$work/statements" "$prefix/bin/opcost-compare" --statements mine.ops -k 1 \
    --warmup 0 >"$work/statements.out" 2>"$work/statements.err")
  status=$?
  [ $status -eq 0 ] || fail "opcost-compare --statements exited with status $status: $(cat "$work/statements.err")"
  grep -A1 '^Look-ups$' "$work/statements.out" | grep -q '^  i1 = table\[i & 255\]  ' ||
    fail "opcost-compare --statements did not time the statement: $(cat "$work/statements.out")"
  [ "$(ls -A "$work/statements")" = "mine.ops" ] ||
    fail "opcost-compare --statements left behind: $(ls -A "$work/statements")"

  sh "$here/man_page_test.sh" "$prefix"/share/man/man1/*.1.gz || fail "the installed manual pages"
}

case $mode in
  after-run)
    # The tracked tree as a user has it, without this tree's build.
    mkdir "$work/source"
    (cd "$source_dir" && tar --exclude=./out --exclude=./out-arm64 --exclude=./.toolchain --exclude=./.git \
      --exclude="./${tree_dir#"$source_dir"/}" -cf - .) |
      (cd "$work/source" && tar -xf -) || { fail "cannot copy the source tree"; exit 1; }
    source_dir=$work/source tree_dir=$work/source/out
    (cd "$work/source" && cmake --workflow --preset run) >"$work/run.log" 2>&1 ||
      { tail -n 30 "$work/run.log"; fail "cmake --workflow --preset run"; exit 1; }
    (cd "$work/source" && cmake --install out --prefix "$work/prefix") >"$work/install.log" 2>&1 ||
      { cat "$work/install.log"; fail "cmake --install out after the run preset alone"; exit 1; }
    check_installed "$work/prefix"
    ;;
  install)
    cmake --install "$binary_dir" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log"; fail "cmake --install"; exit 1; }
    check_installed "$work/prefix"
    ;;
  package)
    cpack --config "$binary_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log"; fail "cpack"; exit 1; }
    architecture=$(dpkg --print-architecture)
    deb="$work/package/opcost_${version}_${architecture}.deb"
    [ -f "$deb" ] || { fail "no package $deb: $(ls "$work/package")"; exit 1; }

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = opcost ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    field Recommends | tr ',' '\n' | grep -qx ' *llvm' || fail "Recommends lacks llvm: $(field Recommends)"
    description=$(field Description)
    [ "$(printf '%s\n' "$description" | wc -l)" -gt 2 ] || fail "Description has no long text: $description"
    # What dpkg-shlibdeps found: the C and C++ libraries of this machine's programs, and
    # the 32-bit C library where the builds are 32-bit programs.
    depends=$(field Depends)
    needed="libc6 libstdc++6"
    class=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/opcost | od -An -tu1 -j4 -N1 | tr -d ' ')
    [ "$class" = 1 ] && [ "$architecture" = amd64 ] && needed="$needed libc6-i386"
    for package in $needed; do
      printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$package" ||
        fail "Depends lacks $package: $depends"
    done
    # What --statements builds with, recommended beside gnuplot: g++, with g++-multilib
    # where the builds are 32-bit programs (i686, on x86) and nowhere else (no arm64
    # machine has it).
    recommends=$(field Recommends)
    recommended() { printf '%s\n' "$recommends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$1"; }
    recommended g++ || fail "Recommends lacks g++: $recommends"
    if [ "$class" = 1 ]; then
      recommended g++-multilib || fail "Recommends lacks g++-multilib: $recommends"
    elif recommended g++-multilib; then
      fail "Recommends g++-multilib for 64-bit builds: $recommends"
    fi
    outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/')
    [ -z "$outside" ] || fail "files outside /usr: $outside"

    # Debian's own judge of a package: no error and no warning (its infos are advice).
    if command -v lintian >/dev/null 2>&1; then
      lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(grep -E '^[EW]: ' "$work/lintian.log" || cat "$work/lintian.log")"
    else
      echo "lintian is missing: the package is not judged by it"
    fi

    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
    dpkg-deb -e "$deb" "$work/control" || fail "dpkg-deb -e"
    check_no_tree_paths "$work/control"
    # The measured programs call the library's own entry points, never its checking
    # variants (__sprintf_chk and the like), whatever flags the packager compiled with.
    for program in $programs; do
      checked=$(readelf --dyn-syms -W "$work/root/usr/bin/$program" | grep -oE '__[a-z0-9_]+_chk' | sort -u | tr '\n' ' ')
      [ -z "$checked" ] || fail "$program calls checking variants: $checked"
    done
    # Packaged programs are stripped of their symbols, never of what they carry of their build.
    for program in "$work"/root/usr/bin/*; do
      sections=$(readelf -S -W "$program")
      printf '%s\n' "$sections" | grep -q ' \.symtab ' && fail "$program is not stripped"
      case "$program" in
        */opcost-compare) ;;
        *) printf '%s\n' "$sections" | grep -q ' \.opcost\.build ' || fail "$program lost its .opcost.build"
           printf '%s\n' "$sections" | grep -q ' \.opcost\.loops ' || fail "$program lost its .opcost.loops" ;;
      esac
    done
    check_installed "$work/root/usr"
    ;;
  *)
    echo "usage: install_test.sh install|package|after-run BINARY_DIR VERSION PROGRAMS"
    exit 2
    ;;
esac

[ $failures -eq 0 ] || exit 1
echo "$mode: all checks passed"
