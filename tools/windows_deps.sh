#!/usr/bin/env bash
# Builds the Windows libraries of the cross build from Debian's source packages with the MinGW-w64
# toolchain, each into one prefix inside the build folder. Nothing prebuilt is downloaded: apt
# fetches the source packages, which it checks against the archive's signed indexes, and each is
# built here as a static library, by the Windows tree's own compiler (cmake/mingw-clang). A library
# already built from the same source version by the same compiler is skipped.
# Usage: bash tools/windows_deps.sh [library ...]   (default: googletest)
#   libraries: googletest zlib zstd freetype sdl2 asmjit fmt xxhash imgui
#   ZOVI_WINDOWS_DEPS: the folder (default build/windows-deps); the prefix is its "prefix" folder.
#   ZOVI_WINDOWS_DEPS_JOBS: parallel compile jobs (default: the number of processors).
set -euo pipefail
source "$(dirname "$0")/debian_sources.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${ZOVI_WINDOWS_DEPS:-$root/build/windows-deps}
prefix=$deps/prefix
jobs=${ZOVI_WINDOWS_DEPS_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchain-mingw64.cmake
cxx=$root/cmake/mingw-clang/x86_64-w64-mingw32-clang++
libraries=("$@")
[ ${#libraries[@]} -eq 0 ] && libraries=(googletest)

# The Debian source package of each library, and the Linux package whose version it must match
# (so the Windows build compiles the same release as the headers the Linux build uses).
declare -A source_of=(
  [googletest]=googletest [zlib]=zlib [zstd]=libzstd [freetype]=freetype [sdl2]=libsdl2 [asmjit]=asmjit
  [fmt]=fmtlib [xxhash]=xxhash [imgui]=imgui
)
declare -A binary_of=(
  [googletest]=libgtest-dev [zlib]=zlib1g-dev [zstd]=libzstd-dev [freetype]=libfreetype-dev
  [sdl2]=libsdl2-dev [asmjit]=libasmjit-dev [fmt]=libfmt-dev [xxhash]=libxxhash-dev [imgui]=libimgui-dev
)

# Source entries beside the machine's binary ones: the URIs and Signed-By lines of its own Debian
# entry (the first stanza that serves the plain bookworm suite), with that stanza's suites.
add_source_entry() {
  local out=/etc/apt/sources.list.d/zovi-sources.sources
  [ -f "$out" ] && return 1
  if [ "$(id -u)" -ne 0 ]; then
    echo "windows-deps: no source entries in apt's lists; run as root once to add them" >&2
    exit 1
  fi
  if ! debian_source_entry deb-src "" "$out"; then
    echo "windows-deps: cannot add source entries" >&2
    exit 1
  fi
  return 0
}

# The source version to build: the one the Linux package was built from when the archive still
# serves it, else the newest the archive serves.
source_version() { # library
  local lib=$1 wanted available
  wanted=$(dpkg-query -W -f='${source:Version}' "${binary_of[$lib]}" 2>/dev/null || true)
  available=$(apt-cache showsrc "${source_of[$lib]}" 2>/dev/null | awk '/^Version:/ { print $2 }')
  if [ -n "$wanted" ] && grep -qxF "$wanted" <<<"$available"; then
    echo "$wanted"
  else
    sort -V <<<"$available" | tail -n 1
  fi
}

# Fetches and unpacks a source package into $deps/src; prints the unpacked folder.
fetch() { # library, version
  local lib=$1 version=$2 package=${source_of[$1]}
  local dir=$deps/src/$package-${version#*:}
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$deps/src/fetch-$package"
    mkdir -p "$deps/src/fetch-$package"
    # As root, apt downloads as its own unprivileged user, which must be able to write there.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$deps/src/fetch-$package"; fi
    # Only the package's own files: apt checks each against the signed index.
    (cd "$deps/src/fetch-$package" && apt-get source -q --download-only "$package=$version" >&2)
    dpkg-source -x "$deps/src/fetch-$package/"*.dsc "$dir" >&2
    rm -rf "$deps/src/fetch-$package"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# Each step must succeed (the callers test the result, which turns off the shell's stop on error).
cmake_configure() { # source folder, build folder, cmake arguments...
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

cmake_build() { # source folder, build folder, cmake arguments...
  cmake_configure "$@" &&
    cmake --build "$2" -j "$jobs" >/dev/null &&
    cmake --install "$2" >/dev/null
}

# The back ends ImGui ships as sources that the program compiles: SDL and Vulkan everywhere, the
# host window and Direct3D 12 on Windows.
imgui_backends=(sdl vulkan win32 dx12)

imgui_build() { # source folder, build folder
  local source=$1 build=$2 file objects=()
  rm -rf "$build" && mkdir -p "$build" "$prefix/include/imgui/backends" "$prefix/lib" "$prefix/share/imgui/backends" ||
    return 1
  for file in imgui imgui_draw imgui_tables imgui_widgets imgui_demo; do objects+=("$build/$file.o"); done
  printf '%s\n' imgui imgui_draw imgui_tables imgui_widgets imgui_demo |
    xargs -P "$jobs" -I{} "$cxx" -O2 -DNDEBUG -I"$source" -c "$source/{}.cpp" -o "$build/{}.o" ||
    return 1
  rm -f "$prefix/lib/libimgui.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libimgui.a" "${objects[@]}" &&
    cp "$source"/*.h "$prefix/include/imgui/" &&
    for file in "${imgui_backends[@]}"; do
      cp "$source/backends/imgui_impl_$file.h" "$prefix/include/imgui/backends/" &&
        cp "$source/backends/imgui_impl_$file.cpp" "$prefix/share/imgui/backends/" || return 1
    done
}

build_library() { # library, unpacked source folder
  local lib=$1 source=$2 build=$deps/build/$1
  case $lib in
    googletest) cmake_build "$source" "$build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF ;;
    # zlib's CMake build always makes the DLL as well: only the static library is built and installed.
    zlib) cmake_configure "$source" "$build" &&
          cmake --build "$build" -j "$jobs" --target zlibstatic >/dev/null &&
          mkdir -p "$prefix/include" "$prefix/lib" &&
          cp "$source/zlib.h" "$build/zconf.h" "$prefix/include/" &&
          cp "$build/libzlibstatic.a" "$prefix/lib/libz.a" ;;
    zstd) cmake_build "$source/build/cmake" "$build" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF \
            -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON ;;
    # Compressed fonts through the zlib built here (its own copy would clash with it at link time).
    freetype) cmake_build "$source" "$build" -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" \
                -DZLIB_INCLUDE_DIR="$prefix/include" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
                -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON ;;
    sdl2) cmake_build "$source" "$build" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF ;;
    asmjit) cmake_build "$source" "$build" -DASMJIT_STATIC=ON -DASMJIT_TEST=OFF ;;
    fmt) cmake_build "$source" "$build" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON ;;
    xxhash) cmake_build "$source/cmake_unofficial" "$build" -DXXHASH_BUILD_XXHSUM=OFF ;;
    # The core library with its own copies of the rectangle packer and font rasteriser, headers in
    # include/imgui as the Linux package lays them out; the back ends stay sources
    # (share/imgui/backends), which the program compiles with its own Vulkan loader.
    imgui) imgui_build "$source" "$build" ;;
    *) echo "windows-deps: no recipe for $lib" >&2; return 1 ;;
  esac
}

if add_source_entry; then
  apt-get update -q >&2
fi
# FreeType links the zlib built here: zlib comes first, and a new zlib rebuilds FreeType.
declare -A needs=([freetype]=zlib)
ordered=()
for lib in "${libraries[@]}"; do
  need=${needs[$lib]:-}
  if [ -n "$need" ] && [[ " ${ordered[*]} " != *" $need "* ]]; then ordered+=("$need"); fi
  [[ " ${ordered[*]} " != *" $lib "* ]] && ordered+=("$lib")
done
libraries=("${ordered[@]}")
mkdir -p "$prefix/share/zovi-built" "$deps/src" "$deps/build"
compiler=$("$cxx" --version | head -n 1)
status=0
for lib in "${libraries[@]}"; do
  if [ -z "${source_of[$lib]:-}" ]; then
    echo "windows-deps: unknown library $lib (known: ${!source_of[*]})" >&2
    status=1
    continue
  fi
  version=$(source_version "$lib")
  if [ -z "$version" ]; then
    echo "windows-deps: the archive serves no source of ${source_of[$lib]}" >&2
    status=1
    continue
  fi
  stamp=$prefix/share/zovi-built/$lib
  built_as=$version
  need=${needs[$lib]:-}
  [ -n "$need" ] && built_as="$version with $need $(cat "$prefix/share/zovi-built/$need" 2>/dev/null)"
  # What a step installs is part of its record: a prefix built by a step that installed less is
  # built again.
  [ "$lib" = imgui ] && built_as="$built_as backends ${imgui_backends[*]}"
  # So is the compiler: a prefix built by another is built again.
  built_as="$built_as by $compiler"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$built_as" ]; then
    echo "windows-deps: $lib $version already built"
    continue
  fi
  start=$SECONDS
  cpu_before=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  rm -f "$stamp"
  if source=$(fetch "$lib" "$version") && build_library "$lib" "$source"; then
    echo "$built_as" >"$stamp"
    rm -rf "$deps/build/$lib"
    cpu_after=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
    echo "windows-deps: $lib $version built in $((SECONDS - start)) s" \
      "($(( (cpu_after - cpu_before) / $(getconf CLK_TCK) )) CPU s)"
  else
    echo "windows-deps: building $lib $version FAILED" >&2
    status=1
  fi
done
exit $status
