// Render-to-RAM with the raster shader cache's specialised pipelines on the software Vulkan driver:
// once the flush's descriptions are built, the same lists drawn with them reach RDRAM with the
// pixels of the general pipelines, and back faces that the interpreter culls are culled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "renderer/dl/tests/edit_ports.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/ram_renderer.h"
#include "renderer/pipeline/tests/gpu_library_test.h"
#include "renderer/pipeline/tests/ortho_camera.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;

// Each image takes 320 x 240 x 2 = 0x25800 bytes, so the colour image ends at 0x125800, below ZB,
// and the depth image ends at 0x165800, inside the 0x200000 bytes of RAM that draw() gives the
// harness.
constexpr uint32_t FB = 0x100000;
constexpr uint32_t ZB = 0x140000;
constexpr uint32_t Matrices = 0x3000, Viewport = 0x3800, Vertices = 0x4000, Texture = 0x30000;
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);
// Five bits each of red, green and blue, then one of alpha: 31 << 11 | 1. It is the background of
// the scenes, and the test takes a pixel that still holds it as not drawn.
constexpr uint16_t Red = 0xF801;

// Colour = shade; alpha = 1 (`alpha` 6) or the primitive alpha (3), in both cycles.
uint32_t shadeCombineW1(uint32_t alpha) {
    // `alpha` goes in twice, at bit 9 and at bit 0, once for each cycle, so both cycles pick the
    // same alpha.
    return (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) | (alpha << 9) | (4u << 6) |
           (7u << 3) | alpha;
}
constexpr uint32_t ShadeCombineW0 = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;

// The memory a scene draws from: an orthographic camera over 320 x 240 and a 16 x 16 texture.
void writeScene(Harness &h) {
    test::writeOrthoCamera(h, Matrices, Viewport);
    // Two triangles in the interpreter's front-facing winding, one behind the other, and one back face.
    h.ram.vertex(Vertices + 0, -120, 120, 10, 0, 0, 0x00FF00FF);
    // The nearer triangle is also drawn first, so where the two overlap its green stays only if
    // the depth test rejects the later one.
    h.ram.vertex(Vertices + 16, -120, -60, 10, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 32, 60, 120, 10, 0, 0, 0x00FF00FF);
    h.ram.vertex(Vertices + 48, -60, 60, 200, 0, 0, 0x2040E0FF);
    h.ram.vertex(Vertices + 64, -60, -120, 200, 0, 0, 0xE04020FF);
    h.ram.vertex(Vertices + 80, 120, 60, 200, 0, 0, 0x40E040FF);
    // The back face lies clear of both other triangles: x - y is at least 80 at its corners, and
    // the second triangle stops at x - y = 60. Once it is culled its pixels therefore show the
    // plain background, which the test relies on.
    h.ram.vertex(Vertices + 96, 40, -40, 0, 0, 0, 0xFFFFFFFF);
    h.ram.vertex(Vertices + 112, 120, -40, 0, 0, 0, 0xFFFFFFFF);
    h.ram.vertex(Vertices + 128, 40, -120, 0, 0, 0, 0xFFFFFFFF);
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            // x is in bits 12-15 and y in bits 7-10, so no two texels are equal: x = 3, y = 5
            // gives 0x3299. Bit 11 stays clear, which keeps red at 30 or less, so a texel can't be
            // mistaken for the Red background.
            h.ram.u16(Texture + (y * 16 + x) * 2, static_cast<uint16_t>((x << 12) | (y << 7) | ((x ^ y) << 2) | 1));
        }
    }
}

// Leaves the list in fill mode with the camera loaded, so a scene has to set its own other mode
// before it draws.
List &background(List &l, bool depth) {
    if (depth) {
        // A fill writes to the colour image, so the depth image is bound as one while it is
        // cleared to the farthest depth, and becomes the depth image afterwards.
        l.setColorImage(0, 2, 320, ZB)
            .setScissor(0, 0, 0, 1280, 960)
            .setOtherMode(3u << 20, 0)
            .setFillColor(0xFFFCFFFC)
            .fillRect(0, 0, 1276, 956)
            .pipeSync()
            .setDepthImage(ZB);
    }
    // Rectangle corners are in quarter pixels and a fill includes its last pixel: 1276 / 4 = 319
    // and 956 / 4 = 239 cover the whole image. The fill colour holds two 16-bit pixels, hence Red
    // twice.
    return l.setColorImage(0, 2, 320, FB)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .setFillColor(uint32_t(Red) << 16 | Red)
        .fillRect(0, 0, 1276, 956)
        .pipeSync()
        .ex2Viewport(Viewport)
        .ex2Matrix(Matrices + 0x40, true, true, false)
        .ex2Matrix(Matrices, false, true, false);
}

// The name is also the suffix of the test's name, so it must keep to letters, digits and
// underscores, and "culled" in it turns on the test's back-face checks. `build` leaves the list
// open, as draw() appends the final sync and the end.
struct Scene {
    std::string name;
    std::function<void(List &)> build;
};

std::vector<Scene> scenes() {
    return {
        {"shaded_depth_tested_culled",
         [](List &l) {
             // The one scene with 0x400, back-face culling, in its geometry mode. Its name has to
             // say "culled" for as long as that holds.
             background(l, true)
                 .setOtherMode(NoDither, 0x0F0A2230)
                 .setCombine(ShadeCombineW0, shadeCombineW1(6))
                 .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000 | 0x400 | 0x1)
                 .ex2Vertex(Vertices, 9, 0)
                 .ex2Tri1(0, 1, 2)
                 .ex2Tri1(3, 4, 5)
                 .ex2Tri1(6, 7, 8);
         }},
        {"dithered_flat",
         [](List &l) {
             // Without NoDither the pixels depend on the dither pattern, so the two runs can agree
             // only if they start from the same frame, as draw() arranges.
             background(l, false)
                 .setOtherMode(0, 0x0F0A4000)
                 .setCombine(ShadeCombineW0, shadeCombineW1(6))
                 .ex2GeometryMode(0xFFFFFF, 0x4)
                 .ex2Vertex(Vertices, 9, 0)
                 .ex2Tri1(3, 4, 5);
         }},
        {"translucent_over_opaque",
         [](List &l) {
             // The first triangle takes alpha 1 (6) and the second the primitive alpha (3), 0x80
             // or about one half, so the blend shows where they overlap.
             background(l, false)
                 .setPrimColor(0, 0, 0xFFFFFF80)
                 .setOtherMode(NoDither, 0x0F0A4000)
                 .setCombine(ShadeCombineW0, shadeCombineW1(6))
                 .ex2GeometryMode(0xFFFFFF, 0x4 | 0x200000)
                 .ex2Vertex(Vertices, 9, 0)
                 .ex2Tri1(0, 1, 2)
                 .pipeSync()
                 .setOtherMode(NoDither, 0x00504A40)
                 .setCombine(ShadeCombineW0, shadeCombineW1(3))
                 .ex2Tri1(3, 4, 5);
         }},
        {"textured_rectangles",
         [](List &l) {
             // Colour and alpha = texel 0.
             const uint32_t w1 = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                                 (1u << 9) | (1u << 6) | (7u << 3) | 1u;
             // A row of 16 texels of 2 bytes is 32 bytes, or four 64-bit words: the line of 4 in
             // both tiles. The copy rectangle includes its last pixel, 20 to 35 being 16 pixels,
             // and steps 4.0 texels for each group of four pixels. The one-cycle rectangle
             // excludes its end, 60 to 92 being 32 pixels, at 512 / 1024 = half a texel each.
             background(l, false)
                 .setTextureImage(0, 2, 16, Texture)
                 .setTile(0, 2, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0)
                 .loadTile(7, 0, 0, 15 << 2, 15 << 2)
                 .setTile(0, 2, 4, 0, 0, 0, 0, 4, 0, 0, 4, 0)
                 .setTileSize(0, 0, 0, 15 << 2, 15 << 2)
                 .setCombine(ShadeCombineW0, w1)
                 .setOtherMode((2u << 20) | NoDither, 0)
                 .texRect(20 << 2, 20 << 2, 35 << 2, 35 << 2, 0, 16, 16, 4 << 10, 1024)
                 .pipeSync()
                 // One cycle, bilinear, twice the size.
                 .setOtherMode((2u << 12) | NoDither, 0x0F0A4000)
                 .texRect(60 << 2, 20 << 2, 92 << 2, 52 << 2, 0, 0, 0, 512, 512);
         }},
    };
}

// The parameter is an index into scenes(). The workers are members, so they are built before SetUp
// makes the library, and device() must already work by then.
class RenderToRAMSpecialisedTest : public test::LibraryGpuTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    RenderWorker worker{&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT};
    RenderWorker direct{&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT};
    RenderWorker copy{&device(), "Texture Copy", tarnel::RenderCommandListType::COPY};

    struct Result {
        std::vector<uint16_t> pixels;
        std::vector<ShaderDescription> descriptions;
    };

    // Interprets the scene in a fresh State and renderer (so both runs start from frame 0) and
    // returns the framebuffer from RDRAM and the descriptions the flush submitted.
    Result draw(const Scene &scene, const RasterPipelines &pipelines, RasterShaderCache *submit) {
        Harness h(0x200000);
        h.useFamily(GBIUCode::F3DEX2);
        writeScene(h);
        TextureCache cache(&direct, &copy, 1, library.get());
        TemporaryTargetPool pool;
        RAMRenderer ram(&worker, library.get());
        State &s = *h.state;
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            ports.framebuffers = {&worker, library.get(), &pool};
        });
        // The lookup captures the pointer by value because `textures` is gone once this edit
        // returns, while the lookup is called during the run.
        ZaphTest::editPorts(s, [&](StatePorts &ports) {
            TextureCache *textures = &cache;
            ports.textures = textures;
            ports.replacementLookup = [textures](uint64_t hash) { return textures->containsHash(hash); };
        });
        s.settings.renderToRAM = true;
        s.settings.copyWithGPU = true;
        Result result;
        // Descriptions are recorded in both runs but handed on for building only when `submit` is
        // given, which is the reference run.
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.submitShader = [&](const ShaderDescription &d) {
            result.descriptions.push_back(d);
            if (submit != nullptr) {
                submit->submit(d);
            }
        }; });
        ZaphTest::editPorts(s, [&](StatePorts &ports) { ports.flush.renderPairsToRAM = [&](State &st, uint32_t begin, uint32_t end) {
            ram.render(*st.workload, st.framebufferManager, st.rdram, begin, end, &cache, &pipelines);
        }; });
        List l;
        scene.build(l);
        l.fullSync().ex2EndDisplayList();
        h.run(l);
        for (uint32_t i = 0; i < 320 * 240; i++) {
            uint16_t v;
            // RDRAM keeps its 16-bit halves swapped within each 32-bit word, so pixel 0 at FB is
            // read from FB + 2 and pixel 1 from FB.
            std::memcpy(&v, h.ram.data() + ((FB + i * 2) ^ 2), 2);
            result.pixels.push_back(v);
        }
        return result;
    }
};

TEST_P(RenderToRAMSpecialisedTest, SpecialisedPipelinesDrawTheGeneralPipelinesPixels) {
    const Scene scene = scenes()[GetParam()];
    RasterShaderCache shaders(1, 1);
    shaders.setup(&device(), tarnel::RenderShaderFormat::SPIRV, library.get(), tarnel::RenderMultisampling());
    shaders.getBuiltinPipelines()->waitForBuild();
    RasterPipelines general = RasterPipelines::fromCache(shaders);
    // Keeps the reference run on the general pipelines even if a specialised one finishes building
    // while it draws.
    general.specialised = nullptr;
    const Result reference = draw(scene, general, &shaders);
    // With no descriptions the wait below would pass at once and the test would compare the
    // general pipelines with themselves.
    ASSERT_FALSE(reference.descriptions.empty());
    // The descriptions are built in the background; the general pipelines drew until then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The 60 seconds are shared by all the descriptions, not given to each. The assertion looks
    // once more after the wait, so a pipeline that is ready at the deadline still counts.
    for (const ShaderDescription &d : reference.descriptions) {
        while (shaders.getGPUShader(d) == nullptr && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(shaders.getGPUShader(d), nullptr) << "description 0x" << std::hex << d.hash() << " was not built";
    }
    // Taken from the cache afresh, since `general` had its specialised pipelines removed.
    const RasterPipelines specialised = RasterPipelines::fromCache(shaders);
    const Result result = draw(scene, specialised, nullptr);
    ASSERT_EQ(result.pixels.size(), reference.pixels.size());

    // A back face under back-face culling: the interpreter leaves it out of the drawn area and the
    // specialised pipeline culls it, while the general pipelines (no culling) draw it.
    const bool culls = scene.name.find("culled") != std::string::npos;
    uint32_t wrong = 0, culled = 0, drawn = 0;
    for (uint32_t y = 0; y < 240; y++) {
        for (uint32_t x = 0; x < 320; x++) {
            const uint32_t i = y * 320 + x;
            drawn += reference.pixels[i] != Red ? 1 : 0;
            // The back face is the scene's only white.
            if (culls && reference.pixels[i] == 0xFFFF) {
                // These pixels are meant to differ between the runs, so they are counted here and
                // skip the exact comparison below.
                culled += result.pixels[i] == Red ? 1 : 0;
                continue;
            }
            // The increment is reached only on a mismatch, so `wrong` counts them all while the
            // first five are printed.
            if (result.pixels[i] != reference.pixels[i] && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << result.pixels[i] << ", general "
                              << reference.pixels[i];
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The scene that covers least is the textured rectangles: 16 x 16 + 32 x 32 = 1280 pixels.
    EXPECT_GT(drawn, 1000u) << "the scene draws";
    // The tolerance is the triangle's perimeter, 100 + 75 + 125 = 300 pixels, since its edge
    // pixels may fall either way.
    if (culls) {
        // 100 x 75 / 2 pixels on screen.
        EXPECT_NEAR(double(culled), 3750.0, 300.0);
    }
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// Range leaves out its end, so each parameter is a valid index, and a scene added to the list gets
// its test without a change here.
INSTANTIATE_TEST_SUITE_P(Scenes, RenderToRAMSpecialisedTest, ::testing::Range(0u, uint32_t(scenes().size())),
                         [](const ::testing::TestParamInfo<uint32_t> &i) { return scenes()[i.param].name; });

} // namespace
} // namespace Zaph
