// The uploader's CPU side against a recording device: capacities, growth, empty ranges and the
// hand-over between the caller and the "Zaph Buffer" thread.
#include "renderer/framebuffers/buffer_uploader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/fake_device.h"

namespace Zaph {
namespace {

using test::FakeDevice;

TEST(BufferUploader, Capacities) {
    EXPECT_EQ(bufferCapacityFor(0), 256u);
    EXPECT_EQ(bufferCapacityFor(100), 256u);
    EXPECT_EQ(bufferCapacityFor(170), 256u);
    EXPECT_EQ(bufferCapacityFor(171), 256u); // 1.5 x 171 = 256
    EXPECT_EQ(bufferCapacityFor(172), 512u);
    EXPECT_EQ(bufferCapacityFor(1000), 1536u);
}

struct Fixture : ::testing::Test {
    FakeDevice device;
    RenderWorker worker{&device, "Test", tarnel::RenderCommandListType::DIRECT};
    BufferUploader uploader{&device};

    void pass(const std::vector<BufferUpload> &uploads) {
        uploader.submit(&worker, uploads);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        worker.commandList->end();
        uploader.waitForCopies();
    }
};

TEST_F(Fixture, UploadsTheRangeAndGrowsWholeArrays) {
    std::vector<uint32_t> data(25);
    for (uint32_t i = 0; i < data.size(); i++) {
        data[i] = i * 3;
    }
    BufferPair pair;
    pass({{data.data(), 5, 25, 4, tarnel::RenderBufferFlag::STORAGE, {tarnel::RenderFormat::R32_UINT}, &pair}});
    // 100 bytes: 256-byte buffers, and the whole array [0, 25) is uploaded into the new buffers.
    EXPECT_EQ(pair.capacity, 256u);
    ASSERT_NE(pair.uploadBuffer, nullptr);
    EXPECT_EQ(uploader.lastUploads()[0].begin, 0u);
    EXPECT_EQ(pair.formattedViews.size(), 1u);
    auto *upload = test::fakeBuffer(pair.uploadBuffer.get());
    EXPECT_EQ(upload->desc.heapType, tarnel::RenderHeapType::UPLOAD);
    EXPECT_EQ(test::fakeBuffer(pair.gpuBuffer.get())->desc.flags, tarnel::RenderBufferFlag::STORAGE);
    EXPECT_EQ(std::memcmp(upload->bytes.data(), data.data(), 100), 0);
    EXPECT_EQ(upload->lastWritten.begin, 0u);
    EXPECT_EQ(upload->lastWritten.end, 100u);
    const auto &list = test::fakeList(worker.commandList.get());
    ASSERT_EQ(list.copies.size(), 1u);
    EXPECT_EQ(list.copies[0].size, 100u);
    ASSERT_EQ(list.barrierCalls.size(), 2u);
    EXPECT_EQ(list.barrierCalls[0].stages, tarnel::RenderBarrierStage::COPY);
    EXPECT_EQ(list.barrierCalls[0].access, std::vector<uint32_t>{tarnel::RenderBufferAccess::WRITE});
    EXPECT_EQ(list.barrierCalls[1].stages, tarnel::RenderBarrierStage::ALL);
    EXPECT_EQ(list.barrierCalls[1].access, std::vector<uint32_t>{tarnel::RenderBufferAccess::READ});

    // Within capacity only [begin, end) moves, from the same offset.
    tarnel::RenderBuffer *kept = pair.gpuBuffer.get();
    data[10] = 999;
    test::fakeList(worker.commandList.get()).clear();
    upload->lastWritten = {};
    pass({{data.data(), 10, 11, 4, tarnel::RenderBufferFlag::STORAGE, {tarnel::RenderFormat::R32_UINT}, &pair}});
    EXPECT_EQ(pair.gpuBuffer.get(), kept);
    EXPECT_EQ(upload->lastWritten.begin, 40u);
    EXPECT_EQ(upload->lastWritten.end, 44u);
    ASSERT_EQ(list.copies.size(), 1u);
    EXPECT_EQ(list.copies[0].dstOffset, 40u);
    EXPECT_EQ(list.copies[0].srcOffset, 40u);
    EXPECT_EQ(list.copies[0].size, 4u);

    // 1000 bytes: grown to 1536, uploaded from element 0 even though begin was 200.
    std::vector<uint8_t> big(1000, 7);
    pass({{big.data(), 200, 1000, 1, 0, {}, &pair}});
    EXPECT_EQ(pair.capacity, 1536u);
    EXPECT_TRUE(pair.formattedViews.empty());
    EXPECT_EQ(test::fakeBuffer(pair.uploadBuffer.get())->lastWritten.begin, 0u);
    EXPECT_EQ(list.copies.back().size, 1000u);
}

TEST_F(Fixture, EmptyRangesRecordNothing) {
    std::vector<uint8_t> data(64, 1);
    BufferPair made;
    pass({{data.data(), 0, 64, 1, 0, {}, &made}});
    test::fakeList(worker.commandList.get()).clear();
    auto *upload = test::fakeBuffer(made.uploadBuffer.get());
    const int maps = upload->mapCount;
    BufferPair nullData;
    pass({{data.data(), 32, 32, 1, 0, {}, &made}, {nullptr, 0, 10, 1, 0, {}, &nullData}});
    const auto &list = test::fakeList(worker.commandList.get());
    EXPECT_TRUE(list.copies.empty());
    EXPECT_TRUE(list.barrierCalls.empty());
    EXPECT_EQ(upload->mapCount, maps);
    // A record without data still gets its buffers the first time (nothing is copied into them).
    EXPECT_NE(nullData.gpuBuffer, nullptr);
}

// Bounds a call that could hang: true when it returned within the bound. A call still running
// then is left to itself on a detached thread, so that the test fails instead of hanging.
bool returnsWithin(std::chrono::seconds bound, std::function<void()> call) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(call));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(bound) == std::future_status::ready;
}

TEST_F(Fixture, WaitWithoutSubmitReturns) {
    // Nothing is pending: the wait returns at once, nothing was prepared or recorded, and the
    // thread still serves the next submission.
    EXPECT_TRUE(returnsWithin(std::chrono::seconds(30), [this] { uploader.waitForCopies(); }));
    EXPECT_TRUE(uploader.lastUploads().empty());
    const auto &list = test::fakeList(worker.commandList.get());
    EXPECT_TRUE(list.copies.empty());
    EXPECT_TRUE(list.barrierCalls.empty());
    std::vector<uint8_t> data(16, 9);
    BufferPair pair;
    pass({{data.data(), 0, 16, 1, 0, {}, &pair}});
    ASSERT_NE(pair.uploadBuffer, nullptr);
    EXPECT_EQ(std::memcmp(test::fakeBuffer(pair.uploadBuffer.get())->bytes.data(), data.data(), 16), 0);
}

TEST(BufferUploaderLifetime, DestroyingAtOnceDoesNotHang) {
    // Each uploader is destroyed right after its thread started, before or while it waits.
    auto *device = new FakeDevice;
    const bool returned = returnsWithin(std::chrono::seconds(60), [device] {
        for (int i = 0; i < 50; i++) {
            BufferUploader uploader(device);
        }
    });
    ASSERT_TRUE(returned) << "an uploader's destruction did not return";
    delete device;
}

// Run under ThreadSanitizer: many submissions, each waited for, with the data changing between
// them on the caller's thread.
TEST(BufferUploaderThreads, RepeatedHandOver) {
    FakeDevice device;
    RenderWorker worker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    std::vector<uint32_t> data(1024);
    BufferPair pair;
    for (uint32_t round = 0; round < 200; round++) {
        for (uint32_t &w : data) {
            w = round;
        }
        uploader.submit(&worker, {{data.data(), 0, data.size(), 4, 0, {}, &pair}});
        uploader.waitForCopies();
        uint32_t first = 0;
        std::memcpy(&first, test::fakeBuffer(pair.uploadBuffer.get())->bytes.data() + 4 * (round % 1024), 4);
        ASSERT_EQ(first, round);
    }
}

} // namespace
} // namespace Zaph
