#!/usr/bin/env bash
# Builds a Release build in the repository and starts Quorvel in the caller's
# folder, so that file names mean what they mean there. Arguments go to the
# program; without any, it shows its help. With no programmer attached, add
# --simulate.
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
[ $# -eq 0 ] && set -- --help
exec "$build/bin/quorvel-cli" "$@"
