// The stand-in game's frame rendered to RAM on the software Vulkan driver with the validation
// layer: the fills, the sphere and the HUD rectangle reach the framebuffer in RDRAM and no layer
// message is raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/ram_renderer.h"
#include "renderer/textures/texture_cache.h"
#include "rhi/tests/vulkan_test_support.h"
#include "standin/game.h"
#include "standin/scene.h"
#include "standin/scene_ucode_record.h"

namespace {

using tarnel::test::VulkanTest;

class SceneGpuTest : public VulkanTest {};

TEST_F(SceneGpuTest, TheFrameRendersIntoRDRAM) {
    // The shader library, workers, texture cache and target pool are declared before the state, so
    // they are destroyed after it. The ports connected below hold their addresses for as long as
    // the state lives.
    Zaph::ShaderLibrary library(false, false);
    library.setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
    library.setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), tarnel::RenderMultisampling());
    Zaph::BuiltinPipelines builtin(&device(), tarnel::RenderShaderFormat::SPIRV, tarnel::RenderMultisampling(), &library, 2);
    // The pipelines are taken from the builtins on the next line, so their build has to be
    // finished by then.
    builtin.waitForBuild();
    const Zaph::RasterPipelines pipelines = Zaph::RasterPipelines::fromBuiltins(builtin);
    Zaph::RenderWorker worker(&device(), "Framebuffer Graphics", tarnel::RenderCommandListType::DIRECT);
    Zaph::RenderWorker direct(&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT);
    Zaph::RenderWorker copy(&device(), "Texture Copy", tarnel::RenderCommandListType::COPY);
    Zaph::TextureCache cache(&direct, &copy, 1, &library);
    Zaph::RAMRenderer ram(&worker, &library);
    Zaph::TemporaryTargetPool pool;

    // The record goes in before loadUCode, which has to recognise the scene's microcode for the
    // display list to be interpreted.
    standin::add_scene_microcode_record();
    std::vector<std::uint8_t> memory(0x800000);
    const std::uint32_t frame = 60;
    const std::uint32_t list = standin::display_list_address(frame);
    // The mask keeps the low 26 bits and turns the guest address into an offset into memory. Frame
    // 60 is even, so the first of the two framebuffers is used.
    const std::uint32_t framebuffer = standin::kFramebuffers[frame % 2] & 0x3FFFFFF;
    // The fill word 0xF801F801 holds two 16-bit pixels of 0xF801, the value the checks below take
    // for background.
    standin::build_scene_display_list(memory.data(), list, frame, standin::kFramebuffers[frame % 2], 0xF801F801,
                                      0x0F0F00D7, 0xEEEEEEEE);
    std::uint32_t interrupts = 0;
    Zaph::State state(memory.data(), memory.size(), &interrupts, nullptr);
    Zaph::DisplayListProcessor processor(&state);
    // The two objects refer to each other: the processor gets the state in its constructor, and
    // the state gets its pointer back here, before a list is run.
    state.displayListProcessor = &processor;
    state.rdp->setRDPCommandGBI(processor.gbiManager.getRDPCommandGBI());
    // The checks read nothing but memory, so the rendered image has to be written back there.
    state.settings.renderToRAM = true;
    state.settings.copyWithGPU = true;
    int renders = 0;
    Zaph::StatePorts ports;
    ports.framebuffers = {&worker, &library, &pool};
    ports.textures = &cache;
    ports.replacementLookup = [&cache](std::uint64_t hash) { return cache.containsHash(hash); };
    // The callback counts its calls and hands the framebuffer pairs from begin to end to the RAM
    // renderer. The count shows that the list reached the renderer at all, which tells an
    // unflushed frame from a wrongly drawn one.
    ports.flush.renderPairsToRAM = [&](Zaph::State &s, std::uint32_t begin, std::uint32_t end) {
        renders++;
        ram.render(*s.workload, s.framebufferManager, s.rdram, begin, end, &cache, &pipelines);
    };
    // The ports are moved into the state, so they are filled in completely before this and not
    // used after it.
    state.connect(std::move(ports));
    processor.loadUCode(standin::kSceneUcodeText & 0x3FFFFFF, standin::kSceneUcodeData & 0x3FFFFFF, true);
    processor.runDisplayList(list & 0x3FFFFFF, state.commandPointer(list & 0x3FFFFFF));
    EXPECT_GE(renders, 1);

    // The 320 x 240 16-bit image: the background fill, the sphere over it, the HUD's checks.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // Each 32-bit word of RDRAM is held in host order, which swaps its two halfwords; the ^ 2
        // undoes that. With a framebuffer on a word boundary, pixel (0, 0) is read at byte 2 and
        // pixel (1, 0) at byte 0.
        std::uint16_t v;
        std::memcpy(&v, memory.data() + ((framebuffer + (y * 320 + x) * 2) ^ 2), 2);
        return v;
    };
    std::uint32_t background = 0, hud = 0, sphere = 0;
    for (std::uint32_t y = 0; y < 240; y++) {
        for (std::uint32_t x = 0; x < 320; x++) {
            // Background is counted over the whole image. The sphere count takes any other colour
            // but leaves out the leftmost 64 columns, so what is drawn there does not add to it.
            background += pixel(x, y) == 0xF801 ? 1 : 0;
            sphere += (x >= 64 && pixel(x, y) != 0xF801) ? 1 : 0;
        }
    }
    for (std::uint32_t y = 0; y < standin::kHudSize; y++) {
        for (std::uint32_t x = 0; x < standin::kHudSize; x++) {
            const std::uint16_t p = pixel(standin::kHudX + x, standin::kHudY + y);
            hud += (p == standin::kSceneTexelA || p == standin::kSceneTexelB) ? 1 : 0;
        }
    }
    // A quarter of the image is 19200 pixels.
    EXPECT_GT(background, 320u * 240u / 4);
    EXPECT_GT(sphere, 500u) << "the sphere covers part of the screen";
    // A disc, not the rectangle of its screen bounds: well under the bounding box's area.
    std::uint32_t left = 320, right = 0, top = 240, bottom = 0;
    for (std::uint32_t y = 0; y < 240; y++) {
        for (std::uint32_t x = 64; x < 320; x++) {
            if (pixel(x, y) != 0xF801) {
                // Right and bottom are exclusive, so the differences below are the width and
                // height without adding one.
                left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
        }
    }
    // With no sphere pixel the bounds stay inverted and the unsigned differences would wrap. The
    // box is then 0, and the first check below fails because 0 is not less than 0.
    const std::uint32_t box = right > left && bottom > top ? (right - left) * (bottom - top) : 0;
    // A disc fills about 78.5% of its bounding square. In a box of 100 by 100 that is some 7854
    // pixels, between the limits of 6000 and 9000, while a filled rectangle would reach 10000.
    EXPECT_LT(sphere, box * 9 / 10) << sphere << " of " << box;
    EXPECT_GT(sphere, box * 6 / 10) << sphere << " of " << box;
    // The HUD rectangle draws the texture's colours (its texels are not yet placed one to one:
    // every pixel reads the first check).
    EXPECT_GT(hud, standin::kHudSize * standin::kHudSize / 4);
}

}  // namespace
