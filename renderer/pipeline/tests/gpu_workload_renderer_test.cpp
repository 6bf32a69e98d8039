// The workload renderer on the software Vulkan driver, fed by the display-list interpreter through
// a ring of four workload slots as the flush hands them over: what the game's CPU wrote into a
// framebuffer the workload draws into again reaches the framebuffer's target, whether it rewrote
// the whole image (the framebuffer is discarded and made afresh from RDRAM) or a few pixels (a
// WriteChanges converted into the slot's own pool), and the pools stay bounded over a thousand
// workloads; memory reused between depth and colour, the texture cache's palettes and four
// samples with the resolve into the interpolated target.
#include <gtest/gtest.h>

#include <array>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "renderer/pipeline/workload_renderer.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000, DepthImage = 0x140000;
constexpr uint32_t Width = 64, Height = 48;
// RGBA 5551: blue, red and green, alpha set.
constexpr uint16_t Blue = 0x003F, Red = 0xF801, Green = 0x07C1;

class WorkloadRendererGpuTest : public test::LibraryGpuTest {
protected:
    RenderWorker framebufferWorker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    RenderWorker workloadWorker{&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT};
    std::array<Workload, 4> slots;
    uint32_t writeIndex = 0;
    std::unique_ptr<Harness> h;
    std::unique_ptr<FrameSharedResources> shared;
    std::unique_ptr<FramebufferRecorder> recorder;
    std::unique_ptr<WorkloadRenderer> renderer;
    std::mutex gpuMutex;
    WorkloadParams params;
    TemporaryTargetPool statePool;

    void SetUp() override {
        LibraryGpuTest::SetUp();
        shared = std::make_unique<FrameSharedResources>();
        recorder = std::make_unique<FramebufferRecorder>(&workloadWorker, library.get(), shared.get(), nullptr,
                                                         std::function<const RasterPipelines *()>());
        renderer = std::make_unique<WorkloadRenderer>(
            WorkloadRenderer::External{&workloadWorker, library.get(), shared.get(), recorder.get(), &gpuMutex});
        h = std::make_unique<Harness>(0x200000);
        h->useFamily(GBIUCode::F3DEX2);
        State &s = *h->state;
        s.settings.renderToRAM = false;
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            ports.framebuffers = {&framebufferWorker, library.get(), &statePool};
        });
        s.setWorkload(&slots[0]);
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.advanceWriteCursor = [this] { return &slots[++writeIndex & 3]; }; });
        // The workload thread's part, at once: every handed-over workload is rendered.
        s.flushSink = [this](Workload &w) {
            DisplayFrame frame;
            frame.slot = &w;
            frame.params = &params;
            renderer->renderFrame(frame);
        };
    }
    void TearDown() override {
        renderer.reset();
        recorder.reset();
        shared.reset();
        h.reset();
        for (Workload &w : slots) {
            w.reset();
        }
        LibraryGpuTest::TearDown();
    }

    // A fill of rows [top, bottom) of the framebuffer (or of another image) in one colour.
    static List fill(uint16_t color, uint32_t top, uint32_t bottom, uint32_t image = FB) {
        List l;
        l.setColorImage(0, 2, Width, image)
            .setDepthImage(DepthImage)
            .setScissor(0, 0, 0, Width << 2, Height << 2)
            .setOtherMode(3u << 20, 0)
            .setFillColor((uint32_t(color) << 16) | color)
            .fillRect(0, top << 2, (Width - 1) << 2, (bottom - 1) << 2)
            .fullSync()
            .ex2EndDisplayList();
        return l;
    }
    // What a flush that rendered into RDRAM leaves: the converter holding the framebuffer's bytes
    // now (the comparison's baseline), their hashes, and a search for CPU writes at the start of
    // the next display list.
    void expectCpuWrites() {
        State &s = *h->state;
        Framebuffer *fb = s.framebufferManager.find(FB);
        ASSERT_NE(fb, nullptr);
        if (!seeded) {
            RenderWorkerExecution execution(&framebufferWorker);
            TemporaryTargetPool::PooledTexture &texture =
                statePool.get(&framebufferWorker, TemporaryTargetPool::KindColor, Width, Height, false);
            fb->uploadRAMAndCountChanges(&framebufferWorker, texture, s.rdram, Height, fb->format, *library);
            statePool.releaseAll();
            seeded = true;
        }
        fb->converter.reset();
        s.framebufferManager.updateRAMHashes(s.rdram);
        s.checkFramebufferWrites = true;
    }
    bool seeded = false;
    void cpuWrite(uint32_t x, uint32_t y, uint16_t color) { h->ram.u16(FB + (y * Width + x) * 2, color); }
    // The framebuffer's colour target, read back.
    std::vector<tarnel::RenderColor> target() {
        RenderTarget &t = shared->targetManager.get({FB, Width, 2, RenderTarget::KindColor});
        EXPECT_NE(t.texture, nullptr);
        return t.texture != nullptr ? readTexels(*t.texture, t.width, t.height) : std::vector<tarnel::RenderColor>{};
    }
    size_t pooledTextures() const {
        size_t n = statePool.size() + renderer->tempTargets.size();
        for (const Workload &w : slots) {
            n += w.tempTargets.size();
        }
        return n;
    }
    static bool is(const tarnel::RenderColor &c, uint16_t color) {
        const float r = float((color >> 11) & 31) / 31, g = float((color >> 6) & 31) / 31,
                    b = float((color >> 1) & 31) / 31;
        return std::fabs(c.r - r) < 0.02f && std::fabs(c.g - g) < 0.02f && std::fabs(c.b - b) < 0.02f;
    }
};

// The CPU rewrites the whole image, then the next workload draws its bottom rows: the framebuffer
// is discarded, made afresh, seeded from RDRAM and drawn over.
TEST_F(WorkloadRendererGpuTest, ARewrittenFramebufferIsDrawnAgainFromRAM) {
    h->run(fill(Blue, 0, Height));
    ASSERT_NE(shared->presentFramebuffers.find(FB), nullptr);
    expectCpuWrites();
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            cpuWrite(x, y, Red);
        }
    }
    h->run(fill(Green, 40, Height));
    const std::vector<tarnel::RenderColor> texels = target();
    ASSERT_EQ(texels.size(), size_t(Width) * Height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            wrong += !is(texels[y * Width + x], y >= 40 ? Green : Red);
        }
    }
    EXPECT_EQ(wrong, 0u);
    const Framebuffer *fb = shared->presentFramebuffers.find(FB);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->lastWrittenKind, int32_t(RenderTarget::KindColor));
    EXPECT_EQ(fb->validRows, Height);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// A few CPU pixels become a WriteChanges whose converted texture the workload thread finds in the
// slot's pool; over a thousand workloads the pools keep a handful of textures.
TEST_F(WorkloadRendererGpuTest, CpuPixelsReachTheTargetAndThePoolsStayBounded) {
    // RDRAM holds the drawn image, as a render into RDRAM leaves it.
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            cpuWrite(x, y, Blue);
        }
    }
    h->run(fill(Blue, 0, Height));
    for (uint32_t n = 0; n < 1000; n++) {
        expectCpuWrites();
        const uint16_t color = n % 2 == 0 ? Red : Green;
        for (uint32_t y = 20; y < 24; y++) {
            for (uint32_t x = 40; x < 44; x++) {
                cpuWrite(x, y, color);
            }
        }
        h->run(fill(Blue, 44, Height));
        ASSERT_LE(pooledTextures(), 6u) << "after workload " << n;
        if (n < 2 || n == 999) {
            const std::vector<tarnel::RenderColor> texels = target();
            ASSERT_EQ(texels.size(), size_t(Width) * Height);
            uint32_t wrong = 0;
            for (uint32_t y = 0; y < Height; y++) {
                for (uint32_t x = 0; x < Width; x++) {
                    const bool written = x >= 40 && x < 44 && y >= 20 && y < 24;
                    wrong += !is(texels[y * Width + x], written ? color : Blue);
                }
            }
            EXPECT_EQ(wrong, 0u) << "workload " << n;
        }
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}


// Memory that last held depth and is now drawn as colour starts the pair with its own depth
// target, converted, not with the pair's depth buffer (here there is none).
TEST_F(WorkloadRendererGpuTest, ColourDrawnOverDepthStartsFromTheSameAddresssDepth) {
    // A depth clear of the memory by a fill (colour image = depth image), with another colour
    // image drawn first so that the pair has a depth buffer of its own.
    List depthClear;
    depthClear.setColorImage(0, 2, Width, FB)
        .setDepthImage(FB)
        .setScissor(0, 0, 0, Width << 2, Height << 2)
        .setOtherMode(3u << 20, 0)
        .setFillColor(0xA800A800)
        .fillRect(0, 0, (Width - 1) << 2, (Height - 1) << 2)
        .fullSync()
        .ex2EndDisplayList();
    h->run(depthClear);
    const Framebuffer *fb = shared->presentFramebuffers.find(FB);
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(fb->lastWrittenKind, int32_t(RenderTarget::KindDepth));
    RenderTarget &depth = shared->targetManager.get({FB, Width, 2, RenderTarget::KindDepth});
    ASSERT_FALSE(depth.isEmpty());
    // What the depth contents read as colour.
    RenderTarget expected(FB, RenderTarget::KindColor, {}, false);
    {
        RenderWorkerExecution execution(&workloadWorker);
        expected.resize(&workloadWorker, Width, Height);
        expected.clearColorTarget(&workloadWorker);
        expected.copyFromTarget(&workloadWorker, depth, 0, 0, Width, Height, *library);
        const tarnel::RenderTextureBarrier read{expected.texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
        workloadWorker.commandList->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
    }
    const std::vector<tarnel::RenderColor> converted = readTexels(*expected.texture, Width, Height);

    h->run(fill(Green, 40, Height));
    const std::vector<tarnel::RenderColor> texels = target();
    ASSERT_EQ(texels.size(), size_t(Width) * Height);
    uint32_t wrong = 0, lit = 0;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const tarnel::RenderColor &c = texels[y * Width + x];
            if (y >= 40) {
                wrong += !is(c, Green);
                continue;
            }
            const tarnel::RenderColor &e = converted[y * Width + x];
            wrong += std::fabs(c.r - e.r) > 1e-3f || std::fabs(c.g - e.g) > 1e-3f || std::fabs(c.b - e.b) > 1e-3f;
            lit += e.r + e.g + e.b > 0.1f;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(lit, 40u * Width) << "the depth contents read as a colour that is not black";
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// The palettes of TLUT reinterpretations come from the texture cache: the TMEM texture the cache
// holds for the TLUT hash, marked as used by the workload; a hash it does not hold has none (the
// default palette).
TEST_F(WorkloadRendererGpuTest, ReinterpretationsReadTheCachesPalettes) {
    RenderWorker direct{&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT};
    RenderWorker copy{&device(), "Texture Copy", tarnel::RenderCommandListType::COPY};
    TextureCache cache(&direct, &copy, 1, library.get());
    std::vector<uint8_t> tmem(4096);
    for (size_t i = 0; i < tmem.size(); i++) {
        tmem[i] = static_cast<uint8_t>(i * 7);
    }
    LoadTile tile;
    tile.siz = 2;
    tile.line = 2;
    cache.queueGPUUploadTMEM(0xCAFE, 1, tmem.data(), 4096, 16, 16, 0, tile, false);
    cache.waitForUploads();
    FramebufferRecorder withCache(&workloadWorker, library.get(), shared.get(), &cache,
                                  std::function<const RasterPipelines *()>());
    Workload slot;
    slot.workloadNumber = 9;
    const PaletteLookup palettes = withCache.palettes(slot);
    ASSERT_TRUE(static_cast<bool>(palettes));
    cache.incrementLock();
    uint32_t index = 0;
    ASSERT_TRUE(cache.useTexture(0xCAFE, 9, index));
    const Texture *texture = cache.getTexture(index);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->tmem, nullptr);
    EXPECT_EQ(palettes(0xCAFE), texture->tmem.get());
    EXPECT_EQ(palettes(0xBEEF), nullptr);
    cache.decrementLock();
    // Without a cache the default palette stands.
    EXPECT_FALSE(static_cast<bool>(recorder->palettes(slot)));
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// With four samples the pairs draw into multisampled targets, and the key framebuffer's pair is
// resolved into the interpolated target the present thread shows.
TEST_F(WorkloadRendererGpuTest, FourSamplesDrawAndResolveIntoTheInterpolatedTarget) {
    tarnel::RenderMultisampling four;
    four.sampleCount = 4;
    library->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), four);
    shared->targetManager.setMultisampling(four);
    RenderTarget interpolated(FB, RenderTarget::KindColor, {}, false);
    h->state->flushSink = [&](Workload &w) {
        DisplayFrame frame;
        frame.slot = &w;
        frame.params = &params;
        frame.key = {FB, Width, 2, true};
        frame.keyPairIndex = 0;
        frame.interpolatedTarget = &interpolated;
        frame.targetOrdinal = 1;
        renderer->renderFrame(frame);
    };
    h->run(fill(Blue, 0, Height));
    h->run(fill(Green, 0, 16));
    const RenderTarget &target = shared->targetManager.get({FB, Width, 2, RenderTarget::KindColor});
    ASSERT_NE(target.texture, nullptr);
    EXPECT_EQ(target.multisampling.sampleCount, 4u);
    ASSERT_NE(interpolated.texture, nullptr);
    ASSERT_EQ(interpolated.width, Width);
    {
        // As the present thread takes it: in shader-read layout.
        RenderWorkerExecution execution(&workloadWorker);
        const tarnel::RenderTextureBarrier read{interpolated.texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
        workloadWorker.commandList->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &read, 1);
    }
    const std::vector<tarnel::RenderColor> texels = readTexels(*interpolated.texture, interpolated.width, interpolated.height);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            wrong += !is(texels[y * Width + x], y < 16 ? Green : Blue);
        }
    }
    EXPECT_EQ(wrong, 0u);
    renderer.reset();
    shared.reset();
    tarnel::RenderMultisampling one;
    library->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), one);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
