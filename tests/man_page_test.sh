#!/bin/sh
# man_page_test.sh PAGE...: each page renders with man -l, every groff warning on, and
# without a word on standard error; and it has the sections every page has. groff's
# warning "w" is every warning; "all" leaves out the undefined macros among others.
set -u
status=0
for page in "$@"; do
  rendered=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings=w -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$rendered" ]; then
    echo "$page: groff warns:"; echo "$rendered"; status=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    if ! printf '%s\n' "$text" | grep -qx "$section"; then
      echo "$page: no section $section"; status=1
    fi
  done
done
exit $status
