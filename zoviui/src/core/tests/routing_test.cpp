/*
 * Feeds made-up SDL events through the UI's frame and checks where they end up: as keys in a
 * document, as a change of input mode, or as a call to a screen. Events are queued and then
 * handled by draw_hook, called here with null arguments so that a frame runs without a target. A
 * replaced clock lets the tests move time by exact amounts. The later tests use the same fixture
 * for prompts, queued callbacks and dropped mod files, with lambdas standing in for the real
 * screens.
 */
#include <gtest/gtest.h>

#include <list>

#include "libzovi/src/runtime/runtime_state.h"
#include "uiengine/debugger.h"
#include "widget_test_support.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_prompt.h"

namespace zoviui {
namespace {

using test::WidgetTest;

// Records the keys the engine delivers to the document.
class KeyLog : public uie::EventListener {
public:
    // Keeps the engine's own key identifiers, not SDL key codes, in order of delivery. Repeats are
    // logged like first presses, so the size of the list counts both.
    void ProcessEvent(uie::Event& e) override { keys.push_back(e.GetParameter<int>("key_identifier", 0)); }
    std::vector<int> keys;
};

// Fixture with a focused element inside a document that logs its keys. The context stays closed
// while events are sent. A test that touches elements opens it and closes it again.
class Routing : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        install_menu_bindings();
        now_ = 0;
        // Repeats are timed by this clock, so time stands still until a test changes now_.
        set_routing_clock([] { return now_; });
        // Keys go to the focused element and bubble up to the document, where the log listens.
        // Without an element in focus there would be no such path to observe.
        auto* target = context_.create_element<Element>(root_, 0u, std::string("div"), false);
        target->set_focusable();
        target->set_width(50, Unit::Px);
        target->set_height(50, Unit::Px);
        engine_->Update();
        target->focus();
        document_->AddEventListener("keydown", &log_);
        context_.close();
        // Start each test in keyboard mode at a known mouse position.
        send(key_event(SDL_SCANCODE_A, SDLK_a));
        // The key sent to set the mode was delivered and logged too, so it is dropped before the
        // test begins.
        log_.keys.clear();
    }
    void TearDown() override {
        // log_ is a member of the fixture, so it is detached while the document still exists.
        document_->RemoveEventListener("keydown", &log_);
        set_routing_clock(nullptr);
        // The game status is global and some tests change it. Left as it was, it would alter how
        // the next test's Escape or file drop is handled.
        zovi::game_status() = zovi::kGameWaiting;
        context_.open();
        WidgetTest::TearDown();
    }
    // One event in a frame of its own. To put several events in the same frame, a test calls
    // queue_event for each and then `tick` once.
    void send(const SDL_Event& e) {
        queue_event(e);
        draw_hook(nullptr, nullptr);
    }
    // A frame with no new event, which is what lets a due repeat or a queued callback run.
    void tick() { draw_hook(nullptr, nullptr); }
    static SDL_Event key_event(SDL_Scancode sc, SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        return e;
    }
    static SDL_Event motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        return e;
    }
    // Fills the controller part of the event only, so it suits controller buttons. A mouse press
    // has to be built by hand.
    static SDL_Event button(Uint32 type, int b) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.button = static_cast<Uint8>(b);
        return e;
    }
    // Takes the position as a fraction from -1 to 1: 0.8 becomes 0.8 * 32767, cut to 26 213.
    static SDL_Event axis(int a, double v) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.axis = static_cast<Uint8>(a);
        e.caxis.value = static_cast<Sint16>(v * 32767);
        return e;
    }
    // Counted in units of 100 ns, so 10'000'000 is one second. It is static because the clock
    // function captures nothing, and SetUp sets it back to 0 for each test.
    static inline std::int64_t now_ = 0;
    KeyLog log_;
};

// Small mouse movements must not take the input mode away from the keyboard, and after controller
// navigation even large ones must not.
TEST_F(Routing, MouseJitterAndMouseAfterControllerNavigation) {
    const RoutingState start = get_routing_state();
    // The square root of 60² + 60² is about 85, which is still treated as jitter. The stored
    // position does not follow it, so distance is measured from the last accepted place and small
    // steps can add up.
    send(motion(start.last_mouse_x + 60, start.last_mouse_y + 60));  // 85 px
    EXPECT_FALSE(get_routing_state().mouse_active);
    EXPECT_EQ(get_routing_state().last_mouse_x, start.last_mouse_x);
    send(motion(start.last_mouse_x + 200, start.last_mouse_y));
    EXPECT_TRUE(get_routing_state().mouse_active);
    EXPECT_EQ(get_routing_state().last_mouse_x, start.last_mouse_x + 200);
    // Escape is no keyboard navigation; another key is.
    send(key_event(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    EXPECT_TRUE(get_routing_state().mouse_active);
    send(key_event(SDL_SCANCODE_A, SDLK_a));
    EXPECT_FALSE(get_routing_state().mouse_active);
    // After controller navigation mouse motion alone does not activate the mouse; a button does.
    send(button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    EXPECT_TRUE(get_routing_state().controller_active);
    // The two points are about 486 pixels apart, far more than the 200 that was enough above, so
    // it is the controller mode that holds the mouse back and not the distance.
    send(motion(10, 300));
    send(motion(400, 10));
    EXPECT_FALSE(get_routing_state().mouse_active);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    press.button.x = 400;
    press.button.y = 10;
    send(press);
    EXPECT_TRUE(get_routing_state().mouse_active);
    EXPECT_FALSE(get_routing_state().controller_active);
}

// Walks one push through its whole life. Keys arrive at 0, 0.5, 0.55 and 0.6 seconds, and none
// after the stick is let go. The two thresholds differ on purpose of the check: 0.3 neither starts
// a push nor ends one.
TEST_F(Routing, StickRepeatsAfterHalfASecondThenEveryTwentiethAndStopsUnderThreshold) {
    const int right = uie::Input::KI_RIGHT;
    send(axis(0, 0.3));  // between 0.15 and 0.5: nothing
    EXPECT_TRUE(log_.keys.empty());
    send(axis(0, 0.8));
    EXPECT_EQ(log_.keys, std::vector<int>{right});
    send(axis(0, 0.9));  // still held: no second press
    // 0.499 s after the push, just short of the first repeat. The next step brings it to exactly
    // 5'000'000.
    now_ += 4'990'000;
    tick();
    EXPECT_EQ(log_.keys.size(), 1u);
    now_ += 10'000;  // 0.5 s
    tick();
    EXPECT_EQ(log_.keys.size(), 2u);
    // One unit short of the 500'000 between repeats, which fixes the boundary exactly.
    now_ += 499'999;
    tick();
    EXPECT_EQ(log_.keys.size(), 2u);
    now_ += 1;  // 0.05 s later
    tick();
    EXPECT_EQ(log_.keys.size(), 3u);
    send(axis(0, 0.3));  // not yet under 0.15: the repeat goes on
    now_ += 500'000;
    tick();
    EXPECT_EQ(log_.keys.size(), 4u);
    // Now under 0.15, so the push is over. The half second that follows would otherwise bring
    // further keys.
    send(axis(0, 0.1));
    now_ += 5'000'000;
    tick();
    EXPECT_EQ(log_.keys.size(), 4u);
    for (int k : log_.keys) EXPECT_EQ(k, right);
    EXPECT_FALSE(get_routing_state().stick_x_held);
}

// The stick is marked as held even though its key goes nowhere. When capture returns with the
// stick still pushed, no repeat may start from that old push.
TEST_F(Routing, StickPushWithNothingCapturingSendsNothing) {
    context_.set_captures_input(false);
    send(axis(1, -0.9));
    EXPECT_TRUE(get_routing_state().stick_y_held);
    now_ += 10'000'000;
    tick();
    EXPECT_TRUE(log_.keys.empty());
    context_.set_captures_input(true);
    now_ += 10'000'000;
    tick();
    EXPECT_TRUE(log_.keys.empty());  // the push made no repeat
}

TEST_F(Routing, ControllerButtonsBecomeMenuKeysOrArrows) {
    // The button X has no menu key, and 0 stands for that.
    struct Case {
        int button;
        SDL_Keycode key;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_A, SDLK_RETURN},
        {SDL_CONTROLLER_BUTTON_B, SDLK_F15},
        {SDL_CONTROLLER_BUTTON_START, SDLK_ESCAPE},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDLK_F16},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDLK_F17},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, SDLK_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDLK_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDLK_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDLK_RIGHT},
        {SDL_CONTROLLER_BUTTON_X, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_key_for_controller_button(button(SDL_CONTROLLERBUTTONDOWN, c.button)), c.key) << c.button;
    // Delivered: the F15-F17 keys reach the engine as its F15-F17 identifiers.
    send(button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_B));
    // A full second passes after the release, and the log still holds a single key.
    send(button(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_B));
    now_ += 10'000'000;
    tick();
    EXPECT_EQ(log_.keys, std::vector<int>{uie::Input::KI_F15});
    EXPECT_EQ(get_menu_action_for_key(uie::Input::KI_F15), MenuAction::Back);
    EXPECT_EQ(get_game_input_for_menu_action(MenuAction::TabRight), zoviinput::GameInput::TAB_RIGHT_MENU);
    // COUNT is what an action without a game input maps to, so callers have to rule it out before
    // using the result.
    EXPECT_EQ(get_game_input_for_menu_action(MenuAction::None), zoviinput::GameInput::COUNT);
    EXPECT_EQ(sdl_key_to_rml(SDLK_F17), uie::Input::KI_F17);
    EXPECT_EQ(sdl_key_to_rml(SDLK_F24), 130);
    // 106 to 108 are SDL's scancodes for F15 to F17, the keys that controller buttons turn into.
    // 105 and 109 check both edges of the range.
    for (int sc : {105, 106, 107, 108, 109}) EXPECT_EQ(is_reserved_menu_scancode(sc), sc >= 106 && sc <= 108);
}

// Calls route_events directly with a state and environment of its own, so each condition can be
// switched separately, without a frame or the global state.
TEST_F(Routing, DebuggerKeyAndSettingsDuringPlay) {
    RoutingState state;
    int opened = 0;
    RoutingEnvironment env;
    env.context = engine_;
    env.input_captured = true;
    env.open_config_modal = [&] { ++opened; };
    std::vector<SDL_Event> f8{key_event(SDL_SCANCODE_F8, SDLK_F8)};
    // Visibility is compared with what it was at the start. The key is then routed twice in debug
    // mode, which leaves the debugger as it was found.
    const bool before = uie::Debugger::IsVisible();
    route_events(state, env, f8);
    EXPECT_EQ(uie::Debugger::IsVisible(), before);
    env.debug_mode = true;
    route_events(state, env, f8);
    EXPECT_NE(uie::Debugger::IsVisible(), before);
    route_events(state, env, f8);
    EXPECT_EQ(uie::Debugger::IsVisible(), before);
    std::vector<SDL_Event> esc{key_event(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)};
    route_events(state, env, esc);
    EXPECT_EQ(opened, 0);  // the game has not started
    env.game_started = true;
    route_events(state, env, esc);
    EXPECT_EQ(opened, 1);
    // Start counts like Escape here, while A, tried next, does not open the settings.
    std::vector<SDL_Event> start{button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_START)};
    route_events(state, env, start);
    EXPECT_EQ(opened, 2);
    std::vector<SDL_Event> a{button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A)};
    route_events(state, env, a);
    EXPECT_EQ(opened, 2);
    // With the settings already showing, Escape must not open them a second time, so the count
    // stays at 2.
    env.config_shown = true;
    route_events(state, env, esc);
    EXPECT_EQ(opened, 2);
    // While the input layer captures a binding nothing is routed.
    env.config_shown = false;
    env.input_layer_busy = true;
    // Cleared first, so that a value other than 0 afterwards could only come from the press below.
    state.repeat_key = 0;
    std::vector<SDL_Event> pad{button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN)};
    route_events(state, env, pad);
    EXPECT_EQ(state.repeat_key, 0);
}

// Runs an action at the first key the engine delivers to the document.
class ActingKeyLog : public uie::EventListener {
public:
    explicit ActingKeyLog(std::function<void()> a) : action(std::move(a)) {}
    void ProcessEvent(uie::Event&) override {
        // The count goes up before the action runs, so a key delivered from inside the action
        // would not start it again. Setting `keys` back to 0 arms it once more.
        if (keys++ == 0) action();
    }
    std::function<void()> action;
    int keys = 0;
};

// Whether something captures input is decided for each event: an event that changes it (here a
// key whose handler lets go of the input, as closing a menu does) decides where the next events
// of the same frame go, and whether the repeat is sent after them.
TEST_F(Routing, CaptureIsDecidedForEachEventAndForTheRepeat) {
    ActingKeyLog letting_go([this] { context_.set_captures_input(false); });
    // Added after log_, and a local object, so it has to be removed before the test returns. Down
    // reaches both listeners. Up, queued in the same frame, reaches neither, because capture has
    // ended by then.
    document_->AddEventListener("keydown", &letting_go);
    queue_event(key_event(SDL_SCANCODE_DOWN, SDLK_DOWN));
    queue_event(key_event(SDL_SCANCODE_UP, SDLK_UP));
    tick();
    EXPECT_EQ(letting_go.keys, 1);
    EXPECT_EQ(log_.keys, std::vector<int>{uie::Input::KI_DOWN});

    // A controller press starts a repeat; its key lets go of the input; the repeat that falls
    // due in the same frame is not sent.
    context_.set_captures_input(true);
    letting_go.keys = 0;
    log_.keys.clear();
    // Each reading moves the clock on by 0.6 s, more than the 0.5 s before a first repeat. The
    // repeat therefore falls due in the very frame of the press, and only the lost capture can
    // hold it back.
    set_routing_clock([] { return now_ += 6'000'000; });  // 0.6 s between two readings
    queue_event(button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    tick();
    set_routing_clock([] { return now_; });
    EXPECT_EQ(log_.keys, std::vector<int>{uie::Input::KI_DOWN});
    document_->RemoveEventListener("keydown", &letting_go);
    context_.set_captures_input(true);
}

// Escape during play opens the settings, whose context captures input: the keys after it in
// the same frame reach the settings.
TEST_F(Routing, KeysAfterTheOneThatOpensTheSettingsReachThem) {
    // Escape opens the settings only once the game has started. Without capture at first, Down
    // goes nowhere, Escape opens the settings and turns capture on, and Up is the only key to
    // arrive.
    zovi::game_status() = zovi::kGameStartRequested;
    context_.set_captures_input(false);
    ScreenLinks links;
    int opened = 0;
    links.open_config_modal = [&] {
        ++opened;
        context_.set_captures_input(true);
    };
    set_screen_links(links);
    queue_event(key_event(SDL_SCANCODE_DOWN, SDLK_DOWN));
    queue_event(key_event(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    queue_event(key_event(SDL_SCANCODE_UP, SDLK_UP));
    tick();
    // The links hold references to local variables of this test, so they are cleared before it
    // ends.
    set_screen_links({});
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(log_.keys, std::vector<int>{uie::Input::KI_UP});
    context_.set_captures_input(true);
}

// Opens the prompt through the link the input layer uses, then checks its texts, its colour and
// its default button. Return cancels, since Cancel has the autofocus, and so the game must not be
// asked to exit.
TEST_F(Routing, QuitPromptTexts) {
    zoviinput::InputLinks links;
    fill_ui_input_links(links);
    ASSERT_TRUE(links.open_quit_game_prompt);
    links.open_quit_game_prompt();
    links.activate_mouse();
    tick();
    tick();
    EXPECT_TRUE(get_routing_state().mouse_active);
    ContextId pc = get_prompt_context();
    EXPECT_TRUE(links.is_menu_open());
    // Elements are read with the prompt's context open. It is closed again before events are sent.
    pc.open();
    EXPECT_EQ(get_prompt_title()->base->GetInnerRML(), "Are you sure you want to quit?");
    EXPECT_EQ(get_prompt_text()->base->GetInnerRML(), "Any progress since your last save will be lost.");
    EXPECT_EQ(get_prompt_confirm_button()->get_label()->base->GetInnerRML(), "Quit");
    EXPECT_EQ(get_prompt_cancel_button()->get_label()->base->GetInnerRML(), "Cancel");
    EXPECT_EQ(local(get_prompt_confirm_button(), uie::PropertyId::BorderTopColor)->GetColour(),
              theme_colour(theme::color::Danger, 204));
    pc.close();
    EXPECT_EQ(pc.get_autofocus_element(), get_prompt_cancel_button());
    // The first key brings the focus back to Cancel (the mouse had taken it), the second presses it.
    send(key_event(SDL_SCANCODE_RETURN, SDLK_RETURN));
    EXPECT_EQ(engine_->GetFocusElement(), get_prompt_cancel_button()->base);
    EXPECT_TRUE(is_context_shown(pc));
    send(key_event(SDL_SCANCODE_RETURN, SDLK_RETURN));
    EXPECT_FALSE(is_context_shown(pc));
    EXPECT_FALSE(zovi::exit_requested());
}

// A callback is queued when its event happens and runs in the next frame. It receives the id of
// the element, the event and the number it was registered with, here 7.
TEST_F(Routing, QueuedElementCallbacksRunInTheNextFrame) {
    context_.open();
    auto* b = context_.create_element<Button>(root_, std::string("Go"), ButtonStyle::Primary, 48);
    // Queued callbacks outlive the frame; this one keeps what it writes to alive itself.
    auto seen_by = std::make_shared<std::vector<std::pair<EventType, int>>>();
    auto& seen = *seen_by;
    const ResourceId id = b->resource_id;
    b->add_callback({[seen_by, id](ResourceId from, const Event& e, int data) {
                         EXPECT_EQ(from, id);
                         seen_by->emplace_back(e.type, data);
                     },
                     7});
    // Disabling is reported as an event of type Enable as well.
    b->set_enabled(false);
    context_.close();
    EXPECT_TRUE(seen.empty());  // queued, not run inside the handler
    tick();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(EventType::Enable, 7));
    context_.open();
    root_->remove_child(b->resource_id, true);
    context_.close();
}

TEST_F(Routing, SettingsAskTheirQuestionThroughThePrompt) {
    zoviui::config::SettingsLinks links;
    fill_ui_settings_links(links);
    ASSERT_TRUE(links.open_choice_prompt);
    int applied = 0;
    zoviui::config::ChoicePrompt p;
    p.title = "Apply changes?";
    p.text = "Unsaved settings";
    p.confirm_label = "Apply";
    p.cancel_label = "Discard";
    p.confirm_style = 3;
    p.cancel_style = 5;
    p.on_confirm = [&] { ++applied; };
    links.open_choice_prompt(p);
    tick();
    EXPECT_TRUE(is_context_shown(get_prompt_context()));
    // This prompt puts the autofocus on its confirm button, whereas the quit prompt puts it on
    // Cancel.
    EXPECT_EQ(get_prompt_context().get_autofocus_element(), get_prompt_confirm_button());
    // The click is handled at once: the choice is applied and the prompt hidden without another
    // frame.
    get_prompt_confirm_button()->base->Click();
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(is_context_shown(get_prompt_context()));
}

// The screens' side of mod installation, as a double.
struct InstallDouble {
    std::list<std::string> errors;
    std::list<ScreenLinks::StagedMod> staged;
    std::vector<std::string> commit_errors;
    std::map<std::filesystem::path, ScreenLinks::InstalledMod> installed;
    int begins = 0, finishes = 0, cancels = 0, clears = 0, refreshes = 0;
    std::vector<std::string> tabs;

    // The lambdas hold `this`, so the double has to outlive the links. They read its fields when
    // called, so a field set after this call still counts.
    void install() {
        ScreenLinks l;
        l.open_config_tab = [this](const std::string& t) { tabs.push_back(t); };
        l.refresh_mod_menu = [this] { ++refreshes; };
        l.begin_mod_installation = [this](const std::list<std::filesystem::path>&, std::list<std::string>& e,
                                          std::list<ScreenLinks::StagedMod>& m) {
            ++begins;
            e = errors;
            m = staged;
        };
        l.finish_mod_installation = [this](std::vector<std::string>& e) {
            ++finishes;
            e = commit_errors;
        };
        l.cancel_mod_installation = [this] { ++cancels; };
        l.clear_mod_list = [this] { ++clears; };
        l.get_installed_mod = [this](const std::filesystem::path& p) -> std::optional<ScreenLinks::InstalledMod> {
            auto it = installed.find(p);
            // A path with no entry gives an empty result, which the overwrite prompt shows as "?
            // (0.0.0)".
            if (it == installed.end()) return std::nullopt;
            return it->second;
        };
        set_screen_links(l);
    }
};

class Drops : public Routing {
protected:
    // The prompt and the links go first, while `mods` and the context they may refer to still
    // exist.
    void TearDown() override {
        close_prompt();
        set_screen_links({});
        Routing::TearDown();
    }
    // Runs a frame first so that a prompt just opened is up to date, then returns title and text
    // joined by a slash for a single comparison.
    std::string prompt_text() {
        tick();
        ContextId pc = get_prompt_context();
        pc.open();
        std::string t = get_prompt_title()->base->GetInnerRML() + "/" + get_prompt_text()->base->GetInnerRML();
        pc.close();
        return t;
    }
    void press_confirm() {
        get_prompt_confirm_button()->base->Click();
    }
    InstallDouble mods;
};

TEST_F(Drops, IgnoredOnceTheGameRuns) {
    mods.install();
    zovi::game_status() = zovi::kGameStartRequested;
    drop_files({"a.zvk"});
    EXPECT_EQ(mods.begins, 0);
    EXPECT_FALSE(is_context_shown(get_prompt_context()));
}

// When the first stage reports errors, the installation is cancelled and not finished, and the
// messages are joined with line breaks in one prompt.
TEST_F(Drops, ABrokenFileShowsTheErrorAndStagesNothing) {
    mods.errors = {"broken.zip: not a mod package", "second.zvk: unreadable"};
    mods.install();
    drop_files({"broken.zip", "second.zvk"});
    EXPECT_EQ(mods.tabs, std::vector<std::string>{"mods"});
    EXPECT_EQ(mods.cancels, 1);
    EXPECT_EQ(mods.finishes, 0);
    EXPECT_EQ(prompt_text(), "Error Installing Mods/broken.zip: not a mod package<br/>second.zvk: unreadable");
}

TEST_F(Drops, ReplacementsAreListedAndCommitErrorsShown) {
    // The last field says whether the mod replaces a file. Fresh does not, so it is missing from
    // the question. Unknown does, but has no installed entry, so its old name and version are
    // filled in.
    mods.staged = {{"Saves", "1.1.0", "/mods/saves.zvk", true},
                   {"Unknown", "2.0.0", "/mods/other.zvk", true},
                   {"Fresh", "1.0.0", "/mods/fresh.zvk", false}};
    mods.installed["/mods/saves.zvk"] = {"Saves", "1.0.0"};
    mods.commit_errors = {"could not rename saves.zvk.new"};
    mods.install();
    drop_files({"saves.zvk", "other.zvk", "fresh.zvk"});
    EXPECT_EQ(prompt_text(), "Overwrite Mods?/Saves (1.0.0 -&gt; 1.1.0)<br/>? (0.0.0) -&gt; Unknown (2.0.0)");
    // Nothing is committed until the question is confirmed. Only then is the list cleared, the
    // installation finished and the menu refreshed.
    EXPECT_EQ(mods.finishes, 0);
    press_confirm();
    EXPECT_EQ(mods.clears, 1);
    EXPECT_EQ(mods.finishes, 1);
    EXPECT_EQ(mods.refreshes, 1);
    // Errors from the commit come after the confirmation, so they appear in a second prompt that
    // takes the place of the first.
    EXPECT_EQ(prompt_text(), "Error Installing Mods/could not rename saves.zvk.new");
}

// With nothing to overwrite there is no question to ask, so drop_files itself finishes the
// installation, without a frame or a click.
TEST_F(Drops, NothingReplacedCommitsAtOnce) {
    mods.staged = {{"Fresh", "1.0.0", "/mods/fresh.zvk", false}};
    mods.install();
    drop_files({"fresh.zvk"});
    EXPECT_EQ(mods.finishes, 1);
    EXPECT_EQ(mods.refreshes, 1);
    EXPECT_FALSE(is_context_shown(get_prompt_context()));
}

}  // namespace
}  // namespace zoviui
