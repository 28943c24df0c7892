#!/usr/bin/env bash
# Says where run.sh sends its arguments: "window" when they are the window's
# options only, "cli" when a word among them is a command. The options that
# take a value are read from the window's own --help, so a value (my.ini in
# --settings my.ini) is never taken for a command.
#
# run-target.sh QUORVEL_EXECUTABLE [ARG...]
set -euo pipefail
window=$1
shift
# "  --sim-chip NAME   the chip ..." -> --sim-chip
mapfile -t valued < <("$window" --help | sed -n 's/^  \(--[a-z-]*\) [^ ].*/\1/p')
prev=""
for arg in "$@"; do
  case "$arg" in
    -*) ;;
    *)
      taken=0
      for option in "${valued[@]}"; do [ "$prev" = "$option" ] && taken=1; done
      if [ "$taken" = 0 ]; then
        echo cli
        exit 0
      fi
      ;;
  esac
  prev="$arg"
done
echo window
