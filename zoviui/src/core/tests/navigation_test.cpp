/*
 * Checks where focus goes when arrow keys are pressed in vertical lists, grids and freely placed
 * layouts. Each test builds a small tree of containers and fixed-size focusable cells, focuses
 * one, sends keys through the engine's context and compares the focused element. A key that finds
 * no target in a container climbs to the outer ones. Other tests look at remembered focus and tab
 * order, and one calls the search directly on a hand-made navigation tree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "widget_test_support.h"

namespace zoviui {
namespace {

using test::WidgetTest;
using K = uie::Input::KeyIdentifier;

class Cell : public Element {
public:
    // The fixed size, 40 by 20 pixels by default, makes the gaps in the free layout test
    // computable from the left and top values alone.
    Cell(ResourceId id, Element* parent, float w = 40, float h = 20)
        : Element(id, parent, event_bit(EventType::Focus), "div", false) {
        set_focusable();
        set_width(w, Unit::Px);
        set_height(h, Unit::Px);
    }
};

class Navigation : public WidgetTest {
protected:
    Element* box(Element* parent, NavigationType type, FlexDirection direction = FlexDirection::Column) {
        auto* e = context_.create_element<Container>(parent, direction, JustifyContent::FlexStart, 0u);
        e->set_as_navigation_container(type);
        return e;
    }
    std::vector<Cell*> cells(Element* parent, int n) {
        std::vector<Cell*> out;
        for (int i = 0; i < n; ++i) out.push_back(context_.create_element<Cell>(parent));
        return out;
    }
    // The update comes first so that newly created elements are laid out before they take focus.
    // The assertion sits in a lambda, so a failure leaves the lambda and not the test, which goes
    // on and reports further mismatches.
    void focus(Element* e) {
        engine_->Update();
        input([&](uie::Context&) { ASSERT_TRUE(e->focus()); });
    }
    // Presses the key; true when the engine reports it used.
    bool press(K k) {
        bool used = false;
        // ProcessKeyDown returns true when nothing consumed the event, hence the negation.
        input([&](uie::Context& c) { used = !c.ProcessKeyDown(k, 0); });
        return used;
    }
    Element* focused() { return context_.get_focused_element(); }
};

TEST_F(Navigation, ListWithoutAndWithWrap) {
    Element* list = box(root_, NavigationType::Vertical);
    auto c = cells(list, 3);
    focus(c[0]);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), c[1]);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_TRUE(press(uie::Input::KI_DOWN));  // climbs to the Document: used up, focus stays
    EXPECT_EQ(focused(), c[2]);
    // With wrapping on, Down from the last of three cells reaches the first, and Up from there
    // returns to the last.
    list->set_nav_wrapping(true);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), c[0]);
    EXPECT_TRUE(press(uie::Input::KI_UP));
    EXPECT_EQ(focused(), c[2]);
    // The Document's Update remembers the focus.
    frame();
    EXPECT_EQ(context_.get_remembered_focus(), c[2]);
}

TEST_F(Navigation, GridKeepsTheColumnAndClampsToAShorterRow) {
    Element* grid = box(root_, NavigationType::GridColumn);
    Element* row0 = box(grid, NavigationType::GridRow, FlexDirection::Row);
    Element* row1 = box(grid, NavigationType::GridRow, FlexDirection::Row);
    Element* row2 = box(grid, NavigationType::GridRow, FlexDirection::Row);
    auto r0 = cells(row0, 4);
    auto r1 = cells(row1, 2);
    auto r2 = cells(row2, 4);
    // The column index is carried into the next row and clamped to its last cell: index 3 in a row
    // of four becomes index 1 in a row of two.
    focus(r0[3]);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), r1[1]);
    focus(r2[2]);
    EXPECT_TRUE(press(uie::Input::KI_UP));
    EXPECT_EQ(focused(), r1[1]);
    focus(r0[2]);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), r1[1]);
    // The clamped column is what carries on. The walk began in column 2, was cut to 1 by the short
    // row, and stays at 1 in the next row although that row has a column 2.
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), r2[1]);
    // No wrap at a row's end.
    focus(r2[3]);
    // The key counts as used even though focus can't move, the same as at the end of a list
    // without wrapping.
    EXPECT_TRUE(press(uie::Input::KI_RIGHT));
    EXPECT_EQ(focused(), r2[3]);
    EXPECT_TRUE(press(uie::Input::KI_LEFT));
    EXPECT_EQ(focused(), r2[2]);
}

TEST_F(Navigation, FreeLayoutPicksTheNearestAndBreaksTiesBySecondaryGap) {
    Element* outer = box(root_, NavigationType::Vertical);
    Cell* above = context_.create_element<Cell>(outer);
    auto* free = context_.create_element<Element>(outer, 0u, std::string("div"), false);
    free->set_as_navigation_container(NavigationType::Free);
    // Relative positioning makes this container the origin for the absolutely placed cells inside
    // it.
    free->set_position(Position::Relative);
    free->set_height(200, Unit::Px);
    auto place = [&](float x, float y) {
        Cell* c = context_.create_element<Cell>(free);
        c->set_position(Position::Absolute);
        c->set_left(x, Unit::Px);
        c->set_top(y, Unit::Px);
        return c;
    };
    Cell* centre = place(200, 100);
    Cell* left = place(100, 100);
    Cell* right = place(300, 100);
    // Created before the nearer one, so tree order doesn't favour the expected answer. The centre
    // cell spans x 200 to 240 and ends at y 120, so both candidates lie 30 pixels below it.
    // Sideways, the near cell overlaps it with its span of 230 to 270, while this one is 160
    // pixels away.
    Cell* below_far = place(400, 150);   // same vertical gap as below_near
    Cell* below_near = place(230, 150);
    focus(centre);
    EXPECT_TRUE(press(uie::Input::KI_DOWN));
    EXPECT_EQ(focused(), below_near);
    focus(centre);
    EXPECT_TRUE(press(uie::Input::KI_RIGHT));
    EXPECT_EQ(focused(), right);
    // Up: nothing above inside the free layout, so the walk climbs to the outer list.
    focus(left);
    EXPECT_TRUE(press(uie::Input::KI_UP));
    EXPECT_EQ(focused(), above);
    (void)below_far;
}

TEST_F(Navigation, EscapeAndOtherKeysAreNotNavigation) {
    Element* list = box(root_, NavigationType::Vertical);
    auto c = cells(list, 2);
    focus(c[0]);
    // Whether these keys are reported as used is left open. What counts is that focus stays on the
    // first cell.
    press(uie::Input::KI_ESCAPE);
    press(uie::Input::KI_A);
    EXPECT_EQ(focused(), c[0]);
}

TEST_F(Navigation, RememberedFocusIsClearedOnDestroy) {
    auto c = cells(root_, 2);
    focus(c[1]);
    frame();
    ASSERT_EQ(context_.get_remembered_focus(), c[1]);
    // Removing the cell must also drop the context's remembered pointer, which would otherwise
    // refer to a destroyed element.
    root_->remove_child(c[1]->resource_id, true);
    EXPECT_EQ(context_.get_remembered_focus(), nullptr);
}

TEST_F(Navigation, AnEmptyGridRowIsNoTarget) {
    Element* outer = box(root_, NavigationType::Vertical);
    Element* grid = box(outer, NavigationType::GridColumn);
    Element* row0 = box(grid, NavigationType::GridRow, FlexDirection::Row);
    Element* row1 = box(grid, NavigationType::GridRow, FlexDirection::Row);
    auto r0 = cells(row0, 2);
    Cell* after = context_.create_element<Cell>(outer);
    // A navigation tree as a rebuild could leave it: the second row without entries.
    root_->nav_children = {outer};
    outer->nav_children = {grid, after};
    grid->nav_children = {row0, row1};
    row0->nav_children = {r0[0], r0[1]};
    row1->nav_children.clear();
    // The request starts at the second of two cells in the first row, going down. The row below
    // has no entries, so the search must leave the grid and return the next entry of the outer
    // list, not null or the empty row.
    NavigationRequest down{r0[1], 1, 2, NavDirection::Down};
    EXPECT_EQ(root_->find_next(down, r0[1]), after);
}

TEST_F(Navigation, FocusInAJustHiddenContainerUsesNoKeyAndEndsNothing) {
    Element* list = box(root_, NavigationType::Vertical);
    auto c = cells(list, 2);
    Cell* other = context_.create_element<Cell>(root_);
    focus(c[0]);
    // No frame runs between hiding and the key press, so focus still sits inside a container that
    // can no longer be navigated. The press must end in a logged message and not in a crash.
    list->hide();
    testing::internal::CaptureStderr();
    press(uie::Input::KI_DOWN);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ui] navigation: This should never ever ever happen."), std::string::npos) << err;
    (void)other;
}

TEST_F(Navigation, TabOrderSearches) {
    auto c = cells(root_, 3);
    // Takes the middle cell out of the tab order, so every search below has to skip it.
    c[1]->set_tab_index_none();
    engine_->Update();
    EXPECT_EQ(find_first_focusable(document_, true), c[0]->base);
    EXPECT_EQ(find_first_focusable(document_, false), c[2]->base);
    EXPECT_EQ(find_next_focusable(c[0]->base, true), c[2]->base);
    // The forward search wraps from the last cell to the first. The backward one from the same
    // cell also lands on the first, because the middle one is skipped.
    EXPECT_EQ(find_next_focusable(c[2]->base, true), c[0]->base);
    EXPECT_EQ(find_next_focusable(c[2]->base, false), c[0]->base);
}

}  // namespace
}  // namespace zoviui
