#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the optimised build (warnings are errors) and the whole test suite;
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the concurrency tests again under ThreadSanitizer.
# Test runs overlap the next build: the GPU and display tests of step 1 run beside its CPU tests,
# and each suite runs while the next sanitizer tree builds. Each sanitizer tree builds only the
# test programs that run in it.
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

logs=$(mktemp -d)
trap 'rm -rf "$logs"; kill "${ZOVI_XVFB_PID:-0}" 2>/dev/null || true' EXIT
status=0
pending=()  # "pid name" of test runs in the background

build() { # preset
  local preset=$1 start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== build $preset: $((SECONDS - start)) s"
}
tests_in_background() { # test preset, jobs
  ctest --preset "$1" -j "$2" >"$logs/$1.log" 2>&1 &
  pending+=("$! $1")
}
collect() { # waits for every background test run and prints its log
  local entry pid name
  for entry in "${pending[@]}"; do
    pid=${entry%% *}
    name=${entry#* }
    if wait "$pid"; then result=passed; else result=FAILED; status=1; fi
    echo "== tests: $name ($result)"
    cat "$logs/$name.log"
  done
  pending=()
}

build ci
# The Windows libraries the cross build links, built from Debian's source packages once per build
# folder (skipped when it holds them for the same versions already).
if ! ZOVI_WINDOWS_DEPS_JOBS="$jobs" bash tools/windows_deps.sh googletest; then
  status=1
fi
# The Windows cross build of the platform layer and the render interface's Direct3D 12 back end:
# it must compile and link.
cmake --preset windows-cross >/dev/null
if ! cmake --build --preset windows-cross -j "$jobs"; then
  status=1
fi
# Its test program runs under Wine in a private prefix made once per run: on the private X server
# Wine offers DXGI and a Direct3D 12 device over the Vulkan driver, so the device tests run; with
# no display it offers no DXGI factory, and the device tests must skip cleanly.
if [ -x /usr/lib/wine/wine64 ]; then
  wine_prefix=$(mktemp -d)
  wine_tests() { # label, env arguments...
    local label=$1
    shift
    if ! env "$@" WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
        build/windows-cross/rhi/d3d12/rhi_d3d12_tests.exe --gtest_color=no >"$logs/wine.log" 2>&1; then
      echo "== Direct3D 12 tests under Wine ($label): FAILED"
      cat "$logs/wine.log"
      status=1
    else
      echo "== Direct3D 12 tests under Wine ($label): $(grep -E '^\[  PASSED' "$logs/wine.log")" \
        "$(grep -oE '^\[  SKIPPED \] [0-9]+ tests?' "$logs/wine.log" || true)"
    fi
    # The prefix's server and desktop end with the run, so the next run starts its own.
    WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  }
  wine_tests "display $DISPLAY" DISPLAY="$DISPLAY"
  wine_tests "no display" -u DISPLAY
  # The platform layer's Windows half, in the same prefix (it needs no display).
  if ! env -u DISPLAY WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
      build/windows-cross/platform/platform_tests.exe --gtest_color=no >"$logs/wine-platform.log" 2>&1; then
    echo "== platform tests under Wine: FAILED"
    cat "$logs/wine-platform.log"
    status=1
  else
    echo "== platform tests under Wine: $(grep -E '^\[  PASSED' "$logs/wine-platform.log")"
  fi
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$wine_prefix" || true
fi
# The GPU and display tests are few and serial; they run beside the CPU tests.
tests_in_background ci-gpu-display 1
if [ $quick -eq 1 ]; then
  tests_in_background ci-cpu "$jobs"
  collect
  exit $status
fi
tests_in_background ci-cpu "$jobs"
build asan
collect
tests_in_background asan "$jobs"
build tsan
collect
tests_in_background tsan "$jobs"
collect
exit $status
