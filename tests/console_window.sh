#!/bin/sh
# The console window's stage: an X server of its own (Xvfb, on a display it
# picks free) and a Wine prefix of its own, in $TMPDIR/console-window.
#   console_window.sh start | stop
# start waits for both within bounds of its own; stop ends Wine's server for
# that prefix and the X server by its process id, whatever became of start.
set -eu
dir=${TMPDIR:-/tmp}/console-window
set -a
. "$(dirname "$0")/wine.env"
set +a
export WINEPREFIX="$dir/prefix"
case "${1:-}" in
  start)
    mkdir -p "$dir"
    : > "$dir/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" \
      </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    i=0
    while [ ! -s "$dir/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    if [ ! -s "$dir/display" ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    DISPLAY=:$(cat "$dir/display") timeout 240 wine wineboot --init </dev/null >"$dir/wineboot.log" 2>&1
    echo "Xvfb on :$(cat "$dir/display"), Wine prefix $WINEPREFIX"
    ;;
  stop)
    timeout 30 wineserver -k 2>/dev/null || true
    if [ -s "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
    ;;
  *)
    echo "usage: console_window.sh start | stop" >&2
    exit 2
    ;;
esac
