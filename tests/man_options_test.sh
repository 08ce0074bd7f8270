#!/bin/sh
# man_options_test.sh PROGRAM PAGE: every option that PROGRAM --help lists is told in the
# OPTIONS section of its manual page, so that the page cannot fall behind the program.
set -u
program=$1 page=$2
options=$("$program" --help | grep -oE '(^|[ ,])-(-[a-z][a-z-]*|[a-z])\b' | sed 's/^[ ,]//' | sort -u)
section=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^OPTIONS$/,/^[A-Z][A-Z ]*$/p')
[ -n "$options" ] || { echo "$program --help lists no options"; exit 1; }
status=0
for option in $options; do
  printf '%s\n' "$section" | grep -qE -- "(^|[ ,])$option([ ,]|$)" || { echo "$page: OPTIONS lacks $option"; status=1; }
done
exit $status
