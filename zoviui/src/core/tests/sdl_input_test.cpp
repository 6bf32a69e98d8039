/*
 * Checks how SDL input becomes UI engine input, first as table lookups for keys and modifiers,
 * then through a live engine. In the live tests a hand-built SDL_Event goes to process_sdl_event,
 * the context dispatches it to a box that is both focused and hovered, and a listener on that box
 * stores what arrives for the assertions. Engine, renderer and context are static and shared by
 * the suite, so context state such as its size carries over between tests, while document, box and
 * listener belong to one test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "uiengine/core.h"
#include "uiengine/cpu_render_interface.h"
#include "uiengine/input.h"
#include "zoviui/src/core/system_interface_sdl.h"

namespace zoviui {
namespace {

// Runs of keys are sampled at their ends: a to z spans 12 to 37, F1 to F15 spans 107 to 121, and
// F16 yields 0, the result for a key with no counterpart. The keypad does not fit one offset,
// because SDL orders keypad 0 after 9 while the engine puts it before 1 (51, then 52 to 60).
TEST(SdlKeys, ConversionTable) {
    struct Case {
        SDL_Keycode key;
        int expected;
    } cases[] = {
        {SDLK_BACKSPACE, 69}, {SDLK_TAB, 70}, {SDLK_RETURN, 72}, {SDLK_ESCAPE, 81}, {SDLK_SPACE, 1},
        {SDLK_DELETE, 99}, {SDLK_QUOTEDBL, 48}, {SDLK_PLUS, 39}, {SDLK_COMMA, 40}, {SDLK_MINUS, 41},
        {SDLK_PERIOD, 42}, {SDLK_SLASH, 43}, {SDLK_SEMICOLON, 38}, {SDLK_LEFTBRACKET, 45}, {SDLK_BACKSLASH, 46},
        {SDLK_RIGHTBRACKET, 47}, {SDLK_BACKQUOTE, 44}, {SDLK_0, 2}, {SDLK_9, 11}, {SDLK_a, 12}, {SDLK_z, 37},
        {SDLK_CAPSLOCK, 74}, {SDLK_F1, 107}, {SDLK_F12, 118}, {SDLK_F13, 119}, {SDLK_F15, 121},
        {SDLK_SCROLLLOCK, 132}, {SDLK_PAUSE, 73}, {SDLK_INSERT, 98}, {SDLK_HOME, 89}, {SDLK_PAGEUP, 86},
        {SDLK_END, 88}, {SDLK_PAGEDOWN, 87}, {SDLK_RIGHT, 92}, {SDLK_LEFT, 90}, {SDLK_DOWN, 93}, {SDLK_UP, 91},
        {SDLK_NUMLOCKCLEAR, 131}, {SDLK_HELP, 100}, {SDLK_CLEAR, 71}, {SDLK_KP_DIVIDE, 67}, {SDLK_KP_MULTIPLY, 62},
        {SDLK_KP_MINUS, 65}, {SDLK_KP_PLUS, 63}, {SDLK_KP_ENTER, 61}, {SDLK_KP_1, 52}, {SDLK_KP_9, 60},
        {SDLK_KP_0, 51}, {SDLK_KP_PERIOD, 66}, {SDLK_KP_EQUALS, 68}, {SDLK_LCTRL, 140}, {SDLK_LSHIFT, 138},
        {SDLK_LALT, 142}, {SDLK_LGUI, 175}, {SDLK_RCTRL, 141}, {SDLK_RSHIFT, 139}, {SDLK_RALT, 143},
        {SDLK_RGUI, 176}, {SDLK_F16, 0}, {SDLK_EQUALS, 0}, {SDLK_PRINTSCREEN, 0}, {0x12345, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(convert_sdl_key(c.key), c.expected) << "key " << c.key;
}

// Left and right variants share one bit, so the combined case gives 1 + 2 + 32 = 35. ORed SDL
// flags are a plain int in C++, hence the int field and the cast at the call.
TEST(SdlKeys, ModifierBits) {
    struct Case {
        int mod;
        int expected;
    } cases[] = {
        {KMOD_NONE, 0},          {KMOD_LCTRL, 1},  {KMOD_RCTRL, 1},   {KMOD_LSHIFT, 2},
        {KMOD_RALT, 4},          {KMOD_CAPS, 16},  {KMOD_NUM, 32},    {KMOD_LGUI, 0},
        {KMOD_LCTRL | KMOD_RSHIFT | KMOD_NUM, 35},
    };
    for (const Case& c : cases) EXPECT_EQ(convert_sdl_key_modifiers(static_cast<SDL_Keymod>(c.mod)), c.expected);
}

struct Recorded {
    std::string type;
    int key = 0;
    std::string text;
    float wheel = 0;
    // Stays -1 for events without a button parameter, since 0 is the left button.
    int button = -1;
};

class Recorder : public uie::EventListener {
public:
    void ProcessEvent(uie::Event& e) override {
        Recorded r;
        r.type = e.GetType();
        r.key = e.GetParameter<int>("key_identifier", 0);
        r.text = e.GetParameter<std::string>("text", "");
        r.wheel = e.GetParameter<float>("wheel_delta", 0.0f);
        r.button = e.GetParameter<int>("button", -1);
        events.push_back(r);
        if (std::getenv("ZOVI_TEST_TRACE")) std::fprintf(stderr, "event %s\n", r.type.c_str());
    }
    std::vector<Recorded> events;
};

// One engine for the suite; each test gets a fresh document in it.
class SdlEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
        render_ = new uie::CpuRenderInterface(200, 100);
        // The renderer is registered before Initialise and deleted only after Shutdown, so the
        // engine has it for its whole lifetime.
        uie::SetRenderInterface(render_);
        ASSERT_TRUE(uie::Initialise());
        context_ = uie::CreateContext("sdl", {200, 100});
    }
    static void TearDownTestSuite() {
        uie::Shutdown();
        delete render_;
        SDL_Quit();
    }
    void SetUp() override {
        document_ = context_->CreateDocument();
        auto box = document_->CreateElement("div");
        box->SetProperty("width", "200px");
        box->SetProperty("height", "100px");
        box->SetProperty("focus", "auto");
        box->SetProperty("tab-index", "auto");
        target_ = document_->AppendChild(std::move(box));
        for (const char* e : {"keydown", "keyup", "textinput", "mousescroll", "mousedown", "mouseup"})
            target_->AddEventListener(e, &recorder_);
        document_->Show();
        // Layout has to be computed before the pointer moves, or there are no box sizes to hit.
        context_->Update();
        // Keys and text go to the focused element and mouse events to the hovered one, so both are
        // pinned to the same box.
        ASSERT_TRUE(target_->Focus());
        context_->ProcessMouseMove(50, 50, 0);
        ASSERT_EQ(context_->GetHoverElement(), target_);
    }
    // Documents stay loaded (hidden) until the suite ends: the engine's input state may still
    // point into them.
    void TearDown() override {
        // recorder_ dies with the fixture while the hidden document lives on, so the listeners
        // must come off here or the box would keep dangling pointers. The names must match the
        // list in SetUp.
        for (const char* e : {"keydown", "keyup", "textinput", "mousescroll", "mousedown", "mouseup"})
            target_->RemoveEventListener(e, &recorder_);
        document_->Hide();
    }
    static inline uie::CpuRenderInterface* render_ = nullptr;
    static inline uie::Context* context_ = nullptr;
    uie::ElementDocument* document_ = nullptr;
    uie::Element* target_ = nullptr;
    Recorder recorder_;
};

TEST_F(SdlEvents, ReturnSendsTheKeyAndALineFeed) {
    for (SDL_Keycode key : {SDLK_RETURN, SDLK_KP_ENTER}) {
        recorder_.events.clear();
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        process_sdl_event(context_, e);
        // A single key-down must yield both events, key first and text second; no SDL_TEXTINPUT is
        // fed in.
        ASSERT_EQ(recorder_.events.size(), 2u);
        EXPECT_EQ(recorder_.events[0].type, "keydown");
        EXPECT_EQ(recorder_.events[0].key, key == SDLK_RETURN ? 72 : 61);
        EXPECT_EQ(recorder_.events[1].type, "textinput");
        EXPECT_EQ(recorder_.events[1].text, "\n");
    }
}

TEST_F(SdlEvents, OtherEventsMapOneToOne) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    process_sdl_event(context_, e);
    e = {};
    e.type = SDL_KEYUP;
    e.key.keysym.sym = SDLK_a;
    process_sdl_event(context_, e);
    e = {};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", "\xc3\xa9x");
    process_sdl_event(context_, e);
    // Listed in the expected engine order 0, 1, 2, 3. SDL numbers middle 2 and right 3, so merely
    // subtracting one would swap those two.
    for (Uint8 button : {Uint8(SDL_BUTTON_LEFT), Uint8(SDL_BUTTON_RIGHT), Uint8(SDL_BUTTON_MIDDLE), Uint8(SDL_BUTTON_X1)}) {
        e = {};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = button;
        process_sdl_event(context_, e);
        e.type = SDL_MOUSEBUTTONUP;
        process_sdl_event(context_, e);
    }
    e = {};
    e.type = SDL_JOYAXISMOTION;
    EXPECT_TRUE(process_sdl_event(context_, e));

    ASSERT_GE(recorder_.events.size(), 3u);
    EXPECT_EQ(recorder_.events[0].type, "mousescroll");
    // The sign flips: an SDL wheel step of +1 becomes a delta of -1.
    EXPECT_EQ(recorder_.events[0].wheel, -1.0f);
    EXPECT_EQ(recorder_.events[1].type, "keyup");
    EXPECT_EQ(recorder_.events[1].key, 12);
    EXPECT_EQ(recorder_.events[2].type, "textinput");
    EXPECT_EQ(recorder_.events[2].text, "\xc3\xa9x");
    std::vector<int> downs;
    for (const Recorded& r : recorder_.events)
        if (r.type == "mousedown") downs.push_back(r.button);
    EXPECT_EQ(downs, (std::vector<int>{0, 1, 2, 3}));

    // The new size stays in the shared context for later tests; the box is sized in px and does
    // not follow it.
    e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 640;
    e.window.data2 = 360;
    EXPECT_TRUE(process_sdl_event(context_, e));
    EXPECT_EQ(context_->GetDimensions(), uie::Vector2i(640, 360));
}

}  // namespace
}  // namespace zoviui
