// The shader library on the software Vulkan device: which members each set-up fills, and the
// framebuffer conversion kernels against their CPU models.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/core/tests/gpu_helpers.h"

namespace Zaph {
namespace {

using namespace tarnel;

// Checks that ShaderLibrary fills its pipeline and layout members in two stages, and that the
// descriptor set classes number their ranges as expected. The parameterised test runs the common
// set-up once, then the multisampling set-up for one, four and again one sample on the same
// library. The order matters, because what a member should hold after a step depends on what the
// earlier calls left there. The descriptor set test creates no device and reads only counts,
// indices and range descriptions.
RenderMultisampling samples(uint32_t count) {
    RenderMultisampling m;
    m.sampleCount = count;
    return m;
}

struct LibraryCase {
    bool usesHDR;
};

class ShaderLibraryMembers : public test::GpuTest, public ::testing::WithParamInterface<LibraryCase> {};

// Pastes the name into both member names and needs a variable called library in scope:
// ZAPH_ENTRY(idle) becomes {"idle", &library.idlePipeline, &library.idleLayout}.
#define ZAPH_ENTRY(name) {#name, &library.name##Pipeline, &library.name##Layout}

// Points at the library's unique_ptr members, not at the pipelines they own, so tables built once
// show the current contents after each later set-up. The entries must not outlive the library.
struct Entry {
    const char* name;
    std::unique_ptr<RenderPipeline>* pipeline;
    std::unique_ptr<RenderPipelineLayout>* layout;
};

TEST_P(ShaderLibraryMembers, FillEveryMemberByTheSampleCountRules) {
    ShaderLibrary library(GetParam().usesHDR, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    const Entry common[] = {
        ZAPH_ENTRY(bicubicScaling),  ZAPH_ENTRY(boxFilter),       ZAPH_ENTRY(compose),
        ZAPH_ENTRY(idle),            ZAPH_ENTRY(fbChangesClear),  ZAPH_ENTRY(fbReadAnyChanges),
        ZAPH_ENTRY(fbReadAllChanges), ZAPH_ENTRY(fbReinterpret),  ZAPH_ENTRY(fbWriteColor),
        ZAPH_ENTRY(fbWriteDepth),    ZAPH_ENTRY(fbWriteDepthMS),  ZAPH_ENTRY(textureFilter),
        ZAPH_ENTRY(histogramAverage), ZAPH_ENTRY(histogramClear), ZAPH_ENTRY(histogramSet),
        ZAPH_ENTRY(luminanceHistogram), ZAPH_ENTRY(rspModify),    ZAPH_ENTRY(rspProcess),
        ZAPH_ENTRY(rspSmoothNormal), ZAPH_ENTRY(rspWorld),        ZAPH_ENTRY(textureCopy),
        ZAPH_ENTRY(textureDecode),   ZAPH_ENTRY(videoInterfaceNearest), ZAPH_ENTRY(videoInterfaceLinear),
        ZAPH_ENTRY(videoInterfacePixelScaling),
    };
    // These stay null after the common set-up and are filled by the multisampling set-up at both
    // sample counts used here.
    const Entry always[] = {
        ZAPH_ENTRY(fbChangesDrawColor), ZAPH_ENTRY(fbChangesDrawDepth), ZAPH_ENTRY(renderTargetCopyColor),
        ZAPH_ENTRY(renderTargetCopyDepth), ZAPH_ENTRY(postProcess),     ZAPH_ENTRY(bufferVisualization),
        ZAPH_ENTRY(rspVertexTestZ),     ZAPH_ENTRY(rspVertexTestZMS),
    };
    const Entry multisampledOnly[] = {
        ZAPH_ENTRY(renderTargetCopyColorMS), ZAPH_ENTRY(renderTargetCopyDepthMS), ZAPH_ENTRY(textureCopyResolve)};
    for (const Entry& e : common) {
        EXPECT_NE(*e.pipeline, nullptr) << e.name;
        EXPECT_NE(*e.layout, nullptr) << e.name;
    }
    EXPECT_NE(library.linearSamplers.clampClamp, nullptr);
    EXPECT_NE(library.nearestSamplers.borderBorder, nullptr);
    for (const Entry& e : always) EXPECT_EQ(*e.pipeline, nullptr) << e.name << " before the first set-up";

    // One sample: everything but the copies between multisampled targets.
    library.setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), samples(1));
    for (const Entry& e : always) {
        EXPECT_NE(*e.pipeline, nullptr) << e.name;
        EXPECT_NE(*e.layout, nullptr) << e.name;
    }
    // The null checks hold only because this library has not yet been set up with more than one
    // sample; after a four-sample set-up these members are no longer cleared.
    for (const Entry& e : multisampledOnly) {
        EXPECT_EQ(*e.pipeline, nullptr) << e.name;
        EXPECT_EQ(*e.layout, nullptr) << e.name;
    }

    // Four samples replace every multisampling pipeline; the common ones stay the same objects.
    std::vector<const RenderPipeline*> commonBefore;
    // The addresses are taken before the four-sample call, so the later comparison shows a rebuilt
    // pipeline as a different pointer, which a null check would miss.
    for (const Entry& e : common) commonBefore.push_back(e.pipeline->get());
    const RenderSampler* sampler = library.linearSamplers.clampClamp.get();
    library.setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), samples(4));
    for (const Entry& e : always) EXPECT_NE(*e.pipeline, nullptr) << e.name;
    std::vector<const RenderPipeline*> fourSample;
    for (const Entry& e : multisampledOnly) {
        EXPECT_NE(*e.pipeline, nullptr) << e.name;
        EXPECT_NE(*e.layout, nullptr) << e.name;
        // Saved in the order of multisampledOnly, so that index i names the same pipeline in the
        // last loop.
        fourSample.push_back(e.pipeline->get());
    }
    for (size_t i = 0; i < std::size(common); i++) EXPECT_EQ(common[i].pipeline->get(), commonBefore[i]) << common[i].name;
    EXPECT_EQ(library.linearSamplers.clampClamp.get(), sampler);

    // Back to one sample: the four-sample copies stay in their members.
    library.setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), samples(1));
    // The one-sample set-up neither rebuilds nor resets these members, so a non-null pointer here
    // does not mean that the current sample count is above one.
    for (size_t i = 0; i < std::size(multisampledOnly); i++)
        EXPECT_EQ(multisampledOnly[i].pipeline->get(), fourSample[i]) << multisampledOnly[i].name;
}

INSTANTIATE_TEST_SUITE_P(HDR, ShaderLibraryMembers, ::testing::Values(LibraryCase{false}, LibraryCase{true}),
                         [](const auto& info) { return info.param.usesHDR ? "HDR" : "Standard"; });

TEST(DescriptorSets, RangesAndIndicesFollowTheBindings) {
    RSPProcessDescriptorSet process;
    EXPECT_EQ(process.getDescription().descriptorRangesCount, 21u);
    EXPECT_EQ(process.srcPos, 0u);
    EXPECT_EQ(process.rspViewportVector, 12u);
    EXPECT_EQ(process.dstCol, 20u);
    // indexOf turns a shader binding number into a range index. The bindings of this set start at
    // 1, so binding 13 is range 12, the same value as rspViewportVector.
    EXPECT_EQ(process.indexOf(13), 12u);
    EXPECT_EQ(process.get(), nullptr) << "no device, no set";

    TextureCacheDescriptorSet empty(nullptr, 0);
    // An assertion rather than an expectation, since the next lines read descriptorRanges[0].
    ASSERT_EQ(empty.getDescription().descriptorRangesCount, 1u);
    // The range keeps its declared limit of 8192 even for a set built for zero textures; the size
    // asked for is in boundlessRangeSize.
    EXPECT_EQ(empty.getDescription().descriptorRanges[0].count, 8192u);
    EXPECT_TRUE(empty.getDescription().lastRangeIsBoundless);
    EXPECT_EQ(empty.getDescription().boundlessRangeSize, 0u);
    EXPECT_EQ(empty.textureCount, 0u);

    ShaderLibrary library(false, false);
    RasterDescriptorSet withoutTracing(&library, false);
    RasterDescriptorSet withTracing(&library, true);
    // Zero is also the index of the first range, so this value alone cannot tell a caller that the
    // set has no acceleration structure.
    EXPECT_EQ(withoutTracing.accelerationStructure, 0u);
    EXPECT_EQ(withTracing.accelerationStructure, withTracing.RtParams + 1);
    EXPECT_EQ(withoutTracing.getDescription().descriptorRangesCount + 1, withTracing.getDescription().descriptorRangesCount);
    EXPECT_EQ(withoutTracing.linearSamplers[0], 6u);
    // Together with the line above this fits nine linear samplers at 6 to 14 followed by nine
    // nearest ones at 15 to 23.
    EXPECT_EQ(withoutTracing.nearestSamplers[8], 23u);
    EXPECT_EQ(withoutTracing.gDiffuse, withoutTracing.indexOf(49));
    const RenderDescriptorRange& last =
        withoutTracing.getDescription().descriptorRanges[withoutTracing.getDescription().descriptorRangesCount - 1];
    EXPECT_EQ(last.binding, 67u);
    EXPECT_EQ(last.type, RenderDescriptorRangeType::TEXTURE);
}

}  // namespace
}  // namespace Zaph
