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

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  [ -n "$xvfb_pid" ] || { echo "no free display number for Xvfb" >&2; exit 2; }
  sleep 1
fi

ticks_per_second=$(getconf CLK_TCK)

# User plus system clock ticks of a process; the fields after the command name, which may
# itself contain spaces, start at the last ')'.
cpu_ticks() {
  local stat rest
  stat=$(cat "/proc/$1/stat")
  rest=${stat##*) }
  set -- $rest
  echo $(( ${12} + ${13} ))
}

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
