// Single-line flex layout (CSS Flexbox §9), in either direction.
#include <algorithm>
#include <cmath>

#include "uiengine/src/layout_engine.h"

namespace uie {
namespace {

struct FlexItem {
  Element* element;
  BoxSizes sizes;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  float base = 0;          // flex base size (border box)
  float hypothetical = 0;  // clamped by min/max
  float min_main = 0, max_main = 1e30f;
  float target = 0;
  bool frozen = false;
  float grow = 0, shrink = 1;
  float pb_main = 0;  // padding and border along the main axis
  Style::AlignItems align = Style::AlignItems::Stretch;  // align-self resolved
  float cross = 0;  // border box
  bool text = false;     // a text node, laid out as an anonymous item
  bool min_auto = false;  // its automatic minimum size is still to be worked out
  float measured_width = -1;  // column items measured by a layout at their content height: its width
  float text_width = 0;  // its line width
  float MainMargins() const { return margin_main_start + margin_main_end; }
  float CrossMargins() const { return margin_cross_start + margin_cross_end; }
};

bool IsRow(Style::FlexDirection d) { return d == Style::FlexDirection::Row || d == Style::FlexDirection::RowReverse; }

// An item's cross-axis alignment: its align-self, or the container's align-items for "auto".
Style::AlignItems AlignOf(const ComputedValues& item, const ComputedValues& container) {
  if (item.align_self == Style::AlignSelf::Auto) return container.align_items;
  return static_cast<Style::AlignItems>(static_cast<int>(item.align_self) - 1);
}

// Where an item of no size would sit between the start (0) and the end (1) of an axis.
float AlignFactor(Style::AlignItems a) {
  return a == Style::AlignItems::FlexEnd ? 1.0f : a == Style::AlignItems::Center ? 0.5f : 0.0f;
}
float JustifyFactor(Style::JustifyContent j) {
  switch (j) {
    case Style::JustifyContent::FlexEnd: return 1.0f;
    case Style::JustifyContent::Center: case Style::JustifyContent::SpaceAround: case Style::JustifyContent::SpaceEvenly: return 0.5f;
    default: return 0.0f;
  }
}

}  // namespace

Vector2f FlexFormattingContext::Layout(Element* e, const BoxSizes& container, float content_width, float content_height) {
  const ComputedValues& cv = e->internals().computed;
  const bool row = IsRow(cv.flex_direction);
  const bool reverse = cv.flex_direction == Style::FlexDirection::RowReverse || cv.flex_direction == Style::FlexDirection::ColumnReverse;
  const Vector2f origin = e->internals().layout.box.GetPosition(BoxArea::Content);
  const float main_size_definite = row ? content_width : content_height;  // <0: indefinite
  const float cross_size_definite = row ? content_height : content_width;
  const float gap = (row ? cv.column_gap : cv.row_gap).Resolve(row ? content_width : content_height, 0.0f);

  // The automatic minimum: the smaller of the content's minimum size and the specified size.
  auto resolve_min_auto = [&](FlexItem& it) {
    it.min_auto = false;
    Element* child = it.element;
    const float specified = row ? it.sizes.width : it.sizes.height;
    float content;
    if (row) {
      content = LayoutEngine::IntrinsicWidth(child, content_width, content_height, true, false);
    } else if (it.measured_width >= 0.0f && specified < 0.0f) {
      content = it.base;  // measured at its content height already
    } else {
      LayoutConstraints c;
      c.available_width = content_width;
      c.containing_width = content_width;
      c.containing_height = content_height;
      c.auto_height = true;
      c.forced_width = std::max(0.0f, it.sizes.ClampWidth(content_width - it.CrossMargins() - it.sizes.padding_border_x) + it.sizes.padding_border_x);
      if (it.sizes.width >= 0.0f) c.forced_width = it.sizes.width + it.sizes.padding_border_x;
      content = LayoutEngine::LayoutBox(child, c).y;
    }
    if (specified >= 0.0f) content = std::min(content, specified + it.pb_main);
    it.min_main = std::max(it.min_main, std::min(content, it.max_main));
  };

  std::vector<FlexItem> items;
  items.reserve(static_cast<std::size_t>(e->GetNumChildren()));
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    Element* child = e->GetChild(i);
    const ComputedValues& v = child->internals().computed;
    if (v.display == Style::Display::None) continue;
    if (v.IsAbsolute()) {
      // §4.1: the static position is that of the box as the sole item of the container,
      // aligned by justify-content and align-self once its size is known.
      LayoutState& cl = child->internals().layout;
      cl.static_position = origin;
      float main = JustifyFactor(cv.justify_content), cross = AlignFactor(AlignOf(v, cv));
      if (reverse) main = 1.0f - main;
      cl.static_align = row ? Vector2f(main, cross) : Vector2f(cross, main);
      continue;
    }
    if (IsTextNode(child)) {
      // §4: text directly in a flex container becomes an anonymous item; white space alone
      // makes none.
      const String& t = static_cast<ElementText*>(child)->GetText();
      child->internals().layout.lines.clear();
      child->internals().layout.needs_layout = false;
      if (t.find_first_not_of(" \t\r\n") == String::npos) continue;
      FlexItem it;
      it.element = child;
      it.text = true;
      it.shrink = 1.0f;
      it.align = cv.align_items;
      if (row) it.base = InlineFormattingContext::MaxContentWidth(e, {child}, content_height);
      else it.base = InlineFormattingContext::Layout(e, {child}, std::max(0.0f, content_width), {}, content_height);
      it.hypothetical = it.base;
      items.push_back(it);
      continue;
    }
    FlexItem it;
    it.element = child;
    it.sizes = LayoutEngine::BuildBox(child, content_width, content_height);
    const Box& b = it.sizes.box;
    float mt = b.Edge(BoxArea::Margin, BoxEdge::Top), mr = b.Edge(BoxArea::Margin, BoxEdge::Right);
    float mb = b.Edge(BoxArea::Margin, BoxEdge::Bottom), ml = b.Edge(BoxArea::Margin, BoxEdge::Left);
    const bool* a = it.sizes.margin_auto;  // top right bottom left
    if (row) {
      it.margin_main_start = ml; it.margin_main_end = mr; it.auto_main_start = a[3]; it.auto_main_end = a[1];
      it.margin_cross_start = mt; it.margin_cross_end = mb; it.auto_cross_start = a[0]; it.auto_cross_end = a[2];
    } else {
      it.margin_main_start = mt; it.margin_main_end = mb; it.auto_main_start = a[0]; it.auto_main_end = a[2];
      it.margin_cross_start = ml; it.margin_cross_end = mr; it.auto_cross_start = a[3]; it.auto_cross_end = a[1];
    }
    // Reversed, the main axis starts at the right (bottom) edge, and so do the items' margins.
    if (reverse) {
      std::swap(it.margin_main_start, it.margin_main_end);
      std::swap(it.auto_main_start, it.auto_main_end);
    }
    it.grow = v.flex_grow;
    it.shrink = v.flex_shrink;
    it.align = AlignOf(v, cv);
    const float pb_main = row ? it.sizes.padding_border_x : it.sizes.padding_border_y;
    it.pb_main = pb_main;
    it.min_main = (row ? it.sizes.min_width : it.sizes.min_height) + pb_main;
    it.max_main = (row ? it.sizes.max_width : it.sizes.max_height) + pb_main;

    // §9.2.3 flex base size: a definite flex-basis, else the main size property, else the
    // max-content size.
    const bool border_box = v.box_sizing == Style::BoxSizing::BorderBox;
    if (v.flex_basis.IsDefinite(main_size_definite)) {
      float basis = v.flex_basis.Resolve(main_size_definite, 0.0f);
      it.base = border_box ? std::max(basis, pb_main) : basis + pb_main;
    } else {
      // §7.2.3: a percentage basis against an indefinite main size (a column without a
      // definite height, `flex: 1` included) is "content": the size the content gives, not the
      // main size property.
      const bool content_basis = v.flex_basis.type == LengthPercentageAuto::Percentage;
      float specified = row ? it.sizes.width : it.sizes.height;
      if (specified >= 0.0f && !content_basis) {
        it.base = specified + pb_main;
      } else if (row) {
        it.base = LayoutEngine::IntrinsicWidth(child, content_width, content_height, false, !content_basis);
      } else {
        LayoutConstraints c;
        c.available_width = content_width;
        c.containing_width = content_width;
        c.containing_height = content_height;
        c.auto_height = content_basis;
        bool stretch = it.align == Style::AlignItems::Stretch && it.sizes.width < 0.0f && !it.auto_cross_start && !it.auto_cross_end;
        if (stretch) c.forced_width = std::max(0.0f, it.sizes.ClampWidth(content_width - it.CrossMargins() - it.sizes.padding_border_x) + it.sizes.padding_border_x);
        Vector2f measured = LayoutEngine::LayoutBox(child, c);
        it.base = measured.y;
        if (stretch) it.measured_width = measured.x;
      }
    }
    // §4.5 automatic minimum size, for items that do not scroll.
    const auto overflow = row ? v.overflow_x : v.overflow_y;
    it.min_auto = (row ? v.min_width : v.min_height).IsAuto() && overflow == Style::Overflow::Visible;
    // With its base size the specified size, the minimum cannot raise the hypothetical size:
    // it is only needed when the line shrinks.
    const float specified = row ? it.sizes.width : it.sizes.height;
    if (it.min_auto && !(specified >= 0.0f && it.base == specified + pb_main)) resolve_min_auto(it);
    it.hypothetical = std::clamp(it.base, it.min_main, std::max(it.min_main, it.max_main));
    items.push_back(it);
  }

  const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
  float sum_hypothetical = gaps;
  for (const FlexItem& it : items) sum_hypothetical += it.hypothetical + it.MainMargins();

  // §9.2.4 main size of the container: definite, or the sum of the items clamped.
  float main_size = main_size_definite;
  if (main_size < 0.0f) main_size = row ? container.ClampWidth(sum_hypothetical) : container.ClampHeight(sum_hypothetical);

  // §9.7 resolve flexible lengths.
  const bool growing = sum_hypothetical < main_size;
  if (sum_hypothetical > main_size)
    for (FlexItem& it : items)
      if (it.min_auto) resolve_min_auto(it);
  for (FlexItem& it : items) {
    it.target = it.hypothetical;
    float factor = growing ? it.grow : it.shrink;
    if (factor == 0.0f || (growing && it.base > it.hypothetical) || (!growing && it.base < it.hypothetical)) it.frozen = true;
  }
  auto free_space = [&] {
    float used = gaps;
    for (const FlexItem& it : items) used += (it.frozen ? it.target : it.base) + it.MainMargins();
    return main_size - used;
  };
  const float initial_free = free_space();
  for (int round = 0; round < static_cast<int>(items.size()) + 1; ++round) {
    if (std::all_of(items.begin(), items.end(), [](const FlexItem& it) { return it.frozen; })) break;
    float remaining = free_space();
    float factor_sum = 0.0f;
    for (const FlexItem& it : items)
      if (!it.frozen) factor_sum += growing ? it.grow : it.shrink;
    if (factor_sum < 1.0f && std::fabs(initial_free * factor_sum) < std::fabs(remaining)) remaining = initial_free * factor_sum;
    if (remaining != 0.0f) {
      if (growing) {
        for (FlexItem& it : items)
          if (!it.frozen) it.target = it.base + remaining * it.grow / factor_sum;
      } else {
        // The shrink factor is scaled by the inner (content-box) base size.
        auto scaled = [](const FlexItem& it) { return it.shrink * std::max(0.0f, it.base - it.pb_main); };
        float scaled_sum = 0.0f;
        for (const FlexItem& it : items)
          if (!it.frozen) scaled_sum += scaled(it);
        for (FlexItem& it : items)
          if (!it.frozen) it.target = scaled_sum > 0.0f ? it.base + remaining * scaled(it) / scaled_sum : it.base;
      }
    } else {
      for (FlexItem& it : items)
        if (!it.frozen) it.target = it.base;
    }
    // Fix min/max violations; freeze by the sign of the total violation.
    float total = 0.0f;
    std::vector<float> violation(items.size(), 0.0f);
    for (std::size_t i = 0; i < items.size(); ++i) {
      FlexItem& it = items[i];
      if (it.frozen) continue;
      float clamped = std::clamp(it.target, it.min_main, std::max(it.min_main, it.max_main));
      violation[i] = clamped - it.target;
      total += violation[i];
      it.target = clamped;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      FlexItem& it = items[i];
      if (it.frozen) continue;
      if (total == 0.0f || (total > 0.0f && violation[i] > 0.0f) || (total < 0.0f && violation[i] < 0.0f)) it.frozen = true;
    }
  }

  // §9.4 cross sizes: lay each item out at its main size, then stretch to the line.
  // `measure`: the item is laid out again afterwards, only its size is wanted now.
  auto layout_item = [&](FlexItem& it, float forced_cross, bool measure = false) {
    if (it.text) {
      if (row) it.text_width = it.target;
      else if (forced_cross >= 0.0f) it.text_width = forced_cross;
      else it.text_width = std::min(InlineFormattingContext::MaxContentWidth(e, {it.element}, content_height), std::max(0.0f, content_width));
      float h = InlineFormattingContext::Layout(e, {it.element}, it.text_width, {}, content_height);
      it.cross = row ? h : it.text_width;
      return;
    }
    LayoutConstraints c;
    c.available_width = content_width;
    c.containing_width = content_width;
    c.containing_height = content_height;
    if (row) {
      c.forced_width = it.target;
      c.forced_height = forced_cross;
      it.cross = (measure ? LayoutEngine::MeasureBox(it.element, c) : LayoutEngine::LayoutBox(it.element, c)).y;
    } else {
      // An item measured at the width it gets and not flexed is laid out already: laying it
      // out again with its height imposed would give the same boxes and spoil the cache.
      if (it.measured_width >= 0.0f && forced_cross >= 0.0f && std::fabs(forced_cross - it.measured_width) < 0.001f &&
          std::fabs(it.target - it.base) < 0.001f) {
        it.cross = it.measured_width;
        return;
      }
      c.forced_height = it.target;
      if (forced_cross >= 0.0f) c.forced_width = forced_cross;
      else if (it.sizes.width < 0.0f) {
        c.available_width = std::max(0.0f, content_width);
        c.forced_width = std::min(LayoutEngine::MaxContentWidth(it.element, content_width, content_height),
                                  std::max(0.0f, content_width - it.CrossMargins()));
        c.forced_width = it.sizes.ClampWidth(c.forced_width - it.sizes.padding_border_x) + it.sizes.padding_border_x;
      }
      it.cross = LayoutEngine::LayoutBox(it.element, c).x;
    }
  };
  auto stretches = [&](const FlexItem& it) {
    if (it.text) return !row && it.align == Style::AlignItems::Stretch;
    float specified = row ? it.sizes.height : it.sizes.width;
    return it.align == Style::AlignItems::Stretch && specified < 0.0f && !it.auto_cross_start && !it.auto_cross_end;
  };
  auto stretched_size = [&](const FlexItem& it, float line) {
    const float pb = row ? it.sizes.padding_border_y : it.sizes.padding_border_x;
    float size = std::max(0.0f, line - it.CrossMargins() - pb);
    return (row ? it.sizes.ClampHeight(size) : it.sizes.ClampWidth(size)) + pb;
  };
  // With a definite line cross size, stretched items are laid out once at their final size.
  std::vector<bool> done(items.size(), false);
  for (std::size_t k = 0; k < items.size(); ++k) {
    FlexItem& it = items[k];
    if (cross_size_definite >= 0.0f && stretches(it)) {
      layout_item(it, it.text ? cross_size_definite : stretched_size(it, cross_size_definite));
      done[k] = true;
    } else {
      // A row item that stretches is laid out again at the line's height below.
      layout_item(it, -1.0f, row && stretches(it));
    }
  }
  float line_cross = cross_size_definite;
  if (line_cross < 0.0f) {
    line_cross = 0.0f;
    for (const FlexItem& it : items) line_cross = std::max(line_cross, it.cross + it.CrossMargins());
    line_cross = row ? container.ClampHeight(line_cross) : container.ClampWidth(line_cross);
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    FlexItem& it = items[k];
    if (done[k] || !stretches(it)) continue;
    layout_item(it, it.text ? line_cross : stretched_size(it, line_cross));
  }

  // §9.5 main-axis alignment: auto margins take the free space first, then justify-content.
  float used = gaps;
  int auto_margins = 0;
  for (const FlexItem& it : items) {
    used += it.target + it.MainMargins();
    auto_margins += it.auto_main_start + it.auto_main_end;
  }
  float free = main_size - used;
  float lead = 0.0f, between = gap;
  float per_auto = 0.0f;
  if (auto_margins > 0 && free > 0.0f) {
    per_auto = free / static_cast<float>(auto_margins);
  } else if (!items.empty()) {
    const float n = static_cast<float>(items.size());
    switch (cv.justify_content) {
      case Style::JustifyContent::FlexStart: break;
      case Style::JustifyContent::FlexEnd: lead = free; break;
      case Style::JustifyContent::Center: lead = free / 2.0f; break;
      case Style::JustifyContent::SpaceBetween:
        if (free > 0.0f && items.size() > 1) between += free / (n - 1.0f);
        break;
      // Overflowing items fall back to flex-start (Box Alignment §4.3 safe fallback, as
      // browsers do for the distributed values).
      case Style::JustifyContent::SpaceAround:
        if (free > 0.0f) { lead = free / n / 2.0f; between += free / n; }
        break;
      case Style::JustifyContent::SpaceEvenly:
        if (free > 0.0f) { lead = free / (n + 1.0f); between += free / (n + 1.0f); }
        break;
    }
  }

  // §9.6 cross-axis alignment, and the final offsets.
  float cursor = lead;
  for (std::size_t k = 0; k < items.size(); ++k) {
    FlexItem& it = items[k];
    float start_margin = it.margin_main_start + (it.auto_main_start ? per_auto : 0.0f);
    float end_margin = it.margin_main_end + (it.auto_main_end ? per_auto : 0.0f);
    float main_pos = cursor + start_margin;
    if (reverse) main_pos = main_size - cursor - start_margin - it.target;
    cursor += start_margin + it.target + end_margin + (k + 1 < items.size() ? between : 0.0f);

    float cross_free = line_cross - it.cross - it.CrossMargins();
    float cross_pos = it.margin_cross_start;
    if (it.auto_cross_start || it.auto_cross_end) {
      if (cross_free > 0.0f) cross_pos += it.auto_cross_start && it.auto_cross_end ? cross_free / 2.0f : it.auto_cross_start ? cross_free : 0.0f;
    } else {
      switch (it.align) {
        case Style::AlignItems::FlexEnd: cross_pos += cross_free; break;
        case Style::AlignItems::Center: cross_pos += cross_free / 2.0f; break;
        default: break;
      }
    }
    Vector2f pos = row ? Vector2f(main_pos, cross_pos) : Vector2f(cross_pos, main_pos);
    if (it.text) {
      InlineFormattingContext::Layout(e, {it.element}, it.text_width, origin + pos, content_height);
      continue;
    }
    it.element->internals().layout.offset = origin + pos + LayoutEngine::RelativeOffset(it.element, content_width, content_height);
  }

  float content_main = main_size;
  Vector2f size = row ? Vector2f(content_main, line_cross) : Vector2f(line_cross, content_main);
  if (!row) size.x = content_width;
  return size;
}

float FlexFormattingContext::IntrinsicWidth(Element* e, float content_width, float content_height, bool min) {
  const ComputedValues& cv = e->internals().computed;
  const bool row = IsRow(cv.flex_direction);
  float total = 0.0f;
  int count = 0;
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    Element* child = e->GetChild(i);
    if (!LayoutEngine::IsFlowChild(child)) continue;
    if (IsTextNode(child)) {
      float w = min ? InlineFormattingContext::MinContentWidth(e, {child}, content_height)
                    : InlineFormattingContext::MaxContentWidth(e, {child}, content_height);
      if (w <= 0.0f) continue;
      total = row ? total + w : std::max(total, w);
      ++count;
      continue;
    }
    BoxSizes s = LayoutEngine::BuildBox(child, content_width, content_height);
    // The outer contribution, negative margins taken off (CSS Sizing 3 §5.2).
    float w = LayoutEngine::IntrinsicWidth(child, content_width, content_height, min) + s.MarginX();
    if (row) {
      if (!min && child->internals().computed.flex_basis.type == LengthPercentageAuto::Length) {
        float basis = child->internals().computed.flex_basis.value;
        w = (child->internals().computed.box_sizing == Style::BoxSizing::BorderBox ? std::max(basis, s.padding_border_x) : basis + s.padding_border_x) + s.MarginX();
      }
      total += w;
    } else {
      total = std::max(total, w);
    }
    ++count;
  }
  if (row && count > 1) total += cv.column_gap.Resolve(-1.0f, 0.0f) * static_cast<float>(count - 1);
  return std::max(0.0f, total);
}

}  // namespace uie
