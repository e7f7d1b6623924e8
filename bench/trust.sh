#!/usr/bin/env bash
# Times the trust check on a 200 MiB signed program against openssl dgst -sha256 over the same
# file, and measures the peak memory of each. Builds the release tree's trust_verify and the trust
# fixtures, makes the big program once (the mingw-built test program with 200 MiB of data behind
# it, signed with SHA-256), then runs hyperfine and /usr/bin/time -v.
# Usage: bench/trust.sh [build directory]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
for tool in hyperfine openssl osslsigncode /usr/bin/time; do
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

verify="$build/bench/trust_verify"
store="$fixtures/store.pem"
for mode in "" --alongside; do
  verdict=$("$verify" $mode "$big" "$store" 2>/dev/null || true)
  [ "$verdict" = trusted ] || { echo "trust.sh: expected trusted, got '$verdict'" >&2; exit 1; }
done

hyperfine --warmup 3 --runs "${RUNS:-15}" --export-csv "$work/hyperfine.csv" \
  -n openssl "openssl dgst -sha256 '$big'" \
  -n trust_verify "'$verify' '$big' '$store'" \
  -n trust_verify_alongside "'$verify' --alongside '$big' '$store'"

awk -F, 'NR > 1 { median[$1] = $4 }
  END {
    printf "median openssl dgst -sha256 %.1f ms\n", median["openssl"] * 1000
    printf "median trust_verify %.1f ms, ratio %.2f\n", median["trust_verify"] * 1000,
           median["trust_verify"] / median["openssl"]
    printf "median trust_verify --alongside %.1f ms, ratio %.2f (goal: at most 1.15)\n",
           median["trust_verify_alongside"] * 1000,
           median["trust_verify_alongside"] / median["openssl"]
  }' "$work/hyperfine.csv"

# Peak resident memory (goal: under 32 MiB, whatever the file's size).
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }
printf "peak memory: openssl %s KiB, trust_verify %s KiB, trust_verify --alongside %s KiB\n" \
  "$(peak openssl dgst -sha256 "$big")" "$(peak "$verify" "$big" "$store")" \
  "$(peak "$verify" --alongside "$big" "$store")"
