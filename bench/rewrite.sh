#!/usr/bin/env bash
# Writing what the chip already holds, through a simulated USBasp programmer
# whose every control transfer costs 1 ms, quorvel-cli side by side with
# avrdude doing the same work (both load the build's stand-in
# libusb-0.1.so.4):
#   - a second write of the same 4 KiB EEPROM image on an ATmega2560
#     (quorvel-cli write-eeprom, avrdude -U eeprom:w:FILE:r);
#   - a second write of the same 32 KiB Flash image on an ATmega328P
#     (quorvel-cli write-flash with its pre-verify, avrdude -U flash:w:FILE:r).
# Each tool writes the image once first (not measured), then again. Prints the
# control transfers of the second write (the "usb ctrl" lines of the stand-in's
# transfer log), the wall time and the ratios. Not a test: it reports.
#   bench/rewrite.sh         (BUILD=build/release by default, files in $BUILD/bench-rewrite)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
LATENCY_US=${LATENCY_US:-1000}

command -v avrdude >/dev/null || { echo "rewrite.sh: avrdude is not installed (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target quorvel-cli quorvel_libusb_standin -j2 >/dev/null
CLI=$BUILD/bin/quorvel-cli
LIB=$BUILD/lib
[ -f "$LIB/libusb-0.1.so.4" ] || { echo "rewrite.sh: no stand-in libusb-0.1.so.4 in $LIB" >&2; exit 1; }
WORK=$BUILD/bench-rewrite
mkdir -p "$WORK"
cd "$WORK"
export QUORVEL_DATA=$ROOT/data
unset QUORVEL_SIM_DEVICES QUORVEL_SIM_FAULT QUORVEL_SIM_PRODUCT QUORVEL_LIBUSB QUORVEL_SIM_LOG

# SIZE bytes without erased ones: every byte has to be written and compared.
image() {
  perl -e 'my $x = 4242; my $n = shift; my $out = "";
    while (length($out) < $n) { $x = ($x * 1103515245 + 12345) & 0x7fffffff; $out .= chr(($x >> 16) % 255); }
    print $out;' "$1" >"$2"
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
transfers() { grep -c '^usb ctrl' "$1" || true; }

# Whether the stand-in sleeps for its latency or counts it in simulated time only.
probe_start=$(now_ms)
QUORVEL_SIM_LATENCY_US=100000 QUORVEL_SIM_LOG=probe.log "$CLI" --simulate=usbasp --chip ATmega328P signature >/dev/null 2>&1 || true
probe_ms=$(( $(now_ms) - probe_start ))
probe_transfers=$(transfers probe.log 2>/dev/null || echo 0)
rm -f probe.log
slept=0
(( probe_transfers > 0 && probe_ms >= probe_transfers * 100 )) && slept=1
if (( slept )); then
  echo "stand-in latency: ${LATENCY_US} us per control transfer, slept"
else
  echo "stand-in latency: ${LATENCY_US} us per control transfer, simulated time only:"
  echo "  time = measured wall time + transfers x latency"
fi

# write TOOL CHIP PART MEMORY FILE [LOG]: one write; with LOG, the transfer log is kept there.
write() {
  local tool=$1 chip=$2 part=$3 memory=$4 file=$5 log=${6:-}
  local env=()
  [ -n "$log" ] && env=(QUORVEL_SIM_LATENCY_US="$LATENCY_US" QUORVEL_SIM_LOG="$PWD/$log")
  if [ "$tool" = quorvel ]; then
    env "${env[@]}" "$CLI" --lang en --simulate=usbasp --chip "$chip" --sim-state "$PWD/$tool-$chip.state" \
      "write-$memory" "$file" >>"$tool.out" 2>&1
  else
    env "${env[@]}" LD_LIBRARY_PATH="$LIB" QUORVEL_SIM_CHIP="$chip" QUORVEL_SIM_STATE="$PWD/$tool-$chip.state" \
      avrdude -C /etc/avrdude.conf -c usbasp -p "$part" -U "$memory:w:$file:r" >>"$tool.out" 2>&1
  fi || { echo "rewrite.sh: $tool failed writing $memory on $chip:" >&2; cat "$tool.out" >&2; exit 1; }
}

# second TOOL CHIP PART MEMORY FILE: prints "transfers wall_ms time_ms" of the second write.
second() {
  local tool=$1 chip=$2 part=$3 memory=$4 file=$5 start wall n
  rm -f "$tool-$chip.state" "$tool.log" "$tool.out"
  write "$tool" "$chip" "$part" "$memory" "$file"
  start=$(now_ms)
  write "$tool" "$chip" "$part" "$memory" "$file" "$tool.log"
  wall=$(( $(now_ms) - start ))
  n=$(transfers "$tool.log")
  if (( slept )); then echo "$n $wall $wall"; else echo "$n $wall $(( wall + n * LATENCY_US / 1000 ))"; fi
}

printf '%-24s %-8s %10s %10s %10s\n' "second write of" tool transfers "wall ms" "time ms"
for spec in eeprom:ATmega2560:m2560:4096 flash:ATmega328P:m328p:32768; do
  IFS=: read -r memory chip part size <<<"$spec"
  file=$memory-$size.bin
  [ -s "$file" ] || image "$size" "$file"
  label="$memory $((size / 1024)) KiB $chip"
  q=$(second quorvel "$chip" "$part" "$memory" "$file")
  a=$(second avrdude "$chip" "$part" "$memory" "$file")
  read -r qn qw qt <<<"$q"
  read -r an aw at <<<"$a"
  printf '%-24s %-8s %10d %10d %10d\n' "$label" quorvel "$qn" "$qw" "$qt"
  printf '%-24s %-8s %10d %10d %10d\n' "$label" avrdude "$an" "$aw" "$at"
  awk -v l="$label" -v qn="$qn" -v an="$an" -v qt="$qt" -v at="$at" 'BEGIN {
    printf "%-24s ratio    quorvel needs %.2fx of avrdude'"'"'s transfers and %.2fx of its time\n", l, qn / an, qt / at }'
done
