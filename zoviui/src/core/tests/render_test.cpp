/*
 * Draws UI geometry on a real GPU device into off-screen textures, reads the texels back and
 * checks them against a CPU renderer or worked-out values. The fixture supplies the target, the
 * frame around the draw and the readback. The first test drives the global hook with init_hook,
 * draw_hook and shutdown_hook. The others own a render interface and call init, then start,
 * RenderGeometry and end inside a frame, then reset. Textures travel as handles, and images reach
 * the loader through a queue keyed by name, so an image is queued before it is loaded.
 * ImageMagick's command-line tools have to be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rhi/tests/vulkan_test_support.h"
#include "zoviui/testing/test_document.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_render_interface.h"
#include "zoviui/src/core/ui_state.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace zoviui {
namespace {

using namespace tarnel;

// A file that cannot be opened gives an empty vector, not an error, so a caller that depends on
// the content has to check for that.
std::vector<char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// Runs ImageMagick's compare and returns the count of differing pixels (-1 on failure).
long compare_ae(const std::string& a, const std::string& b, const std::string& diff) {
    // ImageMagick prints the metric on stderr while popen reads only stdout, hence the
    // redirection. The 3% fuzz lets slightly different colours count as equal, which absorbs
    // rounding differences between two renderers.
    const std::string command = "compare -metric AE -fuzz 3% '" + a + "' '" + b + "' '" + diff + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char buffer[256] = {};
    // One byte is held back for the terminator written below, because strtol needs a terminated
    // string.
    size_t n = fread(buffer, 1, sizeof(buffer) - 1, p);
    pclose(p);
    buffer[n] = 0;
    // strtol stops at the first character that is not part of the number, so text printed after
    // the count does no harm.
    return std::strtol(buffer, nullptr, 10);
}

// Fixture for tests that draw. A test makes a Target, passes its drawing code to present_frame and
// then calls read_rgba with the size the target was made with.
class UiRender : public tarnel::test::VulkanTest {
protected:
    static constexpr std::uint32_t Width = 1280, Height = 720;

    void SetUp() override {
        tarnel::test::VulkanTest::SetUp();
        programconfig::set_program_name("Vornak 2: Ondrith");
        programconfig::set_program_id("vornak2-ondrith");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    }

    // The framebuffer is built on the texture. Members are destroyed in reverse order of
    // declaration, so the framebuffer goes first; keep the texture declared above it.
    struct Target {
        std::unique_ptr<RenderTexture> texture;
        std::unique_ptr<RenderFramebuffer> framebuffer;
    };
    Target target(std::uint32_t w, std::uint32_t h) {
        RenderTextureDesc td;
        td.dimension = RenderTextureDimension::TEXTURE_2D;
        td.width = w;
        td.height = h;
        td.depth = 1;
        td.mipLevels = 1;
        td.arraySize = 1;
        td.format = RenderFormat::B8G8R8A8_UNORM;
        td.flags = RenderTextureFlag::RENDER_TARGET;
        Target t;
        t.texture = device().createTexture(td);
        // The framebuffer description holds only a pointer to this array, so the array has to live
        // until createFramebuffer returns.
        const RenderTexture* attachments[] = {t.texture.get()};
        RenderFramebufferDesc fd;
        fd.colorAttachments = attachments;
        fd.colorAttachmentsCount = 1;
        t.framebuffer = device().createFramebuffer(fd);
        return t;
    }

    // What the present path does around the draw hook: colour-write layout, bind, clear to opaque
    // black, the hook (or `draw`), then the layout the readback samples from.
    void present_frame(Target& t, const std::function<void(RenderCommandList&)>& draw) {
        // Because the frame begins with a clear, a pixel that `draw` leaves alone reads back as 0,
        // 0, 0. Several tests use that as the sign that nothing was drawn there.
        submit([&](RenderCommandList& list) {
            RenderTextureBarrier to_write{t.texture.get(), RenderTextureLayout::COLOR_WRITE};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
            list.setFramebuffer(t.framebuffer.get());
            list.clearColor(0, RenderColor{0, 0, 0, 1});
            draw(list);
            RenderTextureBarrier to_read{t.texture.get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &to_read, 1);
        });
    }

    // Returns tightly packed rows of four bytes in the order R, G, B, A, although the target
    // stores blue first, since the channels are taken by name. Pixel (x, y) starts at (y * w + x)
    // * 4.
    std::vector<std::uint8_t> read_rgba(Target& t, std::uint32_t w, std::uint32_t h) {
        std::vector<RenderColor> texels = readTexels(*t.texture, w, h);
        std::vector<std::uint8_t> rgba(texels.size() * 4);
        for (size_t i = 0; i < texels.size(); ++i) {
            // Each channel is clamped to 0..1 and rounded to the nearest byte: 0.5 becomes 127.5
            // and then 128. Truncating instead would put half-covered pixels one step too low.
            const float c[4] = {texels[i].r, texels[i].g, texels[i].b, texels[i].a};
            for (int k = 0; k < 4; ++k)
                rgba[i * 4 + k] = static_cast<std::uint8_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255.0f));
        }
        return rgba;
    }
};

// Renders one document twice, through the GPU hook and through the CPU renderer, and allows only a
// small share of differing pixels. Both sides have to agree on document, size, density ratio,
// background and picture, or the comparison means nothing.
TEST_F(UiRender, DrawHookMatchesTheCpuReference) {
    init_hook(tarnel::test::gpu().renderInterface.get(), tarnel::test::gpu().device.get());
    const std::string assets = ZOVIUI_TEST_ASSETS;
    const std::vector<char> png = read_bytes(assets + "/picture.png");
    ASSERT_FALSE(png.empty());
    // Queued before the document is built and drawn, so that the name already has bytes behind it
    // when the renderer loads it. A name with nothing queued would give the placeholder.
    queue_image_from_bytes("?/test/picture.png", png);

    // The document is filled in while the context is open. The context is closed again before it
    // is shown and before the hook draws it.
    ContextId ctx = create_context();
    ctx.open();
    test::build_test_document(ctx.get_document(), assets);
    ctx.close();
    show_context(ctx);

    // Frames: a different size first (the targets follow it), then the compared one twice.
    Target small = target(640, 360);
    present_frame(small, [&](RenderCommandList& list) { draw_hook(&list, small.framebuffer.get()); });
    Target full = target(Width, Height);
    for (int i = 0; i < 2; ++i)
        present_frame(full, [&](RenderCommandList& list) { draw_hook(&list, full.framebuffer.get()); });
    std::vector<std::uint8_t> gpu_pixels = read_rgba(full, Width, Height);

    // The reference: the same document in a context of its own drawn by the CPU renderer.
    uie::CpuRenderInterface cpu(Width, Height);
    {
        std::vector<std::uint8_t> rgba;
        int w = 0, h = 0;
        ASSERT_TRUE(decode_png_rgba(png, rgba, w, h));
        // The CPU renderer gets the decoded pixels under the very name queued for the GPU side, so
        // both resolve the same picture.
        cpu.AddTextureSource("?/test/picture.png", rgba, {w, h});
        // The reference context lives in the same engine as the hook's context, so it is created,
        // drawn and removed under the UI mutex. The surrounding block releases the lock before the
        // images are compared.
        std::lock_guard lock(ui_mutex());
        uie::Context* reference = uie::CreateContext("reference", {int(Width), int(Height)}, &cpu);
        ASSERT_NE(reference, nullptr);
        // 720 / 1080 is about 0.667, so a length of 48 dp comes to 32 pixels. Another ratio here
        // would change the layout and shift the edges of the whole image.
        reference->SetDensityIndependentPixelRatio(Height / 1080.0f);
        uie::ElementDocument* doc = reference->CreateDocument();
        uie::DocumentHeader header{get_asset_path("").string() + "/"};
        doc->ProcessHeader(&header);
        test::build_test_document(doc, assets);
        doc->Show();
        // The same opaque black that present_frame clears to, so uncovered and half-transparent
        // areas can match.
        cpu.Clear({0, 0, 0, 255});
        // Update brings styles and layout up to date, and Render then draws that layout, so the
        // order matters.
        reference->Update();
        reference->Render();
        // The context draws through `cpu`, which is declared outside this block and so outlives
        // it. The pixels stay in `cpu` for SavePng.
        uie::RemoveContext("reference");
    }

    const std::string dir = testing::TempDir();
    const std::string gpu_png = dir + "ui_render_gpu.png", cpu_png = dir + "ui_render_cpu.png";
    // The last argument is the row stride in bytes: 1280 * 4 = 5120. Both images are written
    // before the pixel checks, so they are there to look at when a check fails.
    ASSERT_TRUE(stbi_write_png(gpu_png.c_str(), Width, Height, 4, gpu_pixels.data(), Width * 4));
    ASSERT_TRUE(cpu.SavePng(cpu_png));
    const long differing = compare_ae(gpu_png, cpu_png, dir + "ui_render_diff.png");
    std::printf("differing pixels: %ld of %u (%.3f %%); images in %s\n", differing, Width * Height,
                100.0 * double(differing) / (Width * Height), dir.c_str());
    // compare_ae returns -1 when the tool cannot be started. That would pass the upper bound
    // below, so it is ruled out here.
    EXPECT_GE(differing, 0);
    // 1280 * 720 = 921 600 pixels, and a 200th of that is 4 608, so fewer than half a percent may
    // differ.
    EXPECT_LT(differing, long(Width * Height / 200));

    // Spot checks: the picture drew (not the transparent placeholder) and the overlay halves.
    auto px = [&](int x, int y) {
        // Pixel (5, 5), for example, starts at byte (5 * 1280 + 5) * 4 = 25 620.
        const std::uint8_t* p = &gpu_pixels[(size_t(y) * Width + size_t(x)) * 4];
        return uie::Colourb(p[0], p[1], p[2], p[3]);
    };
    EXPECT_EQ(px(5, 5), uie::Colourb(0, 0, 0, 255));
    EXPECT_GT(px(696, 244).red, 150);  // the picture's yellow disc under the overlay
    EXPECT_NEAR(px(1050, 500).red, 128, 2);  // overlay over black
    shutdown_hook();
}

// Two risks within one frame: the vertex stream has to grow while draws are already recorded, and
// a texture is released while recorded draws still use it. Both must leave the earlier draws
// intact.
TEST_F(UiRender, StreamGrowthAndAMidFrameReleaseStayValid) {
    RmlRenderInterface_Zaph ui;
    ui.init(tarnel::test::gpu().renderInterface.get(), tarnel::test::gpu().device.get());
    auto* ri = ui.get_rml_interface();
    Target t = target(256, 256);
    // Two rows of two RGBA texels: red and green above, blue and white below.
    const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    uie::TextureHandle texture = 0;
    ASSERT_TRUE(ri->GenerateTexture(texture, pixels, {2, 2}));
    // Handle 2 is the first one issued. 0 means no texture and draws plain white, and 1 is the
    // placeholder for images that are not there.
    EXPECT_EQ(texture, 2u);
    present_frame(t, [&](RenderCommandList& list) {
        ui.start(&list, 256, 256);
        // 300 quads: 24 000 bytes of vertices, past the 10 240 the stream starts with.
        for (int i = 0; i < 300; ++i) {
            // Twenty quads to a row, 10 pixels wide on a 12-pixel grid. Quad 21 starts at (12,
            // 12), and quad 299, the last, at (228, 168), which still fits the 256-pixel target. A
            // quad takes 80 bytes of vertices, so 128 quads fill the first 10 240 bytes, and quads
            // 0 and 1 are recorded well before the growth.
            const float x = float(i % 20) * 12.0f, y = float(i / 20) * 12.0f;
            const uie::Colourb c(255, 255, 255, 255);
            uie::Vertex v[4] = {{{x, y}, c, {0, 0}}, {{x + 10, y}, c, {1, 0}}, {{x + 10, y + 10}, c, {1, 1}},
                                {{x, y + 10}, c, {0, 1}}};
            int idx[6] = {0, 1, 2, 0, 2, 3};
            // Odd quads use the texture and even ones the plain white of handle 0, so draws of
            // both kinds lie on either side of the growth.
            ri->RenderGeometry(v, 4, idx, 6, i % 2 ? texture : 0, {0, 0});
        }
        // The handle is given up before `end`, so the interface has to keep the texture itself
        // alive until the recorded draws are done with it.
        ri->ReleaseTexture(texture);  // drawn earlier in this frame
        ui.end(&list, t.framebuffer.get());
    });
    std::vector<std::uint8_t> rgba = read_rgba(t, 256, 256);
    // The first quad (white texture) and a textured one from before the growth both show.
    EXPECT_EQ(rgba[(5 * 256 + 5) * 4 + 0], 255);
    EXPECT_EQ(rgba[(5 * 256 + 5) * 4 + 1], 255);
    // Quad 1 covers x from 12 to 22 and y from 0 to 10. The centre of pixel (14, 2) is (14.5,
    // 2.5), which gives texture coordinates 0.25, 0.25: the exact centre of the red texel.
    const std::uint8_t* textured = &rgba[(2 * 256 + 14) * 4];  // quad 1, its top-left red texel region
    EXPECT_GT(int(textured[0]), 100);
    // The next frame starts without the released texture; an unissued handle draws nothing.
    present_frame(t, [&](RenderCommandList& list) {
        ui.start(&list, 256, 256);
        uie::Vertex v[3] = {{{0, 0}, {255, 0, 0, 255}, {}}, {{50, 0}, {255, 0, 0, 255}, {}}, {{0, 50}, {255, 0, 0, 255}, {}}};
        // Pixel (5, 5) lies well inside this triangle, so either of the two draws below would turn
        // it red if it went through. Its red has to stay 0.
        int idx[3] = {0, 1, 2};
        ri->RenderGeometry(v, 3, idx, 3, texture, {0, 0});
        ri->RenderGeometry(v, 3, idx, 3, 999, {0, 0});
        ui.end(&list, t.framebuffer.get());
    });
    rgba = read_rgba(t, 256, 256);
    EXPECT_EQ(rgba[(5 * 256 + 5) * 4 + 0], 0);
    ui.reset();
}

// The real device, whose buffer allocations fail while `refuse_buffers` is set.
class BufferRefusingDevice final : public RenderDevice {
public:
    // Keeps only a reference, so the real device has to outlive this object. Calls other than
    // createBuffer are passed straight on, which keeps textures, pipelines and the rest working
    // while buffers are refused.
    explicit BufferRefusingDevice(RenderDevice& real) : real_(real) {}
    // Tests flip this between frames, so the same device can go from working to failing and back.
    bool refuse_buffers = false;
    int refused = 0;

    // The one call that can differ from the real device. A null buffer stands for an allocation
    // that failed, and `refused` counts how often one was asked for in vain.
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override {
        if (!refuse_buffers) return real_.createBuffer(desc);
        ++refused;
        return nullptr;
    }
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override {
        return real_.createDescriptorSet(desc);
    }
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                               RenderShaderFormat format) override {
        return real_.createShader(data, size, entry, format);
    }
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override { return real_.createSampler(desc); }
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override {
        return real_.createComputePipeline(desc);
    }
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override {
        return real_.createGraphicsPipeline(desc);
    }
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previous) override {
        return real_.createRaytracingPipeline(desc, previous);
    }
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
        return real_.createCommandQueue(type);
    }
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override { return real_.createTexture(desc); }
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc& desc) override {
        return real_.createAccelerationStructure(desc);
    }
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override { return real_.createPool(desc); }
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override {
        return real_.createPipelineLayout(desc);
    }
    std::unique_ptr<RenderCommandFence> createCommandFence() override { return real_.createCommandFence(); }
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override { return real_.createCommandSemaphore(); }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override {
        return real_.createFramebuffer(desc);
    }
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t count) override { return real_.createQueryPool(count); }
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                                   uint32_t count, bool fast_build, bool fast_trace) override {
        real_.setBottomLevelASBuildInfo(info, meshes, count, fast_build, fast_trace);
    }
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                                uint32_t count, bool fast_build, bool fast_trace) override {
        real_.setTopLevelASBuildInfo(info, instances, count, fast_build, fast_trace);
    }
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& info, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** sets, uint32_t count) override {
        real_.setShaderBindingTableInfo(info, groups, pipeline, sets, count);
    }
    const RenderDeviceCapabilities& getCapabilities() const override { return real_.getCapabilities(); }
    const RenderDeviceDescription& getDescription() const override { return real_.getDescription(); }
    uint32_t getSampleCountsSupported(RenderFormat format) const override { return real_.getSampleCountsSupported(format); }

private:
    RenderDevice& real_;
};

// An upload buffer that cannot be grown mid-frame: what was drawn before stays, the rest of that
// frame is not drawn, and a frame with memory draws whole again. One line says so for each run of
// cut frames.
TEST_F(UiRender, AnUploadBufferThatCannotGrowSkipsTheRestOfTheFrame) {
    // Declared before `ui`, which is handed its address, so that it is destroyed after `ui`.
    BufferRefusingDevice device(*tarnel::test::gpu().device);
    RmlRenderInterface_Zaph ui;
    ui.init(tarnel::test::gpu().renderInterface.get(), &device);
    auto* ri = ui.get_rml_interface();
    Target t = target(256, 256);
    // `quads` white quads; 300 take 24 000 bytes of vertices, past the 10 240 the stream starts with.
    auto frame = [&](int quads) {
        // Draws one frame and returns its pixels. The grid is the one of the growth test, without
        // a texture, so a quad shows up as white on black.
        present_frame(t, [&](RenderCommandList& list) {
            ui.start(&list, 256, 256);
            for (int i = 0; i < quads; ++i) {
                const float x = float(i % 20) * 12.0f, y = float(i / 20) * 12.0f;
                const uie::Colourb c(255, 255, 255, 255);
                uie::Vertex v[4] = {{{x, y}, c, {0, 0}}, {{x + 10, y}, c, {1, 0}}, {{x + 10, y + 10}, c, {1, 1}},
                                    {{x, y + 10}, c, {0, 1}}};
                int idx[6] = {0, 1, 2, 0, 2, 3};
                ri->RenderGeometry(v, 4, idx, 6, 0, {0, 0});
            }
            ui.end(&list, t.framebuffer.get());
        });
        return read_rgba(t, 256, 256);
    };
    // Red alone is enough to tell a quad from the background, because the quads are white and the
    // clear colour is black.
    auto red_at = [](const std::vector<std::uint8_t>& rgba, int x, int y) { return int(rgba[(std::size_t(y) * 256 + x) * 4]); };
    // 299 % 20 is 19 and 299 / 20 is 14, so the point is (19 * 12 + 5, 14 * 12 + 5) = (233, 173),
    // the middle of the last quad.
    const int last_x = (299 % 20) * 12 + 5, last_y = (299 / 20) * 12 + 5;  // inside quad 299
    // The steps depend on their order. The first cut frame prints the line, the second directly
    // after it is silent, and the third has memory and draws whole, which ends the run. The fourth
    // is therefore a new run and prints again. Quad 0 shows in all four, since it is recorded
    // before the stream is full.
    struct Step {
        bool refuse;
        int first, last;  // red of quads 0 and 299
        bool line;        // the frame says it is cut short
    } steps[] = {{true, 255, 0, true}, {true, 255, 0, false}, {false, 255, 255, false}, {true, 255, 0, true}};
    // Runs while buffers are still granted, so the refusals below hit the growth of the stream and
    // not this upload. A single quad fits the stream's first size.
    frame(1);  // the white texture's first use uploads it
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE(n);
        // Set just before the frame. The capture of stderr encloses only that frame, so a line
        // found in it belongs to this step.
        device.refuse_buffers = steps[n].refuse;
        ::testing::internal::CaptureStderr();
        const std::vector<std::uint8_t> rgba = frame(300);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(red_at(rgba, 5, 5), steps[n].first);
        EXPECT_EQ(red_at(rgba, last_x, last_y), steps[n].last);
        EXPECT_EQ(said.find("the rest of this frame's UI is not drawn") != std::string::npos, steps[n].line) << said;
    }
    // One refused growth per cut frame: nothing more is asked once a frame is cut.
    EXPECT_EQ(device.refused, 3);
    ui.reset();
}

// One quad of half-transparent red has to come out the same with one sample and with four. The
// frames in between change the size, to show that nothing of an earlier frame or size is left in
// the result.
TEST_F(UiRender, HalfRedOverBlackReadsTheSameDirectAndComposited) {
    for (std::uint32_t samples : {1u, 4u}) {
        // The override is static and is set before `init`. It goes back to 0 right after, so that
        // it does not reach interfaces made by later tests.
        RmlRenderInterface_Zaph::set_sample_count_override(samples);
        RmlRenderInterface_Zaph ui;
        ui.init(tarnel::test::gpu().renderInterface.get(), tarnel::test::gpu().device.get());
        RmlRenderInterface_Zaph::set_sample_count_override(0);
        auto* ri = ui.get_rml_interface();
        Target t = target(64, 64);
        // The second frame would show leftovers of the first: half red over half red gives about
        // 192 instead of 128.
        for (int frame = 0; frame < 2; ++frame) {
            present_frame(t, [&](RenderCommandList& list) {
                ui.start(&list, 64, 64);
                const uie::Colourb red(255, 0, 0, 128);
                uie::Vertex v[4] = {{{0, 0}, red, {}}, {{64, 0}, red, {}}, {{64, 64}, red, {}}, {{0, 64}, red, {}}};
                int idx[6] = {0, 1, 2, 0, 2, 3};
                ri->RenderGeometry(v, 4, idx, 6, 0, {0, 0});
                ui.end(&list, t.framebuffer.get());
            });
        }
        // A frame at another size (the composite path recreates its targets) and back.
        Target other = target(32, 48);
        // An empty frame, only start and end, is enough to bring in the other size.
        present_frame(other, [&](RenderCommandList& list) {
            ui.start(&list, 32, 48);
            ui.end(&list, other.framebuffer.get());
        });
        present_frame(t, [&](RenderCommandList& list) {
            ui.start(&list, 64, 64);
            const uie::Colourb red(255, 0, 0, 128);
            uie::Vertex v[4] = {{{0, 0}, red, {}}, {{64, 0}, red, {}}, {{64, 64}, red, {}}, {{0, 64}, red, {}}};
            int idx[6] = {0, 1, 2, 0, 2, 3};
            ri->RenderGeometry(v, 4, idx, 6, 0, {0, 0});
            ui.end(&list, t.framebuffer.get());
        });
        std::vector<std::uint8_t> rgba = read_rgba(t, 64, 64);
        // The points lie close to the corners and in the middle. (1, 1), (32, 32) and (62, 62) are
        // on the diagonal that the two triangles share, where a pixel blended twice would read
        // about 192.
        for (int y : {1, 32, 62})
            for (int x : {1, 32, 62}) {
                const std::uint8_t* p = &rgba[(size_t(y) * 64 + size_t(x)) * 4];
                // 255 * 128 / 255 = 128 over black, with one step allowed for rounding.
                EXPECT_NEAR(p[0], 128, 1) << samples << " samples at " << x << "," << y;
                EXPECT_EQ(p[1], 0);
                EXPECT_EQ(p[2], 0);
            }
        ui.reset();
    }
}

// Pins down which handle each kind of request gets. The numbers depend on the order of the calls,
// so a load added in the middle shifts those after it.
TEST_F(UiRender, TexturesFromBytesAndPlaceholders) {
    RmlRenderInterface_Zaph ui;
    ui.init(tarnel::test::gpu().renderInterface.get(), tarnel::test::gpu().device.get());
    auto* ri = ui.get_rml_interface();
    // A value that no call here returns, so the check below proves that the handle was written.
    uie::TextureHandle h = 77;
    uie::Vector2i size;
    // A name with nothing queued still loads successfully, as the 1 by 1 placeholder with handle
    // 1.
    EXPECT_TRUE(ri->LoadTexture(h, size, "?/never-queued"));
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(size, uie::Vector2i(1, 1));
    const std::vector<char> png = read_bytes(std::string(ZOVIUI_TEST_ASSETS) + "/picture.png");
    RmlRenderInterface_Zaph::queue_image_from_bytes("?/never-queued", png);
    // These bytes are no image, yet the load below gives the 96 by 64 picture: the first bytes
    // queued under a name are kept. The earlier placeholder does not stick to the name either.
    RmlRenderInterface_Zaph::queue_image_from_bytes("?/never-queued", std::vector<char>{'x'});
    EXPECT_TRUE(ri->LoadTexture(h, size, "?/never-queued"));
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(size, uie::Vector2i(96, 64));
    // A plain name, as a document asks for it: joined to its base, the assets folder.
    RmlRenderInterface_Zaph::queue_image_from_bytes("plain-art", png);
    // Queued under the bare name but asked for with the assets folder in front, and still found.
    // This load takes handle 3.
    EXPECT_TRUE(ri->LoadTexture(h, size, get_asset_path("").string() + "/plain-art"));
    EXPECT_EQ(size, uie::Vector2i(96, 64));
    // Starts like a PNG but breaks off inside the signature. Unlike a name with nothing queued,
    // bytes that cannot be decoded make the load fail.
    RmlRenderInterface_Zaph::queue_image_from_bytes("?/broken", std::vector<char>{'\x89', 'P', 'N', 'G', 0, 0, 0, 0});
    EXPECT_FALSE(ri->LoadTexture(h, size, "?/broken"));
    // A texture with no area succeeds with handle 0, so there are no pixels to read and the null
    // pointer is acceptable.
    EXPECT_TRUE(ri->GenerateTexture(h, nullptr, {0, 4}));
    EXPECT_EQ(h, 0u);
    std::vector<std::uint8_t> one(4, 255);
    EXPECT_TRUE(ri->GenerateTexture(h, one.data(), {1, 1}));
    // 2 and 3 went to the two pictures. The failed load and the empty texture used up no number,
    // so this one is 4.
    EXPECT_EQ(h, 4u);
    // Releasing 0 and the placeholder has to be harmless. Handle 2 is left out, so `reset` runs
    // with a texture still held.
    ri->ReleaseTexture(0);
    ri->ReleaseTexture(1);
    ri->ReleaseTexture(3);
    ri->ReleaseTexture(4);
    ui.reset();
}

// The picture as a DDS file made by ImageMagick (uncompressed, and BC1 with its mipmaps) draws
// the texels a PNG of the same picture draws; a DDS of another kind or a broken one is refused.
TEST_F(UiRender, DdsImagesLoadAndDrawLikeTheirPng) {
    const std::string dir = testing::TempDir();
    const std::string png_path = std::string(ZOVIUI_TEST_ASSETS) + "/picture.png";
    const std::string plain = dir + "ui_picture_plain.dds", bc1 = dir + "ui_picture_bc1.dds";
    // Joined with &&, so the result is 0 only if both conversions worked. The plain file gets an
    // alpha channel and no mipmaps, and the other one is block-compressed.
    ASSERT_EQ(std::system(("convert '" + png_path + "' -alpha set -define dds:compression=none -define dds:mipmaps=0 'DDS:" + plain +
                           "' && convert '" + png_path + "' -define dds:compression=dxt1 'DDS:" + bc1 + "'")
                              .c_str()),
              0);
    const std::vector<char> png = read_bytes(png_path);
    std::vector<std::uint8_t> expected;
    int w = 0, h = 0;
    ASSERT_TRUE(decode_png_rgba(png, expected, w, h));
    ASSERT_EQ(w, 96);
    ASSERT_EQ(h, 64);

    RmlRenderInterface_Zaph ui;
    ui.init(tarnel::test::gpu().renderInterface.get(), tarnel::test::gpu().device.get());
    auto* ri = ui.get_rml_interface();
    // The uncompressed file may be off by 1 in a channel and no further. For BC1 up to 1% of the
    // 96 * 64 * 4 = 24 576 bytes, so 245 channels, may be off by more than 40.
    struct Case {
        const char* name;
        std::string file;
        int tolerance;          // per channel
        double allowed_share;   // of channels beyond it (BC1 is lossy)
    } cases[] = {{"?/dds/plain", plain, 1, 0.0}, {"?/dds/bc1", bc1, 40, 0.01}};
    for (const Case& c : cases) {
        RmlRenderInterface_Zaph::queue_image_from_bytes(c.name, read_bytes(c.file));
        uie::TextureHandle handle = 0;
        uie::Vector2i size;
        ASSERT_TRUE(ri->LoadTexture(handle, size, c.name)) << c.name;
        // Rules out 0 and the placeholder's 1, so a real image was loaded.
        EXPECT_GT(handle, 1u) << c.name;
        EXPECT_EQ(size, uie::Vector2i(96, 64)) << c.name;
        // Target, quad and picture have the same size, so one texel falls on one pixel and the
        // bytes can be compared index by index.
        Target t = target(96, 64);
        present_frame(t, [&](RenderCommandList& list) {
            ui.start(&list, 96, 64);
            const uie::Colourb white(255, 255, 255, 255);
            uie::Vertex v[4] = {{{0, 0}, white, {0, 0}}, {{96, 0}, white, {1, 0}}, {{96, 64}, white, {1, 1}}, {{0, 64}, white, {0, 1}}};
            int idx[6] = {0, 1, 2, 0, 2, 3};
            ri->RenderGeometry(v, 4, idx, 6, handle, {0, 0});
            ui.end(&list, t.framebuffer.get());
        });
        const std::vector<std::uint8_t> drawn = read_rgba(t, 96, 64);
        int worst = 0;
        long far_off = 0;
        // Index i - i % 4 + 3 is the alpha byte of the same pixel: 7 for i = 5. A colour of 200
        // with alpha 128 is expected as 200 * 128 / 255 = 100. Alpha itself is not compared.
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (i % 4 == 3) continue;
            // Drawn over black with the texel's alpha.
            const int want = expected[i] * expected[i - i % 4 + 3] / 255;
            const int diff = std::abs(int(drawn[i]) - want);
            worst = std::max(worst, diff);
            far_off += diff > c.tolerance;
        }
        EXPECT_LE(double(far_off), c.allowed_share * double(drawn.size()))
            << c.name << ": worst " << worst << ", " << far_off << " channels off";
        ri->ReleaseTexture(handle);
    }
    // A volume texture, a header alone and a header that promises more than the file holds.
    std::vector<char> plain_bytes = read_bytes(plain);
    std::vector<char> volume = plain_bytes;
    const std::uint32_t volume_flags = 0x800000u | 0x1007u;
    // The header's flags sit at byte 8, after the 4-byte magic and the 4-byte size. Adding the
    // depth flag turns a good file into one that claims to be a volume.
    std::memcpy(volume.data() + 8, &volume_flags, 4);
    // 128 bytes are the magic and the 124-byte header with no pixels after them. The short file
    // keeps its header but lacks its last 100 bytes, so the loader has to check the length before
    // it reads.
    struct Bad {
        const char* name;
        std::vector<char> bytes;
    } bad[] = {{"?/dds/volume", volume},
               {"?/dds/header-only", std::vector<char>(plain_bytes.begin(), plain_bytes.begin() + 128)},
               {"?/dds/short", std::vector<char>(plain_bytes.begin(), plain_bytes.end() - 100)}};
    for (const Bad& b : bad) {
        RmlRenderInterface_Zaph::queue_image_from_bytes(b.name, b.bytes);
        uie::TextureHandle handle = 0;
        uie::Vector2i size;
        EXPECT_FALSE(ri->LoadTexture(handle, size, b.name)) << b.name;
    }
    ui.reset();
}

}  // namespace
}  // namespace zoviui
