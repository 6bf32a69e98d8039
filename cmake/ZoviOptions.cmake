# Build options shared by every component.
option(ZOVI_WERROR "Treat warnings as errors" OFF)
set(ZOVI_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address;undefined' or 'thread'")
option(ZOVI_BUILD_BENCHMARKS "Build the benchmark programs" ON)
# The test programs' own sources are mostly test cases whose expansion the optimiser spends its
# time on; a tree may compile them with other options than the code under test (which keeps the
# tree's), e.g. a lower optimisation level.
set(ZOVI_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test programs' own sources")

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(ZOVI_CCACHE ccache)
if(ZOVI_CCACHE)
  # The compiler's own dependency output tells ccache the included files, so a miss costs no
  # extra preprocessor run; the test programs' precompiled header is cacheable only with the
  # sloppiness ccache's manual gives for it.
  set(_zovi_launcher env CCACHE_DEPEND=1 CCACHE_SLOPPINESS=pch_defines,time_macros ${ZOVI_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_zovi_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zovi_launcher})
endif()

add_library(zovi_warnings INTERFACE)
target_compile_options(zovi_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<BOOL:${ZOVI_WERROR}>:-Werror>)

add_library(zovi_sanitize INTERFACE)
if(ZOVI_SANITIZE)
  list(JOIN ZOVI_SANITIZE "," _zovi_san)
  target_compile_options(zovi_sanitize INTERFACE -fsanitize=${_zovi_san} -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(zovi_sanitize INTERFACE -fsanitize=${_zovi_san})
  # Code that must know which sanitizer watches it reads these (GCC and Clang name it apart).
  if("address" IN_LIST ZOVI_SANITIZE)
    target_compile_definitions(zovi_sanitize INTERFACE ZOVI_SANITIZE_ADDRESS=1)
  endif()
  if("thread" IN_LIST ZOVI_SANITIZE)
    target_compile_definitions(zovi_sanitize INTERFACE ZOVI_SANITIZE_THREAD=1)
  endif()
endif()
