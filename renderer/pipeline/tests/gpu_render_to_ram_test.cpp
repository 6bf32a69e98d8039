// Render-to-RAM end to end on the software Vulkan driver: an assembled list is interpreted and
// flushed, the flush renders its pairs through the framebuffer renderer into a 320 x 240 16-bit
// target with depth, and the drawn rows come back into RDRAM.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/ram_renderer.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "renderer/pipeline/tests/ortho_camera.h"
#include "renderer/textures/texture_cache.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::test::VulkanTest;
using ZaphTest::Harness;
using ZaphTest::List;

constexpr uint32_t FB = 0x100000;
constexpr uint32_t ZB = 0x140000;

class RenderToRAMTest : public test::LibraryGpuTest {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    std::unique_ptr<BuiltinPipelines> builtin;
    RasterPipelines general;

    // The shader library's general raster pipelines, built on first use.
    const RasterPipelines &generalPipelines() {
        if (builtin == nullptr) {
            builtin = std::make_unique<BuiltinPipelines>(&device(), tarnel::RenderShaderFormat::SPIRV,
                                                         tarnel::RenderMultisampling(), library.get(), 2);
            builtin->waitForBuild();
            general = RasterPipelines::fromBuiltins(*builtin);
        }
        return general;
    }
    void TearDown() override {
        builtin.reset();
        LibraryGpuTest::TearDown();
    }

    // An interpreter whose flushes render to RAM through `ram` with the given pipelines.
    struct Renderer {
        Harness h{0x200000};
        TemporaryTargetPool pool;
        RAMRenderer ram;
        int renders = 0;
        TextureCache *cache = nullptr;
        Renderer(RenderWorker &worker, const ShaderLibrary &library, const RasterPipelines *pipelines,
                 TextureCache *textures = nullptr)
            : ram(&worker, &library), cache(textures) {
            h.useFamily(GBIUCode::F3DEX2);
            State &s = *h.state;
            ZaphTest::editPorts(s, [&](StatePorts &ports) {
                ports.framebuffers = {&worker, &library, &pool};
            });
            s.settings.renderToRAM = true;
            s.settings.copyWithGPU = true;
            ZaphTest::editPorts(s, [&](StatePorts &ports) {
                ports.textures = textures;
                if (textures != nullptr) {
                    ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
                }
            });
            ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.renderPairsToRAM = [this, pipelines](State &st, uint32_t begin, uint32_t end) {
                renders++;
                ram.render(*st.workload, st.framebufferManager, st.rdram, begin, end, cache, pipelines);
            }; });
        }
    };
};

uint16_t pixel(Harness &h, uint32_t x, uint32_t y) {
    const uint32_t offset = FB + (y * 320 + x) * 2;
    uint16_t v;
    std::memcpy(&v, h.ram.data() + (offset ^ 2), 2);
    return v;
}

TEST_F(RenderToRAMTest, FillsReachRDRAMExactly) {
    Renderer r(worker, *library, nullptr);
    Harness &h = r.h;
    State &s = *h.state;
    FixedRect small;
    s.flushSink = [&](Workload &w) {
        const Projection &p = w.framebufferPairs[0].projections[0];
        ASSERT_EQ(p.drawCallCount, 2u);
        small = p.drawCalls[1].rect;
    };
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setDepthImage(ZB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .setFillColor(uint32_t(green) << 16 | green)
        .fillRect(40 << 2, 30 << 2, 79 << 2, 49 << 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(r.renders, 1);
    const int32_t left = small.left(true), top = small.top(true), right = small.right(true), bottom = small.bottom(true);
    EXPECT_EQ(right - left, 40);
    EXPECT_EQ(bottom - top, 20);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const bool inside = int32_t(x) >= left && int32_t(x) < right && int32_t(y) >= top && int32_t(y) < bottom;
            const uint16_t expected = inside ? green : red;
            if (pixel(h, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixel(h, x, y) << " expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Two flat triangles over a full fill, the second depth-tested against the depth image RDRAM
// holds, drawn with the general pipelines.
TEST_F(RenderToRAMTest, FlatTrianglesCoverTheirArea) {
    const RasterPipelines &pipelines = generalPipelines();
    ASSERT_TRUE(builtin->ready);
    Renderer r(worker, *library, &pipelines);
    Harness &h = r.h;
    constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000;
    test::writeOrthoCamera(h, Matrices, Viewport);
    h.ram.vertex(Vertices + 0, -100, 100, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 16, -20, 100, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, -100, 20, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 48, 20, -20, 0, 0, 0, 0x0000FFFF);
    h.ram.vertex(Vertices + 64, 100, -20, 0, 0, 0, 0x0000FFFF);
    h.ram.vertex(Vertices + 80, 20, -100, 0, 0, 0, 0x0000FFFF);
    // The depth image in RDRAM holds the farthest depth: the depth target starts from it.
    for (uint32_t i = 0; i < 320 * 240; i++) {
        h.ram.u16(ZB + i * 2, 0xFFFC);
    }
    const uint16_t red = 0xF801, green = 0x07C1, blue = 0x003F;
    // Colour = shade, alpha = 1, in both cycles.
    const uint32_t w0 = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
    const uint32_t w1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) | (6u << 9) |
                        (4u << 6) | (7u << 3) | 6u;
    const uint32_t noDither = (3u << 6) | (3u << 4);
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setDepthImage(ZB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | noDither, 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2GeometryMode(0x00FFFFFF, 0x4)
        .setCombine(w0, w1)
        .setOtherMode(noDither, 0)
        .ex2Vertex(Vertices, 6, 0)
        .ex2Tri1(0, 1, 2)
        .setOtherMode(noDither, 0x30)
        .ex2Tri1(3, 4, 5)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    uint32_t counts[3] = {};
    std::map<uint16_t, uint32_t> others;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const uint16_t p = pixel(h, x, y);
            counts[0] += p == red ? 1 : 0;
            counts[1] += p == green ? 1 : 0;
            counts[2] += p == blue ? 1 : 0;
            if (p != red && p != green && p != blue) {
                others[p]++;
            }
        }
    }
    for (const auto &[value, n] : others) {
        ADD_FAILURE() << "pixel value " << std::hex << value << std::dec << " x " << n;
    }
    // Each triangle covers 100 x 75 / 2 pixels, within its edge pixels (the perimeter's length).
    const double area = 100.0 * 75.0 / 2.0, perimeter = 100.0 + 75.0 + 125.0;
    EXPECT_NEAR(double(counts[1]), area, perimeter) << counts[1];
    EXPECT_NEAR(double(counts[2]), area, perimeter) << counts[2];
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 320u * 240u);
}

// A square RGBA16 texture whose every texel differs, loaded into TMEM and copied 1:1 by a
// copy-mode rectangle, sampled from the TMEM image the texture cache uploads: every texel reaches
// RDRAM unchanged. The tile wraps at its size (mask = log2 of the side), so that a tile
// record whose mask or coordinates are read in the wrong units samples one texel. The rectangle
// starts half a texel in (s = 16 in 10.5), so that each pixel samples a texel's centre: at s = 0
// the half-pixel offset of the screen transform puts the pixel centres on the texel edges, where
// point sampling rounds either way.
class RenderToRAMTexelTest : public RenderToRAMTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RenderToRAMTexelTest, CopiedTexelsAreExact) {
    const RasterPipelines &pipelines = generalPipelines();
    RenderWorker direct(&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT);
    RenderWorker copy(&device(), "Texture Copy", tarnel::RenderCommandListType::COPY);
    TextureCache cache(&direct, &copy, 1, library.get());
    Renderer r(worker, *library, &pipelines, &cache);
    Harness &h = r.h;
    constexpr uint32_t Texture = 0x30000;
    const uint32_t n = GetParam(), mask = n == 32 ? 5 : 4, line = n / 4;
    const uint16_t blue = 0x003F;
    auto texel = [](uint32_t x, uint32_t y) {
        return static_cast<uint16_t>((x << 11) | (y << 6) | (((x ^ y) & 31) << 1) | 1);
    };
    for (uint32_t y = 0; y < n; y++) {
        for (uint32_t x = 0; x < n; x++) {
            h.ram.u16(Texture + (y * n + x) * 2, texel(x, y));
        }
    }
    const uint32_t noDither = (3u << 6) | (3u << 4);
    // Colour and alpha = texel 0.
    const uint32_t w0 = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
    const uint32_t w1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) |
                        (1u << 6) | (7u << 3) | 1u;
    const uint32_t last = (n - 1) << 2;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | noDither, 0)
        .setFillColor(uint32_t(blue) << 16 | blue)
        .fillRect(0, 0, 1276, 956)
        .setTextureImage(0, 2, n, Texture)
        .setTile(0, 2, line, 0, 7, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 0, 0, last, last)
        .setTile(0, 2, line, 0, 0, 0, 2, mask, 0, 2, mask, 0)
        .setTileSize(0, 0, 0, last, last)
        .setCombine(w0, w1)
        .setOtherMode((2u << 20) | noDither, 0)
        .texRect(100 << 2, 100 << 2, (100 + n - 1) << 2, (100 + n - 1) << 2, 0, 16, 0, 4 << 10, 1024)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < n; y++) {
        for (uint32_t x = 0; x < n; x++) {
            const uint16_t p = pixel(h, 100 + x, 100 + y);
            if (p != texel(x, y) && wrong++ < 5) {
                ADD_FAILURE() << "texel " << x << "," << y << " " << std::hex << p << " expected " << texel(x, y);
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(pixel(h, 99, 100), blue);
    EXPECT_EQ(pixel(h, 100 + n, 100 + n - 1), blue);
}

INSTANTIATE_TEST_SUITE_P(Sides, RenderToRAMTexelTest,
                         ::testing::Values(16u, 32u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) { return std::to_string(i.param); });

// A shaded triangle drawn with the general raster pipelines, with no depth and depth-buffered over
// a depth image cleared by a fill: the pixels it covers take its colour, those of its screen
// bounds outside it keep the fill, and so do those outside them.
class RenderToRAMDepthTest : public RenderToRAMTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RenderToRAMDepthTest, TrianglesCoverOnlyTheirPixels) {
    const bool depth = GetParam();
    Harness h(0x200000);
    h.useFamily(GBIUCode::F3DEX2);
    State &s = *h.state;
    TemporaryTargetPool pool;
    ZaphTest::editPorts(s, [&](StatePorts &ports) {
        ports.framebuffers = {&worker, library.get(), &pool};
    });
    s.settings.renderToRAM = true;
    s.settings.copyWithGPU = true;
    RasterShaderCache shaders(1, 1);
    tarnel::RenderMultisampling one;
    shaders.setup(&device(), tarnel::RenderShaderFormat::SPIRV, library.get(), one);
    shaders.getBuiltinPipelines()->waitForBuild();
    const RasterPipelines pipelines = RasterPipelines::fromCache(shaders);
    RAMRenderer ram(&worker, library.get());
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.renderPairsToRAM = [&](State &st, uint32_t begin, uint32_t end) {
        ram.render(*st.workload, st.framebufferManager, st.rdram, begin, end, nullptr, &pipelines);
    }; });
    constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000;
    test::writeOrthoCamera(h, Matrices, Viewport);
    // (0,0), (320,0) and (0,240) on screen, all green.
    h.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 16, 128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, -128, -128, 0, 0, 0, 0x00FF00FF);
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    if (depth) {
        // The depth image cleared to the farthest depth through a fill, as games do.
        l.setColorImage(0, 2, 320, ZB)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(3u << 20, 0)
            .setFillColor(0xFFFCFFFC)
            .fillRect(0, 0, 1276, 956)
            .pipeSync()
            .setDepthImage(ZB);
    }
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        // An opaque surface; depth-buffered: an opaque depth-compared, depth-updating one.
        .setOtherMode(0, depth ? 0x0F0A2230 : 0x0F0A4000)
        .setCombine(0xFFFFFF, 0xFFFE793C)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000 | (depth ? 0x1 : 0))
        .ex2Vertex(Vertices, 3, 0)
        .ex2Tri1(0, 1, 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    if (depth) {
        // The next frame, one step farther: the fill clears the depth target again (its pair's
        // colour image is its depth image now), so the farther triangle is drawn too.
        h.ram.vertex(Vertices + 0, -128, 128, 100, 0, 0, 0x00FF00FF);
        h.ram.vertex(Vertices + 16, 128, 128, 100, 0, 0, 0x00FF00FF);
        h.ram.vertex(Vertices + 32, -128, -128, 100, 0, 0, 0x00FF00FF);
        h.run(l);
    }
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; y += 3) {
        for (uint32_t x = 0; x < 320; x += 3) {
            // Inside: x / 320 + y / 240 < 1, with a margin of two pixels at the edge.
            const float edge = float(x) / 320.0f + float(y) / 240.0f;
            if (std::abs(edge - 1.0f) < 0.02f) continue;
            const uint16_t expected = edge < 1.0f ? green : red;
            if (pixel(h, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixel(h, x, y) << " expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

INSTANTIATE_TEST_SUITE_P(Depth, RenderToRAMDepthTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("depth") : std::string("plain"); });


uint16_t at(Harness &h, uint32_t base, uint32_t x, uint32_t y) {
    uint16_t v;
    std::memcpy(&v, h.ram.data() + ((base + (y * 320 + x) * 2) ^ 2), 2);
    return v;
}

// A pair that draws a small rectangle into a framebuffer whose RDRAM holds an image: the target
// starts from that image, so the rows read back keep it beside the rectangle.
TEST_F(RenderToRAMTest, TargetsStartFromTheImageInRDRAM) {
    Renderer r(worker, *library, nullptr);
    Harness &h = r.h;
    auto image = [](uint32_t x, uint32_t y) { return static_cast<uint16_t>(((x * 7 + y * 13) << 1) | 1); };
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            h.ram.u16(FB + (y * 320 + x) * 2, image(x, y));
        }
    }
    const uint16_t green = 0x07C1;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(green) << 16 | green)
        .fillRect(100 << 2, 100 << 2, 109 << 2, 109 << 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(r.renders, 1);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const bool inside = x >= 100 && x < 110 && y >= 100 && y < 110;
            const uint16_t expected = inside ? green : image(x, y);
            if (at(h, FB, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << at(h, FB, x, y) << " expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// Depth both ways: a depth-writing triangle over the depth image RDRAM holds reads its depth back
// into the depth image (the rest of it unchanged), and a later pair that draws into the depth
// image as colour starts from those depths copied into its colour target. With copy-with-GPU off,
// each pair after the first renders on its own.
TEST_F(RenderToRAMTest, DepthIsReadBackAndStartsALaterColourPair) {
    const RasterPipelines &pipelines = generalPipelines();
    Renderer r(worker, *library, &pipelines);
    Harness &h = r.h;
    h.state->settings.copyWithGPU = false;
    constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000, Other = 0x180000;
    test::writeOrthoCamera(h, Matrices, Viewport);
    // (0,0), (320,0) and (0,240) on screen, in the interpreter's front-facing winding.
    h.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 16, -128, -128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, 128, 128, 0, 0, 0, 0x00FF00FF);
    for (uint32_t i = 0; i < 320 * 240; i++) {
        h.ram.u16(ZB + i * 2, 0xFFFC);
    }
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setDepthImage(ZB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .setOtherMode((3u << 6) | (3u << 4), 0x0F0A2230)
        .setCombine(0xFFFFFF, 0xFFFE793C)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000 | 0x1)
        .ex2Vertex(Vertices, 3, 0)
        .ex2Tri1(0, 1, 2)
        .pipeSync()
        // The depth image as colour image (with another depth image): a fill in its last rows.
        .setDepthImage(Other)
        .setColorImage(0, 2, 320, ZB)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(green) << 16 | green)
        .fillRect(300 << 2, 0, 309 << 2, 9 << 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    // Pairs: the fill and triangle, then the fill into the depth image.
    EXPECT_EQ(r.renders, 2);
    uint32_t inside = 0, wrongOutside = 0;
    std::map<uint16_t, uint32_t> depths;
    for (uint32_t y = 10; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const float edge = float(x) / 320.0f + float(y) / 240.0f;
            const uint16_t z = at(h, ZB, x, y);
            if (edge < 0.98f) {
                depths[z]++;
                inside++;
            } else if (edge > 1.02f && z != 0xFFFC && wrongOutside++ < 5) {
                ADD_FAILURE() << "depth " << x << "," << y << " " << std::hex << z;
            }
        }
    }
    EXPECT_EQ(wrongOutside, 0u);
    // The flat triangle's one depth, nearer than the cleared one.
    ASSERT_EQ(depths.size(), 1u) << depths.size() << " depth values";
    const uint16_t drawn = depths.begin()->first;
    EXPECT_LT(drawn, 0xFFFC);
    EXPECT_GT(inside, 30000u);
    // Rows 0-9 of the depth image, drawn as colour: the fill, and beside it the depths copied into
    // the colour target (depth in red), the triangle's nearer than the cleared one.
    std::map<uint16_t, uint32_t> nearer, farther;
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 10; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const float edge = float(x) / 320.0f + float(y) / 240.0f;
            const uint16_t p = at(h, ZB, x, y);
            if (x >= 300 && x < 310) {
                wrong += p != green ? 1 : 0;
            } else if (edge < 0.98f) {
                nearer[p]++;
            } else if (edge > 1.02f) {
                farther[p]++;
            }
        }
    }
    ASSERT_EQ(nearer.size(), 1u);
    ASSERT_EQ(farther.size(), 1u);
    const uint16_t near = nearer.begin()->first, far = farther.begin()->first;
    EXPECT_EQ(near & 0x07FE, 0) << std::hex << near;
    EXPECT_EQ(far & 0x07FE, 0) << std::hex << far;
    EXPECT_EQ(far >> 11, 31) << std::hex << far;
    EXPECT_LT(near >> 11, far >> 11) << std::hex << near;
    EXPECT_GT(near >> 11, 0) << std::hex << near;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}


// A pair that copies a rectangle of a framebuffer an earlier pair drew, through the tile copy its
// texture load made: the copy is performed before the pair's draws from the framebuffer's target,
// so the copied pixels equal the source's in RDRAM (its RDRAM image and the earlier pair's fill).
TEST_F(RenderToRAMTest, TileCopiesArePerformedBeforeTheirPair) {
    const RasterPipelines &pipelines = generalPipelines();
    RenderWorker direct(&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT);
    RenderWorker copy(&device(), "Texture Copy", tarnel::RenderCommandListType::COPY);
    TextureCache cache(&direct, &copy, 1, library.get());
    Renderer r(worker, *library, &pipelines, &cache);
    Harness &h = r.h;
    uint32_t tileCopies = 0;
    h.state->flushSink = [&](Workload &w) {
        for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
            for (const FramebufferOperation &op : w.framebufferPairs[p].startOperations) {
                tileCopies += op.type == FramebufferOperation::Type::CreateTileCopy ? 1 : 0;
            }
        }
    };
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < 320 * 240; i++) {
        h.ram.u16(FB + i * 2, static_cast<uint16_t>(rng() | 1));
    }
    constexpr uint32_t Other = 0x180000;
    const uint16_t green = 0x07C1, blue = 0x003F;
    const uint32_t noDither = (3u << 6) | (3u << 4);
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | noDither, 0)
        .setFillColor(uint32_t(green) << 16 | green)
        .fillRect(8 << 2, 4 << 2, 15 << 2, 11 << 2)
        .pipeSync()
        .setColorImage(0, 2, 320, Other)
        .setFillColor(uint32_t(blue) << 16 | blue)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .setOtherMode((2u << 20) | noDither, 0)
        .setTextureImage(0, 2, 320, FB)
        .setTile(0, 2, 8, 0, 7, 0, 0, 0, 0, 0, 0, 0)
        .loadTile(7, 8 << 2, 4 << 2, 39 << 2, 11 << 2)
        .setTile(0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 8 << 2, 4 << 2, 39 << 2, 11 << 2)
        // Half a texel in, so that each pixel samples a texel's centre: 31 x 7 pixels keep the
        // sampled extent within the 32 x 8 copy.
        .texRect(0, 0, 30 << 2, 6 << 2, 0, (8 << 5) + 16, (4 << 5) + 16, 4 << 10, 1 << 10)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    EXPECT_EQ(tileCopies, 1u);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < 7; y++) {
        for (uint32_t x = 0; x < 31; x++) {
            const uint16_t expected = at(h, FB, 8 + x, 4 + y);
            if (at(h, Other, x, y) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << at(h, Other, x, y) << " expected "
                              << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(at(h, FB, 8, 4), green);
    EXPECT_EQ(at(h, Other, 31, 0), blue);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}


// The flush's own uploads (its step 6) through two uploaders, the renderer's flush side linked as
// the pipeline stages link it: rendering to RAM records their copies with the pairs and draws the
// triangle; a flush that does not render to RAM records them itself, so the handed-over slot's
// GPU lists hold the vertices.
TEST_F(RenderToRAMTest, FlushUploadsTheDrawListsThroughItsUploaders) {
    const RasterPipelines &pipelines = generalPipelines();
    Renderer r(worker, *library, &pipelines);
    Harness &h = r.h;
    State &s = *h.state;
    BufferUploader lists(&device()), transforms(&device());
    r.ram.setFlushUploaders(&lists, &transforms, nullptr);
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.queueDrawDataUploads = [&](Workload &w) { r.ram.queueFlushUploads(w); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.finishTextureUploads = [&] { r.ram.finishTextureUploads(); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.beginRenderToRAM = [&](State &) { r.ram.beginRenderToRAM(); }; });
    ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.endRenderToRAM = [&](State &) { r.ram.endRenderToRAM(); }; });
    std::vector<float> positions;
    s.flushSink = [&](Workload &w) { positions = w.drawData.srcPos; };
    constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000;
    test::writeOrthoCamera(h, Matrices, Viewport);
    h.ram.vertex(Vertices + 0, -128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 16, 128, 128, 0, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, -128, -128, 0, 0, 0, 0x00FF00FF);
    const uint16_t red = 0xF801, green = 0x07C1;
    List l;
    l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode((3u << 20) | (3u << 6) | (3u << 4), 0)
        .setFillColor(uint32_t(red) << 16 | red)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .setOtherMode((3u << 6) | (3u << 4), 0x0F0A4000)
        .setCombine(0xFFFFFF, 0xFFFE793C)
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false)
        .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000)
        .ex2Vertex(Vertices, 3, 0)
        .ex2Tri1(0, 1, 2)
        .fullSync()
        .ex2EndDisplayList();
    h.run(l);
    uint32_t greens = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            greens += pixel(h, x, y) == green ? 1 : 0;
        }
    }
    EXPECT_NEAR(double(greens), 320.0 * 240.0 / 2.0, 600.0);

    s.settings.renderToRAM = false;
    h.run(l);
    ASSERT_EQ(positions.size(), 9u);
    tarnel::RenderBuffer *gpu = s.workload->drawBuffers[0].gpuBuffer.get();
    ASSERT_NE(gpu, nullptr);
    const uint64_t bytes = positions.size() * sizeof(float);
    auto readback = device().createBuffer({bytes, tarnel::RenderHeapType::READBACK, tarnel::RenderBufferFlag::NONE});
    {
        RenderWorkerExecution execution(&worker);
        const tarnel::RenderBufferBarrier barrier{gpu, tarnel::RenderBufferAccess::READ};
        worker.commandList->barriers(tarnel::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        worker.commandList->copyBufferRegion({readback.get(), 0}, {gpu, 0}, bytes);
    }
    std::vector<float> uploaded(positions.size());
    std::memcpy(uploaded.data(), readback->map(), bytes);
    readback->unmap();
    EXPECT_EQ(uploaded, positions);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

} // namespace
} // namespace Zaph
