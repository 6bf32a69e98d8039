// The settings modal's Video tab in the draw hook on the CPU: every row, the description panel,
// the footers and the pulsing focus, drawn into the engine's CPU renderer. Reported as a fraction
// of a 60 Hz frame: an idle frame (bar 15 %) and a frame after one row's value changed (bar 25 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "config/config.h"
#include "config/settings.h"
#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/screens.h"

namespace {

using namespace zoviui;
// The budget that report() divides by, about 16.67 ms; a bar of 0.15 is then about 2.5 ms and a
// bar of 0.25 about 4.17 ms.
constexpr double frame_seconds = 1.0 / 60.0;

// Holds the renderer that the UI is given by pointer, so it has to live as long as frames are
// drawn; engine is only borrowed from the UI state.
struct Setup {
    uie::CpuRenderInterface render{1280, 720};
    uie::Context* engine = nullptr;

    Setup() {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zovi-video-tab-benchmark";
        std::filesystem::create_directories(folder);
        zovi::config::set_data_folder_source([folder] { return folder; });
        set_engine_render_interface_for_testing(&render);
        programconfig::set_program_name("benchmark");
        programconfig::set_program_id("benchmark");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        set_message_box_sink([](const char*, const char*) {});
        config::SettingsLinks settings;
        screens::fill_settings_links(settings);
        config::set_settings_links(settings);
        config::GeneralTabOptions general;
        general.has_mouse = true;
        general.default_mouse_sensitivity = 50.0;
        general.default_joystick_deadzone = 20.0;
        config::create_general_tab("Geral", general);
        config::create_graphics_tab("Video");
        config::finalize();
        config::update_msaa_availability(false);
        init_hook(nullptr, nullptr);
        // Read only after init_hook() has run, because everything below and frame() use the
        // pointer directly.
        engine = get_ui_state_view().main_context;
        // The same size as the renderer's surface, so the layout matches what is drawn.
        engine->SetDimensions({1280, 720});
        config::init_modal();
        config::open_modal();
        config::open_tab("graphics");
        // Untimed frames, so that opening the modal is not charged to the first measured
        // iteration.
        for (int i = 0; i < 4; ++i) frame();
        // Keyboard focus on the first row, so its text pulses every frame.
        engine->ProcessKeyDown(uie::Input::KI_DOWN, 0);
        for (int i = 0; i < 4; ++i) frame();
    }
    // Runs the hook first, then renders the context over a target cleared to black, so nothing of
    // the previous frame shows through. The clear is part of the measured time.
    void frame() {
        draw_hook(nullptr, nullptr);
        render.Clear(uie::Colourb(0, 0, 0, 255));
        engine->Render();
    }
};

// Built on the first call and shared by both benchmarks, before their timed loops start; a setting
// that one of them leaves changed is still changed for the other.
Setup& setup() {
    static Setup s;
    return s;
}

// Averages the summed seconds per iteration: 0.2 s over 100 iterations is 2 ms a frame, a share of
// 0.12. A share equal to the bar counts as over it, and a miss changes only the label; the run
// does not fail.
void report(benchmark::State& state, double seconds, double bar) {
    const double share = seconds / static_cast<double>(state.iterations()) / frame_seconds;
    state.counters["frame_share"] = share;
    state.counters["bar"] = bar;
    state.SetLabel(share < bar ? "within the bar" : "OVER THE BAR");
}

void BM_VideoTabIdleFrame(benchmark::State& state) {
    Setup& s = setup();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, seconds, 0.15);
}
BENCHMARK(BM_VideoTabIdleFrame)->Unit(benchmark::kMillisecond);

void BM_VideoTabFrameAfterRowChange(benchmark::State& state) {
    Setup& s = setup();
    zovi::config::Config& graphics = config::get_config("graphics");
    std::uint32_t value = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Alternates 1, 0, 1, 0, so each iteration writes a different value from the one before
        // it.
        value ^= 1;
        graphics.set_option_value("ar_option", value);
        // Started after the write, so the share covers the frame that follows the change and not
        // set_option_value() itself.
        const auto t0 = std::chrono::steady_clock::now();
        s.frame();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Drops the pending value, so the shared setup does not carry it into later runs.
    graphics.discard_temp_values();
    report(state, seconds, 0.25);
}
BENCHMARK(BM_VideoTabFrameAfterRowChange)->Unit(benchmark::kMillisecond);

}  // namespace

