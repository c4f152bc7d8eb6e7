#!/usr/bin/env bash
# Redraws the window pictures shown in README.md (docs/window-*.png) with tools/render-frames,
# from the same renderer and demo text the launcher uses.
#
#   bash scripts/docs-pictures.sh
#
# Environment: BUILD_DIR (default build).
set -euo pipefail
repo_root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo_root"
build="${BUILD_DIR:-build}"

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target render-frames
frames="$(mktemp -d "${TMPDIR:-/tmp}/orrin-vale-frames-XXXXXX")"
trap 'rm -rf "$frames"' EXIT
"$build/tools/render-frames/render-frames" "$frames" >/dev/null
cp "$frames/10-demo-final.png" docs/window-demo.png
cp "$frames/05-ready.png" docs/window-ready.png
cp "$frames/08-update-failed.png" docs/window-update-failed.png
# The Ready window as a Retina screen shows it: 2160 x 1440 pixels.
"$build/tools/render-frames/render-frames" --scale 2 "$frames/2x" >/dev/null
cp "$frames/2x/05-ready.png" docs/window-ready@2x.png
echo "docs/window-demo.png docs/window-ready.png docs/window-update-failed.png docs/window-ready@2x.png"
