#!/usr/bin/env bash
# Builds a Release build in the repository and starts Quorvel in the caller's
# folder, so that file names mean what they mean there. Without arguments, or
# with options only (./run.sh --simulate), it starts the window; arguments
# with a command (./run.sh convert app.hex app.bin) go to quorvel-cli. With no
# programmer attached, add --simulate.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
build="$repo/build/release"
"$repo/scripts/install-deps.sh"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}"
[ -x "$build/bin/quorvel-cli" ] || echo "run.sh: building Quorvel in $build (the first build takes a few minutes)" >&2
mkdir -p "$build"
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)"; } >"$build/run-build.log" 2>&1; then
  cat "$build/run-build.log" >&2
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
# A word that is no value of the window's options is a command.
prev=""
for arg in "$@"; do
  case "$arg:$prev" in
    -*:* | *:--sim-chip | *:--sim-state | *:--chip | *:--data | *:--lang | *:--programmer | *:--screenshots) ;;
    *) exec "$build/bin/quorvel-cli" "$@" ;;
  esac
  prev="$arg"
done
exec "$build/bin/quorvel" "$@"
