# The Windows cross build: the platform layer, the render interface, the Direct3D 12 back end and
# their test programs, warnings as errors.
enable_testing()
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# The Windows libraries built from Debian's source packages by tools/windows_deps.sh.
set(ZOVI_WINDOWS_DEPS_PREFIX "${ZOVI_ROOT}/build/windows-deps/prefix" CACHE PATH
    "Prefix of the Windows libraries built by tools/windows_deps.sh")
list(APPEND CMAKE_FIND_ROOT_PATH ${ZOVI_WINDOWS_DEPS_PREFIX})
find_package(Threads REQUIRED)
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
set(ZOVI_BUILD_BENCHMARKS OFF)

add_subdirectory(${ZOVI_ROOT}/platform ${CMAKE_BINARY_DIR}/platform)
target_link_options(platform_tests PRIVATE -static)

zovi_library(zovi_rhi SOURCES ${ZOVI_ROOT}/rhi/render_interface.cpp)
add_subdirectory(${ZOVI_ROOT}/rhi/d3d12 ${CMAKE_BINARY_DIR}/rhi/d3d12)
# Windows programs carry their runtime, so the test program runs where no MinGW is installed.
target_link_options(rhi_d3d12_tests PRIVATE -static)
