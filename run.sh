#!/usr/bin/env bash
# Builds a Release build in the repository and starts Quorvel in the caller's
# folder, so that file names mean what they mean there. Without arguments, or
# with the window's options only (./run.sh --simulate --settings my.ini), it
# starts the window; arguments with a command (./run.sh convert app.hex
# app.bin) go to quorvel-cli (scripts/run-target.sh decides). With no
# programmer attached, add --simulate.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
build="$repo/build/release"
"$repo/scripts/install-deps.sh"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}"
first=0
[ -x "$build/bin/quorvel-cli" ] || first=1
[ "$first" = 1 ] && echo "run.sh: building Quorvel in $build (the first build takes about 10 minutes on two cores)" >&2
mkdir -p "$build"
log="$build/run-build.log"
# On a terminal the build's progress is one line that updates in place; the
# whole output goes to the log, and is shown when the build fails.
progress() {
  if [ -t 2 ]; then
    local line width=$(($(tput cols 2>/dev/null || echo 80) - 1))
    while IFS= read -r line; do
      case "$line" in \[*/*\]*) printf '\r\033[K%s' "${line:0:$width}" >&2 ;; esac
    done
    printf '\r\033[K' >&2
  else
    cat >/dev/null
  fi
}
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF &&
       cmake --build "$build" -j"$(nproc)"; } 2>&1 | tee "$log" | progress; then
  cat "$log" >&2
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
[ "$first" = 1 ] && echo "run.sh: built" >&2
# The window's options only start the window; a word that is no option's
# value is a command for quorvel-cli.
if [ "$("$repo/scripts/run-target.sh" "$build/bin/quorvel" "$@")" = cli ]; then
  exec "$build/bin/quorvel-cli" "$@"
fi
exec "$build/bin/quorvel" "$@"
