#!/usr/bin/env bash
# Installs everything the launcher's build, tools and tests need from Debian's packages.
# Safe to run again: packages already present are skipped, and apt is only asked when something is missing.
set -euo pipefail

packages=(
  # toolchain; the test script uses a compiler cache and a faster linker when they are there
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format git
  ccache mold
  # release client
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev ca-certificates curl openssl
  # installation; the publisher's archives (zlib), checked with bsdtar, Info-ZIP unzip and
  # Python's zipfile
  libzip-dev zlib1g-dev zip unzip libarchive-tools python3
  # release signatures (publisher side, and signatures made for the tests)
  minisign
  # renderer
  libfreetype-dev libharfbuzz-dev libpng-dev libstb-dev
  # window host on systems without AppKit
  libsdl2-dev xvfb xdotool imagemagick x11-utils
  # tests and benchmarks (aria2c and bsdtar are what the install benchmark compares with)
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev aria2
  # an HTTP/2 server for the release client's tests (the real service answers over HTTP/2)
  nghttp2-server
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
