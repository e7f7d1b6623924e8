#!/usr/bin/env bash
# Times the Identify command's scan side by side with the plain matcher, the peer tools given
# the same patterns, and cat as the floor, in one hyperfine run; then peak memory of each.
#   - tovalis on a 200 MiB unknown file (both passes), a 10 MiB unknown file (both passes) and a
#     200 MiB file whose only match is "upx!" near its end;
#   - the plain matcher: each pass read into one contiguous buffer, folded, one search per pattern;
#   - ripgrep, grep -F and yara with the signature patterns written out from the rule table;
#   - cat.
# Usage: bench/scan.sh [build directory]   (default: build/release). RUNS sets hyperfine's runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
for tool in hyperfine rg grep yara /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "scan.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target scan_tool -j2
# The command-line front end when it is there; otherwise the bench's own headless Identify.
if cmake --build "$build" --target tovalis-cli -j2 >/dev/null 2>&1 && [ -x "$build/src/cli/tovalis-cli" ]; then
  tovalis=("$build/src/cli/tovalis-cli")
  tovalis_name=tovalis-cli
else
  tovalis=("$build/bench/scan_tool" identify)
  tovalis_name="scan_tool identify"
fi
tool="$build/bench/scan_tool"

work="$build/bench/scan"
mkdir -p "$work"
mib=$((1 << 20))
[ -f "$work/unknown-200mib.exe" ] || "$tool" mkfile "$work/unknown-200mib.exe" $((200 * mib))
[ -f "$work/unknown-10mib.exe" ] || "$tool" mkfile "$work/unknown-10mib.exe" $((10 * mib))
[ -f "$work/upx-200mib.exe" ] ||
  "$tool" mkfile "$work/upx-200mib.exe" $((200 * mib)) --plant 'UPX!' --at $((200 * mib - 4096))
"$tool" patterns "$work/patterns" >/dev/null

# Each file must give the outcome it stands for, through the very command being timed.
check() {
  local got
  got=$("$tool" identify "$1")
  [ "$got" = "$2" ] || { echo "scan.sh: $1 gave '$got', expected '$2'" >&2; exit 1; }
}
check "$work/unknown-200mib.exe" Unknown
check "$work/unknown-10mib.exe" Unknown
check "$work/upx-200mib.exe" "UPX Packed executable"

q() { printf "%q " "$@"; }
u200="$work/unknown-200mib.exe"
declare -A cmds=(
  [cat-200]="cat $(q "$u200")"
  [cat-10]="cat $(q "$work/unknown-10mib.exe")"
  [tovalis-200]="$(q "${tovalis[@]}" "$u200")"
  [tovalis-10]="$(q "${tovalis[@]}" "$work/unknown-10mib.exe")"
  [tovalis-upx-200]="$(q "${tovalis[@]}" "$work/upx-200mib.exe")"
  [reference-200]="$(q "$tool" reference "$u200")"
  [ripgrep-200]="rg -c -a -i -f $(q "$work/patterns/rg.txt" "$u200")"
  [grep-F-200]="env LC_ALL=C grep -c -a -i -F -f $(q "$work/patterns/grep.txt" "$u200")"
  [yara-200]="yara $(q "$work/patterns/rules.yar" "$u200")"
)
order=(cat-200 cat-10 tovalis-200 tovalis-10 tovalis-upx-200 reference-200 ripgrep-200 grep-F-200 yara-200)

args=()
for name in "${order[@]}"; do args+=(-n "$name" "${cmds[$name]}"); done
echo "tovalis is: $tovalis_name"
# The plain matcher takes seconds per run: at least 3 runs each, at most RUNS.
hyperfine -N -i --warmup 2 --min-runs 3 --max-runs "${RUNS:-15}" --export-csv "$work/hyperfine.csv" "${args[@]}"

echo
echo "peak memory (maximum resident set size):"
: > "$work/memory.txt"
for name in "${order[@]}"; do
  kb=$( (/usr/bin/time -v bash -c "exec ${cmds[$name]} >/dev/null 2>&1" 2>&1 >/dev/null || true) |
         awk -F': ' '/Maximum resident set size/ { print $2 }')
  printf "%s %s\n" "$name" "$kb" >> "$work/memory.txt"
  printf "  %-16s %8.1f MiB\n" "$name" "$(echo "$kb" | awk '{ print $1 / 1024 }')"
done

echo
awk -F, -v memfile="$work/memory.txt" '
  BEGIN { while ((getline line < memfile) > 0) { split(line, f, " "); mem[f[1]] = f[2] } }
  NR > 1 { median[$1] = $4 * 1000; cpu[$1] = ($5 + $6) * 1000 }
  END {
    printf "median wall time, its ratio to cat on the 200 MiB file, and CPU time (user + system):\n"
    for (n in median)
      printf "  %-16s %8.1f ms  %7.2fx cat  cpu %8.1f ms\n", n, median[n], median[n] / median["cat-200"], cpu[n] | "sort"
    close("sort")
    t = median["tovalis-200"]
    t10 = median["tovalis-10"]
    printf "\ngoal for the 10 MiB unknown file (both passes):\n"
    printf "  within 2x of cat:        %.2fx  %s\n", t10 / median["cat-10"], (t10 <= 2 * median["cat-10"]) ? "met" : "MISSED"
    printf "\ngoals for the 200 MiB unknown file (both passes):\n"
    printf "  within 2.5x of cat:      %.2fx  %s\n", t / median["cat-200"], (t <= 2.5 * median["cat-200"]) ? "met" : "MISSED"
    printf "  4x faster than ripgrep:  %.2fx  %s\n", median["ripgrep-200"] / t, (median["ripgrep-200"] >= 4 * t) ? "met" : "MISSED"
    printf "  4x faster than yara:     %.2fx  %s\n", median["yara-200"] / t, (median["yara-200"] >= 4 * t) ? "met" : "MISSED"
    printf "  4x faster than grep -F:  %.2fx  (for reference)\n", median["grep-F-200"] / t
    printf "  faster than the plain matcher: %.1fx\n", median["reference-200"] / t
    m = mem["tovalis-200"] / 1024
    printf "  peak memory under 16 MiB: %.1f MiB  %s\n", m, (m < 16) ? "met" : "MISSED"
  }' "$work/hyperfine.csv"
