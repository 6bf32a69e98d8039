/*
 * Small element trees are built under a shared widget fixture, driven with synthetic input or
 * direct calls, and checked through what they received and what the engine shows. Recorder keeps
 * the events delivered to it, so a test acts, reads the list and often clears it before the next
 * step. Two trees are in play: the program's own children and the engine elements behind them,
 * reached through base, and several tests check that they agree or differ as intended. Text and
 * focus changes are checked after a frame, since that is when they take effect.
 */
#include <gtest/gtest.h>

#include <vector>

#include "widget_test_support.h"

namespace zoviui {
namespace {

using test::WidgetTest;
using P = uie::PropertyId;

// An element that stores what it is sent and reacts to nothing. The mask it passes on selects the
// event types it wants, and the fixed 100 by 60 size gives the mouse something to hit. The width
// of 100 is also the value the style test expects once no state style overrides it.
class Recorder : public Element {
public:
    Recorder(ResourceId id, Element* parent, std::uint32_t mask, bool text = false)
        : Element(id, parent, mask, "div", text) {
        set_width(100, Unit::Px);
        set_height(60, Unit::Px);
    }
    // Kept in arrival order. Tests clear it between steps so that indexes start again at 0.
    std::vector<Event> events;
    // Drops the payloads so that a whole sequence can be compared with a single vector, which
    // checks count, order and type at once.
    std::vector<EventType> types() const {
        std::vector<EventType> t;
        for (const Event& e : events) t.push_back(e.type);
        return t;
    }

protected:
    void process_event(const Event& e) override { events.push_back(e); }
};

// Return could plausibly be reported as either kind, so the element asks for both and the test can
// tell which one is sent.
constexpr std::uint32_t nav_and_menu = event_bit(EventType::Navigate) | event_bit(EventType::MenuAction);

// A key gives a menu action or nothing here, even though Navigate is also in the mask. Return
// becomes Accept, F16 becomes TabLeft, and the letter A makes no event.
TEST_F(WidgetTest, ReturnWithNavigateAndMenuActionGivesOnlyAccept) {
    auto* e = context_.create_element<Recorder>(root_, nav_and_menu | event_bit(EventType::Focus));
    e->set_focusable();
    engine_->Update();
    input([&](uie::Context&) { ASSERT_TRUE(e->focus()); });
    // Focus is in the mask too, so whatever gaining the focus recorded is dropped before the first
    // key.
    e->events.clear();
    key(uie::Input::KI_RETURN);
    // Comparing the whole list also proves that it holds exactly one event, which makes the read
    // of events[0] below valid.
    ASSERT_EQ(e->types(), std::vector<EventType>{EventType::MenuAction});
    EXPECT_EQ(std::get<EventMenuAction>(e->events[0].variant).action, MenuAction::Accept);
    e->events.clear();
    key(uie::Input::KI_F16);
    ASSERT_EQ(e->types(), std::vector<EventType>{EventType::MenuAction});
    EXPECT_EQ(std::get<EventMenuAction>(e->events[0].variant).action, MenuAction::TabLeft);
    e->events.clear();
    key(uie::Input::KI_A);
    EXPECT_TRUE(e->events.empty());
}

// Four raw engine events go in and one comes out. Buttons 3 and 4 are dropped, and so is the event
// without a button; only the release of button 2 is delivered.
TEST_F(WidgetTest, MouseButtonsOutsideTheThreeMakeNoEvent) {
    auto* e = context_.create_element<Recorder>(root_, event_bit(EventType::MouseButton));
    engine_->Update();
    input([&](uie::Context&) {
        e->base->DispatchEvent("mousedown", {{"button", 3}, {"mouse_x", 1.0f}});
        e->base->DispatchEvent("mousedown", {{"button", 4}});
        // With no parameters, the missing button must not be read as button 0, which would add a
        // second event to the list.
        e->base->DispatchEvent("mousedown", {});
        e->base->DispatchEvent("mouseup", {{"button", 2}, {"mouse_x", 5.0f}, {"mouse_y", 6.0f}});
    });
    // An assertion rather than an expectation, because events[0] is read next.
    ASSERT_EQ(e->events.size(), 1u);
    const auto& b = std::get<EventMouseButton>(e->events[0].variant);
    EXPECT_EQ(b.button, 2u);
    EXPECT_FALSE(b.pressed);
    EXPECT_FLOAT_EQ(b.x, 5.0f);
    EXPECT_FLOAT_EQ(b.y, 6.0f);
}

TEST_F(WidgetTest, ClicksBubbleToAncestorsHoverDoesNot) {
    const std::uint32_t mask = event_bit(EventType::Click) | event_bit(EventType::Hover);
    auto* outer = context_.create_element<Recorder>(root_, mask);
    auto* inner = context_.create_element<Recorder>(outer, mask);
    // The inner element is 60 high, so a height of 200 leaves part of the outer one uncovered for
    // the mouse move to y 150 below.
    outer->set_height(200, Unit::Px);
    click(inner);
    EXPECT_EQ(inner->types(), (std::vector<EventType>{EventType::Hover, EventType::Click}));
    // The outer element saw the mouse enter it first (its own target phase), then the bubbled click.
    ASSERT_FALSE(outer->events.empty());
    // Only the last entry is fixed here, because the hover that comes before the click is counted
    // separately.
    EXPECT_EQ(outer->types().back(), EventType::Click);
    int hovers = 0;
    // The comparison yields 0 or 1, so the sum is the number of hover events.
    for (EventType t : outer->types()) hovers += t == EventType::Hover;
    outer->events.clear();
    // The point at x 5, y 150 is below the inner element but still within the outer one's 200
    // pixels, so the mouse leaves one and stays in the other.
    input([&](uie::Context& c) { c.ProcessMouseMove(5, 150, 0); });
    // Moving from the inner element to the outer one: the inner one's mouseout does not reach it.
    EXPECT_EQ(outer->types(), std::vector<EventType>{EventType::Hover});
    // Had the inner element's hover bubbled as the click does, the outer one would have counted
    // more than its own.
    EXPECT_LE(hovers, 1);
}

TEST_F(WidgetTest, TextIsEscapedAndOnlyWhereTextIsAllowed) {
    auto* label = context_.create_element<Label>(root_, std::string("a<b & c\n"), LabelStyle::Normal);
    auto* quoted = context_.create_element<Label>(root_, std::string("say \"hi\" 'x'"), LabelStyle::Normal);
    auto* box = context_.create_element<Recorder>(root_, 0u, false);
    // This element was made with its text flag false, so the call leaves its engine content empty,
    // as checked after the frame.
    box->set_text("ignored");
    auto* under_label = context_.create_element<Recorder>(label, 0u, false);
    // The new element is placed under the label in the engine only, so the label's list stays
    // empty and clear_children below has nothing to destroy. That keeps under_label valid for its
    // own destruction.
    EXPECT_TRUE(label->get_children().empty());
    label->clear_children();
    // Not the label's child in the program's tree, so it goes by itself, before the label's text
    // replaces the label's engine children (its engine element among them).
    context_.destroy_resource(under_label);
    // The labels' texts reach the engine in a frame; reading the inner markup earlier would not
    // show them.
    frame();
    // Traced: the less-than sign becomes its entity, the ampersand becomes its own, and the final
    // line feed becomes a break tag.
    EXPECT_EQ(label->base->GetInnerRML(), "a&lt;b &amp; c<br/>");
    EXPECT_EQ(quoted->base->GetInnerRML(), "say &quot;hi&quot; 'x'");
    EXPECT_EQ(box->base->GetInnerRML(), "");
    EXPECT_EQ(Element::escape_text("a<b & c\n"), "a&lt;b &amp; c<br/>");
}

// An element made under a text-carrying parent is not the parent's child in the program's tree:
// when the parent's text replaces its engine children, or the parent goes, the element keeps an
// engine element of its own, out of the tree, until it is destroyed itself.
TEST_F(WidgetTest, ElementsUnderATextParentOutliveItsTextAndItself) {
    const std::uint32_t mask = event_bit(EventType::Click) | event_bit(EventType::Enable);
    auto* label = context_.create_element<Label>(root_, std::string("first"), LabelStyle::Normal);
    auto* under_text = context_.create_element<Recorder>(label, mask);
    // Applying "first" replaces the label's engine children, which is what pushes under_text out
    // of the engine tree.
    frame();
    EXPECT_EQ(label->base->GetInnerRML(), "first");
    ASSERT_NE(under_text->base, nullptr);
    EXPECT_EQ(under_text->base->GetParentNode(), nullptr);
    // Style and enable calls must still work on the detached element, because base stays valid.
    under_text->set_width(10, Unit::Px);
    under_text->set_enabled(false);
    EXPECT_TRUE(under_text->base->HasAttribute("disabled"));

    // This label has no text, so its engine child is detached by the label's removal instead.
    auto* doomed = context_.create_element<Label>(root_, LabelStyle::Normal);
    auto* under_doomed = context_.create_element<Recorder>(doomed, mask);
    auto* grandchild = context_.create_element<Recorder>(under_doomed, mask);
    frame();
    ASSERT_TRUE(root_->remove_child(doomed->resource_id, true));
    frame();
    EXPECT_EQ(under_doomed->get_parent(), nullptr);
    EXPECT_EQ(under_doomed->base->GetParentNode(), nullptr);
    // Only the topmost orphan is detached. What hangs below it stays attached, so disabling
    // under_doomed still reaches the grandchild.
    EXPECT_EQ(grandchild->base->GetParentNode(), under_doomed->base);
    under_doomed->set_enabled(false);
    EXPECT_TRUE(grandchild->base->HasAttribute("disabled"));
    // No parent lists these two, so removing a parent does not free them and the test has to.
    context_.destroy_resource(under_doomed);
    context_.destroy_resource(under_text);

    // Destroyed before its parent: the parent's text and destruction no longer see it.
    auto* kept = context_.create_element<Label>(root_, LabelStyle::Normal);
    context_.destroy_resource(context_.create_element<Recorder>(kept, mask));
    kept->set_text("second");
    frame();
    EXPECT_EQ(kept->base->GetInnerRML(), "second");
    ASSERT_TRUE(root_->remove_child(kept->resource_id, true));
}

TEST_F(WidgetTest, AutofocusIsForgottenWhenItsElementGoes) {
    auto* first = context_.create_element<Recorder>(root_, 0u);
    first->set_focusable();
    context_.set_autofocus_element(first);
    EXPECT_EQ(context_.get_autofocus_element(), first);
    // The second argument asks for destruction as well as removal, so a remembered pointer would
    // be left dangling if the context did not forget it.
    ASSERT_TRUE(root_->remove_child(first->resource_id, true));
    EXPECT_EQ(context_.get_autofocus_element(), nullptr);
    // Showing the context again focuses nothing that has gone.
    context_.close();
    // Hiding and showing are done with the context closed; it is reopened only to ask for the
    // focus.
    hide_context(context_);
    show_context(context_);
    context_.open();
    Element* focused = context_.get_focused_element();
    // The focus may rest on nothing or on the document itself, and either is accepted.
    EXPECT_TRUE(focused == nullptr || focused->base == document_);
}

// Hiding the context above gives the focus back to the element this one remembers only if that
// element can still take it (visible, enabled, focus and tab index auto); else to the autofocus
// element.
TEST_F(WidgetTest, HidingTheContextAboveRestoresOnlyAFocusableRememberedElement) {
    // One way to spoil the remembered element, with the expected outcome. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(Element*);
        bool remembered_gets_it;
    } cases[] = {
        {"unchanged", [](Element*) {}, true},
        {"disabled since", [](Element* e) { e->set_enabled(false); }, false},
        {"out of the tab order since", [](Element* e) { e->set_tab_index_none(); }, false},
        {"not focusable since", [](Element* e) { e->set_focus(Focus::None); }, false},
    };
    for (const Case& c : cases) {
        auto* remembered = context_.create_element<Recorder>(root_, event_bit(EventType::Focus));
        auto* fallback = context_.create_element<Recorder>(root_, event_bit(EventType::Focus));
        remembered->set_focusable();
        fallback->set_focusable();
        context_.set_autofocus_element(fallback);
        engine_->Update();
        input([&](uie::Context&) { ASSERT_TRUE(remembered->focus()); });
        frame();
        // Precondition of each case: the frame after the focus call must have stored this element,
        // otherwise the fallback would win for the wrong reason.
        ASSERT_EQ(context_.get_remembered_focus(), remembered) << c.name;
        // The change comes after the element was remembered, so its fitness has to be judged when
        // the focus is given back, not when it is stored.
        c.change(remembered);
        frame();
        context_.close();
        ContextId above = create_context();
        // Showing and then hiding a second context on top is what triggers the restore in the one
        // below.
        show_context(above);
        hide_context(above);
        context_.open();
        EXPECT_EQ(context_.get_focused_element(), c.remembered_gets_it ? remembered : fallback) << c.name;
        // Removes both elements so that the next case starts with its own pair.
        root_->clear_children();
        frame();
    }
}

// An element counts as enabled only if it and its ancestors are, and an event is sent only when
// that combined state changes. The event counts run 1 after two disabling calls, still 1 after
// enabling the child alone, and 2 after enabling the parent.
TEST_F(WidgetTest, EnablePropagatesOncePerChange) {
    const std::uint32_t mask = event_bit(EventType::Enable);
    auto* parent = context_.create_element<Recorder>(root_, mask);
    auto* child = context_.create_element<Recorder>(parent, mask);
    auto* grandchild = context_.create_element<Recorder>(child, mask);
    parent->set_enabled(false);
    // Repeats the same state on purpose; a second event here would make the size check below fail.
    parent->set_enabled(false);
    for (Recorder* r : {parent, child, grandchild}) {
        ASSERT_EQ(r->events.size(), 1u);
        EXPECT_FALSE(std::get<EventEnable>(r->events[0].variant).active);
        EXPECT_TRUE(r->base->HasAttribute("disabled"));
        EXPECT_FALSE(r->is_enabled());
    }
    // The parent is still disabled, so the child's combined state does not change and no event is
    // sent.
    child->set_enabled(true);
    EXPECT_FALSE(child->is_enabled());
    EXPECT_EQ(child->events.size(), 1u);
    parent->set_enabled(true);
    for (Recorder* r : {parent, child, grandchild}) {
        ASSERT_EQ(r->events.size(), 2u);
        EXPECT_TRUE(std::get<EventEnable>(r->events[1].variant).active);
        EXPECT_FALSE(r->base->HasAttribute("disabled"));
    }
}

// Traced as width and opacity: hover alone gives 10 and 0.5; with focus added, the paired style
// gives 30 and focus gives 0.25; without hover, the width returns to the element's own 100 while
// 0.25 stays.
TEST_F(WidgetTest, StateStylesStackAndPairedNamesNeedBoth) {
    auto* e = context_.create_element<Recorder>(root_, 0u);
    Style hover, focus, both;
    hover.set_opacity(0.5f);
    hover.set_width(10, Unit::Px);
    focus.set_opacity(0.25f);
    both.set_width(30, Unit::Px);
    e->add_style(&hover, "hover");
    e->add_style(&focus, "focus");
    // Applies only while both names are on, and then beats the width of the hover style.
    e->add_style(&both, {"hover", "focus"});
    auto opacity = [&] { return local(e, P::Opacity)->GetFloat(); };
    auto width = [&] { return local(e, P::Width)->GetFloat(); };
    e->set_style_enabled("hover", true);
    EXPECT_FLOAT_EQ(opacity(), 0.5f);
    EXPECT_FLOAT_EQ(width(), 10.0f);
    e->set_style_enabled("focus", true);
    EXPECT_FLOAT_EQ(opacity(), 0.25f);
    EXPECT_FLOAT_EQ(width(), 30.0f);
    // Enabling twice and disabling once must leave the name off, so the state is a flag and not a
    // counter.
    e->set_style_enabled("hover", true);
    e->set_style_enabled("hover", false);
    EXPECT_FALSE(e->is_style_enabled("hover"));
    // The own map wins back the width; the focus opacity stays.
    EXPECT_FLOAT_EQ(width(), 100.0f);
    EXPECT_FLOAT_EQ(opacity(), 0.25f);
    // A name needs no style attached to be switched on and remembered.
    e->set_style_enabled("never-added", true);
    EXPECT_TRUE(e->is_style_enabled("never-added"));
}

TEST_F(WidgetTest, TreeOperations) {
    auto* a = context_.create_element<Recorder>(root_, 0u);
    auto* b = context_.create_element<Recorder>(root_, 0u);
    auto* c = context_.create_element<Recorder>(a, 0u);
    // Removing an element that is not a child returns false and leaves it alone, destroy flag or
    // not; b is used again below.
    EXPECT_FALSE(a->remove_child(b->resource_id, true));
    // Moves c in both trees: a's list empties, b's gains one, and the engine parent follows.
    c->set_parent(b);
    EXPECT_TRUE(a->get_children().empty());
    ASSERT_EQ(b->get_children().size(), 1u);
    EXPECT_EQ(c->base->GetParentNode(), b->base);
    // A search without a match throws rather than returning null.
    EXPECT_THROW(a->get_child_by_tag_name("selectbox"), std::runtime_error);
    EXPECT_TRUE(b->remove_child(c->resource_id, true));
    EXPECT_EQ(b->base->GetNumChildren(), 0);
}

TEST_F(WidgetTest, ColorElementTakesTheThemeColourOfItsAttribute) {
    auto* label = context_.create_element<Label>(root_, std::string(), LabelStyle::Normal);
    // The unsafe variant passes markup through, which a plain label text would escape. One
    // attribute has no value and the other has one, showing that the attribute's name alone picks
    // the colour.
    label->set_text_unsafe("<zovi-color success>Ready</zovi-color> <zovi-color warning=\"x\">Careful</zovi-color>");
    frame();
    // The space between the two tags is a text node of its own, so the coloured elements are
    // children 0 and 2.
    ASSERT_EQ(label->base->GetNumChildren(), 3);
    uie::Element* ready = label->base->GetChild(0);
    uie::Element* careful = label->base->GetChild(2);
    EXPECT_EQ(ready->GetTagName(), "zovi-color");
    const Color* success = theme::get_theme_color(theme::color::Success);
    const Color* warning = theme::get_theme_color(theme::color::Warning);
    EXPECT_EQ(ready->GetComputedValues().color, uie::Colourb(success->r, success->g, success->b, success->a));
    EXPECT_EQ(careful->GetComputedValues().color, uie::Colourb(warning->r, warning->g, warning->b, warning->a));
}

}  // namespace
}  // namespace zoviui
