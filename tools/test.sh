#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the optimised build (warnings are errors) and the whole test suite;
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the concurrency tests again under ThreadSanitizer.
# Usage: bash tools/test.sh [--quick]   (--quick: step 1 only)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

if [ "$(id -u)" -eq 0 ]; then
  bash tools/setup.sh
else
  bash tools/setup.sh || echo "test: setup needs root; continuing with what is installed" >&2
fi

jobs=$(nproc)
# LeakSanitizer: ignore what system libraries started by SDL keep for the process's life.
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
# Reuse compiled objects across clones of the tree (CI builds in a fresh folder).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
source tools/xvfb.sh
start_xvfb

status=0
run_suite() { # preset
  local preset=$1
  cmake --preset "$preset" >/dev/null
  local start=$SECONDS
  cmake --build --preset "$preset" -j "$jobs"
  echo "== build $preset: $((SECONDS - start)) s"
  echo "== tests: $preset"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
}

run_suite ci
# The Windows cross build of the render interface's Direct3D 12 back end: it must compile and link.
cmake --preset windows-cross >/dev/null
if ! cmake --build --preset windows-cross -j "$jobs"; then
  status=1
fi
if [ $quick -eq 0 ]; then
  run_suite asan
  run_suite tsan
fi
exit $status
