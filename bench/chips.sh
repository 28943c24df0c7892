#!/usr/bin/env bash
# Start-up work of the chip database: `quorvel-cli chips` (reads config.xml, the
# whole catalogue) side by side with `avrdude -p '?'` (parses its own part
# database), in one run. Prints both times and the ratio; the target is at
# least 2x faster. Uses hyperfine when present, else a /usr/bin/time loop.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
if [ ! -x "$BUILD/bin/quorvel-cli" ] || [ -n "${REBUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target quorvel-cli -j2 >/dev/null
fi
CLI="$BUILD/bin/quorvel-cli"
command -v avrdude >/dev/null || { echo "chips.sh: avrdude is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -f "$BUILD/bin/config.xml" ] || { echo "chips.sh: no catalogue beside $CLI" >&2; exit 1; }

parts=$("$CLI" chips | wc -l)
echo "catalogue: $parts parts"
ours="$CLI chips"
theirs="avrdude -p '?'"

if command -v hyperfine >/dev/null; then
  csv=$(mktemp)
  trap 'rm -f "$csv"' EXIT
  # -i: avrdude ends the part list with exit status 1.
  hyperfine -N -i --warmup 5 --min-runs 50 --export-csv "$csv" "$ours" "$theirs" >&2
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  awk -F, 'NR == 2 { a = $2; ca = $5 + $6 } NR == 3 { b = $2; cb = $5 + $6 } END {
    printf "quorvel-cli chips : %8.2f ms  (cpu %.2f ms)\n", a * 1000, ca * 1000
    printf "avrdude -p '\''?'\''    : %8.2f ms  (cpu %.2f ms)\n", b * 1000, cb * 1000
    printf "ratio             : %8.1fx faster (target: 2x)\n", b / a }' "$csv"
else
  runs=50
  measure() {  # mean wall time in ms of $runs runs of "$@"
    local start end
    start=$(date +%s%N)
    for _ in $(seq $runs); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    echo $(( (end - start) / runs / 1000 ))
  }
  a=$(measure $CLI chips)
  b=$(measure avrdude -p '?')
  awk -v a="$a" -v b="$b" 'BEGIN {
    printf "quorvel-cli chips : %8.2f ms\n", a / 1000
    printf "avrdude -p '\''?'\''    : %8.2f ms\n", b / 1000
    printf "ratio             : %8.1fx faster (target: 2x)\n", b / a }'
  /usr/bin/time -f "peak memory: quorvel-cli chips %M KiB" $CLI chips >/dev/null
fi
