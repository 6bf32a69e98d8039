// The Direct3D 12 ray-tracing records the back end packs: triangle geometry and instance records,
// and the strides and layout of a shader binding table.
#pragma once

#include <cstdint>

#include "rhi/d3d12/d3d12_headers.h"
#include "rhi/render_types.h"

namespace tarnel {

// One triangle-geometry record of a bottom-level build; the buffer addresses are given.
D3D12_RAYTRACING_GEOMETRY_DESC packGeometry(const RenderBottomLevelASMesh &mesh, uint64_t indexAddress,
                                            uint64_t vertexAddress);
// One instance record of a top-level build; the bottom-level address is given.
D3D12_RAYTRACING_INSTANCE_DESC packInstance(const RenderTopLevelASInstance &instance, uint64_t bottomLevelAddress);

D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS buildFlags(bool preferFastBuild, bool preferFastTrace);
uint64_t roundUp(uint64_t value, uint64_t multiple);

// Record stride of a binding-table group: the 32-byte identifier plus 8 bytes per local root
// parameter, rounded up to 64.
uint32_t bindingTableStride(uint32_t localRootParameterCount);

// Lays the four groups out one after another; returns the table size rounded up to 256.
uint64_t layoutBindingTable(const RenderShaderBindingGroups &groups, uint32_t localRootParameterCount,
                            RenderShaderBindingGroupsInfo &info);

} // namespace tarnel
