#!/usr/bin/env bash
# The hex editor on a 16 MiB buffer, offscreen, in a Release build: load,
# jump to the end, type 1,000 bytes and undo them. Prints the slowest single
# step; the target is 16 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build/release}
if [ ! -x "$BUILD/bin/hex_editor_bench" ] || [ -n "${REBUILD:-}" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target hex_editor_bench -j2 >/dev/null
fi
QT_QPA_PLATFORM=offscreen "$BUILD/bin/hex_editor_bench" "$@"
