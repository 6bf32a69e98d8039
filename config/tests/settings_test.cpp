/*
 * Runs the settings tabs end to end against a temporary data folder, with links that record what
 * the tabs ask of the host. A test writes the stored files it needs, creates tabs and, in most
 * flows, calls finalize(). Edits made through a tab's Config then show up in applied, in the json
 * files in folder, or as prompts when a tab is left. Tabs and data folder are process-wide, so the
 * fixture resets them around each test, and a test that creates its tabs a second time has to
 * reset them itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "input/input.h"

using namespace zoviui::config;
using zovi::config::Config;
using zovi::config::ConfigOptionUpdateType;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs the writable buffer of pattern, and
        // folder can be taken from pattern only afterwards.
        std::string pattern = (fs::temp_directory_path() / "zovi-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Set before any tab exists, so that the files the tabs read and write are those in
        // folder. The path is captured by value.
        zovi::config::set_data_folder_source([dir = folder] { return dir; });
        reset_settings_for_testing();
        zoviinput::reset_input_state_for_testing();
        SettingsLinks links;
        links.set_graphics_config = [this](const GraphicsValues& values) { applied.push_back(values); };
        links.sync_developer_mode = [this] { syncs++; };
        // Reads max_msaa at the time of the call, so a test can change the limit between two
        // updates.
        links.max_supported_msaa = [this] { return max_msaa; };
        links.refresh_mod_menu = [this](bool) { mod_menu_refreshes++; };
        // Just keeps the prompt: no button is pressed until the test calls on_confirm or on_cancel
        // itself.
        links.open_choice_prompt = [this](const ChoicePrompt& prompt) { prompts.push_back(prompt); };
        links.close_modal = [this] { modal_closes++; };
        set_settings_links(links);
    }
    void TearDown() override {
        reset_settings_for_testing();
        zoviinput::reset_input_state_for_testing();
        // Dropped before the folder is deleted, so the source no longer names a folder that is
        // gone.
        zovi::config::set_data_folder_source(nullptr);
        fs::remove_all(folder);
    }

    // The tabs as this program creates them at start.
    void create_program_tabs() {
        // The last two numbers are the defaults for mouse_sensitivity and joystick_deadzone, seen
        // as 50 and 20 in the file that FirstStartWritesEachTabsFile expects.
        create_general_tab("Geral", GeneralTabOptions{true, false, true, true, 50.0, 20.0});
        create_controls_tab("Controles");
        create_graphics_tab("Video");
        create_sound_tab("Audio");
        create_mods_tab("Mods");
    }
    // Binary mode keeps line ends as stored, so the checks compare exact bytes. A missing file
    // reads as an empty string.
    std::string read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& name, const std::string& text) {
        // The unnamed stream closes at the end of the statement, so the text is written out before
        // a tab loads it.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    // Looks the position up by id, so tests do not depend on the order in which the tab adds its
    // options. Needs the graphics tab; an unknown id throws from at().
    size_t index_of(const std::string& id) { return get_graphics_config().get_config_schema().options_by_id.at(id); }

    fs::path folder;
    std::vector<GraphicsValues> applied;
    int syncs = 0;
    int max_msaa = 2;
    int mod_menu_refreshes = 0;
    std::vector<ChoicePrompt> prompts;
    int modal_closes = 0;
};

}  // namespace

TEST_F(Settings, FirstStartWritesEachTabsFile) {
    create_program_tabs();
    finalize();
    // The texts fix the stored form: keys in alphabetical order, four spaces of indent and no line
    // break at the end. Choices are stored by name, except ds_option, which is a number.
    EXPECT_EQ(read("general.json"),
              "{\n"
              "    \"analog_look\": true,\n"
              "    \"background_input_mode\": \"On\",\n"
              "    \"debug_mode\": false,\n"
              "    \"joystick_deadzone\": 20,\n"
              "    \"mouse_sensitivity\": 50,\n"
              "    \"rumble_strength\": 25\n"
              "}");
    EXPECT_EQ(read("graphics.json"),
              "{\n"
              "    \"api_option\": \"Auto\",\n"
              "    \"ar_option\": \"Expand\",\n"
              "    \"developer_mode\": false,\n"
              "    \"ds_option\": 0,\n"
              "    \"engine_hz\": \"120\",\n"
              "    \"fov_scale\": 1.0,\n"
              "    \"hpfb_option\": \"Off\",\n"
              "    \"hr_option\": \"Clamp16x9\",\n"
              "    \"msaa_option\": \"None\",\n"
              "    \"res_option\": \"Auto\",\n"
              "    \"rr_manual_value\": 60,\n"
              "    \"rr_option\": \"Display\",\n"
              "    \"wm_option\": \"Windowed\"\n"
              "}");
    EXPECT_EQ(read("sound.json"), "{\n    \"main_volume\": 100\n}");
    // A first start does not write the controls; leaving their tab does, as LeavingTabsSavesOrAsks
    // shows.
    EXPECT_FALSE(fs::exists(folder / "controls.json"));
    // There was no older file to back up, and the temporary file is gone once the write is done.
    for (const char* name : {"general.json.bak", "graphics.json.bak", "sound.json.bak", "graphics.json.temp"}) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }

    // The graphics defaults went to the renderer once, through the save.
    ASSERT_EQ(applied.size(), 1u);
    // The same defaults as numbers: res_option 2 is the Auto of the file, rr_option 1 is Display.
    EXPECT_EQ(applied[0].res_option, 2);
    EXPECT_EQ(applied[0].ar_option, 1);
    EXPECT_EQ(applied[0].hr_option, 1);
    EXPECT_EQ(applied[0].hpfb_option, 2);
    EXPECT_EQ(applied[0].rr_option, 1);
    EXPECT_EQ(applied[0].rr_manual_value, 60);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(mod_menu_refreshes, 1);

    // The controls file was loaded too: the single-player profiles hold their defaults.
    EXPECT_EQ(zoviinput::get_input_binding(zoviinput::get_sp_keyboard_profile_index(), zoviinput::GameInput::A, 0),
              (zoviinput::InputBinding{1, 44}));
    // finalize() runs once per set of tabs; after a reset it can be called again.
    EXPECT_THROW(finalize(), std::runtime_error);
}

TEST_F(Settings, GettersBeforeTheirTabExist) {
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[] { get_mouse_sensitivity(); }, "General config has not been created yet. Call create_general_tab() first."},
        {[] { get_analog_look_enabled(); }, "General config has not been created yet. Call create_general_tab() first."},
        {[] { get_engine_hz(); }, "Graphics config has not been created yet. Call create_graphics_tab() first."},
        {[] { get_fov_scale(); }, "Graphics config has not been created yet. Call create_graphics_tab() first."},
        {[] { toggle_fullscreen(); }, "Graphics config has not been created yet. Call create_graphics_tab() first."},
        {[] { get_main_volume(); }, "sound config has not been created yet. Call create_sound_tab() first."},
        {[] { get_config("video"); }, "Could not find config with ID 'video'."},
        {[] { get_config_for_page("sound"); }, "No config with ID 'sound' has been added to the config modal."},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Records the miss and goes on, so one getter that fails to throw does not hide the
            // remaining cases.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(Settings, GeneralTabFollowsTheHostsOptions) {
    Config& general = create_general_tab("Geral", GeneralTabOptions{true, false, true, true, -5.0, 20.0});
    EXPECT_EQ(general.get_config_schema().options.size(), 6u);
    EXPECT_FALSE(general.has_option("gyro_sensitivity"));
    // The -5 passed above lies below the range and comes out as 0. The deadzone is returned in
    // percent, 20 and not 0.2.
    EXPECT_EQ(get_mouse_sensitivity(), 0.0);
    EXPECT_EQ(get_joystick_deadzone(), 20.0);
    EXPECT_TRUE(get_background_input_mode());
    general.set_option_value("background_input_mode", uint32_t{0});
    EXPECT_FALSE(get_background_input_mode());
    // 2 is non-zero and still gives false, so the getter has to compare with the value of On; a
    // plain conversion to bool would not do.
    general.set_option_value("background_input_mode", uint32_t{2});
    EXPECT_FALSE(get_background_input_mode());
    EXPECT_FALSE(get_debug_mode_enabled());

    reset_settings_for_testing();
    create_general_tab("Geral", GeneralTabOptions{false, true, false, false, 50.0, 20.0});
    EXPECT_TRUE(get_analog_look_enabled());  // no such option: enabled
    EXPECT_FALSE(has_mouse_sensitivity_option());
    EXPECT_TRUE(get_config("general").has_option("gyro_sensitivity"));
}

TEST_F(Settings, DownsamplingFollowsTheResolution) {
    Config& graphics = create_graphics_tab("Video");
    finalize();
    size_t ds = index_of("ds_option");
    EXPECT_TRUE(graphics.is_option_disabled(ds));  // Auto by default
    // A first start (no file, so no change callback ran) shows the reason of the defaults.
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "Downsampling is not available at auto resolution");

    // Being disabled does not block set_option_value: the 4 is kept and shows in the text as soon
    // as the resolution leaves auto.
    graphics.set_option_value("ds_option", uint32_t{4});
    graphics.set_option_value("res_option", uint32_t{0});
    EXPECT_FALSE(graphics.is_option_disabled(ds));
    // The reason text doubles as information while the option is enabled. The factor multiplies
    // the lines of the chosen resolution: 240 times 4 is 960 here, and below 240 times 2 is 480
    // and 480 times 2 is 960.
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "Rendered in 960p and scaled to 240p");
    graphics.set_option_value("ds_option", uint32_t{2});
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "Rendered in 480p and scaled to 240p");
    graphics.set_option_value("res_option", uint32_t{1});
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "Rendered in 960p and scaled to 480p");
    graphics.set_option_value("ds_option", uint32_t{0});
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "");
    graphics.set_option_value("res_option", uint32_t{2});
    EXPECT_TRUE(graphics.is_option_disabled(ds));
    EXPECT_EQ(graphics.get_option_disabled_reason(ds), "Downsampling is not available at auto resolution");
    // 480 times 4 is 1920 lines, which the text calls 4K.
    EXPECT_EQ(get_downsampling_text(1, 4), "Rendered in 4K and scaled to 480p");

    size_t manual = index_of("rr_manual_value");
    EXPECT_TRUE(graphics.is_option_hidden(manual));
    // The manual rate is shown for rr_option 2; going on to 0 checks that it is hidden again.
    graphics.set_option_value("rr_option", uint32_t{2});
    EXPECT_FALSE(graphics.is_option_hidden(manual));
    graphics.set_option_value("rr_option", uint32_t{0});
    EXPECT_TRUE(graphics.is_option_hidden(manual));
}

TEST_F(Settings, DownsamplingReasonOfAReadFile) {
    // No option is edited in this test, so the text can come only from the load: Original is 240p,
    // times the stored 4.
    write("graphics.json", R"({"res_option": "Original", "ds_option": 4})");
    Config& graphics = create_graphics_tab("Video");
    finalize();
    EXPECT_EQ(graphics.get_option_disabled_reason(index_of("ds_option")), "Rendered in 960p and scaled to 240p");
}

TEST_F(Settings, MsaaAvailability) {
    create_graphics_tab("Video");
    Config& graphics = get_graphics_config();
    size_t msaa = index_of("msaa_option");
    struct Case {
        int max;
        bool x2_disabled, x4_disabled;
    } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false}};
    for (const Case& c : cases) {
        // Enables both choices again before each row. Otherwise a choice disabled by the row
        // before could stay disabled and decide the result of this one.
        for (uint32_t v : {1u, 2u}) {
            graphics.set_enum_option_value_disabled("msaa_option", v, false);
        }
        max_msaa = c.max;
        // The limit is a level: 0 leaves neither choice, 1 leaves the first, and 2 or more leave
        // both.
        update_msaa_availability(true);
        EXPECT_EQ(graphics.is_enum_option_value_disabled(msaa, 1), c.x2_disabled) << c.max;
        EXPECT_EQ(graphics.is_enum_option_value_disabled(msaa, 2), c.x4_disabled) << c.max;
        EXPECT_FALSE(graphics.is_option_disabled(msaa));
    }
    // The whole option goes, although the limit is still 3 from the last row.
    update_msaa_availability(false);
    EXPECT_TRUE(graphics.is_option_disabled(msaa));
    EXPECT_EQ(graphics.get_option_disabled_reason(msaa), "Not available (missing sample positions support)");
}

TEST_F(Settings, ToggleFullscreenCommitsWithoutWriting) {
    Config& graphics = create_graphics_tab("Video");
    finalize();
    std::string stored = read("graphics.json");
    applied.clear();
    graphics.set_option_value("wm_option", uint32_t{1});  // edited, not applied
    // Cleared so that a Value update found at the end can stem only from the toggles.
    graphics.pending_updates.clear();
    ASSERT_TRUE(graphics.is_dirty());

    toggle_fullscreen();  // flips the edited value
    // Committed was 0 and edited was 1. Flipping the edited value gives 0, which equals the
    // committed one, so the tab is no longer dirty; flipping the committed value would have given
    // 1.
    EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("wm_option")), 0u);
    EXPECT_EQ(std::get<uint32_t>(graphics.get_temp_option_value("wm_option")), 0u);
    EXPECT_FALSE(graphics.is_dirty());
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].wm_option, 0);
    toggle_fullscreen();
    EXPECT_EQ(applied.back().wm_option, 1);
    // Both toggles reached the renderer but not the file, which still holds what finalize() wrote.
    EXPECT_EQ(read("graphics.json"), stored);

    // The settings page hears of the new value.
    size_t wm = index_of("wm_option");
    bool notified = false;
    std::vector<zovi::config::ConfigOptionUpdate> updates = take_config_updates("graphics");
    EXPECT_TRUE(graphics.pending_updates.empty());
    for (const auto& update : updates) {
        for (ConfigOptionUpdateType type : update.updates) {
            notified = notified || (update.index == wm && type == ConfigOptionUpdateType::Value);
        }
    }
    EXPECT_TRUE(notified);
}

TEST_F(Settings, OutOfRangeNumbersAreBroughtIntoRangeOnLoad) {
    const struct {
        const char* file;
        const char* text;
        double (*getter)();
        double expected;
    } cases[] = {
        {"sound.json", R"({"main_volume": 1e6})", get_main_volume, 100.0},
        {"sound.json", R"({"main_volume": -500})", get_main_volume, 0.0},
        {"general.json", R"({"mouse_sensitivity": 1e9})", get_mouse_sensitivity, 100.0},
        {"general.json", R"({"mouse_sensitivity": 35})", get_mouse_sensitivity, 35.0},
    };
    for (const auto& c : cases) {
        // The reset allows the tabs to be created again. Both files are removed because the row
        // before also left the file that it did not supply itself, written with defaults.
        reset_settings_for_testing();
        fs::remove(folder / "sound.json");
        fs::remove(folder / "general.json");
        write(c.file, c.text);
        create_program_tabs();
        finalize();
        EXPECT_EQ(c.getter(), c.expected) << c.text;
    }
}

TEST_F(Settings, GraphicsFileEncodingAndDamagedMembers) {
    // Each member tests one reading rule: the name msaa4x matches in any case, 2.9 is cut to 2,
    // Original is an exact name, and 1e30 is limited to the top of the range.
    write("graphics.json", R"({"msaa_option": "msaa4x", "ds_option": 2.9, "res_option": "Original", "rr_manual_value": 1e30})");
    Config& graphics = create_graphics_tab("Video");
    finalize();
    EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("msaa_option")), 2u);
    EXPECT_EQ(std::get<uint32_t>(graphics.get_option_value("ds_option")), 2u);
    ASSERT_EQ(applied.size(), 1u);  // on_loaded
    EXPECT_EQ(applied[0].rr_manual_value, 240);  // brought into 20..240
    EXPECT_EQ(applied[0].ds_option, 2);

    graphics.set_option_value("ds_option", uint32_t{4});
    ASSERT_TRUE(graphics.save());
    json stored = json::parse(read("graphics.json"));
    EXPECT_EQ(stored["ds_option"], 4);
    // Checked apart from the value, because json compares 4 and 4.0 as equal.
    EXPECT_TRUE(stored["ds_option"].is_number_unsigned());
    // Names are written in the spelling of the option, not in that of the file: msaa4x was read
    // and MSAA4X is stored.
    EXPECT_EQ(stored["msaa_option"], "MSAA4X");
    EXPECT_EQ(stored["res_option"], "Original");

    // A missing or unreadable member of the custom reader gives its default and start-up goes on; so
    // does a value that is none of the choices (true reads as 1, and 99 would make the renderer
    // draw at 99 times the resolution).
    for (const char* text : {R"({"res_option": "Original"})", R"({"ds_option": "2x"})", R"({"ds_option": [4]})",
                             R"({"ds_option": true})", R"({"ds_option": 99})"}) {
        reset_settings_for_testing();
        write("graphics.json", text);
        Config& again = create_graphics_tab("Video");
        EXPECT_NO_THROW(finalize()) << text;
        EXPECT_EQ(std::get<uint32_t>(again.get_option_value("ds_option")), 0u) << text;
    }
}

TEST_F(Settings, LeavingTabsSavesOrAsks) {
    create_program_tabs();
    finalize();
    std::vector<TabRecord> tabs = get_tabs();
    ASSERT_EQ(tabs.size(), 5u);
    const char* ids[] = {"general", "controls", "graphics", "sound", "mods"};
    const TabPage pages[] = {TabPage::Options, TabPage::Controls, TabPage::Options, TabPage::Options, TabPage::Mods};
    for (size_t i = 0; i < tabs.size(); i++) {
        EXPECT_EQ(tabs[i].id, ids[i]);
        EXPECT_EQ(tabs[i].page, pages[i]);
    }
    EXPECT_EQ(tabs[0].display_name, "Geral");

    // Leaving "general" writes its file every time.
    fs::remove(folder / "general.json");
    // The argument tells how the tab is left: 1 when the modal closes, 0 when another tab is
    // chosen. It decides below whether answering the prompt also closes the modal.
    EXPECT_TRUE(tabs[0].close_check(0));
    tabs[0].close_action(0);
    // The file was deleted first, so its return shows that the action writes even when nothing was
    // changed.
    EXPECT_TRUE(fs::exists(folder / "general.json"));

    // Leaving "controls" writes the controls file.
    tabs[1].close_action(1);
    EXPECT_TRUE(fs::exists(folder / "controls.json"));

    // Leaving "graphics" with an unapplied change asks and stays.
    Config& graphics = get_config("graphics");
    EXPECT_TRUE(tabs[2].close_check(1));
    graphics.set_option_value("res_option", uint32_t{0});
    // false keeps the tab open for now; the answer arrives later through the recorded prompt.
    EXPECT_FALSE(tabs[2].close_check(1));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Video options have unapplied changes.");
    EXPECT_EQ(prompts[0].text, "Would you like to apply or discard the changes?");
    EXPECT_EQ(prompts[0].confirm_label, "Apply");
    EXPECT_EQ(prompts[0].cancel_label, "Discard");
    EXPECT_EQ(prompts[0].confirm_style, 3);
    EXPECT_EQ(prompts[0].cancel_style, 5);
    EXPECT_TRUE(prompts[0].focus_on_cancel);
    tabs[2].close_action(1);  // nothing for a tab with confirmation
    EXPECT_EQ(json::parse(read("graphics.json"))["res_option"], "Auto");

    prompts[0].on_confirm();
    EXPECT_EQ(json::parse(read("graphics.json"))["res_option"], "Original");
    EXPECT_EQ(modal_closes, 1);
    EXPECT_TRUE(tabs[2].close_check(1));

    graphics.set_option_value("res_option", uint32_t{1});
    EXPECT_FALSE(tabs[2].close_check(0));  // switching tabs: discard does not close the modal
    // Discard returns the temporary value to 0, the Original that was just applied, and not to the
    // Auto of the start.
    prompts[1].on_cancel();
    EXPECT_EQ(std::get<uint32_t>(graphics.get_temp_option_value("res_option")), 0u);
    EXPECT_EQ(modal_closes, 1);
    EXPECT_FALSE(graphics.is_dirty());
}

TEST_F(Settings, RefreshRateDescription) {
    Config& graphics = create_graphics_tab("Video");
    // 60 is the rate in the text before a display rate has been set.
    EXPECT_NE(graphics.get_option("rr_option").description.find("Detected display refresh rate: 60hz</zovi-color>"),
              std::string::npos);
    set_display_refresh_rate(144);
    // Both options carry the same text, so a new rate has to replace it in both.
    for (const char* id : {"rr_option", "rr_manual_value"}) {
        EXPECT_EQ(graphics.get_option(id).description, make_framerate_description(144)) << id;
        EXPECT_NE(graphics.get_option(id).description.find("rate: 144hz</zovi-color>"), std::string::npos);
    }
}
