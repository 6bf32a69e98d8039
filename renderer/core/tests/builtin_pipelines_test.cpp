// The general raster pipelines and specialised raster shaders on the software Vulkan device, and
// the build-thread rules with a counting stand-in for pipeline creation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/spirv/spirv_module.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/core/tests/raster_test_support.h"

namespace Zaph {
namespace {

using namespace tarnel;

// The parameter is the sample count. The TEST_F tests on this fixture run once, without a
// parameter, and must not call GetParam.
class BuiltinPipelinesGpu : public test::GpuTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BuiltinPipelinesGpu, BuildsEightGeneralAndThreeNoisePipelines) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    const RenderMultisampling multisampling = test::forcedMultisampling(GetParam());
    BuiltinPipelines builtin(&device(), RenderShaderFormat::SPIRV, multisampling, &library, 3);
    // The pipelines are made on build threads, so the members may be read only after this wait.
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
    // The flags true, false, true select index 5. The second wait has no threads left to join and
    // must leave the pipelines as they were, hence the comparison with the pointer taken before
    // it.
    EXPECT_EQ(builtin.getRasterPipeline(true, false, true), five);
}

TEST_P(BuiltinPipelinesGpu, SpecialisedShadersBuildForEveryTableKey) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    const RenderMultisampling multisampling = test::forcedMultisampling(GetParam());
    test::SpecializationModules modules;
    // Stops the test here, since the shaders below are built from these parsed modules.
    ASSERT_TRUE(modules.parsedAll());
    // One layout serves all the shaders. They receive a bare pointer, so it has to outlive the
    // loop.
    auto layout = BuiltinPipelines::createRasterPipelineLayout(&device(), &library);
    for (const test::KeyCase& key : test::keyTable()) {
        RasterShader shader(&device(), key.description, layout.get(), RenderShaderFormat::SPIRV, multisampling, nullptr,
                            modules.modules);
        EXPECT_TRUE(shader.built()) << key.name;
    }
}

TEST_F(BuiltinPipelinesGpu, AFailedFirstPipelineStillEndsTheBuild) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    // Static because the replacement function below captures nothing. It is set to 0 again at the
    // start, as a static keeps its value when the test is repeated in the same process.
    static std::atomic<int> calls{0};
    calls = 0;
    BuiltinPipelines::pipelineMaker() = [](const RasterShader::PipelineCreation& c) -> std::unique_ptr<RenderPipeline> {
        calls++;
        // Of the eight flag combinations just the one with all three off is refused, which is
        // index 0.
        if (!c.zCmp && !c.zUpd && !c.cvgAdd) return nullptr;
        return RasterShader::createPipeline(c);
    };
    {
        // The inner block destroys the pipelines before the maker is put back.
        BuiltinPipelines builtin(&device(), RenderShaderFormat::SPIRV, test::forcedMultisampling(1), &library, 4);
        builtin.waitForBuild();
        EXPECT_EQ(builtin.rasterPipelines[0], nullptr);
        for (uint32_t i = 1; i < BuiltinPipelines::RasterPipelineCount; i++) EXPECT_NE(builtin.rasterPipelines[i], nullptr) << i;
    }
    // pipelineMaker returns a reference to shared state, so without this line later tests would go
    // on using the replacement.
    BuiltinPipelines::pipelineMaker() = &RasterShader::createPipeline;
    // Eight calls show that the null result did not stop the rest of the build, and that the three
    // noise pipelines do not go through this maker.
    EXPECT_EQ(calls.load(), 8);
}

// The flush and the workload thread may both wait for the build: each returns once it is over.
TEST_F(BuiltinPipelinesGpu, TwoThreadsWaitForTheBuildTogether) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    static std::atomic<int> waiting{0};
    waiting = 0;
    // The build goes on until both waiters are on their way into the wait.
    BuiltinPipelines::pipelineMaker() = [](const RasterShader::PipelineCreation& c) -> std::unique_ptr<RenderPipeline> {
        while (waiting.load() < 2) std::this_thread::yield();
        return RasterShader::createPipeline(c);
    };
    {
        // The constructor has to return while the build is still going on: the maker spins until
        // two waiters have counted themselves, and those start after this line.
        BuiltinPipelines builtin(&device(), RenderShaderFormat::SPIRV, test::forcedMultisampling(1), &library, 2);
        auto wait = [&builtin] {
            // Counted before the call, because a thread inside waitForBuild could no longer do it
            // and the build would never be let go.
            waiting++;
            builtin.waitForBuild();
        };
        std::thread a(wait), b(wait);
        a.join();
        b.join();
        EXPECT_TRUE(builtin.ready);
        EXPECT_TRUE(builtin.buildThreads.empty());
        for (uint32_t i = 0; i < BuiltinPipelines::RasterPipelineCount; i++) EXPECT_NE(builtin.rasterPipelines[i], nullptr) << i;
    }
    BuiltinPipelines::pipelineMaker() = &RasterShader::createPipeline;
}

TEST_F(BuiltinPipelinesGpu, CacheBuildsSubmittedKeysAndStartsOverAfterAMultisamplingChange) {
    ShaderLibrary library(false, false);
    library.setupCommonPipelines(test::gpu().renderInterface.get(), &device());
    library.setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), test::forcedMultisampling(1));
    RasterShaderCache cache(2, 3);
    cache.setup(&device(), RenderShaderFormat::SPIRV, &library, test::forcedMultisampling(1));
    cache.getBuiltinPipelines()->waitForBuild();
    const std::vector<test::KeyCase> keys = test::keyTable();
    // Guards the indexing of keys 0 to 19 below.
    ASSERT_GE(keys.size(), 20u);
    // Polls because the shaders are built in the background. At the deadline it returns the count
    // reached, so a build that stalls shows up as a wrong number and not as a hanging test.
    auto waitForCount = [&](uint32_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (cache.shaderCount() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return cache.shaderCount();
    };
    for (size_t i = 0; i < 20; i++) cache.submit(keys[i].description);
    EXPECT_EQ(waitForCount(20), 20u);
    for (size_t i = 0; i < 20; i++) EXPECT_NE(cache.getGPUShader(keys[i].description), nullptr) << keys[i].name;

    // The multisampling change: discard, clear, new description, library, set-up, general build.
    cache.discardQueueAndWait();
    // Comes after the queue has been discarded and waited for, so that no late build adds a shader
    // to the emptied cache and upsets the count of 0.
    cache.clear();
    EXPECT_EQ(cache.shaderCount(), 0u);
    const RenderMultisampling four = test::forcedMultisampling(4);
    // The library gets its pipelines for the new sample count before the cache is set up again
    // with both.
    library.setupMultisamplingPipelines(test::gpu().renderInterface.get(), &device(), four);
    cache.setup(&device(), RenderShaderFormat::SPIRV, &library, four);
    cache.getBuiltinPipelines()->waitForBuild();
    for (uint32_t i = 0; i < BuiltinPipelines::RasterPipelineCount; i++)
        EXPECT_NE(cache.getBuiltinPipelines()->rasterPipelines[i], nullptr) << i;
    // These five keys were built before the change. The count going from 0 to 5 shows that they
    // are built anew and not taken for known.
    for (size_t i = 0; i < 5; i++) cache.submit(keys[i].description);
    EXPECT_EQ(waitForCount(5), 5u);
    // Lets the queue come to rest before the locals go. The cache is declared after the library,
    // so it is destroyed first.
    cache.discardQueueAndWait();
}

// Runs the TEST_P tests twice, with names ending in "x1" and "x4" for the sample counts.
INSTANTIATE_TEST_SUITE_P(Samples, BuiltinPipelinesGpu, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

// Record i goes to list i modulo the number of threads: with three threads, record 7 lands in list
// 1. More threads than records give no empty lists, so 14 threads yield eight lists of one.
TEST(BuiltinPipelineJobs, SpreadRecordsOverThreads) {
    using Lists = std::vector<std::vector<uint32_t>>;
    EXPECT_EQ(BuiltinPipelines::jobIndices(1), (Lists{{0, 1, 2, 3, 4, 5, 6, 7}}));
    EXPECT_EQ(BuiltinPipelines::jobIndices(3), (Lists{{0, 3, 6}, {1, 4, 7}, {2, 5}}));
    EXPECT_EQ(BuiltinPipelines::jobIndices(14), (Lists{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}));
    // The first and third flags are worth 1 and 4 between them, which makes 5, the index that the
    // getRasterPipeline check above relies on.
    EXPECT_EQ(BuiltinPipelines::pipelineIndex(true, false, true), 5u);
}

}  // namespace
}  // namespace Zaph
