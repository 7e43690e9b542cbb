#!/bin/sh
# Runs a command with TMPDIR set to the test run's own directory, which lies
# under the TMPDIR that the run was started with (or /tmp), so that it is
# worked out when the run starts rather than when the build was configured.
#   in_run_dir.sh NAME COMMAND [ARG...]
#   in_run_dir.sh NAME --make | --remove
set -eu
name=$1
shift
TMPDIR=${TMPDIR:-/tmp}
TMPDIR=${TMPDIR%/}/$name
export TMPDIR
case "${1:-}" in
  --make) exec mkdir -p "$TMPDIR" ;;
  --remove)
    # The process groups of children that a test stopped at its time limit
    # left running, by the ids the tests recorded; not where a process of
    # that id started at another time than the recorded leader (the id is
    # reused), while a group whose leader is gone keeps its id.
    for record in "$TMPDIR"/children/*; do
      [ -e "$record" ] || continue
      id=${record##*/}
      started=$(cat "$record")
      now=$(sed 's/.*) //' "/proc/$id/stat" 2>/dev/null | cut -d' ' -f20)
      [ -z "$now" ] || [ -z "$started" ] || [ "$now" = "$started" ] || continue
      kill -KILL "-$id" 2>/dev/null || true
    done
    exec rm -rf "$TMPDIR"
    ;;
esac
exec "$@"
