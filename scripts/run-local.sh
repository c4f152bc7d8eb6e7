#!/usr/bin/env bash
# The launcher's main job on an embedded default: packs a sample release, serves it from a local
# release service on 127.0.0.1 and runs the launcher against it in a fresh root folder, in a
# window when a display is available and in console mode otherwise.
#
#   bash scripts/run-local.sh [--signed] [-headless|-demo]
#
# --signed shows a publisher-signed release: the sample release is signed with a throwaway key
# pair (kept in the build folder, made on first use), and the launcher is built with its public
# key, so it installs only what that key signed and logs one verified line per archive.
#
# Environment: BUILD_DIR (default build, or build-signed with --signed), KEEP=1 keeps the
# temporary folder for a look.
set -euo pipefail
repo_root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo_root"

signed=""
if [ "${1:-}" = "--signed" ]; then signed=1; shift; fi
build="${BUILD_DIR:-build${signed:+-signed}}"

bash scripts/setup.sh
key_args=()
pack_args=()
if [ -n "$signed" ]; then
  keydir="$build/sample-signing-key"
  mkdir -p "$keydir"
  [ -f "$keydir/minisign.key" ] || minisign -G -W -p "$keydir/minisign.pub" -s "$keydir/minisign.key" >/dev/null
  key_args=(-DORRIN_RELEASE_PUBLIC_KEY="$(cat "$keydir/minisign.pub")")
  pack_args=(--sign "$keydir")
fi
cmake -S . -B "$build" -G Ninja "${key_args[@]}" >/dev/null
# Every program this script runs, and every one the sample release is packed with.
cmake --build "$build" -j "$(nproc)" --target orrin-vale-launcher release-server orrin-vale-sample-game \
  pack-release

work="$(mktemp -d "${TMPDIR:-/tmp}/orrin-vale-local-XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ "${KEEP:-}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

tag=v1.0.61
BUILD_DIR="$build" bash scripts/pack-sample-release.sh "${pack_args[@]}" "$work/releases" "$tag" >/dev/null
echo "== sample release $tag"

"$build/tools/release-server/release-server" --dir "$work/releases" --port 0 >"$work/server.log" 2>&1 &
server_pid=$!
api=""
for _ in $(seq 1 100); do
  api="$(sed -n 's/^release-server: serving .* at \(http[^ ]*\).*/\1/p' "$work/server.log")"
  [ -n "$api" ] && break
  sleep 0.05
done
[ -n "$api" ] || { echo "release service did not start:"; cat "$work/server.log"; exit 1; }
echo "== local release service at $api"

root="$work/root"
mkdir -p "$root"
cp "$build/src/startup/orrin-vale-launcher" "$root/"

mode=("$@")
if [ ${#mode[@]} -eq 0 ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=(); else mode=(-headless); fi
fi
echo "== launcher in $root ${mode[*]:-(window)}"
status=0
ORRIN_VALE_GITHUB_API="$api" ORRIN_VALE_LAUNCHER_NOPAUSE=1 "$root/orrin-vale-launcher" "${mode[@]}" </dev/null || status=$?

echo "== launcher exited with $status; the root folder holds:"
(cd "$root" && find . -maxdepth 2 | sort)
echo "== installed game version: $(cat "$root/game/.version" 2>/dev/null || echo none)"
if [ -n "$signed" ]; then
  echo "== signature lines in launcher.log:"
  grep -E '^Signature of |signature check failed' "$root/launcher.log" || echo "(none)"
fi
sleep 1  # let the started game say hello before the folder goes
exit "$status"
