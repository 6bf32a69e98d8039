# Sourced by the scripts that run tests or the program: starts a private X server (Xvfb) for
# tests that open windows, and ends it by its pid when the script exits.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  # -noreset: the server would otherwise reset each time its last client leaves, and a client
  # connecting during the reset is refused.
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  ZOVI_XVFB_PID=$!
  trap 'kill "$ZOVI_XVFB_PID" 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "xvfb: the X server on $DISPLAY did not start" >&2
  return 1
}

# Starts one more private X server beside the first, for programs that must not share a screen
# with the tests (their windows would take the focus the tests' input needs). Sets
# ZOVI_XVFB2_DISPLAY and ZOVI_XVFB2_PID; the caller ends it by that pid.
start_second_xvfb() {
  local n
  for n in $(seq 121 150); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  ZOVI_XVFB2_PID=$!
  ZOVI_XVFB2_DISPLAY=":$n"
  local i
  for i in $(seq 1 50); do
    DISPLAY=$ZOVI_XVFB2_DISPLAY xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "xvfb: the X server on $ZOVI_XVFB2_DISPLAY did not start" >&2
  return 1
}
