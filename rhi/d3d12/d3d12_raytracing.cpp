// Ray tracing: build information and builds of acceleration structures, pipelines as state
// objects, shader binding tables and ray dispatch.
#include <cstring>
#include <list>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_raytracing_records.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

// Serves both as the spacing of entries in programShaderIdentifiers and as the offset in a table
// record at which the root arguments begin.
constexpr uint32_t ShaderIdentifierSize = D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES;

// Asks the driver how much memory a build with these inputs needs. Both sizes are rounded up to
// 256, the alignment D3D12 demands of these addresses, so 1000 becomes 1024. Without the ray
// tracing device interface both stay 0, which a caller can take as no support.
void prebuildSizes(D3D12Device *device, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS &inputs,
                   uint64_t &scratchSize, uint64_t &structureSize) {
    scratchSize = structureSize = 0;
    if (device->d3d8 == nullptr) return;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    device->d3d8->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
    scratchSize = roundUp(info.ScratchDataSizeInBytes, 256);
    structureSize = roundUp(info.ResultDataMaxSizeInBytes, 256);
}

// Used for the size query as well as for the build itself, so both describe the same type, flags
// and count; the queried sizes hold only for matching inputs. The address of the geometry or
// instance data is left zero for the caller to fill in.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS buildInputs(
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE type, bool preferFastBuild, bool preferFastTrace, uint32_t count) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = type;
    inputs.Flags = buildFlags(preferFastBuild, preferFastTrace);
    inputs.NumDescs = count;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    return inputs;
}

// Returns 0 when there is no structure or its buffer isn't usable, and the build methods take 0 as
// a reason to record nothing. The offset is added because a structure may start partway into its
// buffer.
D3D12_GPU_VIRTUAL_ADDRESS structureAddress(const RenderAccelerationStructure *structure) {
    const auto *d3d12Structure = static_cast<const D3D12AccelerationStructure *>(structure);
    if (d3d12Structure == nullptr || usableBuffer(d3d12Structure->buffer) == nullptr) return 0;
    return d3d12Structure->buffer->d3d->GetGPUVirtualAddress() + d3d12Structure->offset;
}

} // namespace

void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo,
                                            const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
    // The byte vector is used as an array of D3D12 geometry descriptions, one per mesh.
    // buildBottomLevelAS reads the same bytes again, so buildInfo must be kept unchanged until
    // that call.
    buildInfo.buildData.resize(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC) * meshCount);
    auto *geometries = reinterpret_cast<D3D12_RAYTRACING_GEOMETRY_DESC *>(buildInfo.buildData.data());
    for (uint32_t i = 0; i < meshCount; i++) {
        // GPU addresses are stored here rather than buffer references, so the vertex and index
        // buffers must still exist at those addresses when the GPU runs the build.
        geometries[i] = packGeometry(meshes[i], gpuAddressOf(meshes[i].indexBuffer), gpuAddressOf(meshes[i].vertexBuffer));
    }
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = buildInputs(
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL, preferFastBuild, preferFastTrace, meshCount);
    inputs.pGeometryDescs = geometries;
    prebuildSizes(this, inputs, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo,
                                         const RenderTopLevelASInstance *instances, uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace) {
    // Instance records are 64 bytes each and the total is rounded up to 256: five instances need
    // 320 bytes and get 512. The padding is zero, and no instances give an empty vector. This is
    // CPU data; buildTopLevelAS reads the records from a GPU buffer, so the caller has to copy
    // them there first.
    buildInfo.instancesBufferData.assign(
        size_t(roundUp(uint64_t(sizeof(D3D12_RAYTRACING_INSTANCE_DESC)) * instanceCount, 256)), 0);
    auto *records = reinterpret_cast<D3D12_RAYTRACING_INSTANCE_DESC *>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        // Takes the address of the bottom level structure now, so its buffer must already be in
        // place. If it moves later, the records have to be packed again.
        records[i] = packInstance(instances[i], gpuAddressOf(instances[i].bottomLevelAS));
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // No instance address is set, because the size query depends on the number of instances and
    // not on their contents.
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = buildInputs(
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL, preferFastBuild, preferFastTrace, instanceCount);
    prebuildSizes(this, inputs, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo,
                                            const RenderShaderBindingGroups &groups, const RenderPipeline *pipeline,
                                            RenderDescriptorSet **descriptorSets, uint32_t descriptorSetCount) {
    const auto *raytracing = static_cast<const D3D12RaytracingPipeline *>(pipeline);
    // The cast above checks nothing, so the type field decides whether the object really is a ray
    // tracing pipeline. On any other pipeline tableInfo is left untouched.
    if (raytracing == nullptr || raytracing->type != D3D12Pipeline::Type::Raytracing) return;
    const D3D12PipelineLayout *layout = raytracing->pipelineLayout;
    const uint32_t parameters = layout != nullptr ? layout->rootParameterCount : 0;
    // The number of root parameters goes into the layout because each record carries arguments
    // after its shader identifier. The call also fills in the offsets and strides that writeGroup
    // and later traceRays depend on.
    const uint64_t tableSize = layoutBindingTable(groups, parameters, tableInfo.groups);
    // Zero filling matters: an identifier of all zeros tells D3D12 to run no shader, and arguments
    // that nothing below writes stay zero as well.
    tableInfo.tableBufferData.assign(size_t(tableSize), 0);
    auto writeGroup = [&](const RenderShaderBindingGroup &group, const RenderShaderBindingGroupInfo &info) {
        for (uint32_t i = 0; i < group.pipelineProgramsCount; i++) {
            // Records of a group lie one stride apart from the group's offset. With offset 128 and
            // stride 64, the third record starts at 256.
            uint8_t *record = tableInfo.tableBufferData.data() + info.offset + uint64_t(info.stride) * i;
            const uint32_t program = group.pipelineProgramIndices[i];
            if (uint64_t(program + 1) * ShaderIdentifierSize <= raytracing->programShaderIdentifiers.size()) {
                std::memcpy(record, raytracing->programShaderIdentifiers.data() + uint64_t(program) * ShaderIdentifierSize,
                            ShaderIdentifierSize);
            }
            if (layout == nullptr) continue;
            // Arguments are addressed as 8-byte slots numbered by root parameter, so parameter 2
            // lies 48 bytes into the record: 32 for the identifier and 16 for the two slots before
            // it.
            auto *arguments = reinterpret_cast<uint64_t *>(record + ShaderIdentifierSize);
            // Every record gets the same sets. The loop stops at the shorter of the given sets and
            // the layout's sets, since the root index vectors are read by set number.
            for (uint32_t s = 0; s < descriptorSetCount && s < layout->setCount; s++) {
                const auto *set = static_cast<const D3D12DescriptorSet *>(descriptorSets[s]);
                if (set == nullptr) continue;
                if (set->hasViews() && layout->setViewRootIndex[s] < parameters) {
                    // The descriptor heap address is written as a plain value, so the table data
                    // has to be built again if a set comes to occupy another heap range.
                    arguments[layout->setViewRootIndex[s]] = viewHeapAllocator->gpuHandle(set->viewOffset).ptr;
                }
                if (set->hasSamplers() && layout->setSamplerRootIndex[s] < parameters) {
                    arguments[layout->setSamplerRootIndex[s]] = samplerHeapAllocator->gpuHandle(set->samplerOffset).ptr;
                }
            }
        }
    };
    writeGroup(groups.rayGen, tableInfo.groups.rayGen);
    writeGroup(groups.miss, tableInfo.groups.miss);
    writeGroup(groups.hitGroup, tableInfo.groups.hitGroup);
    writeGroup(groups.callable, tableInfo.groups.callable);
}

// Command list.

void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo &buildInfo) {
    const D3D12_GPU_VIRTUAL_ADDRESS destination = structureAddress(dstAccelerationStructure);
    // Nothing is recorded and no error reported if the list isn't open, the ray tracing interface
    // is missing, or either the destination or the scratch buffer can't be used.
    if (!open || d3d4 == nullptr || destination == 0 || usableBuffer(scratchBuffer.ref) == nullptr) return;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.DestAccelerationStructureData = destination;
    build.ScratchAccelerationStructureData = gpuAddressOf(scratchBuffer);
    build.Inputs = buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL, buildInfo.preferFastBuild,
                               buildInfo.preferFastTrace, buildInfo.meshCount);
    // Reuses the descriptions packed by setBottomLevelASBuildInfo; meshCount must still match the
    // number stored there, since it tells D3D12 how many to read.
    build.Inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC *>(buildInfo.buildData.data());
    d3d4->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
}

// No barrier is recorded here. The caller must place one after the bottom level builds this one
// refers to, and after the build before any rays are traced against the result.
void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo &buildInfo) {
    const D3D12_GPU_VIRTUAL_ADDRESS destination = structureAddress(dstAccelerationStructure);
    if (!open || d3d4 == nullptr || destination == 0 || usableBuffer(scratchBuffer.ref) == nullptr ||
        usableBuffer(instancesBuffer.ref) == nullptr) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.DestAccelerationStructureData = destination;
    build.ScratchAccelerationStructureData = gpuAddressOf(scratchBuffer);
    build.Inputs = buildInputs(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL, buildInfo.preferFastBuild,
                               buildInfo.preferFastTrace, buildInfo.instanceCount);
    // Unlike the geometry descriptions of a bottom level build, which are read from CPU memory
    // while recording, the instance records are read by the GPU. The buffer must therefore hold
    // them by the time the list executes.
    build.Inputs.InstanceDescs = gpuAddressOf(instancesBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
}

// Needs a ray tracing pipeline set on the list beforehand. The offsets and strides must come from
// the setShaderBindingTableInfo call that produced the contents of shaderBindingTable, because
// they are applied to its address without further checks.
void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) {
    if (!open || !raytracingPipelineSet || usableBuffer(shaderBindingTable.ref) == nullptr) return;
    const D3D12_GPU_VIRTUAL_ADDRESS table = gpuAddressOf(shaderBindingTable);
    auto range = [table](const RenderShaderBindingGroupInfo &info) {
        D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE out{};
        // An empty group gives a range of zeros, which D3D12 accepts as an absent table. Otherwise
        // it would carry an address inside the table with no records behind it.
        if (info.size == 0) return out;
        out.StartAddress = table + info.offset + uint64_t(info.stride) * info.startIndex;
        out.SizeInBytes = info.size;
        out.StrideInBytes = info.stride;
        return out;
    };
    D3D12_DISPATCH_RAYS_DESC rays{};
    const D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE rayGen = range(shaderBindingGroupsInfo.rayGen);
    // D3D12 takes one ray generation record per dispatch and not a table, so there is no stride to
    // pass on.
    rays.RayGenerationShaderRecord.StartAddress = rayGen.StartAddress;
    rays.RayGenerationShaderRecord.SizeInBytes = rayGen.SizeInBytes;
    rays.MissShaderTable = range(shaderBindingGroupsInfo.miss);
    rays.HitGroupTable = range(shaderBindingGroupsInfo.hitGroup);
    rays.CallableShaderTable = range(shaderBindingGroupsInfo.callable);
    rays.Width = width;
    rays.Height = height;
    rays.Depth = depth;
    d3d4->DispatchRays(&rays);
}

// Pipeline.

D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device *device, const RenderRaytracingPipelineDesc &desc,
                                                 const RenderPipeline *previousPipeline)
    : D3D12Pipeline(device, Type::Raytracing), pipelineLayout(usableLayout(desc.pipelineLayout)) {
    // State objects need the newer device interface. Without it the failure is reported and the
    // pipeline stays empty: getProgram finds no name and there are no identifiers to copy into a
    // table.
    if (device->d3d8 == nullptr) {
        reportD3D12Failure("CreateStateObject", uint32_t(E_NOINTERFACE));
        return;
    }
    // A subobject holds only a pointer to its description, so every description made below has to
    // stay alive and in place until the state object is created.
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    // The association further down points at an element of this vector, so it must not reallocate
    // afterwards. At most seven subobjects follow the libraries and hit groups: two libraries and
    // three hit groups reserve 13 places and use up to 12.
    subobjects.reserve(size_t(desc.librariesCount) + desc.hitGroupsCount + 8);
    // Lists are used because their elements don't move as more are added. In a growing vector, the
    // descriptions and the characters of short strings would change address under the pointers
    // already handed out.
    std::list<std::vector<D3D12_EXPORT_DESC>> libraryExports;
    std::list<std::wstring> names;
    std::list<D3D12_DXIL_LIBRARY_DESC> libraries;
    // Keeps the converted text in names so the returned pointer outlives the call. Null stays
    // null, which is how a hit group leaves out one of its shaders.
    auto wide = [&](const char *text) -> const wchar_t * {
        if (text == nullptr) return nullptr;
        names.push_back(Utf8ToUtf16(text));
        return names.back().c_str();
    };
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary &library = desc.libraries[l];
        std::vector<D3D12_EXPORT_DESC> &exports = libraryExports.emplace_back();
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol &symbol = library.symbols[s];
            const char *exportName = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            D3D12_EXPORT_DESC exportDesc{};
            exportDesc.Name = wide(exportName);
            // A symbol with an export name is renamed: importing "main" as "shadowMiss" sets Name
            // to "shadowMiss" and ExportToRename to "main". Without one the import name is used as
            // it is and the rename stays null.
            exportDesc.ExportToRename = symbol.exportName != nullptr ? wide(symbol.importName) : nullptr;
            exports.push_back(exportDesc);
            exportNames.push_back(Utf8ToUtf16(exportName != nullptr ? exportName : ""));
            // A name seen before keeps its first index, so each distinct name has one slot in the
            // identifier array.
            if (exportName != nullptr && nameProgramMap.find(exportName) == nameProgramMap.end()) {
                // The right side is evaluated first, so the size is the number of names before
                // this one: the first gets 0, the second 1. Hit groups continue the same
                // numbering.
                nameProgramMap[exportName] = {uint32_t(nameProgramMap.size())};
            }
        }
        const auto *shader = static_cast<const D3D12Shader *>(library.shader);
        D3D12_DXIL_LIBRARY_DESC &dxil = libraries.emplace_back();
        dxil.DXILLibrary = {shader != nullptr && !shader->d3d.empty() ? shader->d3d.data() : nullptr,
                            shader != nullptr ? shader->d3d.size() : 0};
        // Taken after the loop, when the vector has stopped growing, so the pointer on the next
        // line stays valid. With no symbols listed, D3D12 exports everything in the library, but
        // those names get no program index here.
        dxil.NumExports = UINT(exports.size());
        dxil.pExports = exports.empty() ? nullptr : exports.data();
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &dxil});
    }
    std::list<D3D12_HIT_GROUP_DESC> hitGroups;
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup &group = desc.hitGroups[h];
        D3D12_HIT_GROUP_DESC &hitGroup = hitGroups.emplace_back();
        hitGroup.HitGroupExport = wide(group.hitGroupName);
        hitGroup.Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
        hitGroup.ClosestHitShaderImport = wide(group.closestHitName);
        hitGroup.AnyHitShaderImport = wide(group.anyHitName);
        hitGroup.IntersectionShaderImport = wide(group.intersectionName);
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroup});
        // Only the group's own name is recorded, because D3D12 gives an identifier to the group as
        // a whole and not to the shaders in it.
        if (group.hitGroupName != nullptr) {
            exportNames.push_back(Utf8ToUtf16(group.hitGroupName));
            if (nameProgramMap.find(group.hitGroupName) == nameProgramMap.end()) {
                nameProgramMap[group.hitGroupName] = {uint32_t(nameProgramMap.size())};
            }
        }
    }
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{desc.maxPayloadSize, desc.maxAttributeSize};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});

    // The pipeline layout is attached as a local root signature, which is why its arguments are
    // read from the table records that setShaderBindingTableInfo fills.
    D3D12_LOCAL_ROOT_SIGNATURE localRoot{pipelineLayout != nullptr ? pipelineLayout->rootSignature : nullptr};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localRoot});
    std::vector<const wchar_t *> associatedNames;
    // These pointers refer to the strings in exportNames, so nothing may be added to that vector
    // from here until the state object exists.
    for (const std::wstring &name : exportNames) associatedNames.push_back(name.c_str());
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{};
    // Must be taken directly after the local root signature is pushed, since back() has to be that
    // very element. D3D12 requires the pointer to lead into the array passed as pSubobjects, not
    // to a copy.
    association.pSubobjectToAssociate = &subobjects.back();
    association.NumExports = UINT(associatedNames.size());
    association.pExports = associatedNames.empty() ? nullptr : associatedNames.data();
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association});

    D3D12_GLOBAL_ROOT_SIGNATURE dummyGlobal{device->rtDummyGlobalPipelineLayout != nullptr
                                                ? device->rtDummyGlobalPipelineLayout->rootSignature
                                                : nullptr};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &dummyGlobal});
    // This second local root signature isn't named by the association above, so it doesn't replace
    // the layout's signature for the exports listed there.
    D3D12_LOCAL_ROOT_SIGNATURE dummyLocal{device->rtDummyLocalPipelineLayout != nullptr
                                              ? device->rtDummyLocalPipelineLayout->rootSignature
                                              : nullptr};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &dummyLocal});
    D3D12_STATE_OBJECT_CONFIG stateConfig{desc.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS
                                                                  : D3D12_STATE_OBJECT_FLAG_NONE};
    // The flag must be present when an object is first created if it is to be extended later, so
    // updates have to be enabled on the earlier pipeline too.
    if (desc.stateUpdateEnabled) {
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &stateConfig});
    }
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{desc.maxRecursionDepth};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    D3D12_STATE_OBJECT_DESC stateDesc{};
    stateDesc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
    stateDesc.NumSubobjects = UINT(subobjects.size());
    stateDesc.pSubobjects = subobjects.data();
    const auto *previous = static_cast<const D3D12RaytracingPipeline *>(previousPipeline);
    // Extends the earlier state object when updates are enabled and one exists; otherwise a
    // complete new one is created. Program indices count only the names in this desc, so those
    // obtained from the previous pipeline must be looked up again.
    if (desc.stateUpdateEnabled && previous != nullptr && previous->stateObject != nullptr) {
        const HRESULT res = device->d3d8->AddToStateObject(&stateDesc, previous->stateObject, __uuidof(ID3D12StateObject),
                                                           reinterpret_cast<void **>(&stateObject));
        if (FAILED(res)) {
            stateObject = nullptr;
            reportD3D12Failure("AddToStateObject", uint32_t(res));
            return;
        }
    } else {
        const HRESULT res = device->d3d8->CreateStateObject(&stateDesc, __uuidof(ID3D12StateObject),
                                                            reinterpret_cast<void **>(&stateObject));
        if (FAILED(res)) {
            // Reset so that setName and the destructor can rely on null meaning no object. Names
            // stay registered after a failure, but the identifier array is empty.
            stateObject = nullptr;
            reportD3D12Failure("CreateStateObject", uint32_t(res));
            return;
        }
    }
    // The properties interface holds its own reference, so the destructor releases both pointers.
    const HRESULT res = stateObject->QueryInterface(__uuidof(ID3D12StateObjectProperties),
                                                    reinterpret_cast<void **>(&stateObjectProperties));
    if (FAILED(res)) {
        stateObjectProperties = nullptr;
        reportD3D12Failure("QueryInterface", uint32_t(res));
        return;
    }
    // One 32-byte slot per distinct name, placed by program index: three programs take 96 bytes
    // and index 2 starts at byte 64. The map's iteration order therefore has no effect on the
    // layout.
    programShaderIdentifiers.assign(nameProgramMap.size() * ShaderIdentifierSize, 0);
    for (const auto &[name, program] : nameProgramMap) {
        const void *identifier = stateObjectProperties->GetShaderIdentifier(Utf8ToUtf16(name).c_str());
        // D3D12 returns null for exports that can't stand in a table by themselves, such as a
        // closest hit shader. Their slots stay zero, and a record made from one runs no shader.
        if (identifier != nullptr) {
            std::memcpy(programShaderIdentifiers.data() + uint64_t(program.programIndex) * ShaderIdentifierSize,
                        identifier, ShaderIdentifierSize);
        }
    }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
    releaseCom(stateObjectProperties);
    releaseCom(stateObject);
}

void D3D12RaytracingPipeline::setName(const std::string &name) const {
    if (stateObject != nullptr) stateObject->SetName(Utf8ToUtf16(name).c_str());
}

// An unknown name gives a default program rather than an error. Indices belong to this pipeline
// alone and are meant for the groups passed to setShaderBindingTableInfo with it.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string &name) const {
    const auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : RenderPipelineProgram{};
}

} // namespace tarnel
