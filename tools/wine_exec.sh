#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the windows-program tree's emulator, through
# which its build-time generators and its CTest tests run. Wine's own messages are off, and the
# Wine prefix is a private one: ZOVI_WINEPREFIX when set, else the "wine-prefix" folder of the
# build tree the program is in (Wine makes it on first use).
# Usage: tools/wine_exec.sh PROGRAM.exe [arguments...]
set -euo pipefail
wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
  echo "wine-exec: Wine is not installed (tools/setup.sh installs it)" >&2
  exit 127
fi
prefix=${ZOVI_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  # The build tree is the nearest folder above the program that holds CMakeCache.txt.
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$(cd "$(dirname "$1")" && pwd)
  prefix=$dir/wine-prefix
fi
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
exec "$wine" "$@"
