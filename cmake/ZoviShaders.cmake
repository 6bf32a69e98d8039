# SPIR-V shaders built from GLSL at build time and embedded as C++ byte arrays.
#
#   zovi_spirv_shaders(<target> SOURCES <file.vert|frag|comp|rgen|rmiss|rchit|rahit>...
#                      [VARIANTS "<name>|<source>|<DEFINE>[=<value>] ..."...] [INVERT_Y]
#                      [DEPENDS <included files>...] [SPECIALIZATION] [CHECK_TOOL <target>])
#
# SPECIALIZATION builds modules for the renderer's own specialisation optimizer: no optimisation
# in the compiler and a pass list that inlines, removes single-store and single-block locals and
# dead code but keeps loops in memory. CHECK_TOOL names an executable run on every module (given
# the module's path) that may rewrite it in place and fails the build when it rejects it.
#
# Each source is compiled with glslangValidator, optimised by spirv-opt with a fixed pass list and
# checked with spirv-val (Vulkan 1.2 environment, scalar block layout allowed: the device enables
# it). A variant builds one more module from a source under a name of its own with the given
# preprocessor definitions (several builds of one source). INVERT_Y defines ZOVI_INVERT_Y for
# vertex stages, whose sources then negate the position's y at the end, so that clip space
# matches the other back end's (the compiler's own option acts on HLSL only). The result is embedded in
# "<target>/<name>_<stage>.h" as `alignas(4) inline constexpr unsigned char <Name><Stage>SPIRV[]`
# plus `<Name><Stage>SPIRVSize`; <target> is an interface library whose include path holds these
# headers. Entry points are renamed by stage: VSMain, PSMain, CSMain, RayGen, Miss, ClosestHit,
# AnyHit.
#
# In script mode (cmake -DZOVI_EMBED_INPUT=... -DZOVI_EMBED_OUTPUT=... -DZOVI_EMBED_NAME=... -P)
# this file writes one such header.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ZOVI_EMBED_INPUT)
  file(READ ${ZOVI_EMBED_INPUT} _hex HEX)
  string(LENGTH "${_hex}" _length)
  math(EXPR _bytes "${_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _array "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " _array "${_array}")
  file(WRITE ${ZOVI_EMBED_OUTPUT}
    "// Generated from ${ZOVI_EMBED_SOURCE}; do not edit.\n"
    "#pragma once\n#include <cstddef>\n\n"
    "alignas(4) inline constexpr unsigned char ${ZOVI_EMBED_NAME}SPIRV[] = {\n    ${_array}\n};\n"
    "inline constexpr size_t ${ZOVI_EMBED_NAME}SPIRVSize = ${_bytes};\n")
  return()
endif()

find_program(ZOVI_GLSLANG glslangValidator REQUIRED)
find_program(ZOVI_SPIRV_OPT spirv-opt REQUIRED)
find_program(ZOVI_SPIRV_VAL spirv-val REQUIRED)
set(ZOVI_SHADERS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# The optimisation passes every shader goes through, in this order.
set(ZOVI_SPIRV_OPT_PASSES
  --merge-return
  --inline-entry-points-exhaustive
  --eliminate-dead-functions
  --private-to-local
  --scalar-replacement=100
  --convert-local-access-chains
  --ssa-rewrite
  --ccp
  --simplify-instructions
  --redundancy-elimination
  --eliminate-dead-code-aggressive
  --merge-blocks
  --cfg-cleanup
  --eliminate-dead-variables)

# The passes of the specialisation modules.
set(ZOVI_SPIRV_SPECIALIZATION_PASSES
  --merge-return
  --inline-entry-points-exhaustive
  --eliminate-dead-functions
  --eliminate-local-single-block
  --eliminate-local-single-store
  --eliminate-dead-code-aggressive)

function(zovi_spirv_shaders target)
  cmake_parse_arguments(A "INVERT_Y;SPECIALIZATION" "CHECK_TOOL" "SOURCES;VARIANTS;DEPENDS" ${ARGN})
  set(compile_options)
  set(passes ${ZOVI_SPIRV_OPT_PASSES})
  if(A_SPECIALIZATION)
    set(compile_options -Od)
    set(passes ${ZOVI_SPIRV_SPECIALIZATION_PASSES})
  endif()
  set(check_depends)
  if(A_CHECK_TOOL)
    set(check_depends ${A_CHECK_TOOL})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(headers)
  set(builds)
  foreach(source IN LISTS A_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    list(APPEND builds "${stem}|${source}|")
  endforeach()
  list(APPEND builds ${A_VARIANTS})
  foreach(build IN LISTS builds)
    string(REPLACE "|" ";" parts "${build}")
    list(GET parts 0 stem)
    list(GET parts 1 source)
    set(defines)
    list(LENGTH parts part_count)
    if(part_count GREATER 2)
      list(GET parts 2 define_text)
      separate_arguments(define_list UNIX_COMMAND "${define_text}")
      foreach(define IN LISTS define_list)
        list(APPEND defines -D${define})
      endforeach()
    endif()
    get_filename_component(abs ${source} ABSOLUTE)
    get_filename_component(ext ${source} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 stage)
    if(stage STREQUAL "vert")
      set(entry VSMain)
    elseif(stage STREQUAL "frag")
      set(entry PSMain)
    elseif(stage STREQUAL "comp")
      set(entry CSMain)
    elseif(stage STREQUAL "rgen")
      set(entry RayGen)
    elseif(stage STREQUAL "rmiss")
      set(entry Miss)
    elseif(stage STREQUAL "rchit")
      set(entry ClosestHit)
    elseif(stage STREQUAL "rahit")
      set(entry AnyHit)
    else()
      message(FATAL_ERROR "zovi_spirv_shaders: unknown shader stage of ${source}")
    endif()
    set(invert)
    if(A_INVERT_Y AND stage STREQUAL "vert")
      set(invert -DZOVI_INVERT_Y)
    endif()
    string(SUBSTRING ${stage} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${stage} 1 -1 rest)
    set(name "${stem}${first}${rest}")
    set(raw ${out_dir}/${stem}_${stage}.raw.spv)
    set(spv ${out_dir}/${stem}_${stage}.spv)
    set(header ${out_dir}/${stem}_${stage}.h)
    set(check_command)
    if(A_CHECK_TOOL)
      # The target by name: a cross build runs it through its emulator.
      set(check_command COMMAND ${A_CHECK_TOOL} ${spv})
    endif()
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${ZOVI_GLSLANG} -V --target-env vulkan1.2 --quiet ${compile_options} ${invert} ${defines} -e ${entry}
              --source-entrypoint main -o ${raw} ${abs}
      COMMAND ${ZOVI_SPIRV_OPT} --target-env=vulkan1.2 --scalar-block-layout ${passes} ${raw} -o ${spv}
      COMMAND ${ZOVI_SPIRV_VAL} --target-env vulkan1.2 --scalar-block-layout ${spv}
      ${check_command}
      COMMAND ${CMAKE_COMMAND} -DZOVI_EMBED_INPUT=${spv} -DZOVI_EMBED_OUTPUT=${header} -DZOVI_EMBED_NAME=${name}
              -DZOVI_EMBED_SOURCE=${source} -P ${ZOVI_SHADERS_SCRIPT}
      DEPENDS ${abs} ${ZOVI_SHADERS_SCRIPT} ${A_DEPENDS} ${check_depends}
      COMMENT "SPIR-V ${source}"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  add_custom_target(${target}_build DEPENDS ${headers})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${out_dir})
  add_dependencies(${target} ${target}_build)
endfunction()
