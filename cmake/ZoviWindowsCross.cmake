# The Windows cross build: the render interface, the Direct3D 12 back end and its test program,
# warnings as errors. The rest of the system needs libraries that exist only as Linux packages.
enable_testing()
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(ZOVI_BUILD_BENCHMARKS OFF)

zovi_library(zovi_rhi SOURCES ${ZOVI_ROOT}/rhi/render_interface.cpp)
add_subdirectory(${ZOVI_ROOT}/rhi/d3d12 ${CMAKE_BINARY_DIR}/rhi/d3d12)
# Windows programs carry their runtime, so the test program runs where no MinGW is installed.
target_link_options(rhi_d3d12_tests PRIVATE -static)
