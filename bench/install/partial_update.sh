#!/usr/bin/env bash
# Update benchmark, run by hand (not in CI):
#   bench/install/partial_update.sh <build-dir> [archive-MiB] [file-count] [changed-percent]
# Builds a release of about 1 GiB in 10,000 files (half incompressible, half text) and a next
# release with 1 % of the files changed, serves both with the release server, and updates an
# installed game from one to the other, once fetching only the changed files and once the whole
# archive. A third release, again 1 % changed, shows the update with the digest cache warm.
# Prints the bytes each update fetched (the launcher's own count of the range answers' bodies,
# from its log, plus the manifest) against the changed files' compressed size, both update times,
# and the time to hash the installed game without and with the cache.
# Everything is made under /tmp and removed at the end.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder}
mib=${2:-1024}
files=${3:-10000}
percent=${4:-1}
root_src="$(cd "$(dirname "$0")/../.." && pwd)"
launcher="$build/src/startup/orrin-vale-launcher"
[ -x "$launcher" ] || launcher=$(find "$build" -name orrin-vale-launcher -type f -perm -u+x | head -1)
server="$build/tools/release-server/release-server"
manifest_tool="$build/tools/file-manifest/file-manifest"
game="$build/tools/sample-game/orrin-vale-sample-game"
for f in "$launcher" "$server" "$manifest_tool" "$game"; do
  [ -x "$f" ] || { echo "missing $f (build the launcher, release-server, file-manifest, sample game)" >&2; exit 1; }
done

require_tmp_mib $((mib * 6))

work=$(mktemp -d /tmp/ov-partial-bench-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building a ${mib} MiB tree of ${files} files"
make_game_tree "$work/tree" "$mib" "$files"
install -m 0755 "$game" "$work/tree/OrrinVale"

repo="$work/releases/Bench/game"
mkdir -p "$repo/v1" "$repo/v2" "$repo/v3"
zip_release() {  # tag [previous tag: start from its archive and replace the changed files]
  local tag=$1 prev=${2:-}
  if [ -n "$prev" ]; then
    cp "$repo/$prev/orrin-vale-linux.zip" "$repo/$tag/orrin-vale-linux.zip"
    (cd "$work/tree" && zip -q "$repo/$tag/orrin-vale-linux.zip" -@ < "$work/changed-$tag")
  else
    (cd "$work/tree" && zip -q -r "$repo/$tag/orrin-vale-linux.zip" .)
  fi
  "$manifest_tool" "$repo/$tag/orrin-vale-linux.zip"
}
change_files() {  # tag seed: rewrites percent % of the files, listing them in changed-<tag>
  python3 - "$work/tree" "$files" "$percent" "$2" > "$work/changed-$1" <<'PY'
import os, random, sys
root, count, percent, seed = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
for i in sorted(rng.sample(range(count), max(1, int(count * percent / 100)))):
    name = "data%03d/f%05d.bin" % (i // 100, i)
    path = os.path.join(root, name)
    size = os.path.getsize(path)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    print(name)
PY
}
echo "== zipping v1"
zip_release v1
change_files v2 11
echo "== zipping v2 ($(wc -l < "$work/changed-v2") files changed)"
zip_release v2 v1
change_files v3 12
echo "== zipping v3 ($(wc -l < "$work/changed-v3") files changed)"
zip_release v3 v2
rm -rf "$work/tree"
ls -l "$repo"/v*/orrin-vale-linux.zip | awk '{printf "%s: %.0f MiB\n", $NF, $5/1048576}'

# The same archives without manifests, for whole downloads.
mkdir -p "$work/releases/Bench/full/v1" "$work/releases/Bench/full/v2"
ln "$repo/v1/orrin-vale-linux.zip" "$work/releases/Bench/full/v1/"
ln "$repo/v2/orrin-vale-linux.zip" "$work/releases/Bench/full/v2/"

"$server" --dir "$work/releases" --port 0 > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "http://" "$work/server.out" && break; sleep 0.1; done
api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -1)
[ -n "$api" ] || { echo "release server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# run <root> <repo> <tag>: publishes tag as the latest and updates the game in root; sets secs.
run() {
  local root=$1 name=$2 tag=$3 start end
  echo "$tag" > "$work/releases/Bench/$name/latest"
  mkdir -p "$root"
  [ -x "$root/orrin-vale-launcher" ] || install -m 0755 "$launcher" "$root/orrin-vale-launcher"
  start=$(now)
  (cd "$root" && env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work" \
      ORRIN_VALE_GITHUB_API="$api" ORRIN_VALE_REPO="Bench/$name" ORRIN_VALE_LAUNCHER_NOPAUSE=1 \
      ORRIN_VALE_SAMPLE_SECONDS=0 ./orrin-vale-launcher -headless > "$root/run.out" 2>&1) || true
  end=$(now)
  secs=$(calc "$end - $start")
  [ "$(cat "$root/game/.version" 2>/dev/null)" = "$tag" ] ||
    { echo "update to $tag in $root failed:" >&2; tail -5 "$root/launcher.log" >&2; exit 1; }
}

compressed() {  # tag: compressed size of the files changed in it
  python3 - "$repo/$1/orrin-vale-linux.zip" "$work/changed-$1" <<'PY'
import sys, zipfile
names = set(open(sys.argv[2]).read().split())
print(sum(i.compress_size for i in zipfile.ZipFile(sys.argv[1]).infolist() if i.filename in names))
PY
}

echo "== installing v1 twice (whole downloads)"
run "$work/a" game v1
run "$work/b" full v1

echo "== v1 -> v2, changed files only (no digest cache yet)"
run "$work/a" game v2
partial_secs=$secs
cold=$(grep -o 'Checked the installed game: .*' "$work/a/launcher.log" | tail -1)
want2=$(compressed v2)

echo "== v1 -> v2, whole archive"
run "$work/b" full v2
full_secs=$secs

echo "== v2 -> v3, changed files only (digest cache warm)"
run "$work/a" game v3
warm_secs=$secs
warm=$(grep -o 'Checked the installed game: .*' "$work/a/launcher.log" | tail -1)
want3=$(compressed v3)

# fetched <tag> <n>: bytes of the n-th partial update's range answers (from "Fetched 14.7 MB of
# ...") plus the manifest's size.
fetched() {
  local mb
  mb=$(grep -o 'Fetched [0-9.]* [kMG]*B' "$work/a/launcher.log" | sed -n "$2p" |
       awk '{u = $3 == "GB" ? 1e9 : $3 == "MB" ? 1e6 : $3 == "kB" ? 1e3 : 1; printf "%.0f", $2 * u}')
  echo $(( mb + $(stat -c %s "$repo/$1/orrin-vale-linux.zip.files.json") ))
}

partial_bytes=$(fetched v2 1)
echo
grep -o 'Updating game v1 → v2: .*' "$work/a/launcher.log" | tail -1
grep -o 'Fetched .*' "$work/a/launcher.log" | head -1
echo "manifest: $(stat -c %s "$repo/v2/orrin-vale-linux.zip.files.json") bytes"
echo "changed files' compressed size (v2): $want2 bytes"
echo "fetched, changed files only:         $partial_bytes ($(calc "$partial_bytes / $want2")x the changed files)"
echo "fetched, whole archive:              $(stat -c %s "$repo/v2/orrin-vale-linux.zip")"
echo "update time, changed files only:     ${partial_secs} s"
echo "update time, whole archive:          ${full_secs} s ($(calc "$full_secs / $partial_secs")x)"
echo "hashing, no cache:   $cold"
echo "hashing, with cache: $warm"
warm_bytes=$(fetched v3 2)
echo "v2 -> v3 with the cache: ${warm_secs} s, fetched $warm_bytes ($(calc "$warm_bytes / $want3")x the changed files)"
echo "(each launcher run includes starting the sample game, the same for every run)"
