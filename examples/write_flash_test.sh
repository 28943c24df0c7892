#!/bin/sh
# Runs the write_flash example on a small image twice over one simulated chip:
# both runs must write and verify (the second over what the first left).
set -eu
program="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/app.hex" <<'HEX'
:100000000C9434000C943E000C943E000C943E0082
:100010000C943E000C943E000C943E000C943E0068
:00000001FF
HEX
for run in 1 2; do
  out=$("$program" "$dir/app.hex" "$dir/chip.state")
  echo "$out"
  case "$out" in *"32 bytes written and verified"*) ;; *) echo "run $run: unexpected output" >&2; exit 1 ;; esac
done
# A file that is no image is refused with a message and status 1.
printf 'not a hex file\n' >"$dir/bad.hex"
if "$program" "$dir/bad.hex" "$dir/chip.state" 2>"$dir/err"; then echo "bad image accepted" >&2; exit 1; fi
grep -q . "$dir/err"
