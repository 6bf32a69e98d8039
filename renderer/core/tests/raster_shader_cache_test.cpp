// The raster shader cache's queue and threads with a counting stand-in builder (no device).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader_cache.h"

namespace Zaph {
namespace {

// Satisfies the pipeline interface without a device: the cache only has to hold a shader object
// that is not null, so naming does nothing and a program lookup returns an empty program.
class FakePipeline : public tarnel::RenderPipeline {
public:
    void setName(const std::string&) const override {}
    tarnel::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Counts builds; while closed, every build waits at the gate.
struct CountingBuilder {
    // Guards the three fields below, which the cache's threads and the test thread both touch.
    std::mutex mutex;
    // Serves both directions: builds wait on it for `open`, the test waits on it for `waiting`.
    // That is why each change wakes all waiters instead of one.
    std::condition_variable condition;
    bool open = true;
    int builds = 0;
    int waiting = 0;

    // The returned function keeps a pointer to this builder, so the builder must outlive the
    // cache. The tests declare it before the cache, which makes it the later of the two to be
    // destroyed.
    RasterShaderCache::ShaderBuilder function() {
        return [this](const ShaderDescription& d) {
            std::unique_lock lock(mutex);
            builds++;
            waiting++;
            condition.notify_all();
            // Waiting releases the mutex, so several builds can stand at the gate together. With
            // the gate open the lock is never released here, and the raised `waiting` is never
            // seen outside.
            condition.wait(lock, [this] { return open; });
            waiting--;
            return std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>());
        };
    }
    void setOpen(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        condition.notify_all();
    }
    void waitForWaiting(int count) {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return waiting >= count; });
    }
    int buildCount() {
        std::lock_guard lock(mutex);
        return builds;
    }
};

// The first field, `ccL`, is `i` itself, so different numbers give different keys and a builder
// can recognise a key by it: key(2) is {2, 6, 10, 14, 22}.
ShaderDescription key(uint32_t i) { return ShaderDescription{i, i * 3, i * 5, i * 7, i * 11}; }

TEST(RasterShaderCache, DoubleSubmitBuildsOnce) {
    CountingBuilder builder;
    builder.setOpen(false);
    RasterShaderCache cache(2, 1, builder.function());
    cache.submit(key(1));
    cache.submit(key(1));
    // A build must have started before the discard, which could otherwise drop the key while still
    // queued and leave a count of 0.
    builder.waitForWaiting(1);
    // The gate opens before the discard because the discard waits for running builds, and this one
    // could not finish behind a closed gate.
    builder.setOpen(true);
    cache.discardQueueAndWait();
    EXPECT_EQ(builder.buildCount(), 1);
    EXPECT_EQ(cache.shaderCount(), 1u);
    EXPECT_NE(cache.getGPUShader(key(1)), nullptr);
    cache.submit(key(1));
    cache.discardQueueAndWait();
    EXPECT_EQ(builder.buildCount(), 1) << "a built key is not queued again";
}

TEST(RasterShaderCache, NoneBeforeBuiltThenClearRebuilds) {
    CountingBuilder builder;
    builder.setOpen(false);
    RasterShaderCache cache(1, 1, builder.function());
    cache.submit(key(2));
    builder.waitForWaiting(1);
    EXPECT_EQ(cache.getGPUShader(key(2)), nullptr) << "building, not built";
    // At this point the key has left the queue but is not stored, so neither place alone would
    // reveal it as a duplicate.
    cache.submit(key(2));
    builder.setOpen(true);
    cache.discardQueueAndWait();
    EXPECT_NE(cache.getGPUShader(key(2)), nullptr);
    EXPECT_EQ(builder.buildCount(), 1);

    cache.clear();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShader(key(2)), nullptr);
    builder.setOpen(false);
    cache.submit(key(2));
    builder.waitForWaiting(1);
    builder.setOpen(true);
    cache.discardQueueAndWait();
    EXPECT_EQ(builder.buildCount(), 2) << "a cleared key is queued again";
    EXPECT_EQ(cache.shaderCount(), 1u);
}

TEST(RasterShaderCache, FailedBuildIsNotStoredAndTheThreadGoesOn) {
    int calls = 0;
    RasterShaderCache cache(1, 1, [&](const ShaderDescription& d) -> std::unique_ptr<RasterShader> {
        calls++;
        if (d.ccL == 3) return nullptr;
        if (d.ccL == 5) throw std::runtime_error("Shader compilation error: stand-in");
        return std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>());
    });
    // Capturing starts before the first submit because the compile thread may write its error at
    // any moment after that.
    testing::internal::CaptureStderr();
    cache.submit(key(3));
    cache.submit(key(5));  // a compile error of the shader compiler
    // The good key goes last: once it is stored, the single compile thread has outlived both the
    // null result and the exception.
    cache.submit(key(4));
    while (cache.shaderCount() == 0) std::this_thread::yield();
    cache.discardQueueAndWait();
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cache.getGPUShader(key(3)), nullptr);
    EXPECT_EQ(cache.getGPUShader(key(5)), nullptr);
    EXPECT_NE(cache.getGPUShader(key(4)), nullptr);
    EXPECT_EQ(calls, 3);
    EXPECT_NE(output.find("Shader compilation error: stand-in"), std::string::npos) << output;
}

TEST(RasterShaderCache, ThreadCountsFollowTheHardwareThreads) {
    struct Case {
        uint32_t hardware, compile, build, builtinThreads;
    };
    for (const Case& c : {Case{0, 1, 1, 1}, Case{1, 1, 1, 1}, Case{2, 1, 1, 1}, Case{16, 8, 14, 8}}) {
        EXPECT_EQ(RasterShaderCache::compileThreadCountFor(c.hardware), c.compile) << c.hardware;
        EXPECT_EQ(RasterShaderCache::buildThreadCountFor(c.hardware), c.build) << c.hardware;
        // The built-in pipelines take their thread count from the number of build threads, not
        // from the hardware: 14 build threads give 8 job indices.
        EXPECT_EQ(BuiltinPipelines::jobIndices(c.build).size(), c.builtinThreads) << c.hardware;
    }
    RasterShaderCache cache(RasterShaderCache::compileThreadCountFor(16), RasterShaderCache::buildThreadCountFor(16),
                            [](const ShaderDescription& d) { return std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>()); });
    EXPECT_EQ(cache.compileThreadCount(), 8u);
    EXPECT_EQ(cache.buildThreadCount(), 14u);
}

TEST(RasterShaderCache, DestructionWithAThousandQueuedKeysEndsAfterOneBuildPerThread) {
    CountingBuilder builder;
    builder.setOpen(false);
    constexpr int Threads = 3;
    auto cache = std::make_unique<RasterShaderCache>(Threads, 1, builder.function());
    for (uint32_t i = 0; i < 1000; i++) cache->submit(key(100 + i));
    builder.waitForWaiting(Threads);
    // Only the stop hook opens the gate. Opened earlier, the freed threads would take further keys
    // and the count would pass 3; left closed, the three held builds could never end.
    cache->onStopRequested = [&] { builder.setOpen(true); };
    cache.reset();
    EXPECT_EQ(builder.buildCount(), Threads);
}

TEST(RasterShaderCache, DiscardReturnsWithNoThreadBuilding) {
    CountingBuilder builder;
    builder.setOpen(false);
    RasterShaderCache cache(2, 1, builder.function());
    for (uint32_t i = 0; i < 10; i++) cache.submit(key(50 + i));
    builder.waitForWaiting(2);
    // Opening from another thread leaves the order against the discard undecided. If the queue is
    // emptied first, only the two held builds finish; if the gate opens first, up to all ten may
    // be built.
    std::thread opener([&] { builder.setOpen(true); });
    cache.discardQueueAndWait();
    opener.join();
    const int built = builder.buildCount();
    EXPECT_GE(built, 2);
    EXPECT_LE(built, 10);
    EXPECT_EQ(cache.shaderCount(), uint32_t(built)) << "every started build was stored before the discard returned";
    cache.discardQueueAndWait();
    EXPECT_EQ(builder.buildCount(), built) << "nothing is left in the queue";
}

}  // namespace
}  // namespace Zaph
