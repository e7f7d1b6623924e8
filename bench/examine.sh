#!/usr/bin/env bash
# The whole command line against its floors, side by side in one hyperfine run per goal, then
# peak memory. Prints each median, each ratio and whether the goal holds:
#   1. a 15 KiB unsigned program:          tovalis-cli --json  vs cat       (2x cat)
#   2. a 10 MiB unknown file (both passes): tovalis-cli --json vs cat       (2x)
#   3. a 200 MiB unknown file:              tovalis-cli --json vs cat       (2.5x), vs ripgrep and
#      yara given the signature patterns (10x faster), peak memory under 16 MiB
#   4. a 200 MiB signed program with an overlay: vs openssl dgst -sha256    (1.15x), peak < 32 MiB
#   5. 40 mixed files in one call (about 200 MiB, two signed ones of 75 MiB): vs openssl dgst
#      -sha256 over the same files in one call                              (1.5x)
#   6. the same 40 files with every field (--format ndjson: both hashes too) vs openssl dgst (1.2x)
# Usage: bench/examine.sh [build directory]   (default: build/release). RUNS sets the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${RUNS:-15}"
for tool in hyperfine rg yara openssl osslsigncode /usr/bin/time jq; do
  command -v "$tool" >/dev/null || { echo "examine.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
# shellcheck source=bench/paths.sh
source bench/paths.sh

# The files, made once (signed ones again whenever the test root was made anew).
[ -f "$work/unknown-10mib.exe" ] || "$tool" mkfile "$work/unknown-10mib.exe" $((10 * mib)) >/dev/null
[ -f "$work/unknown-200mib.exe" ] || "$tool" mkfile "$work/unknown-200mib.exe" $((200 * mib)) >/dev/null
"$tool" patterns "$work/patterns" >/dev/null
# shellcheck source=bench/mixed-files.sh
source bench/mixed-files.sh
signed="$work/signed-200mib.exe"
sign_big "$signed" 200
mixed=("$work"/mixed/*.exe)

# Each file must give the answer it stands for.
expect() {  # expect FILE JQ-FILTER
  "$cli" --json --trust-store "$store" "$1" | jq -e "$2" >/dev/null ||
    { echo "examine.sh: $1 does not give $2" >&2; exit 1; }
}
expect "$work/unknown-200mib.exe" '.installer == "Unknown"'
expect "$work/unknown-10mib.exe" '.installer == "Unknown"'
expect "$signed" '.trusted == true'
expect "$small" '.trustReason == "unsigned"'

q() { printf "%q " "$@"; }
compare() {  # compare NAME 'COMMAND A' 'COMMAND B' ...: one hyperfine run, medians in ms
  local name="$1"; shift
  local args=()
  for c in "$@"; do args+=("$c"); done
  hyperfine -N -i --warmup 3 --runs "$runs" --export-json "$work/$name.json" "${args[@]}" >/dev/null
  jq -r '.results[] | "\(.command)\t\(.median * 1000)"' "$work/$name.json" > "$work/$name.tsv"
}
median() { awk -F'\t' -v n="$2" 'NR == n { print $2 }' "$work/$1.tsv"; }
peak() {  # peak COMMAND...: maximum resident set size in MiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }'
}
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

compare small "$(q "$cli" --json "$small")" "$(q cat "$small")"
compare u10 "$(q "$cli" --json "$work/unknown-10mib.exe")" "$(q cat "$work/unknown-10mib.exe")"
u200="$work/unknown-200mib.exe"
compare u200 "$(q "$cli" --json "$u200")" "$(q cat "$u200")" \
  "rg -c -a -i -f $(q "$work/patterns/rg.txt" "$u200")" "yara $(q "$work/patterns/rules.yar" "$u200")"
compare signed "$(q "$cli" --json --trust-store "$store" "$signed")" "$(q openssl dgst -sha256 "$signed")"
compare mixed "$(q "$cli" --json --trust-store "$store" "${mixed[@]}")" "$(q openssl dgst -sha256 "${mixed[@]}")"
compare ndjson "$(q "$cli" --format ndjson --trust-store "$store" "${mixed[@]}")" "$(q openssl dgst -sha256 "${mixed[@]}")"

m_u200=$(peak "$cli" --json "$u200")
m_signed=$(peak "$cli" --json --trust-store "$store" "$signed")

echo "medians over $runs runs (hyperfine), ratios, goals:"
t=$(median small 1); c=$(median small 2)
printf "  15 KiB unsigned program:  tovalis %7.1f ms  cat %7.1f ms  ratio %s  (goal 2x cat: %s)\n" \
  "$t" "$c" "$(ratio "$t" "$c")" "$(verdict "$(ratio "$t" "$c")" 2)"
t=$(median u10 1); c=$(median u10 2)
printf "  10 MiB unknown file:      tovalis %7.1f ms  cat %7.1f ms  ratio %s  (goal 2x: %s)\n" \
  "$t" "$c" "$(ratio "$t" "$c")" "$(verdict "$t" "$(awk -v c="$c" 'BEGIN { print 2 * c }')")"
t=$(median u200 1); c=$(median u200 2); r=$(median u200 3); y=$(median u200 4)
printf "  200 MiB unknown file:     tovalis %7.1f ms  cat %7.1f ms  ratio %s  (goal 2.5x: %s)\n" \
  "$t" "$c" "$(ratio "$t" "$c")" "$(verdict "$t" "$(awk -v c="$c" 'BEGIN { print 2.5 * c }')")"
printf "                            ripgrep %7.1f ms (%sx slower)  yara %7.1f ms (%sx slower)  (goal 10x: %s, %s)\n" \
  "$r" "$(ratio "$r" "$t")" "$y" "$(ratio "$y" "$t")" \
  "$(verdict "$((10))" "$(ratio "$r" "$t")")" "$(verdict "$((10))" "$(ratio "$y" "$t")")"
printf "                            peak memory %s MiB  (goal under 16 MiB: %s)\n" "$m_u200" "$(verdict "$m_u200" 16)"
t=$(median signed 1); o=$(median signed 2)
printf "  200 MiB signed program:   tovalis %7.1f ms  openssl dgst %7.1f ms  ratio %s  (goal 1.15x: %s)\n" \
  "$t" "$o" "$(ratio "$t" "$o")" "$(verdict "$(ratio "$t" "$o")" 1.15)"
printf "                            peak memory %s MiB  (goal under 32 MiB: %s)\n" "$m_signed" "$(verdict "$m_signed" 32)"
t=$(median mixed 1); o=$(median mixed 2)
printf "  40 mixed files, one call: tovalis %7.1f ms  openssl dgst %7.1f ms  ratio %s  (goal 1.5x: %s)\n" \
  "$t" "$o" "$(ratio "$t" "$o")" "$(verdict "$(ratio "$t" "$o")" 1.5)"
t=$(median ndjson 1); o=$(median ndjson 2)
printf "  40 files, every field:    tovalis %7.1f ms  openssl dgst %7.1f ms  ratio %s  (goal 1.2x: %s)\n" \
  "$t" "$o" "$(ratio "$t" "$o")" "$(verdict "$(ratio "$t" "$o")" 1.2)"
