// The main thread routes events and polls while the UI thread edits bindings, settings and captures
// and the renderer thread changes the graphics options: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "input/input.h"
#include "input/input_links.h"
#include "input/input_lock.h"

using namespace zoviinput;
namespace settings = zoviui::config;
namespace fs = std::filesystem;

TEST(SharedState, RoutingRacesTheReaders) {
    std::string pattern = (fs::temp_directory_path() / "zovi-race-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, so pattern has to be a writable
    // string; afterwards it holds the name of the new folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path folder = pattern;
    zovi::config::set_data_folder_source([folder] { return folder; });
    reset_input_state_for_testing();
    settings::reset_settings_for_testing();

    std::atomic<int> queued{0};
    InputLinks links;
    // queued is captured by reference, so the links have to be cleared before this test returns.
    // Being atomic, it adds no race of its own, whichever thread runs the link.
    links.queue_ui_event = [&](const SDL_Event&) { queued++; };
    links.toggle_fullscreen = settings::toggle_fullscreen;
    links.joystick_deadzone = settings::get_joystick_deadzone;
    set_input_links(links);

    settings::create_general_tab("Geral", settings::GeneralTabOptions{true, false, true, true, 50.0, 20.0});
    settings::create_graphics_tab("Video");
    settings::finalize();
    set_single_player_mode(true);

    constexpr int rounds = 1500;
    std::atomic<bool> stop{false};

    std::thread ui([&] {
        int round = 0;
        while (!stop) {
            round++;
            if (!is_scanning_input()) {
                // Odd rounds pass 1 and the keyboard, even rounds 0 and the controller, so both
                // devices get scanned while the main thread clears finished scans.
                start_input_scan(-1, GameInput::C_UP, round % 2, round % 2 ? device_keyboard : device_controller);
            }
            (void)is_scan_finished();
            (void)get_scan_input();
            for (int p = 0; p < get_profile_count(); p++) {
                (void)get_profile_name(p);
                (void)get_input_binding(p, GameInput::C_UP, 0);
            }
            (void)get_custom_profiles(device_controller);
            (void)get_controller_records();
            set_input_binding(get_sp_keyboard_profile_index(), GameInput::L, 1, {1, round % 100});
            {
                // set_option_value is called on the config itself, so the shared lock covers the
                // lookup and the change together; the braces release it before
                // take_config_updates.
                std::lock_guard lock(state_mutex());
                settings::get_config("graphics").set_option_value("res_option", uint32_t(round % 3));
            }
            (void)settings::take_config_updates("graphics");
        }
    });
    std::thread renderer([&] {
        uint32_t hz = 60;
        while (!stop) {
            settings::set_display_refresh_rate(hz++);
            // hz has already been incremented: the first pass sets 60 and then passes false for
            // 61, the next passes true for 62.
            settings::update_msaa_availability(hz % 2 == 0);
            (void)settings::get_fov_scale();
        }
    });

    // The main thread: events, hot-plug bookkeeping and the per-frame poll.
    for (int i = 0; i < rounds; i++) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        // Rounds 0, 7, 14 and so on press F11; the others walk from A to T, so round 8 presses I.
        event.key.keysym.scancode = (i % 7 == 0) ? SDL_SCANCODE_F11 : static_cast<SDL_Scancode>(SDL_SCANCODE_A + i % 20);
        poll_input_events(nullptr, &event);
        SDL_Event button{};
        button.type = SDL_CONTROLLERBUTTONDOWN;
        button.cbutton.button = static_cast<Uint8>(i % 15);
        poll_input_events(nullptr, &button);
        clear_scan_finished();

        ControllerGUID guid{controller_guid_key(i % 5, 1, 1, 0), "", i % 5, 1, 1, 0};
        set_controller_profile(guid, get_or_create_controller_profile(guid));
        add_controller(1000 + i % 3, nullptr);
        // Only id 1002 is removed, right after being added; 1000 and 1001 are added again while
        // still present.
        if (i % 3 == 2) {
            remove_controller(1000 + i % 3);
        }
        poll_input();
        uint16_t buttons;
        float x, y;
        get_n64_input(0, &buttons, &x, &y);
    }
    stop = true;
    // Both threads use locals by reference and the shared state, so they must end before the
    // checks and resets below.
    ui.join();
    renderer.join();

    // i % 5 yields five different GUID keys, and later rounds find those records again instead of
    // adding more.
    EXPECT_EQ(get_controller_records().size(), 5u);
    set_input_links({});
    settings::reset_settings_for_testing();
    reset_input_state_for_testing();
    zovi::config::set_data_folder_source(nullptr);
    fs::remove_all(folder);
}
