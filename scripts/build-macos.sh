#!/usr/bin/env bash
# Builds the launcher for x86-64 macOS 11 and later on this machine. The result runs on a Mac,
# not here.
#
#   bash scripts/build-macos.sh [--check]
#
# writes dist/macos/ with
#   orrin-vale-launcher                     the launcher, a Mach-O executable
#   orrin-vale-launcher-macos-amd64.zip     the launcher asset self-update looks for on macOS
#   orrin-vale-sample-game                  the sample game, built for macOS
#   orrin-vale-macos.zip                    the sample game as OrrinVale.app
#   release/                                a complete sample release with both for the local
#                                           release service (release-server --dir dist/macos/release)
# and prints how long it took. --check then verifies the results with the binary tools
# (scripts/macos/check.py) and fails on any fault.
#
# The first run installs zig into .toolchain and builds the third-party libraries from Debian's
# source packages into a cache, ORRIN_MACOS_DEPS_DIR (default build-macos/deps); later runs
# start at the launcher's own code. Packing the release uses the Linux sample game and
# file-manifest from $BUILD_DIR (default build), and builds them in build-macos/host when that
# has none. ORRIN_MACOS_JOBS sets the parallel jobs (default: the processor count).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=no
case "${1:-}" in
  "") ;;
  --check) check=yes ;;
  *) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

start=$SECONDS
export ORRIN_MACOS_JOBS="${ORRIN_MACOS_JOBS:-$(nproc)}"
export ORRIN_MACOS_DEPS_DIR="${ORRIN_MACOS_DEPS_DIR:-$root/build-macos/deps}"
jobs=$ORRIN_MACOS_JOBS
build="$root/build-macos/launcher"
dist="$root/dist/macos"

bash scripts/setup.sh
bash scripts/macos/setup.sh
setup_done=$SECONDS
bash scripts/macos/deps.sh
deps_done=$SECONDS

echo "== macOS: configure and build the launcher and the sample game"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos-x86_64.cmake" \
  -DORRIN_MACOS_PREFIX="$ORRIN_MACOS_DEPS_DIR/prefix" \
  -DCMAKE_BUILD_TYPE=Release -DORRIN_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
# Everything: the launcher, the sample game and every library, the Apple bridge included. The
# warnings are the Linux build's; here each one fails the build, so that one only the macOS
# headers bring out is not lost in the log.
cmake --build "$build" -j "$jobs"
launcher_done=$SECONDS

# Packing runs file-manifest on this machine, so it takes the Linux tools.
host="${BUILD_DIR:-$root/build}"
if [ ! -x "$host/tools/file-manifest/file-manifest" ] || [ ! -x "$host/tools/sample-game/orrin-vale-sample-game" ]; then
  host="$root/build-macos/host"
  echo "== macOS: the Linux sample game and file-manifest for packing, in $host"
  cmake -S . -B "$host" -G Ninja -DORRIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$host" -j "$jobs" --target file-manifest orrin-vale-sample-game
fi

rm -rf "$dist"
mkdir -p "$dist"
install -m 0755 "$build/src/startup/orrin-vale-launcher" "$dist/orrin-vale-launcher"
install -m 0755 "$build/tools/sample-game/orrin-vale-sample-game" "$dist/orrin-vale-sample-game"
BUILD_DIR="$host" bash scripts/pack-sample-release.sh --macos-game "$dist/orrin-vale-sample-game" \
  --launcher "$dist/orrin-vale-launcher" --launcher-asset orrin-vale-launcher-macos-amd64.zip \
  "$dist/release" >/dev/null
release_dir=$(dirname "$(find "$dist/release" -name orrin-vale-macos.zip)")
cp "$release_dir/orrin-vale-macos.zip" "$release_dir/orrin-vale-launcher-macos-amd64.zip" "$dist/"

took() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
echo "== macOS: built in $(took $((SECONDS - start))) (setup $(took $((setup_done - start))), libraries $(took $((deps_done - setup_done))), launcher and game $(took $((launcher_done - deps_done))), packing $(took $((SECONDS - launcher_done))))"
ls -l "$dist"

if [ "$check" = yes ]; then
  echo "== macOS: check"
  python3 scripts/macos/check.py "$dist" "$build"
fi
