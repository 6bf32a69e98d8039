#!/usr/bin/env bash
# Sets up the machine, builds the system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash tools/setup.sh; fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec ./build/default/tools/demo/zovi_demo "$@"
