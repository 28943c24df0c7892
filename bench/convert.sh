#!/usr/bin/env bash
# Times `quorvel-cli convert` against objcopy (binutils) and srec_cat (srecord)
# on the same conversions of a 16 MiB image with data and 0xFF gaps:
# HEX->BIN, SREC->BIN, BIN->HEX, BIN->SREC. Prints the best wall time of each
# tool over a few runs, the ratio of the faster other tool to quorvel, and each
# tool's peak memory. Targets: at least 2x faster than the faster of the two,
# under 64 MiB peak memory.
#   bench/convert.sh            (BENCH_RUNS=5 runs each, files in build/bench-convert)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/release
WORK=${BENCH_DIR:-$ROOT/build/bench-convert}
RUNS=${BENCH_RUNS:-5}

for tool in objcopy srec_cat perl cmake ninja; do
  command -v "$tool" >/dev/null || { echo "convert.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "convert.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target quorvel-cli -j2 >/dev/null
CLI=$BUILD/bin/quorvel-cli

mkdir -p "$WORK"
cd "$WORK"
if [ ! -s img.bin ]; then
  # Deterministic image: runs of 4 to 64 KiB, about a third of them erased (0xFF).
  perl -e '
    my $x = 12345; my $out = ""; my $size = 16 * 1024 * 1024;
    sub rnd { $x = ($x * 1103515245 + 12345) & 0x7fffffff; return $x; }
    while (length($out) < $size) {
      my $run = 4096 * (1 + rnd() % 16);
      if (rnd() % 3 == 0) { $out .= "\xFF" x $run; next; }
      $out .= pack("L*", map { rnd() ^ (rnd() << 16) } 1 .. $run / 4);
    }
    print substr($out, 0, $size);' >img.bin
  # The text images leave the erased runs out, as a linker's output would.
  srec_cat img.bin -binary -unfill 0xFF 16 -o img.hex -intel
  srec_cat img.bin -binary -unfill 0xFF 16 -o img.src -motorola -execution-start-address 0
fi

# run NAME COMMAND...: best wall time (ms) over RUNS runs and peak memory (KiB).
run() {
  local out=$1; shift
  local best=999999999 peak=0 start end ms kib
  for _ in $(seq "$RUNS"); do
    rm -f "$out"
    start=$(date +%s%N)
    /usr/bin/time -f %M -o mem.txt "$@" >/dev/null 2>err.txt || { echo "failed: $*" >&2; cat err.txt >&2; exit 1; }
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000 ))
    kib=$(tail -1 mem.txt)
    (( ms < best )) && best=$ms
    (( kib > peak )) && peak=$kib
  done
  echo "$best $peak"
}

printf '%-10s %12s %12s %12s %8s   %s\n' conversion "quorvel ms" "objcopy ms" "srec_cat ms" ratio "peak MiB (quorvel / objcopy / srec_cat)"
missed=0
bench() {
  local name=$1 in=$2 out=$3 objcopyArgs=$4 srecIn=$5 srecOut=$6
  read -r q qm < <(run "q.$out" "$CLI" --yes convert "$in" "q.$out")
  # shellcheck disable=SC2086
  read -r o om < <(run "o.$out" objcopy $objcopyArgs "$in" "o.$out")
  # shellcheck disable=SC2086
  read -r s sm < <(run "s.$out" srec_cat "$in" $srecIn -o "s.$out" $srecOut)
  local other=$(( o < s ? o : s ))
  local ratio
  ratio=$(awk -v a="$other" -v b="$q" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %12.1f %12.1f %12.1f %7sx   %.1f / %.1f / %.1f\n' "$name" \
    "$(awk -v v="$q" 'BEGIN{print v/1000}')" "$(awk -v v="$o" 'BEGIN{print v/1000}')" \
    "$(awk -v v="$s" 'BEGIN{print v/1000}')" "$ratio" \
    "$(awk -v v="$qm" 'BEGIN{print v/1024}')" "$(awk -v v="$om" 'BEGIN{print v/1024}')" \
    "$(awk -v v="$sm" 'BEGIN{print v/1024}')"
  if awk -v r="$ratio" -v m="$qm" 'BEGIN { exit !(r < 2 || m >= 65536) }'; then missed=1; fi
}

bench "HEX->BIN"  img.hex bin "-I ihex -O binary --gap-fill 0xFF"   "-intel -fill 0xFF 0 0x1000000"    "-binary"
bench "SREC->BIN" img.src bin "-I srec -O binary --gap-fill 0xFF"   "-motorola -fill 0xFF 0 0x1000000" "-binary"
bench "BIN->HEX"  img.bin hex "-I binary -O ihex"                   "-binary"                          "-intel"
bench "BIN->SREC" img.bin src "-I binary -O srec"                   "-binary"                          "-motorola"

# The conversions agree on the data.
cmp -s -n "$(stat -c %s q.bin)" q.bin img.bin || { echo "quorvel's SREC->BIN output differs from the image" >&2; exit 1; }
rm -f q.* o.* s.* mem.txt err.txt
if [ $missed -eq 0 ]; then echo "targets met: every conversion at least 2x faster, peak memory under 64 MiB"
else echo "targets MISSED (see the ratio and memory columns)"; fi
