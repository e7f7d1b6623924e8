#!/usr/bin/env bash
# What the footprint and the uninstall add to a sandboxed run: the sandbox tests' clean
# footprint installer (a program, a data file, two shortcuts, registry hooks) run with /S in the
# sandbox alone, and run with its uninstall afterwards; in both the files it wrote are hashed and
# its programs described, as the command line has them. The median of each step of both side by
# side (the footprint's cost is its "footprint" step, the uninstall's the "uninstall-" steps and
# "leftovers"), then both whole runs in hyperfine.
# Usage: bench/uninstall.sh [build directory]   (default: build/release). RUNS sets the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${RUNS:-5}"
command -v hyperfine >/dev/null || { echo "uninstall.sh: hyperfine is missing (scripts/bootstrap)" >&2; exit 1; }
source scripts/env.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target sandbox_tool sandbox_test_subjects tovalis_wine_runner -j2
tool="$build/bench/sandbox_tool"
setup="$build/tests/sandbox/programs/footprint-clean-setup.exe"
[ -f "$setup" ] || { echo "uninstall.sh: $setup was not built (mingw-w64, windres, makensis)" >&2; exit 1; }

cache=$(realpath "$(mktemp -d "$build/sandbox-bench-XXXXXX")")
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME="$cache"
# The template is made before anything is timed; the run with the uninstall shows it worked.
"$tool" sandbox "$setup" /S >/dev/null
echo "One run with its uninstall:"
"$tool" uninstall "$setup" /S | grep -v '^step ' | sed 's/^/  /'

for _ in $(seq "$runs"); do
  "$tool" sandbox "$setup" /S | grep '^step ' >>"$cache/install.txt"
  "$tool" uninstall "$setup" /S | grep '^step ' >>"$cache/uninstall.txt"
done
# Each step's median, in the order the run takes them: "name median".
medians() {
  awk '{ if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } times[$2] = times[$2] " " $3 }
       END { for (i = 1; i <= n; ++i) print order[i], times[order[i]] }' "$1" |
    while read -r name values; do
      printf '%s %s\n' "$name" "$(printf '%s\n' $values | sort -g | awk '{ v[NR] = $1 } END {
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
    done
}
medians "$cache/install.txt" >"$cache/install.med"
medians "$cache/uninstall.txt" >"$cache/uninstall.med"
echo "Steps (median of $runs, seconds):"
printf '  %-22s %10s %16s\n' step install "with uninstall"
# The steps of the run with the uninstall, in its order; a step the other lacks shows "-".
awk 'NR == FNR { plain[$1] = $2; next }
     { printf "  %-22s %10s %16s\n", $1, ($1 in plain) ? plain[$1] : "-", $2 }' \
  "$cache/install.med" "$cache/uninstall.med"

hyperfine --runs "$runs" --warmup 1 \
  -n install "$tool sandbox $setup /S" \
  -n with-uninstall "$tool uninstall $setup /S" \
  --export-json "$cache/times.json"
jq -r '.results | map({(.command): .median}) | add |
  "median install \(.install) s, with its uninstall \(.["with-uninstall"]) s, added \(.["with-uninstall"] - .install) s"' \
  "$cache/times.json"
