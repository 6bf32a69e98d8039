# Libraries of the Windows build (the windows-program preset): the static libraries that
# tools/windows_deps.sh cross-builds from Debian's source packages into one prefix, and the
# header-only libraries taken from the Linux packages.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
if(DEFINED ENV{ZOVI_WINDOWS_DEPS})
  set(_zovi_deps_default "$ENV{ZOVI_WINDOWS_DEPS}/prefix")
else()
  set(_zovi_deps_default "${ZOVI_ROOT}/build/windows-deps/prefix")
endif()
set(ZOVI_WINDOWS_DEPS_PREFIX "${_zovi_deps_default}" CACHE PATH
    "Prefix of the Windows libraries built by tools/windows_deps.sh")
list(APPEND CMAKE_FIND_ROOT_PATH ${ZOVI_WINDOWS_DEPS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${ZOVI_WINDOWS_DEPS_PREFIX})

# Programs of this build that run here (the generators at build time, the tests under CTest) run
# under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOVI_ROOT}/tools/wine_exec.sh)

# Windows programs carry their compiler runtime, so they run where no MinGW is installed.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-static>)

find_package(Threads REQUIRED)
# pkg-config reads the prefix's own files only, never the Linux libraries'.
set(ENV{PKG_CONFIG_LIBDIR} ${ZOVI_WINDOWS_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig QUIET)
find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
  # Without the script's prefix, GoogleTest is compiled into this build from the Linux package's sources.
  message(STATUS "GoogleTest not in ${ZOVI_WINDOWS_DEPS_PREFIX} (tools/windows_deps.sh builds it): "
                 "building it from /usr/src/googletest")
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Header-only libraries come from the Linux packages. Their folders are linked one by one into a
# folder of the build tree: the system include folder itself must stay off the include path, where
# its C library headers would hide the cross compiler's.
set(ZOVI_LINUX_HEADERS ${CMAKE_BINARY_DIR}/linux-headers)
function(zovi_linux_headers target)  # target, entries of /usr/include...
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "Windows build: /usr/include/${entry} is missing; run tools/setup.sh")
    endif()
    if(NOT EXISTS ${ZOVI_LINUX_HEADERS}/${entry})
      get_filename_component(_dir ${ZOVI_LINUX_HEADERS}/${entry} DIRECTORY)
      file(MAKE_DIRECTORY ${_dir})
      file(CREATE_LINK /usr/include/${entry} ${ZOVI_LINUX_HEADERS}/${entry} SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${ZOVI_LINUX_HEADERS})
endfunction()
zovi_linux_headers(nlohmann_json::nlohmann_json nlohmann)
zovi_linux_headers(zovi_concurrentqueue concurrentqueue)
zovi_linux_headers(zovi_stb stb)
set(STB_INCLUDE_DIR ${ZOVI_LINUX_HEADERS})
# Vulkan, volk and the SPIR-V headers (the loader itself is Wine's or the system's vulkan-1.dll).
zovi_linux_headers(zovi_vulkan_headers vulkan vk_video volk.h spirv)
set(SPIRV_HEADERS_INCLUDE_DIR ${ZOVI_LINUX_HEADERS} CACHE PATH "The SPIR-V headers (linked from the Linux package)" FORCE)

# The static libraries of the script's prefix, under the names the Linux build gives them. A
# library missing there is said here; the components that link it then fail to configure.
function(zovi_prefix_library target library)  # target, library file name, libraries it links...
  find_library(_zovi_lib_${target} NAMES ${library} PATHS ${ZOVI_WINDOWS_DEPS_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _zovi_lib_${target})
    message(WARNING "Windows build: ${library} is not in ${ZOVI_WINDOWS_DEPS_PREFIX}/lib; "
                    "run tools/windows_deps.sh")
    return()
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(${target} INTERFACE ${_zovi_lib_${target}} ${ARGN})
  target_include_directories(${target} SYSTEM INTERFACE ${ZOVI_WINDOWS_DEPS_PREFIX}/include)
endfunction()
# One more include folder of a prefix library, when it is there.
function(zovi_prefix_include target dir)
  if(TARGET ${target})
    target_include_directories(${target} SYSTEM INTERFACE ${dir})
  endif()
endfunction()
zovi_prefix_library(ZLIB::ZLIB libz.a)
zovi_prefix_library(PkgConfig::ZSTD libzstd.a)
zovi_prefix_library(PkgConfig::XXHASH libxxhash.a)
zovi_prefix_library(PkgConfig::FREETYPE libfreetype.a ZLIB::ZLIB)
zovi_prefix_include(PkgConfig::FREETYPE ${ZOVI_WINDOWS_DEPS_PREFIX}/include/freetype2)
find_package(fmt CONFIG)
# ImGui and SDL2: only the program's upper half links them (ZOVI_WINDOWS_PROGRAM).
if(ZOVI_WINDOWS_PROGRAM)
  zovi_prefix_library(PkgConfig::IMGUI libimgui.a)
  zovi_prefix_include(PkgConfig::IMGUI ${ZOVI_WINDOWS_DEPS_PREFIX}/include/imgui)
  # ImGui's SDL and Vulkan back ends, as sources (Debian's layout keeps them beside its examples).
  set(ZOVI_IMGUI_BACKEND_SOURCES ${ZOVI_WINDOWS_DEPS_PREFIX}/share/imgui/backends)
  set(ZOVI_IMGUI_BACKEND_HEADERS ${ZOVI_WINDOWS_DEPS_PREFIX}/include/imgui/backends)
  # SDL2 as a static library with the system libraries it needs.
  find_package(SDL2 CONFIG)
  if(TARGET SDL2::SDL2-static AND NOT TARGET SDL2::SDL2)
    add_library(SDL2::SDL2 INTERFACE IMPORTED GLOBAL)
    target_link_libraries(SDL2::SDL2 INTERFACE SDL2::SDL2-static)
  endif()
endif()
