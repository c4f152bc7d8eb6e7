#!/usr/bin/env bash
# The launcher's main job on an embedded default: packs a sample release, serves it from a local
# release service on 127.0.0.1 and runs the launcher against it in a fresh root folder, in a
# window when a display is available and in console mode otherwise.
#
#   bash scripts/run-local.sh [-headless|-demo]
#
# Environment: BUILD_DIR (default build), KEEP=1 keeps the temporary folder for a look.
set -euo pipefail
repo_root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo_root"
build="${BUILD_DIR:-build}"

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target orrin-vale-launcher release-server orrin-vale-sample-game

work="$(mktemp -d "${TMPDIR:-/tmp}/orrin-vale-local-XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  if [ "${KEEP:-}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

BUILD_DIR="$build" bash scripts/pack-sample-release.sh "$work/releases" >/dev/null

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
sleep 1  # let the started game say hello before the folder goes
exit "$status"
