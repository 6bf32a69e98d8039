# Sourced by the scripts that run tests or the program: starts a private X server (Xvfb) for
# tests that open windows, and ends it by its pid when the script exits.

# _xvfb_on FIRST LAST: starts a server on the first free display number of the range and waits
# until it answers. Sets _xvfb_pid and _xvfb_display. Two scripts starting at once can pick the
# same number: the one whose server then exits (the display was taken) tries the next number, so
# no script talks to another's server.
_xvfb_on() {
  local n i
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: the server would otherwise reset each time its last client leaves, and a client
    # connecting during the reset is refused.
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    _xvfb_pid=$!
    _xvfb_display=":$n"
    for i in $(seq 1 50); do
      kill -0 "$_xvfb_pid" 2>/dev/null || break
      DISPLAY=$_xvfb_display xdpyinfo >/dev/null 2>&1 && kill -0 "$_xvfb_pid" 2>/dev/null && return 0
      sleep 0.1
    done
    if kill -0 "$_xvfb_pid" 2>/dev/null; then
      echo "xvfb: the X server on $_xvfb_display did not start" >&2
      return 1
    fi
  done
  echo "xvfb: no free display number in $1-$2" >&2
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
