#!/bin/sh
# Makes the shortcut fixtures in this folder: builds tests/sandbox/programs/shortcuts.nsi with
# makensis, runs it silently under Wine in a throwaway prefix and keeps the .lnk files Wine wrote.
# Run it again after a change of the script or of Wine; the tests read the files kept here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
wine=$(command -v wine64 || command -v wine || true)
for candidate in /usr/lib/wine/wine64 /usr/lib/wine/wine; do
  if [ -z "$wine" ] && [ -x "$candidate" ]; then
    wine=$candidate
  fi
done
if [ -z "$wine" ]; then
  echo "make-fixtures: no Wine" >&2
  exit 1
fi
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" "$server" -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
makensis -V2 -DOUTFILE="$work/shortcuts.exe" "$top/tests/sandbox/programs/shortcuts.nsi"
"$wine" wineboot --init </dev/null >/dev/null 2>&1
"$wine" "$work/shortcuts.exe" /S '/D=C:\Tovalis Links' </dev/null >/dev/null 2>&1
"$server" -w
for name in program unicode folder missing; do
  cp "$WINEPREFIX/drive_c/Tovalis Links/$name.lnk" "$here/wine-$name.lnk"
done
echo "make-fixtures: $("$wine" --version) wrote $(ls "$here"/*.lnk | wc -l) shortcuts to $here"
