#!/usr/bin/env bash
# Installation benchmarks, run by hand:
#   bench/install/run.sh <build-dir> [archive-MiB] [file-count]
# 1. Extraction: builds an archive of about 1 GiB in about 10,000 files (half incompressible
#    random data, half compressible text) under /tmp, then extracts it into fresh folders with
#    our unzip, Info-ZIP's "unzip -q" and "bsdtar -xf", printing each time and the ratios.
# 2. gameLooksInstalled on a 20,000-entry folder with no match, against find over the same tree.
# 3. The start-up check of an installed release against its manifest, 10,000 files, digests from
#    the cache (the first run fills it).
# Everything made under /tmp is removed at the end.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder with bench/install/install_bench}
mib=${2:-1024}
files=${3:-10000}
tool="$build/bench/install/install_bench"
[ -x "$tool" ] || { echo "no $tool; configure with -DORRIN_BUILD_BENCH=ON" >&2; exit 1; }

work=$(mktemp -d /tmp/ov-install-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

require_tmp_mib $((mib * 4))

echo "== building a ${mib} MiB source tree in ${files} files"
make_game_tree "$work/src" "$mib" "$files"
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

echo "== start-up check of 10,000 installed files against the manifest"
manifest_tool="$build/tools/file-manifest/file-manifest"
python3 - "$work/check-src" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(10000):
    d = os.path.join(root, "data", "pack%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%05d.dat" % i), "w") as f:
        f.write("content of file %d\n" % i)
PY
(cd "$work/check-src" && zip -q -r "$work/check.zip" .)
"$tool" unzip "$work/check.zip" "$work/check-game" > /dev/null
"$manifest_tool" "$work/check.zip" "$work/check.json"
per_check=$("$tool" check "$work/check-game" "$work/check.json" "$work/check-cache" "$runs")
printf 'check       %.4f s per start (%d runs, digests from the cache)\n' "$per_check" "$runs"
