#!/bin/sh
# Lints man pages: every warning groff can give (-ww), and mandoc's lint where it is
# installed. Any word from either is a failure, since man prints those warnings to the reader.
#   tools/lint_man.sh build/man/vtset.1 build/man/vtsim.1
set -u
[ $# -gt 0 ] || { echo "usage: tools/lint_man.sh PAGE..." >&2; exit 2; }
command -v groff >/dev/null || { echo "lint_man: groff is not installed" >&2; exit 2; }
fail=0
for page in "$@"; do
  out=$(LC_ALL=C.UTF-8 groff -ww -z -b -man -Tutf8 "$page" 2>&1) || fail=1
  [ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
  if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W warning "$page" 2>&1) || fail=1
    [ -z "$out" ] || { printf '%s\n' "$out"; fail=1; }
  fi
  # The page must also render to something: a page that lost its sections lints clean.
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH \"\{0,1\}$section" "$page" || { echo "$page: no $section section"; fail=1; }
  done
done
[ $fail = 0 ] && echo "man pages: ok ($*)"
exit $fail
