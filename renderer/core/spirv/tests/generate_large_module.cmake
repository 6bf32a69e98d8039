# Writes the assembly of a large fragment shader steered by five specialization constants: a
# chain of selections and switches whose arms do float arithmetic and merge through phis, about
# the size of the renderer's raster shaders. Usage: cmake -DOUTPUT=<file.spvasm> -DBLOCKS=<n> -P
set(text "               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main \"main\" %in %out
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %in Location 0
               OpDecorate %out Location 0
")
foreach(s RANGE 4)
  string(APPEND text "               OpDecorate %spec${s} SpecId ${s}\n")
endforeach()
string(APPEND text "       %void = OpTypeVoid
     %fnvoid = OpTypeFunction %void
        %int = OpTypeInt 32 1
       %bool = OpTypeBool
      %float = OpTypeFloat 32
     %ptr_in = OpTypePointer Input %float
    %ptr_out = OpTypePointer Output %float
         %in = OpVariable %ptr_in Input
        %out = OpVariable %ptr_out Output
      %f_two = OpConstant %float 2
")
foreach(s RANGE 4)
  string(APPEND text "      %spec${s} = OpSpecConstant %int 0\n")
endforeach()
foreach(k RANGE 7)
  string(APPEND text "         %k${k} = OpConstant %int ${k}\n")
endforeach()
string(APPEND text "       %main = OpFunction %void None %fnvoid
      %entry = OpLabel
       %acc0 = OpLoad %float %in
")
math(EXPR last "${BLOCKS} - 1")
foreach(b RANGE ${last})
  math(EXPR next "${b} + 1")
  math(EXPR spec "${b} % 5")
  math(EXPR k "${b} % 8")
  math(EXPR kind "${b} % 8")
  if(kind EQUAL 7)
    string(APPEND text "               OpSelectionMerge %m${b} None
               OpSwitch %spec${spec} %d${b} 1 %s${b}a 2 %s${b}b 3 %s${b}c
      %s${b}a = OpLabel
      %va${b} = OpFMul %float %acc${b} %f_two
               OpBranch %m${b}
      %s${b}b = OpLabel
      %vb${b} = OpFAdd %float %acc${b} %f_two
               OpBranch %m${b}
      %s${b}c = OpLabel
      %vc${b} = OpFSub %float %acc${b} %f_two
               OpBranch %m${b}
       %d${b} = OpLabel
      %vd${b} = OpFDiv %float %acc${b} %f_two
               OpBranch %m${b}
       %m${b} = OpLabel
    %acc${next} = OpPhi %float %va${b} %s${b}a %vb${b} %s${b}b %vc${b} %s${b}c %vd${b} %d${b}
")
  else()
    string(APPEND text "       %c${b} = OpIEqual %bool %spec${spec} %k${k}
               OpSelectionMerge %m${b} None
               OpBranchConditional %c${b} %t${b} %f${b}
       %t${b} = OpLabel
      %ta${b} = OpFMul %float %acc${b} %f_two
      %tb${b} = OpFAdd %float %ta${b} %acc0
               OpBranch %m${b}
       %f${b} = OpLabel
      %fa${b} = OpFSub %float %acc${b} %acc0
               OpBranch %m${b}
       %m${b} = OpLabel
    %acc${next} = OpPhi %float %tb${b} %t${b} %fa${b} %f${b}
")
  endif()
endforeach()
string(APPEND text "               OpStore %out %acc${BLOCKS}
               OpReturn
               OpFunctionEnd
")
file(WRITE ${OUTPUT} "${text}")
