/*
 * Gives scroll containers their scrollbar elements, lays those out, and turns presses and drags on
 * them into scrolling. GenerateScrollbars follows dirty flags down the tree and makes each bar's
 * presence match the overflow style. PlaceScrollbars then writes offsets and boxes straight into
 * the layout state of the bars and their parts, so it needs the container's box, bar thickness and
 * scroll offset to be settled. BeginScrollbarDrag keeps the pressed slider and the grab distance
 * in the context state, and DragScrollbar turns such a pair and a mouse position back into a
 * scroll offset, the reverse of the placement.
 */
#include "uiengine/src/scrollbars.h"

#include <algorithm>

#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"

namespace uie {
namespace {

constexpr const char* kTags[2] = {"scrollbarvertical", "scrollbarhorizontal"};

// Searches only past the ordinary children, where SyncScrollbars appends its bars, so an author's
// own child with the same tag is not taken for one.
Element* FindGenerated(Element* e, const char* tag) {
  for (int i = e->GetNumChildren(); i < e->GetNumChildren(true); ++i)
    if (e->GetChild(i)->GetTagName() == tag) return e->GetChild(i);
  return nullptr;
}

Element* Part(Element* bar, const char* tag) {
  for (int i = 0; i < bar->GetNumChildren(); ++i)
    if (bar->GetChild(i)->GetTagName() == tag) return bar->GetChild(i);
  return nullptr;
}

// Only a changed size marks the geometry dirty; a slider that merely moves gets a new offset.
// Clearing needs_layout keeps the values set here as the result.
void SetBox(Element* e, Vector2f offset, Vector2f size) {
  LayoutState& l = e->internals().layout;
  Box b;
  b.SetContent(size);
  if (!(l.box == b)) e->internals().geometry_dirty = true;
  l.box = b;
  l.offset = offset;
  l.needs_layout = false;
}

// Gives -1 for auto and percentages, which callers read as "not set": an arrow then gets no length
// and a track or slider the full thickness.
float Length(Element* e, bool width) {
  const ComputedValues& v = e->GetComputedValues();
  const LengthPercentageAuto& l = width ? v.width : v.height;
  return l.type == LengthPercentageAuto::Length ? l.value : -1.0f;
}

// The scrollbar's axis: 0 vertical, 1 horizontal; -1 for other elements.
int Axis(const Element* bar) {
  if (!bar) return -1;
  if (bar->GetTagName() == kTags[0]) return 0;
  if (bar->GetTagName() == kTags[1]) return 1;
  return -1;
}

// Places one bar: `along` is the axis the slider moves on (y for vertical, x for horizontal).
void Place(Element* e, Element* bar, bool vertical) {
  const LayoutState& l = e->internals().layout;
  Element* track = Part(bar, "slidertrack");
  Element* slider = Part(bar, "sliderbar");
  Element* dec = Part(bar, "sliderarrowdec");
  Element* inc = Part(bar, "sliderarrowinc");
  bool shown = vertical ? l.scrollbar_vertical : l.scrollbar_horizontal;
  if (!shown) {
    // A bar exists for its overflow style even when layout does not show it, so its boxes are
    // emptied here instead of the elements being removed.
    for (Element* p : {bar, track, slider, dec, inc})
      if (p) SetBox(p, {}, {});
    return;
  }
  const Vector2f pad = l.box.GetPosition(BoxArea::Padding);
  const Vector2f pad_size = l.box.GetSize(BoxArea::Padding);
  const float thick = vertical ? l.scrollbar_width : l.scrollbar_height;
  // The bar runs along the padding box, short of the other bar.
  const float length = vertical ? pad_size.y - l.scrollbar_height : pad_size.x - l.scrollbar_width;
  auto at = [&](float along, float across) { return vertical ? Vector2f(across, along) : Vector2f(along, across); };
  auto size = [&](float along, float across) { return vertical ? Vector2f(across, along) : Vector2f(along, across); };
  // The bar's offset is measured in the container, at its right or bottom padding edge; the parts
  // below are offset from the bar's own corner.
  SetBox(bar, vertical ? Vector2f(pad.x + pad_size.x - thick, pad.y) : Vector2f(pad.x, pad.y + pad_size.y - thick), size(length, thick));
  auto arrow = [&](Element* a) { return a ? std::max(0.0f, Length(a, !vertical)) : 0.0f; };
  float dec_len = arrow(dec), inc_len = arrow(inc);
  float track_len = std::max(0.0f, length - dec_len - inc_len);
  if (dec) SetBox(dec, {}, size(dec_len, thick));
  if (inc) SetBox(inc, at(length - inc_len, 0), size(inc_len, thick));
  auto across = [&](Element* p) {
    float t = Length(p, vertical);
    return t > 0.0f ? std::min(thick, t) : thick;
  };
  if (track) SetBox(track, at(dec_len, 0), size(track_len, across(track)));
  if (slider) {
    float view = vertical ? e->GetClientHeight() : e->GetClientWidth();
    float total = vertical ? e->GetScrollHeight() : e->GetScrollWidth();
    // The slider covers the visible share of the track: a track of 200 with 100 of 400 visible
    // gives 50. It stays at least 16 long, but the minimum is capped by the track, since
    // std::clamp needs its lower bound not above the upper.
    float len = total > 0.0f ? std::clamp(track_len * view / total, std::min(track_len, 16.0f), track_len) : track_len;
    float range = std::max(0.0f, total - view);
    float offset = vertical ? l.scroll_offset.y : l.scroll_offset.x;
    // The slider travels only the track it leaves free: with 200 and 50 as above, a scroll of 150
    // in a range of 300 gives (200 - 50) * 150 / 300 = 75.
    float pos = range > 0.0f ? (track_len - len) * offset / range : 0.0f;
    SetBox(slider, at(dec_len + pos, 0), size(len, across(slider)));
  }
}

// Adds or removes the generated scrollbars after a change of the element's overflow.
bool SyncScrollbars(Element* e) {
  // Bars must not get bars of their own, whatever overflow their style sets.
  if (Axis(e) >= 0 || IsTextNode(e)) return false;
  const ComputedValues& v = e->GetComputedValues();
  bool changed = false;
  for (int axis = 0; axis < 2; ++axis) {
    auto o = axis == 0 ? v.overflow_y : v.overflow_x;
    bool wanted = o == Style::Overflow::Auto || o == Style::Overflow::Scroll;
    Element* bar = FindGenerated(e, kTags[axis]);
    if (wanted == (bar != nullptr)) continue;
    changed = true;
    if (!wanted) {
      e->RemoveChild(bar);
      continue;
    }
    ElementPtr sb(new Element(kTags[axis]));
    for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) sb->AppendChild(ElementPtr(new Element(part)));
    // Passing false keeps the bar out of the ordinary child count, which FindGenerated relies on
    // to find it again.
    e->AppendChild(std::move(sb), false);
  }
  return changed;
}

}  // namespace

bool GenerateScrollbars(Element* root) {
  bool changed = false;
  std::vector<Element*> stack{root};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    Element::Internals& in = e->internals();
    if (in.scrollbars_dirty) {
      in.scrollbars_dirty = false;
      changed |= SyncScrollbars(e);
    }
    // A clear flag ends the walk here, so unchanged subtrees cost nothing. Both flags are reset on
    // the way, and the next call does no work unless something sets them again.
    if (!in.child_scrollbars_dirty) continue;
    in.child_scrollbars_dirty = false;
    for (int i = 0; i < e->GetNumChildren(true); ++i) stack.push_back(e->GetChild(i));
  }
  return changed;
}

void PlaceScrollbars(Element* e) {
  for (int axis = 0; axis < 2; ++axis)
    if (Element* bar = FindGenerated(e, kTags[axis])) Place(e, bar, axis == 0);
}

// The pressed element must be a direct child of a bar. Returns true for the slider and the track,
// false for the rest, arrows included.
bool BeginScrollbarDrag(Context& context, Element* pressed, Vector2f mouse) {
  Element* bar = pressed ? pressed->GetParentNode() : nullptr;
  int axis = Axis(bar);
  if (axis < 0) return false;
  Element* container = bar->GetParentNode();
  const bool vertical = axis == 0;
  auto along = [&](Vector2f p) { return vertical ? p.y : p.x; };
  if (pressed->GetTagName() == "sliderbar") {
    ContextState& s = context.state();
    s.scrollbar_drag = pressed;
    // Remembers how far into the slider it was gripped, so it does not jump to the mouse: a slider
    // at 120 pressed at 130 gives 10.
    s.scrollbar_drag_grab = along(mouse) - along(pressed->GetAbsoluteOffset(BoxArea::Border));
    return true;
  }
  if (pressed->GetTagName() == "slidertrack") {
    Element* slider = Part(bar, "sliderbar");
    // A press before the slider's start pages back, any other press on the track pages forward, by
    // one client height or width.
    float start = slider ? along(slider->GetAbsoluteOffset(BoxArea::Border)) : 0.0f;
    if (vertical) {
      float page = container->GetClientHeight();
      container->SetScrollTop(container->GetScrollTop() + (mouse.y < start ? -page : page));
    } else {
      float page = container->GetClientWidth();
      container->SetScrollLeft(container->GetScrollLeft() + (mouse.x < start ? -page : page));
    }
    return true;
  }
  return false;
}

void DragScrollbar(Element* slider, float grab, Vector2f mouse) {
  Element* bar = slider->GetParentNode();
  int axis = Axis(bar);
  Element* container = axis >= 0 ? bar->GetParentNode() : nullptr;
  Element* track = axis >= 0 ? Part(bar, "slidertrack") : nullptr;
  if (!container || !track) return;
  const bool vertical = axis == 0;
  Vector2f track_at = track->GetAbsoluteOffset(BoxArea::Border);
  Vector2f track_size = track->GetBox().GetSize(), slider_size = slider->GetBox().GetSize();
  float free = vertical ? track_size.y - slider_size.y : track_size.x - slider_size.x;
  float range = vertical ? container->GetScrollHeight() - container->GetClientHeight() : container->GetScrollWidth() - container->GetClientWidth();
  // Without free track or anything to scroll there is no position to work out, and the division
  // below would be by zero.
  if (free <= 0.0f || range <= 0.0f) return;
  // With a track of 200 starting at 100, a slider of 50 and a grab of 10, the mouse at 185 gives
  // (185 - 100 - 10) / 150 = 0.5, so a range of 300 scrolls to 150.
  float t = std::clamp(((vertical ? mouse.y - track_at.y : mouse.x - track_at.x) - grab) / free, 0.0f, 1.0f);
  if (vertical) container->SetScrollTop(t * range);
  else container->SetScrollLeft(t * range);
}

}  // namespace uie
