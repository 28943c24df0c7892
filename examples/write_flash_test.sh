#!/bin/sh
# Runs the write_flash example on a small image twice over one simulated chip:
# the first writes and verifies, the second finds the chip holding the image.
set -eu
program="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/app.hex" <<'HEX'
:100000000C9434000C943E000C943E000C943E0082
:100010000C943E000C943E000C943E000C943E0068
:00000001FF
HEX
for expected in "32 bytes written and verified" "held the 32 bytes already; verified"; do
  out=$("$program" "$dir/app.hex" "$dir/chip.state")
  echo "$out"
  case "$out" in *"$expected"*) ;; *) echo "expected '$expected'" >&2; exit 1 ;; esac
done
# A file that is no image is refused with a message and status 1.
printf 'not a hex file\n' >"$dir/bad.hex"
if "$program" "$dir/bad.hex" "$dir/chip.state" 2>"$dir/err"; then echo "bad image accepted" >&2; exit 1; fi
grep -q . "$dir/err"
