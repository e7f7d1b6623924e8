#!/usr/bin/env bash
# Batches on the command line, side by side in one hyperfine run, over the 40 mixed files of
# bench/examine.sh (about 200 MiB, two signed programs of 75 MiB):
#   1. --jobs 2 vs --jobs 1, in the earlier --json form (every file examined as a program, as
#      bench/examine.sh does) and as --format ndjson (the content decides: the ten 4 MiB files
#      of random bytes are reported as "other" without being examined; the hashes and the
#      evidence are read besides)                                 (goal: 1.6x faster on 2 cores)
#   2. the time to the first NDJSON line vs the whole run          (goal: before the last file)
# Usage: bench/batch.sh [build directory]   (default: build/release). RUNS sets the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${RUNS:-10}"
for tool in hyperfine openssl osslsigncode jq python3; do
  command -v "$tool" >/dev/null || { echo "batch.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done
# shellcheck source=bench/paths.sh
source bench/paths.sh
# shellcheck source=bench/mixed-files.sh
source bench/mixed-files.sh
mixed=("$work"/mixed/*.exe)

# The batch must report every file, in order, whatever the jobs.
for jobs in 1 2; do
  got=$("$cli" --format ndjson --jobs "$jobs" --trust-store "$store" "${mixed[@]}" 2>/dev/null |
    jq -r .path || true)
  [ "$got" = "$(printf '%s\n' "${mixed[@]}")" ] ||
    { echo "batch.sh: --jobs $jobs does not report the files in order" >&2; exit 1; }
done

q() { printf "%q " "$@"; }
hyperfine -N -i --warmup 2 --runs "$runs" --export-json "$work/batch.json" \
  "$(q "$cli" --json --jobs 1 --trust-store "$store" "${mixed[@]}")" \
  "$(q "$cli" --json --jobs 2 --trust-store "$store" "${mixed[@]}")" \
  "$(q "$cli" --format ndjson --jobs 1 --trust-store "$store" "${mixed[@]}")" \
  "$(q "$cli" --format ndjson --jobs 2 --trust-store "$store" "${mixed[@]}")" >/dev/null
median() { jq -r ".results[$1].median * 1000" "$work/batch.json"; }
json1=$(median 0); json2=$(median 1); nd1=$(median 2); nd2=$(median 3)
# How many cores one job keeps busy already (the digest and the scan of a signed file run on
# two threads): the most that more jobs can gain on this machine.
busy() { jq -r ".results[$1] | (.user + .system) / .mean" "$work/batch.json"; }

# The first line against the whole run, from the moment the command starts, median of RUNS.
first_line() {  # first_line JOBS: "first-ms whole-ms" medians
  python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs = int(sys.argv[1]); command = sys.argv[2:]
firsts, wholes = [], []
for _ in range(runs):
    start = time.monotonic()
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdout.readline()
    firsts.append(time.monotonic() - start)
    p.stdout.read()
    p.wait()
    wholes.append(time.monotonic() - start)
print(f"{statistics.median(firsts) * 1000:.1f} {statistics.median(wholes) * 1000:.1f}")
PY
}
read -r f1 w1 < <(first_line "$cli" --format ndjson --jobs 1 --trust-store "$store" "${mixed[@]}")
read -r f2 w2 < <(first_line "$cli" --format ndjson --jobs 2 --trust-store "$store" "${mixed[@]}")

verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "medians over $runs runs (hyperfine), 40 mixed files:"
printf "  --json:          --jobs 1 %8.1f ms  --jobs 2 %8.1f ms  speed-up %sx  (goal 1.6x: %s)\n" \
  "$json1" "$json2" "$(ratio "$json1" "$json2")" "$(verdict "$(ratio "$json1" "$json2")" 1.6)"
printf "  --format ndjson: --jobs 1 %8.1f ms  --jobs 2 %8.1f ms  speed-up %sx  (goal 1.6x: %s)\n" \
  "$nd1" "$nd2" "$(ratio "$nd1" "$nd2")" "$(verdict "$(ratio "$nd1" "$nd2")" 1.6)"
printf "  cores busy with --jobs 1: --json %.2f, --format ndjson %.2f (load average now: %s)\n" \
  "$(busy 0)" "$(busy 2)" "$(cut -d' ' -f1 /proc/loadavg)"
printf "  first line: --jobs 1 %7.1f ms of %7.1f ms;  --jobs 2 %7.1f ms of %7.1f ms  (goal: before the end: %s)\n" \
  "$f1" "$w1" "$f2" "$w2" "$(awk -v a="$f2" -v b="$w2" 'BEGIN { print (a < b) ? "met" : "MISSED" }')"
