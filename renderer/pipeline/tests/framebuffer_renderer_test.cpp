/*
 * The tests describe a single framebuffer pair by hand, let the renderer turn its draw calls into
 * instructions, then record those against a device that logs commands instead of running them. The
 * order is add, build, record: building reads the calls, targets and pipelines as they stand at
 * that moment, and recording replays what was built. Checks look either at the renderer's own
 * lists after building or at the names, values and objects of the logged commands. The texture
 * tests skip the draw path and drive the cache, descriptor and tile steps directly.
 */
#include "renderer/pipeline/framebuffer_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/textures/texture_cache.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

using tarnel::testing::RecordedCommand;
using tarnel::testing::RecordingDevice;

// Rectangles are stored in quarter pixels, so 320 x 240 pixels becomes 1280 x 960.
FixedRect pixels(int32_t l, int32_t t, int32_t r, int32_t b) {
    return FixedRect(l * 4, t * 4, r * 4, b * 4);
}

// A workload with one 320 x 240 pair, a colour and a depth target and fake pipelines.
struct RendererFixture : ::testing::Test {
    // Declared first because the worker and the renderer take its address while the fixture is
    // constructed, and so that it is destroyed after everything created from it.
    RecordingDevice device;
    RenderWorker worker{&device, "Test", tarnel::RenderCommandListType::DIRECT};
    // No shader library here; the test that needs compute passes builds a second renderer with
    // one.
    FramebufferRenderer renderer{&device, nullptr};
    Workload workload;
    RenderTarget color{0x100000, RenderTarget::KindColor, {}, false};
    RenderTarget depth{0x200000, RenderTarget::KindDepth, {}, false};
    RenderFramebufferCache::Entry entry;
    RasterPipelines pipelines;
    // Owns the pipelines. The RasterPipelines table holds raw pointers into it, so a test can null
    // an entry there without destroying anything.
    std::vector<std::unique_ptr<tarnel::RenderPipeline>> ownedPipelines;
    std::unique_ptr<tarnel::RenderPipelineLayout> layout;

    void SetUp() override {
        color.setupColor(&worker, 320, 240);
        depth.setupDepth(&worker, 320, 240);
        entry.colorTarget = &color;
        entry.depthTarget = &depth;
        layout = device.createPipelineLayout(tarnel::RenderPipelineLayoutDesc());
        pipelines.layout = layout.get();
        // Eleven is eight ubershaders, at 0 to 7, plus three extra rectangle pipelines, at 8 to
        // 10. Each is a separate object, so comparing pointers tells which one was chosen.
        for (int i = 0; i < 11; i++) {
            ownedPipelines.push_back(device.createGraphicsPipeline(tarnel::RenderGraphicsPipelineDesc()));
        }
        for (int i = 0; i < 8; i++) {
            pipelines.ubershaders[i] = ownedPipelines[i].get();
        }
        for (int i = 0; i < 3; i++) {
            pipelines.extraRectangle[i] = ownedPipelines[8 + i].get();
        }
        // The addresses match those of the two targets above. The pair must be opened before
        // pair() is used, which indexes the first element without a check.
        workload.openFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        pair().scissorArea = pixels(0, 0, 320, 240);
    }
    FramebufferPair &pair() { return workload.framebufferPairs[0]; }
    // Appends a call, opening a new projection only when the kind changes, so consecutive calls of
    // one kind share a projection. The result refers to the stored call, not the local copy; tests
    // adjust fields through it before adding the next call.
    DrawCall &add(uint32_t kind, uint32_t triangles, uint32_t omH = 0, uint32_t omL = 0) {
        FramebufferPair &p = pair();
        if (!p.isCurrentProjection(0, kind)) {
            p.addProjection(0, kind);
            p.lastProjection().scissor = pixels(0, 0, 320, 240);
        }
        DrawCall c;
        c.triangleCount = triangles;
        c.otherModeH = omH;
        c.otherModeL = omL;
        // The two mode words are repeated in the shader description, low word at 2 and high word
        // at 3, so both places describe the same state.
        c.shaderDescription[2] = omL;
        c.shaderDescription[3] = omH;
        c.scissor = pixels(0, 0, 320, 240);
        c.rect = pixels(10, 10, 50, 50);
        // Ids start at 0 and follow the order of adding, across projections as well, while the
        // workload's call count grows with them.
        c.callId = workload.drawCallCount++;
        p.addDrawCall(c);
        return p.lastProjection().drawCalls[p.lastProjection().drawCallCount - 1];
    }
    // Resets the renderer first, so a test may change the calls or the targets and build again
    // without keeping batches from the previous round. The context only points at the fixture's
    // members, so changes to them must be made before this call.
    void build() {
        renderer.resetFramebuffers(&worker, false, 1.0f, {});
        FramebufferRenderer::PairContext context;
        context.worker = &worker;
        context.entry = &entry;
        context.workload = &workload;
        context.pipelines = &pipelines;
        renderer.processWidescreen(context);
    }
    std::vector<RecordedCommand> record() {
        // Drops what target setup and building logged, so counts cover the recording of the pair
        // alone. Only the commands are cleared; the log's list of buffers stays.
        device.log().commands.clear();
        renderer.recordFramebufferPair(&worker, 0);
        return device.log().commands;
    }
    // Matches the whole name, so counting "draw" leaves out "drawIndexed".
    static int count(const std::vector<RecordedCommand> &commands, const std::string &name) {
        int n = 0;
        for (const RecordedCommand &c : commands) {
            n += c.name == name ? 1 : 0;
        }
        return n;
    }
};

// The call with mode 1 opens a tested run and the one with mode 2 closes it. Neither draws its own
// triangle: the first becomes the test instruction and the second an empty one, so five calls
// still give five instructions.
TEST_F(RendererFixture, VertexTestCollectsTheTestedIndices) {
    DrawCall &open = add(ProjectionPerspective, 1);
    open.vertexTestZMode = 1;
    open.vertexTestZIndex = 7;
    open.faceIndicesStart = 0;
    add(ProjectionPerspective, 4).faceIndicesStart = 3;
    add(ProjectionPerspective, 6).faceIndicesStart = 15;
    add(ProjectionPerspective, 1).vertexTestZMode = 2;
    add(ProjectionPerspective, 2).faceIndicesStart = 36;
    build();
    const std::vector<DrawInstruction> &I = renderer.instructions;
    ASSERT_EQ(I.size(), 5u);
    EXPECT_EQ(I[0].kind, DrawInstruction::VertexTest);
    // The test covers both calls of the run: (4 + 6) triangles of three indices are 30, read from
    // index 3 onwards. They are contiguous, since 3 + 12 is the 15 where the second call starts.
    EXPECT_EQ(I[0].vertexTest.indexCount, 30u);
    EXPECT_EQ(I[0].vertexTest.srcIndexStart, 3u);
    EXPECT_EQ(I[0].vertexTest.vertexIndex, 7u);
    // Calls inside the run are moved to the test's output, which begins at 0: the first takes 12
    // indices, so the second starts at 12 rather than at its original 15. Bit 0 of the flags marks
    // this different source.
    EXPECT_EQ(I[1].start, 0u);
    EXPECT_EQ(I[1].drawFlags & 1, 1);
    EXPECT_EQ(I[2].start, 12u);
    EXPECT_EQ(I[3].kind, DrawInstruction::Nothing);
    // After the closing call the face index buffer is read again.
    EXPECT_EQ(I[4].start, 36u);
    EXPECT_EQ(I[4].drawFlags & 1, 0);
    EXPECT_EQ(renderer.renderIndices.size(), 5u);
}

// A fill that covers the whole target is recorded as a clear without rectangles, while a smaller
// fill keeps its one rectangle.
TEST_F(RendererFixture, FullClearHasNoRectangle) {
    add(ProjectionRectangle, 2, 3u << 20).rect = pixels(0, 0, 320, 240);
    add(ProjectionRectangle, 2, 3u << 20).rect = pixels(10, 10, 20, 20);
    // The 32-bit fill colour holds two 16-bit pixels. 0xF801 has all five red bits and the alpha
    // bit set, hence red 1.0 and green 0.0 in the clear.
    pair().projections[0].drawCalls[0].fillColor = 0xF801F801;  // red in 5551
    build();
    const std::vector<RecordedCommand> commands = record();
    std::vector<const RecordedCommand *> clears;
    for (const RecordedCommand &c : commands) {
        if (c.name == "clear") {
            clears.push_back(&c);
        }
    }
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0]->values[5], 0.0);  // no rectangle list
    EXPECT_EQ(clears[0]->values[1], 1.0);
    EXPECT_EQ(clears[0]->values[2], 0.0);
    EXPECT_EQ(clears[1]->values[5], 1.0);
}

// Without a colour target the fill goes to the depth target, and the triangle call is dropped
// altogether, down to the pipeline layout that would precede it.
TEST_F(RendererFixture, DepthOnlyPairRecordsOnlyClears) {
    entry.colorTarget = nullptr;
    add(ProjectionRectangle, 2, 3u << 20).fillColor = 0xFFFC;
    add(ProjectionPerspective, 3);
    build();
    const std::vector<RecordedCommand> commands = record();
    EXPECT_EQ(count(commands, "clearDepth"), 1);
    EXPECT_EQ(count(commands, "drawIndexed"), 0);
    EXPECT_EQ(count(commands, "draw"), 0);
    EXPECT_EQ(count(commands, "layout"), 0);
}

// State that equals the previous call's is not set again, but the push constants are sent for each
// draw.
TEST_F(RendererFixture, EqualRectanglesBindPipelineAndScissorOnce) {
    add(ProjectionRectangle, 2);
    add(ProjectionRectangle, 2);
    build();
    const std::vector<RecordedCommand> commands = record();
    EXPECT_EQ(count(commands, "pipeline"), 1);
    EXPECT_EQ(count(commands, "scissor"), 1);
    EXPECT_EQ(count(commands, "draw"), 2);
    EXPECT_EQ(count(commands, "push"), 2);
    EXPECT_EQ(count(commands, "viewport"), 1);
}

TEST_F(RendererFixture, UbershaderChoiceAndExtraPasses) {
    // With all three choices on, the last of the eight ubershaders is expected; the second call
    // has none of them and gets the first.
    add(ProjectionRectangle, 2, 0, 0x10 | 0x20 | 0x100);  // depth test, write, coverage add
    add(ProjectionRectangle, 2, 0, 0x80);                 // extra passes
    build();
    EXPECT_EQ(renderer.instructions[0].pipeline, pipelines.ubershaders[7]);
    EXPECT_EQ(renderer.instructions[1].pipeline, pipelines.ubershaders[0]);
    EXPECT_EQ(renderer.instructions[1].drawFlags & 2, 0);
    // Built by hand because build() leaves the enhancement flags at their defaults, and the extra
    // passes need the first flag as well as the call's mode bit. The earlier build showed the mode
    // bit alone is not enough.
    renderer.resetFramebuffers(&worker, false, 1.0f, {});
    FramebufferRenderer::PairContext context;
    context.worker = &worker;
    context.entry = &entry;
    context.workload = &workload;
    context.pipelines = &pipelines;
    context.enhancementFlags[0] = true;
    renderer.processWidescreen(context);
    EXPECT_EQ(renderer.instructions[1].drawFlags & 2, 2);
    const std::vector<RecordedCommand> commands = record();
    // Two calls give four draws, the surplus being the extra passes.
    EXPECT_EQ(count(commands, "draw"), 4);
}

TEST_F(RendererFixture, DrawsWithoutAPipelineRecordNothing) {
    add(ProjectionRectangle, 2);
    // Entry 0 is the one that calls with zero mode words select. Its absence must skip the whole
    // draw, not just the pipeline bind.
    pipelines.ubershaders[0] = nullptr;
    build();
    const std::vector<RecordedCommand> commands = record();
    EXPECT_EQ(count(commands, "draw"), 0);
    EXPECT_EQ(count(commands, "pipeline"), 0);
}

TEST_F(RendererFixture, PairWithoutCallsAddsNoListEntry) {
    build();
    // The batch itself exists even for an empty pair; only its list entry is left out.
    EXPECT_TRUE(renderer.batches[0].listEntries.empty());
    add(ProjectionPerspective, 1);
    build();
    EXPECT_EQ(renderer.batches[0].listEntries.size(), 1u);
    // Still one batch after two builds, because the reset at the start of a build discards the
    // first.
    EXPECT_EQ(renderer.batches.size(), 1u);
}

// The expected capacity is half as much again as the texture count, plus one: 10 gives 15 + 1 =
// 16, and 16 gives 24 + 1 = 25.
TEST_F(RendererFixture, TextureSetCapacityGrowsByHalf) {
    TextureSlotSnapshot snapshot;
    snapshot.textures.assign(10, nullptr);
    snapshot.versions.assign(10, 0);
    snapshot.globalVersion = 1;
    renderer.resetFramebuffers(&worker, false, 1.0f, {});
    renderer.updateTextureCache(snapshot);
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.textureSetCapacity, 16u);
    // Every empty slot of the new set reads the blank texture.
    EXPECT_EQ(renderer.lastBlankBindCount, 16u);
    // Raises the count directly, as slots added after the cache update would. Twelve still fit in
    // 16, so the set is kept.
    renderer.textureCount = 12;  // two tile copies
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.textureSetCapacity, 16u);
    // Sixteen textures already outgrow a set of 16, so a full set counts as too small.
    snapshot.textures.assign(16, nullptr);
    snapshot.versions.assign(16, 0);
    renderer.updateTextureCache(snapshot);
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.textureSetCapacity, 25u);
}

// Neither the global version nor a slot's version changes when replacements are toggled, so a
// comparison of versions alone would miss it and leave old bindings in place.
TEST_F(RendererFixture, ReplacementToggleRebindsEverySlot) {
    // Owns the textures for the whole test; the snapshot refers to them by raw pointer.
    std::vector<std::unique_ptr<Texture>> textures;
    TextureSlotSnapshot snapshot;
    for (int i = 0; i < 4; i++) {
        textures.push_back(std::make_unique<Texture>());
        textures.back()->texture = device.createTexture(tarnel::RenderTextureDesc());
        snapshot.textures.push_back(textures.back().get());
        snapshot.versions.push_back(1);
    }
    // One entry per texture slot, all null: the slots keep their own textures, so the rebind is
    // caused by the toggle and not by a different image.
    snapshot.replacements.assign(4, nullptr);
    snapshot.globalVersion = 5;
    renderer.resetFramebuffers(&worker, false, 1.0f, {});
    renderer.updateTextureCache(snapshot);
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.lastTextureBindCount, 4u);
    renderer.updateTextureCache(snapshot);
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.lastTextureBindCount, 0u);  // nothing changed
    // Inverts the default rather than setting a value, so it is a change whichever way the default
    // goes.
    snapshot.replacementsEnabled = !snapshot.replacementsEnabled;
    renderer.updateTextureCache(snapshot);
    renderer.updateTextureDescriptors(&worker);
    EXPECT_EQ(renderer.lastTextureBindCount, 4u);
}

TEST_F(RendererFixture, CallTilesResolveToSlots) {
    FramebufferManager manager;
    // Tile copies are keyed by the hash a call tile carries. Key 77 exists from here on, 78 is
    // never added.
    TileCopy &copy = manager.tileCopies[77];
    copy.texture = device.createTexture(tarnel::RenderTextureDesc());
    copy.usedWidth = 16;
    copy.usedHeight = 8;
    copy.allocatedWidth = 64;
    copy.allocatedHeight = 32;
    copy.ulScaleS = 1;
    TextureSlotSnapshot snapshot;
    snapshot.textures.assign(3, nullptr);
    snapshot.versions.assign(3, 0);
    // Slot 1 is free inside the range of three, so the live copy should reuse it instead of
    // extending the texture list. The cache update must run before resolving, as it hands over
    // this free list.
    snapshot.freeSlots = {1};
    renderer.updateTextureCache(snapshot);
    CallTile tiles[4];
    tiles[0].hash = 5;                 // in the cache at slot 2
    tiles[1].hash = 6;                 // not in the cache
    tiles[2].usesTileCopy = 1;         // a live copy
    tiles[2].hash = 77;
    tiles[2].copyWidth = 32;
    tiles[2].copyHeight = 16;
    tiles[3].usesTileCopy = 1;         // a copy that is gone
    tiles[3].hash = 78;
    GPUTile out[4];
    // Filled with stale values on purpose: zeroed memory could not show whether a failed lookup
    // resets the tile or just leaves it alone.
    out[3].textureIndex = 9;           // what the slot held before
    out[3].tcScale[0] = 4.0f;
    out[3].flags = 0x3F;
    const FramebufferRenderer::TextureLookup lookup = [](uint64_t hash, uint32_t &slot, Float2 &scale, Float3 &dims,
                                                         bool &replacement, bool &mipmaps, bool &half) {
        // A miss returns before writing any output, so the caller has to supply its own values for
        // a missing texture.
        if (hash != 5) {
            return false;
        }
        slot = 2;
        scale = {0.5f, 0.25f};
        dims = {8.0f, 4.0f, 1.0f};
        replacement = true;
        mipmaps = false;
        half = true;
        return true;
    };
    renderer.resolveCallTiles(tiles, 4, out, manager, lookup);
    EXPECT_EQ(out[0].textureIndex, 2u);
    EXPECT_EQ(out[0].ulScale[1], 0.25f);
    EXPECT_EQ(out[0].flags, 2u | 32u);
    // An unknown hash falls back to slot 0, the same result as a vanished copy.
    EXPECT_EQ(out[1].textureIndex, 0u);
    EXPECT_EQ(out[2].textureIndex, 1u);  // the freed slot
    EXPECT_FLOAT_EQ(out[2].tcScale[0], 0.5f);
    // Only the S scale is set on the copy, so this factor is halved in S and stays 1 in T.
    EXPECT_FLOAT_EQ(out[2].ulScale[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2].ulScale[1], 1.0f);
    EXPECT_EQ(out[2].flags, 1u | 2u | 4u);
    // The dimensions are those of the allocated texture, 64 wide, not the 16 texels in use.
    EXPECT_EQ(out[2].textureDimensions[0], 64.0f);
    // A missing tile copy samples as a missing texture, not whatever slot 9 holds now.
    EXPECT_EQ(out[3].textureIndex, 0u);
    // The neutral values replace the stale ones: scale 1, a mask that keeps all bits, and the low
    // six flags cleared.
    EXPECT_EQ(out[3].tcScale[0], 1.0f);
    EXPECT_EQ(out[3].texelMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[3].flags & 0x3F, 0u);
    // Only the live copy is registered and gets a barrier; the missing one adds neither.
    ASSERT_EQ(renderer.tileCopyTextures.size(), 1u);
    EXPECT_EQ(renderer.pendingTextureBarriers.size(), 1u);
}

} // namespace
} // namespace Zaph

namespace Zaph {
namespace {

// The vertex-test pass takes its multisampled variant only above one sample.
TEST_F(RendererFixture, VertexTestUsesTheSingleSamplePassOnSingleSampleTargets) {
    ShaderLibrary library(false, false);
    library.rspVertexTestZPipeline = device.createComputePipeline(tarnel::RenderComputePipelineDesc());
    library.rspVertexTestZMSPipeline = device.createComputePipeline(tarnel::RenderComputePipelineDesc());
    library.rspVertexTestZLayout = device.createPipelineLayout(tarnel::RenderPipelineLayoutDesc());
    library.rspVertexTestZMSLayout = device.createPipelineLayout(tarnel::RenderPipelineLayoutDesc());
    // The fixture's renderer has no library, so the compute pass needs this one. It gets no
    // device; recording goes through the worker.
    FramebufferRenderer withLibrary(nullptr, &library);
    tarnel::RenderBufferDesc desc;
    desc.size = 256;
    workload.rspOutputs[6].buffer = std::shared_ptr<tarnel::RenderBuffer>(device.createBuffer(desc));
    // No closing call follows, so the run extends to the end of the pair. The next call supplies
    // its six indices.
    add(ProjectionPerspective, 1).vertexTestZMode = 1;
    add(ProjectionPerspective, 2);
    // One renderer serves both rounds, so the second also shows that the choice follows the
    // target's current sample count and is not kept from the first.
    for (uint32_t samples : {1u, 4u}) {
        color.multisampling.sampleCount = samples;
        withLibrary.resetFramebuffers(&worker, false, 1.0f, {});
        FramebufferRenderer::PairContext context;
        context.worker = &worker;
        context.entry = &entry;
        context.workload = &workload;
        context.pipelines = &pipelines;
        withLibrary.processWidescreen(context);
        // Cleared after processing, so the dispatch count below covers only the recording.
        device.log().commands.clear();
        withLibrary.recordFramebufferPair(&worker, 0);
        const tarnel::RenderPipeline *expected =
            samples > 1 ? library.rspVertexTestZMSPipeline.get() : library.rspVertexTestZPipeline.get();
        bool found = false;
        for (const RecordedCommand &c : device.log().commands) {
            found = found || (c.name == "pipeline" && c.object == expected);
        }
        EXPECT_TRUE(found) << samples;
        // Exactly one dispatch rules out both variants running.
        EXPECT_EQ(count(device.log().commands, "dispatch"), 1);
    }
}

// The vertex-buffer views hold the bytes of their vertices (16, 8 and 16 per vertex), never
// more than their buffers: for triangles the vertex count of the workload, for rectangles and raw
// triangles the positions list's length over its four floats a vertex.
TEST_F(RendererFixture, VertexBufferViewsAreSizedInBytesOfTheirVertices) {
    auto makeBuffer = [this](uint64_t size, uint32_t flags) {
        tarnel::RenderBufferDesc desc;
        desc.size = size;
        desc.flags = flags;
        return device.createBuffer(desc);
    };
    constexpr uint32_t vertices = 5;
    // Only the length matters: it sets the vertex count, from which views of 5 x 16, 5 x 8 and 5 x
    // 16 bytes follow.
    workload.drawData.srcWorldIndices.assign(vertices, 0);
    const uint32_t triangleStrides[3] = {16, 8, 16};
    for (int i = 0; i < 3; i++) {
        // Each buffer has exactly the size of its vertices, so a view that is even one vertex too
        // long fails the comparison below.
        workload.rspOutputs[i].buffer =
            std::shared_ptr<tarnel::RenderBuffer>(makeBuffer(triangleStrides[i] * vertices, tarnel::RenderBufferFlag::VERTEX));
    }
    workload.drawData.faceIndices.assign(6, 0);
    workload.drawBuffers[11].gpuBuffer = makeBuffer(6 * 4, tarnel::RenderBufferFlag::INDEX);
    // Two rectangles: 12 vertices of 4, 2 and 4 floats.
    workload.drawData.rectPositions.assign(12 * 4, 0.0f);
    workload.drawData.rectTexcoords.assign(12 * 2, 0.0f);
    workload.drawData.rectColors.assign(12 * 4, 0.0f);
    workload.drawBuffers[27].gpuBuffer = makeBuffer(12 * 4 * 4, tarnel::RenderBufferFlag::VERTEX);
    workload.drawBuffers[28].gpuBuffer = makeBuffer(12 * 2 * 4, tarnel::RenderBufferFlag::VERTEX);
    workload.drawBuffers[29].gpuBuffer = makeBuffer(12 * 4 * 4, tarnel::RenderBufferFlag::VERTEX);
    add(ProjectionPerspective, 2);
    add(ProjectionRectangle, 2).rectIndicesStart = 0;
    // A rectangle is two triangles, six vertices, so the second starts at 6 of the 12.
    add(ProjectionRectangle, 2).rectIndicesStart = 6;
    build();
    std::vector<std::vector<double>> sizes;
    for (const RecordedCommand &c : record()) {
        if (c.name != "vertexBuffer") continue;
        // One leading value, then three per view: the buffer id is the first of each triple and
        // the size the third, which gives 1 + 3 x 3 = 10.
        ASSERT_EQ(c.values.size(), 10u);
        EXPECT_EQ(c.values[0], 0.0);
        std::vector<double> viewSizes;
        for (int i = 0; i < 3; i++) {
            const double id = c.values[1 + 3 * i], size = c.values[3 + 3 * i];
            ASSERT_GE(id, 0.0);
            const auto &buffers = device.log().buffers;
            // Finds the buffer by its logged id, so the view is measured against the size the
            // buffer was created with.
            const auto buffer = std::find_if(buffers.begin(), buffers.end(), [id](const auto &b) { return b.id == int(id); });
            ASSERT_NE(buffer, buffers.end());
            EXPECT_LE(size, double(buffer->desc.size)) << "view " << i << " is larger than its buffer";
            viewSizes.push_back(size);
        }
        sizes.push_back(viewSizes);
    }
    // One bind for the triangles, one for both rectangles.
    EXPECT_EQ(sizes, (std::vector<std::vector<double>>{{80, 40, 80}, {192, 96, 192}}));
}

} // namespace
} // namespace Zaph
