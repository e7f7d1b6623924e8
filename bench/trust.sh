#!/usr/bin/env bash
# Times the trust check on a 200 MiB signed program against sha256sum over the same file.
# Builds the release tree's trust_verify and the trust fixtures, makes the big program once
# (the mingw-built test program with 200 MiB of data behind it, signed with SHA-256), then runs hyperfine.
# Usage: bench/trust.sh [build directory]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
for tool in hyperfine sha256sum osslsigncode; do
  command -v "$tool" >/dev/null || { echo "trust.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target trust_verify trust_fixtures -j2

fixtures="$build/tests/data/trust"
work="$build/bench/trust"
mkdir -p "$work"
big="$work/signed-200mib.exe"
plain="$work/unsigned-200mib.exe"
if [ ! -f "$plain" ]; then
  # The data follows the program as an overlay, the way installers carry their payload.
  { cat "$fixtures/unsigned.exe"; head -c $((200 << 20)) /dev/urandom; } > "$plain"
fi
# Signed again whenever the fixtures (and so the test root) were made anew.
if [ ! "$big" -nt "$fixtures/stamp" ]; then
  rm -f "$big"
  osslsigncode sign -certs "$fixtures/work/leaf.pem" -key "$fixtures/work/leaf.key" -h sha256 \
    -in "$plain" -out "$big" >/dev/null
fi

verdict=$("$build/bench/trust_verify" "$big" "$fixtures/store.pem" || true)
[ "$verdict" = trusted ] || { echo "trust.sh: expected trusted, got '$verdict'" >&2; exit 1; }

hyperfine --warmup 3 --runs "${RUNS:-15}" --export-csv "$work/hyperfine.csv" \
  -n sha256sum "sha256sum '$big'" \
  -n trust_verify "'$build/bench/trust_verify' '$big' '$fixtures/store.pem'"

awk -F, 'NR > 1 { median[$1] = $4 }
  END { printf "median sha256sum %.1f ms, trust_verify %.1f ms, ratio %.2f (goal: at most 1.30)\n",
        median["sha256sum"] * 1000, median["trust_verify"] * 1000,
        median["trust_verify"] / median["sha256sum"] }' "$work/hyperfine.csv"
