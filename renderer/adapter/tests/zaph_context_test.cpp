// The adapter's tables over a fake application: graphics options, configuration updates, the
// resolution scale, event pass-through, texture packs, the HD option messages, F1 and F2.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/runtime/game_registry.h"
#include "patches/cadence.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/app/application.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/state.h"

namespace {

using quelvo::renderer::GraphicsConfig;
using UC = Zaph::UserConfiguration;
using zoviui::renderer::ZaphContext;

// Most overrides only log their name, so the order of the calls can be compared as a list.
// updateUserConfig also runs the base version, which keeps its handling of the discard flag in
// effect.
struct FakeApplication : Zaph::Application {
    std::vector<std::string> calls;

    FakeApplication() : Zaph::Application(Zaph::CoreRecord{}, noFolder()) {
        stages = std::make_unique<Zaph::BasicFrameStages>();
        sharedResources = std::make_unique<Zaph::SharedResources>();
        chosenAPI = UC::GraphicsAPI::Vulkan;
    }
    // Static because it is called while the base class is still being constructed. Both switches
    // are off so that no configuration file of the machine influences the tests.
    static Zaph::ApplicationConfiguration noFolder() {
        Zaph::ApplicationConfiguration config;
        config.useDataFolder = false;
        config.useConfigurationFile = false;
        return config;
    }
    // An unchecked cast, valid because the constructor installed exactly this type of stages.
    Zaph::BasicFrameStages& basic() { return static_cast<Zaph::BasicFrameStages&>(*stages); }

    void setFullScreen(bool on) override { calls.push_back(on ? "fullscreen on" : "fullscreen off"); }
    void updateUserConfig(bool discard) override {
        calls.push_back(discard ? "user discard" : "user keep");
        Zaph::Application::updateUserConfig(discard);
    }
    void updateEmulatorConfig() override { calls.push_back("emulator"); }
    void updateMultisampling() override { calls.push_back("multisampling"); }
    void processDisplayLists(uint8_t*, uint32_t start, uint32_t, bool) override {
        calls.push_back("dl " + std::to_string(start));
    }
};

// The context owns the application, and app is a borrowed pointer taken before the move. The
// adapter's free functions find the application while a Context is alive, so its scope decides
// what they see.
struct Context {
    FakeApplication* app;
    std::unique_ptr<ZaphContext> context;
    Context() {
        auto owned = std::make_unique<FakeApplication>();
        app = owned.get();
        context = std::make_unique<ZaphContext>(std::move(owned));
    }
};

TEST(GraphicsConfigTable, RowsWriteTheUserConfiguration) {
    FakeApplication app;
    GraphicsConfig config;
    // The multiplier is the option's own scale times the downsampling: option 0 is 1, and 1 * 2
    // gives 2.0. Below, option 1 is 2, and with downsampling 0 counted as 1 the result is again
    // 2.0.
    config.res_option = 0;
    config.ds_option = 2;
    zoviui::renderer::apply_graphics_config(app, config);
    EXPECT_EQ(app.userConfig.resolution, UC::Resolution::Manual);
    EXPECT_EQ(app.userConfig.resolutionMultiplier, 2.0);
    EXPECT_EQ(app.userConfig.downsampleMultiplier, 2);

    config.res_option = 1;
    config.ds_option = 0;
    zoviui::renderer::apply_graphics_config(app, config);
    EXPECT_EQ(app.userConfig.resolutionMultiplier, 2.0);
    EXPECT_EQ(app.userConfig.downsampleMultiplier, 1);

    // 5.0 comes from none of the options, so finding it unchanged proves that the window scale
    // leaves the field alone.
    app.userConfig.resolutionMultiplier = 5.0;
    config.res_option = 2;
    zoviui::renderer::apply_graphics_config(app, config);
    EXPECT_EQ(app.userConfig.resolution, UC::Resolution::WindowIntegerScale);
    EXPECT_EQ(app.userConfig.resolutionMultiplier, 5.0);  // untouched

    // The last row is outside the table and falls back to Original.
    const std::pair<int, UC::AspectRatio> aspects[] = {
        {0, UC::AspectRatio::Original}, {1, UC::AspectRatio::Manual}, {2, UC::AspectRatio::Expand}, {7, UC::AspectRatio::Original}};
    for (const auto& [hr, expected] : aspects) {
        config.hr_option = hr;
        zoviui::renderer::apply_graphics_config(app, config);
        EXPECT_EQ(app.userConfig.extAspectRatio, expected) << hr;
    }
    config.hr_option = 1;
    zoviui::renderer::apply_graphics_config(app, config);
    EXPECT_EQ(app.userConfig.extAspectTarget, 1.7777777777777777);

    // The option's order is not one of rising quality: 1 is High and 2 is Standard.
    const std::pair<int, UC::InternalColorFormat> formats[] = {{0, UC::InternalColorFormat::Automatic},
                                                               {1, UC::InternalColorFormat::High},
                                                               {2, UC::InternalColorFormat::Standard}};
    for (const auto& [hpfb, expected] : formats) {
        config.hpfb_option = hpfb;
        zoviui::renderer::apply_graphics_config(app, config);
        EXPECT_EQ(app.userConfig.internalColorFormat, expected) << hpfb;
    }

    config.ar_option = 1;
    config.msaa_option = 2;
    config.rr_option = 2;
    config.rr_manual_value = 144;
    // Set to a value other than the expected one, to show that applying a configuration writes
    // this field although no option here controls it.
    app.userConfig.displayBuffering = 0;
    zoviui::renderer::apply_graphics_config(app, config);
    EXPECT_EQ(app.userConfig.aspectRatio, UC::AspectRatio::Expand);
    EXPECT_EQ(app.userConfig.antialiasing, UC::Antialiasing::MSAA4X);
    EXPECT_EQ(app.userConfig.refreshRate, UC::RefreshRate::Manual);
    EXPECT_EQ(app.userConfig.refreshRateTarget, 144);
    EXPECT_EQ(app.userConfig.displayBuffering, 1u);
}

TEST(GraphicsConfigTable, DamagedValuesAreClamped) {
    FakeApplication app;
    // Set by hand so that the last check can show the API is not written along with the other
    // options.
    app.userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    GraphicsConfig config;
    config.ar_option = 90;
    config.msaa_option = -3;
    config.rr_option = 17;
    config.hpfb_option = 3;
    config.rr_manual_value = -5;
    config.res_option = 0;
    config.ds_option = 1000;
    zoviui::renderer::apply_graphics_config(app, config);
    // The casts to unsigned turn a negative result into a huge number, so one upper bound catches
    // values off either end, such as the -3 given for MSAA.
    EXPECT_LE(uint32_t(app.userConfig.aspectRatio), 2u);
    EXPECT_LE(uint32_t(app.userConfig.antialiasing), 3u);
    EXPECT_LE(uint32_t(app.userConfig.refreshRate), 2u);
    EXPECT_LE(uint32_t(app.userConfig.internalColorFormat), 2u);
    // -5 is raised to the lowest accepted rate of 10, and the downsampling of 1000 is cut to 32.
    EXPECT_EQ(app.userConfig.refreshRateTarget, 10);
    EXPECT_LE(app.userConfig.resolutionMultiplier, 32.0);
    EXPECT_EQ(app.userConfig.downsampleMultiplier, 32);
    EXPECT_EQ(app.userConfig.graphicsAPI, UC::GraphicsAPI::Vulkan);
}

TEST(UpdateConfig, EqualRecordsChangeNothing) {
    Context c;
    GraphicsConfig a;
    EXPECT_FALSE(c.context->update_config(a, a));
    // An empty call list matters as much as the result: equal records must not reach the
    // application at all.
    EXPECT_TRUE(c.app->calls.empty());
}

TEST(UpdateConfig, ManualRateAloneHandsOverWithoutDiscarding) {
    Context c;
    GraphicsConfig a, b;
    b.rr_manual_value = 90;
    EXPECT_TRUE(c.context->update_config(a, b));
    // The exact list shows that a new rate is handed over without touching multisampling or the
    // window, and the framebuffers are kept.
    EXPECT_EQ(c.app->calls, (std::vector<std::string>{"user keep"}));
    EXPECT_EQ(c.app->userConfig.refreshRateTarget, 90);
    EXPECT_FALSE(c.app->sharedResources->discardFramebuffers);
}

TEST(UpdateConfig, MsaaDiscardsAndRebuildsMultisampling) {
    Context c;
    GraphicsConfig a, b;
    b.msaa_option = 2;
    b.wm_option = 1;
    EXPECT_TRUE(c.context->update_config(a, b));
    // The order is part of the check: the window mode first, then the user configuration, then
    // multisampling, which is rebuilt from the configuration just handed over. The new sample
    // count is what turns keep into discard.
    EXPECT_EQ(c.app->calls, (std::vector<std::string>{"fullscreen on", "user discard", "multisampling"}));
    EXPECT_TRUE(c.app->sharedResources->discardFramebuffers);
}

TEST(ResolutionScale, FollowsTheSwapChainHeight) {
    Context c;
    c.app->userConfig.resolution = UC::Resolution::WindowIntegerScale;
    // The scale is the height over 240, rounded up and at least 1: 720 gives exactly 3, 721
    // already 4, and both 100 and an unset height of 0 give 1.
    const std::pair<uint32_t, float> rows[] = {{720, 3.0f}, {721, 4.0f}, {0, 1.0f}, {100, 1.0f}};
    for (const auto& [height, scale] : rows) {
        c.app->sharedResources->swapChainHeight = height;
        EXPECT_EQ(c.context->get_resolution_scale(), scale) << height;
    }
    // The manual multiplier counts here and the height of 100 left by the loop does not. With
    // Original the scale is 1 even though the multiplier is still 2.0.
    c.app->userConfig.resolution = UC::Resolution::Manual;
    c.app->userConfig.resolutionMultiplier = 2.0;
    EXPECT_EQ(c.context->get_resolution_scale(), 2.0f);
    c.app->userConfig.resolution = UC::Resolution::Original;
    EXPECT_EQ(c.context->get_resolution_scale(), 1.0f);
}

SDL_Event key_down(int scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return event;
}

TEST(PassEvent, HostKeysStayWithTheHost) {
    Context c;
    // Developer mode is on, so a refusal below comes from the key and not from the mode.
    c.app->setDeveloperMode(true);
    // 60 is F3, refused here because the inspector is closed and accepted further down once it is
    // open.
    for (int scancode : {34, 36, 41, 58, 59, 62, 64, 65, 66, 67, 68, 95, 60}) {
        SDL_Event event = key_down(scancode);
        EXPECT_FALSE(zoviui::renderer::pass_event_to_renderer(&event)) << scancode;
    }
    // A refused key must also leave no trace, so the toggles are read as well as the return
    // values.
    EXPECT_FALSE(c.app->stages->debugToggle(1));
    EXPECT_FALSE(c.app->stages->debugToggle(2));
    SDL_Event f4 = key_down(61);
    EXPECT_TRUE(zoviui::renderer::pass_event_to_renderer(&f4));
    EXPECT_TRUE(c.app->stages->debugToggle(3));
    SDL_Event other = key_down(4);
    EXPECT_FALSE(zoviui::renderer::pass_event_to_renderer(&other));
    // A null event is answered with false and is not read.
    EXPECT_FALSE(zoviui::renderer::pass_event_to_renderer(nullptr));
    // F3 reaches the renderer while the inspector is open.
    c.app->stages->openInspector(*c.app);
    SDL_Event f3 = key_down(60);
    EXPECT_TRUE(zoviui::renderer::pass_event_to_renderer(&f3));
    EXPECT_TRUE(c.app->stages->debugToggle(2));
}

// No Context is in scope, so this also shows that those of earlier tests withdrew their
// application when they were destroyed.
TEST(PassEvent, NothingWithoutAnApplication) {
    SDL_Event f4 = key_down(61);
    EXPECT_FALSE(zoviui::renderer::pass_event_to_renderer(&f4));
    EXPECT_FALSE(zoviui::renderer::is_inspector_open());
}

// The mod lookup takes plain function pointers, so the orders they report are kept in a static
// that each test of the fixture resets.
std::map<std::string, int64_t>& mod_orders() {
    static std::map<std::string, int64_t> orders;
    return orders;
}
// -1 marks an unknown id.
int64_t fake_order(const std::string& id) {
    auto found = mod_orders().find(id);
    return found == mod_orders().end() ? -1 : found->second;
}
std::filesystem::path fake_path(const std::string& id) { return "/mods/" + id + ".qvz"; }

std::vector<std::string> pack_paths(FakeApplication& app) {
    std::vector<std::string> paths;
    for (const auto& entry : app.basic().replacements()) paths.push_back(entry.path.string());
    return paths;
}

OSTask empty_task() { return OSTask{}; }

// The lookup is global to the adapter, so it is set for each test and cleared again, leaving later
// tests without these functions.
struct PackTest : ::testing::Test {
    void SetUp() override {
        mod_orders() = {{"A", 0}, {"B", 1}};
        zoviui::renderer::set_mod_lookup({&fake_order, &fake_path});
    }
    void TearDown() override { zoviui::renderer::set_mod_lookup({}); }
};

// Pushed actions only wait in a queue; the list is rebuilt when the next display list is
// processed, so each check follows such a call.
TEST_F(PackTest, LaterModsComeFirstAndUnknownIdsBeforeAll) {
    Context c;
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackEnableAction{"A"});
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackEnableAction{"B"});
    c.context->process_display_list(empty_task());
    EXPECT_EQ(pack_paths(*c.app), (std::vector<std::string>{"/mods/B.qvz", "/mods/A.qvz"}));

    // Z has no entry in the map, so its order is -1, yet it goes to the front and not behind A as
    // the number alone would suggest.
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackEnableAction{"Z"});
    c.context->process_display_list(empty_task());
    EXPECT_EQ(pack_paths(*c.app), (std::vector<std::string>{"/mods/Z.qvz", "/mods/B.qvz", "/mods/A.qvz"}));
}

TEST_F(PackTest, LastDisabledClearsAndAnUpdateAloneRebuilds) {
    Context c;
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackEnableAction{"A"});
    c.context->process_display_list(empty_task());
    EXPECT_EQ(c.app->basic().replacementLoads(), 1u);
    c.context->process_display_list(empty_task());
    EXPECT_EQ(c.app->basic().replacementLoads(), 1u);  // no action, no rebuild
    // Asks for a reload with the enabled set unchanged, which is how changed pack contents can be
    // picked up.
    zoviui::renderer::trigger_texture_pack_update();
    c.context->process_display_list(empty_task());
    EXPECT_EQ(c.app->basic().replacementLoads(), 2u);
    EXPECT_EQ(pack_paths(*c.app), (std::vector<std::string>{"/mods/A.qvz"}));
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackDisableAction{"A"});
    c.context->process_display_list(empty_task());
    EXPECT_TRUE(pack_paths(*c.app).empty());
    // Clearing the list counts as a load too, so the counter goes from 2 to 3 although no pack is
    // left.
    EXPECT_EQ(c.app->basic().replacementLoads(), 3u);
}

TEST_F(PackTest, SecondaryDisabledKeepsThePackOut) {
    Context c;
    zoviui::renderer::push_texture_pack_action(zoviui::renderer::TexturePackEnableAction{"A"});
    zoviui::renderer::secondary_disable_texture_pack("A");
    c.context->process_display_list(empty_task());
    EXPECT_TRUE(pack_paths(*c.app).empty());
    // Two sets are kept: the pack remains enabled while the second set holds it out of the list.
    // Enabling it there later brings it back without a new enable action.
    EXPECT_EQ(c.context->enabled_texture_packs().count("A"), 1u);
    zoviui::renderer::secondary_enable_texture_pack("A");
    c.context->process_display_list(empty_task());
    EXPECT_EQ(pack_paths(*c.app), (std::vector<std::string>{"/mods/A.qvz"}));
}

// A pack mod whose HD option is a two-value enum: at its first value the pack is enabled but
// kept out of the list; at its second it is listed. A Bool option at true lists it too.
TEST_F(PackTest, TheHdOptionAtItsFirstValueKeepsTheEnabledPackOut) {
    namespace fs = std::filesystem;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zaph-hd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // root is captured by value, so the stored function does not depend on this test's local
    // variable.
    zovi::config::set_data_folder_source([root] { return root; });
    fs::create_directories(root / "mods");
    fs::create_directories(root / "mod_config");
    struct Case {
        const char* id;
        const char* option;  // the HD option's schema entry
        bool listed;
    };
    // The last row is at its first value too, but an enum of three values does not count as an HD
    // option, so it cannot hold the pack back and the pack is listed.
    const Case cases[] = {
        {"hd_off", R"({"id": "_zovi_texture_pack_enabled", "name": "HD", "type": "Enum", "options": ["Off", "On"], "default": "Off"})", false},
        {"hd_on", R"({"id": "_zovi_texture_pack_enabled", "name": "HD", "type": "Enum", "options": ["Off", "On"], "default": "On"})", true},
        {"hd_bool", R"({"id": "_zovi_texture_pack_enabled", "name": "HD", "type": "Bool", "default": true})", true},
        {"hd_three", R"({"id": "_zovi_texture_pack_enabled", "name": "HD", "type": "Enum", "options": ["A", "B", "C"], "default": "A"})", true},
    };
    for (const Case& c : cases) {
        const fs::path mod = root / "mods" / c.id;
        fs::create_directories(mod);
        std::ofstream(mod / "zaph.json") << "{}";
        // The option's JSON is pasted into the schema as it is, so each case differs only in its
        // id and that one entry.
        std::ofstream(mod / "mod.json") << R"({"game_id": "vornak2", "id": ")" << c.id
                                        << R"(", "display_name": "HD", "version": "1.0.0", "authors": ["T"],)"
                                        << R"( "minimum_zovi_version": "0.1.0", "config_schema": {"options": [)" << c.option
                                        << "]}}";
    }
    {
        // The inner scope destroys the mod context before the data folder is withdrawn and
        // deleted.
        zovi::mods::ModContext mods(std::chrono::hours(1));
        mods.register_game("vornak2");
        testing::internal::CaptureStdout();
        mods.scan_mod_folder(root / "mods");
        testing::internal::GetCapturedStdout();
        // Checked before the search, so a manifest that was turned down is reported here and not
        // as an unexplained null handle.
        ASSERT_EQ(mods.num_opened_mods(), std::size(cases));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            zovi::mods::ModHandle* handle = nullptr;
            // Mods are looked up by id because the order in which a folder is scanned is not
            // fixed.
            for (std::size_t i = 0; i < mods.num_opened_mods(); ++i) {
                if (mods.get_opened_mod(i).manifest.mod_id == c.id) handle = &mods.get_opened_mod(i);
            }
            ASSERT_NE(handle, nullptr);
            // A new context for each case starts with empty sets, so packs of earlier cases cannot
            // appear in the list.
            Context context;
            // Reads the mod's HD option as well as enabling the pack, so the expected lists below
            // follow from the option's default alone.
            zoviui::renderer::enable_texture_pack(mods, *handle);
            context.context->process_display_list(empty_task());
            EXPECT_EQ(context.context->enabled_texture_packs().count(c.id), 1u);
            EXPECT_EQ(context.context->secondary_disabled_texture_packs().count(c.id), c.listed ? 0u : 1u);
            EXPECT_EQ(pack_paths(*context.app),
                      c.listed ? std::vector<std::string>{"/mods/" + std::string(c.id) + ".qvz"} : std::vector<std::string>{});
            // Switching the HD option on from the mod menu lists it.
            zoviui::renderer::secondary_enable_texture_pack(c.id);
            context.context->process_display_list(empty_task());
            // For the cases that were already listed, this also shows that enabling the pack twice
            // does not list it twice.
            EXPECT_EQ(pack_paths(*context.app), std::vector<std::string>{"/mods/" + std::string(c.id) + ".qvz"});
        }
    }
    zovi::config::set_data_folder_source(nullptr);
    fs::remove_all(root);
}

// The texts are never cleared, so the counts in the test below are running totals.
std::vector<std::string>& boxes() {
    static std::vector<std::string> texts;
    return texts;
}
void record_box(const char* text) { boxes().push_back(text); }

TEST(HdOption, ShapesAndMessages) {
    zoviui::renderer::set_ui_links({nullptr, &record_box});
    zovi::config::ConfigOption option;
    option.id = "_zovi_texture_pack_enabled";
    option.type = zovi::config::ConfigOptionType::Bool;
    option.data = zovi::config::BoolOptionData{};
    EXPECT_TRUE(zoviui::renderer::is_hd_texture_pack_option(option, true));
    option.type = zovi::config::ConfigOptionType::Enum;
    option.data = zovi::config::EnumOptionData{{{0, "off", "Off"}, {1, "on", "On"}}, 0};
    EXPECT_TRUE(zoviui::renderer::is_hd_texture_pack_option(option, true));
    EXPECT_TRUE(boxes().empty());
    option.data = zovi::config::EnumOptionData{{{0, "a", "A"}, {1, "b", "B"}, {2, "c", "C"}}, 0};
    // The second argument asks for a message box. With false the same wrong shape is refused
    // silently, which lets callers probe an option without bothering the player.
    EXPECT_FALSE(zoviui::renderer::is_hd_texture_pack_option(option, false));
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(zoviui::renderer::is_hd_texture_pack_option(option, true));
    option.type = zovi::config::ConfigOptionType::Number;
    option.data = zovi::config::NumberOptionData{};
    EXPECT_FALSE(zoviui::renderer::is_hd_texture_pack_option(option, true));
    // One box each from the two refusals made with true: three values, then a number option.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0],
              "Mod has the special config option id for enabling an HD texture pack (\"_zovi_texture_pack_enabled\"), "
              "but the config option doesn't have exactly 2 values.");
    EXPECT_EQ(boxes()[1],
              "Mod has the special config option id for enabling an HD texture pack (\"_zovi_texture_pack_enabled\"), "
              "but the config option is not an enum.");
    // The id is compared first, so an ordinary option of any shape is refused without a message,
    // and the count stays at 2.
    option.id = "other";
    EXPECT_FALSE(zoviui::renderer::is_hd_texture_pack_option(option, true));
    EXPECT_EQ(boxes().size(), 2u);
    zoviui::renderer::set_ui_links({});
}

TEST(Hotkeys, F1OpensAndClosesWithDeveloperModeOff) {
    Context c;
    // Opening the inspector switches developer mode on, and closing it does not switch it off
    // again, which the last line checks.
    c.app->setDeveloperMode(false);
    testing::internal::CaptureStderr();
    // The result is the new state, not success: true when the inspector is now open, false once it
    // has closed.
    EXPECT_TRUE(zoviui::renderer::toggle_inspector());
    EXPECT_FALSE(zoviui::renderer::toggle_inspector());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zaph] inspector open (F1)\n[zaph] inspector closed (F1)\n");
    EXPECT_TRUE(c.app->getDeveloperMode());
}

// With no Context alive, both hotkeys must return false and log one line each, without reaching
// for an application.
TEST(Hotkeys, NotReadyLines) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zoviui::renderer::toggle_inspector());
    EXPECT_FALSE(zoviui::renderer::toggle_texture_dump());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[zaph] inspector: renderer not ready\n[zaph] texture dump: renderer not ready\n");
}

struct WithState {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
    uint32_t interrupts = 0;
    // State keeps raw pointers to ram and interrupts, and the processor a raw pointer to the
    // state, so the state has to be created first.
    void attach(Zaph::Application& app) {
        app.state = std::make_unique<Zaph::State>(ram.data(), ram.size(), &interrupts, nullptr);
        app.processor = std::make_unique<Zaph::DisplayListProcessor>(app.state.get());
    }
    void state_word(uint32_t offset, uint32_t value) { std::memcpy(ram.data() + offset, &value, 4); }
};

TEST(Hotkeys, F2StartsAndStopsAndReportsAFileInTheWay) {
    // The process id keeps test programs running side by side out of each other's folder, and the
    // removal below clears what a stopped run may have left under the same id.
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("zaph-f2-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    zovi::set_app_folder_path(root);
    Context c;
    WithState ram;
    ram.attach(*c.app);
    const std::string folder = (root / "texture-dumps").string();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(zoviui::renderer::toggle_texture_dump());
    EXPECT_TRUE(c.app->stages->textureDumpActive());
    // False here means that the dump has stopped. The failure further down returns false as well,
    // so the two are told apart by the log line and textureDumpActive.
    EXPECT_FALSE(zoviui::renderer::toggle_texture_dump());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[zaph] texture dump started: " + folder + "\n[zaph] texture dump stopped\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    std::filesystem::remove_all(folder);
    // A regular file under the folder's name makes creating the directory fail.
    std::ofstream(folder) << "a file";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zoviui::renderer::toggle_texture_dump());
    const std::string line = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix; the text in the brackets is the system's error and
    // may differ between machines.
    EXPECT_EQ(line.rfind("[zaph] texture dump: failed to create " + folder + " (", 0), 0u) << line;
    EXPECT_FALSE(c.app->stages->textureDumpActive());
    std::filesystem::remove_all(root);
}

TEST(DisplayList, RunsTheTaskWithTheCadenceRate) {
    Context c;
    WithState ram;
    ram.attach(*c.app);
    // A rate forced through the environment takes precedence over the menu, and the table below
    // could not hold.
    if (get_cadence_override() >= 0) GTEST_SKIP() << "a cadence switch of the environment fixes the mode";
    OSTask task{};
    auto* words = reinterpret_cast<uint32_t*>(&task);
    // The display list address is the task word at 0x30, index 12. The segment bits are dropped,
    // so 0x80012340 reaches the application as 0x12340.
    words[0x30 / 4] = 0x80012340;
    // The menu's cadence mode gives the source rate of each task.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{2, 120}, {1, 60}, {0, 60}, {2, 120}};
    // Mode 2 comes up twice, so the rate is seen going down and up again. The refresh rate stays
    // Manual at 60 throughout, and only the source rate follows the mode.
    for (const auto& [mode, rate] : cases) {
        set_menu_cadence_mode(mode);
        c.context->process_display_list(task);
        EXPECT_EQ(c.app->calls.back(), "dl " + std::to_string(0x12340)) << mode;
        EXPECT_EQ(c.app->userConfig.refreshRate, UC::RefreshRate::Manual) << mode;
        EXPECT_EQ(c.app->userConfig.refreshRateTarget, 60) << mode;
        EXPECT_EQ(c.app->state->sourceRateOverride, rate) << mode;
    }
}

// The diagnostic's switch is read once per process: the parent runs this program again with the
// switch set and only the child case below.
TEST(DisplayList, SourceRateChild) {
    // In a normal run the switch may already have been read as off, so the case only makes sense
    // in the program started by the next test.
    if (std::getenv("ZAPH_ADAPTER_CHILD") == nullptr) GTEST_SKIP() << "runs in a child process";
    Context c;
    WithState ram;
    ram.attach(*c.app);
    // The word appears as ticks in the printed line. Two lists run at 2 and one at 3, so three
    // lists must give two lines.
    ram.state_word(0x11AD10, 2);
    c.context->process_display_list(OSTask{});
    c.context->process_display_list(OSTask{});
    ram.state_word(0x11AD10, 3);
    c.context->process_display_list(OSTask{});
}

TEST(DisplayList, SourceRateLinePrintsOnlyOnChange) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only stderr goes into the pipe, where the diagnostic is printed. gtest's own report goes
        // to stdout and is discarded, so it cannot mix with the text compared below.
        dup2(fds[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("VORNAK2_FPS_DIAGNOSTICS", "1", 1);
        setenv("ZAPH_ADAPTER_CHILD", "1", 1);
        // A fork alone would inherit the switch as the parent had already read it; starting the
        // program anew makes it read the environment again.
        execl("/proc/self/exe", "zaph_adapter_tests", "--gtest_filter=DisplayList.SourceRateChild", nullptr);
        // Reached only if execl fails. _exit skips the exit handlers copied from the parent, and
        // 127 then fails the status check.
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or read would never report the end of the
    // data after the child has gone.
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child inherits the parent's environment, so the rate is asked for here and not fixed,
    // which keeps the test valid under a cadence override.
    const std::string rate = std::to_string(get_cadence_rate_hz());
    EXPECT_EQ(out, "[zaph:source-rate] ticks=2 source=" + rate + "Hz present=" + rate + "Hz display=60 interp=off\n" +
                       "[zaph:source-rate] ticks=3 source=" + rate + "Hz present=" + rate + "Hz display=60 interp=off\n");
}

// Bit n of the mask stands for 2^n samples, and the level is the highest such n: 0x7 allows 1, 2
// and 4 samples and gives level 2, which is MSAA4X. A false first argument gives 0 even with a
// full mask.
TEST(MsaaLimit, LevelsFromSampleCounts) {
    EXPECT_EQ(zoviui::renderer::msaa_level_for(false, 0xF), 0);
    EXPECT_EQ(zoviui::renderer::msaa_level_for(true, 0x1), 0);
    EXPECT_EQ(zoviui::renderer::msaa_level_for(true, 0x3), 1);
    EXPECT_EQ(zoviui::renderer::msaa_level_for(true, 0x7), 2);
    EXPECT_EQ(zoviui::renderer::msaa_level_for(true, 0xF), 3);
}

}  // namespace

namespace {

// A set-up that fails at the graphics API: the context stays, invalid, with the result and the
// API of the attempt, and the application is gone (run under AddressSanitizer in CI). (Metal is
// refused here; "D3D12" starts Vulkan in this build.)
TEST(FailedSetup, AnUnsupportedApiLeavesAnInvalidContext) {
    const auto data = std::filesystem::temp_directory_path() / ("zaph-failed-" + std::to_string(getpid()));
    // Points the data folder at a temporary place, so the attempt neither reads nor writes the
    // user's own data.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    quelvo::renderer::GraphicsConfig config;
    config.api_option = 3;
    quelvo::renderer::set_graphics_config(config);
    static std::uint8_t rdram[0x10000];
    // Its address serves as a window handle that is not null; set-up ends at the API check, so no
    // real window is needed.
    static int token;
    std::unique_ptr<quelvo::renderer::RendererContext> context;
    testing::internal::CaptureStderr();
    zoviui::renderer::create_zaph_context(context, rdram, zovi::WindowHandle{&token, 0}, 1, false);
    const std::string err = testing::internal::GetCapturedStderr();
    // A context is handed back even on failure, so the caller can ask it for the result and the
    // API that was tried.
    EXPECT_FALSE(context->valid());
    EXPECT_EQ(context->get_setup_result(), quelvo::renderer::SetupResult::ApiUnsupported);
    EXPECT_EQ(context->get_chosen_api(), quelvo::renderer::GraphicsApi::Metal);
    EXPECT_NE(err.find("Metal is not supported on this platform. Please select a different Graphics API.\n"), std::string::npos)
        << err;
    EXPECT_EQ(zoviui::renderer::current_application(), nullptr);
    // Shutting down must also work when the application is already gone, and the reset then
    // destroys the context on that same path.
    context->shutdown();
    context.reset();
    // The graphics configuration is global, and the refused API would otherwise carry over into
    // later tests.
    quelvo::renderer::set_graphics_config(quelvo::renderer::GraphicsConfig{});
    std::filesystem::remove_all(data);
}

}  // namespace
