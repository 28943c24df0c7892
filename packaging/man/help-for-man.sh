#!/bin/sh
# Runs the program named by QUORVEL_MAN_PROGRAM with the arguments given and
# shapes its usage lines as help2man reads a synopsis: "Usage:" instead of
# "usage:", a synopsis continued on indented lines joined into one, and each
# further form of the command as an "or:" line.
status=0
text=$("$QUORVEL_MAN_PROGRAM" "$@") || status=$?
printf '%s\n' "$text" | awk '
  NR == 1 && /^usage: / { usage = "Usage: " substr($0, 8); inUsage = 1; next }
  inUsage && /^ +\[/ { sub(/^ +/, " "); usage = usage $0; next }
  inUsage && /^ +[^ ]/ { print usage; sub(/^ +/, ""); usage = "  or:  " $0; next }
  inUsage { print usage; inUsage = 0 }
  { print }
  END { if (inUsage) print usage }
'
exit "$status"
