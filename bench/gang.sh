#!/usr/bin/env bash
# A gang Auto (erase, write Flash, verify Flash) of 32 KiB on ATmega328P
# through simulated USBasps whose every control transfer costs 1 ms: one
# programmer alone, then two at once (quorvel-cli gang). Prints both wall times
# and their ratio; the target is at most 1.20 (two programmers take hardly
# longer than one).
#   bench/gang.sh         (BUILD=build/release by default, files in $BUILD/bench-gang)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
LATENCY_US=${LATENCY_US:-1000}
ROUNDS=${ROUNDS:-3}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target quorvel-cli quorvel_libusb_standin -j2 >/dev/null
CLI=$BUILD/bin/quorvel-cli
WORK=$BUILD/bench-gang
mkdir -p "$WORK"
cd "$WORK"
export QUORVEL_DATA=$ROOT/data QUORVEL_SIM_LATENCY_US=$LATENCY_US
unset QUORVEL_SIM_FAULT QUORVEL_SIM_PRODUCT QUORVEL_LIBUSB QUORVEL_SIM_LOG QUORVEL_SIM_STATE

# A firmware-like image without erased bytes: every page is written and read.
perl -e 'my $x = 4242; my $out = "";
  while (length($out) < 32768) { $x = ($x * 1103515245 + 12345) & 0x7fffffff; $out .= chr(($x >> 16) % 255); }
  print $out;' >fw.bin

DEVICE=1,16c0,05dc,www.fischl.de,USBasp
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# gang_ms DEVICES PROGRAMMER...: the wall time of one gang Auto, in ms.
gang_ms() {
  local devices=$1 start args=()
  shift
  for id in "$@"; do args+=(--programmer "$id"); done
  rm -f a.state b.state
  start=$(now_ms)
  QUORVEL_SIM_DEVICES=$devices "$CLI" --simulate=usbasp --chip ATmega328P "${args[@]}" --yes gang auto \
    --erase --write-flash --verify-flash --flash fw.bin >gang.out 2>gang.err ||
    { echo "gang.sh: the gang failed:" >&2; cat gang.out gang.err >&2; exit 1; }
  echo $(( $(now_ms) - start ))
}

best_one=0 best_two=0
for ((round = 0; round < ROUNDS; ++round)); do
  one=$(gang_ms "$DEVICE,state=a.state" usb:001:002)
  two=$(gang_ms "$DEVICE,state=a.state;$DEVICE,state=b.state" usb:001:002 usb:001:003)
  (( best_one == 0 || one < best_one )) && best_one=$one
  (( best_two == 0 || two < best_two )) && best_two=$two
done
echo "latency ${LATENCY_US} us per control transfer, best of $ROUNDS rounds"
echo "one programmer:  ${best_one} ms"
echo "two programmers: ${best_two} ms"
awk -v one="$best_one" -v two="$best_two" 'BEGIN { r = two / one;
  printf "ratio two/one: %.2f (target at most 1.20): %s\n", r, (r <= 1.20 ? "holds" : "MISSED") }'
