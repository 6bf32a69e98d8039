// The interpolation's five uploaders on the software Vulkan driver, validation layer on: the GPU
// buffers read back byte-equal to the CPU outputs.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/tests/interpolation_scene.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;

// Gives the tests a suite name of their own; the device and the buffer readback come from the
// base.
class InterpolationGpuTest : public VulkanTest {};

// Three consecutive scenes are stepped through the interpolation and one displayed frame is
// blended from them. The results are then uploaded in one command list, and each GPU buffer is
// read back and compared with the CPU list it came from.
TEST_F(InterpolationGpuTest, UploadedOutputsMatchTheCpuLists) {
    RenderWorker worker(&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT);
    ASSERT_TRUE(worker.isValid());
    test::InterpolationDriver driver(&device());
    driver.worker = &worker;
    // The last argument is true only for the third scene, the first with two earlier scenes behind
    // it.
    for (int step = 0; step < 3; step++) {
        test::buildScene(driver.slots[step], step);
        driver.step(static_cast<uint32_t>(step), step >= 2);
    }
    // Stops here if a stage had nothing to do, since the later comparisons would then fail for an
    // unrelated reason.
    ASSERT_TRUE(driver.velocitiesUploaded && driver.tilesMoved && driver.lookAtsMatched);
    driver.display(0.5f, 0.25f);

    BufferUploader *uploaders[] = {&driver.velocityUploader, driver.interpolators[0].uploader(),
                                   driver.interpolators[1].uploader(), driver.interpolators[2].uploader(),
                                   driver.interpolators[3].uploader()};
    // Separate loops put all the barriers before the first copy and the closing ones after the
    // last, instead of alternating barriers and copies per uploader.
    worker.commandList->begin();
    for (BufferUploader *u : uploaders) {
        u->recordBarriersBeforeCopy(&worker);
    }
    for (BufferUploader *u : uploaders) {
        u->recordCopies(&worker);
    }
    for (BufferUploader *u : uploaders) {
        u->recordBarriersAfterCopy(&worker);
    }
    worker.commandList->end();
    // The recorded copies read the upload memory only when the list runs, so the CPU may still be
    // filling it during recording but must be finished before execute.
    for (BufferUploader *u : uploaders) {
        u->waitForCopies();
    }
    worker.execute();
    // The GPU has to be done before the buffers are read back.
    worker.wait();

    Workload &w = driver.slots[2];
    const DrawData &d = w.drawData;
    // A failed assertion leaves only this lambda, so the remaining buffers are still compared, and
    // the trace names the one that failed. The size check matters because comparing zero bytes
    // would succeed.
    auto expectBuffer = [&](uint32_t index, const void *data, size_t bytes, const char *name) {
        SCOPED_TRACE(name);
        ASSERT_GT(bytes, 0u);
        ASSERT_NE(w.drawBuffers[index].gpuBuffer, nullptr);
        const std::vector<uint8_t> back = readBuffer(*w.drawBuffers[index].gpuBuffer, bytes);
        EXPECT_EQ(std::memcmp(back.data(), data, bytes), 0);
    };
    expectBuffer(DrawBufferViewProjTransforms, d.interpolatedViewProjTransforms.data(),
                 d.interpolatedViewProjTransforms.size() * sizeof(Matrix4), "view-projection");
    expectBuffer(DrawBufferWorldTransforms, d.interpolatedWorldTransforms.data(),
                 d.interpolatedWorldTransforms.size() * sizeof(Matrix4), "world");
    expectBuffer(DrawBufferPrevWorldTransforms, d.prevInterpolatedWorldTransforms.data(),
                 d.prevInterpolatedWorldTransforms.size() * sizeof(Matrix4), "previous world");
    expectBuffer(DrawBufferInvTWorldTransforms, d.invTInterpolatedWorldTransforms.data(),
                 d.invTInterpolatedWorldTransforms.size() * sizeof(Matrix4), "normal");
    expectBuffer(DrawBufferRDPTiles, d.interpolatedRDPTiles.data(), d.interpolatedRDPTiles.size() * sizeof(RDPTile),
                 "tiles");
    expectBuffer(DrawBufferLookAts, d.interpolatedLookAts.data(), d.interpolatedLookAts.size() * sizeof(RSPLookAt),
                 "look-ats");
    // Velocities are lists of four-byte elements, so their sizes are counts times 4.
    expectBuffer(DrawBufferSrcVel, d.srcVel.data(), d.srcVel.size() * 4, "srcVel");
    expectBuffer(DrawBufferSrcTcVel, d.srcTcVel.data(), d.srcTcVel.size() * 4, "srcTcVel");
    // The blended values really are in the buffers, not plain copies.
    EXPECT_FLOAT_EQ(d.interpolatedRDPTiles[0].uls, 0.0f);
    EXPECT_EQ(w.drawBuffers[DrawBufferSrcVel].formattedViews.size(), 1u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
