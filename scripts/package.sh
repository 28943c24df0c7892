#!/usr/bin/env bash
# Builds a Release tree in build/package with Debian's build flags and makes
# the Debian package quorvel_<version>_<arch>.deb in it, checked by lintian.
# Prints the package's path.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build/package"
"$repo/scripts/install-deps.sh"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo}"

# Hardening and optimisation as Debian's packages have them; CMake reads
# CFLAGS, CXXFLAGS and LDFLAGS at the first configure (CPPFLAGS it does not).
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/quorvel_*.deb
(cd "$build" && cpack -G DEB -B "$build" >cpack.log) || {
  cat "$build/cpack.log" >&2
  echo "package.sh: cpack failed (its output is above)" >&2
  exit 1
}
deb=$(ls "$build"/quorvel_*.deb)
lintian --fail-on error,warning "$deb"
echo "$deb"
