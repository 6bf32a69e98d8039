/*
 * Checks how a workload's draw data is described as buffer uploads and when its vertex compute
 * passes are dispatched. The first test compares the upload lists with a table and needs no
 * device. The second records the passes on a recording device and counts dispatches while one
 * workload grows from empty, to vertices only, to vertices with modifications, so its steps depend
 * on their order.
 */
#include "renderer/pipeline/draw_data_buffers.h"

#include <gtest/gtest.h>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

TEST(DrawDataBuffers, UploadTable) {
    Workload w;
    w.drawData.srcPos = {1, 2, 3, 4, 5, 6};
    w.drawData.srcCol = {1, 2, 3, 4, 5, 6, 7, 8};
    // Runs after the arrays are filled, so that the ranges checked below end at 6 positions and 8
    // color bytes.
    w.updateUploadEnds();
    const DrawDataUploads u = drawDataUploads(w, true);
    ASSERT_EQ(u.lists.size(), 23u);
    ASSERT_EQ(u.transforms.size(), 2u);
    struct Row {
        size_t request;
        uint64_t stride;
        uint32_t flags;
        uint32_t drawBuffer;
        size_t views;
    } rows[] = {
        {0, 4, 16, 0, 1}, {4, 1, 20, 4, 2}, {5, 2, 20, 5, 1}, {9, 1, 20, 9, 1}, {11, 4, 70, 11, 0},
        {12, 4, 16, 12, 1}, {13, 128, 4, 13, 0}, {14, 20, 4, 16, 0}, {15, 64, 4, 17, 0}, {16, 24, 4, 19, 0},
        {19, 24, 4, 22, 0}, {20, 4, 1, 27, 0}, {22, 4, 1, 29, 0},
    };
    // The rows name the lists they check by index, so a list inserted in the middle shifts the
    // later rows.
    for (const Row &r : rows) {
        const BufferUpload &b = u.lists[r.request];
        EXPECT_EQ(b.stride, r.stride) << r.request;
        EXPECT_EQ(b.bufferFlags, r.flags) << r.request;
        EXPECT_EQ(b.pair, &w.drawBuffers[r.drawBuffer]) << r.request;
        EXPECT_EQ(b.formats.size(), r.views) << r.request;
    }
    // Ranges in the lists' own units: floats and bytes.
    EXPECT_EQ(u.lists[0].end, 6u);
    EXPECT_EQ(u.lists[4].end, 8u);
    EXPECT_EQ(u.transforms[0].pair, &w.drawBuffers[24]);
    EXPECT_EQ(u.transforms[1].pair, &w.drawBuffers[23]);
    EXPECT_EQ(u.transforms[1].end, 1u);  // the identity of a reset slot
    // With true the flags were 70 = 64 + 6; false drops just the 64.
    EXPECT_EQ(drawDataUploads(w, false).lists[11].bufferFlags, 6u);
}

TEST(DrawDataBuffers, NoDispatchWithoutVerticesOrModifications) {
    tarnel::testing::RecordingDevice device;
    RenderWorker worker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
    ShaderLibrary library(false, false);
    library.rspProcessPipeline = device.createComputePipeline(tarnel::RenderComputePipelineDesc());
    library.rspModifyPipeline = device.createComputePipeline(tarnel::RenderComputePipelineDesc());
    RSPDescriptorSets sets(&device);
    Workload w;
    DeviceBufferAllocator allocator(&device);
    auto dispatches = [&] {
        int n = 0;
        for (const auto &c : device.log().commands) {
            n += c.name == "dispatch" ? 1 : 0;
        }
        // Emptying the log makes each count cover only the passes recorded since the previous
        // count.
        device.log().commands.clear();
        return n;
    };
    recordVertexPasses(&worker, library, sets, w, 1.0f, 1.0f);
    EXPECT_EQ(dispatches(), 0);
    for (int i = 0; i < 100; i++) {
        w.drawData.srcWorldIndices.push_back(0);
    }
    // The vertex outputs must exist before the passes that write them are recorded.
    ASSERT_TRUE(w.ensureVertexOutputs(allocator));
    recordVertexPasses(&worker, library, sets, w, 1.0f, 1.0f);
    EXPECT_EQ(dispatches(), 1);
    EXPECT_EQ(sets.processConstants.vertexCount, 100u);
    w.drawData.modifyPosUints = {2, 0x10001};
    recordVertexPasses(&worker, library, sets, w, 1.0f, 1.0f);
    EXPECT_EQ(dispatches(), 2);
    EXPECT_EQ(sets.processConstants.vertexStart, 0u);
    // 100 vertices at 16 bytes each.
    EXPECT_EQ(w.rspOutputs[0].bytesUsed, 1600u);
}

} // namespace
} // namespace Zaph
