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
. "$(dirname "$0")/standin_bench.sh" rewrite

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
