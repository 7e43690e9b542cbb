#!/bin/sh
# logreport cross-built for 32-bit x86 Linux and run under qemu-i386 as a
# Pentium II, which has no SSE2 (an SSE2 instruction is an illegal
# instruction there): the count must take the portable scan, and a 32-bit
# build must read a log past 4 GiB. No terminal, so each run writes its
# message and ends at once. Then the scan's dispatch on a CPU with SSE2 and
# one without.
#   check_i686.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -c 0  # an illegal instruction leaves no core

# ncurses' headers are the same for every architecture; its library is
# opened at run time, so the cross build needs no i386 package of it.
mkdir -p "$build/ncurses-include"
for h in curses.h term.h ncurses_dll.h unctrl.h; do
  ln -sf "/usr/include/$h" "$build/ncurses-include/$h"
done
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCONVLOG_TESTS=OFF -Dtinfo_include="$build/ncurses-include"
cmake --build "$build" --target logreport -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
file -L "$build/logreport" | grep -q 'ELF 32-bit LSB.*Intel 80386' || {
  echo "$build/logreport is no 32-bit x86 program"
  exit 1
}

. "$root/tests/report_message.sh"

# run LABEL NAMES: logreport in $work/log, without a terminal, as a Pentium II.
status=0
run() {
  set +e
  (cd "$work/log" && timeout 120 setsid -w qemu-i386 -cpu pentium2 -L /usr/i686-linux-gnu \
    "$build/logreport" </dev/null >"$work/out" 2>"$work/err")
  code=$?
  set -e
  report_message "$2" >"$work/expected"
  if [ "$code" -ne 0 ] || ! cmp -s "$work/out" "$work/expected"; then
    echo "$1: FAILED (status $code)"
    head -c 2000 "$work/err"
    head -c 400 "$work/out" | od -c | head -n 12
    status=1
  else
    echo "$1: ok"
  fi
}

mkdir "$work/log"
i=1
while [ "$i" -le 1200 ]; do
  printf 'image%d.pcx\r\n' "$i"
  i=$((i + 1))
done >"$work/log/convbatch.log"
run "1,200 names" 1200

printf 'a.pcx\r\nb.pcx\r\n' >"$work/log/convbatch.log"
truncate -s 5G "$work/log/convbatch.log"
printf 'c.pcx\r\n' >>"$work/log/convbatch.log"
run "a 5 GiB sparse log" 3

# The scan each CPU takes, and the same count either way: SSE2 on this
# machine's own CPU, run natively (the program is static, so it needs no
# i386 libraries), the portable scan on the Pentium II. The program is
# built as logreport's scan is, for the same target.
i686-linux-gnu-g++ -std=c++17 -O3 -DNDEBUG -static -I"$root" "$root/tests/scan_dispatch.cpp" \
  "$root/report/line_scan.cpp" -o "$build/scan_dispatch"
for run in native:sse2 pentium2:portable; do
  cpu=${run%%:*} want=${run#*:}
  set +e
  if [ "$cpu" = native ]; then
    chosen=$(timeout 120 "$build/scan_dispatch" 2>&1)
  else
    chosen=$(timeout 120 qemu-i386 -cpu "$cpu" "$build/scan_dispatch" 2>&1)
  fi
  code=$?
  set -e
  if [ "$code" -ne 0 ] || [ "$(printf '%s\n' "$chosen" | head -n 1)" != "$want" ]; then
    echo "the scan, $cpu: FAILED (status $code, wanted $want)"
    printf '%s\n' "$chosen" | head -n 20
    status=1
  else
    echo "the scan, $cpu: $want, ok"
  fi
done
exit "$status"
