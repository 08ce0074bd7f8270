#!/bin/sh
# bench_test.sh PROGRAM...: bench/ns-bench, two runs of each program, prints for each of
# them its heading, one row of median, min, max, spread and counts for every operation of
# its table, in that order, and the wall time of a run. No figure is judged.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../bench/ns-bench" -k 2 "$@" >"$work/out" 2>"$work/err" || { cat "$work/err"; exit 1; }
status=0
fail() {
  echo "$program: $*"
  status=1
}
figure='-?[0-9]+\.[0-9][0-9]'
for program in "$@"; do
  (cd "$work" && "$program" >"$work/table")
  awk '/^  / && length($0) >= 67 && !/^  Operation/ { print substr($0, 3, 30) }' "$work/table" |
    sed 's/ *$//' >"$work/operations"
  awk -v program="$program" '$0 == program { inside = 1; next } inside && /^$/ { exit } inside' \
    "$work/out" >"$work/block"
  head -n 1 "$work/block" | grep -Eq '^  Operation \(Nanos/N\) +median +min +max +spread +\? +overflow$' ||
    fail "no heading"
  sed -n '2,46p' "$work/block" >"$work/rows"
  malformed=$(grep -Ev "^  .{30} +($figure +){3}($figure|-) +[0-2] +[0-2]$" "$work/rows")
  [ -z "$malformed" ] || fail "malformed rows:
$malformed"
  cut -c 3-32 "$work/rows" | sed 's/ *$//' | cmp -s - "$work/operations" || fail "rows differ from its table"
  sed -n '47p' "$work/block" | grep -Eq '^  wall time of one run: median [0-9]+ ms, min [0-9]+ ms, max [0-9]+ ms$' ||
    fail "no wall time"
done
exit $status
