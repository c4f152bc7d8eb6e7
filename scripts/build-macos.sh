#!/usr/bin/env bash
# Builds the launcher for macOS 11 and later on x86-64 and on Apple silicon, on this machine.
# The results run on a Mac, not here.
#
#   bash scripts/build-macos.sh [--check | --programs]
#
# writes dist/macos/ with
#   x86_64/orrin-vale-launcher              the launcher for x86-64, a Mach-O executable
#   aarch64/orrin-vale-launcher             the launcher for Apple silicon, ad-hoc signed
#   x86_64/, aarch64/Orrin Vale.app         each processor's launcher as the app players open,
#                                           signed ad hoc with its Info.plist and icon
#   x86_64/, aarch64/orrin-vale-sample-game the sample game for each processor
#   orrin-vale-launcher-macos-amd64.zip     the x86-64 app: the asset that launcher updates from
#   orrin-vale-launcher-macos-arm64.zip     the Apple-silicon app, likewise
#   orrin-vale-sample-game                  the sample game as one universal executable
#   orrin-vale-macos.zip                    that game as OrrinVale.app, for both processors
#   release/                                a complete sample release with the game and both
#                                           launchers (release-server --dir dist/macos/release)
# and prints how long each part took. The icon is painted by app-icon from the Linux build. --check then verifies the results with the binary tools
# (scripts/macos/check.py) and fails on any fault. --programs builds only the libraries and each
# processor's launcher and game (the slow part), the two processors side by side, and packs
# nothing: a later run finds them built and only packs and checks.
#
# The first run installs zig into .toolchain and builds the third-party libraries for each
# processor from Debian's source packages into a cache, ORRIN_MACOS_DEPS_DIR (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/orrin-vale/macos-deps, shared by every clone on the machine);
# later runs start at the launcher's own code. Packing the release uses the Linux sample game
# and pack-release from $BUILD_DIR (default build), and builds them in build-macos/host when
# that has none. ORRIN_MACOS_JOBS sets the parallel jobs (default: the processor count).
set -euo pipefail
# A failing step inside $(...) stops the script too.
shopt -s inherit_errexit
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=no
programs_only=no
case "${1:-}" in
  "") ;;
  --check) check=yes ;;
  --programs) programs_only=yes ;;
  *) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac

start=$SECONDS
export ORRIN_MACOS_JOBS="${ORRIN_MACOS_JOBS:-$(nproc)}"
export ORRIN_MACOS_DEPS_DIR="${ORRIN_MACOS_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orrin-vale/macos-deps}"
jobs=$ORRIN_MACOS_JOBS
dist="$root/dist/macos"
# Processor (zig's name) and the name release assets use for it.
arches=(x86_64 aarch64)
declare -A asset_arch=([x86_64]=amd64 [aarch64]=arm64)

took() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
times=()

bash scripts/setup.sh
bash scripts/macos/setup.sh
times+=("setup $(took $((SECONDS - start)))")
lipo=$(command -v llvm-lipo || ls /usr/bin/llvm-lipo-* 2>/dev/null | sort -V | tail -1 || true)
[ -n "$lipo" ] || { echo "build-macos: no llvm-lipo (Debian's llvm package)" >&2; exit 1; }

# One processor's libraries, launcher and sample game, into $dist/<arch>; its last line says how
# long each part took.
build_arch() {
  local arch=$1 t=$SECONDS deps_done build
  bash scripts/macos/deps.sh "$arch"
  deps_done=$SECONDS
  echo "== macOS $arch: configure and build the launcher and the sample game"
  build="$root/build-macos/$arch"
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos.cmake" -DORRIN_MACOS_ARCH="$arch" \
    -DORRIN_MACOS_PREFIX="$ORRIN_MACOS_DEPS_DIR/$arch/prefix" \
    -DCMAKE_BUILD_TYPE=Release -DORRIN_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS=-Werror -DCMAKE_CXX_FLAGS=-Werror >/dev/null
  # Everything: the launcher, the sample game and every library, the Apple bridge included. The
  # warnings are the Linux build's; here each one fails the build, so that one only the macOS
  # headers bring out is not lost in the log.
  cmake --build "$build" -j "$jobs"
  mkdir -p "$dist/$arch"
  install -m 0755 "$build/src/startup/orrin-vale-launcher" "$dist/$arch/orrin-vale-launcher"
  install -m 0755 "$build/tools/sample-game/orrin-vale-sample-game" "$dist/$arch/orrin-vale-sample-game"
  echo "$arch libraries $(took $((deps_done - t))), launcher and game $(took $((SECONDS - deps_done)))"
}

if [ "$programs_only" = yes ]; then
  # Side by side, each with half the jobs: one processor's configure steps, which run one
  # compiler at a time, leave room for the other's compiling.
  jobs=$(((jobs + 1) / 2))
  export ORRIN_MACOS_JOBS=$jobs
  mkdir -p "$root/build-macos"
  pids=()
  for arch in "${arches[@]}"; do
    build_arch "$arch" >"$root/build-macos/$arch.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for i in "${!arches[@]}"; do
    if wait "${pids[$i]}"; then
      tail -n 1 "$root/build-macos/${arches[$i]}.log"
    else
      status=1
      echo "build-macos: building for ${arches[$i]} failed:" >&2
      tail -n 60 "$root/build-macos/${arches[$i]}.log" >&2
    fi
  done
  exit "$status"
fi

rm -rf "$dist"
mkdir -p "$dist"
for arch in "${arches[@]}"; do
  line=$(build_arch "$arch" | tee /dev/stderr | tail -n 1)
  times+=("$line")
done
t=$SECONDS

# One game executable for both processors: the game zip's name does not say which.
"$lipo" -create -output "$dist/orrin-vale-sample-game" \
  "$dist/x86_64/orrin-vale-sample-game" "$dist/aarch64/orrin-vale-sample-game"
chmod 0755 "$dist/orrin-vale-sample-game"

# Packing runs pack-release on this machine, so it takes the Linux tools.
host="${BUILD_DIR:-$root/build}"
host_tools=(tools/pack-release/pack-release tools/sample-game/orrin-vale-sample-game tools/app-icon/app-icon)
for tool in "${host_tools[@]}"; do
  [ -x "$host/$tool" ] || host="$root/build-macos/host"
done
if [ "$host" = "$root/build-macos/host" ]; then
  echo "== macOS: the Linux sample game, pack-release and app-icon for packing, in $host"
  cmake -S . -B "$host" -G Ninja -DORRIN_BUILD_TESTS=OFF >/dev/null
  cmake --build "$host" -j "$jobs" --target pack-release orrin-vale-sample-game app-icon
fi
# Each processor's launcher as the app players open, with the version its build was
# configured with; signing it is the last change to the bundle.
"$host/tools/app-icon/app-icon" "$root/build-macos/OrrinVale.icns"
launchers=()
for arch in "${arches[@]}"; do
  version=$(sed -n 's/^ORRIN_VERSION:[A-Z]*=//p' "$root/build-macos/$arch/CMakeCache.txt")
  python3 scripts/macos/app_bundle.py make --exe "$dist/$arch/orrin-vale-launcher" \
    --icon "$root/build-macos/OrrinVale.icns" --version "$version" --out "$dist/$arch" >/dev/null
  launchers+=(--launcher "$dist/$arch/Orrin Vale.app"
    --launcher-asset "orrin-vale-launcher-macos-${asset_arch[$arch]}.zip")
done
BUILD_DIR="$host" bash scripts/pack-sample-release.sh --macos-game "$dist/orrin-vale-sample-game" \
  "${launchers[@]}" "$dist/release" >/dev/null
release_dir=$(dirname "$(find "$dist/release" -name orrin-vale-macos.zip)")
cp "$release_dir/orrin-vale-macos.zip" "$release_dir"/orrin-vale-launcher-macos-*.zip "$dist/"
times+=("packing $(took $((SECONDS - t)))")

echo "== macOS: built in $(took $((SECONDS - start))) ($(IFS=';'; echo "${times[*]}" | sed 's/;/; /g'))"
ls -l "$dist" "$dist/x86_64" "$dist/aarch64"

if [ "$check" = yes ]; then
  echo "== macOS: check"
  python3 scripts/macos/check.py "$dist" "$root/build-macos"
fi
