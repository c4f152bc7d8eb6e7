#!/usr/bin/env bash
# Download benchmark, run by hand:
#   bench/release/run.sh <build-dir> [MiB] [rounds]
# Serves a file of random bytes (default 1024 MiB) on 127.0.0.1 with sendfile and downloads it
# alternating curl's command line ("curl -o") and the launcher's own download engine
# (fetchResumable, with a progress callback), each `rounds` times (default 3), twice over: once into a file (the real
# use, usually bound by the disk) and once into /dev/null (the network path and the client's own
# cost alone). Prints every run, the median throughput of each, their ratio (target: the engine
# at least 95 % of curl), and the engine's peak resident memory above its idle size (target:
# under 32 MiB). Rounds alternate which client goes first, and each run starts after a sync.
# Wall-clock rates need a quiet machine; the CPU seconds per GiB (user + system of each client
# process) are printed too, since they hold up when other work shares the cores.
# Everything made under /tmp is removed at the end; the server is stopped.
set -euo pipefail
. "$(dirname "$0")/../common.sh"

build=${1:?build folder with bench/release/download_bench (configure with -DORRIN_BUILD_BENCH=ON)}
mib=${2:-1024}
rounds=${3:-3}
tool="$build/bench/release/download_bench"
[ -x "$tool" ] || { echo "no $tool; configure with -DORRIN_BUILD_BENCH=ON and build download_bench" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/ov-download-bench-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

require_tmp_mib $((mib * 3))

# Loopback only: no proxy for either client.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

echo "== ${mib} MiB of random bytes"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/asset.bin"
bytes=$(stat -c %s "$work/asset.bin")

"$tool" serve "$work/asset.bin" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -n1 "$work/port")
url="http://127.0.0.1:${port}/asset.bin"
echo "== serving on ${url}"

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_above_kib=0
# run_rounds <label> <destination>
run_rounds() {
  local label=$1 dest=$2 curl_rates=() ours_rates=() curl_cpus=() ours_cpus=() round curl_secs curl_size got secs idle peak
  local TIMEFORMAT='%3U + %3S'  # CPU seconds (user + system) of the timed client
  echo "== into ${label}"
  for round in $(seq "$rounds"); do
    # Alternate who goes first, and start each run with no writeback pending from the last.
    local order=(curl ours)
    [ $((round % 2)) -eq 0 ] && order=(ours curl)
    for who in "${order[@]}"; do
      rm -f "$work/out"
      sync
      if [ "$who" = curl ]; then
        { time curl -sS --noproxy '*' -o "$dest" -w '%{time_total} %{size_download}\n' "$url" >"$work/said"; } 2>"$work/cpu"
        read -r curl_secs curl_size <"$work/said"
        [ "$curl_size" = "$bytes" ] || { echo "curl got $curl_size of $bytes bytes" >&2; exit 1; }
        curl_rates+=("$(calc "$bytes / 1048576 / $curl_secs")")
        curl_cpus+=("$(calc "$(tail -n1 "$work/cpu") * 1073741824 / $bytes")")
      else
        { time "$tool" get "$url" "$dest" >"$work/said"; } 2>"$work/cpu"
        read -r got secs idle peak <"$work/said"
        ours_cpus+=("$(calc "$(tail -n1 "$work/cpu") * 1073741824 / $bytes")")
        [ "$got" = "$bytes" ] || { echo "the engine got $got of $bytes bytes" >&2; exit 1; }
        if [ "$dest" != /dev/null ] && [ "$(stat -c %s "$dest")" != "$bytes" ]; then
          echo "the engine wrote a short file" >&2; exit 1
        fi
        ours_rates+=("$(calc "$bytes / 1048576 / $secs")")
        if [ $((peak - idle)) -gt "$peak_above_kib" ]; then peak_above_kib=$((peak - idle)); fi
      fi
    done
    printf 'round %d: curl %7.1f MiB/s %5.2f cpu-s/GiB   the engine %7.1f MiB/s %5.2f cpu-s/GiB   (idle %d KiB, peak %d KiB)\n' \
      "$round" "${curl_rates[-1]}" "${curl_cpus[-1]}" "${ours_rates[-1]}" "${ours_cpus[-1]}" "$idle" "$peak"
  done
  rm -f "$work/out"
  local curl_med ours_med
  curl_med=$(printf '%s\n' "${curl_rates[@]}" | median)
  ours_med=$(printf '%s\n' "${ours_rates[@]}" | median)
  local curl_best ours_best
  curl_best=$(printf '%s\n' "${curl_rates[@]}" | sort -g | tail -n1)
  ours_best=$(printf '%s\n' "${ours_rates[@]}" | sort -g | tail -n1)
  printf 'median: curl -o %8.1f MiB/s   the engine %8.1f MiB/s   ratio %.3f (target >= 0.95)\n' \
    "$curl_med" "$ours_med" "$(calc "$ours_med / $curl_med")"
  printf 'best:   curl -o %8.1f MiB/s   the engine %8.1f MiB/s   ratio %.3f\n' \
    "$curl_best" "$ours_best" "$(calc "$ours_best / $curl_best")"
  printf 'cpu:    curl -o %8.2f s/GiB    the engine %8.2f s/GiB    (median; robust when the machine is busy)\n' \
    "$(printf '%s\n' "${curl_cpus[@]}" | median)" "$(printf '%s\n' "${ours_cpus[@]}" | median)"
}

run_rounds "a file" "$work/out"
run_rounds "/dev/null" /dev/null
echo "== memory"
printf 'the engine peak RSS above idle: %.1f MiB (target < 32 MiB)\n' "$(calc "$peak_above_kib / 1024")"
