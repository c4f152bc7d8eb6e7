#!/usr/bin/env bash
# Measures the window host's own CPU cost with host_window_probe: an idle window and an
# animating one, each over 10 seconds of the process's CPU accounting (/proc/<pid>/stat,
# user + system time), after a second of warm-up.
#   bench/host/cpu_usage.sh [path/to/host_window_probe]
# Uses $DISPLAY when set; otherwise starts Xvfb on a free display and stops it afterwards.
# Build the probe without sanitizers for meaningful figures.
set -euo pipefail

probe=${1:-build/bench/host/host_window_probe}
measure=10
warmup=1
[ -x "$probe" ] || { echo "no probe at $probe (build target host_window_probe)" >&2; exit 2; }

. "$(dirname "$0")/cpu_lib.sh"
scratch=$(mktemp -d)
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
ensure_display "$scratch"
sleep 1

run() {
  local mode=$1 out pid t0 t1
  out=$(mktemp)
  "$probe" "$mode" $((warmup + measure + 1)) >"$out" 2>&1 &
  pid=$!
  sleep "$warmup"
  t0=$(cpu_ticks "$pid")
  sleep "$measure"
  t1=$(cpu_ticks "$pid")
  wait "$pid"
  awk -v m="$mode" -v d=$((t1 - t0)) -v hz="$ticks_per_second" -v s="$measure" \
    '/^frames/ { printf "%-10s cpu %5.2f %% of one core   %s\n", m, 100 * d / hz / s, $0 }' "$out"
  rm -f "$out"
}

run idle
run animating
