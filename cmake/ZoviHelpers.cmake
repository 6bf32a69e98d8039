# Helpers shared by every component's CMakeLists.txt.
#
#   zovi_library(name [STATIC|INTERFACE] SOURCES ... [LIBS ...])
#       A component library. The repository root is on the include path, so headers are
#       included by their path from the root: #include "platform/vmem.h".
#   zovi_executable(name SOURCES ... [LIBS ...])
#   zovi_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_GTEST_MAIN] [SERIAL] [WINDOWS])
#       A GoogleTest program; every test is registered with CTest. WINDOWS: the program is one of
#       the Windows build's test programs (run under Wine); the Windows build defines the others
#       but builds them only when asked by name. Labels:
#         unit    fast, no display or GPU; also run under AddressSanitizer + UBSan in CI
#         tsan    also run under ThreadSanitizer in CI
#         gpu     needs the software Vulkan driver
#         display needs an X server (CI starts Xvfb)
#         slow    long-running
#   zovi_host_tool(name SOURCES ... [HOST_LIBS ...])
#       A program the build runs (a generator). Cross builds compile it for the build machine with
#       its own compiler; ${name}_RUN is the command to run and ${name}_DEPENDS what to depend on
#       (visible in every folder).
#   zovi_benchmark(name SOURCES ... [LIBS ...])
#   zovi_fuzzer(name SOURCES ... [LIBS ...] [INSTRUMENT targets...])
#       A libFuzzer program, built only with ZOVI_BUILD_FUZZERS=ON and clang. The INSTRUMENT
#       libraries (the code under test) get the coverage the fuzzer steers by.

set(ZOVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(_zovi_common target)
  target_include_directories(${target} PUBLIC ${ZOVI_ROOT})
  target_link_libraries(${target} PRIVATE zovi_warnings)
  target_link_libraries(${target} PUBLIC zovi_sanitize)
endfunction()

# Each library's sources compile together in batches of eight (one compiler run reads the shared
# headers once). Sources named APART compile on their own: their file-local names repeat a
# neighbour's, or they define macros before the headers they include.
option(ZOVI_LIBRARY_UNITY "Compile each library's sources together in batches" ON)
function(zovi_library name)
  cmake_parse_arguments(A "STATIC;INTERFACE" "" "SOURCES;LIBS;PRIVATE_LIBS;APART" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ZOVI_ROOT})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(ZOVI_LIBRARY_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # As in the test programs: a type of one source's anonymous namespace inside another's class.
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
    if(A_APART)
      set_source_files_properties(${A_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

function(zovi_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# How test programs name the build tree's files: Windows programs of a cross build run under Wine,
# which shows the build machine's root folder as drive Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(ZOVI_TEST_PATH_PREFIX "Z:")
else()
  set(ZOVI_TEST_PATH_PREFIX "")
endif()

function(zovi_host_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;HOST_LIBS" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    set(libs)
    foreach(lib IN LISTS A_HOST_LIBS)
      if(lib STREQUAL "xxhash")
        list(APPEND libs PkgConfig::XXHASH)
      else()
        list(APPEND libs ${lib})
      endif()
    endforeach()
    zovi_executable(${name} SOURCES ${A_SOURCES} LIBS ${libs})
    set(${name}_RUN $<TARGET_FILE:${name}> CACHE INTERNAL "")
    set(${name}_DEPENDS ${name} CACHE INTERNAL "")
    return()
  endif()
  find_program(ZOVI_HOST_CXX NAMES g++ c++ REQUIRED)
  set(out ${CMAKE_BINARY_DIR}/host-tools/${name})
  set(sources)
  foreach(source IN LISTS A_SOURCES)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
  list(TRANSFORM A_HOST_LIBS PREPEND -l OUTPUT_VARIABLE libs)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
    COMMAND ${ZOVI_HOST_CXX} -std=c++20 -O1 -I${ZOVI_ROOT} ${sources} ${libs} -o ${out}
    DEPENDS ${sources} VERBATIM)
  add_custom_target(${name} DEPENDS ${out})
  set(${name}_RUN ${out} CACHE INTERNAL "")
  set(${name}_DEPENDS ${name} ${out} CACHE INTERNAL "")
endfunction()

# The test programs' sources spend most of their parse on the same third-party and standard
# headers (the test framework, the JSON library, the containers). One precompiled header of them,
# made once per tree with the test programs' own options, is shared by every test program.
option(ZOVI_TEST_PCH "Share one precompiled header of common headers among the test programs" ON)
function(_zovi_test_pch target)
  if(NOT ZOVI_TEST_PCH OR NOT TARGET nlohmann_json::nlohmann_json)
    return()
  endif()
  if(NOT TARGET zovi_test_pch)
    add_executable(zovi_test_pch EXCLUDE_FROM_ALL ${ZOVI_ROOT}/cmake/test_pch_main.cpp)
    _zovi_common(zovi_test_pch)
    target_compile_options(zovi_test_pch PRIVATE ${ZOVI_TEST_COMPILE_OPTIONS})
    target_link_libraries(zovi_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    target_precompile_headers(zovi_test_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${ZOVI_ROOT}/cmake/test_pch.h>")
  endif()
  target_precompile_headers(${target} REUSE_FROM zovi_test_pch)
  # The shared header comes from the JSON library too, whether or not the program links it.
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
endfunction()

# A test program's sources compile as one or a few translation units: they share the framework's
# and the JSON library's template instantiations instead of making them once per source. A source
# that must stay apart (it defines macros others must not see) sets SKIP_UNITY_BUILD_INCLUSION.
option(ZOVI_TEST_UNITY "Compile each test program's sources together in batches" ON)
function(_zovi_test_unity target)
  if(NOT ZOVI_TEST_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # Inside a unity source every test source counts as an included file, for which GCC warns about
  # fixtures in anonymous namespaces; each source still has its own namespace in the program.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

function(zovi_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN;SERIAL;WINDOWS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(WIN32 AND NOT A_WINDOWS)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  _zovi_common(${name})
  target_compile_options(${name} PRIVATE ${ZOVI_TEST_COMPILE_OPTIONS})
  _zovi_test_pch(${name})
  _zovi_test_unity(${name})
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(WIN32 AND NOT A_WINDOWS)
    return()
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

option(ZOVI_BUILD_FUZZERS "Build the libFuzzer programs (clang only)" OFF)
function(zovi_fuzzer name)
  if(NOT ZOVI_BUILD_FUZZERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
  set(flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
  foreach(target IN LISTS A_INSTRUMENT)
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
  add_executable(${name} ${A_SOURCES})
  _zovi_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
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
