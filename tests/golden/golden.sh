#!/bin/bash
# Golden transfer logs: runs quorvel-cli against the simulated programmers as
# the table runs.txt says and compares, byte for byte, what each run put on the
# wire (the simulation's transfer log), what it printed and its exit status
# with the file <name>.log beside this script.
#
#   golden.sh CLI SOURCE_DIR WORK_DIR
#
# QUORVEL_UPDATE_GOLDEN=1 writes the files instead of comparing them.
# Paths of the run and of the inputs and the date and time in the log lines
# are replaced by @RUN@, @IN@ and @TIME@ before the comparison.
set -u

cli=$1
here=$2
work=$3
inputs=$here/inputs
update=${QUORVEL_UPDATE_GOLDEN:-0}

rm -rf "$work"
mkdir -p "$work"

# Only what the program needs from the environment: no QUORVEL_* variable of
# the caller and the same language everywhere.
run_cli() {
  env -i PATH="$PATH" HOME="$run" TMPDIR="$run" LC_ALL=C \
    ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    ${LSAN_OPTIONS+LSAN_OPTIONS="$LSAN_OPTIONS"} "$@" </dev/null
}

normalise() {
  sed -e "s|$run|@RUN@|g" -e "s|$inputs|@IN@|g" \
      -e 's/[0-9]\{4\}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]/@TIME@/g' "$1"
}

# The stand-in USB library's time is the real time plus the simulated waits,
# so how often the firmware finds the chip still busy depends on the machine:
# of a run of one chip instruction repeated, only the last line is kept.
collapse_polls() {
  awk '{ key = $0; sub(/ -> .*/, "", key)
         if (NR > 1 && !(key == last && $2 == "instr")) print held
         held = $0; last = key }
       END { if (NR) print held }'
}

# The first line where `actual` leaves `expected`.
first_difference() {
  awk 'FNR == NR { want[FNR] = $0; wanted = FNR; next }
       { got = FNR
         if (FNR > wanted || want[FNR] != $0) {
           printf "  line %d\n    expected: %s\n    actual:   %s\n", FNR, (FNR > wanted ? "(end of file)" : want[FNR]), $0
           found = 1; exit
         } }
       END { if (!found && got < wanted) printf "  line %d\n    expected: %s\n    actual:   (end of file)\n", got + 1, want[got + 1] }' \
    "$1" "$2"
}

failed=0
count=0
declare -A listed
while IFS='|' read -r name options environment before command; do
  name=${name//[[:space:]]/}
  [[ -z $name || $name == \#* ]] && continue
  count=$((count + 1))
  listed[$name]=1
  run=$work/$name
  mkdir -p "$run"
  subst() { local s=${1//@IN@/$inputs}; echo "${s//@RUN@/$run}"; }
  read -r -a opts <<<"$(subst "$options")"
  read -r -a envs <<<"$(subst "$environment")"
  opts+=(--sim-state "$run/state")

  # Commands that prepare the chip or the programmer, not logged.
  IFS=';' read -r -a steps <<<"$before"
  for step in "${steps[@]}"; do
    read -r -a words <<<"$(subst "$step")"
    [[ ${#words[@]} -eq 0 ]] && continue
    if ! run_cli "${envs[@]}" "$cli" "${opts[@]}" "${words[@]}" >"$run/before.out" 2>&1; then
      echo "FAIL $name: the step before it failed: ${words[*]}"
      sed 's/^/  /' "$run/before.out"
      failed=$((failed + 1))
      continue 2
    fi
  done

  read -r -a words <<<"$(subst "$command")"
  run_cli "${envs[@]}" QUORVEL_SIM_LOG="$run/transfer.log" "$cli" "${opts[@]}" "${words[@]}" \
    >"$run/stdout" 2>"$run/stderr"
  status=$?
  touch "$run/transfer.log"
  {
    if [[ " ${opts[*]} " == *" --simulate=usbasp "* ]]; then
      normalise "$run/transfer.log" | collapse_polls
    else
      normalise "$run/transfer.log"
    fi
    echo "==== stdout"
    normalise "$run/stdout"
    echo "==== stderr"
    normalise "$run/stderr"
    echo "==== exit $status"
  } >"$run/actual"

  expected=$here/$name.log
  if [[ $update == 1 ]]; then
    cmp -s "$run/actual" "$expected" || { cp "$run/actual" "$expected"; echo "updated $name.log"; }
  elif [[ ! -f $expected ]]; then
    echo "FAIL $name: no file $name.log (QUORVEL_UPDATE_GOLDEN=1 writes it)"
    failed=$((failed + 1))
  elif ! cmp -s "$expected" "$run/actual"; then
    echo "FAIL $name: differs from $name.log (this run's output: $run/actual)"
    first_difference "$expected" "$run/actual"
    failed=$((failed + 1))
  fi
done <"$here/runs.txt"

# A file no run writes any more is left over.
for file in "$here"/*.log; do
  [[ -e $file ]] || continue
  name=$(basename "$file" .log)
  [[ -n ${listed[$name]:-} ]] && continue
  if [[ $update == 1 ]]; then
    rm "$file"
    echo "removed $name.log (no run of that name)"
  else
    echo "FAIL $name.log: no run of that name in runs.txt"
    failed=$((failed + 1))
  fi
done

echo "$count runs, $failed failed"
[[ $failed -eq 0 ]]
