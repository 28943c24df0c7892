#!/usr/bin/env bash
# Pictures of the window as a user sees it: runs quorvel under a private X
# server (Xvfb) with the simulated programmer and writes <picture>-en.png and
# <picture>-zh.png into OUTDIR (program, config and the other pages and dialogs,
# the Readme page with the user's guide, and the production panel after three
# simulated devices, the Gang page after one Auto on all).
#   tools/screenshots.sh OUTDIR [BUILD_DIR]   (BUILD_DIR default: build/release)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/screenshots.sh OUTDIR [BUILD_DIR]" >&2; exit 2; }
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
build="${2:-$repo/build/release}"
program="$build/bin/quorvel"
[ -x "$program" ] || { echo "screenshots: no $program (build it first)" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "screenshots: Xvfb is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$out"

# A display of our own: Xvfb picks a free number and writes it to fd 3.
fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display <"$fifo"
runtime="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$fifo"; rm -rf "$runtime"' EXIT

for lang in en zh; do
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime" \
    "$program" --simulate --sim-chip ATmega8 --chip ATmega8 --sim-state "$runtime/chip.state" \
    --settings "$runtime/quorvel.ini" \
    --lang "$lang" --screenshots "$out"
done
ls "$out"/gang-en.png "$out"/program-en.png "$out"/program-zh.png "$out"/config-en.png "$out"/config-zh.png \
  "$out"/readme-en.png "$out"/readme-zh.png "$out"/production-en.png >/dev/null
