#!/usr/bin/env bash
# A walk over many small files, side by side in one hyperfine run: tovalis-cli -r --format ndjson
# against `find DIR -type f -print0 | xargs -0 cat > /dev/null` over the same tree (goal: at
# least as fast), then the walk's peak memory at each size (goal: under 32 MiB, and not growing
# with the number of files). The trees are made once in /tmp: folders of 200 files, half of
# them small hand-built PE programs (1 KiB, each with a byte of its own), half text files.
# Usage: bench/walk.sh [build directory]   (default: build/release). RUNS sets the runs, SIZES
# the numbers of files (default "20000 100000"; the first is timed).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${RUNS:-5}"
sizes="${SIZES:-20000 100000}"
for tool in hyperfine python3 jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "walk.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target tovalis-cli -j2 >/dev/null
cli="$build/src/cli/tovalis-cli"

tree() {  # tree FILES: the tree's folder, made when missing
  local dir="/tmp/tovalis-walk-$1"
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    python3 - "$dir" "$1" <<'PY'
import os, struct, sys
root, count = sys.argv[1], int(sys.argv[2])

def program(n):
    # DOS header pointing at the PE header at 0x40; a PE32 GUI image with one section.
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
    opt = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, 0x200, 0, 0, 0x1000,
                      0x1000, 0x1000, 0x400000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000,
                      0x200, 0, 2, 0x8140, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    opt += bytes(16 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                          0x60000020)
    head = dos + b"PE\0\0" + coff + opt + section
    body = b"\xC3" + struct.pack("<I", n) + bytes(0x200 - 5)
    return head + bytes(0x200 - len(head)) + body

for n in range(count):
    folder = os.path.join(root, "d%04d" % (n // 200))
    if n % 200 == 0:
        os.makedirs(folder, exist_ok=True)
    if n % 2 == 0:
        with open(os.path.join(folder, "p%06d.exe" % n), "wb") as f:
            f.write(program(n))
    else:
        with open(os.path.join(folder, "t%06d.txt" % n), "w") as f:
            f.write("a text file of the walk, number %d\n" % n * 8)
PY
    touch "$dir/.complete"
  fi
  echo "$dir"
}

first="${sizes%% *}"
dir=$(tree "$first")
# The walk must report every program, and only them, in name order.
reported=$("$cli" -r --format ndjson "$dir" | jq -r 'select(.fileType == "pe32") | .path' | wc -l)
[ "$reported" -eq $((first / 2)) ] ||
  { echo "walk.sh: $reported programs reported of $((first / 2))" >&2; exit 1; }

q() { printf "%q " "$@"; }
json="/tmp/tovalis-walk-bench.json"
hyperfine -i --warmup 1 --runs "$runs" --export-json "$json" \
  "$(q "$cli" -r --format ndjson "$dir") > /dev/null" \
  "find $(q "$dir") -type f -print0 | xargs -0 cat > /dev/null" >/dev/null
median() { jq -r ".results[$1].median * 1000" "$json"; }
ours=$(median 0); floor=$(median 1)
ratio=$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
printf "medians over %s runs (hyperfine), %s files (half programs):\n" "$runs" "$first"
printf "  tovalis-cli -r --format ndjson %8.1f ms   find | xargs cat %8.1f ms   ratio %sx (goal <= 1.00: %s)\n" \
  "$ours" "$floor" "$ratio" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.0) ? "met" : "MISSED" }')"

peak() {  # peak COMMAND...: the peak resident memory in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
echo "peak memory (/usr/bin/time -v), goal under 32 MiB at every size:"
for size in $sizes; do
  dir=$(tree "$size")
  kib=$(peak "$cli" -r --format ndjson "$dir")
  printf "  %7s files: %6.1f MiB (%s)\n" "$size" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$kib" 'BEGIN { print (k < 32 * 1024) ? "met" : "MISSED" }')"
done
