# Sourced by the scripts that run tests or the program: starts a private X server (Xvfb) for
# tests that open windows, and ends it by its pid when the script exits.

# _xvfb_on FIRST LAST: starts a server on the first free display number of the range and waits
# until it answers. Sets _xvfb_pid and _xvfb_display.
_xvfb_on() {
  local n
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  # -noreset: the server would otherwise reset each time its last client leaves, and a client
  # connecting during the reset is refused.
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  _xvfb_pid=$!
  _xvfb_display=":$n"
  local i
  for i in $(seq 1 50); do
    DISPLAY=$_xvfb_display xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "xvfb: the X server on $_xvfb_display did not start" >&2
  return 1
}

start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local status=0
  _xvfb_on 90 120 || status=1
  ZOVI_XVFB_PID=$_xvfb_pid
  trap 'kill "$ZOVI_XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=$_xvfb_display
  return $status
}

# Starts one more private X server beside the first, for programs that must not share a screen
# with the tests (their windows would take the focus the tests' input needs). Sets
# ZOVI_XVFB2_DISPLAY and ZOVI_XVFB2_PID; the caller ends it by that pid.
start_second_xvfb() {
  local status=0
  _xvfb_on 121 150 || status=1
  ZOVI_XVFB2_PID=$_xvfb_pid
  ZOVI_XVFB2_DISPLAY=$_xvfb_display
  return $status
}
