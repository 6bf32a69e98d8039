// Block formatting: block-level children stacked vertically, runs of inline-level children in
// line boxes between them, adjoining vertical margins collapsed.
#include <algorithm>

#include "uiengine/src/layout_engine.h"
#include "uiengine/src/scratch_vector.h"

namespace uie {
namespace {

bool IsInlineLevel(const Element* e) { return IsTextNode(e) || !LayoutEngine::IsBlockLevel(e); }

// Whether a block's margins can adjoin those of its children: it is a block in a block
// formatting context and starts no formatting context of its own (CSS 2 §9.4.1).
bool JoinsParentFlow(Element* e, const LayoutConstraints& c) {
  const ComputedValues& v = e->internals().computed;
  return c.block_flow && v.display == Style::Display::Block && v.overflow_x == Style::Overflow::Visible &&
         v.overflow_y == Style::Overflow::Visible && !v.IsAbsolute() && !e->internals().document;
}

}  // namespace

float BlockFormattingContext::Layout(Element* e, float content_width, float content_height, const LayoutConstraints& constraints) {
  LayoutState& l = e->internals().layout;
  const Vector2f origin = l.box.GetPosition(BoxArea::Content);
  const ComputedValues& ev = e->internals().computed;
  const bool joins = JoinsParentFlow(e, constraints);
  // CSS 2 §8.3.1: the first child's top margin adjoins the block's own when no border or
  // padding lies between; the last child's bottom margin too when the block's height is auto.
  const bool through_top = joins && l.box.Edge(BoxArea::Border, BoxEdge::Top) == 0.0f && l.box.Edge(BoxArea::Padding, BoxEdge::Top) == 0.0f;
  const bool through_bottom = joins && l.box.Edge(BoxArea::Border, BoxEdge::Bottom) == 0.0f &&
                              l.box.Edge(BoxArea::Padding, BoxEdge::Bottom) == 0.0f && content_height < 0.0f;
  // CSS 2 §8.3.1: a box with a zero (or auto) height, no min-height and nothing in its flow
  // lets the margins above and below it collapse through it.
  const bool zero_height = content_height == 0.0f && ev.height.value == 0.0f &&
                           (ev.height.type == LengthPercentageAuto::Length || ev.height.type == LengthPercentageAuto::Percentage);
  const bool empty_collapses = joins && l.box.Edge(BoxArea::Border, BoxEdge::Bottom) == 0.0f &&
                               l.box.Edge(BoxArea::Padding, BoxEdge::Bottom) == 0.0f && (content_height < 0.0f || zero_height);
  // A min- or max-height that moves the bottom edge away from the content parts the margins.
  float min_height = 0.0f, max_height = 1e30f;
  if (empty_collapses && (!ev.min_height.IsAuto() || ev.max_height.type != LengthPercentageAuto::None)) {
    BoxSizes s = LayoutEngine::BuildBox(e, constraints.containing_width, constraints.containing_height);
    min_height = s.min_height;
    max_height = s.max_height;
  }
  MarginStrut strut;          // margins collapsed so far and not yet placed
  MarginStrut escaped_top;    // the margins that collapse with the block's own top margin
  bool at_top = through_top;  // nothing placed yet, so margins still escape through the top
  float y = 0.0f;
  ScratchVector<Element*> run_store;
  std::vector<Element*>& run = *run_store;
  // A block-level child: laid out, its margins collapsed with those around it, and placed.
  auto place = [&](Element* child) {
    LayoutState& cl = child->internals().layout;
    LayoutConstraints c;
    c.available_width = content_width;
    c.containing_width = content_width;
    c.containing_height = content_height;
    c.block_flow = true;
    Vector2f size = LayoutEngine::LayoutBox(child, c);
    float ml = cl.box.Edge(BoxArea::Margin, BoxEdge::Left), mr = cl.box.Edge(BoxArea::Margin, BoxEdge::Right);
    // CSS 2 §10.3.3: auto horizontal margins of a block share the space left over.
    BoxSizes s = LayoutEngine::BuildBox(child, content_width, content_height);
    float free = content_width - size.x - ml - mr;
    if (free > 0.0f) {
      if (s.margin_auto[3] && s.margin_auto[1]) ml += free / 2.0f;
      else if (s.margin_auto[3]) ml += free;
    }
    MarginStrut top = strut;
    top.Add(cl.margin_top);
    float child_y;
    if (cl.collapses_through) {
      // Its margins join those before and after it; it sits where its top margin ends.
      child_y = at_top ? 0.0f : y + top.Sum();
      strut = top;
      strut.Add(cl.margin_bottom);
    } else {
      if (at_top) {
        escaped_top = top;
        child_y = 0.0f;
        at_top = false;
      } else {
        child_y = y + top.Sum();
      }
      y = child_y + size.y;
      strut = cl.margin_bottom;
    }
    cl.offset = origin + Vector2f(ml, child_y) + LayoutEngine::RelativeOffset(child, content_width, content_height);
    return size;
  };
  auto flush = [&] {
    if (run.empty()) return;
    InlineFormattingContext::Lines lines(e, run, content_width, content_height);
    for (;;) {
      const float shift = at_top ? 0.0f : strut.Sum();
      float h = lines.Next(origin + Vector2f(0.0f, y + shift));
      if (h > 0.0f) {  // without a line box, margins around it still adjoin
        if (at_top) escaped_top = strut;
        else y += shift;
        at_top = false;
        strut = {};
        y += h;
      }
      Element* block = lines.Block();
      if (!block) break;
      Vector2f size = place(block);
      lines.PlaceBlock(block->internals().layout.offset, size, origin.x);
    }
    lines.Finish();
    run.clear();
  };
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    Element* child = e->GetChild(i);
    const ComputedValues& v = child->internals().computed;
    if (v.display == Style::Display::None) continue;
    LayoutState& cl = child->internals().layout;
    if (v.IsAbsolute() && !run.empty()) {
      run.push_back(child);  // its static position follows the inline content before it
      continue;
    }
    if (v.IsAbsolute()) {
      cl.static_position = origin + Vector2f(0.0f, y + (at_top ? 0.0f : strut.Sum()));
      cl.static_align = {};
      continue;
    }
    if (IsInlineLevel(child)) {
      run.push_back(child);
      continue;
    }
    flush();
    place(child);
  }
  flush();
  const float own_top = l.box.Edge(BoxArea::Margin, BoxEdge::Top), own_bottom = l.box.Edge(BoxArea::Margin, BoxEdge::Bottom);
  l.margin_top = {};
  l.margin_top.Add(own_top);
  l.margin_bottom = {};
  l.margin_bottom.Add(own_bottom);
  if (at_top) {
    // Nothing was placed: every child's margins collapse with the block's top margin, and
    // with its bottom margin too when that adjoins (the block collapses through).
    l.margin_top.Add(strut);
    l.collapses_through = empty_collapses && min_height <= 0.0f;
    return 0.0f;
  }
  if (through_top) l.margin_top.Add(escaped_top);
  if (through_bottom) {
    // When min- or max-height moves the bottom edge, the margins no longer adjoin and the
    // last child's bottom margin is lost in the box, as browsers do.
    if (y >= min_height && y <= max_height) l.margin_bottom.Add(strut);
    return std::max(0.0f, y);
  }
  return std::max(0.0f, y + strut.Sum());
}

float BlockFormattingContext::IntrinsicWidth(Element* e, float content_height, bool min) {
  float width = 0.0f;
  ScratchVector<Element*> run_store;
  std::vector<Element*>& run = *run_store;
  auto flush = [&] {
    if (run.empty()) return;
    width = std::max(width, min ? InlineFormattingContext::MinContentWidth(e, run, content_height)
                                : InlineFormattingContext::MaxContentWidth(e, run, content_height));
    run.clear();
  };
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    Element* child = e->GetChild(i);
    if (!LayoutEngine::IsFlowChild(child)) continue;
    if (IsInlineLevel(child)) {
      run.push_back(child);
      continue;
    }
    flush();
    BoxSizes s = LayoutEngine::BuildBox(child, -1.0f, content_height);
    // CSS Sizing 3 §5.2: the outer size contribution, negative margins taken off.
    width = std::max(width, LayoutEngine::IntrinsicWidth(child, -1.0f, content_height, min) + s.MarginX());
  }
  flush();
  return width;
}

}  // namespace uie
