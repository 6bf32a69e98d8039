// Block formatting: block-level children stacked vertically, runs of inline-level children in
// line boxes between them. Margins do not collapse.
#include <algorithm>

#include "uiengine/src/layout_engine.h"

namespace uie {
namespace {

bool IsInlineLevel(const Element* e) { return IsTextNode(e) || !LayoutEngine::IsBlockLevel(e); }

}  // namespace

float BlockFormattingContext::Layout(Element* e, float content_width, float content_height) {
  LayoutState& l = e->internals().layout;
  const Vector2f origin = l.box.GetPosition(BoxArea::Content);
  float y = 0.0f;
  std::vector<Element*> run;
  auto flush = [&] {
    if (run.empty()) return;
    y += InlineFormattingContext::Layout(e, run, content_width, origin + Vector2f(0.0f, y), content_height);
    run.clear();
  };
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    Element* child = e->GetChild(i);
    const ComputedValues& v = child->GetComputedValues();
    if (v.display == Style::Display::None) continue;
    LayoutState& cl = child->internals().layout;
    if (v.IsAbsolute()) {
      cl.static_position = origin + Vector2f(0.0f, y);
      continue;
    }
    if (IsInlineLevel(child)) {
      run.push_back(child);
      continue;
    }
    flush();
    LayoutConstraints c;
    c.available_width = content_width;
    c.containing_width = content_width;
    c.containing_height = content_height;
    Vector2f size = LayoutEngine::LayoutBox(child, c);
    float ml = cl.box.Edge(BoxArea::Margin, BoxEdge::Left), mr = cl.box.Edge(BoxArea::Margin, BoxEdge::Right);
    // CSS 2 §10.3.3: auto horizontal margins of a block share the space left over.
    BoxSizes s = LayoutEngine::BuildBox(child, content_width, content_height);
    float free = content_width - size.x - ml - mr;
    if (free > 0.0f) {
      if (s.margin_auto[3] && s.margin_auto[1]) ml += free / 2.0f;
      else if (s.margin_auto[3]) ml += free;
    }
    cl.offset = origin + Vector2f(ml, y + cl.box.Edge(BoxArea::Margin, BoxEdge::Top)) +
                LayoutEngine::RelativeOffset(child, content_width, content_height);
    y += cl.box.Edge(BoxArea::Margin, BoxEdge::Top) + size.y + cl.box.Edge(BoxArea::Margin, BoxEdge::Bottom);
  }
  flush();
  return std::max(0.0f, y);
}

float BlockFormattingContext::MaxContentWidth(Element* e, float, float content_height) {
  float width = 0.0f;
  std::vector<Element*> run;
  auto flush = [&] {
    if (run.empty()) return;
    width = std::max(width, InlineFormattingContext::MaxContentWidth(e, run, content_height));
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
    width = std::max(width, LayoutEngine::MaxContentWidth(child, -1.0f, content_height) + std::max(0.0f, s.MarginX()));
  }
  flush();
  return width;
}

}  // namespace uie
