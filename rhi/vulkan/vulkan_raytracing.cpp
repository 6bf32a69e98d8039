// Acceleration structures, ray-tracing pipelines, shader binding tables and the build and trace
// commands.
#include <cstdio>
#include <cstring>

#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

namespace {

// Turns engine descriptions of ray-tracing geometry, shaders and tables into Vulkan objects and
// commands. Acceleration structures start in the two build-info setters, which translate the input
// and ask the driver for sizes; the caller then supplies a structure and scratch memory, and the
// build commands read the same build info. For tracing, the pipeline constructor numbers its
// shader groups and records their names, setShaderBindingTableInfo copies the handles of chosen
// groups into table bytes, and traceRays turns the resulting offsets into device addresses.
// Creation errors are printed and leave a null handle that later calls test for.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    return flags;
}

// Rounds up by integer division: 100 with 64 gives 163 / 64 = 2, so 128, while 128 stays 128. The
// multiple need not be a power of two, and a multiple of 0 returns the value unchanged instead of
// dividing by zero.
uint64_t roundUp(uint64_t value, uint64_t multiple) {
    return multiple == 0 ? value : (value + multiple - 1) / multiple * multiple;
}

// The pipeline constructor also compares the raw types 1 and 2 when it decides which symbols get a
// group of their own, so the numbering here and there must stay in step.
VkShaderStageFlagBits symbolStage(uint32_t type) {
    switch (type) {
    case 1: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case 2: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case 3: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case 4: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case 5: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case 6: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return static_cast<VkShaderStageFlagBits>(VulkanInvalidValue);
    }
}

}  // namespace

// Creates the structure object inside a range of an existing buffer; it allocates no memory and
// builds nothing. The buffer must outlive this object, and Vulkan wants the offset to be a
// multiple of 256. Missing ray-tracing support or a missing buffer is reported and leaves vk null.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
    const auto* buffer = static_cast<const VulkanBuffer*>(desc.buffer.ref);
    if (!device->capabilities.raytracing || buffer == nullptr || buffer->vk == VK_NULL_HANDLE) {
        printVulkanError("vkCreateAccelerationStructureKHR", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkAccelerationStructureCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    createInfo.buffer = buffer->vk;
    createInfo.offset = desc.buffer.offset;
    // Should be at least the accelerationStructureSize from the matching build info, and offset
    // plus size has to stay inside the buffer.
    createInfo.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL: createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR; break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default: createInfo.type = static_cast<VkAccelerationStructureTypeKHR>(VulkanInvalidValue); break;
    }
    VkResult result = vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // Reset so that the destructor and the build commands can rely on null meaning that
        // creation failed.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateAccelerationStructureKHR", result);
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    // Only the structure object goes; the buffer that stores it is left alone.
    if (vk != VK_NULL_HANDLE) vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
}

// Works in two stages: it translates each mesh to a Vulkan geometry and counts its triangles, then
// asks the driver how much memory the build needs. The geometries are kept as raw bytes in
// buildData, which buildBottomLevelAS casts back to the same struct, so both places must agree on
// the layout. Without ray-tracing support the geometries and counts are still filled in, but both
// sizes stay 0.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    buildInfo.buildData.resize(sizeof(VkAccelerationStructureGeometryKHR) * meshCount);
    buildInfo.meshPrimitiveCounts.resize(meshCount);
    auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    uint32_t primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        // Fields not set below stay zero; a zero transform address means the vertices are used
        // untransformed.
        VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // With this flag an any-hit shader runs at most once per primitive for a ray. Opaque
        // geometry skips any-hit shaders unless the ray or the instance overrides it.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        // The geometry data is a union, and the initializer above sets only the outer sType, so
        // the chosen member needs its own.
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
        triangles.vertexData.deviceAddress = deviceAddressOf(mesh.vertexBuffer);
        triangles.vertexStride = mesh.vertexStride;
        // This is the highest usable index, not a count: 24 vertices give 23. The test keeps an
        // empty mesh from wrapping round to 0xFFFFFFFF.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        // Triangles are counted from the indices when there are some, otherwise from the vertices:
        // 36 of either give 12. Integer division drops an incomplete last triangle.
        if (mesh.indexBuffer.ref != nullptr) {
            switch (mesh.indexFormat) {
            case RenderFormat::R32_UINT: triangles.indexType = VK_INDEX_TYPE_UINT32; break;
            case RenderFormat::R16_UINT: triangles.indexType = VK_INDEX_TYPE_UINT16; break;
            case RenderFormat::R8_UINT: triangles.indexType = VK_INDEX_TYPE_UINT8_EXT; break;
            default: triangles.indexType = static_cast<VkIndexType>(VulkanInvalidValue); break;
            }
            triangles.indexData.deviceAddress = deviceAddressOf(mesh.indexBuffer);
            buildInfo.meshPrimitiveCounts[i] = mesh.indexCount / 3;
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
            buildInfo.meshPrimitiveCounts[i] = mesh.vertexCount / 3;
        }
        primitiveCount += buildInfo.meshPrimitiveCounts[i];
        std::memcpy(&geometries[i], &geometry, sizeof(geometry));
    }
    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Cleared before the capability test, so a reused buildInfo does not carry old sizes out
    // through the early return.
    buildInfo.scratchSize = 0;
    buildInfo.accelerationStructureSize = 0;
    if (!capabilities.raytracing) return;

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    // The sizes hold only for a build with matching flags and geometry. That is why the two
    // preferences are stored in buildInfo and the build command derives its flags from them again.
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // The query works from formats, flags and the primitive count of each geometry. It reads no
    // vertex data, so the buffers may still be unfilled.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            buildInfo.meshPrimitiveCounts.data(), &sizes);
    // Rounding to 256 lets several structures sit one after another in a buffer: 1000 bytes become
    // 1024, and the next one starts at an offset Vulkan accepts.
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

// Writes one record per instance into instancesBufferData, then queries the sizes. The caller must
// get these bytes into the buffer it later passes to buildTopLevelAS, because the build reads the
// records from device memory and not from buildInfo.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    // The GPU reads the records with a fixed 64-byte layout, so a struct of another size has to
    // stop the compile.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    buildInfo.instancesBufferData.resize(sizeof(VkAccelerationStructureInstanceKHR) * instanceCount);
    auto* records = reinterpret_cast<VkAccelerationStructureInstanceKHR*>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        VkAccelerationStructureInstanceKHR record = {};
        // Copies 48 bytes, three rows of four floats, so the source must hold its matrix in that
        // row-major order.
        std::memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
        // The custom index and the table record offset are 24-bit fields that each share a 32-bit
        // word with an 8-bit one. The mask keeps the low bits: 0x1000001 becomes 1.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
        record.mask = instance.instanceMask;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        record.accelerationStructureReference = deviceAddressOf(instance.bottomLevelAS);
        std::memcpy(&records[i], &record, sizeof(record));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = 0;
    buildInfo.accelerationStructureSize = 0;
    if (!capabilities.raytracing) return;

    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // All instances form one geometry, so its primitive count is the instance count, passed below
    // as an array of one.
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);
    buildInfo.scratchSize = roundUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, 256);
}

// Collects stages and general groups from the libraries, then appends the hit groups, then creates
// the pipeline in one call. The order matters: hit groups refer to shaders by name, so the symbols
// must already be in stageIndices. A group's position in groups is its program index, which
// getProgram returns and the binding table uses. One ray generation symbol, one miss symbol and
// one hit group, in that order, get 0, 1 and 2.
VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, Type::RAYTRACING) {
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    if (!device->capabilities.raytracing || layout == nullptr || layout->vk == VK_NULL_HANDLE) {
        printVulkanError("vkCreateRayTracingPipelinesKHR", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    descriptorSetCount = static_cast<uint32_t>(layout->descriptorSetLayouts.size());

    // info points into the two vectors beside it, so the three have to live together until the
    // pipeline has been created.
    struct SymbolSpecialization {
        std::vector<VkSpecializationMapEntry> entries;
        std::vector<uint32_t> data;
        VkSpecializationInfo info = {};
    };
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // Held through pointers because the stages store the address of each info; when this vector
    // grows, the objects themselves do not move.
    std::vector<std::unique_ptr<SymbolSpecialization>> specializations;
    std::unordered_map<std::string, uint32_t> stageIndices;

    // A general group holds a single shader. The hit slots must be marked unused explicitly, since
    // 0 would name the first stage.
    auto generalGroup = [](uint32_t stageIndex) {
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
        group.generalShader = stageIndex;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };

    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        if (shader == nullptr || shader->vk == VK_NULL_HANDLE) {
            printVulkanError("vkCreateRayTracingPipelinesKHR", VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            stage.stage = symbolStage(symbol.type);
            stage.module = shader->vk;
            stage.pName = symbol.importName;
            if (symbol.specConstantsCount > 0) {
                auto spec = std::make_unique<SymbolSpecialization>();
                for (uint32_t c = 0; c < symbol.specConstantsCount; c++) {
                    // Constants are packed as 32-bit values, so the third one (c = 2) is read from
                    // byte 8.
                    spec->entries.push_back({symbol.specConstants[c].index, 4 * c, 4});
                    spec->data.push_back(symbol.specConstants[c].value);
                }
                // Taken once both vectors are complete, because a later push_back could move their
                // storage.
                spec->info = {symbol.specConstantsCount, spec->entries.data(), spec->data.size() * sizeof(uint32_t),
                              spec->data.data()};
                stage.pSpecializationInfo = &spec->info;
                specializations.push_back(std::move(spec));
            }
            const uint32_t stageIndex = static_cast<uint32_t>(stages.size());
            stages.push_back(stage);
            // The export name, when given, is what hit groups and getProgram look for; the import
            // name remains the entry point in the module. If a name repeats, the later symbol
            // replaces the earlier one in stageIndices.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            stageIndices[name] = stageIndex;
            // Ray generation and miss shaders are reached through a group of their own, while hit
            // shaders get theirs in the hit-group loop.
            if (symbol.type == 1 || symbol.type == 2) {
                nameProgramMap[name] = static_cast<uint32_t>(groups.size());
                groups.push_back(generalGroup(stageIndex));
            }
        }
    }

    // A null name stands for an absent stage, and a name that matches no symbol is treated the
    // same way, without an error.
    auto stageOf = [&](const char* name) -> uint32_t {
        if (name == nullptr) return VK_SHADER_UNUSED_KHR;
        auto it = stageIndices.find(name);
        return it != stageIndices.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // Read before the push, so size() is the index this group is about to take. A group
        // without a name still uses up an index but cannot be found by getProgram.
        if (hitGroup.hitGroupName != nullptr) nameProgramMap[hitGroup.hitGroupName] = static_cast<uint32_t>(groups.size());
        groups.push_back(group);
    }

    VkRayTracingPipelineCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    createInfo.stageCount = static_cast<uint32_t>(stages.size());
    createInfo.pStages = stages.data();
    createInfo.groupCount = static_cast<uint32_t>(groups.size());
    createInfo.pGroups = groups.data();
    // Goes to the driver as given; the device's maxRayRecursionDepth is the upper limit.
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    createInfo.layout = layout->vk;
    VkResult result =
        vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateRayTracingPipelinesKHR", result);
        return;
    }
    // Set only after success, so a failed pipeline reports no groups.
    groupCount = static_cast<uint32_t>(groups.size());
}

// Finds the group index of a ray generation, miss or hit group name. An unknown name gives 0,
// which is also the index of the first group, so ask only for names the pipeline defines.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    auto it = nameProgramMap.find(name);
    return {it != nameProgramMap.end() ? it->second : 0};
}

// Fetches the handles of all groups, lays out four regions, then copies one handle per requested
// program. The caller uploads tableBufferData and gives the region info to traceRays. An unusable
// pipeline or a driver error returns early and leaves tableInfo as it was.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) {
    const auto* rtPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    if (rtPipeline == nullptr || rtPipeline->type != VulkanPipeline::Type::RAYTRACING ||
        rtPipeline->vk == VK_NULL_HANDLE)
        return;
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    // Reused by later calls on the same thread; the driver refills it before it is read.
    thread_local std::vector<uint8_t> handles;
    handles.resize(size_t(handleSize) * rtPipeline->groupCount);
    VkResult result = vkGetRayTracingShaderGroupHandlesKHR(vk, rtPipeline->vk, 0, rtPipeline->groupCount,
                                                           handles.size(), handles.data());
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    // One stride serves all regions: a 32-byte handle with a handle alignment of 32 and a base
    // alignment of 64 gives 64. Region sizes are multiples of the stride, so each region also
    // starts at a base-aligned offset, as Vulkan requires.
    const uint64_t stride =
        roundUp(roundUp(handleSize, rtPipelineProperties.shaderGroupHandleAlignment),
                rtPipelineProperties.shaderGroupBaseAlignment);

    const RenderShaderBindingGroup* sources[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* regions[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    uint64_t offset = 0;
    for (int r = 0; r < 4; r++) {
        *regions[r] = {};
        // An empty group keeps its zeroed region and takes no space in the table.
        if (sources[r]->pipelineProgramsCount == 0) continue;
        // With a stride of 64, one ray generation, two miss and three hit programs start at 0, 64
        // and 192 and end at 384.
        regions[r]->offset = offset;
        regions[r]->stride = static_cast<uint32_t>(stride);
        regions[r]->size = stride * sources[r]->pipelineProgramsCount;
        regions[r]->startIndex = 0;
        offset += regions[r]->size;
    }
    // Can be sized only after the layout is known; 384 bytes become 512. The zero fill gives
    // padding and skipped records defined contents.
    tableInfo.tableBufferData.assign(roundUp(offset, 256), 0);
    for (int r = 0; r < 4; r++) {
        for (uint32_t i = 0; i < sources[r]->pipelineProgramsCount; i++) {
            const uint32_t group = sources[r]->pipelineProgramIndices[i];
            // An index beyond the fetched handles is skipped, and its record stays zeroed.
            if (group >= rtPipeline->groupCount) continue;
            // Handles are tightly packed in the source but a stride apart in the table: with sizes
            // 32 and 64, group 3 is read at byte 96, and record 1 is written 64 bytes into its
            // region.
            std::memcpy(tableInfo.tableBufferData.data() + regions[r]->offset + i * stride,
                        handles.data() + size_t(group) * handleSize, handleSize);
        }
    }
}

// Records a build from what setBottomLevelASBuildInfo produced, or returns silently if a
// precondition fails. The buffers involved must live until the GPU has run the build. No barrier
// is recorded here, so the caller has to synchronise before the structure is read.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    const auto* dst = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure);
    // The driver reads meshCount ranges, and one range is made per stored count; if the two
    // differed, it could read past the end.
    if (!recording() || dst == nullptr || dst->vk == VK_NULL_HANDLE || buildInfo.meshCount == 0 ||
        buildInfo.meshPrimitiveCounts.size() != buildInfo.meshCount)
        return;
    // Vulkan does not allow acceleration structure builds inside a render pass.
    endActiveRenderPass();
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = dst->vk;
    geometryInfo.geometryCount = buildInfo.meshCount;
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    // Needs at least scratchSize bytes that no overlapping build is using.
    geometryInfo.scratchData.deviceAddress = deviceAddressOf(scratchBuffer);
    // One range per geometry, as the build requires.
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    // The vector outlives the call, so counts from an earlier build must go first. The zeros are
    // extra primitive, vertex and transform offsets, not needed because the geometry addresses
    // already include theirs.
    ranges.clear();
    for (uint32_t count : buildInfo.meshPrimitiveCounts) ranges.push_back({count, 0, 0, 0});
    // The command expects one pointer to a range array per structure, hence the pointer to a
    // pointer for this single build.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

// Builds over the records in instancesBuffer, which must hold the bytes made by
// setTopLevelASBuildInfo. The geometry is set up anew because the size query had no instance
// address. The bottom-level structures that the records refer to must be built first, with a
// barrier in between.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    const auto* dst = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure);
    if (!recording() || dst == nullptr || dst->vk == VK_NULL_HANDLE) return;
    endActiveRenderPass();
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.data.deviceAddress = deviceAddressOf(instancesBuffer);
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = dst->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = deviceAddressOf(scratchBuffer);
    // The primitives of this geometry are the instances; a count of 0 builds an empty structure
    // that rays cannot hit.
    const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

// The table and its region info must have been made for the pipeline that is bound, since group
// handles belong to one pipeline.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    if (!recording() || !raytracingPipelineBound) return;
    const VkDeviceAddress tableAddress = deviceAddressOf(shaderBindingTable);
    // startIndex moves the start by whole records: a table at 0x10000 with offset 192, index 1 and
    // stride 64 gives 0x10100. An empty region stays all zero, so no address is formed for it.
    auto region = [tableAddress](const RenderShaderBindingGroupInfo& info) {
        VkStridedDeviceAddressRegionKHR result = {};
        if (info.size == 0) return result;
        result.deviceAddress = tableAddress + info.offset + uint64_t(info.startIndex) * info.stride;
        result.stride = info.stride;
        result.size = info.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(shaderBindingGroupsInfo.rayGen);
    // Vulkan demands that this region's size equal its stride, because a trace starts exactly one
    // ray generation shader. startIndex selects which one when the table holds several.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(shaderBindingGroupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(shaderBindingGroupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(shaderBindingGroupsInfo.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

}  // namespace tarnel
