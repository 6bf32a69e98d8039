// A real SDL window under Xvfb for the display tests: a swap chain over it on the software
// Vulkan driver, the shader library and the "Present Graphics" worker, the frame pipeline's
// shared resources, and screenshots of the window read back with ImageMagick. Include it after
// the renderer's headers: the X11 headers define names such as None.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "renderer/core/shader_library.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/frame_shared_resources.h"
#include "rhi/tests/vulkan_test_support.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace ZaphTest {

class DisplayWindowTest : public tarnel::test::VulkanTest {
protected:
    static constexpr int WindowWidth = 640;
    static constexpr int WindowHeight = 480;

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        VulkanTest::SetUp();
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("display test", 0, 0, WindowWidth, WindowHeight, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
        display = info.info.x11.display;
        xWindow = info.info.x11.window;
        SDL_PumpEvents();
        XSync(display, False);

        tarnel::RenderSwapChainDesc desc;
        desc.window.display = display;
        desc.window.window = xWindow;
        desc.format = tarnel::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 3;
        swapChain = tarnel::test::gpu().queue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
        library = std::make_unique<Zaph::ShaderLibrary>(false, false);
        library->setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
        tarnel::RenderMultisampling one;
        library->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), one);
        worker = std::make_unique<Zaph::RenderWorker>(&device(), "Present Graphics",
                                                      tarnel::RenderCommandListType::DIRECT);
        shared.userConfig.filtering = Zaph::UserConfiguration::Filtering::Nearest;
        shared.discardFramebuffers = false;
    }

    // Tests release what draws into the window (queues, inspectors) before this runs.
    void TearDown() override {
        if (window == nullptr) {
            return;
        }
        worker.reset();
        library.reset();
        swapChain.reset();
        VulkanTest::TearDown();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The window read back with ImageMagick, as 0xRRGGBB per pixel; the picture is kept in the
    // test's temporary folder under the given name.
    std::vector<uint32_t> screenshot(const std::string &name) {
        SDL_PumpEvents();
        XSync(display, False);
        const std::string png = testing::TempDir() + name + ".png";
        const std::string raw = testing::TempDir() + name + ".rgb";
        char id[32];
        std::snprintf(id, sizeof(id), "0x%lx", static_cast<unsigned long>(xWindow));
        EXPECT_EQ(std::system(("import -window " + std::string(id) + " '" + png + "'").c_str()), 0);
        EXPECT_EQ(std::system(("convert '" + png + "' -depth 8 'rgb:" + raw + "'").c_str()), 0);
        std::ifstream in(raw, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<uint32_t> pixels;
        for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
            pixels.push_back((uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                             uint8_t(bytes[i + 2]));
        }
        std::printf("screenshot %s\n", png.c_str());
        return pixels;
    }

    SDL_Window *window = nullptr;
    Display *display = nullptr;
    unsigned long xWindow = 0;
    std::unique_ptr<tarnel::RenderSwapChain> swapChain;
    std::unique_ptr<Zaph::ShaderLibrary> library;
    std::unique_ptr<Zaph::RenderWorker> worker;
    Zaph::FrameSharedResources shared;
};

} // namespace ZaphTest
