# Shared by the window CPU benchmarks; sourced, not run.

# Starts Xvfb on a display it picks itself when DISPLAY is unset, exports DISPLAY and prints
# the server's pid (nothing when a display was already there). $1: a scratch folder.
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  # Room for a window at 2x (2160 x 1440 pixels) as well.
  Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset >/dev/null 2>&1 3>"$1/display" &
  local pid=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { echo "Xvfb did not start" >&2; kill "$pid" 2>/dev/null; return 2; }
  export DISPLAY=":$(head -n1 "$1/display")"
  XVFB_PID=$pid
}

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
