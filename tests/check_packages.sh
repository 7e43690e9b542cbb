#!/usr/bin/env bash
# The Debian package passes lintian and, unpacked into a root of its own,
# gives working programs and their manual pages; the Windows zip holds both
# programs and the text on how to use them.
#   check_packages.sh PACKAGE...    (each a .deb or a .zip)
set -euo pipefail
. "$(dirname "$0")/report_message.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check_deb() {
  local deb=$1
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

  dpkg -x "$deb" "$work/root"
  for f in usr/bin/logreport usr/bin/logclear usr/share/man/man1/logreport.1.gz \
           usr/share/man/man1/logclear.1.gz usr/share/doc/convlog/copyright; do
    [ -e "$work/root/$f" ] || fail "$f missing from $deb"
  done

  mkdir "$work/run"
  printf 'a.pcx\r\nb.pcx\r\n' > "$work/run/convbatch.log"
  expected=$(report_message 2; printf x)
  shown=$(cd "$work/run" && setsid "$work/root/usr/bin/logreport" </dev/null; printf x)
  [ "$shown" = "$expected" ] || fail "installed logreport wrote: $shown"
  (cd "$work/run" && setsid "$work/root/usr/bin/logclear" </dev/null)
  [ ! -e "$work/run/convbatch.log" ] || fail "installed logclear left the log"
  echo "package: $deb passes"
}

check_zip() {
  local zip=$1 listing
  listing=$(unzip -Z1 "$zip")
  for f in logreport.exe logclear.exe README.txt; do
    grep -q "/$f\$" <<<"$listing" || fail "$f missing from $zip"
  done
  echo "package: $zip passes"
}

[ $# -gt 0 ] || fail "no package given"
for package in "$@"; do
  case "$package" in
    *.deb) check_deb "$package" ;;
    *.zip) check_zip "$package" ;;
    *) fail "$package is neither a .deb nor a .zip" ;;
  esac
done
