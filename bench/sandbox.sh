#!/usr/bin/env bash
# What the sandbox costs: the first run's preparation of the template prefix (in a fresh cache
# folder), then the small NSIS installer of the sandbox tests run with /S in the sandbox and the
# same run without it (the user's prefix, here scripts/env.sh's), side by side in hyperfine.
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

cache=$(mktemp -d "$build/sandbox-bench-XXXXXX")
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME="$cache"
echo "First run (makes the template):"
start=$(date +%s.%N)
"$tool" sandbox "$setup" /S
end=$(date +%s.%N)
echo "  whole first run: $(echo "$end - $start" | bc) s"

# The user's prefix is made before the plain runs are timed.
"$tool" plain "$setup" /S >/dev/null
hyperfine --runs "$runs" --warmup 1 \
  -n sandbox "$tool sandbox $setup /S" \
  -n plain "$tool plain $setup /S" \
  --export-json "$cache/times.json"
jq -r '.results | map({(.command): .median}) | add |
  "median sandbox \(.sandbox) s, plain \(.plain) s, added \(.sandbox - .plain) s"' "$cache/times.json"
