/*
 * Drives the widgets and reads back their local style properties, state and callback reports.
 * Tests act in three ways: real mouse and key input through the engine, named styles switched by
 * hand, and events passed straight to handle_event. Input by position needs an up-to-date layout,
 * while queued texts and updates need a call to frame(). Created elements hang under root_ and
 * stay there until TearDown clears it, unless a test removes them itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "widget_test_support.h"

namespace zoviui {
namespace {

using test::WidgetTest;
using P = uie::PropertyId;
using theme::color;


// Helpers that read what a widget has set on itself. One border side stands for all four, and
// alpha 0 can mean either transparent or unset.
class Widgets : public WidgetTest {
protected:
    int border_alpha(Element* e) { return local_colour(e, P::BorderTopColor).alpha; }
    int background_alpha(Element* e) { return local_colour(e, P::BackgroundColor).alpha; }
    // Returns the bare number without its unit, so 100 percent reads as 100. An unset property
    // gives -1, which no size in these tests equals.
    float length(Element* e, P id) {
        const uie::Property* p = local(e, id);
        return p != nullptr ? p->GetFloat() : -1.0f;
    }
    // Moves the mouse over the element, `inset` pixels in from its left edge (the centre when
    // negative): the element itself is then the target, not a child drawn over its middle.
    void hover(Element* e, float inset = -1) {
        engine_->Update();
        const uie::Vector2f o = e->base->GetAbsoluteOffset(uie::BoxArea::Border);
        const uie::Vector2f s = e->base->GetBox().GetSize(uie::BoxArea::Border);
        // With the element at x = 10, an inset of 1.5 gives 11.5, which the cast below cuts to
        // pixel 11.
        const float x = inset < 0 ? o.x + s.x / 2 : o.x + inset;
        input([&](uie::Context& c) { c.ProcessMouseMove(int(x), int(o.y + s.y / 2), 0); });
    }
    void unhover() {
        input([&](uie::Context& c) { c.ProcessMouseLeave(); });
    }
    static uie::Colourb theme_rgb(color c, int a) { return theme_colour(c, a); }
};

// The border is taken off the content height so that the outer height equals the nominal size: 72
// - 2 * 1.1 = 69.8, and the two borders bring it back to 72. Padding is reduced likewise, 12 to
// 9.8 and 24 to 21.8.
TEST_F(Widgets, ButtonGeometryBySize) {
    const float bw = theme::border_width;
    struct Case {
        int size;
        float padding;
        theme::Typography label;
    } cases[] = {
        {32, 12 - 2 * bw, theme::Typography::LabelSM},
        {48, 12 - 2 * bw, theme::Typography::Body},
        {56, 24 - 2 * bw, theme::Typography::Header4},
        {72, 24 - 2 * bw, theme::Typography::Header4},
    };
    for (const Case& c : cases) {
        auto* b = context_.create_element<Button>(root_, std::string("Go"), ButtonStyle::Primary, c.size);
        EXPECT_NEAR(length(b, P::PaddingLeft), c.padding, 1e-4) << c.size;
        EXPECT_NEAR(length(b, P::PaddingRight), c.padding, 1e-4) << c.size;
        EXPECT_NEAR(length(b, P::Height), c.size - 2 * bw, 1e-4) << c.size;
        EXPECT_NEAR(length(b, P::MaxHeight), c.size - 2 * bw, 1e-4) << c.size;
        // Compared with the typography table, not a literal, so a changed font size in the theme
        // does not break this test.
        EXPECT_FLOAT_EQ(length(b->get_label(), P::FontSize), theme::get_typography(c.label)->size) << c.size;
    }
    // With the size left out, the results are those of size 72.
    auto* defaulted = context_.create_element<Button>(root_, std::string("Go"), ButtonStyle::Primary);
    EXPECT_NEAR(length(defaulted, P::Height), 69.8f, 1e-4);
    EXPECT_NEAR(length(defaulted, P::PaddingLeft), 21.8f, 1e-4);
}

// Each case gives the border and background alphas at rest and under hover. Five styles use fixed
// alphas, while Elevated and Basic take theirs from the theme table.
TEST_F(Widgets, ButtonColourStepsByStyle) {
    auto a = [](color c) { return int(theme::get_theme_color(c)->a); };
    struct Case {
        ButtonStyle style;
        color k;
        int own_b, own_bg, hov_b, hov_bg;
    } cases[] = {
        {ButtonStyle::Primary, color::Primary, 204, 13, 255, 77},
        {ButtonStyle::Secondary, color::Secondary, 204, 13, 255, 77},
        {ButtonStyle::Success, color::Success, 204, 13, 255, 77},
        {ButtonStyle::Warning, color::Warning, 204, 13, 255, 77},
        {ButtonStyle::Danger, color::Danger, 204, 13, 255, 77},
        {ButtonStyle::Elevated, color::Elevated, a(color::ElevatedBorder), a(color::ElevatedSoft),
         a(color::ElevatedBorderHard), a(color::Elevated)},
        {ButtonStyle::Basic, color::Elevated, 0, 0, a(color::Elevated), a(color::Elevated)},
    };
    for (const Case& c : cases) {
        auto* b = context_.create_element<Button>(root_, std::string("Go"), c.style, 72);
        // Compares red, green and blue too, so a Basic button must carry the Elevated colour even
        // at alpha 0.
        EXPECT_EQ(local_colour(b, P::BorderTopColor), theme_rgb(c.k, c.own_b)) << int(c.style);
        EXPECT_EQ(local_colour(b, P::BackgroundColor), theme_rgb(c.k, c.own_bg)) << int(c.style);
        EXPECT_EQ(local_colour(b, P::BorderLeftColor), theme_rgb(c.k, c.own_b));
        // Switches the named style directly, so no layout or pointer is involved.
        b->set_style_enabled("hover", true);
        EXPECT_EQ(border_alpha(b), c.hov_b) << int(c.style);
        EXPECT_EQ(background_alpha(b), c.hov_bg) << int(c.style);
        // Removes the button so that the next case starts with an empty root.
        root_->remove_child(b->resource_id, true);
    }
}

TEST_F(Widgets, PrimaryButtonStatesThroughRealHoverAndDisable) {
    auto* b = context_.create_element<Button>(root_, std::string("Start"), ButtonStyle::Primary, 72);
    int presses = 0;
    b->add_pressed_callback([&] { ++presses; });
    // The pointer stays here while the button is disabled below, which makes the hover and
    // disabled states hold together.
    hover(b);
    EXPECT_EQ(border_alpha(b), 255);
    EXPECT_EQ(background_alpha(b), 77);
    b->set_enabled(false);
    // The combined look has a quarter of the hover alphas, rounded down: 255 / 4 = 63 and 77 / 4 =
    // 19.
    EXPECT_EQ(border_alpha(b), 63);
    EXPECT_EQ(background_alpha(b), 19);
    EXPECT_EQ(local_colour(b, P::Color), theme_rgb(color::Text, 128));
    unhover();
    // Without hover the plain disabled look applies, a quarter of the resting alphas: 204 / 4 = 51
    // and 13 / 4 = 3.
    EXPECT_EQ(border_alpha(b), 51);
    EXPECT_EQ(background_alpha(b), 3);
    EXPECT_EQ(local_colour(b, P::Color), theme_rgb(color::TextDim, 128));
    hover(b);  // a disabled button takes no hover look
    EXPECT_FALSE(b->is_style_enabled("hover"));
    click(b);
    EXPECT_EQ(presses, 0);
    b->set_enabled(true);
    // Only this press is counted, which shows that the click made while disabled was dropped and
    // not kept for later.
    click(b);
    EXPECT_EQ(presses, 1);
}

// Value 7 lies just past the last style. The button gives up on colours before it registers its
// named styles, so turning on hover has nothing to apply either.
TEST_F(Widgets, ButtonStyleOutsideTheTableGetsNoColours) {
    auto* b = context_.create_element<Button>(root_, std::string("?"), static_cast<ButtonStyle>(7), 72);
    EXPECT_EQ(local(b, P::BackgroundColor), nullptr);
    EXPECT_EQ(local(b, P::BorderTopColor), nullptr);
    b->set_style_enabled("hover", true);
    EXPECT_EQ(local(b, P::BackgroundColor), nullptr);
}

TEST_F(Widgets, IconButtonIconWidthsAndRadius) {
    const float bw = theme::border_width;
    struct Case {
        int size;
        float icon;
    } cases[] = {{20, 16}, {32, 24}, {56, 32}, {72, 40}};
    // Size 56 has no entry of its own in the icon width table and takes the default, 32.
    for (const Case& c : cases) {
        auto* b = context_.create_element<IconButton>(root_, std::string("icons/X.svg"), ButtonStyle::Basic, c.size);
        EXPECT_FLOAT_EQ(length(b->get_icon(), P::Width), c.icon) << c.size;
        // Half the content side makes the button round: for size 32 this is 29.8 / 2 = 14.9.
        EXPECT_NEAR(length(b, P::BorderTopLeftRadius), (c.size - 2 * bw) / 2, 1e-4);
        EXPECT_NEAR(length(b, P::Width), c.size - 2 * bw, 1e-4);
    }
    auto* b = context_.create_element<IconButton>(root_, std::string("icons/X.svg"), ButtonStyle::Basic, 32);
    engine_->Update();
    b->focus();
    hover(b, 1.5f);  // the 24-wide icon leaves 2.9 px at each side
    EXPECT_TRUE(b->is_style_enabled("hover"));
    // The icon has a colour of its own, which the button changes on hover and focus events.
    EXPECT_EQ(local_colour(b->get_icon(), P::Color), theme_rgb(color::Text, -1));
    unhover();  // still focused, the icon dims on losing hover
    // The last event decides the icon colour, so the focus that remains does not keep it bright.
    EXPECT_EQ(local_colour(b->get_icon(), P::Color), theme_rgb(color::TextDim, -1));
}

TEST_F(Widgets, PillButtonPaddingAndIcons) {
    struct Case {
        int size;
        // Sizes 48 and 56 share padding 16 and icon 32. At 32 the icon is smaller than at 20, so
        // the values do not simply grow with the size.
        float padding, icon;
    } cases[] = {{20, 2, 16}, {32, 6, 12}, {48, 16, 32}, {72, 16, 40}, {56, 16, 32}};
    for (const Case& c : cases) {
        auto* p = context_.create_element<PillButton>(root_, std::string("P1"), std::string("icons/Keyboard.svg"),
                                                      ButtonStyle::Primary, c.size);
        EXPECT_FLOAT_EQ(length(p, P::PaddingLeft), c.padding) << c.size;
        EXPECT_FLOAT_EQ(length(p->get_icon(), P::Height), c.icon) << c.size;
        EXPECT_FLOAT_EQ(length(p->get_label(), P::MarginLeft), 8.0f);
    }
    auto* icon_only = context_.create_element<PillButton>(root_, std::string(), std::string("icons/X.svg"),
                                                          ButtonStyle::Primary, 32);
    // Without text no label is made at all, so callers must expect null here.
    EXPECT_EQ(icon_only->get_label(), nullptr);
    auto* text_only = context_.create_element<PillButton>(root_, std::string("Text"), std::string(),
                                                          ButtonStyle::Primary, 32);
    // The margin of 8 separates a label from the icon before it; with no icon it is not set.
    EXPECT_EQ(local(text_only->get_label(), P::MarginLeft), nullptr);
    auto* neutral = context_.create_element<PillButton>(root_, std::string("N"), std::string(),
                                                        static_cast<ButtonStyle>(9), 48);
    // Outside the style table the border is set to transparent but the background is left unset,
    // which is why the two checks differ.
    EXPECT_EQ(local_colour(neutral, P::BorderTopColor), theme_rgb(color::Transparent, -1));
    EXPECT_EQ(local(neutral, P::BackgroundColor), nullptr);
    int presses = 0;
    neutral->add_pressed_callback([&] { ++presses; });
    // Being disabled must stop presses for a style without colours too.
    neutral->set_enabled(false);
    click(neutral);
    EXPECT_EQ(presses, 0);
}

// Counts the Update events that reach the toggle, so that a test can tell an animation that has
// ended from one that still asks for frames.
class CountingToggle : public Toggle {
public:
    CountingToggle(ResourceId id, Element* parent) : Toggle(id, parent, 0) {}
    int updates = 0;

protected:
    void process_event(const Event& e) override {
        if (e.type == EventType::Update) ++updates;
        // Passed on to the toggle, as the knob would not move without it.
        Toggle::process_event(e);
    }
};

TEST_F(Widgets, ToggleAnimatesOnTheUiClockAndStops) {
    auto* t = context_.create_element<CountingToggle>(root_);
    std::vector<bool> calls;
    bool checked_look_at_call = true;
    t->add_checked_callback([&](bool v) {
        calls.push_back(v);
        checked_look_at_call = t->is_style_enabled("checked");
    });
    frame();  // the creation Update
    // The knob rests at 6 when off and at 34 when on, a travel of 28.
    EXPECT_FLOAT_EQ(t->get_knob_left(), 6.0f);
    click(t);
    EXPECT_EQ(calls, std::vector<bool>{true});
    EXPECT_FALSE(checked_look_at_call);  // callbacks run before the checked look
    EXPECT_TRUE(t->is_style_enabled("checked"));
    double elapsed = 0;
    int frames = 0;
    // The limit of 100 frames turns a stuck animation into a failed check below instead of an
    // endless loop.
    while (t->get_knob_left() < 34.0f && frames < 100) {
        advance_ms(16);
        elapsed += 16;
        frame();
        ++frames;
    }
    EXPECT_FLOAT_EQ(t->get_knob_left(), 34.0f);
    // Time moves in steps of 16 ms, so the end is seen up to one step late. Of the multiples of
    // 16, the two bounds let only 32 and 48 pass.
    EXPECT_LE(elapsed, 38.0 + 16.0);
    EXPECT_GE(elapsed, 32.0);
    const int updates = t->updates;
    for (int i = 0; i < 3; ++i) {
        advance_ms(16);
        frame();
    }
    // Three more frames bring no further Update: the toggle stops asking once the knob has
    // arrived.
    EXPECT_EQ(t->updates, updates);
    EXPECT_EQ(calls.size(), 1u);
    // A change from code puts the knob in place at once and reports nothing, unlike a click.
    t->set_checked(false);
    EXPECT_FLOAT_EQ(t->get_knob_left(), 6.0f);
    EXPECT_EQ(calls.size(), 1u);
    t->set_enabled(false);
    click(t);
    EXPECT_FALSE(t->is_checked());
}

// A toggle disabled while checked keeps the checked colours at alpha 128 on its border, track and
// knob. In the icon toggle, opacity shows which side is chosen: 1 for the current icon and 0.5 for
// the other.
TEST_F(Widgets, ToggleDisabledWhileCheckedAndIconToggleOpacities) {
    auto* t = context_.create_element<Toggle>(root_, 0);
    t->set_checked(true);
    t->set_enabled(false);
    EXPECT_EQ(local_colour(t, P::BorderTopColor), theme_rgb(color::Primary, 128));
    EXPECT_EQ(local_colour(t->get_track(), P::BorderTopColor), theme_rgb(color::Primary, 128));
    EXPECT_EQ(local_colour(t->get_knob(), P::BackgroundColor), theme_rgb(color::PrimaryD, 128));
    auto* it = context_.create_element<IconToggle>(root_, "icons/Keyboard.svg", "icons/Cont.svg", 0);
    // The unchecked icon toggle has a Secondary border, so it does not look switched off.
    EXPECT_EQ(local_colour(it, P::BorderTopColor), theme_rgb(color::Secondary, -1));
    it->set_checked(true);
    EXPECT_FLOAT_EQ(local(it->get_first_icon(), P::Opacity)->GetFloat(), 0.5f);
    EXPECT_FLOAT_EQ(local(it->get_second_icon(), P::Opacity)->GetFloat(), 1.0f);
    it->set_checked(false);
    EXPECT_FLOAT_EQ(local(it->get_first_icon(), P::Opacity)->GetFloat(), 1.0f);
    EXPECT_FLOAT_EQ(local(it->get_second_icon(), P::Opacity)->GetFloat(), 0.5f);
}

TEST_F(Widgets, FocusBorderPulsesOnlyWhileItsParentHasFocus) {
    auto* b = context_.create_element<Button>(root_, std::string("Go"), ButtonStyle::Primary, 48);
    auto* other = context_.create_element<Button>(root_, std::string("Other"), ButtonStyle::Primary, 48);
    Element* ring = nullptr;
    // The button creates the ring itself, so the test finds it among the children by type name.
    for (Element* c : b->get_children())
        if (c->get_type_name() == "FocusBorder") ring = c;
    ASSERT_NE(ring, nullptr);
    frame();
    EXPECT_EQ(border_alpha(ring), 0);
    b->focus();
    // Moves off time 0, so the ring has to show a colour from partway through the pulse.
    advance_ms(100);
    frame();
    // The clock has not moved since the frame, so the same period of 750 gives the colour the ring
    // was drawn with.
    const std::uint32_t pulse = get_pulse_color(750);
    // Unpacks red from the lowest byte up to alpha in the highest.
    EXPECT_EQ(local_colour(ring, P::BorderTopColor),
              uie::Colourb(pulse & 0xFF, (pulse >> 8) & 0xFF, (pulse >> 16) & 0xFF, pulse >> 24));
    // Focus moves to the other button, and the ring takes that in at the next frame.
    other->focus();
    frame();
    EXPECT_EQ(border_alpha(ring), 0);
    frame();  // still refreshed every frame
    EXPECT_EQ(border_alpha(ring), 0);
}

// Enum values outside the known ones must leave out the properties that depend on them and still
// give a usable element.
TEST_F(Widgets, LabelStylesAndContainers) {
    auto* plain = context_.create_element<Label>(root_, std::string("x"), static_cast<LabelStyle>(9));
    EXPECT_EQ(local(plain, P::FontSize), nullptr);
    // Label text is queued, so the engine's markup holds it only after a frame.
    frame();
    EXPECT_EQ(plain->base->GetInnerRML(), "x");
    // Direction 2 is neither axis: no overflow is set, but the size of 100 percent still is.
    auto* scroll = context_.create_element<ScrollContainer>(root_, static_cast<ScrollDirection>(2));
    EXPECT_EQ(local(scroll, P::OverflowX), nullptr);
    EXPECT_EQ(local(scroll, P::OverflowY), nullptr);
    EXPECT_FLOAT_EQ(length(scroll, P::Width), 100.0f);
    auto* vertical = context_.create_element<ScrollContainer>(root_, ScrollDirection::Vertical);
    EXPECT_EQ(local(vertical, P::OverflowY)->GetKeyword(), 2);
}

TEST_F(Widgets, RadioSelectsAndReportsIndices) {
    auto* r = context_.create_element<Radio>(root_);
    std::vector<std::uint32_t> changes;
    r->add_index_changed_callback([&](std::uint32_t i) { changes.push_back(i); });
    // With no options the value is 0, so an index of 0 does not prove that an option exists.
    EXPECT_EQ(std::get<std::uint32_t>(r->get_input_value()), 0u);
    for (const char* l : {"Low", "Medium", "High"}) r->add_option(l);
    frame();
    // The first option is selected by default and is also where focus goes first.
    EXPECT_TRUE(r->get_options()[0]->is_style_enabled("checked"));
    EXPECT_TRUE(r->get_options()[0]->is_primary_focus);
    // A number with a fraction is cut, not rounded: 2.9 selects index 2. Setting the value from
    // code does not call the callback.
    r->set_input_value(2.9);
    EXPECT_EQ(r->get_index(), 2u);
    EXPECT_TRUE(r->get_options()[2]->is_style_enabled("checked"));
    EXPECT_FALSE(r->get_options()[0]->is_style_enabled("checked"));
    EXPECT_TRUE(changes.empty());
    r->set_index(2);
    click(r->get_options()[2]);  // already selected
    EXPECT_TRUE(changes.empty());
    // A click on another option selects it, reports it once and moves the focus there.
    click(r->get_options()[1]);
    EXPECT_EQ(changes, std::vector<std::uint32_t>{1});
    EXPECT_EQ(context_.get_focused_element(), r->get_options()[1]);
    frame();
    EXPECT_EQ(r->get_options()[1]->base->GetInnerRML(), "Medium");
    // A disabled radio's options neither select nor light up under the pointer, as every
    // pressable element.
    r->set_enabled(false);
    frame();
    // Passed straight to the option, past the engine's own handling, so the option itself has to
    // refuse it.
    r->get_options()[0]->handle_event(Event::click(0, 0));
    EXPECT_EQ(changes, std::vector<std::uint32_t>{1});
    r->get_options()[0]->handle_event(Event::hover(true));
    EXPECT_FALSE(r->get_options()[0]->is_style_enabled("hover"));
    EXPECT_TRUE(r->get_options()[0]->is_style_enabled("disabled"));
}

// Integer sliders round to the nearest step, halves up: 12.4 / 5 = 2.48 gives 10 and 12.5 / 5 =
// 2.5 gives 15. Step 0 means no snapping, so 37.9 is stored whole and only the label cuts it to
// 37%.
TEST_F(Widgets, SliderSnapsFormatsAndMends) {
    struct Case {
        SliderType type;
        double step;
        int precision;
        double set;
        double stored;
        const char* label;
    } cases[] = {
        {SliderType::Integer, 5, 0, 12.4, 10, "10"},
        {SliderType::Integer, 5, 0, 12.5, 15, "15"},
        {SliderType::Percent, 0, 0, 37.9, 37.9, "37%"},
        {SliderType::Double, 0, 2, 1, 1, "1.00"},
    };
    for (const Case& c : cases) {
        auto* s = context_.create_element<Slider>(root_, c.type);
        // A new slider starts at 50, before any step or precision is set.
        EXPECT_EQ(s->get_label_text(), c.type == SliderType::Percent ? "50%" : "50");
        s->set_step_value(c.step);
        s->set_precision(c.precision);
        s->set_value(c.set);
        EXPECT_DOUBLE_EQ(s->get_value(), c.stored);
        EXPECT_EQ(s->get_label_text(), c.label);
    }
    auto* s = context_.create_element<Slider>(root_, SliderType::Integer);
    std::vector<double> values;
    s->add_value_changed_callback([&](double v) { values.push_back(v); });
    s->set_value(150);
    // A value past max leaves the thumb at the end of the track.
    EXPECT_FLOAT_EQ(s->get_thumb_percent(), 100.0f);
    s->set_step_value(10);
    s->handle_event(Event::navigate(NavDirection::Right));
    // The set to 150 and the step to the right together give exactly one report, and it is held to
    // the max of 100.
    EXPECT_EQ(values, std::vector<double>{100});
    // Schemas are outside input: max equal to min gives fraction 0, not NaN.
    s->set_min_value(5);
    s->set_max_value(5);
    s->set_value(30);
    EXPECT_FLOAT_EQ(s->get_thumb_percent(), 0.0f);
    EXPECT_FALSE(std::isnan(s->get_thumb_percent()));
    // A track without width (the element is hidden) takes no press.
    s->set_min_value(0);
    s->set_max_value(100);
    s->hide();
    // Lays the slider out again so that hiding it takes effect on the track width, which the next
    // call depends on.
    engine_->Update();
    s->set_value_from_mouse(10);
    EXPECT_DOUBLE_EQ(s->get_value(), 30);
    s->show();
    engine_->Update();
    // A NaN position must not reach the value: NaN fails every comparison, so a later range check
    // could not catch it.
    s->set_value_from_mouse(NAN);
    EXPECT_DOUBLE_EQ(s->get_value(), 30);
    // A press on the thumb only focuses; one at the line's right end gives max.
    const double before = s->get_value();
    click(s->get_thumb());
    EXPECT_DOUBLE_EQ(s->get_value(), before);
    EXPECT_EQ(context_.get_focused_element(), s);
    // The track position is read next and needs a current layout.
    engine_->Update();
    const float right = s->get_track()->get_absolute_left() + s->get_track()->get_client_width();
    // 50 pixels past the right end is held to the end of the line and gives max, 100.
    s->set_value_from_mouse(right + 50);
    EXPECT_DOUBLE_EQ(s->get_value(), 100);
}

TEST_F(Widgets, TextInputMasksAndReportsTyping) {
    // The flag says whether the text is visible; false gives a password field.
    auto* secret = context_.create_element<TextInput>(root_, false);
    EXPECT_EQ(secret->base->GetAttribute("type"), "password");
    auto* t = context_.create_element<TextInput>(root_, true);
    std::vector<std::string> texts;
    t->add_text_changed_callback([&](const std::string& s) { texts.push_back(s); });
    t->set_text("preset");
    // Text set from code goes into the value attribute without a report; only typing reports.
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(t->base->GetAttribute("value"), "preset");
    t->set_text("");
    engine_->Update();
    t->focus();
    EXPECT_TRUE(t->is_style_enabled("focus"));
    // Types three letters and deletes the last one, which must leave "ab".
    input([&](uie::Context& c) {
        c.ProcessTextInput(std::string("abc"));
        c.ProcessKeyDown(uie::Input::KI_BACK, 0);
    });
    // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "ab");
    EXPECT_EQ(t->get_text(), "ab");
}

TEST_F(Widgets, TabSetCases) {
    auto* tabs = context_.create_element<TabSet>(root_);
    std::vector<int> changes;
    tabs->set_change_callback([&](int i) { changes.push_back(i); });
    // With no tabs there is nothing to find, and -1 says so.
    EXPECT_EQ(tabs->get_next_enabled_tab(-1, 1), -1);
    for (const char* n : {"General", "Video", "Audio"}) tabs->add_tab(n);
    // The first tab added becomes active by itself, without a report.
    EXPECT_EQ(tabs->get_active_index(), 0);
    EXPECT_TRUE(tabs->get_tabs()[0]->is_active());
    EXPECT_TRUE(changes.empty());
    // Neither call changes anything: tab 0 is already active and index 3 is one past the end.
    tabs->set_active_tab(0, true);
    tabs->set_active_tab(3, true);
    EXPECT_TRUE(changes.empty());
    click(tabs->get_tabs()[1]);
    EXPECT_EQ(changes, std::vector<int>{1});
    tabs->set_tab_enabled(0, false);  // inactive: the active one stays
    EXPECT_EQ(tabs->get_active_index(), 1);
    tabs->set_tab_enabled(0, true);
    EXPECT_EQ(local_colour(tabs->get_tabs()[0]->get_underline(), P::BackgroundColor),
              theme_rgb(color::Transparent, -1));
    tabs->set_tab_enabled(0, false);
    // Disabling the active tab passes activity on to the next enabled one. Tab 0 is already
    // disabled, so only 2 is left.
    tabs->set_tab_enabled(1, false);
    EXPECT_EQ(tabs->get_active_index(), 2);
    // The walk wraps round, from 2 through 0 and 1 back to 2, and may return the tab it started
    // from.
    EXPECT_EQ(tabs->get_next_enabled_tab(2, 1), 2);
    tabs->set_tab_enabled(2, false);
    EXPECT_EQ(tabs->get_active_index(), -1);
    // One click and two forced moves; losing the last enabled tab is reported as -1.
    EXPECT_EQ(changes, (std::vector<int>{1, 2, -1}));
    // No tab enabled: the walk from -1 ends after one round.
    EXPECT_EQ(tabs->get_next_enabled_tab(-1, 1), -1);
    EXPECT_EQ(tabs->get_next_enabled_tab(-1, -1), -1);
    EXPECT_EQ(tabs->get_next_enabled_tab(1, 1), -1);
    EXPECT_EQ(local(tabs->get_tabs()[2], P::Display)->GetKeyword(), 0);
}

TEST_F(Widgets, SelectMarksDuplicatesAndReportsTheLaterOne) {
    std::vector<SelectOption> options = {{"One", "1", 2}, {"Two", "2", 2}, {"Also two", "2", 2}};
    auto* empty = context_.create_element<Select>(root_, options, std::string());
    // Index -1 stands for no selection, and then no option may carry the active style.
    EXPECT_EQ(empty->get_selected_index(), -1);
    for (Option* o : empty->get_option_elements()) EXPECT_FALSE(o->is_style_enabled("active"));
    auto* s = context_.create_element<Select>(root_, options, std::string("1"));
    EXPECT_EQ(s->get_selected_index(), 0);
    EXPECT_TRUE(s->get_option_elements()[0]->is_style_enabled("active"));
    std::vector<int> reported;
    // Two options share the value "2". Both get the active style, and the later one, index 2, is
    // reported.
    s->add_change_callback([&](SelectOption& o, int i) {
        reported.push_back(i);
        EXPECT_EQ(o.value, "2");
    });
    s->handle_event(Event::text("2"));
    EXPECT_EQ(reported, std::vector<int>{2});
    EXPECT_FALSE(s->get_option_elements()[0]->is_style_enabled("active"));
    EXPECT_TRUE(s->get_option_elements()[1]->is_style_enabled("active"));
    EXPECT_TRUE(s->get_option_elements()[2]->is_style_enabled("active"));
    // A value that no option has is ignored: no report, and the selection stays as it was.
    s->handle_event(Event::text("nothing"));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(s->get_selected_index(), 2);
    // The caret follows the open state of the list.
    frame();
    // Opens the list on the engine's own control with the context closed, as for input. The cast
    // gives null if the element is not a select control, and then nothing opens.
    input([&](uie::Context&) {
        if (auto* control = dynamic_cast<uie::ElementFormControlSelect*>(s->base)) control->Open();
    });
    // The caret is turned during the frame, not at the moment the list opens.
    frame();
    const uie::Property* rotation = local(s->get_caret(), P::Transform);
    ASSERT_NE(rotation, nullptr);
    // The rotation is the last primitive of the transform, and its first value is the angle in
    // degrees.
    EXPECT_FLOAT_EQ(rotation->GetTransform()->GetPrimitives().back().values[0].number, 180.0f);
}

}  // namespace
}  // namespace zoviui
