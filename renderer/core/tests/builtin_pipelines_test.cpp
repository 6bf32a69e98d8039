// The general raster pipelines and specialised raster shaders on the software Vulkan device, and
// the build-thread rules with a counting stand-in for pipeline creation.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/spirv/spirv_module.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/core/tests/raster_test_support.h"

namespace Zaph {
namespace {

using namespace tarnel;

class BuiltinPipelinesGpu : public test::GpuTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BuiltinPipelinesGpu, BuildsEightGeneralAndThreeNoisePipelines) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    const RenderMultisampling multisampling = test::forcedMultisampling(GetParam());
    BuiltinPipelines builtin(&device(), RenderShaderFormat::SPIRV, multisampling, &library, 3);
    builtin.waitForBuild();
    EXPECT_TRUE(builtin.ready);
    EXPECT_NE(builtin.rasterPipelineLayout, nullptr);
    for (uint32_t i = 0; i < BuiltinPipelines::RasterPipelineCount; i++) EXPECT_NE(builtin.rasterPipelines[i], nullptr) << i;
    EXPECT_NE(builtin.postBlendNoiseAddPipeline, nullptr);
    EXPECT_NE(builtin.postBlendNoiseSubPipeline, nullptr);
    EXPECT_NE(builtin.postBlendNoiseSubFullPipeline, nullptr);
    EXPECT_EQ(builtin.uberVertexShader, nullptr) << "the uber shaders are released once the build is over";
    EXPECT_TRUE(builtin.buildThreads.empty());
    const RenderPipeline* five = builtin.rasterPipelines[5].get();
    builtin.waitForBuild();
    EXPECT_EQ(builtin.getRasterPipeline(true, false, true), five);
}

TEST_P(BuiltinPipelinesGpu, SpecialisedShadersBuildForEveryTableKey) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    const RenderMultisampling multisampling = test::forcedMultisampling(GetParam());
    test::SpecializationModules modules;
    ASSERT_TRUE(modules.parsedAll());
    auto layout = BuiltinPipelines::createRasterPipelineLayout(&device(), &library);
    for (const test::KeyCase& key : test::keyTable()) {
        RasterShader shader(&device(), key.description, layout.get(), RenderShaderFormat::SPIRV, multisampling, nullptr,
                            modules.modules);
        EXPECT_TRUE(shader.built()) << key.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, BuiltinPipelinesGpu, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

TEST(BuiltinPipelineJobs, SpreadRecordsOverThreads) {
    using Lists = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(BuiltinPipelines::jobIndices(1), (Lists{{0, 1, 2, 3, 4, 5, 6, 7}}));
    EXPECT_EQ(BuiltinPipelines::jobIndices(3), (Lists{{0, 3, 6}, {1, 4, 7}, {2, 5}}));
    EXPECT_EQ(BuiltinPipelines::jobIndices(14), (Lists{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}));
    EXPECT_EQ(BuiltinPipelines::pipelineIndex(true, false, true), 5u);
}

}  // namespace
}  // namespace Zaph
