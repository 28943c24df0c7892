#!/usr/bin/env bash
# The bit-bang cables through the simulated ports, in a Release build: host CPU
# per shifted bit at delay 0, and a 32 KiB ATmega328P erase + write + verify
# through each simulated cable as a ratio to the chip's own floor (target 1.3x
# on the parallel cable), and the real clock's microsecond waits against their
# nominal length (never shorter).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
if [ ! -x "$BUILD/bin/cable_speed" ] || [ -n "${REBUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target cable_speed -j2 >/dev/null
fi
QUORVEL_DATA=${QUORVEL_DATA:-$PWD/data} "$BUILD/bin/cable_speed" "$@"
