// The framebuffer renderer driven in its order (texture slots, batch, draw instructions, call
// tiles, uploads with the vertex passes, the pair) over one interpreted workload at resolution
// scales 1 and 2 on the software Vulkan driver: the scale-2 target, box-averaged 2 x 2, reads as
// the scale-1 target except along the triangles' edges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/builtin_pipelines.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "renderer/pipeline/tests/ortho_camera.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000;
constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000, Texture = 0x30000;

class RendererScalesTest : public test::LibraryGpuTest {
protected:
    RenderWorker worker{&device(), "Workload Graphics", tarnel::RenderCommandListType::DIRECT};
    RenderWorker direct{&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT};
    RenderWorker copy{&device(), "Texture Copy", tarnel::RenderCommandListType::COPY};

    // Renders pair 0 of the workload into a fresh colour target at the scale and reads it back. With
    // extra columns the targets are that much wider than the framebuffer's scaled width, as a
    // target left by an earlier, wider output shape is (targets never shrink).
    std::vector<tarnel::RenderColor> render(Workload &w, const FramebufferManager &manager, TextureCache &cache,
                                            const RasterPipelines &pipelines, uint32_t scale,
                                            uint32_t extraColumns = 0) {
        RenderTargetManager targets;
        RenderFramebufferCache framebuffers(&device());
        FramebufferRenderer renderer(&device(), library.get());
        RSPDescriptorSets sets(&device());
        BufferUploader lists(&device()), transforms(&device()), tiles(&device());
        const uint32_t width = 320 * scale + extraColumns, height = 240 * scale;
        RenderTarget &color = targets.get({FB, 320, 2, RenderTarget::KindColor});
        color.resize(&worker, width, height);
        RenderTarget depth(0, RenderTarget::KindDepth, {}, false);
        depth.resize(&worker, width, height);

        w.updateUploadEnds();
        DeviceBufferAllocator allocator(&device());
        w.ensureVertexOutputs(allocator);
        const DrawDataUploads uploads = drawDataUploads(w, false);
        lists.submit(&worker, uploads.lists);
        transforms.submit(&worker, uploads.transforms);

        cache.waitForUploads();
        renderer.updateTextureCache(cache);
        worker.commandList->begin();
        color.clearColorTarget(&worker);
        depth.clearDepthTarget(&worker);
        renderer.resetFramebuffers(&worker, false, 1.0f, {});
        RenderFramebufferCache::Description description;
        description.color = {FB, 320, 2, RenderTarget::KindColor};
        description.depth = {0, 320, 2, RenderTarget::KindDepth};
        FramebufferRenderer::PairContext context;
        context.worker = &worker;
        context.entry = &framebuffers.get(description, &color, &depth);
        context.workload = &w;
        context.pairIndex = 0;
        context.targetWidth = width;
        context.targetHeight = height;
        context.pipelines = &pipelines;
        for (int i = 0; i < 2; i++) {
            context.resolutionScale[i] = static_cast<float>(scale);
        }
        renderer.processWidescreen(context);
        std::vector<GPUTile> gpuTiles(w.drawData.callTiles.size());
        renderer.resolveCallTiles(w.drawData.callTiles.data(), static_cast<uint32_t>(gpuTiles.size()), gpuTiles.data(),
                                  manager,
                                  [&](uint64_t hash, uint32_t &slot, Float2 &s, Float3 &d, bool &r, bool &m, bool &h) {
                                      return cache.useTexture(hash, w.workloadNumber, slot, s, d, r, m, h);
                                  });
        BufferUpload tileUpload;
        tileUpload.data = gpuTiles.data();
        tileUpload.end = gpuTiles.size();
        tileUpload.stride = sizeof(GPUTile);
        tileUpload.bufferFlags = tarnel::RenderBufferFlag::STORAGE;
        tileUpload.pair = &w.drawBuffers[18];
        tiles.submit(&worker, {tileUpload});
        renderer.uploadDrawData(&worker, w);
        BufferUploader *rings[3] = {&lists, &transforms, &tiles};
        renderer.commitUploads(&worker, rings, 3, &sets, w);
        renderer.recordFramebufferPair(&worker, 0);
        const tarnel::RenderTextureBarrier reads[2] = {{color.texture.get(), tarnel::RenderTextureLayout::SHADER_READ},
                                                       {depth.texture.get(), tarnel::RenderTextureLayout::SHADER_READ}};
        worker.commandList->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, reads, 2);
        worker.commandList->end();
        renderer.resetUploads();
        for (BufferUploader *ring : rings) {
            ring->waitForCopies();
        }
        worker.execute();
        worker.wait();
        return readTexels(*color.texture, color.width, color.height);
    }

    // Interprets the scene (two triangles, a fill and a textured rectangle on a 320 x 240 frame)
    // and hands its workload to the check with what rendering it needs.
    template <typename Check>
    void withScene(Check check) {
        BuiltinPipelines builtin(&device(), tarnel::RenderShaderFormat::SPIRV, tarnel::RenderMultisampling(),
                                 library.get(), 2);
        builtin.waitForBuild();
        const RasterPipelines pipelines = RasterPipelines::fromBuiltins(builtin);
        TextureCache cache(&direct, &copy, 1, library.get());
        Harness h(0x200000);
        h.useFamily(GBIUCode::F3DEX2);
        State &s = *h.state;
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            TextureCache *textures = &cache;
            ports.textures = textures;
            ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
        });
        test::writeOrthoCamera(h, Matrices, Viewport);
        // A smooth-shaded triangle and a flat one, in the interpreter's front-facing winding.
        h.ram.vertex(Vertices + 0, -120, 120, 0, 0, 0, 0xFF0000FF);
        h.ram.vertex(Vertices + 16, -120, -60, 0, 0, 0, 0x00FF00FF);
        h.ram.vertex(Vertices + 32, 60, 120, 0, 0, 0, 0x0000FFFF);
        h.ram.vertex(Vertices + 48, 0, 0, 0, 0, 0, 0xFFFF00FF);
        h.ram.vertex(Vertices + 64, 0, -120, 0, 0, 0, 0xFFFF00FF);
        h.ram.vertex(Vertices + 80, 120, 0, 0, 0, 0, 0xFFFF00FF);
        for (uint32_t y = 0; y < 16; y++) {
            for (uint32_t x = 0; x < 16; x++) {
                h.ram.u16(Texture + (y * 16 + x) * 2, static_cast<uint16_t>((x << 12) | (y << 7) | ((x ^ y) << 2) | 1));
            }
        }
        const uint32_t noDither = (3u << 6) | (3u << 4);
        // Colour = shade, alpha = 1; colour and alpha = texel 0.
        const uint32_t shadeW0 = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
        const uint32_t shadeW1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) | (6u << 9) |
                                 (4u << 6) | (7u << 3) | 6u;
        const uint32_t texelW1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                                 (1u << 9) | (1u << 6) | (7u << 3) | 1u;
        List l;
        l.setColorImage(0, 2, 320, FB)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode((3u << 20) | noDither, 0)
            .setFillColor(0x003F003F)
            .fillRect(0, 0, 1276, 956)
            .pipeSync()
            .setOtherMode(noDither, 0x0F0A4000)
            .setCombine(shadeW0, shadeW1)
            .ex2Viewport(Viewport)
            .ex2Matrix(Matrices + 0x40, true, true, false)
            .ex2Matrix(Matrices, false, true, false)
            .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000)
            .ex2Vertex(Vertices, 6, 0)
            .ex2Tri1(0, 1, 2)
            .ex2GeometryMode(0xFFFFFF, 0x4)
            .ex2Tri1(3, 4, 5)
            .pipeSync()
            .setTextureImage(0, 2, 16, Texture)
            .setTile(0, 2, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0)
            .loadTile(7, 0, 0, 15 << 2, 15 << 2)
            .setTile(0, 2, 4, 0, 0, 0, 0, 4, 0, 0, 4, 0)
            .setTileSize(0, 0, 0, 15 << 2, 15 << 2)
            .setCombine(shadeW0, texelW1)
            .setOtherMode((2u << 20) | noDither, 0)
            .texRect(260 << 2, 20 << 2, 275 << 2, 35 << 2, 0, 8, 8, 4 << 10, 1024)
            .fullSync()
            .ex2EndDisplayList();
        s.flushSink = [&](Workload &w) {
            ASSERT_EQ(w.framebufferPairCount, 1u);
            check(w, s.framebufferManager, cache, pipelines);
        };
        h.run(l);
    }
};

TEST_F(RendererScalesTest, ScaleTwoDownsampledReadsAsScaleOne) {
    std::vector<tarnel::RenderColor> one, two;
    withScene(
        [&](Workload &w, const FramebufferManager &manager, TextureCache &cache, const RasterPipelines &pipelines) {
            one = render(w, manager, cache, pipelines, 1);
            two = render(w, manager, cache, pipelines, 2);
        });
    ASSERT_EQ(one.size(), 320u * 240u);
    ASSERT_EQ(two.size(), 640u * 480u);
    // Pixels whose 2 x 2 average differs from the scale-1 pixel by more than one 5-bit step lie on
    // the triangles' edges (their perimeters are about 1 100 pixels long).
    uint32_t differing = 0, colored = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const tarnel::RenderColor &a = one[y * 320 + x];
            float average[3] = {};
            for (uint32_t dy = 0; dy < 2; dy++) {
                for (uint32_t dx = 0; dx < 2; dx++) {
                    const tarnel::RenderColor &b = two[(2 * y + dy) * 640 + 2 * x + dx];
                    average[0] += b.r / 4, average[1] += b.g / 4, average[2] += b.b / 4;
                }
            }
            const float d = std::max({std::fabs(average[0] - a.r), std::fabs(average[1] - a.g),
                                      std::fabs(average[2] - a.b)});
            differing += d > 1.0f / 31.0f ? 1 : 0;
            colored += (a.r > 0.1f || a.g > 0.1f) ? 1 : 0;
        }
    }
    EXPECT_GT(colored, 10000u) << "the triangles and the rectangle draw";
    EXPECT_LT(differing, 1100u) << differing << " pixels differ";
    // The copied texels at scale 2 are each four equal pixels of the scale-1 texel. The rectangle
    // starts a quarter texel in: the half target pixel of the screen offset is half a texel at
    // scale 1 and a quarter at scale 2, so every pixel centre of both lies inside its texel.
    uint32_t texelsWrong = 0;
    for (uint32_t y = 20; y < 36; y++) {
        for (uint32_t x = 260; x < 276; x++) {
            const tarnel::RenderColor &a = one[y * 320 + x];
            for (uint32_t k = 0; k < 4; k++) {
                const tarnel::RenderColor &b = two[(2 * y + k / 2) * 640 + 2 * x + k % 2];
                texelsWrong += (std::fabs(a.r - b.r) > 1e-3f || std::fabs(a.g - b.g) > 1e-3f) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(texelsWrong, 0u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// A colour target wider than the framebuffer's scaled width (left so by a wider output shape
// before) holds the same picture in its first columns as a target of the exact width, at scale 1
// and 2: the scene is not squeezed towards the left edge.
TEST_F(RendererScalesTest, AWiderTargetHoldsTheSamePictureInItsFirstColumns) {
    for (const uint32_t scale : {1u, 2u}) {
        SCOPED_TRACE(scale);
        const uint32_t width = 320 * scale, height = 240 * scale, extra = 106 * scale;
        std::vector<tarnel::RenderColor> exact, wide;
        withScene(
            [&](Workload &w, const FramebufferManager &manager, TextureCache &cache, const RasterPipelines &pipelines) {
                exact = render(w, manager, cache, pipelines, scale);
                wide = render(w, manager, cache, pipelines, scale, extra);
            });
        ASSERT_EQ(exact.size(), size_t(width) * height);
        ASSERT_EQ(wide.size(), size_t(width + extra) * height);
        uint32_t differing = 0, colored = 0;
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t x = 0; x < width; x++) {
                const tarnel::RenderColor &a = exact[y * width + x];
                const tarnel::RenderColor &b = wide[y * (width + extra) + x];
                differing +=
                    (std::fabs(a.r - b.r) > 1e-3f || std::fabs(a.g - b.g) > 1e-3f || std::fabs(a.b - b.b) > 1e-3f);
                colored += (a.r > 0.1f || a.g > 0.1f) ? 1 : 0;
            }
        }
        EXPECT_GT(colored, 10000u * scale * scale) << "the triangles and the rectangle draw";
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
