# Helpers shared by every component's CMakeLists.txt.
#
#   zovi_library(name [STATIC|INTERFACE] SOURCES ... [LIBS ...])
#       A component library. The repository root is on the include path, so headers are
#       included by their path from the root: #include "platform/vmem.h".
#   zovi_executable(name SOURCES ... [LIBS ...])
#   zovi_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_GTEST_MAIN] [SERIAL])
#       A GoogleTest program; every test is registered with CTest. Labels:
#         unit    fast, no display or GPU; also run under AddressSanitizer + UBSan in CI
#         tsan    also run under ThreadSanitizer in CI
#         gpu     needs the software Vulkan driver
#         display needs an X server (CI starts Xvfb)
#         slow    long-running
#   zovi_benchmark(name SOURCES ... [LIBS ...])

set(ZOVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(_zovi_common target)
  target_include_directories(${target} PUBLIC ${ZOVI_ROOT})
  target_link_libraries(${target} PRIVATE zovi_warnings)
  target_link_libraries(${target} PUBLIC zovi_sanitize)
endfunction()

function(zovi_library name)
  cmake_parse_arguments(A "STATIC;INTERFACE" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ZOVI_ROOT})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

function(zovi_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

function(zovi_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _zovi_common(${name})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # One CTest test per program; GoogleTest runs the program's cases and reports each failure.
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  if(A_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(A_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZOVI_TESTS_${label} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZOVI_TESTS_ALL ${name})
endfunction()

function(zovi_benchmark name)
  if(NOT ZOVI_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY ZOVI_BENCHMARKS ${name})
endfunction()

# Aggregate targets that build only the test programs of one label: the sanitizer builds in CI
# build just these instead of the whole tree.
function(zovi_finish_test_groups)
  foreach(label unit tsan gpu display slow ALL)
    get_property(tests GLOBAL PROPERTY ZOVI_TESTS_${label})
    string(TOLOWER ${label} lower)
    add_custom_target(tests_${lower})
    if(tests)
      add_dependencies(tests_${lower} ${tests})
    endif()
  endforeach()
  get_property(benches GLOBAL PROPERTY ZOVI_BENCHMARKS)
  add_custom_target(benchmarks)
  if(benches)
    add_dependencies(benchmarks ${benches})
  endif()
endfunction()
