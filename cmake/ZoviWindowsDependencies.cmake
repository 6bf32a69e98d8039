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

# Windows programs carry their compiler runtime, so they run where no MinGW is installed.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-static>)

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
