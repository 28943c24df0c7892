#!/usr/bin/env bash
# Host CPU time of the simulated USBasp: 256 KiB written into a simulated
# ATmega2560 and read back through the stand-in libusb 0.1, no latency, in a
# Release build. Prints the time per KiB; the target is under 1 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
if [ ! -x "$BUILD/bin/sim_usbasp" ] || [ -n "${REBUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target sim_usbasp -j2 >/dev/null
fi
QUORVEL_DATA=${QUORVEL_DATA:-$PWD/data} "$BUILD/bin/sim_usbasp" "$@"
