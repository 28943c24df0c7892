# The set-up of the benches that run quorvel-cli and avrdude side by side over
# the build's stand-in libusb-0.1.so.4 (usbasp.sh, rewrite.sh). Sourced with
# the bench's name: builds quorvel-cli and the stand-in in Release, enters
# $BUILD/bench-NAME and sets ROOT, BUILD, LATENCY_US, CLI and LIB, gives
# image, now_ms and transfers (the stand-in log's control transfers); probes
# whether the stand-in sleeps for its latency (slept=1) or counts it in
# simulated time only (slept=0), and says which.
#   . "$(dirname "$0")/standin_bench.sh" NAME
bench=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
LATENCY_US=${LATENCY_US:-1000}

command -v avrdude >/dev/null || { echo "$bench.sh: avrdude is not installed (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target quorvel-cli quorvel_libusb_standin -j2 >/dev/null
CLI=$BUILD/bin/quorvel-cli
LIB=$BUILD/lib
[ -f "$LIB/libusb-0.1.so.4" ] || { echo "$bench.sh: no stand-in libusb-0.1.so.4 in $LIB" >&2; exit 1; }
mkdir -p "$BUILD/bench-$bench"
cd "$BUILD/bench-$bench"
export QUORVEL_DATA=$ROOT/data
unset QUORVEL_SIM_DEVICES QUORVEL_SIM_FAULT QUORVEL_SIM_PRODUCT QUORVEL_LIBUSB QUORVEL_SIM_LOG

# Firmware-like image of SIZE bytes without erased ones: every byte has to be
# written, read and compared.
#   image SIZE FILE
image() {
  perl -e 'my $x = 4242; my $n = shift; my $out = "";
    while (length($out) < $n) { $x = ($x * 1103515245 + 12345) & 0x7fffffff; $out .= chr(($x >> 16) % 255); }
    print $out;' "$1" >"$2"
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
transfers() { grep -c '^usb ctrl' "$1" || true; }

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
  echo "stand-in latency: ${LATENCY_US} us per control transfer, simulated time only (not slept):"
  echo "  time = measured wall time + transfers x latency"
fi
