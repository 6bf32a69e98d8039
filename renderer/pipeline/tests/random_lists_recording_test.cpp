// Arbitrary lists through every family, each flushed workload turned into draw instructions and
// recorded by the framebuffer renderer over the recording device (the sanitizer trees run it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/tests/random_lists.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "rhi/testing/recording_device.h"

namespace Zaph {
namespace {

// Each flushed workload passes through the renderer in a fixed order: reset, one processWidescreen
// per pair, tiles, upload, recording, advanceFrame. There is no expected output; the test wants
// the whole path to survive odd input.
TEST(RandomListsRecorded, FlushedWorkloadsRecord) {
    DisplayListProcessor::setDumpPathForTesting((testing::TempDir() + "zaph-random-record-dump.bin").c_str());
    tarnel::testing::RecordingDevice device;
    RenderWorker worker(&device, "Test", tarnel::RenderCommandListType::DIRECT);
    FramebufferRenderer renderer(&device, nullptr);
    RenderTarget color(0x100000, RenderTarget::KindColor, {}, false);
    RenderTarget depth(0x200000, RenderTarget::KindDepth, {}, false);
    color.setupColor(&worker, 320, 240);
    depth.setupDepth(&worker, 320, 240);
    RenderFramebufferCache::Entry withColor, depthOnly;
    withColor.colorTarget = &color;
    withColor.depthTarget = &depth;
    depthOnly.depthTarget = &depth;
    RasterPipelines pipelines;
    // The pipeline table holds raw pointers, so this owner has to live as long as the recording
    // does. One pipeline serves every slot because nothing here compares them.
    auto pipeline = device.createGraphicsPipeline(tarnel::RenderGraphicsPipelineDesc());
    for (auto &p : pipelines.ubershaders) {
        p = pipeline.get();
    }
    FramebufferManager manager;
    std::vector<GPUTile> tiles;
    uint64_t pairs = 0, instructions = 0;
    const FramebufferRenderer::TextureLookup none;
    auto record = [&](Workload &w) {
        renderer.resetFramebuffers(&worker, false, w.ditherNoiseStrength, {});
        for (uint32_t i = 0; i < w.framebufferPairCount; i++) {
            FramebufferRenderer::PairContext context;
            context.worker = &worker;
            // The remainders mix the cases: every third pair has no colour target, while odd pairs
            // use 16:9 at scale 2 and even ones 4:3 at scale 1. Pair 2 is thus depth only, 4:3,
            // scale 1.
            context.entry = (i % 3 == 2) ? &depthOnly : &withColor;
            context.workload = &w;
            context.pairIndex = i;
            // An arbitrary list can open a pair of width 0, so the width is raised to 1.
            context.fbWidth = std::max<uint32_t>(1, w.framebufferPairs[i].width);
            context.pipelines = &pipelines;
            context.targetAspect = (i & 1) ? 16.0f / 9.0f : 4.0f / 3.0f;
            context.resolutionScale[0] = context.resolutionScale[1] = float(1 + i % 2);
            renderer.processWidescreen(context);
        }
        tiles.assign(w.drawData.callTiles.size(), GPUTile());
        renderer.resolveCallTiles(w.drawData.callTiles.data(), uint32_t(tiles.size()), tiles.data(), manager, none);
        renderer.uploadDrawData(&worker, w);
        for (uint32_t i = 0; i < renderer.pendingPairs; i++) {
            renderer.recordFramebufferPair(&worker, i);
        }
        renderer.advanceFrame();
        // Both counts are read after advanceFrame, which therefore has to leave them in place;
        // cleared counts would fail the two final checks.
        pairs += renderer.pendingPairs;
        instructions += renderer.instructions.size();
        // Dropping the recorded commands keeps the log from growing over the 13 * 20 = 260 lists.
        device.log().commands.clear();
    };
    // The fixed seed makes the generator repeat its sequence, so a failing list comes up again on
    // the next run.
    std::mt19937 rng(0x464C5348);
    const bool quiet = std::getenv("ZAPH_RANDOM_LISTS_VERBOSE") == nullptr;
    if (quiet) {
        testing::internal::CaptureStderr();
    }
    for (uint32_t family = 0; family < 13; family++) {
        for (int round = 0; round < 20; round++) {
            // The word replaced below sits at an even index, the start of a two-word command: with
            // 102 words, 51 becomes 50.
            std::vector<uint32_t> words = ZaphTest::randomCommandWords(rng);
            // A full sync in the middle as well as the one at the end.
            words[(words.size() / 2) & ~size_t(1)] = 0xE9000000;
            // The length is in bytes, four per word. The thirteenth pass runs family 1 a second
            // time, with new words because the generator has moved on.
            ZaphTest::runArbitraryList(reinterpret_cast<const uint8_t *>(words.data()), words.size() * 4,
                                       family == 12 ? 1 : family, record);
        }
    }
    if (quiet) {
        testing::internal::GetCapturedStderr();
    }
    DisplayListProcessor::setDumpPathForTesting(nullptr);
    // Without these two checks the test would also pass if no list ever flushed a workload.
    EXPECT_GT(pairs, 0u);
    EXPECT_GT(instructions, 0u);
}

} // namespace
} // namespace Zaph
