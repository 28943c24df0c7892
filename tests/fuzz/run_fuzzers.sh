#!/usr/bin/env bash
# A short, bounded fuzzing run: configures a clang build of its own with
# -DQUORVEL_FUZZ=ON, builds every fuzz target and runs each for a fixed number
# of inputs, seeded from tests/fuzz/corpus/<name>/. Exits 77 (skipped) when
# clang or its fuzzer runtime is missing, non-zero when a fuzzer finds a fault.
#   run_fuzzers.sh [BUILD_DIR]     (default build/fuzz)
# QUORVEL_FUZZ_RUNS sets the number of inputs per target (default 20000).
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SOURCE/build/fuzz}
RUNS=${QUORVEL_FUZZ_RUNS:-20000}
SKIP=77

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; skipped"
  exit $SKIP
fi
mkdir -p "$BUILD"
probe="$BUILD/probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >/dev/null 2>&1; then
  echo "fuzz: clang's fuzzer runtime is missing; skipped"
  exit $SKIP
fi

cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF -DQUORVEL_SANITIZE=OFF >"$BUILD/configure.log" 2>&1 ||
  { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" --target fuzzers -j2 >"$BUILD/build.log" 2>&1 || { tail -50 "$BUILD/build.log"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for fuzzer in "$BUILD"/bin/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  # New inputs go to a scratch folder; the committed seeds are only read.
  scratch="$BUILD/corpus/$name"
  mkdir -p "$scratch" "$BUILD/artifacts"
  seeds=()
  [ -d "$SOURCE/tests/fuzz/corpus/$name" ] && seeds+=("$SOURCE/tests/fuzz/corpus/$name")
  start=$(date +%s)
  if "$fuzzer" -runs="$RUNS" -max_len=4096 -len_control=0 -timeout=10 -max_total_time=50 -seed=1 \
      -artifact_prefix="$BUILD/artifacts/$name-" "$scratch" "${seeds[@]}" >"$BUILD/$name.log" 2>&1; then
    echo "fuzz: $name: $RUNS inputs, no fault ($(( $(date +%s) - start )) s)"
  else
    echo "fuzz: $name found a fault; its input is in $BUILD/artifacts/"
    tail -40 "$BUILD/$name.log"
    status=1
  fi
done
exit $status
