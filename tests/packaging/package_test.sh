#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks it as a user would get
# it: the files it holds, lintian, the desktop entry and the metainfo, the udev
# rules, and the installed programs run from an unpacked root with their
# default data folder (the catalogue, a simulated write read back, both
# simulated programmer kinds), their versions, man pages and completion.
#
# package_test.sh CPACK BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR
set -euo pipefail
cpack=$1 build=$2 source=$3 work=$4 version=$5 libdir=$6

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/out" "$work/run"
cd "$work"

# ---- The package ---------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1 || {
  cat cpack.log >&2
  echo "FAIL: cpack could not build the package (is the whole tree built?)" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$work/out/quorvel_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

# ---- Its files: exactly the expected ones ------------------------------------
{
  grep -v '^#' "$source/tests/packaging/expected_files.txt" | sed "s|@LIBDIR@|$libdir|"
  echo /usr/share/quorvel/config.xml
  echo /usr/share/quorvel/cables.txt
  echo /usr/share/quorvel/readme_e.txt
  echo /usr/share/quorvel/readme.txt
  echo /usr/share/quorvel/avrdude-parts.txt
  for lang in eng chn; do
    for f in "$source/data/$lang"/*; do echo "/usr/share/quorvel/$lang/${f##*/}"; done
  done
} | sort >expected.txt
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >actual.txt
if ! diff -u expected.txt actual.txt >contents.diff; then
  fail "the package's files differ from the expected ones (- expected, + in the package):"
  grep '^[-+]/' contents.diff >&2
fi

fields=$(dpkg-deb --field "$deb" Package Version Architecture Depends Recommends)
echo "$fields"
grep -q '^Depends:.*libusb-0\.1-4' <<<"$fields" || fail "Depends lacks libusb-0.1-4"
grep -q '^Depends:.*libc6' <<<"$fields" || fail "Depends lacks the shared libraries dpkg-shlibdeps finds"
grep -q '^Recommends:.*fonts-' <<<"$fields" || fail "Recommends names no CJK font"

# ---- lintian: no error, no warning -------------------------------------------
if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >lintian.log 2>&1; then
  fail "lintian:"
  cat lintian.log >&2
fi

# ---- Unpacked into a scratch root ----------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.quorvel.Quorvel.desktop" ||
  fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml" >appstream.log 2>&1 || {
  fail "appstreamcli rejects the metainfo:"
  cat appstream.log >&2
}

rules=$root/usr/lib/udev/rules.d/70-quorvel.rules
! grep -q 'MODE' "$rules" || fail "the udev rules set a MODE (access goes through uaccess only)"
# Every programmer on its USB node; hidraw only for the HID programmer and
# its boot loader (the USBasp-compatible ones are no HID devices).
for id in usb:03eb:c8b4 usb:03eb:c9b4 usb:03eb:c7b4 usb:16c0:05dc hidraw:03eb:c8b4 hidraw:03eb:c9b4; do
  subsystem=${id%%:*} id=${id#*:}
  vid=${id%:*} pid=${id#*:}
  grep -E "^SUBSYSTEM==\"$subsystem\".*\{idVendor\}==\"$vid\".*\{idProduct\}==\"[^\"]*$pid[^\"]*\".*TAG\+=\"uaccess\"" \
    "$rules" >/dev/null || fail "no $subsystem rule with uaccess for $id"
done
! grep -E '^SUBSYSTEM=="hidraw".*(16c0|c7b4)' "$rules" || fail "a hidraw rule for a programmer that is no HID device"

# The installed programs, with nothing pointing them at the build tree.
unset QUORVEL_DATA QUORVEL_LIBUSB QUORVEL_SIM_CHIP QUORVEL_SIM_STATE QUORVEL_SIM_LOG QUORVEL_SIM_FAULT \
  QUORVEL_SIM_PRODUCT QUORVEL_SIM_DEVICES QUORVEL_SIM_LATENCY_US
bin=$root/usr/bin
cd "$work/run"

[ "$("$bin/quorvel-cli" --version)" = "quorvel-cli $version" ] || fail "quorvel-cli --version does not say $version"
[ "$("$bin/quorvel" --version)" = "quorvel $version" ] || fail "quorvel --version does not say $version"

"$bin/quorvel-cli" chips >chips.txt 2>chips.err || fail "installed quorvel-cli chips: $(cat chips.err)"
chips=$(wc -l <chips.txt)
grep -qx ATmega8 chips.txt && [ "$chips" -gt 100 ] || fail "installed quorvel-cli chips lists $chips chips, no ATmega8"

# A write through the simulated USBasp (the stand-in in the private library
# folder), read back through the simulated HID programmer from the same state.
head -c 3000 "$root/usr/share/quorvel/config.xml" >image.bin
"$bin/quorvel-cli" --simulate=usbasp --chip ATmega8 --sim-state chip.state write-flash image.bin >write.log 2>&1 ||
  fail "installed quorvel-cli: simulated USBasp write failed: $(cat write.log)"
"$bin/quorvel-cli" --simulate --chip ATmega8 --sim-state chip.state read-flash back.bin >read.log 2>&1 ||
  fail "installed quorvel-cli: simulated read failed: $(cat read.log)"
cmp -s -n 3000 image.bin back.bin || fail "the simulated chip does not hold what was written"

# ---- Man pages ---------------------------------------------------------------
for page in quorvel quorvel-cli; do
  text=$(zcat "$root/usr/share/man/man1/$page.1.gz")
  for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS"; do
    grep -Eq "^\.SH \"?$section\"?$" <<<"$text" || fail "$page(1) has no $section section"
  done
  grep -q "$version" <<<"$text" || fail "$page(1) does not name version $version"
  # The release's date, not the epoch's.
  grep -q '^\.TH .*1970' <<<"$text" && fail "$page(1) is dated 1970"
  # The commands and options read as a list: one tagged paragraph each.
  [ "$(grep -c '^\.TP' <<<"$text")" -gt 8 ] || fail "$page(1) lists its options and commands in no list"
done
grep -q '^\.TP' <<<"$(zcat "$root/usr/share/man/man1/quorvel-cli.1.gz" | sed -n '/^\.SS "Commands:"/,/^\.SH/p')" ||
  fail "quorvel-cli(1) lists its commands in no list"
grep -q '^\\fB\\-U\\fR' <<<"$(zcat "$root/usr/share/man/man1/quorvel-cli.1.gz" | sed -n '/^\.SS "avrdude-style options:"/,/^\.SH/p')" ||
  fail "quorvel-cli(1) lists no avrdude-style options"

# ---- Documentation and hardening ----------------------------------------------
grep -q '^## First steps' "$root/usr/share/doc/quorvel/README.md" || fail "the README is not in /usr/share/doc/quorvel"
grep -q '^License: Expat' "$root/usr/share/doc/quorvel/copyright" || fail "debian/copyright names no MIT (Expat) licence"
for program in quorvel quorvel-cli; do
  headers=$(readelf -W -d -S "$root/usr/bin/$program")
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$headers" || fail "$program is linked without BIND_NOW"
  grep -q ' \.comment ' <<<"$headers" && fail "$program keeps its .comment section"
done
readelf -W -l "$root/usr/bin/quorvel" | grep -q GNU_RELRO || fail "quorvel is linked without RELRO"

# ---- Completion ----------------------------------------------------------------
# Words as bash splits them (COMP_WORDBREAKS splits at '='); the last is completed.
complete_words() {
  PATH=$bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_LINE=${COMP_LINE// = /=}
    COMP_POINT=${#COMP_LINE}
    _quorvel_cli quorvel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/quorvel-cli" "$@"
}
if [ -f /usr/share/bash-completion/bash_completion ]; then
  expect_completion() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@" 2>/dev/null)
    grep -qx -- "$want" <<<"$got" || fail "completing '$*' does not offer $want (got: $(tr '\n' ' ' <<<"$got"))"
  }
  expect_completion write-flash quorvel-cli --chip ATmega8 wri
  expect_completion --sim-state quorvel-cli --sim
  expect_completion ATmega328P quorvel-cli --chip ATmega32
  expect_completion ATmega328P quorvel-cli chip ATmega32
  expect_completion none quorvel-cli --sim-chip n
  expect_completion usbasp quorvel-cli --simulate = us
  expect_completion --export quorvel-cli chips --
  expect_completion ATmega328P quorvel-cli --chip atmega32
  expect_completion on quorvel-cli hv-mode o
  expect_completion off quorvel-cli power of
  expect_completion 3.3 quorvel-cli supply 3
  expect_completion erase quorvel-cli image e
  expect_completion save quorvel-cli project s
  expect_completion write-flash quorvel-cli help write-f
  expect_completion --verify-flash quorvel-cli auto --erase --verify-f
  expect_completion --lock-value quorvel-cli auto --lock-v
  expect_completion --write-eeprom quorvel-cli image write --write-e
  expect_completion hid:sim:hid/0 quorvel-cli --simulate --programmer h
  expect_completion m328p quorvel-cli -p m32
  expect_completion ATmega328P quorvel-cli -p atmega328
  expect_completion stk200 quorvel-cli -p m8 -c stk
  expect_completion eeprom:w: quorvel-cli -p m8 -U ee
  expect_completion -U quorvel-cli -
else
  fail "bash-completion is not installed (scripts/install-deps.sh installs it)"
fi

# The zsh and fish completions at least read as their shells' scripts.
if command -v zsh >/dev/null; then
  zsh -n "$root/usr/share/zsh/vendor-completions/_quorvel-cli" || fail "the zsh completion does not parse"
fi
if command -v fish >/dev/null; then
  fish -n "$root/usr/share/fish/vendor_completions.d/quorvel-cli.fish" || fail "the fish completion does not parse"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the package is $deb" >&2
  exit 1
fi
echo "package $deb: all checks passed"
