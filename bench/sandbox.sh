#!/usr/bin/env bash
# What the sandbox costs: the first run's preparation of the template prefix (in a fresh cache
# folder), the median of each step of a sandboxed run of the small NSIS installer of the sandbox
# tests with /S, then that run in the sandbox and the same run without it (the user's prefix,
# here scripts/env.sh's), side by side in hyperfine.
# Usage: bench/sandbox.sh [build directory]   (default: build/release). RUNS sets the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${RUNS:-5}"
command -v hyperfine >/dev/null || { echo "sandbox.sh: hyperfine is missing (scripts/bootstrap)" >&2; exit 1; }
source scripts/env.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target sandbox_tool sandbox_test_subjects tovalis_wine_runner -j2
tool="$build/bench/sandbox_tool"
setup="$build/tests/sandbox/programs/box-setup.exe"

cache=$(realpath "$(mktemp -d "$build/sandbox-bench-XXXXXX")")
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME="$cache"
echo "First run (makes the template):"
start=$(date +%s.%N)
"$tool" sandbox "$setup" /S | grep -v '^step '
end=$(date +%s.%N)
echo "  whole first run: $(echo "$end - $start" | bc) s"
echo "  template: $(du -sh "$cache"/tovalis/wine-template-* | cut -f1)"

# Each step's median over the runs, in the order the run takes them.
for _ in $(seq "$runs"); do
  "$tool" sandbox "$setup" /S | grep '^step ' >>"$cache/steps.txt"
done
echo "Steps of a sandboxed run (median of $runs, seconds):"
awk '{ if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } times[$2] = times[$2] " " $3 }
     END { for (i = 1; i <= n; ++i) print order[i], times[order[i]] }' "$cache/steps.txt" |
  while read -r name values; do
    median=$(printf '%s\n' $values | sort -g | awk '{ v[NR] = $1 } END {
      print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '  %-14s %s\n' "$name" "$median"
  done

# The user's prefix is made before the plain runs are timed.
"$tool" plain "$setup" /S >/dev/null
hyperfine --runs "$runs" --warmup 1 \
  -n sandbox "$tool sandbox $setup /S" \
  -n plain "$tool plain $setup /S" \
  --export-json "$cache/times.json"
jq -r '.results | map({(.command): .median}) | add |
  "median sandbox \(.sandbox) s, plain \(.plain) s, added \(.sandbox - .plain) s"' "$cache/times.json"
