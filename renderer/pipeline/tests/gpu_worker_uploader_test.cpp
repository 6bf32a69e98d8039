// The render worker and the buffer uploader on the software Vulkan driver, validation layer on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/render_worker.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

// Checks the worker and uploader against a real device. One test submits command lists with
// nothing recorded in them, the other sends data through the uploader and compares what comes back
// byte for byte. Both tests end up with the same order: begin, end, execute, wait.
class PipelineGpuTest : public VulkanTest {};

TEST_F(PipelineGpuTest, EmptyExecutionSubmitsAndWaits) {
    RenderWorker worker(&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.isValid());
    EXPECT_EQ(worker.name, "Framebuffer Graphics");
    for (int i = 0; i < 3; i++) {
        // Its scope is the whole submission, closing at the end of each pass, so one command list
        // gets reused three times.
        RenderWorkerExecution execution(&worker);
    }
    // The same by hand: begin, end, execute, wait.
    worker.commandList->begin();
    worker.commandList->end();
    worker.execute();
    worker.wait();
    RenderWorker copyWorker(&device(), "Texture Copy", tarnel::RenderCommandListType::COPY);
    ASSERT_TRUE(copyWorker.isValid());
    { RenderWorkerExecution execution(&copyWorker); }
}

TEST_F(PipelineGpuTest, UploaderMovesRandomDataByteExact) {
    RenderWorker worker(&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device());
    const uint64_t size = 16ull << 20;
    std::vector<uint32_t> words(size / 4);
    // The fixed seed gives the same words on every run, so a mismatch can be reproduced.
    std::mt19937 rng(77);
    for (uint32_t &w : words) {
        w = rng();
    }
    BufferPair pair;
    BufferPair small;
    const std::vector<uint16_t> shorts = {1, 2, 3, 4, 5, 6, 7};
    std::vector<BufferUpload> uploads(2);
    // Begin and end count elements, not bytes: 4194304 words of 4 bytes make the 16 MiB. The entry
    // holds raw pointers, so words must not reallocate and pair must outlive both trips.
    uploads[0] = {words.data(), 0, words.size(), 4, tarnel::RenderBufferFlag::STORAGE, {}, &pair};
    uploads[1] = {shorts.data(), 0, shorts.size(), 2,
                  tarnel::RenderBufferFlag::FORMATTED | tarnel::RenderBufferFlag::STORAGE,
                  {tarnel::RenderFormat::R16_UINT}, &small};

    // Captures by reference, so edits to uploads between calls shape the second trip.
    auto roundTrip = [&]() {
        uploader.submit(&worker, uploads);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        worker.commandList->end();
        // Has to come before execute, so that the GPU doesn't run the recorded copies until the
        // uploader's own are done.
        uploader.waitForCopies();
        worker.execute();
        worker.wait();
    };
    roundTrip();
    ASSERT_EQ(pair.capacity, bufferCapacityFor(size));
    // Seven shorts take 14 bytes, yet the capacity is 256.
    EXPECT_EQ(small.capacity, 256u);
    EXPECT_EQ(small.formattedViews.size(), 1u);
    std::vector<uint8_t> back = readBuffer(*pair.gpuBuffer, size);
    ASSERT_EQ(std::memcmp(back.data(), words.data(), size), 0);
    std::vector<uint8_t> backShorts = readBuffer(*small.gpuBuffer, shorts.size() * 2);
    ASSERT_EQ(std::memcmp(backShorts.data(), shorts.data(), shorts.size() * 2), 0);

    // Only the changed range moves the second time; the buffers are kept.
    tarnel::RenderBuffer *kept = pair.gpuBuffer.get();
    for (size_t i = 1000; i < 2000; i++) {
        words[i] = ~words[i];
    }
    // The upload starts at byte 4000 and runs to the end; words 0 to 999 must survive from the
    // first trip for the full comparison to pass.
    uploads[0].begin = 1000;
    uploads[0].end = words.size();
    uploads[1].data = nullptr;
    roundTrip();
    EXPECT_EQ(pair.gpuBuffer.get(), kept);
    back = readBuffer(*pair.gpuBuffer, size);
    ASSERT_EQ(std::memcmp(back.data(), words.data(), size), 0);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
