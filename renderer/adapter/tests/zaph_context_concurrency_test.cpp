// F1, F2 and developer-mode syncs from the main and UI threads while the Gfx Thread runs display
// lists and screen updates (run under ThreadSanitizer in CI).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "config/settings.h"
#include "libzovi/src/runtime/game_registry.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/app/application.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/state.h"

namespace {

// Replaces only the display list work, with a counter, so the adapter's own locking and state are
// what the threads contend for. The constructor supplies the stages, shared resources and API
// directly, without a real set-up.
struct QuietApplication : Zaph::Application {
    std::atomic<int> lists{0};
    QuietApplication() : Zaph::Application(Zaph::CoreRecord{}, config()) {
        stages = std::make_unique<Zaph::BasicFrameStages>();
        sharedResources = std::make_unique<Zaph::SharedResources>();
        chosenAPI = Zaph::UserConfiguration::GraphicsAPI::Vulkan;
    }
    static Zaph::ApplicationConfiguration config() {
        Zaph::ApplicationConfiguration c;
        c.useDataFolder = false;
        c.useConfigurationFile = false;
        return c;
    }
    void processDisplayLists(uint8_t*, uint32_t, uint32_t, bool) override { ++lists; }
};

TEST(AdapterConcurrency, HotkeysAndSyncsWhileDisplayListsRun) {
    const auto root = std::filesystem::temp_directory_path() / ("zaph-tsan-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    zovi::set_app_folder_path(root);
    zoviui::config::create_graphics_tab("Video");

    std::vector<std::uint8_t> ram(0x200000);
    std::uint32_t interrupts = 0;
    // Used in both directions: the Gfx Thread raises it when its lists are done, and the main
    // thread lowers it to let that thread destroy the context.
    std::atomic<bool> stop{false};
    std::atomic<QuietApplication*> published{nullptr};
    std::atomic<int> lists{0};
    std::atomic<bool> toggling{false};  // the main thread has begun, so the threads overlap

    std::thread gfx([&] {
        auto owned = std::make_unique<QuietApplication>();
        // Ownership moves into the context below, so this pointer is taken first and is valid only
        // while the context lives.
        QuietApplication* app = owned.get();
        app->state = std::make_unique<Zaph::State>(ram.data(), ram.size(), &interrupts, nullptr);
        app->processor = std::make_unique<Zaph::DisplayListProcessor>(app->state.get());
        zoviui::renderer::ZaphContext context(std::move(owned));
        // Published after the context exists, so the main and UI threads cannot start before there
        // is an application to act on.
        published = app;
        quelvo::renderer::GraphicsConfig a, b;
        b.rr_manual_value = 1;
        while (!toggling.load()) std::this_thread::yield();
        for (int i = 0; i < 400; ++i) {
            context.process_display_list(OSTask{});
            context.update_screen();
            // Runs every 50 rounds and swaps the records each time, a to b at 0 and b to a at 50,
            // so each call carries a real change.
            if (i % 50 == 0) context.update_config(i % 100 == 0 ? a : b, i % 100 == 0 ? b : a);
        }
        // Copied out here because the counter belongs to the application and goes with the
        // context.
        lists = app->lists.load();
        stop = true;
        while (stop.load()) std::this_thread::yield();  // the others finish before the context goes
    });
    while (published.load() == nullptr) std::this_thread::yield();

    std::thread ui([&] {
        while (!stop.load()) zoviui::renderer::sync_developer_mode();
    });
    int toggles = 0;
    testing::internal::CaptureStderr();
    while (!stop.load()) {
        zoviui::renderer::toggle_inspector();
        zoviui::renderer::toggle_texture_dump();
        zoviui::renderer::is_inspector_open();
        ++toggles;
        toggling = true;
    }
    ui.join();
    testing::internal::GetCapturedStderr();
    // Lowered only after the UI thread has joined. Any earlier, that thread could see false again
    // and loop for ever, while the Gfx Thread took its context away.
    stop = false;
    gfx.join();
    EXPECT_EQ(lists.load(), 400);
    EXPECT_GT(toggles, 0);
    zoviui::config::reset_settings_for_testing();
    std::filesystem::remove_all(root);
}

}  // namespace
