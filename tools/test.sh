#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the optimised build (warnings are errors) and the whole test suite;
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the concurrency tests again under ThreadSanitizer.
# Test runs overlap the next build: the optimised tree's GPU and display tests run beside its CPU
# tests, both beside the Windows cross build and the AddressSanitizer tree, the Windows programs
# run under Wine beside the AddressSanitizer tree, and each sanitizer suite runs while the next
# tree builds. A build beside test runs has a lower priority: the tests, many of which wait for a
# window, a frame or a child process within a limit, take the processor first. Each sanitizer
# tree builds only the test programs that run in it. At the end one line per stage gives its wall
# time.
# Usage: bash tools/test.sh [--quick]   (--quick: step 1 only)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# One line per stage with its wall time, printed at the end so a CI log shows where the time went.
run_start=$SECONDS
stages=()
stage() { # name, seconds
  stages+=("$(printf '%-44s %5d s' "$1" "$2")")
}
print_stages() {
  echo "== stage times (wall clock; test suites overlap the builds that follow them)"
  local line
  for line in "${stages[@]}"; do echo "   $line"; done
  echo "   $(printf '%-44s %5d s' "whole run" $((SECONDS - run_start)))"
}

setup_start=$SECONDS
if [ "$(id -u)" -eq 0 ]; then
  bash tools/setup.sh
else
  bash tools/setup.sh || echo "test: setup needs root; continuing with what is installed" >&2
fi
stage "set-up" $((SECONDS - setup_start))

jobs=$(nproc)
# LeakSanitizer: ignore what system libraries started by SDL keep for the process's life.
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
# Reuse compiled objects across clones of the tree (CI builds in a fresh folder).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
source tools/xvfb.sh
start_xvfb

logs=$(mktemp -d)
# (Only servers this shell started: "kill 0" would end the whole process group.)
trap 'rm -rf "$logs"; for pid in ${ZOVI_XVFB_PID:-} ${ZOVI_XVFB2_PID:-}; do kill "$pid" 2>/dev/null || true; done' EXIT
status=0
pending=()  # "pid name" of test runs in the background

# Configures a preset's tree. A tree first configured with another compiler is configured afresh:
# changing the compiler of a configured tree makes CMake drop its cache, and with it the preset's
# options, and a tree keeps the compiler of its first toolchain file. The compiler is the preset's
# own or its toolchain file's; the tree records the one it was configured with beside its cache.
configure() { # preset
  local preset=$1 cache="build/$1/CMakeCache.txt" variables want toolchain fresh=()
  variables=$(cmake --preset "$preset" -N 2>/dev/null)
  want=$(sed -n 's/^ *CMAKE_CXX_COMPILER="\(.*\)"$/\1/p' <<<"$variables")
  toolchain=$(sed -n 's/^ *CMAKE_TOOLCHAIN_FILE[:A-Z]*="\(.*\)"$/\1/p' <<<"$variables")
  if [ -z "$want" ] && [ -f "$toolchain" ]; then
    want=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$toolchain")
    want=${want##*/}
  fi
  if [ -f "$cache" ] && [ -n "$want" ] &&
      ! cat "build/$preset"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null |
        grep -q "^set(CMAKE_CXX_COMPILER \"\(.*/\)\?$want\")\$"; then
    fresh=(--fresh)
  fi
  cmake --preset "$preset" "${fresh[@]}" >/dev/null
}

build() { # preset, [niceness: a build beside timed test runs yields the processor to them]
  local preset=$1 niceness=${2:-0} start=$SECONDS
  configure "$preset"
  if ! nice -n "$niceness" cmake --build --preset "$preset" -j "$jobs"; then
    stage "build $preset (FAILED)" $((SECONDS - start))
    print_stages
    exit 1
  fi
  echo "== build $preset: $((SECONDS - start)) s"
  stage "build $preset" $((SECONDS - start))
}
tests_in_background() { # test preset, jobs
  # The suite's own wall time is written beside its log when it ends.
  (
    s=$SECONDS
    rc=0
    ctest --preset "$1" -j "$2" >"$logs/$1.log" 2>&1 || rc=$?
    echo $((SECONDS - s)) >"$logs/$1.time"
    exit $rc
  ) &
  pending+=("$! $1")
}
collect() { # waits for every background test run and prints its log
  local entry pid name
  for entry in "${pending[@]}"; do
    pid=${entry%% *}
    name=${entry#* }
    echo "== tests: $name"
    # A passing suite prints its summary; a failing one its whole log (each failing test's output).
    if wait "$pid"; then
      result=passed
      grep -E 'tests passed|Total Test time' "$logs/$name.log" || true
    else
      result=FAILED
      status=1
      cat "$logs/$name.log"
    fi
    echo "== tests: $name ($result)"
    stage "tests $name ($result)" "$(cat "$logs/$name.time" 2>/dev/null || echo 0)"
  done
  pending=()
}

# The Windows libraries the Windows tree links, built from Debian's source packages once per
# build folder (skipped when it holds them for the same versions already). They build beside the
# Linux tree, at a lower priority: they take the cores its links and generators leave idle.
windows_libraries=(googletest zlib zstd freetype sdl2 asmjit fmt xxhash imgui)
(
  s=$SECONDS
  rc=0
  ZOVI_WINDOWS_DEPS_JOBS="$jobs" nice -n 10 bash tools/windows_deps.sh "${windows_libraries[@]}" \
    >"$logs/windows-deps.log" 2>&1 || rc=$?
  echo $((SECONDS - s)) >"$logs/windows-deps.time"
  exit $rc
) &
windows_deps_pid=$!

build ci
# The GPU and display tests are few and serial; they run beside the CPU tests, and both run while
# the Windows tree and the sanitizer trees build.
tests_in_background ci-gpu-display 1
tests_in_background ci-cpu "$jobs"
if wait "$windows_deps_pid"; then
  deps_result=built
  tail -n 3 "$logs/windows-deps.log"
else
  deps_result=FAILED
  status=1
  cat "$logs/windows-deps.log"
fi
stage "Windows libraries ($deps_result; beside build ci)" "$(cat "$logs/windows-deps.time" 2>/dev/null || echo 0)"
# The Windows tree (the components of the top CMakeLists.txt's Windows list, the program and the
# Windows test programs): it must compile and link.
cross_start=$SECONDS
windows_built=1
configure windows-program
if ! nice -n 5 cmake --build --preset windows-program -j "$jobs"; then
  status=1
  windows_built=0
fi
stage "build windows-program" $((SECONDS - cross_start))

# The Windows test programs and the program itself under Wine. They mostly wait on Wine and the
# software driver, so they run beside the AddressSanitizer tree's build; their log is printed
# when it has been built. Each stage's wall time goes to a file the parent reads.
windows_runs() {
  local status=0 stages=$logs/windows-runs.stages
  # Its test program runs under Wine in a private prefix made once per run: on a private X server
  # Wine offers DXGI and a Direct3D 12 device over the Vulkan driver, so the device tests run;
  # with no display it offers no DXGI factory, and the device tests must skip cleanly. Wine has
  # an X server of its own, as the display tests run beside it on the first.
  start_second_xvfb || status=1
  wine_prefix=$(mktemp -d)
  wine_tests() { # label, env arguments...
    local label=$1
    shift
    if ! env "$@" WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
        build/windows-program/rhi/d3d12/rhi_d3d12_tests.exe --gtest_color=no >"$logs/wine.log" 2>&1; then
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
  local wine_start=$SECONDS
  wine_tests "display $ZOVI_XVFB2_DISPLAY" DISPLAY="$ZOVI_XVFB2_DISPLAY"
  wine_tests "no display" -u DISPLAY
  # The platform layer's Windows half, in the same prefix (it needs no display).
  if ! env -u DISPLAY WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
      build/windows-program/platform/platform_tests.exe --gtest_color=no >"$logs/wine-platform.log" 2>&1; then
    echo "== platform tests under Wine: FAILED"
    cat "$logs/wine-platform.log"
    status=1
  else
    echo "== platform tests under Wine: $(grep -E '^\[  PASSED' "$logs/wine-platform.log")"
  fi
  # The prefix's server and desktop of that run had no display: they end before the dialogs'
  # run, which would otherwise join them and be unable to make windows.
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  # Its file dialogs need windows: shown on the second X server and answered by the tests.
  if ! env DISPLAY="$ZOVI_XVFB2_DISPLAY" WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
      build/windows-program/platform/platform_tests.exe --gtest_color=no --gtest_filter='FileDialogDisplay.*' \
      >"$logs/wine-dialogs.log" 2>&1 || grep -q '^\[  SKIPPED' "$logs/wine-dialogs.log"; then
    echo "== platform dialog tests under Wine: FAILED"
    cat "$logs/wine-dialogs.log"
    status=1
  else
    echo "== platform dialog tests under Wine: $(grep -E '^\[  PASSED' "$logs/wine-dialogs.log")"
  fi
  # A Windows test program that needs the second X server: there a skip is a failure.
  wine_display_tests() { # name, program
    local name=$1 program=$2 log="$logs/wine-$1.log"
    if [ ! -f "$program" ]; then
      echo "== $name tests under Wine: FAILED (not built)"
      status=1
    elif ! env DISPLAY="$ZOVI_XVFB2_DISPLAY" WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 600 /usr/lib/wine/wine64 \
        "$program" --gtest_color=no >"$log" 2>&1 || grep -q '^\[  SKIPPED' "$log"; then
      echo "== $name tests under Wine: FAILED"
      cat "$log"
      status=1
    else
      echo "== $name tests under Wine: $(grep -E '^\[  PASSED' "$log")"
    fi
  }
  # The application window's Windows half (message hook, DPI, monitor, handles), and the
  # inspector's host-window and Direct3D 12 back ends.
  wine_display_tests window build/windows-program/renderer/app/zaph_window_win32_tests.exe
  wine_display_tests inspector build/windows-program/renderer/inspector/zaph_inspector_win32_tests.exe
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  # The Windows test programs of the runtime, the mod loader, the translator and the layers under
  # them, in the same prefix (no display).
  bash tools/wine_tests.sh build/windows-program "$wine_prefix" || status=1
  rm -rf "$wine_prefix" || true
  kill "$ZOVI_XVFB2_PID" 2>/dev/null || true
  echo "tests under Wine (in the background)|$((SECONDS - wine_start))" >>"$stages"
  # The program itself on the stand-in ROM, through Vulkan and through Direct3D 12, on an X
  # server and in a Wine prefix of its own; the Vulkan run's screenshot is checked.
  local program_start=$SECONDS
  bash tools/wine_program.sh build/windows-program || status=1
  echo "Windows program under Wine (in the background)|$((SECONDS - program_start))" >>"$stages"
  return $status
}
windows_runs_pid=
if [ $windows_built -eq 1 ] && [ -x /usr/lib/wine/wine64 ]; then
  windows_runs >"$logs/windows-runs.log" 2>&1 &
  windows_runs_pid=$!
elif [ $windows_built -eq 1 ]; then
  echo "== Windows programs under Wine: FAILED (no /usr/lib/wine/wine64; run tools/setup.sh)"
  status=1
fi
collect_windows_runs() { # prints the log of the Wine runs once they have ended
  [ -n "$windows_runs_pid" ] || return 0
  if ! wait "$windows_runs_pid"; then status=1; fi
  cat "$logs/windows-runs.log"
  local line
  [ -f "$logs/windows-runs.stages" ] || return 0
  while IFS= read -r line; do stage "${line%|*}" "${line##*|}"; done <"$logs/windows-runs.stages"
  windows_runs_pid=
}
if [ $quick -eq 1 ]; then
  collect_windows_runs
  collect
  print_stages
  exit $status
fi
build asan 5
collect_windows_runs
collect
tests_in_background asan "$jobs"
build tsan 5
collect
tests_in_background tsan "$jobs"
collect
print_stages
exit $status
