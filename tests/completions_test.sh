#!/bin/sh
# completions_test.sh PROGRAM DIR: the completions written into DIR, asked as each shell
# asks them, in a directory that holds two files: after "-" they offer every option that
# PROGRAM --help lists and nothing else; after --format its values, after --builds and
# --baseline the builds, after --category the categories; after a file option
# and for a build, the files; after a value of the user's own, nothing. zsh, which has no
# way to be asked outside a terminal, must load the file and take it for opcost-compare.
set -u
program=$1 dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch today.json other.txt
status=0
options=$("$program" --help | grep -oE '(^|[ ,])-(-[a-z][a-z-]*|[a-z])\b' | sed 's/^[ ,]//' | LC_ALL=C sort -u)

# check SHELL WORDS EXPECTED ACTUAL: the sorted candidates for the last of WORDS.
check() {
  [ "$3" = "$4" ] || { printf '%s: after "%s":\n expected: %s\n got: %s\n' "$1" "$2" "$3" "$4" | tr '\n' ' '; echo; status=1; }
}
# What each shell offers for the last word of the line, one candidate a line, sorted.
bash_offers() {
  bash --norc --noprofile -c '. "$1"; read -ra COMP_WORDS <<<"$2"; [ "${2% }" != "$2" ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _opcost_compare; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$dir/opcost-compare" "opcost-compare $1" | sed '/^$/d' | LC_ALL=C sort
}
fish_offers() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$dir/opcost-compare.fish" "opcost-compare $1" |
    cut -f 1 | LC_ALL=C sort
}
files=$(printf '%s\n' other.txt today.json)
for shell in bash fish; do
  command -v $shell >/dev/null 2>&1 || { echo "$shell is missing: its completion is not asked"; continue; }
  check $shell "-" "$options" "$(${shell}_offers "-")"
  check $shell "--form" "--format" "$(${shell}_offers "--form")"
  check $shell "-f " "$(printf '%s\n' csv json markdown table)" "$(${shell}_offers "-f ")"
  check $shell "--json " "$files" "$(${shell}_offers "--json ")"
  check $shell "--chart to" "today.json" "$(${shell}_offers "--chart to")"
  check $shell "-k 3 " "$files" "$(${shell}_offers "-k 3 ")"
  check $shell "--runs " "" "$(${shell}_offers "--runs ")"
  # The builds and the categories, those with blanks whole.
  check $shell "--builds 16" "$(printf '%s\n' 16bit 16bit-ns)" "$(${shell}_offers "--builds 16")"
  check $shell "--baseline opt" "$(printf '%s\n' optimised optimised-ns)" "$(${shell}_offers "--baseline opt")"
  check $shell "--category Int" "$(printf '%s\n' 'Int Operations' 'Integer Vector Operations')" \
    "$(${shell}_offers "--category Int")"
done

if command -v zsh >/dev/null 2>&1; then
  zsh -n "$dir/_opcost-compare" || { echo "zsh: the completion does not parse"; status=1; }
  taken=$(zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -d "$2/zcompdump"; print -r -- ${_comps[opcost-compare]}' \
    zsh "$dir" "$work")
  check zsh "compinit" "_opcost-compare" "$taken"
else
  echo "zsh is missing: its completion is not loaded"
fi
exit $status
