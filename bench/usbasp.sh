#!/usr/bin/env bash
# Erase, write and verify Flash through a simulated USBasp programmer whose
# every control transfer costs 1 ms: 32 KiB on an ATmega328P and 256 KiB on an
# ATmega2560, quorvel-cli (erase, then write-flash, which writes and verifies)
# side by side with avrdude (-c usbasp -e -U flash:w:FILE, which does the same)
# in one run.
# Both load the stand-in libusb-0.1.so.4 of the build. Prints the control
# transfers of each (the "usb ctrl" lines of the stand-in's transfer log), the
# wall time and the ratios; the target is less time than avrdude and at most
# 0.40x its control transfers on the ATmega328P, 0.45x on the ATmega2560.
#   bench/usbasp.sh         (BUILD=build/release by default, files in $BUILD/bench-usbasp)
set -euo pipefail
. "$(dirname "$0")/standin_bench.sh" usbasp

# run TOOL CHIP PART SIZE: prints "transfers wall_ms time_ms"
run() {
  local tool=$1 chip=$2 part=$3 file=$4 start end n wall
  rm -f "$tool.state" "$tool.log"
  export QUORVEL_SIM_LATENCY_US=$LATENCY_US QUORVEL_SIM_LOG=$PWD/$tool.log
  start=$(now_ms)
  if [ "$tool" = quorvel ]; then
    local cli=("$CLI" --lang en --simulate=usbasp --chip "$chip" --sim-state "$PWD/$tool.state")
    "${cli[@]}" erase >quorvel.out 2>&1 &&
      "${cli[@]}" write-flash "$file" >>quorvel.out 2>&1 ||
      { echo "usbasp.sh: quorvel-cli failed on $chip:" >&2; cat quorvel.out >&2; exit 1; }
  else
    LD_LIBRARY_PATH=$LIB QUORVEL_SIM_CHIP=$chip QUORVEL_SIM_STATE=$PWD/$tool.state \
      avrdude -C /etc/avrdude.conf -c usbasp -p "$part" -e -U "flash:w:$file:r" >avrdude.out 2>&1 ||
      { echo "usbasp.sh: avrdude failed on $chip:" >&2; cat avrdude.out >&2; exit 1; }
  fi
  end=$(now_ms)
  unset QUORVEL_SIM_LATENCY_US QUORVEL_SIM_LOG
  n=$(transfers "$tool.log")
  wall=$(( end - start ))
  if (( slept )); then echo "$n $wall $wall"; else echo "$n $wall $(( wall + n * LATENCY_US / 1000 ))"; fi
}

# What a quorvel-cli command costs before it touches USB (start-up, catalogue,
# context construction): a run that finds no library at all.
start=$(now_ms)
for _ in 1 2 3; do
  "$CLI" --simulate=usbasp --libusb /nonexistent/libusb-0.1.so.4 --chip ATmega328P signature >/dev/null 2>&1 || true
done
startup=$(( ($(now_ms) - start) / 3 ))
echo "quorvel-cli start-up without USB: ${startup} ms per command (2 commands per part)"

printf '%-11s %-8s %10s %10s %10s\n' chip tool transfers "wall ms" "time ms"
missed=0
for spec in ATmega328P:m328p:32768:0.40 ATmega2560:m2560:262144:0.45; do
  IFS=: read -r chip part size most <<<"$spec"
  file=$chip.bin
  [ -s "$file" ] || image "$size" "$file"
  read -r qn qw qt <<<"$(run quorvel "$chip" "$part" "$file")"
  read -r an aw at <<<"$(run avrdude "$chip" "$part" "$file")"
  printf '%-11s %-8s %10d %10d %10d\n' "$chip" quorvel "$qn" "$qw" "$qt"
  printf '%-11s %-8s %10d %10d %10d\n' "$chip" avrdude "$an" "$aw" "$at"
  awk -v c="$chip" -v qn="$qn" -v an="$an" -v qt="$qt" -v at="$at" -v s="$startup" 'BEGIN {
    printf "%-11s ratio    transfers %.2fx fewer, time %.2fx faster (avrdude / quorvel)\n", c, an / qn, at / qt
    printf "%-11s          quorvel needs %.2fx of avrdude'"'"'s transfers\n", c, qn / an
    printf "%-11s          quorvel without its 2 start-ups: %d ms, %.2fx faster\n", c, qt - 2 * s, at / (qt - 2 * s) }'
  awk -v qn="$qn" -v an="$an" -v most="$most" 'BEGIN { exit !(qn <= most * an) }' || missed=1
  (( qt < at )) || missed=1
done
if (( missed )); then
  echo "target missed: quorvel needs less time than avrdude and at most 0.40x (ATmega328P) / 0.45x (ATmega2560) of its transfers"
  exit 1
fi
echo "target met: less time than avrdude and at most 0.40x / 0.45x of its transfers"
