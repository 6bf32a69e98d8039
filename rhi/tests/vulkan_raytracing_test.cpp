/*
 * Traces an 8 x 8 grid of rays against a two-triangle scene and checks the colour each ray wrote
 * to a buffer. The build infos are filled first because they give the sizes of the buffers the
 * acceleration structures live in, and the pipeline must exist before the shader binding table,
 * which is made from its program indices. One command list then builds the bottom structure,
 * builds the top one and traces, with barriers in between because each step reads what an earlier
 * one wrote. The results are compared on the CPU after the submit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "trace_rchit.h"
#include "trace_rgen.h"
#include "trace_rmiss.h"
#include "vulkan_test_support.h"

namespace tarnel::test {
namespace {

class VulkanRaytracingTest : public VulkanTest {};

// Two triangles cover the left half of [-1, 1]^2 at z = 0; rays go along +z from every cell of
// an 8 x 8 launch. Cells left of the middle hit (red, green = primitive id), the others miss (blue).
TEST_F(VulkanRaytracingTest, TracesHitsAndMissesThroughAnAccelerationStructure) {
    // ASSERT makes a device without ray tracing fail the test here, not skip it.
    ASSERT_TRUE(device().getCapabilities().raytracing);
    constexpr uint32_t Size = 8;
    // Corners as x, y, z: (-1, -1), (0, -1), (0, 1), (-1, 1). The indices split the rectangle
    // along the diagonal from corner 0 to corner 2.
    const float vertices[] = {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0};
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    auto vertexBuffer = uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto indexBuffer = uploadBuffer(indices, sizeof(indices), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);

    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = vertexBuffer.get();
    mesh.indexBuffer = indexBuffer.get();
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.indexFormat = RenderFormat::R32_UINT;
    mesh.vertexCount = 4;
    mesh.indexCount = 6;
    // Three floats of 4 bytes each; must agree with the vertex format.
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    RenderBottomLevelASBuildInfo bottomInfo;
    // Six indices make two triangles, hence the primitive count of 2 expected below. The info is
    // kept, since the build command takes it again later.
    device().setBottomLevelASBuildInfo(bottomInfo, &mesh, 1, false, true);
    EXPECT_EQ(bottomInfo.primitiveCount, 2u);
    EXPECT_EQ(bottomInfo.scratchSize % 256, 0u);
    ASSERT_GT(bottomInfo.accelerationStructureSize, 0u);
    auto bottomBuffer = defaultBuffer(bottomInfo.accelerationStructureSize, RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto bottom = device().createAccelerationStructure(
        {RenderAccelerationStructureType::BOTTOM_LEVEL, bottomBuffer.get(), bottomInfo.accelerationStructureSize});

    RenderTopLevelASInstance instance;
    // The instance refers to the buffer that holds the bottom structure, not to the `bottom`
    // object. With culling off, the winding of the triangles does not decide whether a ray hits.
    instance.bottomLevelAS = bottomBuffer.get();
    instance.cullDisable = true;
    RenderTopLevelASBuildInfo topInfo;
    device().setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
    // One Vulkan instance record is 64 bytes, so a single instance gives exactly that much data.
    ASSERT_EQ(topInfo.instancesBufferData.size(), 64u);
    auto instanceBuffer = uploadBuffer(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(),
                                       RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT);
    auto topBuffer = defaultBuffer(topInfo.accelerationStructureSize, RenderBufferFlag::ACCELERATION_STRUCTURE);
    auto top = device().createAccelerationStructure(
        {RenderAccelerationStructureType::TOP_LEVEL, topBuffer.get(), topInfo.accelerationStructureSize});
    // Both builds share this scratch buffer, so it takes the larger of the two sizes. Sharing
    // works only because the builds run one after the other, with a barrier on the scratch memory
    // between them.
    auto scratch = defaultBuffer(std::max(bottomInfo.scratchSize, topInfo.scratchSize),
                                 RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH);

    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t sceneIndex = setBuilder.add_range(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 0, 1);
    const uint32_t outputIndex = setBuilder.add_range(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1);
    setBuilder.end();
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.add_descriptor_set(setBuilder);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());

    auto rayGen = shader(traceRgenSPIRV, traceRgenSPIRVSize, nullptr);
    auto miss = shader(traceRmissSPIRV, traceRmissSPIRVSize, nullptr);
    auto closestHit = shader(traceRchitSPIRV, traceRchitSPIRVSize, nullptr);
    const RenderRaytracingPipelineLibrarySymbol rayGenSymbol{"RayGen", 1};
    const RenderRaytracingPipelineLibrarySymbol missSymbol{"Miss", 2};
    const RenderRaytracingPipelineLibrarySymbol hitSymbol{"ClosestHit", 3, "Hit"};
    const RenderRaytracingPipelineLibrary libraries[] = {
        {rayGen.get(), &rayGenSymbol, 1}, {miss.get(), &missSymbol, 1}, {closestHit.get(), &hitSymbol, 1}};
    // Refers to the closest-hit shader as "Hit", the last name in its symbol, not as "ClosestHit".
    const RenderRaytracingPipelineHitGroup hitGroup{"HitGroup", "Hit", nullptr, nullptr};
    RenderRaytracingPipelineDesc pipelineDesc;
    pipelineDesc.libraries = libraries;
    pipelineDesc.librariesCount = 3;
    pipelineDesc.hitGroups = &hitGroup;
    pipelineDesc.hitGroupsCount = 1;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.maxPayloadSize = 16;
    pipelineDesc.maxAttributeSize = 8;
    // Depth 1 allows rays from the ray generation shader only; a hit or miss shader could not
    // trace further.
    pipelineDesc.maxRecursionDepth = 1;
    auto pipeline = device().createRaytracingPipeline(pipelineDesc, nullptr);
    const uint32_t rayGenProgram = pipeline->getProgram("RayGen").programIndex;
    const uint32_t missProgram = pipeline->getProgram("Miss").programIndex;
    // The hit shader is looked up through its group name.
    const uint32_t hitProgram = pipeline->getProgram("HitGroup").programIndex;
    // The order of the programs is left open, but each needs an index of its own: with a shared
    // index the set would have fewer than three members.
    EXPECT_EQ(std::set<uint32_t>({rayGenProgram, missProgram, hitProgram}), std::set<uint32_t>({0, 1, 2}));

    RenderShaderBindingGroups groups;
    // The groups point at these local indices, so the locals must stay alive until the table info
    // has been filled.
    groups.rayGen = {&rayGenProgram, 1};
    groups.miss = {&missProgram, 1};
    groups.hitGroup = {&hitProgram, 1};
    RenderShaderBindingTableInfo tableInfo;
    device().setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr, 0);
    ASSERT_FALSE(tableInfo.tableBufferData.empty());
    EXPECT_EQ(tableInfo.tableBufferData.size() % 256, 0u);
    // The miss region starts right where the ray generation region ends. No callable group was
    // set, so that region is empty.
    EXPECT_EQ(tableInfo.groups.miss.offset, tableInfo.groups.rayGen.size);
    EXPECT_EQ(tableInfo.groups.callable.size, 0u);
    auto table = uploadBuffer(tableInfo.tableBufferData.data(), tableInfo.tableBufferData.size(),
                              RenderBufferFlag::SHADER_BINDING_TABLE);

    // One colour of four floats, 16 bytes, per ray: 1024 bytes in all.
    const uint64_t outputSize = Size * Size * 16;
    auto output = defaultBuffer(outputSize, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto set = device().createDescriptorSet(setBuilder.desc());
    set->setAccelerationStructure(sceneIndex, top.get());
    set->setBuffer(outputIndex, output.get());

    submit([&](RenderCommandList& list) {
        list.buildBottomLevelAS(bottom.get(), scratch.get(), bottomInfo);
        // The top build reads the finished bottom structure and writes the same scratch memory
        // again, so both buffers need ordering here.
        RenderBufferBarrier built[] = {{bottomBuffer.get(), RenderBufferAccess::READ}, {scratch.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, built, 2, nullptr, 0);
        list.buildTopLevelAS(top.get(), scratch.get(), instanceBuffer.get(), topInfo);
        // Tracing may start only once the top structure is complete.
        RenderBufferBarrier ready[] = {{topBuffer.get(), RenderBufferAccess::READ}, {output.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, ready, 2, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setRaytracingPipelineLayout(layout.get());
        list.setRaytracingDescriptorSet(set.get(), 0);
        list.traceRays(Size, Size, 1, table.get(), tableInfo.groups);
    });
    const std::vector<uint8_t> bytes = readBuffer(*output, outputSize);
    const auto* colors = reinterpret_cast<const RenderColor*>(bytes.data());
    std::set<int> primitives;
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const RenderColor& c = colors[y * Size + x];
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            if (x < Size / 2) {
                EXPECT_EQ(c.r, 1.0f) << where;
                EXPECT_EQ(c.b, 0.0f) << where;
                // The triangle hit is not checked per cell; the ids are gathered so that the
                // comparison after the loop fails on a missing id as well as on an unexpected one.
                primitives.insert(int(c.g));
            } else {
                EXPECT_EQ(c.r, 0.0f) << where;
                EXPECT_EQ(c.b, 1.0f) << where;
            }
            EXPECT_EQ(c.a, 1.0f) << where;
        }
    }
    EXPECT_EQ(primitives, std::set<int>({0, 1})) << "both triangles are hit";
}

}  // namespace
}  // namespace tarnel::test
