#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and
# running Quorvel need. Safe to run any number of times; quiet when all is there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # tests and fuzzing
  googletest libgtest-dev libgmock-dev clang libclang-rt-dev
  # JSON read back in the tests of --json output
  nlohmann-json3-dev
  # benchmarks
  libbenchmark-dev hyperfine time binutils srecord
  # the Debian package (scripts/package.sh, the packaging test): man pages,
  # icon sizes, and the package's, desktop entry's and metainfo's checks
  dpkg-dev lintian help2man librsvg2-bin desktop-file-utils appstream bash-completion
  # the zsh and fish completions' syntax checks (the packaging test)
  zsh fish
  # programmers: HID, USBasp (libusb 0.1 bound at run time), and their reference client
  libhidapi-dev libusb-dev libusb-0.1-4 avrdude
  # programmers arriving and leaving (the station's device watch)
  libudev-dev
  # chip database sources and AVR test images (the ELF test builds one with avr-gcc)
  avr-libc binutils-avr gcc-avr
  # ELF images as the compiler writes them
  libelf-dev
  # the window (Qt 6 Widgets and QtTest; the offscreen platform comes with
  # Qt's GUI library), a CJK font so Chinese captions never show as boxes,
  # and the X server the screenshots run under
  qt6-base-dev fonts-wqy-microhei xvfb
  # the window's settings file
  libsimpleini-dev
  # the production record: SQLite, PostgreSQL's client library, and the
  # PostgreSQL server the record's tests start a throw-away cluster of
  libsqlite3-dev libpq-dev postgresql
  # global hotkeys (X11 key grabs) and, for their tests, synthetic key presses;
  # the private session bus the GlobalShortcuts portal's test runs on
  libx11-dev libxtst-dev dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
