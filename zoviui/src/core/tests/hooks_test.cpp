/*
 * Calls the interface's init, draw and shutdown hooks directly, as the renderer would, with fake
 * framebuffers and no device. The screens are replaced by links that write their names to a log,
 * so the order of building and updating can be compared. Links, font and program name are
 * registered before init, and teardown shuts the hooks down before the links and the log go away.
 * Between draws, tests open a context, touch its elements and close it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core_test_support.h"
#include "renderer/core/render_hooks.h"
#include "uiengine/core.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {
namespace {

// Supplies only a size, the one thing these tests need a framebuffer for.
class FakeFramebuffer : public tarnel::RenderFramebuffer {
public:
    FakeFramebuffer(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
    std::uint32_t getWidth() const override { return w_; }
    std::uint32_t getHeight() const override { return h_; }

private:
    std::uint32_t w_, h_;
};

// Counts the Update events it gets, which shows how many frames reached it. Its type name is also
// the first part of its engine id.
class TestBox : public Element {
public:
    TestBox(ResourceId id, Element* parent) : Element(id, parent) {}
    std::string_view get_type_name() override { return "TestBox"; }
    int updates = 0;

protected:
    void process_event(const Event& e) override {
        if (e.type == EventType::Update) ++updates;
    }
};

void engine_focus(Element* e) {
    // The engine is updated before the focus call so that properties set just before, such as
    // focus, are in effect.
    get_ui_state_view().main_context->Update();
    // Goes straight to the engine element instead of through the wrapper's own focus method.
    ASSERT_TRUE(e->base->Focus());
}

struct LinkLog {
    std::vector<std::string> calls;
    ContextId launcher;
};
// The links capture nothing and reach the current test's log through this pointer, which is valid
// only between SetUp and TearDown.
LinkLog* link_log = nullptr;

void install_links() {
    ScreenLinks links;
    links.build_launcher_menu = [] {
        link_log->calls.push_back("launcher");
        // Init expects a launcher context to show, so this link makes a real one while the other
        // builders only log.
        link_log->launcher = create_context();
    };
    links.build_prompt = [] { link_log->calls.push_back("prompt"); };
    links.build_player_assignment_modal = [] { link_log->calls.push_back("players"); };
    links.build_config_modal = [] { link_log->calls.push_back("config"); };
    links.get_launcher_context_id = [] { return link_log->launcher; };
    links.update_launcher_menu = [] { link_log->calls.push_back("update"); };
    set_screen_links(links);
}

class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        programconfig::set_program_name("Vornak 2: Ondrith");
        programconfig::set_program_id("vornak2-ondrith");
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        link_log = &log_;
        install_links();
    }
    void TearDown() override {
        // Also runs after tests that never initialised or already shut down, so the hook has to
        // tolerate both.
        shutdown_hook();
        set_screen_links({});
        link_log = nullptr;
    }
    void init() {
        // Standard error is captured around init alone, so the log holds just the start-up
        // messages.
        testing::internal::CaptureStderr();
        init_hook(nullptr, nullptr);
        init_log_ = testing::internal::GetCapturedStderr();
    }
    LinkLog log_;
    std::string init_log_;
    test::MessageRecorder messages_;
};

TEST_F(Hooks, InstallHandsTheThreeHooksToTheRenderer) {
    install_ui_hooks();
    // The renderer is given the variant that ends the program on failure; init above calls the
    // plain one.
    EXPECT_EQ(Zaph::getInitHook(), &init_hook_or_exit);
    EXPECT_EQ(Zaph::getDrawHook(), &draw_hook);
    EXPECT_EQ(Zaph::getDeinitHook(), &shutdown_hook);
}

TEST_F(Hooks, DrawBeforeInitAndAfterShutdownOnlySetsTheHint) {
    FakeFramebuffer fb(1280, 720);
    // A value draw_hook would not set itself, so the "0" found afterwards must come from the call.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "x");
    draw_hook(nullptr, &fb);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS), "0");
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_FALSE(get_ui_state_view().live);
    init();
    shutdown_hook();
    // Drops what init logged, leaving the list empty unless the late draw calls a link.
    log_.calls.clear();
    draw_hook(nullptr, &fb);
    EXPECT_TRUE(log_.calls.empty());
    EXPECT_FALSE(get_ui_state_view().live);
}

TEST_F(Hooks, InitBuildsTheScreensInOrderAndTheLauncherShows) {
    init();
    // The render interface without a device says so once and draws nothing.
    EXPECT_EQ(std::count(init_log_.begin(), init_log_.end(), '\n'), 1) << init_log_;
    EXPECT_NE(init_log_.find("[ui]"), std::string::npos);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"launcher", "prompt", "players", "config"}));
    FakeFramebuffer fb(1280, 720);
    draw_hook(nullptr, &fb);
    EXPECT_TRUE(is_context_shown(log_.launcher));
    EXPECT_EQ(log_.calls.back(), "update");
    // With nothing else shown, the next draw has to bring the launcher back, and only once, as the
    // final count of 1 confirms.
    hide_context(log_.launcher);
    EXPECT_FALSE(is_context_shown(log_.launcher));
    draw_hook(nullptr, &fb);
    EXPECT_TRUE(is_context_shown(log_.launcher));
    EXPECT_EQ(get_ui_state_view().shown_count, 1u);
}

TEST_F(Hooks, PixelRatioFollowsTheHeightAndDimensionsChangeOnlyWithTheSize) {
    init();
    FakeFramebuffer half(960, 540);
    draw_hook(nullptr, &half);
    uie::Context* ctx = get_ui_state_view().main_context;
    // The ratio is the height over 1080: 540 gives 0.5 and 1080 gives 1.
    EXPECT_FLOAT_EQ(ctx->GetDensityIndependentPixelRatio(), 0.5f);
    EXPECT_EQ(ctx->GetDimensions(), uie::Vector2i(960, 540));
    EXPECT_EQ(get_ui_state_view().surface_width, 960u);
    // Changes the context behind the hook's back. The next draw has the same framebuffer size and
    // leaves 10 by 10 alone, which shows that the hook compares with the last framebuffer and not
    // with the context.
    ctx->SetDimensions({10, 10});
    draw_hook(nullptr, &half);
    EXPECT_EQ(ctx->GetDimensions(), uie::Vector2i(10, 10));
    FakeFramebuffer full(1920, 1080);
    draw_hook(nullptr, &full);
    EXPECT_EQ(ctx->GetDimensions(), uie::Vector2i(1920, 1080));
    EXPECT_FLOAT_EQ(ctx->GetDensityIndependentPixelRatio(), 1.0f);
}

TEST_F(Hooks, FrameWithoutFramebufferUpdatesButDrawsNothing) {
    init();
    FakeFramebuffer fb(1280, 720);
    // A first draw shows the launcher, so its elements take part in the next update.
    draw_hook(nullptr, &fb);
    ContextId ctx = log_.launcher;
    ctx.open();
    auto* box = ctx.create_element<TestBox>(ctx.get_root_element());
    box->base->SetProperty("focus", "auto");
    ctx.close();
    engine_focus(box);
    ctx.open();
    ctx.get_root_element()->queue_focus_capture();
    ctx.close();
    uie::Context* engine = get_ui_state_view().main_context;
    // A marker value: a draw with the 720-high framebuffer would replace it with about 0.67, so
    // finding 0.25 afterwards proves the ratio step was skipped.
    engine->SetDensityIndependentPixelRatio(0.25f);
    draw_hook(nullptr, nullptr);
    // The box was made after the first draw, so it has seen just the one without a framebuffer.
    EXPECT_EQ(box->updates, 1);
    // The root's own Update captured the focused element.
    EXPECT_EQ(ctx.get_remembered_focus(), box);
    EXPECT_FLOAT_EQ(engine->GetDensityIndependentPixelRatio(), 0.25f);
}

TEST_F(Hooks, ElementIdsTextsAndFocus) {
    init();
    ContextId ctx = log_.launcher;
    ctx.open();
    auto* box = ctx.create_element<TestBox>(ctx.get_root_element());
    auto* second = ctx.create_element<TestBox>(ctx.get_root_element());
    // The number grows by one with each element created in the context.
    EXPECT_EQ(box->base->GetId(), "TestBox-1074790401");
    EXPECT_EQ(second->base->GetId(), "TestBox-1074790402");
    ctx.set_text(box, "first");
    // Both texts are set before a frame, so only the last appears, and this route keeps markup
    // unescaped.
    ctx.set_text(box, "<b>last</b>");
    ctx.set_autofocus_element(second);
    second->base->SetProperty("focus", "auto");
    second->base->SetProperty("tab-index", "auto");
    ctx.close();
    show_context(ctx);
    FakeFramebuffer fb(1280, 720);
    draw_hook(nullptr, &fb);
    EXPECT_EQ(box->base->GetInnerRML(), "<b>last</b>");
    ctx.open();
    EXPECT_EQ(ctx.get_focused_element(), second);
    // Destroying the focused element must also clear the focus, or the context would return a dead
    // pointer.
    EXPECT_TRUE(ctx.get_root_element()->remove_child(second->resource_id, true));
    EXPECT_EQ(ctx.get_focused_element(), nullptr);
    ctx.close();
}

TEST_F(Hooks, ShowTwiceAndHideUnshownReachTheSink) {
    init();
    ContextId ctx = create_context();
    show_context(ctx);
    // The repeat is reported but still counted, giving 2; a single hide then removes both entries,
    // giving 0.
    show_context(ctx);
    EXPECT_EQ(messages_.texts(), std::vector<std::string>{"Attemped to show the same context twice"});
    EXPECT_EQ(get_ui_state_view().shown_count, 2u);
    hide_context(ctx);
    EXPECT_EQ(get_ui_state_view().shown_count, 0u);
    hide_context(ctx);
    EXPECT_EQ(messages_.texts().back(), "Attemped to hide a context that isn't shown");
    EXPECT_FALSE(is_context_capturing_input());
    show_context(ctx);
    EXPECT_TRUE(is_context_capturing_input());
    EXPECT_EQ(get_top_document(), ctx.get_document());
    // The context is still shown, but without mouse capture it no longer counts as the top
    // document.
    ctx.set_captures_mouse(false);
    EXPECT_EQ(get_top_document(), nullptr);
}

// A font problem exits the process, so each case runs in a child and is judged by its status and
// output. If init returned, "survived" would appear in the output and the comparison would fail.
TEST_F(Hooks, FontProblemsEndTheProgramBeforeAnythingIsBuilt) {
    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        {"", "[ERROR] No primary font was registered with zoviui::register_primary_font\n"},
        {"missing-font.ttf", "[ERROR] Failed to load the font file " + get_asset_path("missing-font.ttf").string() + "\n"},
    };
    for (const Case& c : cases) {
        test::ChildResult r = test::run_in_child([&] {
            set_message_box_sink([](const char*, const char*) {});
            // An empty file name goes with an empty family name, which stands for no font
            // registered.
            register_primary_font(c.file, c.file[0] ? "Missing" : "");
            init_hook_or_exit(nullptr, nullptr);
            std::printf("survived\n");
        });
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, c.expected);
        EXPECT_NE(r.err.find("Exiting with exit status '1'"), std::string::npos) << r.err;
        // Without a registered font the failure comes before the engine starts, so its message
        // prefix must be absent. A missing file is only noticed later, so that case is not
        // checked.
        if (c.file[0] == 0) {
            EXPECT_EQ(r.err.find("[ui]"), std::string::npos) << "engine touched: " << r.err;
        }
    }
    EXPECT_TRUE(log_.calls.empty());
}

// One thread draws without pause while this one changes the tree 200 times. The tree is touched
// only between open and close, which is what keeps the two apart.
TEST_F(Hooks, MainThreadBuildsWhileThePresentThreadDraws) {
    init();
    ContextId ctx = log_.launcher;
    show_context(ctx);
    std::atomic<bool> stop{false};
    std::thread present([&] {
        FakeFramebuffer fb(640, 360);
        while (!stop) draw_hook(nullptr, &fb);
    });
    for (int round = 0; round < 200; ++round) {
        ctx.open();
        auto* box = ctx.create_element<TestBox>(ctx.get_root_element());
        box->base->SetProperty("width", "10px");
        box->base->SetProperty("height", "10px");
        ctx.set_text(box, "row " + std::to_string(round));
        // Odd rounds remove their box again, so of 200 rounds the 100 even ones each leave one
        // behind.
        if (round % 2 == 1) ctx.get_root_element()->remove_child(box->resource_id, true);
        ctx.close();
    }
    // The drawing thread is stopped and joined before the final count; a thread still running when
    // its object is destroyed would end the program.
    stop = true;
    present.join();
    ctx.open();
    EXPECT_EQ(ctx.get_root_element()->get_children().size(), 100u);
    ctx.close();
}

}  // namespace
}  // namespace zoviui
