#!/usr/bin/env bash
# Runs the Windows program (vornak2-ondrith.exe) under Wine on a private X server, on the stand-in
# ROM, three times, each in a portable folder of its own in one private Wine prefix: with no
# graphics file at all (a first start, every setting at its default: "Automatic", which gives
# Vulkan here), through Vulkan, and with the graphics API set to Direct3D 12, which this build
# cannot draw with (it holds no DXIL): that run starts Vulkan with the line that says why. Each
# run's screenshot is checked as the Linux program's are (colours and proportions of the game's
# frame); the run is then ended by closing its window (taskkill without /F posts WM_CLOSE to it)
# and must end with status 0. (A SIGTERM does not reach a Windows program's handlers: Wine ends
# the process at once.)
# Usage: bash tools/wine_program.sh [windows build folder] [ROM]
#   defaults: build/windows-program, and the stand-in ROM of that tree (else of build/ci).
#   The screenshots and logs stay in <build folder>/wine-run/{defaults,vulkan,d3d12}.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows-program}
rom=${2:-}
if [ -z "$rom" ]; then
  rom=$build/standin/standin.z64
  [ -f "$rom" ] || rom=$root/build/ci/standin/standin.z64
fi
exe=$build/shell/program/vornak2-ondrith.exe
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for file in "$exe" "$rom" "$wine"; do
  if [ ! -e "$file" ]; then
    echo "wine-program: $file is missing" >&2
    exit 1
  fi
done
# Each run starts in a folder of its own: every path it is given is absolute.
build=$(cd "$build" && pwd)
exe=$build/shell/program/vornak2-ondrith.exe
rom=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")

source "$root/tools/xvfb.sh"
start_second_xvfb || exit 1
prefix=$(mktemp -d)
runs=$build/wine-run
# A crash ends the process (Wine's debugger would wait for a person).
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY=$ZOVI_XVFB2_DISPLAY WINEDLLOVERRIDES=winedbg.exe=d
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$prefix"
  kill "$ZOVI_XVFB2_PID" 2>/dev/null || true
}
trap cleanup EXIT
status=0
fail() {
  echo "wine-program: $*" >&2
  status=1
}

# Text of a file (empty when it is missing).
text_of() { cat "$1" 2>/dev/null || true; }

# Waits until the text appears in the file, for at most the given seconds.
wait_for() { # file, text, seconds
  local i
  for i in $(seq 1 $(($3 * 4))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}

# Pixels of the screenshot for which the ImageMagick expression holds.
count() { # shot, expression
  convert "$1" -fx "($2)?1:0" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}

# "width height x y" of what is drawn (everything not black).
drawn_box() { convert "$1" -fuzz 10% -trim -format '%w %h %X %Y' info: 2>/dev/null | tr -d '+'; }

within() { # value, low, high
  [ -n "$1" ] && [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]
}

# The game's frame of the stand-in as the Linux program draws it at 1920x1080: a black field,
# the checkered ball (orange and blue halves) in the middle and the checkered tile top left.
# Measured on the Linux program: drawn box 1123x936 at (276,36), 158 000 orange and 173 000 blue
# pixels, blue (0,59,227) at the centre.
check_game_frame() { # shot
  local shot=$1 box w h x y orange blue centre corner
  box=$(drawn_box "$shot")
  read -r w h x y <<<"$box"
  orange=$(count "$shot" 'r>0.7 && g>0.3 && g<0.7 && b<0.25')
  blue=$(count "$shot" 'b>0.7 && r<0.2 && g<0.5')
  centre=$(convert "$shot" -format '%[pixel:p{960,540}]' info: 2>/dev/null)
  corner=$(convert "$shot" -format '%[pixel:p{20,20}]' info: 2>/dev/null)
  echo "   drawn box ${w:-?}x${h:-?} at (${x:-?},${y:-?}); orange $orange, blue $blue pixels;" \
    "centre $centre, corner $corner"
  local ok=0
  within "$w" 1060 1190 && within "$h" 880 990 && within "$x" 250 300 && within "$y" 20 60 || ok=1
  within "$orange" 120000 200000 && within "$blue" 130000 215000 || ok=1
  [ "$corner" = "srgb(0,0,0)" ] || ok=1
  return $ok
}

# One run: the API's setting in the portable folder's graphics file (no file without one), the
# program started on the ROM, a screenshot once the game draws, then the ending and its status.
run_program() { # name, graphics API setting or ""
  local name=$1 api=$2 dir=$runs/$1 pid rc
  rm -rf "$dir"
  mkdir -p "$dir"
  touch "$dir/portable.txt"
  [ -z "$api" ] || printf '{ "api_option": "%s" }\n' "$api" >"$dir/graphics.json"
  (cd "$dir" && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw exec "$wine" "$exe" "$rom" >out.txt 2>err.txt) &
  pid=$!
  RUN_STARTED=0
  local i
  for i in $(seq 1 480); do
    if grep -qF "[cin:region] on" "$dir/err.txt" 2>/dev/null; then
      RUN_STARTED=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  if [ "$RUN_STARTED" -eq 1 ]; then
    # The first frames may show the framebuffer before it is drawn: screenshots are taken until
    # one shows the scene (or 20 s pass).
    for i in $(seq 1 20); do
      sleep 1
      import -window root "$dir/screenshot.png" 2>/dev/null || continue
      ${SHOT_CHECK:-true} "$dir/screenshot.png" >/dev/null 2>&1 && break
    done
    (cd "$dir" && "$wine" taskkill /im vornak2-ondrith.exe >taskkill.txt 2>&1)
  elif kill -0 "$pid" 2>/dev/null; then
    fail "$name: the game did not start within 120 s"
    import -window root "$dir/screenshot.png" 2>/dev/null || true
    (cd "$dir" && "$wine" taskkill /im vornak2-ondrith.exe >taskkill.txt 2>&1)
  fi
  for i in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name: still running 30 s after its window was closed"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  rc=$?
  RUN_STATUS=$rc
  echo "== Windows program under Wine, $name (${api:-no graphics file}): game started: $([ "$RUN_STARTED" -eq 1 ] && echo yes || echo no)," \
    "exit status $rc"
  grep -hE "Device Name|Falling back|Unable to|shader compiler|error has been|instead" "$dir/out.txt" "$dir/err.txt" 2>/dev/null |
    sort -u | head -n 8 | sed 's/^/   /'
  [ -f "$dir/screenshot.png" ] && echo "   screenshot: $dir/screenshot.png"
  return 0
}

"$wine" wineboot -i >/dev/null 2>&1 || true

# A run that must show the game's frame through Vulkan and end with status 0 when closed.
check_drawn_run() { # name
  local name=$1
  [ "$RUN_STARTED" -eq 1 ] || fail "$name: the game did not start"
  [ "$RUN_STATUS" -eq 0 ] || fail "$name: exit status $RUN_STATUS after its window was closed"
  if [ "$RUN_STARTED" -eq 1 ] && ! check_game_frame "$runs/$name/screenshot.png"; then
    fail "$name: the screenshot is not the stand-in's frame"
    text_of "$runs/$name/err.txt" | tail -n 20 >&2
  fi
  grep -qF "Device Name: llvmpipe" "$runs/$name/out.txt" || fail "$name: not drawn by the Vulkan device"
}

# The first start: no graphics file, so "Automatic", which gives Vulkan here without a Direct3D 12
# attempt.
SHOT_CHECK=check_game_frame run_program defaults ""
check_drawn_run defaults
! grep -qE "D3D12 device|Falling back|instead" "$runs/defaults/err.txt" || fail "defaults: a Direct3D 12 attempt or a fallback line"

SHOT_CHECK=check_game_frame run_program vulkan Vulkan
check_drawn_run vulkan

# Direct3D 12 in a build without its shaders (DXIL): Vulkan draws, after the line that says why.
SHOT_CHECK=check_game_frame run_program d3d12 D3D12
check_drawn_run d3d12
grep -qxF "The graphics API is set to D3D12, but this build holds no Direct3D 12 shaders (DXIL): using Vulkan instead." \
  <(tr -d '\r' <"$runs/d3d12/err.txt") || fail "d3d12: no line saying why Vulkan draws"
exit $status
