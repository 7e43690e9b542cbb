#!/usr/bin/env bash
# Each executable must be a 32-bit Intel console program that imports only
# DLLs every Windows has, so it runs with nothing beside it.
set -euo pipefail
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32)\.dll$'
status=0
for exe in "$@"; do
  headers=$("$objdump" -p "$exe")
  grep -q 'file format pei-i386' <<<"$headers" || { echo "$exe: not PE32 for i386"; status=1; }
  grep -q 'Subsystem.*Windows CUI' <<<"$headers" || { echo "$exe: not a console program"; status=1; }
  while read -r dll; do
    [[ $dll =~ $allowed ]] || { echo "$exe: imports $dll"; status=1; }
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  echo "$exe: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
done
exit $status
