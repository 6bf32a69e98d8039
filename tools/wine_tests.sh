#!/usr/bin/env bash
# Runs the Windows test programs of the runtime, the mod loader, the translator, the patches and the
# render interface (and the other test programs the Windows tree builds) under Wine, each in its
# own folder of the build tree as CTest runs them, with the environment of its CTest entry, in one
# private Wine prefix and with no display.
# Usage: bash tools/wine_tests.sh <windows build folder> [wine prefix]
#   Prints one line per program (passed and skipped counts) and the log of each that failed;
#   the exit status is 1 when any program failed. A program the tree does not hold (its component
#   is not in the top CMakeLists.txt's Windows list) is named and passed over.
set -uo pipefail
build=${1:?usage: wine_tests.sh <windows build folder> [wine prefix]}
build=$(cd "$build" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "wine-tests: no $wine"; exit 1; }
own_prefix=0
prefix=${2:-}
if [ -z "$prefix" ]; then
  prefix=$(mktemp -d)
  own_prefix=1
fi
logs=$(mktemp -d)
cleanup() {
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w 2>/dev/null || true
  [ $own_prefix -eq 1 ] && rm -rf "$prefix"
  rm -rf "$logs"
}
trap cleanup EXIT

# The programs, by their folders in the build tree.
programs=(
  libzovi/src/errors/zovi_errors_tests
  libzovi/src/base/zovi_base_tests
  libzovi/src/mods/zovi_mods_tests
  libzovi/src/mods/zovi_mods_front_tests
  libzovi/src/mods/zovi_mod_heap_tests
  libzovi/src/mods/zovi_mod_exports_tests
  libzovi/src/mods/zovi_mod_hooks_tests
  libzovi/src/mods/zovi_mod_loading_tests
  libzovi/src/runtime/zovi_runtime_state_tests
  libzovi/src/runtime/zovi_runtime_tests
  quelvo/quelvo_tests
  quelvo/quelvo_scheduling_tests
  quelvo/quelvo_services_tests
  quelvo/quelvo_gfx_thread_tests
  translator/translator_decoder_tests
  translator/translator_symbols_tests
  translator/translator_translate_tests
  translator/translator_live_tests
  translator/translator_differential_tests
  patches/patches_snapshot_tests
  patches/patches_camera_tests
  patches/patches_repair_tests
  patches/patches_switch_tests
  patches/patches_diagnostics_tests
  rhi/rhi_unit_tests
  rhi/rhi_allocator_concurrency_tests
  shell/zovi_shell_game_tests
  renderer/core/zaph_core_win32_tests
  # Without a display its tests skip (no DXGI factory); tools/test.sh runs it on one as well.
  renderer/inspector/zaph_inspector_win32_tests
)
# The environment each program's CTest entry gives it (ENVIRONMENT in its CMakeLists.txt), read
# from the tree's CTest list: one line per test, its name and its variables separated by tabs.
declare -A environment_of=()
while IFS=$'\t' read -r test_name test_environment; do
  environment_of[$test_name]=$test_environment
done < <(cd "$build" && ctest --show-only=json-v1 2>/dev/null | python3 -c '
import json, sys
for test in json.load(sys.stdin).get("tests", []):
    for p in test.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            print("\t".join([test["name"]] + p["value"]))
')
status=0
for program in "${programs[@]}"; do
  exe=$build/$program.exe
  name=$(basename "$program")
  if [ ! -f "$exe" ]; then
    echo "== $name under Wine: not built in $build"
    continue
  fi
  start=$SECONDS
  IFS=$'\t' read -r -a environment <<<"${environment_of[$name]:-}"
  if (cd "$(dirname "$exe")" && env -u DISPLAY "${environment[@]}" WINEPREFIX="$prefix" WINEDEBUG=-all timeout 600 \
      "$wine" "$exe" --gtest_color=no 2>&1 | tr -d '\r' >"$logs/$name.log"); then
    echo "== $name under Wine: $(grep -E '^\[  PASSED' "$logs/$name.log" | tail -n 1)" \
      "$(grep -oE '^\[  SKIPPED \] [0-9]+ tests?' "$logs/$name.log" | tail -n 1) ($((SECONDS - start)) s)"
    # Each skipped test with its reason (the line after the framework's "Skipped").
    awk '/^\[ RUN      \]/ { test = $4 } /: Skipped$/ { getline reason; print "     skipped " test ": " reason }' \
      "$logs/$name.log"
  else
    echo "== $name under Wine: FAILED ($((SECONDS - start)) s)"
    # The whole output of each failed test, then the log's end (where a crash or a hang shows).
    awk '/^\[ RUN      \]/ { block = "" } { block = block $0 "\n" }
         /^\[  FAILED  \] .*\(/ { printf "%s", block; block = "" }' "$logs/$name.log" | head -n 400
    echo "   ... the log's last lines:"
    tail -n 20 "$logs/$name.log"
    status=1
  fi
done
exit $status
