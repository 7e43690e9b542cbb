#!/usr/bin/env bash
# groff exits 0 on warnings, so any word on standard error is a failure.
set -euo pipefail
status=0
for page in "$@"; do
  macros=-man
  grep -q '^\.Dd' "$page" && macros=-mandoc
  errors=$(groff "$macros" -Tutf8 -ww -z "$page" 2>&1 >/dev/null)
  if [ -n "$errors" ]; then
    printf '%s:\n%s\n' "$page" "$errors"
    status=1
  fi
done
exit $status
