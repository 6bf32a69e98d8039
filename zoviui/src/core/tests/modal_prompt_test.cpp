/*
 * Drives modals and prompts end to end, with frames pumped by hand and input passed as SDL events.
 * A modal is created and opened inside its own context. Its footer hints are then read back after
 * frames have run, or its tab guards and callbacks are watched through captured variables. The
 * prompt tests share a single prompt context, so each newly opened prompt replaces the one before
 * it, and counters show which action ran. The last test works the same prompt from two threads at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core_test_support.h"
#include "widget_test_support.h"
#include "zoviui/src/core/ui_events.h"
#include "zoviui/src/core/ui_prompt.h"

namespace zoviui {
namespace {

using test::WidgetTest;

// Leaves no context open between SetUp and TearDown, so each test opens the modal or prompt
// context it needs and closes it again before running frames.
class ModalsAndPrompts : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        install_menu_bindings();
        context_.close();
    }
    // Mirrors SetUp: the context is opened again first, so the base teardown finds it in the state
    // the base setup had left it in.
    void TearDown() override {
        context_.open();
        WidgetTest::TearDown();
    }
    // One round is the draw hook followed by an engine update. Call it with the contexts closed,
    // as the tests do. Where a change needs more than one pass to show up, they ask for two
    // rounds.
    void frames(int n = 1) {
        for (int i = 0; i < n; ++i) {
            draw_hook(nullptr, nullptr);
            engine_->Update();
        }
    }
    // Returns one string per footer hint, joining the inner markup of the hint's children with a
    // bar after each, for example "Close:|" followed by the key glyph and another bar. It opens
    // and closes the modal's context itself, so the caller must not have it open. A modal without
    // a footer gives an empty list.
    std::vector<std::string> footer_texts(Modal* m) {
        std::vector<std::string> out;
        ContextId c = m->get_context();
        c.open();
        if (m->footer != nullptr)
            for (Element* hint : m->footer->get_children()) {
                std::string text;
                for (Element* l : hint->get_children()) text += l->base->GetInnerRML() + "|";
                out.push_back(text);
            }
        c.close();
        return out;
    }
    // The tests pass type 1 with a keyboard scancode and type 3 with a controller button. Expected
    // texts come from the same lookup the bindings use, so they don't depend on the glyph
    // characters.
    static std::string glyph(std::uint32_t type, int id) { return zoviinput::get_binding_display_name({type, id}); }
    test::MessageRecorder messages_;
};

TEST_F(ModalsAndPrompts, FooterFollowsTheDeviceFromKeyboardToController) {
    Modal* plain = create_modal(ModalType::Fullscreen);
    TabbedModal* tabbed = create_tabbed_modal(ModalType::Fullscreen);
    ContextId c = tabbed->get_context();
    c.open();
    tabbed->add_tab("One", "one", [](ContextId, Element*) {});
    tabbed->add_tab("Two", "two", [](ContextId, Element*) {});
    c.close();
    ContextId pc = plain->get_context();
    pc.open();
    plain->open();
    pc.close();
    frames(2);
    const std::string esc = glyph(1, SDL_SCANCODE_ESCAPE);
    // A modal without tabs shows just the close hint. The tabbed one below adds back and the two
    // tab hints, in a fixed order.
    EXPECT_EQ(footer_texts(plain), std::vector<std::string>{"Close:|" + esc + "|"});
    pc.open();
    plain->close();
    pc.close();
    c.open();
    tabbed->open();
    c.close();
    frames(2);
    EXPECT_EQ(footer_texts(tabbed),
              (std::vector<std::string>{"Back:|" + glyph(1, SDL_SCANCODE_BACKSPACE) + "|", "Close:|" + esc + "|",
                                        "Previous Tab:|" + glyph(1, SDL_SCANCODE_Q) + "|",
                                        "Next Tab:|" + glyph(1, SDL_SCANCODE_E) + "|"}));
    // A controller button flips the UI into controller mode; the next frame rebuilds the footer.
    SDL_Event press{};
    press.type = SDL_CONTROLLERBUTTONDOWN;
    press.cbutton.button = SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    queue_event(press);
    frames(2);
    EXPECT_TRUE(is_controller_active());
    EXPECT_EQ(footer_texts(tabbed),
              (std::vector<std::string>{"Back:|" + glyph(3, SDL_CONTROLLER_BUTTON_B) + "|",
                                        "Close:|" + glyph(3, SDL_CONTROLLER_BUTTON_START) + "|",
                                        "Previous Tab:|" + glyph(3, SDL_CONTROLLER_BUTTON_LEFTSHOULDER) + "|",
                                        "Next Tab:|" + glyph(3, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) + "|"}));
    // A keyboard press must undo the switch, so the active device follows the latest input and not
    // the first controller event.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    key.key.keysym.sym = SDLK_a;
    queue_event(key);
    frames(2);
    EXPECT_FALSE(is_controller_active());
    c.open();
    tabbed->close();
    c.close();
}

TEST_F(ModalsAndPrompts, RefusingGuardKeepsTabAndModalAndOpeningTwiceShowsOnce) {
    TabbedModal* modal = create_tabbed_modal(ModalType::Fullscreen);
    // The guard captures this by reference, so flipping it later changes the answer of the tab
    // that is already registered.
    bool allow = false;
    std::vector<std::string> built;
    std::vector<int> closes;
    ContextId c = modal->get_context();
    c.open();
    modal->add_tab("One", "one", [&](ContextId, Element*) { built.push_back("one"); },
                   [&](TabCloseContext) { return allow; }, [&](TabCloseContext why) { closes.push_back(why); });
    modal->add_tab("Two", "two", [&](ContextId, Element*) { built.push_back("two"); });
    modal->open();
    // A repeated open must neither raise a message nor build the tab again. After one frame the
    // build list therefore holds "one" a single time.
    modal->open();
    c.close();
    EXPECT_TRUE(messages_.texts().empty());
    frames(1);
    EXPECT_EQ(built, std::vector<std::string>{"one"});
    c.open();
    // The guard refuses. The tab set and the modal each keep an index, and both have to stay at 0,
    // or the highlighted tab and the shown content would disagree.
    modal->open_tab("two");
    EXPECT_EQ(modal->get_tab_set()->get_active_index(), 0);
    EXPECT_EQ(modal->get_current_tab(), 0);
    // Closing the modal asks the current tab's guard too, and the refusal comes back as false.
    EXPECT_FALSE(modal->close());
    EXPECT_TRUE(modal->is_open());
    // Unknown tab ids are ignored: neither call changes the current tab or stops the switch that
    // follows.
    modal->open_tab("nothing");
    modal->set_tab_enabled("nothing", false);
    allow = true;
    modal->open_tab("two");
    EXPECT_EQ(modal->get_current_tab(), 1);
    // The close callback ran once, with reason 0, for the switch that succeeded. The two refused
    // attempts left no entry.
    EXPECT_EQ(closes, std::vector<int>{0});
    c.close();
    frames(1);
    // The second tab's content appears after the next frame, and going there did not rebuild the
    // first.
    EXPECT_EQ(built, (std::vector<std::string>{"one", "two"}));
    c.open();
    // The current tab is now "two", which was added without a guard, so nothing can refuse.
    EXPECT_TRUE(modal->close());
    c.close();
    EXPECT_FALSE(is_context_shown(modal->get_context()));
}

TEST_F(ModalsAndPrompts, PromptFormsAndReplacement) {
    int confirmed = 0, cancelled_first = 0, cancelled_second = 0;
    open_notice_prompt("Installing Mods", "Please Wait");
    ContextId pc = get_prompt_context();
    EXPECT_TRUE(is_context_shown(pc));
    open_choice_prompt("A < B", "x & y", "Yes", "No", [&] { ++confirmed; }, [&] { ++cancelled_first; },
                       ButtonStyle::Success, ButtonStyle::Danger, true);
    EXPECT_EQ(cancelled_first, 0);  // the notice had nothing to cancel
    open_choice_prompt("Second", "text", "Go", "Stop", [&] { ++confirmed; }, [&] { ++cancelled_second; },
                       ButtonStyle::Warning, ButtonStyle::Primary, false);
    // Replacing an open choice prompt counts as cancelling it. The first cancel action runs once,
    // before any button is pressed.
    EXPECT_EQ(cancelled_first, 1);
    frames(2);
    pc.open();
    EXPECT_EQ(get_prompt_title()->base->GetInnerRML(), "Second");
    // The new style's colour (the confirm button has the focus look, so the alpha is its own).
    const uie::Colourb fill = local(get_prompt_confirm_button(), uie::PropertyId::BackgroundColor)->GetColour();
    const uie::Colourb warning = theme_colour(theme::color::Warning, -1);
    EXPECT_EQ(uie::Colourb(fill.red, fill.green, fill.blue), uie::Colourb(warning.red, warning.green, warning.blue));
    pc.close();
    // The last argument picks the button focused at opening: false gives the confirm button here,
    // true gives the cancel button further down.
    EXPECT_EQ(pc.get_autofocus_element(), get_prompt_confirm_button());
    // Pressing runs the action once and hides; a second press runs nothing.
    get_prompt_confirm_button()->base->Click();
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(is_context_shown(pc));
    close_prompt();  // hidden: nothing
    EXPECT_EQ(cancelled_second, 0);
    // Info form: only the cancel button, labelled and styled by the call.
    int ok = 0;
    open_info_prompt("Error Installing Mods", "broken.zip: not a mod", "OK", [&] { ++ok; }, ButtonStyle::Elevated);
    frames(2);
    EXPECT_FALSE(get_prompt_confirm_button()->base->IsVisible());
    EXPECT_TRUE(get_prompt_cancel_button()->base->IsVisible());
    pc.open();
    EXPECT_EQ(get_prompt_cancel_button()->get_label()->base->GetInnerRML(), "OK");
    EXPECT_EQ(get_prompt_text()->base->GetInnerRML(), "broken.zip: not a mod");
    pc.close();
    // Closing a visible prompt runs its cancel action, which is how the single OK button's action
    // is reached here without a click.
    close_prompt();
    EXPECT_EQ(ok, 1);
    EXPECT_FALSE(is_context_shown(pc));
    // The stored cancel action stays: a second close after showing again runs it again.
    open_notice_prompt("Wait", "...");
    close_prompt();
    EXPECT_FALSE(is_context_shown(pc));
    // Both actions are null, which the prompt must accept when it is closed at the end.
    open_choice_prompt("Literal", "<b>&amp;</b>", "Y", "N", nullptr, nullptr, ButtonStyle::Success,
                       ButtonStyle::Danger, true);
    frames(2);
    pc.open();
    // Text is escaped, never parsed as markup. The ampersand of an entity already in the input is
    // escaped again, so "&amp;" is stored as "&amp;amp;" and displays as typed.
    EXPECT_EQ(get_prompt_text()->base->GetInnerRML(), "&lt;b&gt;&amp;amp;&lt;/b&gt;");
    pc.close();
    EXPECT_EQ(engine_->GetFocusElement(), get_prompt_cancel_button()->base);
    close_prompt();
}

// The main thread opens and closes prompts while the present thread presses their buttons inside
// its frame (UI mutex held, the prompt's context open): neither may wait for the other forever.
TEST_F(ModalsAndPrompts, OpeningAgainstPressesOnThePresentThreadFinishes) {
    std::atomic<bool> stop{false};
    // Atomic because the actions may run on either thread: from a press on the present thread, or
    // from a close or replacement on the main one.
    std::atomic<int> actions{0};
    std::thread present([&] {
        while (!stop) {
            std::lock_guard lock(ui_mutex());
            ContextId pc = get_prompt_context();
            pc.open();
            get_prompt_confirm_button()->handle_event(Event::click(0, 0));
            get_prompt_cancel_button()->handle_event(Event::click(0, 0));
            pc.close();
        }
    });
    for (int round = 0; round < 10000; ++round) {
        // The rounds mix three paths: replacing a prompt, closing it on every third round, and
        // putting a notice over it on every fifth. Round 0 takes all of them, round 1 just the
        // first. The focus argument alternates as well.
        open_choice_prompt("Q", "T", "Y", "N", [&] { ++actions; }, [&] { ++actions; }, ButtonStyle::Success,
                           ButtonStyle::Danger, round % 2 == 0);
        if (round % 3 == 0) close_prompt();
        if (round % 5 == 0) open_notice_prompt("W", "...");
    }
    // The thread is joined before the final close and before the counter goes out of scope, since
    // the stored actions hold a reference to it.
    stop = true;
    present.join();
    close_prompt();
    // The exact total depends on how the threads interleave, so just a lower bound can be checked.
    // Finishing at all is the main result.
    EXPECT_GT(actions.load(), 0);
}

}  // namespace
}  // namespace zoviui
