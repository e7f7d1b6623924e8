#!/bin/sh
# Makes the Wine prefix that the tests run programs in ($WINEPREFIX, else the build tree's) and
# returns once it is ready, so that no test pays for its making or ends Wine while it is made.
# Without Wine there is nothing to prepare: the tests that need it say so themselves.
set -eu
export WINEPREFIX="${WINEPREFIX:-$1/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 /usr/lib/wine/wine; do
    if [ -x "$candidate" ]; then
      wine=$candidate
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "no Wine: nothing to prepare"
  exit 0
fi
"$wine" wineboot --init </dev/null >/dev/null 2>&1
echo "Wine prefix ready: $WINEPREFIX"
