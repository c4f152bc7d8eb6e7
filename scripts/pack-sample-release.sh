#!/usr/bin/env bash
# Packs the sample release into a release-server folder:
#
#   scripts/pack-sample-release.sh [--game BIN] [--macos-game BIN] [--launcher BIN]
#                                  [--launcher-asset NAME] [--pack-release BIN]
#                                  [--repo OWNER/NAME] [--sign KEYDIR] OUTDIR [TAG]
#
# writes OUTDIR/OWNER/NAME/TAG/ with
#   orrin-vale-linux.zip              the sample game as "OrrinVale" (0755) and its settings.ini,
#                                     marked as the player's to edit
#   orrin-vale-macos.zip              the same program as OrrinVale.app/Contents/MacOS/OrrinVale,
#                                     or the one --macos-game names (a macOS build of the game)
#   <game zip>.files.json             each game zip's file manifest, for updates that fetch only
#                                     what changed
#   patchnotes.json                   structured patch notes for TAG
#   orrin-vale-launcher-linux.zip     only with --launcher: that binary as "orrin-vale-launcher"
#                                     (0755); --launcher-asset names the zip for another target
#                                     (orrin-vale-launcher-macos-amd64.zip or -arm64.zip). A
#                                     macOS launcher given as its app bundle ("Orrin Vale.app",
#                                     scripts/macos/app_bundle.py) goes in whole, as that folder.
#                                     Both may be given again for more launchers: the n-th
#                                     --launcher-asset names the zip of the n-th --launcher
#   release.json                      the release's name and description
#   <asset>.minisig                   only with --sign: the minisign signature of each zip and
#                                     file manifest
# and OUTDIR/OWNER/NAME/latest naming TAG. Serve it with:
#   release-server --dir OUTDIR --port 8750
#
# The zips, manifests and signatures are written by the publisher command pack-release.
# TAG defaults to v1.0.61, the launcher's own version, so the sample launcher does not try to
# replace itself unless asked to. --game and --pack-release default to the programs built in
# $BUILD_DIR (build); pack-release is built there when missing. --file-manifest BIN is still
# taken and ignored: pack-release writes the manifests.
# --sign signs with KEYDIR/minisign.key, first making a throwaway key pair (minisign.key and
# minisign.pub, no password) there when it holds none; build the launcher with
# -DORRIN_RELEASE_PUBLIC_KEY="$(cat KEYDIR/minisign.pub)" to have it insist on them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
game="${BUILD_DIR:-$root/build}/tools/sample-game/orrin-vale-sample-game"
build_dir="${BUILD_DIR:-$root/build}"
pack_tool="$build_dir/tools/pack-release/pack-release"
macos_game=""
launchers=()
launcher_assets=()
signdir=""
repo="Maelbrook/orrin-vale"

usage() { sed -n '2,36p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --game) [ $# -ge 2 ] || usage; game="$2"; shift 2 ;;
    --macos-game) [ $# -ge 2 ] || usage; macos_game="$2"; shift 2 ;;
    --pack-release) [ $# -ge 2 ] || usage; pack_tool="$2"; shift 2 ;;
    --file-manifest) [ $# -ge 2 ] || usage; shift 2 ;;
    --launcher) [ $# -ge 2 ] || usage; launchers+=("$2"); shift 2 ;;
    --launcher-asset) [ $# -ge 2 ] || usage; launcher_assets+=("$2"); shift 2 ;;
    --repo) [ $# -ge 2 ] || usage; repo="$2"; shift 2 ;;
    --sign) [ $# -ge 2 ] || usage; signdir="$2"; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "pack-sample-release: unknown option $1" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || usage
outdir="${args[0]}"
tag="${args[1]:-v1.0.61}"

# Names become folder names and JSON text: keep them plain.
element='^[A-Za-z0-9][A-Za-z0-9._+-]*$'
[[ "$tag" =~ $element ]] || { echo "pack-sample-release: unusable tag '$tag'" >&2; exit 2; }
owner="${repo%%/*}"; name="${repo#*/}"
[[ "$owner" =~ $element && "$name" =~ $element && "$repo" == "$owner/$name" ]] ||
  { echo "pack-sample-release: --repo must be OWNER/NAME" >&2; exit 2; }
[ -x "$game" ] || { echo "pack-sample-release: no sample game at $game (build target orrin-vale-sample-game, or pass --game)" >&2; exit 1; }
macos_game="${macos_game:-$game}"
[ -x "$macos_game" ] || { echo "pack-sample-release: no macOS game at $macos_game" >&2; exit 1; }
if [ ! -x "$pack_tool" ] && [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake --build "$build_dir" --target pack-release >/dev/null
fi
[ -x "$pack_tool" ] || { echo "pack-sample-release: no pack-release at $pack_tool (build target pack-release, or pass --pack-release)" >&2; exit 1; }
[ ${#launcher_assets[@]} -le ${#launchers[@]} ] ||
  { echo "pack-sample-release: more --launcher-asset than --launcher" >&2; exit 2; }
declare -A named=()
for i in "${!launchers[@]}"; do
  [ -x "${launchers[$i]}" ] || { echo "pack-sample-release: no launcher at ${launchers[$i]}" >&2; exit 1; }
  if [ -d "${launchers[$i]}" ] && [ "${launcher_assets[$i]:-}" = "" ]; then
    echo "pack-sample-release: an app bundle is a macOS launcher: name its asset with --launcher-asset" >&2; exit 2
  fi
  asset="${launcher_assets[$i]:-orrin-vale-launcher-linux.zip}"
  case "$asset" in
    orrin-vale-launcher-linux.zip | orrin-vale-launcher-macos-amd64.zip | orrin-vale-launcher-macos-arm64.zip) ;;
    *) echo "pack-sample-release: unknown launcher asset $asset" >&2; exit 2 ;;
  esac
  [ -z "${named[$asset]:-}" ] || { echo "pack-sample-release: launcher asset $asset named twice" >&2; exit 2; }
  named[$asset]=1
  launcher_assets[$i]="$asset"
done

if [ -n "$signdir" ]; then
  command -v minisign >/dev/null || { echo "pack-sample-release: --sign needs minisign (scripts/setup.sh)" >&2; exit 1; }
  mkdir -p "$signdir"
  if [ ! -f "$signdir/minisign.key" ]; then
    minisign -G -W -p "$signdir/minisign.pub" -s "$signdir/minisign.key" >/dev/null
    echo "pack-sample-release: made a throwaway key pair in $signdir"
  fi
fi

dest="$outdir/$owner/$name/$tag"
stage="$(mktemp -d "${TMPDIR:-/tmp}/orrin-pack-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$dest"

pack() {  # system, folder to pack (its content is the archive's top level), out folder, options...
  # settings.ini is the player's to edit: the launcher never reverts it.
  local args=(--game "$2" --out "$3" --system "$1" --tag "$tag" --player-file settings.ini)
  if [ -n "$signdir" ]; then args+=(--sign "$signdir"); fi
  "$pack_tool" "${args[@]}" "${@:4}"
}

settings() {  # the settings file the sample game ships, into a folder
  printf '%s\n' '# Orrin Vale settings; yours to change.' 'volume=8' 'fullscreen=yes' > "$1/settings.ini"
}

mkdir -p "$stage/linux"
install -m 0755 "$game" "$stage/linux/OrrinVale"
settings "$stage/linux"
pack linux "$stage/linux" "$dest"

mkdir -p "$stage/macos/OrrinVale.app/Contents/MacOS"
install -m 0755 "$macos_game" "$stage/macos/OrrinVale.app/Contents/MacOS/OrrinVale"
settings "$stage/macos"
cat > "$stage/macos/OrrinVale.app/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key><string>OrrinVale</string>
  <key>CFBundleIdentifier</key><string>com.example.orrinvale</string>
  <key>CFBundleName</key><string>Orrin Vale</string>
  <key>CFBundleShortVersionString</key><string>${tag#v}</string>
</dict>
</plist>
PLIST
pack macos "$stage/macos" "$dest"

# Each launcher goes with the game of its system; packed apart, so that every one is taken
# from its own run and the game's assets above stay as they are.
for i in "${!launchers[@]}"; do
  asset="${launcher_assets[$i]}"
  case "$asset" in
    orrin-vale-launcher-linux.zip) system=(linux) ;;
    orrin-vale-launcher-macos-amd64.zip) system=(macos --arch amd64) ;;
    *) system=(macos --arch arm64) ;;
  esac
  out="$stage/launcher-$i"
  mkdir -p "$out"
  pack "${system[0]}" "$stage/${system[0]}" "$out" "${system[@]:1}" --launcher "${launchers[$i]}" >/dev/null
  cp "$out/$asset" "$dest/"
  if [ -n "$signdir" ]; then cp "$out/$asset.minisig" "$dest/"; fi
done

cat > "$dest/patchnotes.json" <<JSON
{
  "schema_version": 1,
  "version": "$tag",
  "title": "The Tower Awaits",
  "summary": "A sample release of Orrin Vale for trying the launcher end to end.",
  "sections": [
    {
      "heading": "New",
      "items": [
        "The tower of Orrin Vale opens its gates.",
        "A lantern now lights the long stair."
      ]
    },
    {
      "heading": "Fixes",
      "items": [
        "The ferryman no longer leaves before the last passenger boards."
      ]
    }
  ]
}
JSON

cat > "$dest/release.json" <<JSON
{
  "name": "Orrin Vale $tag",
  "body": "## Orrin Vale $tag\r\n\r\n- The tower of Orrin Vale opens its gates.\r\n- A lantern now lights the long stair.\r\n"
}
JSON

printf '%s\n' "$tag" > "$outdir/$owner/$name/latest"
echo "pack-sample-release: $dest"
ls -l "$dest"
