#!/usr/bin/env bash
# Sets up the machine, builds the system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash tools/setup.sh; fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
# Until the program's entry exists: the stand-in game, run headless for a number of display
# lists (default 60), printing one summary line.
exec ./build/default/shell/headless/zovi_headless "$@"
