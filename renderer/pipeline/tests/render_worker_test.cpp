/*
 * Runs a RenderWorker, which bundles a queue, a command list and a fence, against a fake device
 * that counts calls and can be told to fail. RenderWorkerExecution ties one submission to a scope:
 * its constructor begins the list, its destructor ends it, submits it and waits.
 */
#include "renderer/framebuffers/render_worker.h"

#include <gtest/gtest.h>

#include "renderer/pipeline/tests/fake_device.h"

namespace Zaph {
namespace {

TEST(RenderWorker, ExecutionBeginsEndsSubmitsAndWaits) {
    test::FakeDevice device;
    RenderWorker worker(&device, "Present Graphics", tarnel::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.isValid());
    { RenderWorkerExecution execution(&worker); }
    const auto &list = test::fakeList(worker.commandList.get());
    EXPECT_EQ(list.begins, 1);
    EXPECT_EQ(list.ends, 1);
    EXPECT_EQ(device.lastQueue->executions, 1);
    EXPECT_EQ(device.lastQueue->waits, 1);
}

// A device that cannot make the queue, the list or the fence leaves an unusable worker that says
// so and does nothing.
TEST(RenderWorker, FailedCreationLeavesAnInertWorker) {
    // Each round makes one creation fail: 0 the queue, 1 the list, 2 the fence.
    for (int which = 0; which < 3; which++) {
        test::FakeDevice device;
        device.failQueue = which == 0;
        device.failList = which == 1;
        device.failFence = which == 2;
        testing::internal::CaptureStderr();
        RenderWorker worker(&device, "Texture Copy", tarnel::RenderCommandListType::COPY);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(worker.isValid());
        // The worker's name has to appear in the message, or a log could not tell which worker is
        // unusable.
        EXPECT_NE(err.find("Texture Copy"), std::string::npos) << err;
        worker.execute();
        worker.wait();
        { RenderWorkerExecution execution(&worker); }
        // When the queue itself failed there is none to inspect.
        if (device.lastQueue != nullptr) {
            EXPECT_EQ(device.lastQueue->executions, 0);
            EXPECT_EQ(device.lastQueue->waits, 0);
        }
    }
}

} // namespace
} // namespace Zaph
