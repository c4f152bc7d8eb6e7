#!/usr/bin/env bash
# Installation benchmarks, run by hand:
#   bench/install/run.sh <build-dir> [archive-MiB] [file-count]
# 1. Extraction: builds an archive of about 1 GiB in about 10,000 files (half incompressible
#    random data, half compressible text) under /tmp, then extracts it into fresh folders with
#    our unzip, Info-ZIP's "unzip -q" and "bsdtar -xf", printing each time and the ratios.
# 2. gameLooksInstalled on a 20,000-entry folder with no match, against find over the same tree.
# Everything made under /tmp is removed at the end.
set -euo pipefail

build=${1:?build folder with bench/install/install_bench}
mib=${2:-1024}
files=${3:-10000}
tool="$build/bench/install/install_bench"
[ -x "$tool" ] || { echo "no $tool; configure with -DORRIN_BUILD_BENCH=ON" >&2; exit 1; }

work=$(mktemp -d /tmp/ov-install-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

need_mib=$((mib * 4))
avail_mib=$(df -Pm /tmp | awk 'NR==2 {print $4}')
if [ "$avail_mib" -lt "$need_mib" ]; then
  echo "only ${avail_mib} MiB free under /tmp, ${need_mib} MiB wanted; scale down with the second argument" >&2
  exit 1
fi

echo "== building a ${mib} MiB source tree in ${files} files"
python3 - "$work/src" "$mib" "$files" <<'PY'
import os, random, sys
root, mib, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
per = mib * 1024 * 1024 // count
words = [b"orrin", b"vale", b"texture", b"level", b"shader", b"sound", b"mesh", b"quest", b"0.5", b"42"]
for i in range(count):
    d = os.path.join(root, "data%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    size = max(1, int(per * rng.uniform(0.2, 1.8)))
    if i % 2:
        data = os.urandom(size)
    else:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        data = (line * (size // len(line) + 1))[:size]
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(data)
PY
du -sm "$work/src" | awk '{print "source tree: " $1 " MiB"}'

echo "== zipping (zip -q -r, default level)"
(cd "$work/src" && zip -q -r "$work/game.zip" .)
rm -rf "$work/src"
ls -l "$work/game.zip" | awk '{printf "archive: %.0f MiB\n", $5/1048576}'
cat "$work/game.zip" > /dev/null  # same page-cache start for everyone

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

timeit() {  # prints seconds for the command
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  calc "$end - $start"
}

ours=$("$tool" unzip "$work/game.zip" "$work/out-ours")
rm -rf "$work/out-ours"; sync
infozip=$(mkdir "$work/out-infozip" && timeit unzip -q "$work/game.zip" -d "$work/out-infozip")
rm -rf "$work/out-infozip"; sync
bsd=$(mkdir "$work/out-bsdtar" && timeit bsdtar -xf "$work/game.zip" -C "$work/out-bsdtar")
rm -rf "$work/out-bsdtar"; sync

printf 'extraction  ours %8.3f s   unzip -q %8.3f s   bsdtar -xf %8.3f s\n' "$ours" "$infozip" "$bsd"
printf 'ratios      ours/unzip %.2f   ours/bsdtar %.2f\n' "$(calc "$ours / $infozip")" "$(calc "$ours / $bsd")"
rm -f "$work/game.zip"

echo "== gameLooksInstalled on 20,000 entries without a match"
python3 - "$work/tree" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for i in range(400):
    d = os.path.join(root, "Assets", "pack%03d" % i)
    os.makedirs(d)
    n += 1
    for j in range(49):
        with open(os.path.join(d, "asset%02d.dat" % j), "wb") as f:
            f.write(b"x")
        n += 1
print("entries:", n + 1)
PY
runs=20
per_call=$("$tool" installed "$work/tree" "$runs")
start=$(date +%s.%N)
for _ in $(seq "$runs"); do find "$work/tree" -type f -perm /111 -print -quit > /dev/null; done
end=$(date +%s.%N)
find_call=$(calc "($end - $start) / $runs")
printf 'search      gameLooksInstalled %.4f s   find %.4f s   ratio %.2f   (per call, %d runs)\n' \
  "$per_call" "$find_call" "$(calc "$per_call / $find_call")" "$runs"
