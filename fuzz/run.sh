#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for the given number of seconds, starting from the committed seed corpora.
#
#   fuzz/run.sh <seconds-per-target> [target...]
#
# FUZZ_BUILD_DIR (default build-fuzz) is the build folder; FUZZ_JOBS (default 2) the build's
# parallelism. New inputs the fuzzer finds go to <build>/corpus/<target>, never into the
# committed seeds; crashes go to <build>/crashes/. Exits non-zero when any target failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
seconds=${1:?usage: fuzz/run.sh <seconds-per-target> [target...]}
shift
build=${FUZZ_BUILD_DIR:-$src/build-fuzz}
jobs=${FUZZ_JOBS:-2}
all=(unzip release_json release_cache manifest patch_notes plain_news minisign wrap_text display_ver human_bytes)
targets=("${@:-${all[@]}}")

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORRIN_BUILD_FUZZ=ON -DORRIN_BUILD_TESTS=OFF -DORRIN_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$build" -j "$jobs" --target $(printf '%s_fuzzer ' "${targets[@]}") >/dev/null

mkdir -p "$build/crashes" "$build/logs"
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
failed=()
printf '%-14s %12s %8s %8s  %s\n' target runs seconds corpus result
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  mkdir -p "$work"
  dict=()
  [[ -f $here/dict/$t.dict ]] && dict=(-dict="$here/dict/$t.dict")
  log=$build/logs/$t.log
  start=$SECONDS
  if "$build/fuzz/${t}_fuzzer" "$work" "$here/corpus/$t" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (see $log)"
    failed+=("$t")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-14s %12s %8s %8s  %s\n' "$t" "${runs:-?}" $((SECONDS - start)) \
    "$(ls "$work" | wc -l)" "$result"
done
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
