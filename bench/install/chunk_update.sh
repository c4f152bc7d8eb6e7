#!/usr/bin/env bash
# Chunk update benchmark, run by hand (not in CI):
#   bench/install/chunk_update.sh <build-dir> [pack-MiB] [small-files]
# The game is one large pack of 512 MiB (half incompressible, half text-like), an executable and
# 200 small files, packed with pack-release. The next version changes 1 MiB in each of three
# places of the pack and inserts 100 KiB near its start, which shifts everything after it.
# Installs the first version with the launcher in console mode (-headless) against the release
# server, then updates to the next, and prints:
#   - the bytes the update fetched (the launcher's count of the range answers' bodies, from its
#     log, plus the manifest), against the compressed size of the changed data (the new pack's
#     chunks that the old version lacks, from the two manifests) and against the whole archive;
#   - the update time;
#   - the archive's size against zip -6 of the same tree.
# Targets (the script fails when one is missed): fetched at most 1.5x the changed data's
# compressed size plus the manifest, and under 2 % of the archive; archive at most 1.03x zip -6.
# Everything is made under /tmp and removed at the end.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder}
mib=${2:-512}
smalls=${3:-200}
launcher="$build/src/startup/orrin-vale-launcher"
[ -x "$launcher" ] || launcher=$(find "$build" -name orrin-vale-launcher -type f -perm -u+x | head -1)
server="$build/tools/release-server/release-server"
packer="$build/tools/pack-release/pack-release"
game="$build/tools/sample-game/orrin-vale-sample-game"
for f in "$launcher" "$server" "$packer" "$game"; do
  [ -x "$f" ] || { echo "missing $f (build the launcher, release-server, pack-release, sample game)" >&2; exit 1; }
done
command -v zip > /dev/null || { echo "zip is needed for the comparison" >&2; exit 1; }

require_tmp_mib $((mib * 7))

work=$(mktemp -d /tmp/ov-chunk-bench-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

echo "== building the game: a ${mib} MiB pack, the executable and ${smalls} small files"
python3 - "$work/tree" "$mib" "$smalls" <<'PY'
import os, random, sys
root, mib, smalls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(5)
words = [w.encode() for w in (
    "orrin vale texture level shader sound mesh quest lantern marsh keep north tide road silver "
    "the of a and to in is was he for it with as his on be at by had 0.5 42 1024 x y z").split()]
def text(n):
    out, size = [], 0
    while size < n:
        line = b" ".join(rng.choices(words, k=rng.randint(6, 16))) + b"\n"
        out.append(line)
        size += len(line)
    return b"".join(out)[:n]
os.makedirs(os.path.join(root, "data"), exist_ok=True)
half = mib * 1024 * 1024 // 2
piece = 16 << 20
with open(os.path.join(root, "data", "pack.bin"), "wb") as f:
    for at in range(0, half, piece):
        f.write(os.urandom(min(piece, half - at)))
    for at in range(0, half, piece):
        f.write(text(min(piece, half - at)))
for i in range(smalls):
    d = os.path.join(root, "data", "small%02d" % (i // 50))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%03d.txt" % i), "wb") as f:
        f.write(text(rng.randint(200, 20000)) if i % 2 else os.urandom(rng.randint(200, 20000)))
PY
install -m 0755 "$game" "$work/tree/OrrinVale"

repo="$work/releases/Bench/game"
mkdir -p "$repo"
pack() {  # tag
  local start
  start=$(now)
  "$packer" --game "$work/tree" --out "$repo/$1" --system linux > "$work/pack-$1.out"
  echo "pack-release $1: $(calc "$(now) - $start") s"
}
pack v1
echo "== zip -6 of the same tree, for the size comparison"
(cd "$work/tree" && zip -q -r -6 "$work/zip6.zip" .)
zip6=$(stat -c %s "$work/zip6.zip")
rm -f "$work/zip6.zip"

echo "== the next version: 1 MiB changed in three places, 100 KiB inserted near the start"
python3 - "$work/tree/data/pack.bin" <<'PY'
import os, random, sys
path = sys.argv[1]
rng = random.Random(6)
size = os.path.getsize(path)
with open(path, "r+b") as f:
    # One place in the incompressible half, two in the text-like half.
    for at in (size // 8, size * 5 // 8, size * 7 // 8):
        f.seek(at)
        old = f.read(1 << 20)
        if at < size // 2:
            new = os.urandom(len(old))
        else:
            new = bytes(old[i] if old[i] in b" \n" else rng.choice(b"abcdefghij") for i in range(len(old)))
        f.seek(at)
        f.write(new)
with open(path, "rb") as f:
    data = f.read()
at = 2 << 20
with open(path + ".new", "wb") as f:
    f.write(data[:at])
    f.write(os.urandom(100 << 10))
    f.write(data[at:])
os.replace(path + ".new", path)
PY
pack v2
rm -rf "$work/tree"
archive=$(stat -c %s "$repo/v2/orrin-vale-linux.zip")
manifest=$(stat -c %s "$repo/v2/orrin-vale-linux.zip.files.json")
# The changed data: the chunks of the new version that the old one does not hold, compressed.
changed=$(python3 - "$repo/v1/orrin-vale-linux.zip.files.json" "$repo/v2/orrin-vale-linux.zip.files.json" <<'PY'
import json, sys

def varint(b, at):
    n = shift = 0
    while True:
        x = b[at]; at += 1
        n |= (x & 0x7f) << shift; shift += 7
        if not x & 0x80: return n, at

def load(path):
    # Chunk lists in the index beside the manifest are put back into its entries.
    m = json.load(open(path))
    try:
        index = open(path[: -len(".files.json")] + ".chunks", "rb").read()
    except OSError:
        index = b""
    for e in m["entries"]:
        s = e.get("chunk_list")
        if not s: continue
        b, at = index[s["offset"] : s["offset"] + s["size"]], 0
        count, at = varint(b, at)
        _, at = varint(b, at)
        e["chunks"] = []
        for _ in range(count):
            _, at = varint(b, at)
            data, at = varint(b, at)
            e["chunks"].append({"data_size": data, "sha256": b[at : at + 32].hex()}); at += 32
    return m

old, new = (load(p) for p in sys.argv[1:3])
held = {c["sha256"] for e in old["entries"] for c in e.get("chunks", [])}
olds = {e["name"]: e.get("sha256") for e in old["entries"]}
total = 0
for e in new["entries"]:
    if e.get("chunks"):
        total += sum(c["data_size"] for c in e["chunks"] if c["sha256"] not in held)
    elif e.get("sha256") and olds.get(e["name"]) != e["sha256"]:
        total += e["size"]  # a changed small file (none here); its whole size, as an upper bound
print(total)
PY
)

"$server" --dir "$work/releases" --port 0 > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q "http://" "$work/server.out" && break; sleep 0.1; done
api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -1)
[ -n "$api" ] || { echo "release server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

root="$work/root"
mkdir -p "$root"
install -m 0755 "$launcher" "$root/orrin-vale-launcher"
run() {  # tag: publishes tag as the latest and runs the launcher; sets secs
  local tag=$1 start
  echo "$tag" > "$repo/latest"
  start=$(now)
  (cd "$root" && env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work" \
      ORRIN_VALE_GITHUB_API="$api" ORRIN_VALE_REPO="Bench/game" ORRIN_VALE_LAUNCHER_NOPAUSE=1 \
      ORRIN_VALE_SAMPLE_SECONDS=0 ./orrin-vale-launcher -headless > "$root/run-$tag.out" 2>&1) || true
  secs=$(calc "$(now) - $start")
  [ "$(cat "$root/game/.version" 2>/dev/null)" = "$tag" ] ||
    { echo "update to $tag failed:" >&2; tail -5 "$root/launcher.log" >&2; exit 1; }
}

echo "== installing v1 (whole download)"
run v1
install_secs=$secs
echo "== updating v1 -> v2 (by chunks)"
run v2
update_secs=$secs

range_bytes=$(grep -o 'Fetched [0-9.]* [kMG]*B' "$root/launcher.log" | tail -1 |
  awk '{u = $3 == "GB" ? 1e9 : $3 == "MB" ? 1e6 : $3 == "kB" ? 1e3 : 1; printf "%.0f", $2 * u}')
fetched=$((range_bytes + manifest))
if grep -q 'downloading the whole game\|did not work' "$root/launcher.log"; then
  echo "the update fell back:" >&2
  grep 'downloading the whole game\|did not work' "$root/launcher.log" >&2
  exit 1
fi

echo
grep -o 'Checked the installed game: .*' "$root/launcher.log" | tail -1
grep -o 'Updating game v1 → v2: .*' "$root/launcher.log" | tail -1
grep -o 'Large files by chunks: .*' "$root/launcher.log" | tail -1
grep -o 'Fetched .*' "$root/launcher.log" | tail -1
limit=$(awk "BEGIN { printf \"%.0f\", 1.5 * $changed + $manifest }")
echo "manifest:                          $manifest bytes"
echo "changed data, compressed:          $changed bytes"
echo "fetched (ranges + manifest):       $fetched bytes = $(calc "$fetched / $changed")x the changed data, $(calc "100 * $fetched / $archive") % of the archive"
echo "whole archive:                     $archive bytes"
echo "archive against zip -6:            $archive / $zip6 = $(calc "$archive / $zip6")x"
echo "install time v1 (whole download):  ${install_secs} s"
echo "update time v1 -> v2 (by chunks):  ${update_secs} s"
echo "(each launcher run includes starting the sample game)"

failed=0
target() {  # ok description
  if [ "$1" = 1 ]; then echo "target met:    $2"; else echo "target MISSED: $2"; failed=1; fi
}
target "$(awk "BEGIN { print ($fetched <= $limit) ? 1 : 0 }")" \
  "fetched $fetched <= 1.5 x $changed + $manifest = $limit"
target "$(awk "BEGIN { print ($fetched < 0.02 * $archive) ? 1 : 0 }")" \
  "fetched under 2 % of the archive ($(calc "100 * $fetched / $archive") %)"
target "$(awk "BEGIN { print ($archive <= 1.03 * $zip6) ? 1 : 0 }")" \
  "archive at most 1.03x zip -6 ($(calc "$archive / $zip6")x)"
exit $failed
