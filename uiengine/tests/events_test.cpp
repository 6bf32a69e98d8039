/*
 * Feeds mouse and key input to a context and checks which listeners hear which events, and what
 * the input does to hover, focus, scrolling, dragging and the cursor. Tests build boxes with ids,
 * run Frame so that hit testing knows their positions, and compare the log of the shared Recorder.
 * Take empties that log, so each comparison covers only the events since the last one. The
 * context's input calls return false when the input was consumed and true when nothing used it,
 * which is why successful key presses are checked with EXPECT_FALSE.
 */
#include <gmock/gmock.h>

#include "uiengine/tests/test_support.h"

namespace uie::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes "event target@listener phase" for every event it hears.
class Recorder : public EventListener {
 public:
  // Logs before it stops anything, so a stopped event still appears once, for the listener that
  // stopped it. An entry such as "mouseover inner@outer B" means that the event aimed at inner was
  // heard by outer while bubbling.
  void ProcessEvent(Event& e) override {
    const char* phase = e.GetPhase() == EventPhase::Target ? "T" : e.GetPhase() == EventPhase::Bubble ? "B" : "C";
    log.push_back(e.GetType() + " " + e.GetTargetElement()->GetId() + "@" + e.GetCurrentElement()->GetId() + " " + phase);
    if (stop_type == e.GetType()) e.StopPropagation();
  }
  // Hands over the log and leaves an empty one in its place.
  std::vector<String> Take() { return std::exchange(log, {}); }
  std::vector<String> log;
  String stop_type;
};

class EventsTest : public EngineTest {
 protected:
  // The id matters for more than lookup: the Recorder prints ids, so boxes must have one to be
  // told apart in the log.
  Element* Box(Element* parent, const String& id, const String& style) {
    Element* e = Add(parent, "div", style);
    e->SetId(id);
    return e;
  }
  // One recorder serves all the elements, so the log also shows the order of events between them.
  void Listen(Element* e, std::initializer_list<const char*> types) {
    for (const char* t : types) e->AddEventListener(t, &recorder);
  }
  void Move(int x, int y) { context->ProcessMouseMove(x, y, 0); }
  void Press() { context->ProcessMouseButtonDown(0, 0); }
  void Release() { context->ProcessMouseButtonUp(0, 0); }
  // Passes on the context's answer: false means that the key was consumed.
  bool Key(Input::KeyIdentifier k, int modifiers = 0) { return context->ProcessKeyDown(k, modifiers); }
  Recorder recorder;
};

TEST_F(EventsTest, UnloadingADocumentForgetsItsFocusAndHover) {
  ElementDocument* second = context->CreateDocument();
  Element* field = Box(second, "field", "position: absolute; left: 0; top: 0; width: 100px; height: 100px");
  field->SetAttribute("tabindex", "0");
  second->Show();
  Frame();
  field->Focus();
  Move(10, 10);
  // Makes sure there is a focus to lose; otherwise the check after unloading would prove nothing.
  ASSERT_NE(context->GetFocusElement(), nullptr);
  context->UnloadDocument(second);
  EXPECT_EQ(context->GetFocusElement(), nullptr);
  // Only the address of `field` is compared, since its document is gone and it must not be
  // dereferenced.
  EXPECT_NE(context->GetHoverElement(), field);
  // Showing the remaining document and moving the mouse touch nothing freed.
  document->Show();
  Move(20, 20);
  Frame();
}

TEST_F(EventsTest, HoverAcrossNestedElements) {
  document->SetId("doc");
  Element* outer = Box(document, "outer", "position: absolute; left: 0; top: 0; width: 100px; height: 100px");
  Element* inner = Box(outer, "inner", "margin: 20px; width: 40px; height: 40px");
  Frame();
  Listen(outer, {"mouseover", "mouseout"});
  Listen(inner, {"mouseover", "mouseout"});
  // The margin puts inner at 20 to 60 on both axes, so (5, 5) touches only outer.
  Move(5, 5);
  EXPECT_THAT(recorder.Take(), ElementsAre("mouseover outer@outer T"));
  Move(30, 30);
  // Entering a child counts as leaving the parent as a target, so outer hears a mouseout although
  // the mouse is still within it. The new mouseover then bubbles up to outer.
  EXPECT_THAT(recorder.Take(), ElementsAre("mouseout outer@outer T", "mouseover inner@inner T", "mouseover inner@outer B"));
  EXPECT_TRUE(inner->IsPseudoClassSet("hover"));
  // The pseudo-class, unlike the events, covers the whole chain of ancestors, so outer keeps it
  // while inner is the target.
  EXPECT_TRUE(outer->IsPseudoClassSet("hover"));
  Move(31, 31);  // no boundary crossed
  EXPECT_THAT(recorder.Take(), IsEmpty());
  Move(200, 200);
  EXPECT_THAT(recorder.Take(), ElementsAre("mouseout inner@inner T", "mouseout inner@outer B"));
  EXPECT_FALSE(inner->IsPseudoClassSet("hover"));
  EXPECT_FALSE(outer->IsPseudoClassSet("hover"));
  // Away from the boxes the mouse is still over the document; only leaving the window altogether
  // gives null.
  EXPECT_EQ(context->GetHoverElement(), document);
  context->ProcessMouseLeave();
  EXPECT_EQ(context->GetHoverElement(), nullptr);
}

TEST_F(EventsTest, HitTestingFollowsTransforms) {
  // A 100 x 20 bar turned a quarter: it covers x 40-60, y -40-60 around its centre (50, 10).
  Element* bar = Box(document, "bar", "position: absolute; left: 0; top: 0; width: 100px; height: 20px");
  bar->SetProperty(PropertyId::Transform, Transform::MakeProperty({TransformPrimitive::Rotate2D(90)}));
  Element* grown = Box(document, "grown", "position: absolute; left: 150px; top: 100px; width: 20px; height: 20px");
  // Scaling about the centre (160, 110) doubles the box to x 140-180 and y 90-130.
  grown->SetProperty(PropertyId::Transform, Transform::MakeProperty({TransformPrimitive::Scale2D(2, 2)}));
  Frame();
  // Each shape is probed where only its transformed box reaches: (50, 50) is below the unrotated
  // bar, and (145, 95) is outside the unscaled square. The point (5, 10) is the reverse, inside
  // the bar only before it is turned. An empty id stands for the document underneath.
  struct Probe {
    int x, y;
    const char* id;
  } probes[] = {{50, 50, "bar"}, {5, 10, ""}, {145, 95, "grown"}, {175, 125, "grown"}, {185, 110, ""}};
  for (const Probe& p : probes) {
    Element* hit = context->GetElementAtPoint(Vector2f(static_cast<float>(p.x), static_cast<float>(p.y)));
    // "?" keeps a miss apart from a hit on an element without an id.
    EXPECT_EQ(hit ? hit->GetId() : String("?"), p.id) << p.x << "," << p.y;
  }
}

TEST_F(EventsTest, ClickNeedsPressAndReleaseOnTheSameElement) {
  Element* a = Box(document, "a", "width: 50px; height: 50px");
  Element* b = Box(document, "b", "width: 50px; height: 50px");
  Frame();
  Listen(a, {"mousedown", "mouseup", "click"});
  Listen(b, {"mousedown", "mouseup", "click"});
  Move(10, 10);
  Press();
  EXPECT_TRUE(a->IsPseudoClassSet("active"));
  Release();
  EXPECT_THAT(recorder.Take(), ElementsAre("mousedown a@a T", "mouseup a@a T", "click a@a T"));
  EXPECT_FALSE(a->IsPseudoClassSet("active"));
  Press();
  Move(10, 60);  // released over b
  Release();
  // Each button event goes to the element under the mouse at that moment, and with two different
  // elements there is no click.
  EXPECT_THAT(recorder.Take(), ElementsAre("mousedown a@a T", "mouseup b@b T"));
  // The pressed state ends with the release, even though that happened over another element.
  EXPECT_FALSE(a->IsPseudoClassSet("active"));
}

TEST_F(EventsTest, PressMovesFocusToTheNearestFocusableAncestor) {
  Element* a = Box(document, "a", "width: 50px; height: 50px");
  Element* b = Box(document, "b", "width: 50px; height: 50px");
  Element* inert = Box(b, "inert", "width: 20px; height: 20px; focus: none");
  Frame();
  Listen(a, {"focus", "blur"});
  Listen(b, {"focus", "blur"});
  Move(10, 10);
  Press();
  Release();
  EXPECT_EQ(context->GetFocusElement(), a);
  EXPECT_TRUE(a->IsPseudoClassSet("focus"));
  Move(10, 60);  // over "inert", which cannot take focus: its parent does
  Press();
  Release();
  EXPECT_EQ(context->GetFocusElement(), b);
  // The old element's blur comes before the new one's focus. "inert" is passed over when the focus
  // is chosen.
  EXPECT_THAT(recorder.Take(), ElementsAre("focus a@a T", "blur a@a T", "focus b@b T"));
  b->Blur();  // focus passes to the parent, the document
  EXPECT_EQ(context->GetFocusElement(), document);
  // Asking directly fails as well: Focus refuses an element with "focus: none" and does not fall
  // back to its parent.
  EXPECT_FALSE(inert->Focus());
}

TEST_F(EventsTest, TabCyclesThroughTabIndexAuto) {
  Element* a = Box(document, "a", "tab-index: auto; height: 10px");
  Box(document, "skip", "height: 10px");  // tab-index none
  Element* b = Box(document, "b", "tab-index: auto; height: 10px");
  // Has a tab index but is not displayed, so the cycle must pass over it in both directions.
  Element* hidden = Box(document, "hidden", "tab-index: auto; height: 10px; display: none");
  Element* c = Box(document, "c", "tab-index: auto; height: 10px");
  Frame();
  std::vector<String> order;
  // One press more than there are stops, to show the wrap from "c" back to "a".
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Key(Input::KI_TAB));
    order.push_back(context->GetFocusElement()->GetId());
  }
  EXPECT_THAT(order, ElementsAre("a", "b", "c", "a"));
  // Backwards from "a" wraps to "c", and the next press skips the hidden box on its way to "b".
  Key(Input::KI_TAB, Input::KM_SHIFT);
  EXPECT_EQ(context->GetFocusElement(), c);
  Key(Input::KI_TAB, Input::KM_SHIFT);
  EXPECT_EQ(context->GetFocusElement(), b);
  (void)a;
  (void)hidden;
}

TEST_F(EventsTest, ArrowKeysFollowNavProperties) {
  // A 2 x 2 grid: a b / c d.
  auto cell = [&](const char* id, int x, int y) {
    return Box(document, id, "position: absolute; width: 40px; height: 40px; tab-index: auto; left: " + std::to_string(x) +
                                 "px; top: " + std::to_string(y) + "px");
  };
  Element* a = cell("a", 0, 0);
  Element* b = cell("b", 50, 0);
  Element* c = cell("c", 0, 50);
  Element* d = cell("d", 50, 50);
  // Applied to all four cells first, so that the two exceptions below override it.
  for (Element* e : {a, b, c, d}) SetStyle(e, "nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto");
  SetStyle(b, "nav-down: #c");      // jumps by id
  SetStyle(c, "nav-right: none");   // blocked
  Frame();
  a->Focus();
  // The exceptions show up as steps: down from "b" lands on "c" although "d" is directly below,
  // and right from "c" stays put although "d" is beside it. `consumed` is false where the focus
  // has nowhere to go.
  struct Step {
    Input::KeyIdentifier key;
    const char* focus;
    bool consumed;
  } steps[] = {
      {Input::KI_RIGHT, "b", true}, {Input::KI_DOWN, "c", true}, {Input::KI_RIGHT, "c", false},
      {Input::KI_UP, "a", true},    {Input::KI_UP, "a", false},  {Input::KI_DOWN, "c", true},
  };
  for (const Step& s : steps) {
    // Negated because ProcessKeyDown returns false for a consumed key.
    EXPECT_EQ(!Key(s.key), s.consumed) << s.focus;
    EXPECT_EQ(context->GetFocusElement()->GetId(), s.focus);
  }
  (void)d;
}

TEST_F(EventsTest, StopPropagationCancelsTheDefaultAction) {
  Element* a = Box(document, "a", "tab-index: auto; height: 10px; nav-down: auto");
  Element* b = Box(document, "b", "tab-index: auto; height: 10px");
  Frame();
  a->Focus();
  Listen(a, {"keydown"});
  document->SetId("doc");
  Listen(document, {"keydown"});
  recorder.stop_type = "keydown";  // the first listener stops it
  // A stopped key still counts as consumed, although neither the document nor the navigation got
  // it.
  EXPECT_FALSE(Key(Input::KI_DOWN));
  EXPECT_EQ(context->GetFocusElement(), a);
  EXPECT_THAT(recorder.Take(), ElementsAre("keydown a@a T"));
  recorder.stop_type.clear();
  EXPECT_FALSE(Key(Input::KI_DOWN));
  EXPECT_EQ(context->GetFocusElement(), b);
  // With nothing stopping it, the event bubbles to the document with "a" as its target, and the
  // focus ends up on "b".
  EXPECT_THAT(recorder.Take(), ElementsAre("keydown a@a T", "keydown a@doc B"));
  EXPECT_TRUE(Key(Input::KI_F5));  // nothing to do: not consumed
}

TEST_F(EventsTest, ReturnAndKeypadEnterClickTheFocusedElement) {
  Element* a = Box(document, "a", "tab-index: auto; height: 10px");
  Frame();
  Listen(a, {"click", "keydown"});
  EXPECT_TRUE(Key(Input::KI_RETURN));  // nothing focused: nothing to press
  EXPECT_THAT(recorder.Take(), IsEmpty());
  a->Focus();
  EXPECT_FALSE(Key(Input::KI_RETURN));
  EXPECT_FALSE(Key(Input::KI_NUMPADENTER));
  // For both keys the click follows the keydown, as its default action.
  EXPECT_THAT(recorder.Take(), ElementsAre("keydown a@a T", "click a@a T", "keydown a@a T", "click a@a T"));
  recorder.stop_type = "keydown";
  // Stopping the keydown suppresses the click, yet the key is still reported as consumed.
  EXPECT_FALSE(Key(Input::KI_RETURN));
  EXPECT_THAT(recorder.Take(), ElementsAre("keydown a@a T"));
}

TEST_F(EventsTest, WheelScrollsTheNearestScrollContainer) {
  Element* list = Box(document, "list", "height: 100px; overflow-y: auto");
  for (int i = 0; i < 10; ++i) Box(list, "row" + std::to_string(i), "height: 30px");
  Frame();
  EXPECT_FLOAT_EQ(list->GetScrollHeight(), 300);
  Move(10, 10);
  EXPECT_FALSE(context->ProcessMouseWheel(1.0f, 0));
  // One notch of the wheel moves the content by 40 px.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 40);
  context->ProcessMouseWheel(100.0f, 0);
  // Ten rows of 30 px in a 100 px box leave 300 - 100 = 200 px to scroll.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 200);  // clamped to the end
  Frame();
  // The content moved: the row now under the cursor is the one scrolled there.
  Move(10, 11);
  EXPECT_EQ(context->GetHoverElement()->GetId(), "row7");  // content y 211
  Listen(list, {"mousescroll"});
  recorder.stop_type = "mousescroll";
  context->ProcessMouseWheel(-1.0f, 0);
  // One notch up would have given 160. Stopping "mousescroll" prevents the scroll itself.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 200);
}

TEST_F(EventsTest, DraggingTheSliderBarScrolls) {
  Element* list = Box(document, "list", "width: 100px; height: 100px; overflow-y: auto");
  for (int i = 0; i < 4; ++i) Box(list, "row" + std::to_string(i), "height: 100px");
  Frame();
  // The bar is 100 * 100 / 400 = 25 px long on a 100 px track, at the right edge, 12 px wide.
  EXPECT_FLOAT_EQ(list->GetClientWidth(), 88);
  Move(94, 10);
  EXPECT_EQ(context->GetHoverElement()->GetTagName(), "sliderbar");
  Press();
  EXPECT_TRUE(context->GetHoverElement()->IsPseudoClassSet("active"));
  Move(94, 47);  // 37 of the 75 px of travel
  // The mouse went from y 10 to 47, and 75 px of bar travel stand for 400 - 100 = 300 px of
  // content, so the result is 148.
  EXPECT_NEAR(list->GetScrollTop(), 300.0f * 37.0f / 75.0f, 0.01f);
  // Far below the track: the drag goes on outside the bar and stops at the end.
  Move(94, 500);
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 300);
  Release();
  // Scrolled to the end, the bar covers y 75 to 100, so y 10 is free track. A page is the visible
  // 100 px, which takes 300 to 200.
  Move(94, 10);  // on the track above the bar: one page up
  EXPECT_EQ(context->GetHoverElement()->GetTagName(), "slidertrack");
  Press();
  Release();
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 200);
}

TEST_F(EventsTest, HorizontalScrollbarAlongTheBottom) {
  Element* strip = Box(document, "strip", "display: flex; width: 100px; height: 60px; overflow-x: auto");
  // Neither growing nor shrinking, the four cells keep 4 * 50 = 200 px and overflow the strip
  // instead of being squeezed in.
  for (int i = 0; i < 4; ++i) Box(strip, "cell" + std::to_string(i), "flex: 0 0 50px");
  Frame();
  EXPECT_FLOAT_EQ(strip->GetScrollWidth(), 200);
  EXPECT_FLOAT_EQ(strip->GetClientHeight(), 48);
  // The bar occupies the bottom 12 px, y 48 to 60.
  Move(10, 54);
  EXPECT_EQ(context->GetHoverElement()->GetTagName(), "sliderbar");  // 50 px long at the left
  EXPECT_EQ(context->GetHoverElement()->GetParentNode()->GetTagName(), "scrollbarhorizontal");
  Press();
  Move(35, 54);  // half of the 50 px of travel
  Release();
  // The drag covers 25 of 50 px, and the content can move by 200 - 100 = 100 px, hence 50.
  EXPECT_FLOAT_EQ(strip->GetScrollLeft(), 50);
  Move(10, 20);
  EXPECT_EQ(context->GetHoverElement()->GetId(), "cell1");  // x 10 + 50 of scrolling
}

TEST_F(EventsTest, HoverSetsTheMouseCursor) {
  class Cursors : public SystemInterface {
   public:
    void SetMouseCursor(const String& name) override { names.push_back(name); }
    std::vector<String> names;
  } cursors;
  SetSystemInterface(&cursors);
  Element* button = Box(document, "button", "width: 50px; height: 50px; cursor: pointer");
  Box(button, "label", "width: 20px; height: 20px");  // inherits the cursor
  Frame();
  Move(60, 60);
  Move(5, 5);
  Move(30, 30);
  // Reset before the check because `cursors` is a local that must not stay installed once the test
  // returns.
  SetSystemInterface(nullptr);
  // The three moves hit the document, the label and the button. Moving from label to button
  // reports "pointer" again: a change of hovered element is enough, even if the name stays the
  // same.
  EXPECT_THAT(cursors.names, ElementsAre("", "pointer", "pointer"));
}

TEST_F(EventsTest, DragStartsAfterTheThresholdAndEndsOnRelease) {
  Element* item = Box(document, "item", "width: 100px; height: 30px; drag: drag");
  Frame();
  Listen(item, {"dragstart", "drag", "dragend", "click"});
  Move(10, 10);
  Press();
  Move(12, 10);  // under the threshold
  EXPECT_THAT(recorder.Take(), IsEmpty());
  Move(20, 10);
  Move(25, 50);  // outside the element: the drag continues
  Release();
  // The move that crosses the threshold sends both the start and a first "drag". The release ends
  // the drag and produces no click.
  EXPECT_THAT(recorder.Take(), ElementsAre("dragstart item@item T", "drag item@item T", "drag item@item T", "dragend item@item T"));
  EXPECT_FLOAT_EQ(BorderBox(item).y, 0);  // it stays in place
  Move(10, 10);
  Press();
  Release();
  EXPECT_THAT(recorder.Take(), ElementsAre("click item@item T"));
}

TEST_F(EventsTest, ShowRestoresFocusOrFindsAutofocus) {
  Element* a = Box(document, "a", "height: 10px");
  Element* b = Box(document, "b", "height: 10px");
  b->SetAttribute("autofocus", "");
  // Focus is chosen when a document is shown, so it is hidden and shown again after the attribute
  // is set.
  document->Hide();
  document->Show();
  EXPECT_EQ(context->GetFocusElement(), b);
  a->Focus();
  document->Hide();
  EXPECT_EQ(context->GetFocusElement(), nullptr);
  document->Show();
  // The remembered focus wins over the autofocus of "b".
  EXPECT_EQ(context->GetFocusElement(), a);
}

TEST_F(EventsTest, RemovingAnElementClearsTheContextsReferences) {
  Element* a = Box(document, "a", "width: 50px; height: 50px");
  Frame();
  Move(10, 10);
  // After this press the context refers to "a" as hovered and focused, with the button still down,
  // so removal has several references to clear.
  Press();
  EXPECT_EQ(context->GetFocusElement(), a);
  document->RemoveChild(a);
  EXPECT_EQ(context->GetHoverElement(), nullptr);
  EXPECT_EQ(context->GetFocusElement(), nullptr);
  Release();  // must not touch the destroyed element
  Frame();
}

TEST_F(EventsTest, ScrollIntoViewNearestInstantAndSmooth) {
  double now = 0.0;
  // The clock reads `now` by reference, so scrolling over time advances only when the test changes
  // that variable and runs a frame.
  context->SetClock([&] { return now; });
  Element* list = Box(document, "list", "height: 100px; overflow-y: scroll");
  std::vector<Element*> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(Box(list, "r" + std::to_string(i), "height: 30px"));
  Frame();
  ScrollIntoViewOptions nearest;
  nearest.vertical = ScrollAlignment::Nearest;
  rows[1]->ScrollIntoView(nearest);  // already visible
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 0);
  rows[10]->ScrollIntoView(nearest);  // below: its bottom meets the bottom edge
  // Row 10 spans 300 to 330.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 330 - 100);
  rows[2]->ScrollIntoView(nearest);  // above: its top meets the top edge
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 60);
  nearest.behavior = ScrollBehavior::Smooth;
  rows[15]->ScrollIntoView(nearest);
  // A smooth scroll has not moved yet when the call returns; the frames that follow carry it out.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 60);
  now = 0.05;
  Frame();
  float mid = list->GetScrollTop();
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, 380);
  now = 1.0;
  Frame();
  // Row 15 ends at 480, and the scroll lands exactly on its target without overshoot.
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 480 - 100);
}

}  // namespace
}  // namespace uie::test
