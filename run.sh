#!/usr/bin/env bash
# Builds a Release build and starts Quorvel. Arguments go to the program;
# without any, it shows its help. With no programmer attached, add --simulate.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
[ $# -eq 0 ] && set -- --help
exec "$BUILD/bin/quorvel-cli" "$@"
