/*
 * Fills the plain D3D12 structures for ray tracing from the renderer's own descriptions, without
 * touching a device or keeping state. The geometry and instance packers take GPU addresses the
 * caller has already resolved. The binding-table functions build on each other: the stride comes
 * from the local root parameter count, and the layout multiplies it by each group's program count
 * to place the groups.
 */
#include "rhi/d3d12/d3d12_raytracing_records.h"

#include <cstring>

#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

// An index address of 0 together with an UNKNOWN index format describes non-indexed triangles in
// D3D12.
D3D12_RAYTRACING_GEOMETRY_DESC packGeometry(const RenderBottomLevelASMesh &mesh, uint64_t indexAddress,
                                            uint64_t vertexAddress) {
    D3D12_RAYTRACING_GEOMETRY_DESC g{};
    g.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    // Gathered in an integer because the flag enumerators are combined with |= and cast back once.
    uint32_t flags = D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;
    if (mesh.isOpaque) flags |= D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
    g.Flags = static_cast<D3D12_RAYTRACING_GEOMETRY_FLAGS>(flags);
    // A null transform address means the vertices are used as they are, with no extra matrix.
    g.Triangles.Transform3x4 = 0;
    g.Triangles.IndexFormat = toDXGI(mesh.indexFormat);
    g.Triangles.VertexFormat = toDXGI(mesh.vertexFormat);
    g.Triangles.IndexCount = mesh.indexCount;
    g.Triangles.VertexCount = mesh.vertexCount;
    g.Triangles.IndexBuffer = indexAddress;
    g.Triangles.VertexBuffer.StartAddress = vertexAddress;
    g.Triangles.VertexBuffer.StrideInBytes = mesh.vertexStride;
    return g;
}

// The transform is copied byte for byte, so the source must already be a row-major 3x4 float
// matrix of 48 bytes.
D3D12_RAYTRACING_INSTANCE_DESC packInstance(const RenderTopLevelASInstance &instance, uint64_t bottomLevelAddress) {
    D3D12_RAYTRACING_INSTANCE_DESC d{};
    std::memcpy(d.Transform, instance.transform, sizeof(d.Transform));
    // The D3D12 field is 24 bits wide, so higher bits are dropped: 0x01000005 becomes 5. The
    // hit-group contribution below has the same limit.
    d.InstanceID = instance.instanceID & 0xFFFFFF;
    d.InstanceMask = instance.instanceMask;
    d.InstanceContributionToHitGroupIndex = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
    d.Flags = instance.cullDisable ? D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE : 0;
    d.AccelerationStructure = bottomLevelAddress;
    return d;
}

// D3D12 treats the two preferences as mutually exclusive, and no choice is made here, so a caller
// should set at most one. With neither set the result is 0.
D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS buildFlags(bool preferFastBuild, bool preferFastTrace) {
    uint32_t flags = 0;
    if (preferFastBuild) flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
    if (preferFastTrace) flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    return static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(flags);
}

// Integer division drops the remainder, so the multiple need not be a power of two but must not be
// 0. For example, roundUp(72, 64) is 135 / 64 * 64 = 128.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// With 0 to 4 parameters the record fits in 64 bytes; a fifth makes 32 + 40 = 72, which rounds to
// 128.
uint32_t bindingTableStride(uint32_t localRootParameterCount) {
    return uint32_t(roundUp(32 + 8 * uint64_t(localRootParameterCount), 64));
}

// With stride 64 and 1, 2, 3 and 0 programs, the groups start at 0, 64, 192 and 384, and the
// return value is 384 rounded up to 512.
uint64_t layoutBindingTable(const RenderShaderBindingGroups &groups, uint32_t localRootParameterCount,
                            RenderShaderBindingGroupsInfo &info) {
    const uint32_t stride = bindingTableStride(localRootParameterCount);
    uint64_t offset = 0;
    // Each size is a multiple of the 64-byte-aligned stride, so the next group starts aligned
    // without padding. An empty group gets size 0 and shares its offset with the group after it.
    auto place = [&](const RenderShaderBindingGroup &group, RenderShaderBindingGroupInfo &out) {
        out.offset = offset;
        out.size = uint64_t(stride) * group.pipelineProgramsCount;
        out.stride = stride;
        out.startIndex = 0;
        offset += out.size;
    };
    place(groups.rayGen, info.rayGen);
    place(groups.miss, info.miss);
    place(groups.hitGroup, info.hitGroup);
    place(groups.callable, info.callable);
    return roundUp(offset, 256);
}

} // namespace tarnel
