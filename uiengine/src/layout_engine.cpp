#include "uiengine/src/layout_engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "uiengine/core.h"
#include "uiengine/src/scrollbars.h"

namespace uie {
namespace {

using L = LengthPercentageAuto;

bool IsReplaced(Element* e, Vector2f& intrinsic) { return ElementFriend::GetIntrinsicDimensions(e, intrinsic); }

// The thickness of a generated scrollbar of a scroll container, 0 when it has none.
float ScrollbarThickness(Element* e, bool vertical) {
  const char* tag = vertical ? "scrollbarvertical" : "scrollbarhorizontal";
  for (int i = e->GetNumChildren(); i < e->GetNumChildren(true); ++i) {
    Element* c = e->GetChild(i);
    if (c->GetTagName() == tag) {
      const ComputedValues& v = c->internals().computed;
      L size = vertical ? v.width : v.height;
      return size.type == L::Length ? size.value : 0.0f;
    }
  }
  return 0.0f;
}

// Boxes are laid out by recursion into their children: a tree nested deeper than any real
// screen is cut off there, with one line per layout pass, rather than running out of stack.
constexpr int kMaxLayoutDepth = LayoutEngine::kMaxDepth;
thread_local int layout_depth = 0;
thread_local unsigned layout_pass = 1;  // counts the layouts of documents, for the measured sizes
thread_local bool depth_reported = false;

struct DepthGuard {
  DepthGuard() { ++layout_depth; }
  ~DepthGuard() { --layout_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep(const Element* e) const {
    if (layout_depth <= kMaxLayoutDepth) return false;
    if (!depth_reported) {
      depth_reported = true;
      Log::Message(Log::Type::Error, "Layout: elements nested more than %d levels deep are not laid out (first: <%s>)",
                   kMaxLayoutDepth, e->GetTagName().c_str());
    }
    return true;
  }
};

// Whether the box's layout depends on the height of its containing block.
bool UsesContainingHeight(const ComputedValues& v) {
  return v.height.type == L::Percentage || v.min_height.type == L::Percentage || v.max_height.type == L::Percentage;
}

// The constraints under which a layout of the box is kept: those that reach its layout.
LayoutConstraints CacheKey(const Element* e, const LayoutConstraints& c) {
  LayoutConstraints key = c;
  if (!UsesContainingHeight(e->internals().computed)) key.containing_height = -1.0f;
  return key;
}

}  // namespace

bool LayoutEngine::IsBlockLevel(const Element* e) {
  auto d = e->internals().computed.display;
  return d == Style::Display::Block || d == Style::Display::Flex || d == Style::Display::FlowRoot ||
         d == Style::Display::Table || (d >= Style::Display::TableRow && d <= Style::Display::TableCell);
}

bool LayoutEngine::IsFlowChild(const Element* e) {
  const ComputedValues& v = e->internals().computed;
  return v.display != Style::Display::None && !v.IsAbsolute();
}

BoxSizes LayoutEngine::BuildBox(Element* e, float cw, float ch) {
  const ComputedValues& v = e->internals().computed;
  BoxSizes s;
  static constexpr BoxEdge kEdges[4] = {BoxEdge::Top, BoxEdge::Right, BoxEdge::Bottom, BoxEdge::Left};
  // CSS 2 §8.3 and §8.4: margins and padding percentages refer to the containing block width.
  float padding[4];
  for (int i = 0; i < 4; ++i) {
    s.margin_auto[i] = v.margin[i].IsAuto();
    padding[i] = std::max(0.0f, v.padding[i].Resolve(cw, 0.0f));
    s.box.SetEdge(BoxArea::Margin, kEdges[i], v.margin[i].Resolve(cw, 0.0f));
    s.box.SetEdge(BoxArea::Padding, kEdges[i], padding[i]);
    s.box.SetEdge(BoxArea::Border, kEdges[i], v.border_width[i]);
  }
  // The border-box size of an empty content box, summed as Box::GetSize sums it.
  s.padding_border_x = (padding[3] + padding[1]) + (v.border_width[3] + v.border_width[1]);
  s.padding_border_y = (padding[0] + padding[2]) + (v.border_width[0] + v.border_width[2]);
  const bool border_box = v.box_sizing == Style::BoxSizing::BorderBox;
  auto content = [&](const L& l, float base, float pb, float fallback) {
    if (!l.IsDefinite(base)) return fallback;
    float r = l.Resolve(base, 0.0f);
    return border_box ? std::max(0.0f, r - pb) : std::max(0.0f, r);
  };
  s.width = content(v.width, cw, s.padding_border_x, -1.0f);
  s.height = content(v.height, ch, s.padding_border_y, -1.0f);
  s.min_width = content(v.min_width, cw, s.padding_border_x, 0.0f);
  s.min_height = content(v.min_height, ch, s.padding_border_y, 0.0f);
  s.max_width = v.max_width.type == L::None ? 1e30f : content(v.max_width, cw, s.padding_border_x, 1e30f);
  s.max_height = v.max_height.type == L::None ? 1e30f : content(v.max_height, ch, s.padding_border_y, 1e30f);
  s.max_width = std::max(s.max_width, s.min_width);
  s.max_height = std::max(s.max_height, s.min_height);
  return s;
}

Vector2f LayoutEngine::RelativeOffset(const Element* e, float cw, float ch) {
  const ComputedValues& v = e->internals().computed;
  if (v.position != Style::Position::Relative) return {};
  Vector2f o;
  if (!v.inset[3].IsAuto()) o.x = v.inset[3].Resolve(cw, 0.0f);
  else if (!v.inset[1].IsAuto()) o.x = -v.inset[1].Resolve(cw, 0.0f);
  if (!v.inset[0].IsAuto()) o.y = v.inset[0].Resolve(ch, 0.0f);
  else if (!v.inset[2].IsAuto()) o.y = -v.inset[2].Resolve(ch, 0.0f);
  return o;
}

float LayoutEngine::MaxContentWidth(Element* e, float cw, float ch) { return IntrinsicWidth(e, cw, ch, false); }

float LayoutEngine::MinContentWidth(Element* e, float cw, float ch) { return IntrinsicWidth(e, cw, ch, true); }

float LayoutEngine::IntrinsicWidth(Element* e, float cw, float ch, bool min, bool specified) {
  const DepthGuard depth;
  if (depth.TooDeep(e)) return 0.0f;
  // Kept until the element or a descendant changes (marking the layout dirty clears it).
  LayoutState& l = e->internals().layout;
  const int slot = (min ? 1 : 0) + (specified ? 2 : 0);
  IntrinsicWidthCache& cache = l.intrinsic[slot];
  if ((l.intrinsic_valid & (1u << slot)) && cache.containing_width == cw && cache.containing_height == ch) return cache.width;
  float width = ComputeIntrinsicWidth(e, cw, ch, min, specified);
  cache = {cw, ch, width};
  l.intrinsic_valid |= 1u << slot;
  return width;
}

float LayoutEngine::ComputeIntrinsicWidth(Element* e, float cw, float ch, bool min, bool specified) {
  BoxSizes s = BuildBox(e, cw, ch);
  if (!specified) {
    s.width = -1.0f;
    s.min_width = 0.0f;
    s.max_width = 1e30f;
  }
  if (s.width >= 0.0f) return s.ClampWidth(s.width) + s.padding_border_x;
  Vector2f intrinsic;
  float content;
  if (IsReplaced(e, intrinsic)) {
    content = intrinsic.x;
    if (s.height >= 0.0f && intrinsic.y > 0.0f) content = intrinsic.x * s.height / intrinsic.y;
  } else if (e->internals().computed.display == Style::Display::Flex || e->internals().computed.display == Style::Display::InlineFlex) {
    content = FlexFormattingContext::IntrinsicWidth(e, -1.0f, s.height, min);
  } else {
    content = BlockFormattingContext::IntrinsicWidth(e, s.height, min);
  }
  if (e->internals().computed.overflow_y == Style::Overflow::Scroll) content += ScrollbarThickness(e, true);
  return s.ClampWidth(content) + s.padding_border_x;
}

Vector2f LayoutEngine::LayoutBox(Element* e, const LayoutConstraints& c) {
  LayoutState& l = e->internals().layout;
  const DepthGuard depth;
  if (depth.TooDeep(e)) {
    l.box = Box();
    return {};
  }
  // The containing block's height reaches a box's layout only through its own percentage
  // heights (its children resolve theirs against its content height): without them, a layout
  // for another containing height gives the same boxes and the cache answers it. Otherwise
  // the two layouts a flex item gets (measured, then stretched) would each lay out again the
  // flex containers nested in it, and so on down: work growing exponentially with the depth.
  const LayoutConstraints key = CacheKey(e, c);
  if (!l.needs_layout && l.has_cache && l.cached_for == key) return l.box.GetSize(BoxArea::Border);

  const bool was_dirty = l.needs_layout;
  const ComputedValues& v = e->internals().computed;
  BoxSizes s = BuildBox(e, c.containing_width, c.containing_height);
  if (c.auto_height) {
    s.height = -1.0f;
    s.min_height = 0.0f;
    s.max_height = 1e30f;
  }
  Vector2f intrinsic;
  const bool replaced = IsReplaced(e, intrinsic);
  const bool flex = v.display == Style::Display::Flex || v.display == Style::Display::InlineFlex;

  // Width: imposed, specified, intrinsic (replaced), filling the available space (block-level
  // boxes) or shrink-to-fit (everything else).
  float width;
  if (c.forced_width >= 0.0f) {
    width = std::max(0.0f, c.forced_width - s.padding_border_x);
  } else {
    if (s.width >= 0.0f) width = s.width;
    else if (replaced) width = (s.height >= 0.0f && intrinsic.y > 0.0f) ? intrinsic.x * s.height / intrinsic.y : intrinsic.x;
    else {
      float available = c.available_width < 0.0f ? 1e30f : c.available_width - s.MarginX() - s.padding_border_x;
      bool fill = IsBlockLevel(e) && c.available_width >= 0.0f && !v.IsAbsolute();
      if (fill) {
        width = std::max(0.0f, available);
      } else {
        // Shrink-to-fit (CSS 2 §10.3.5): min(max(min-content, available), max-content).
        width = MaxContentWidth(e, c.containing_width, c.containing_height) - s.padding_border_x;
        if (width > std::max(0.0f, available))
          width = std::max(MinContentWidth(e, c.containing_width, c.containing_height) - s.padding_border_x, std::max(0.0f, available));
      }
    }
    width = s.ClampWidth(width);
  }
  float height = -1.0f;  // content height when definite
  if (c.forced_height >= 0.0f) height = std::max(0.0f, c.forced_height - s.padding_border_y);
  else if (s.height >= 0.0f) height = s.ClampHeight(s.height);
  else if (replaced) height = s.ClampHeight(intrinsic.x > 0.0f ? intrinsic.y * width / intrinsic.x : intrinsic.y);

  l.box = s.box;
  // Margins collapse only in block formatting (which sets them again when they do).
  l.margin_top = {};
  l.margin_top.Add(s.box.Edge(BoxArea::Margin, BoxEdge::Top));
  l.margin_bottom = {};
  l.margin_bottom.Add(s.box.Edge(BoxArea::Margin, BoxEdge::Bottom));
  l.collapses_through = false;
  // Scroll containers give up room for their scrollbars (CSS Overflow §3): always with
  // "scroll", with "auto" when the content overflows.
  const bool scroll_y = v.overflow_y == Style::Overflow::Scroll || v.overflow_y == Style::Overflow::Auto;
  float bar = scroll_y ? ScrollbarThickness(e, true) : 0.0f;
  // "auto" starts from the last decision, so a steady list is laid out once per pass.
  bool with_bar = bar > 0.0f && (v.overflow_y == Style::Overflow::Scroll || (v.overflow_y == Style::Overflow::Auto && l.scrollbar_vertical));
  Vector2f content;
  float children_extent_x = 0.0f;  // how far the content reaches, relative to the padding box
  for (int pass = 0; pass < 2; ++pass) {
    float inner_width = std::max(0.0f, width - (with_bar ? bar : 0.0f));
    if (replaced) content = {width, height >= 0.0f ? height : 0.0f};
    else if (flex) content = FlexFormattingContext::Layout(e, s, inner_width, height);
    else content = {inner_width, BlockFormattingContext::Layout(e, inner_width, height, c)};
    float used_height = height >= 0.0f ? height : s.ClampHeight(content.y);
    // The extent of the children's margin boxes, relative to the padding box.
    Vector2f extent;
    Vector2f pad = l.box.GetPosition(BoxArea::Padding);
    for (int i = 0; i < e->GetNumChildren(); ++i) {
      Element* child = e->GetChild(i);
      if (child->internals().computed.display == Style::Display::None || IsTextNode(child)) continue;
      const LayoutState& cl = child->internals().layout;
      Vector2f far = cl.offset - pad + cl.box.GetSize(BoxArea::Border);
      far += Vector2f(cl.box.Edge(BoxArea::Margin, BoxEdge::Right), cl.box.Edge(BoxArea::Margin, BoxEdge::Bottom));
      extent.x = std::max(extent.x, far.x);
      extent.y = std::max(extent.y, far.y);
    }
    for (int i = 0; i < e->GetNumChildren(); ++i) {
      Element* child = e->GetChild(i);
      if (!IsTextNode(child)) continue;
      for (const TextLine& line : child->internals().layout.lines) extent.x = std::max(extent.x, line.position.x + line.width - pad.x);
    }
    Vector2f padding_size(width + l.box.Edge(BoxArea::Padding, BoxEdge::Left) + l.box.Edge(BoxArea::Padding, BoxEdge::Right),
                          used_height + l.box.Edge(BoxArea::Padding, BoxEdge::Top) + l.box.Edge(BoxArea::Padding, BoxEdge::Bottom));
    extent.y += l.box.Edge(BoxArea::Padding, BoxEdge::Bottom);
    children_extent_x = extent.x;
    l.content_extent = {std::max(extent.x, padding_size.x), std::max(extent.y, padding_size.y)};
    const bool overflows = extent.y > padding_size.y + 0.5f;
    if (pass == 0 && v.overflow_y == Style::Overflow::Auto && bar > 0.0f && with_bar != overflows) {
      with_bar = overflows;  // lay out again with or without the bar
      continue;
    }
    break;
  }
  l.scrollbar_vertical = with_bar;
  l.scrollbar_width = with_bar ? bar : 0.0f;
  // The horizontal bar lies along the bottom of the padding box; an auto height grows by it.
  const float hbar = (v.overflow_x == Style::Overflow::Scroll || v.overflow_x == Style::Overflow::Auto) ? ScrollbarThickness(e, false) : 0.0f;
  const float inner_width = std::max(0.0f, width - l.scrollbar_width);
  const float padding_x = l.box.Edge(BoxArea::Padding, BoxEdge::Left) + l.box.Edge(BoxArea::Padding, BoxEdge::Right);
  // The content, not the padding box that holds the vertical bar, decides whether it overflows.
  l.scrollbar_horizontal = hbar > 0.0f && (v.overflow_x == Style::Overflow::Scroll || children_extent_x > inner_width + padding_x + 0.5f);
  l.scrollbar_height = l.scrollbar_horizontal ? hbar : 0.0f;
  if (height < 0.0f) height = s.ClampHeight(content.y + l.scrollbar_height);
  l.box.SetContent({width, height});
  if (v.overflow_x == Style::Overflow::Visible && v.overflow_y == Style::Overflow::Visible) l.scroll_offset = l.scroll_request = {};
  else {
    Vector2f client = l.box.GetSize(BoxArea::Padding) - Vector2f(l.scrollbar_width, l.scrollbar_height);
    l.scroll_offset.x = std::clamp(l.scroll_request.x, 0.0f, std::max(0.0f, l.content_extent.x - client.x));
    l.scroll_offset.y = std::clamp(l.scroll_request.y, 0.0f, std::max(0.0f, l.content_extent.y - client.y));
  }

  PlaceScrollbars(e);
  if (v.IsPositioned() || e->internals().document) LayoutAbsolutes(e);
  l.needs_layout = false;
  l.has_cache = true;
  l.cached_for = key;
  if (l.measured_pass != layout_pass || was_dirty) {  // sizes found before a change are stale
    l.measured_pass = layout_pass;
    l.measured_count = l.measured_next = 0;
  }
  l.measured[l.measured_next] = {key, l.box.GetSize(BoxArea::Border)};
  l.measured_next = static_cast<std::uint8_t>((l.measured_next + 1) % std::size(l.measured));
  l.measured_count = static_cast<std::uint8_t>(std::min<std::size_t>(l.measured_count + 1u, std::size(l.measured)));
  e->internals().geometry_dirty = true;
  ElementFriend::OnLayout(e);
  return l.box.GetSize(BoxArea::Border);
}

Vector2f LayoutEngine::MeasureBox(Element* e, const LayoutConstraints& c) {
  // A layout clears the dirty mark, and a change sets it on the box and every ancestor: the
  // sizes a clean box found in this pass were found with its subtree as it is now.
  const LayoutState& l = e->internals().layout;
  if (!l.needs_layout && l.measured_pass == layout_pass) {
    const LayoutConstraints key = CacheKey(e, c);
    for (std::uint8_t i = 0; i < l.measured_count; ++i)
      if (l.measured[i].constraints == key) return l.measured[i].size;
  }
  return LayoutBox(e, c);
}

void LayoutEngine::LayoutAbsolutes(Element* cb) {
  const LayoutState& cl = cb->internals().layout;
  const Vector2f padding_origin = cl.box.GetPosition(BoxArea::Padding);
  const Vector2f padding_size = cl.box.GetSize(BoxArea::Padding);
  const float W = padding_size.x, H = padding_size.y;
  // Walk the descendants whose containing block this is, with each one's position relative to
  // the containing block's border box.
  struct Item {
    Element* e;
    Vector2f parent_position;
  };
  // Subtrees holding no absolutely positioned box are not entered.
  std::vector<Item> stack;
  for (int i = cb->GetNumChildren(true) - 1; i >= 0; --i)
    if (cb->GetChild(i)->internals().absolute_boxes > 0) stack.push_back({cb->GetChild(i), {}});
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    Element* e = it.e;
    const ComputedValues& v = e->internals().computed;
    if (v.display == Style::Display::None || IsTextNode(e)) continue;
    if (v.IsAbsolute()) {
      LayoutState& l = e->internals().layout;
      BoxSizes s = BuildBox(e, W, H);
      // CSS 2 §10.3.7 and §10.6.4: a pair of insets fixes the size when it is auto.
      float left = v.inset[3].Resolve(W, 0.0f), right = v.inset[1].Resolve(W, 0.0f);
      float top = v.inset[0].Resolve(H, 0.0f), bottom = v.inset[2].Resolve(H, 0.0f);
      bool has_l = !v.inset[3].IsAuto(), has_r = !v.inset[1].IsAuto();
      bool has_t = !v.inset[0].IsAuto(), has_b = !v.inset[2].IsAuto();
      LayoutConstraints c;
      c.containing_width = W;
      c.containing_height = H;
      c.available_width = W - (has_l ? left : 0.0f) - (has_r ? right : 0.0f);
      // CSS 2 §10.4 and §10.7: the size the insets give is then clamped by min- and max-width
      // (height), and the auto margins take what that leaves (the centred-dialog pattern).
      if (s.width < 0.0f && has_l && has_r)
        c.forced_width = s.ClampWidth(std::max(0.0f, W - left - right - s.MarginX() - s.padding_border_x)) + s.padding_border_x;
      if (s.height < 0.0f && has_t && has_b)
        c.forced_height = s.ClampHeight(std::max(0.0f, H - top - bottom - s.MarginY() - s.padding_border_y)) + s.padding_border_y;
      Vector2f size = LayoutBox(e, c);
      float ml = l.box.Edge(BoxArea::Margin, BoxEdge::Left), mr = l.box.Edge(BoxArea::Margin, BoxEdge::Right);
      float mt = l.box.Edge(BoxArea::Margin, BoxEdge::Top), mb = l.box.Edge(BoxArea::Margin, BoxEdge::Bottom);
      Vector2f stat = it.parent_position + l.static_position - padding_origin;
      if (l.static_align != Vector2f()) {
        // In a flex container: aligned in its content box by the margin box.
        const Element* parent = e->GetParentNode();
        Vector2f area = parent->internals().layout.box.GetSize(BoxArea::Content);
        Vector2f outer = size + Vector2f(ml + mr, mt + mb);
        stat += Vector2f(l.static_align.x * (area.x - outer.x), l.static_align.y * (area.y - outer.y));
      }
      // CSS 2 §10.3.7 and §10.6.4: with both insets and the size fixed, auto margins take the
      // space left: shared equally (horizontally never below zero on the left), or all of it
      // when only one is auto.
      if (has_l && has_r && (s.margin_auto[3] || s.margin_auto[1])) {
        float free = W - left - right - size.x - ml - mr;
        if (s.margin_auto[3] && s.margin_auto[1]) ml += std::max(0.0f, free / 2.0f);
        else if (s.margin_auto[3]) ml += free;
      }
      if (has_t && has_b && (s.margin_auto[0] || s.margin_auto[2])) {
        float free = H - top - bottom - size.y - mt - mb;
        if (s.margin_auto[0] && s.margin_auto[2]) mt += free / 2.0f;
        else if (s.margin_auto[0]) mt += free;
      }
      // The static position is that of the margin box.
      float x = has_l ? left + ml : has_r ? W - right - mr - size.x : stat.x + ml;
      float y = has_t ? top + mt : has_b ? H - bottom - mb - size.y : stat.y + mt;
      l.offset = padding_origin + Vector2f(x, y) - it.parent_position;
      continue;  // an absolute box is the containing block of its own absolute descendants
    }
    if (v.IsPositioned()) continue;
    Vector2f pos = it.parent_position + e->internals().layout.offset;
    for (int i = e->GetNumChildren(true) - 1; i >= 0; --i)
      if (e->GetChild(i)->internals().absolute_boxes > 0) stack.push_back({e->GetChild(i), pos});
  }
}

void LayoutEngine::FormatDocument(ElementDocument* document, Vector2f viewport) {
  depth_reported = false;
  if (++layout_pass == 0) layout_pass = 1;
  LayoutConstraints c;
  c.available_width = viewport.x;
  c.containing_width = viewport.x;
  c.containing_height = viewport.y;
  LayoutBox(document, c);
  LayoutState& l = document->internals().layout;
  l.offset = {l.box.Edge(BoxArea::Margin, BoxEdge::Left), l.box.Edge(BoxArea::Margin, BoxEdge::Top)};
}

}  // namespace uie
