#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it for a number of seconds (default 10), then
# ends it by SIGTERM. With no display it starts a private X server and plays audio into a file.
# The first run passes the stand-in game's ROM, which the program then keeps; later runs open the
# launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-10}"
if [ "$(id -u)" -eq 0 ]; then bash tools/setup.sh; fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vornak2-ondrith standin_rom_files

program="$root/build/default/shell/program/vornak2-ondrith"
rom="$root/build/default/standin/standin.z64"
run="$root/build/default/run"
mkdir -p "$run"
cd "$run"

audio_file=""
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  unset DISPLAY
  source "$root/tools/xvfb.sh"
  start_xvfb
  audio_file="$run/audio.raw"
  rm -f "$audio_file"
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$audio_file"
fi

# The program's data folder as it chooses it; the stored ROM there means a run came before.
data="${XDG_DATA_HOME:-$HOME/.local/share}/vornak2-ondrith"
args=()
if [ ! -e "$data/vornak2.n64.us.1.0.z64" ]; then args=("$rom"); fi

"$program" "${args[@]}" &
pid=$!
sleep "$seconds"
import -window root "$run/screenshot.png" 2>/dev/null || true
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?

echo "vornak2-ondrith ran for $seconds s and ended with status $status."
if [ -n "$audio_file" ]; then
  echo "Audio (48000 Hz, 32-bit float stereo): $audio_file ($(stat -c %s "$audio_file" 2>/dev/null || echo 0) bytes)"
fi
if [ -f "$run/screenshot.png" ]; then echo "Screenshot: $run/screenshot.png"; fi
if [ -f "$run/saves/quick.vksav" ]; then echo "Quick save: $run/saves/quick.vksav"; fi
exit "$status"
