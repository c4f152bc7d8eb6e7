#!/usr/bin/env bash
# First-install benchmark, run by hand (not in CI):
#   bench/install/first_install.sh <build-dir>
# Makes a game of 1 GiB (4,000 small files, half text-like and half random, one 512 MiB pack of
# random bytes and the sample game as its executable), packs it with pack-release in parts of
# 256 MiB, serves it with the release server on loopback and installs it with the launcher.
# Targets, each printed with its figure; the script fails when any is missed:
#   1. no shaping: the first install takes at most 0.85 x `curl` + `bsdtar -x` of the archive
#      (the best of three runs of each);
#   2. each connection shaped to 20 MB/s: at most 1.1 x the time `aria2c -x4 -s4` takes just to
#      download the parts (one after another, so 4 connections at once, like the launcher), and
#      at least 3 x faster than curl + bsdtar; the whole line shaped to 40 MB/s: at most 1.1 x
#      aria2c the same way;
#   3. peak disk use during the install (of the unshaped run): at most 1.05 x the installed size;
#   4. killed half way (shaped) and started again: at most 1.05 x the archive's bytes sent in all;
#   5. 1 MiB changed in the pack, then an update: manifest and chunk metadata fetched (every
#      asset but the archive and its parts) at most 0.1 % of the game plus 64 KiB.
# Every shaped figure is printed beside the line's floor: the least time the shaped line can
# carry the archive in (bytes / (connections x rate) for shaped connections, bytes / rate for
# a shaped line). A time under its floor means the shaping leaks.
# Bytes sent come from the release server's own count ("body bytes sent of <asset>" at exit).
# The game is made once and reused; everything made under /tmp is removed at the end.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder}
launcher="$build/src/startup/orrin-vale-launcher"
[ -x "$launcher" ] || launcher=$(find "$build" -name orrin-vale-launcher -type f -perm -u+x | head -1)
server="$build/tools/release-server/release-server"
pack="$build/tools/pack-release/pack-release"
game="$build/tools/sample-game/orrin-vale-sample-game"
for f in "$launcher" "$server" "$pack" "$game"; do
  [ -x "$f" ] || { echo "missing $f (build the launcher, release-server, pack-release, sample game)" >&2; exit 1; }
done
for t in curl bsdtar aria2c; do
  command -v "$t" >/dev/null || { echo "$t is not installed" >&2; exit 1; }
done
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# The tree, two releases, and up to two installs with their downloads.
require_tmp_mib $((8 * 1024))
work=$(mktemp -d /tmp/ov-first-install-XXXXXX)
server_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
failed=0
# target <label> <figure> <op> <limit>: prints the figure and whether it meets the target.
target() {
  local verdict=ok
  awk "BEGIN { exit !($2 $3 $4) }" || { verdict=MISSED; failed=1; }
  printf '%-58s %10s  (target %s %s)  %s\n' "$1" "$2" "$3" "$4" "$verdict"
}

echo "== making the game (1 GiB)"
make_game_tree "$work/tree" 512 4000
head -c $((512 * 1024 * 1024)) /dev/urandom > "$work/tree/game.pack"
install -m 0755 "$game" "$work/tree/OrrinVale"
game_bytes=$(du -sb "$work/tree" | cut -f1)

repo="$work/releases/Bench/game"
parts_note=""
pack_release() {  # tag
  mkdir -p "$repo/$1"
  if ! "$pack" --game "$work/tree" --out "$repo/$1" --system linux --part-size 256MiB > "$work/pack.out" 2>&1; then
    # pack-release from before archives in parts: one archive, and the figures say so.
    parts_note=" (pack-release has no --part-size: one archive)"
    rm -rf "${repo:?}/$1" && mkdir -p "$repo/$1"
    "$pack" --game "$work/tree" --out "$repo/$1" --system linux > "$work/pack.out"
  fi
}
echo "== packing v1"
pack_release v1
echo v1 > "$repo/latest"
archive_assets() {  # tag: the archive or its parts, in order
  ls "$repo/$1" | grep -E '^orrin-vale-linux\.zip(\.[0-9]{3})?$' | sort
}
mapfile -t assets < <(archive_assets v1)
archive_bytes=$(cd "$repo/v1" && cat "${assets[@]}" | wc -c)
echo "game $(calc "$game_bytes / 1048576") MiB; archive $(calc "$archive_bytes / 1048576") MiB in ${#assets[@]} asset(s)$parts_note"

# serve [rate [total]]: (re)starts the release server, shaping each connection when a rate is
# given (an empty rate: none) and the whole line when a total is.
serve() {
  stop_server
  "$server" --dir "$work/releases" --port 0 ${1:+--rate-per-connection "$1"} \
    ${2:+--rate-total "$2"} \
    > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do grep -q "http://" "$work/server.out" && break; sleep 0.1; done
  api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -1)
  [ -n "$api" ] || { echo "release server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -INT "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
sent_of() {  # asset-name pattern (grep -E): body bytes the last server sent of such assets
  grep -E "^release-server: body bytes sent of ($1): " "$work/server.err" |
    awk '{ n += $NF } END { printf "%d", n }'
}
urls() { for a in "${assets[@]}"; do echo "$api/Bench/game/releases/download/v1/$a"; done; }

# launch <root>: starts the launcher in root in the background; sets launcher_pid.
launch() {
  mkdir -p "$1"
  [ -x "$1/orrin-vale-launcher" ] || install -m 0755 "$launcher" "$1/orrin-vale-launcher"
  ( cd "$1" && exec env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$1" \
      ORRIN_VALE_GITHUB_API="$api" ORRIN_VALE_REPO=Bench/game ORRIN_VALE_LAUNCHER_NOPAUSE=1 \
      ORRIN_VALE_SAMPLE_SECONDS=0 ./orrin-vale-launcher -headless > "$1/run.out" 2>&1 ) &
  launcher_pid=$!
}
installed() {  # root tag
  [ "$(cat "$1/game/.version" 2>/dev/null)" = "$2" ] ||
    { echo "install of $2 in $1 failed:" >&2; tail -5 "$1/launcher.log" >&2 || true; exit 1; }
}
# install_timed <root> [watch]: a whole first install; sets secs, and peak (bytes on disk under
# root, sampled, beyond what the root held before: the launcher itself) when watched.
install_timed() {
  local start base
  rm -rf "$1"
  mkdir -p "$1"
  install -m 0755 "$launcher" "$1/orrin-vale-launcher"
  base=$(du -s --block-size=1 "$1" | cut -f1)
  peak=0
  start=$(now)
  launch "$1"
  if [ -n "${2:-}" ]; then
    while kill -0 "$launcher_pid" 2>/dev/null; do
      local used
      used=$(du -s --block-size=1 "$1" 2>/dev/null | cut -f1 || echo 0)
      [ "${used:-0}" -gt "$peak" ] && peak=$used
      sleep 0.2
    done
  fi
  wait "$launcher_pid" || true
  secs=$(calc "$(now) - $start")
  if [ -n "${2:-}" ]; then
    # The install can end between two samples: what it leaves on disk counts too.
    local left
    left=$(du -s --block-size=1 "$1" | cut -f1)
    [ "$left" -gt "$peak" ] && peak=$left
    peak=$((peak - base))
  fi
  installed "$1" v1
}
curl_bsdtar() {  # sets secs
  local start
  rm -rf "$work/curl" && mkdir -p "$work/curl/x"
  sync
  start=$(now)
  # shellcheck disable=SC2046
  curl -sSf $(urls) > "$work/curl/a.zip"
  bsdtar -xf "$work/curl/a.zip" -C "$work/curl/x"
  secs=$(calc "$(now) - $start")
  rm -rf "$work/curl"
}
aria2() {  # sets secs
  local start got
  rm -rf "$work/aria" && mkdir -p "$work/aria"
  sync
  start=$(now)
  # Each part a download of its own (-Z: without it aria2c takes the addresses for mirrors of one
  # file), one at a time over 4 connections (-j1), so it has the launcher's 4 connections.
  # shellcheck disable=SC2046
  aria2c -q -Z -j1 -x4 -s4 -k1M --file-allocation=none -d "$work/aria" $(urls)
  secs=$(calc "$(now) - $start")
  got=$(cat "$work/aria"/* | wc -c)
  [ "$got" -eq "$archive_bytes" ] || { echo "aria2c fetched $got bytes, not $archive_bytes" >&2; exit 1; }
  rm -rf "$work/aria"
}

echo "== loopback, no shaping (best of 3 each)"
serve
# One run of either varies by 2x here with when the page cache's writeback starts: each side
# keeps its best of three, taken in turns.
plain_tools="" plain_install="" plain_peak=0
for _ in 1 2 3; do
  curl_bsdtar
  [ -z "$plain_tools" ] || [ "$(calc "$secs < $plain_tools")" = 1.000 ] && plain_tools=$secs
  sync
  install_timed "$work/a" watch
  [ -z "$plain_install" ] || [ "$(calc "$secs < $plain_install")" = 1.000 ] && plain_install=$secs
  [ "$peak" -gt "$plain_peak" ] && plain_peak=$peak
  sync
done
installed_bytes=$(du -s --block-size=1 "$work/a/game" | cut -f1)
echo "curl + bsdtar ${plain_tools}s, launcher ${plain_install}s"

# floor <bytes-per-second>: the least seconds the archive can take at that rate.
floor() { calc "$archive_bytes / $1"; }
# with_floor <secs> <floor>: a time and its floor, flagged when under it.
with_floor() {
  local note=""
  awk "BEGIN { exit !($1 < $2) }" && note=" UNDER THE FLOOR"
  echo "${1}s (floor ${2}s$note)"
}

echo "== loopback, each connection shaped to 20 MB/s"
serve 20MB
curl_bsdtar
shaped_tools=$secs
aria2
shaped_aria=$secs
install_timed "$work/b"
shaped_install=$secs
stop_server
most=$(grep -o 'most downloads at once: [0-9]*' "$work/server.err" | awk '{print $NF}')
echo "curl + bsdtar $(with_floor "$shaped_tools" "$(floor 20000000)")," \
  "aria2c $(with_floor "$shaped_aria" "$(floor $((4 * 20000000)))")," \
  "launcher $(with_floor "$shaped_install" "$(floor $((4 * 20000000)))");" \
  "most downloads at once: $most"
rm -rf "$work/b"

echo "== loopback, the whole line shaped to 40 MB/s"
serve "" 40MB
aria2
line_aria=$secs
install_timed "$work/b"
line_install=$secs
stop_server
echo "aria2c $(with_floor "$line_aria" "$(floor 40000000)")," \
  "launcher $(with_floor "$line_install" "$(floor 40000000)")"
rm -rf "$work/b"

echo "== shaped, killed half way and started again"
serve 20MB
rm -rf "$work/b"
launch "$work/b"
# Half way by the bytes that reached the disk under the root (parts are sparse, so blocks).
for _ in $(seq 3000); do
  used=$(du -s --block-size=1 "$work/b" 2>/dev/null | cut -f1 || echo 0)
  [ "${used:-0}" -ge $((archive_bytes / 2)) ] && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
launch "$work/b"
wait "$launcher_pid" || true
installed "$work/b" v1
stop_server
resumed_sent=$(sent_of 'orrin-vale-linux\.zip(\.[0-9]{3})?')
rm -rf "$work/b"

echo "== 1 MiB changed in the pack, then an update"
python3 - "$work/tree/game.pack" <<'PY'
import os, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(300 * 1024 * 1024)
    f.write(os.urandom(1024 * 1024))
PY
pack_release v2
echo v2 > "$repo/latest"
serve
launch "$work/a"
wait "$launcher_pid" || true
installed "$work/a" v2
stop_server
meta_sent=$(grep -E '^release-server: body bytes sent of ' "$work/server.err" |
  grep -vE 'of orrin-vale-linux\.zip(\.[0-9]{3})?: ' | awk '{ n += $NF } END { printf "%d", n }')
data_sent=$(sent_of 'orrin-vale-linux\.zip(\.[0-9]{3})?')
echo "update fetched $meta_sent bytes of metadata and $data_sent of the archive"

echo
echo "== figures$parts_note"
target "unshaped install / (curl + bsdtar)" "$(calc "$plain_install / $plain_tools")" "<=" 0.85
target "shaped install / aria2c -x4 -s4 download" "$(calc "$shaped_install / $shaped_aria")" "<=" 1.1
printf '%-58s %10s\n' "  (install, aria2c, the 4 connections' floor; seconds)" \
  "$shaped_install, $shaped_aria, $(floor $((4 * 20000000)))"
target "line-shaped install / aria2c -x4 -s4 download" "$(calc "$line_install / $line_aria")" "<=" 1.1
printf '%-58s %10s\n' "  (install, aria2c, the line's floor; seconds)" \
  "$line_install, $line_aria, $(floor 40000000)"
target "shaped curl + bsdtar / install" "$(calc "$shaped_tools / $shaped_install")" ">=" 3
target "peak disk / installed size" "$(calc "$plain_peak / $installed_bytes")" "<=" 1.05
target "bytes sent, killed half way and resumed / archive" "$(calc "$resumed_sent / $archive_bytes")" "<=" 1.05
target "update metadata bytes / (0.1 % of game + 64 KiB)" \
  "$(calc "$meta_sent / ($game_bytes / 1000 + 65536)")" "<=" 1
exit $failed
