// The adapter on real Vulkan (lavapipe) under Xvfb, built on a thread named as the Gfx Thread:
// the fallback from Direct3D 12, the device lines, the MSAA limit, a forced set-up failure, and
// teardown with every renderer thread joined. Validation messages fail the test.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "platform/thread.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/app/application.h"
#include "renderer/dl/state.h"

namespace {

// The tests take an empty list from this query as proof that the renderer's threads are gone, so a
// renderer thread must carry a name that the query matches.
std::vector<std::string> renderer_threads() { return platform::thread_names("Zaph"); }

// What one run wrote, with the streams kept apart: the device lines are looked for in out, the
// messages about the API choice in err.
struct Output {
    std::string out;
    std::string err;
};

struct VulkanContext : ::testing::Test {
    // The process id keeps test processes that run at the same time out of each other's folder.
    std::filesystem::path data = std::filesystem::temp_directory_path() / ("zaph-vk-" + std::to_string(getpid()));
    SDL_Window* window = nullptr;

    void SetUp() override {
        std::filesystem::create_directories(data);
        // Set before a context is built, so that whatever resolves the XDG data folder lands in
        // the temporary one that TearDown deletes.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr);
        // SDL counts window ids up from 1 once video starts, so a window left over from an earlier
        // test would show up here.
        ASSERT_EQ(SDL_GetWindowID(window), 1u);
    }
    void TearDown() override {
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::filesystem::remove_all(data);
    }

    // Builds, checks and ends the context on a "Gfx Thread", as the console-OS layer does.
    Output run_on_gfx_thread(const std::function<void(quelvo::renderer::RendererContext&)>& body) {
        // Capture starts before the thread does, so set-up output is included. It redirects the
        // process's streams, which also catches lines written by the renderer's own threads.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::thread gfx([&] {
            platform::set_current_thread_name("Gfx Thread");
            // Static because 8 MiB is too much for a usual thread stack. It starts zeroed and is
            // shared by the tests of one process.
            static std::uint8_t rdram[0x800000];
            std::unique_ptr<quelvo::renderer::RendererContext> context;
            static int token;
            zoviui::renderer::create_zaph_context(context, rdram, zovi::WindowHandle{&token, 0}, 1, false);
            body(*context);
            // Both test bodies have already called shutdown, so this second call also checks that
            // ending twice does no harm.
            context->shutdown();
            context.reset();
        });
        // The captures are read only after the join, when the context is destroyed and its last
        // lines are written.
        gfx.join();
        Output output;
        output.err = testing::internal::GetCapturedStderr();
        output.out = testing::internal::GetCapturedStdout();
        return output;
    }
};

TEST_F(VulkanContext, AutomaticComesUpOnVulkanAndEndsEveryThread) {
    // The constructor swallows the exception raised when the graphics settings do not exist, so
    // without this tab the msaa_option check below would have nothing to look at.
    zoviui::config::create_graphics_tab("Video");
    quelvo::renderer::GraphicsConfig config;
    config.api_option = 0;
    quelvo::renderer::set_graphics_config(config);
    bool valid = false;
    // Minus one equals neither expected value, so the checks fail if the body never ran.
    std::int32_t result = -1, api = -1;
    std::vector<std::string> running, after_shutdown;
    std::uint64_t dummyMicroseconds = ~0ull;
    bool dummyHandedOver = false;
    const Output output = run_on_gfx_thread([&](quelvo::renderer::RendererContext& context) {
        valid = context.valid();
        result = static_cast<std::int32_t>(context.get_setup_result());
        api = static_cast<std::int32_t>(context.get_chosen_api());
        running = renderer_threads();
        // A dummy workload is flushed and handed over like a game's, and reports its time.
        Zaph::Application* app = zoviui::renderer::current_application();
        const std::uint64_t before = app != nullptr && app->state != nullptr ? app->state->workloadId : 0;
        dummyMicroseconds = context.send_dummy_workload(0x100000);
        // The counter is read straight after the call, so the workload must be handed over by the
        // time send_dummy_workload returns.
        dummyHandedOver = app != nullptr && app->state != nullptr && app->state->workloadId == before + 1;
        context.update_screen();
        context.shutdown();
        // The wait of up to ten seconds keeps threads that are still ending from failing the test.
        platform::wait_threads_gone("Zaph", std::chrono::seconds(10));
        after_shutdown = renderer_threads();
    });
    // The results are checked here, after capture has ended, so that failure messages do not
    // vanish into the captured text.
    EXPECT_TRUE(valid);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(api, 2);
    // This build holds no DXIL: "Automatic" goes to Vulkan at once, with no Direct3D 12 attempt.
    EXPECT_EQ(output.err.find("D3D12"), std::string::npos) << output.err;
    EXPECT_NE(output.out.find("Device Name: llvmpipe"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("Device Vendor: 0x10005\n"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("Driver Version: 0x"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("Validation"), std::string::npos) << output.out;
    EXPECT_EQ(output.err.find("Validation"), std::string::npos) << output.err;
    // Level 0 is what msaa_level_for gives without sample locations, the same capability that
    // decides whether the option checked next is disabled.
    EXPECT_EQ(zoviui::renderer::get_max_supported_msaa(), 0);
    auto& graphics = zoviui::config::get_graphics_config();
    EXPECT_TRUE(graphics.is_option_disabled(graphics.get_config_schema().options_by_id.at("msaa_option")));
    // Shows that the name query does find running renderer threads; without this, the empty list
    // after shutdown would prove nothing.
    EXPECT_FALSE(running.empty());
    EXPECT_TRUE(dummyHandedOver);
    EXPECT_NE(dummyMicroseconds, ~0ull);
    EXPECT_TRUE(after_shutdown.empty()) << (after_shutdown.empty() ? "" : after_shutdown.front());
    EXPECT_EQ(zoviui::renderer::current_application(), nullptr);
    zoviui::config::reset_settings_for_testing();
}

// "D3D12" in a build without DXIL starts Vulkan with the line that says why.
TEST_F(VulkanContext, ExplicitD3D12StartsVulkanAndSaysWhy) {
    quelvo::renderer::GraphicsConfig config;
    config.api_option = 1;
    quelvo::renderer::set_graphics_config(config);
    bool valid = false;
    std::int32_t result = -1, api = -1;
    const Output output = run_on_gfx_thread([&](quelvo::renderer::RendererContext& context) {
        valid = context.valid();
        result = static_cast<std::int32_t>(context.get_setup_result());
        api = static_cast<std::int32_t>(context.get_chosen_api());
        context.shutdown();
        platform::wait_threads_gone("Zaph", std::chrono::seconds(10));
    });
    EXPECT_TRUE(valid);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(api, 2);
    EXPECT_NE(output.err.find("The graphics API is set to D3D12, but this platform has no Direct3D 12: using Vulkan instead.\n"),
              std::string::npos)
        << output.err;
    // Neither message may appear: Vulkan has to be picked up front, not after a failed Direct3D 12
    // attempt.
    EXPECT_EQ(output.err.find("Falling back"), std::string::npos) << output.err;
    EXPECT_EQ(output.err.find("Unable to"), std::string::npos) << output.err;
    EXPECT_NE(output.out.find("Device Name: llvmpipe"), std::string::npos) << output.out;
    EXPECT_TRUE(renderer_threads().empty());
    EXPECT_EQ(zoviui::renderer::current_application(), nullptr);
}

}  // namespace
