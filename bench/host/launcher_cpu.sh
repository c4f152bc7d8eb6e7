#!/usr/bin/env bash
# Measures the real launcher's window on an X server, from the process's own CPU accounting
# (/proc/<pid>/stat, user + system time) over 10 seconds each, at 1x and at 2x (the stand-in's
# ORRIN_VALE_STANDIN_SCALE=2: a Retina-sized 2160 x 1440 window painted at twice the pixels):
#   idle       the Ready window after installing the sample release from a local release
#              server on 127.0.0.1 (nothing moves, nothing is due);
#   animating  the "Connecting to GitHub" window against a local port that accepts the
#              request and never answers, so the busy bar moves for the whole measurement.
# The launcher does not count its frames, so the frame rate is read from the process's write
# calls (/proc/<pid>/io syscw): in these states it writes nothing but its requests to the X
# server, one write per presented frame (host_window_probe, which counts its frames, makes
# exactly one write per frame too).
#
#   bench/host/launcher_cpu.sh [BUILD_DIR]
#
# Target: the idle Ready window at 2x uses under 2 % of one core; the script exits 1 when it
# does not. The machine's load average is printed with the figures, since other work on it
# inflates them.
# BUILD_DIR (default build) must hold orrin-vale-launcher, orrin-vale-sample-game and
# release-server; build it without sanitizers for meaningful figures. Uses $DISPLAY when set;
# otherwise starts Xvfb on a display it picks itself and stops it afterwards. Needs xdotool
# and ImageMagick's import (to see when the window is Ready) and python3 (the silent port).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
build=${1:-build}
launcher="$build/src/startup/orrin-vale-launcher"
game="$build/tools/sample-game/orrin-vale-sample-game"
server="$build/tools/release-server/release-server"
measure=10
for f in "$launcher" "$game" "$server"; do
  [ -x "$f" ] || { echo "missing $f (build orrin-vale-launcher, orrin-vale-sample-game, release-server)" >&2; exit 2; }
done
for p in xdotool import python3; do
  command -v "$p" >/dev/null || { echo "$p is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/cpu_lib.sh"
XVFB_PID=""
ensure_display "$work"
[ -n "$XVFB_PID" ] && pids+=("$XVFB_PID")

write_calls() { awk '/^syscw:/ { print $2 }' "/proc/$1/io"; }

# Starts the launcher in a fresh root folder against the API address in $1, on a screen of
# scale $3; prints its pid.
start_launcher() {
  local root="$work/root-$2"
  mkdir -p "$root" "$work/tmp"
  cp "$launcher" "$root/orrin-vale-launcher"
  (cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work" TMPDIR="$work/tmp" DISPLAY="$DISPLAY" \
    ORRIN_VALE_GITHUB_API="$1" ORRIN_VALE_LAUNCHER_NOPAUSE=1 ORRIN_VALE_STANDIN_SCALE="$3" \
    "$root/orrin-vale-launcher" >"$work/$2.out" 2>&1) &
  echo $!
}

# Waits (bounded) for the window's Play button, at scale $1, to show the enabled colour.
wait_ready() {
  local geo x y
  for _ in $(seq 300); do
    geo=$(xdotool search --onlyvisible --name '^Orrin Vale$' getwindowgeometry 2>/dev/null || true)
    if [[ $geo =~ Position:\ ([0-9]+),([0-9]+) ]]; then
      x=$(( BASH_REMATCH[1] + 812 * $1 )); y=$(( BASH_REMATCH[2] + 640 * $1 ))
      if import -window root -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | grep -q '(216,103,42)'; then
        return 0
      fi
    fi
    sleep 0.1
  done
  return 1
}

# Prints the figures of process $2 as $1; leaves the CPU share in per cent in $cpu.
measure() {
  local name=$1 pid=$2 t0 t1 w0 w1
  t0=$(cpu_ticks "$pid"); w0=$(write_calls "$pid")
  sleep "$measure"
  t1=$(cpu_ticks "$pid"); w1=$(write_calls "$pid")
  cpu=$(awk -v d=$((t1 - t0)) -v hz="$ticks_per_second" -v s="$measure" 'BEGIN { printf "%.2f", 100 * d / hz / s }')
  awk -v m="$name" -v c="$cpu" -v w=$((w1 - w0)) -v s="$measure" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    'BEGIN { printf "%-13s cpu %5.2f %% of one core   %5.1f frames/s (X writes)   load average %s\n", m, c, w / s, load }'
}

# Idle: the sample release served locally, measured once the window shows Ready.
"$src/scripts/pack-sample-release.sh" --game "$game" "$work/releases" >/dev/null
"$server" --dir "$work/releases" --port 0 >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'http://127.0.0.1:' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
api=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/server.out" | head -n1)
[ -n "$api" ] || { echo "release server did not start" >&2; exit 2; }
failed=0
for scale in 1 2; do
  pid=$(start_launcher "$api" "idle-$scale" "$scale")
  pids+=("$pid")
  wait_ready "$scale" || { echo "the window did not reach Ready at ${scale}x" >&2; cat "$work/root-idle-$scale/launcher.log" >&2; exit 1; }
  sleep 1  # let the launcher's own update check finish
  measure "idle ${scale}x" "$pid"
  kill "$pid"
  if [ "$scale" = 2 ] && ! awk -v c="$cpu" 'BEGIN { exit !(c < 2) }'; then
    echo "idle Ready window at 2x: ${cpu} % of one core, target under 2 %: MISSED" >&2
    failed=1
  fi
done

# Animating: a port that takes the connection and never answers.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
time.sleep(120)' >"$work/silent.port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
for scale in 1 2; do
  pid=$(start_launcher "http://127.0.0.1:$(head -n1 "$work/silent.port")" "animating-$scale" "$scale")
  pids+=("$pid")
  sleep 2
  measure "animating ${scale}x" "$pid"
  kill "$pid"
done
[ "$failed" = 0 ] && echo "idle Ready window at 2x: under 2 % of one core: met"
exit "$failed"
