/*
 * Runs the UI renderer against a device that records instead of drawing, then inspects the log of
 * textures, buffers, pipelines and commands. A helper sets up the device, command list and a 320
 * by 200 target. Tests submit quads between start and end, which bracket each UI frame. The sample
 * counts given to the device decide the path: with 8 samples the UI is drawn to its own targets
 * and composited, otherwise it goes straight to the caller's framebuffer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "rhi/testing/recording_device.h"
#include "zoviui/src/core/ui_render_interface.h"

namespace zoviui {
namespace {

using namespace tarnel;
using tarnel::testing::RecordingDevice;
using tarnel::testing::RecordingInterface;

// Members are destroyed in reverse order, so the framebuffer, target, list and queue go before the
// UI renderer, and the device outlives them all. Keep the device declared ahead of whatever it
// creates.
struct Frame {
    RecordingInterface iface;
    RecordingDevice device;
    RmlRenderInterface_Zaph ui;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;

    // The argument is a bit mask of the sample counts the device claims to support, which the UI
    // reads during init.
    explicit Frame(uint32_t samples) : device(samples) {
        ui.init(&iface, &device);
        queue = device.createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        RenderTextureDesc td;
        td.width = 320;
        td.height = 200;
        target = device.createTexture(td);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fd;
        fd.colorAttachments = attachments;
        fd.colorAttachmentsCount = 1;
        framebuffer = device.createFramebuffer(fd);
    }
    uie::RenderInterface* rml() { return ui.get_rml_interface(); }
    // Each quad is a separate draw of 4 vertices and 6 indices, adding 80 vertex bytes and 24
    // index bytes to the streams. The size checks below build on these two numbers.
    void quads(int count, uie::TextureHandle texture) {
        for (int i = 0; i < count; ++i) {
            uie::Vertex v[4] = {};
            int idx[6] = {0, 1, 2, 0, 2, 3};
            rml()->RenderGeometry(v, 4, idx, 6, texture, {0, 0});
        }
    }
    // The log keeps destroyed textures with a flag, so its size is the number ever created. This
    // counts the ones still alive.
    size_t live_textures() {
        auto& t = device.log().textures;
        return size_t(std::count_if(t.begin(), t.end(), [](auto& x) { return !x.destroyed; }));
    }
};

TEST(RecordedFrame, PlaceholdersAreLazyAndHandlesAreNeverReused) {
    Frame f(RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4);
    const size_t before = f.live_textures();  // the target only
    EXPECT_EQ(before, 1u);
    f.ui.start(f.list.get(), 320, 200);
    // Texture handle 0 draws with the white placeholder and handle 1 with the transparent one.
    // Each is created at its first use, so no placeholder exists before this call.
    f.quads(1, 0);
    EXPECT_EQ(f.live_textures(), 2u);  // the white 1 x 1
    auto& last = f.device.log().textures.back();
    EXPECT_EQ(last.desc.width, 1u);
    f.quads(1, 0);
    f.quads(1, 1);
    EXPECT_EQ(f.live_textures(), 3u);  // and the transparent one, once each
    f.ui.end(f.list.get(), f.framebuffer.get());

    // Four pixels of four bytes each, for the 2 by 2 textures below.
    std::vector<uint8_t> px(16, 255);
    uie::TextureHandle a = 0, b = 0, c = 0;
    ASSERT_TRUE(f.rml()->GenerateTexture(a, px.data(), {2, 2}));
    ASSERT_TRUE(f.rml()->GenerateTexture(b, px.data(), {2, 2}));
    f.rml()->ReleaseTexture(a);
    ASSERT_TRUE(f.rml()->GenerateTexture(c, px.data(), {2, 2}));
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 3u);
    // Handle 2 was released before this texture was made, yet the new one gets 4. A stale handle
    // therefore can't end up naming a different texture.
    EXPECT_EQ(c, 4u);
    // Releasing the reserved handles has no effect: both placeholders stay alive and are part of
    // the count of five.
    f.rml()->ReleaseTexture(0);
    f.rml()->ReleaseTexture(1);
    EXPECT_EQ(f.live_textures(), 5u);  // target, two placeholders, b and c
}

TEST(RecordedFrame, StreamsGrowByHalfAndRetiredBuffersGoAtTheNextStart) {
    Frame f(RenderSampleCount::COUNT_1);
    auto& log = f.device.log();
    // The two streams are the first buffers: 10 240 bytes of vertices, 4 096 of indices.
    ASSERT_GE(log.buffers.size(), 2u);
    EXPECT_EQ(log.buffers[0].desc.size, 10240u);
    EXPECT_EQ(log.buffers[0].desc.flags, RenderBufferFlag::VERTEX);
    EXPECT_EQ(log.buffers[1].desc.size, 4096u);
    EXPECT_EQ(log.buffers[1].desc.flags, RenderBufferFlag::INDEX);
    // A first frame makes the white placeholder (and the staging buffer of its upload).
    f.ui.start(f.list.get(), 320, 200);
    f.quads(1, 0);
    f.ui.end(f.list.get(), f.framebuffer.get());

    f.ui.start(f.list.get(), 320, 200);
    const size_t buffers_before = log.buffers.size();
    f.quads(128, 0);  // 128 x 80 = 10 240 vertex bytes and 3 072 index bytes: both fit
    EXPECT_EQ(log.buffers.size(), buffers_before);
    // The 129th quad takes the total to 10,320 bytes, over the 10,240 available. The new buffer
    // gets the needed size plus half, 15,480 bytes.
    f.quads(1, 0);  // 10 320 vertex bytes
    ASSERT_EQ(log.buffers.size(), buffers_before + 1);
    // A copy, because later buffers are appended to the log and could move its entries. The id is
    // needed again after the next start.
    const auto grown = log.buffers.back();
    EXPECT_EQ(grown.desc.size, 10320u + 10320u / 2);
    EXPECT_EQ(grown.desc.flags, RenderBufferFlag::VERTEX);
    // 170 quads need 4,080 index bytes and still fit in 4,096, while the 171st brings it to 4,104.
    // The index stream then grows to 6,156 bytes on its own, as the vertex stream still has room.
    f.quads(43, 0);  // the 171st quad needs 4 104 index bytes
    ASSERT_EQ(log.buffers.size(), buffers_before + 2);
    EXPECT_EQ(log.buffers.back().desc.size, 4104u + 4104u / 2);
    EXPECT_EQ(log.buffers.back().desc.flags, RenderBufferFlag::INDEX);
    EXPECT_FALSE(log.buffers[0].destroyed);  // earlier draws still read them
    EXPECT_FALSE(log.buffers[1].destroyed);
    f.ui.end(f.list.get(), f.framebuffer.get());
    // Ending the frame is not enough to free the old buffers. They are kept until the next start.
    EXPECT_FALSE(log.buffers[0].destroyed);
    f.ui.start(f.list.get(), 320, 200);
    EXPECT_TRUE(log.buffers[0].destroyed);
    EXPECT_TRUE(log.buffers[1].destroyed);
    EXPECT_FALSE(log.buffers[grown.id].destroyed);
    // Each draw reads its own part of the stream: the last vertex view of the frame began at 0 of
    // the new buffer.
    f.quads(1, 0);
    f.ui.end(f.list.get(), f.framebuffer.get());
    // Searched from the back to get the last vertex binding. Its values show the grown buffer's
    // id, offset 0 because a new frame starts from the beginning, and the 80 bytes of one quad.
    auto it = std::find_if(log.commands.rbegin(), log.commands.rend(),
                           [](const auto& c) { return c.name == "vertexBuffer"; });
    ASSERT_NE(it, log.commands.rend());
    EXPECT_EQ(it->values[1], double(grown.id));
    EXPECT_EQ(it->values[2], 0.0);
    EXPECT_EQ(it->values[3], 80.0);
}

TEST(RecordedFrame, EightSamplesComposeWithPremultipliedBlendOverTheWholeTarget) {
    Frame f(RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4 | RenderSampleCount::COUNT_8);
    auto& log = f.device.log();
    // In log order: one single-sample pipeline, one with 8 samples, and the composite that puts
    // the finished UI onto the caller's target.
    ASSERT_EQ(log.pipelines.size(), 3u);
    EXPECT_EQ(log.pipelines[0].multisampling.sampleCount, 1u);
    EXPECT_EQ(log.pipelines[0].renderTargetBlend[0].srcBlend, RenderBlend::SRC_ALPHA);
    EXPECT_EQ(log.pipelines[1].multisampling.sampleCount, 8u);
    const RenderBlendDesc& composite = log.pipelines[2].renderTargetBlend[0];
    // The composited colour has already been multiplied by alpha, so the source factor is one.
    // Half-transparent white is stored as 0.5 and must add 0.5; multiplying by alpha again would
    // add just 0.25.
    EXPECT_EQ(composite.srcBlend, RenderBlend::ONE);
    EXPECT_EQ(composite.dstBlend, RenderBlend::INV_SRC_ALPHA);
    EXPECT_EQ(log.pipelines[2].multisampling.sampleCount, 1u);

    const size_t textures_before = log.textures.size();
    f.ui.start(f.list.get(), 320, 200);
    ASSERT_EQ(log.textures.size(), textures_before + 2);  // resolve and 8-sample targets
    EXPECT_EQ(log.textures[textures_before + 1].desc.multisampling.sampleCount, 8u);
    f.quads(1, 0);  // makes the white placeholder
    // A draw with a small scissor, then the composite.
    f.rml()->EnableScissorRegion(true);
    f.rml()->SetScissorRegion(10, 10, 20, 20);
    f.quads(1, 0);
    f.rml()->EnableScissorRegion(false);
    // Drops everything recorded while drawing, so the searches below see just what end records.
    log.commands.clear();
    f.ui.end(f.list.get(), f.framebuffer.get());
    auto find = [&](const char* name) {
        return std::find_if(log.commands.begin(), log.commands.end(), [&](const auto& c) { return c.name == name; });
    };
    auto framebuffer = find("framebuffer");
    ASSERT_NE(framebuffer, log.commands.end());
    EXPECT_EQ(framebuffer->object, f.framebuffer.get());
    auto pipeline = find("pipeline");
    ASSERT_NE(pipeline, log.commands.end());
    EXPECT_EQ(pipeline->object, log.pipeline_objects[2]);
    auto viewport = find("viewport");
    ASSERT_NE(viewport, log.commands.end());
    EXPECT_EQ(viewport->values, (std::vector<double>{0, 0, 320, 200, 0, 1}));
    auto scissor = find("scissor");
    ASSERT_NE(scissor, log.commands.end());
    // The composite must reset the scissor to the whole target. With the 20 by 20 region used a
    // moment ago, most of the UI would be cut off.
    EXPECT_EQ(scissor->values, (std::vector<double>{0, 0, 320, 200}));
    auto draw = find("draw");
    ASSERT_NE(draw, log.commands.end());
    // Three vertices, so the composite is a single triangle.
    EXPECT_EQ(draw->values[0], 3.0);
    EXPECT_NE(find("resolve"), log.commands.end());

    // The same size again recreates nothing; a new size recreates both targets.
    f.ui.start(f.list.get(), 320, 200);
    f.ui.end(f.list.get(), f.framebuffer.get());
    // The third texture is the white placeholder made by the first quad. The two targets were
    // reused.
    EXPECT_EQ(log.textures.size(), textures_before + 3);
    f.ui.start(f.list.get(), 640, 400);
    f.ui.end(f.list.get(), f.framebuffer.get());
    EXPECT_EQ(log.textures.size(), textures_before + 5);
    EXPECT_TRUE(log.textures[textures_before].destroyed);
    EXPECT_TRUE(log.textures[textures_before + 1].destroyed);
}

TEST(RecordedFrame, WithoutEightSamplesTheUiDrawsStraightIntoTheCallersFramebuffer) {
    Frame f(RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_4);
    auto& log = f.device.log();
    EXPECT_EQ(log.pipelines.size(), 1u);
    log.commands.clear();
    // The caller's framebuffer is expected to be bound already: in this mode the UI records
    // neither a framebuffer change nor a resolve.
    f.ui.start(f.list.get(), 320, 200);
    f.quads(1, 0);
    f.ui.end(f.list.get(), f.framebuffer.get());
    for (const auto& c : log.commands) {
        EXPECT_NE(c.name, "framebuffer");
        EXPECT_NE(c.name, "resolve");
    }
}

}  // namespace
}  // namespace zoviui
