#!/bin/sh
# Captures what real sandboxed runs change in a prefix's registry, as fixtures for the registry
# comparison's tests: for each run, the keys that differ between the template prefix and the
# run's kept prefix (with every key above them), before and after, for system.reg and user.reg.
#   idle     tests/sandbox/programs/idle.c, a console program that does nothing
#   shell    the same as a window program asking the shell for folders, saving a shortcut,
#            starting a console program and showing a window
#   box      tests/sandbox/programs/box.nsi's installer, silent
# Usage: tests/data/registry/capture.sh [build folder]   (default: build/release, with tovalis-cli)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
build=${1:-$top/build/release}
cli="$build/src/cli/tovalis-cli"
[ -x "$cli" ] || { echo "capture: no $cli (build tovalis-cli first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs="$top/tests/sandbox/programs"
x86_64-w64-mingw32-gcc -O2 -s -o "$work/idle.exe" "$programs/idle.c" -lole32 -luuid -lshell32
x86_64-w64-mingw32-gcc -O2 -s -mwindows -o "$work/shell.exe" "$programs/idle.c" -lole32 \
  -luuid -lshell32
makensis -V2 -DOUTFILE="$work/box.exe" "$programs/box.nsi"

# The keys whose lines differ (the times Wine writes left aside) and the keys above them.
reduce() {
  python3 - "$@" <<'PY'
import re, sys
def blocks(path):
    header, found, key = [], {}, None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f.read().split("\n"):
            if line.startswith("["):
                key = re.sub(r"\] \d+$", "]", line)[1:-1]
                found[key.lower()] = [key, [line]]
            elif key is None:
                header.append(line)
            else:
                found[key.lower()][1].append(line)
    return header, found
def body(block):
    return [re.sub(r"\] \d+$", "]", l) for l in block[1] if not l.startswith("#time=")]
before_path, after_path, before_out, after_out = sys.argv[1:5]
header, before = blocks(before_path)
_, after = blocks(after_path)
keys = set()
for key in set(before) | set(after):
    if key not in before or key not in after or body(before[key]) != body(after[key]):
        parts = key.split("\\\\")
        keys.update("\\\\".join(parts[:n]) for n in range(1, len(parts) + 1))
for found, out in ((before, before_out), (after, after_out)):
    with open(out, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(header).rstrip("\n") + "\n\n")
        for key, block in found.items():
            if key in keys:
                f.write("\n".join(block[1]).rstrip("\n") + "\n\n")
PY
}

run() {
  name=$1
  shift
  kept=$(XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}" "$cli" --sandbox --keep "$@" |
    sed -n 's/^Prefix kept: //p')
  [ -n "$kept" ] || { echo "capture: the $name run kept no prefix" >&2; exit 1; }
  template=$(ls -d "$(dirname "$(dirname "$(dirname "$kept")")")"/wine-template-* | head -n 1)
  for hive in system user; do
    reduce "$template/$hive.reg" "$kept/$hive.reg" "$here/$name-before-$hive.reg" \
      "$here/$name-after-$hive.reg"
  done
  rm -rf "$(dirname "$kept")"
}
run idle --run= "$work/idle.exe"
run shell --run=shell "$work/shell.exe"
run box --run=/S "$work/box.exe"
echo "capture: $(/usr/lib/wine/wine64 --version 2>/dev/null || wine --version) fixtures in $here"
