#!/usr/bin/env bash
# Resume benchmark, run by hand:
#   bench/release/resume.sh <build-dir> [MiB]
# Publishes a game archive of about MiB (default 1024) of random bytes, stored, in a release
# folder, then downloads it through the local release service three ways (see resume_bench.cpp):
# whole, cut at 90 % and retried in the same call, and cut at 90 % then resumed by a second
# call. Prints the bytes transferred for each (target for the cut runs: at most 1.15 x the
# asset; a download that starts over moves 1.9 x) and the time of each against the whole one.
# Everything made under /tmp is removed at the end.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder with bench/release/resume_bench (configure with -DORRIN_BUILD_BENCH=ON)}
mib=${2:-1024}
tool="$build/bench/release/resume_bench"
[ -x "$tool" ] || { echo "no $tool; configure with -DORRIN_BUILD_BENCH=ON and build resume_bench" >&2; exit 1; }

work=$(mktemp -d /tmp/ov-resume-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The archive, the part and the unpacked copy exist at once.
require_tmp_mib $((mib * 4))
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

rel="$work/releases/o/r/v1"
mkdir -p "$rel" "$work/run"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/data.bin"
python3 - "$work/data.bin" "$rel/orrin-vale-linux.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    z.write(sys.argv[1], "data.bin")
PY
rm -f "$work/data.bin"
"$tool" "$work/releases" o/r v1 orrin-vale-linux.zip "$work/run"
