/*
 * Turns style rules, inherited values and inline properties into the computed values of dirty
 * elements. Update walks down from a root, so a parent is finished before its children copy from
 * it. For each dirty element Compute builds a fresh set of values, compares it with the stored one
 * and marks layout, geometry, scrollbars or children dirty according to what differs. The
 * comparison helpers decide which mark a field triggers, so a new computed field has to be added
 * to those that fit.
 */
#include "uiengine/src/style_engine.h"

#include <algorithm>

#include "uiengine/src/element_internals.h"
#include "uiengine/src/font_engine.h"
#include "uiengine/src/selector.h"
#include "uiengine/style_sheet.h"

namespace uie {
namespace {

using L = LengthPercentageAuto;

// Lengths come out in px: 10dp at a ratio of 1.5 is stored as 15. A percentage stays unresolved,
// 50% as 50. keyword_type says what a keyword means for the property, such as Auto for a width and
// None for a maximum.
L ToLength(const Property& p, float dp, L::Type keyword_type) {
  switch (p.unit) {
    case Unit::PX: case Unit::NUMBER: return {L::Length, p.GetFloat()};
    case Unit::DP: return {L::Length, p.GetFloat() * dp};
    case Unit::PERCENT: return {L::Percentage, p.GetFloat()};
    case Unit::KEYWORD: return {keyword_type, 0.0f};
    default: return {L::Length, 0.0f};
  }
}

// For fields that hold plain px floats and cannot keep a percentage: percentages, keywords and
// other units give 0.
float ToPx(const Property& p, float dp) {
  if (p.unit == Unit::DP) return p.GetFloat() * dp;
  if (p.unit == Unit::PX || p.unit == Unit::NUMBER) return p.GetFloat();
  return 0.0f;
}

// Guards the cast to an enum: with a count of 4, keyword 3 is kept and 4 becomes 0. The count has
// to grow with the enum, or its new last value is lost here.
template <typename E>
E Keyword(const Property& p, int count) {
  int k = p.GetKeyword();
  return static_cast<E>(k >= 0 && k < count ? k : 0);
}

// Lists the fields whose change calls for a new layout. line_height is already the final length
// here, so its factor and percentage need no comparison.
bool LayoutEqual(const ComputedValues& a, const ComputedValues& b) {
  return a.display == b.display && a.position == b.position && a.box_sizing == b.box_sizing &&
         a.overflow_x == b.overflow_x && a.overflow_y == b.overflow_y &&
         std::equal(std::begin(a.margin), std::end(a.margin), std::begin(b.margin)) &&
         std::equal(std::begin(a.padding), std::end(a.padding), std::begin(b.padding)) &&
         std::equal(std::begin(a.border_width), std::end(a.border_width), std::begin(b.border_width)) &&
         std::equal(std::begin(a.inset), std::end(a.inset), std::begin(b.inset)) && a.width == b.width &&
         a.height == b.height && a.min_width == b.min_width && a.min_height == b.min_height &&
         a.max_width == b.max_width && a.max_height == b.max_height && a.flex_grow == b.flex_grow &&
         a.flex_shrink == b.flex_shrink && a.flex_basis == b.flex_basis && a.flex_direction == b.flex_direction &&
         a.justify_content == b.justify_content && a.align_items == b.align_items && a.align_self == b.align_self && a.row_gap == b.row_gap &&
         a.column_gap == b.column_gap && a.font_family == b.font_family && a.font_style == b.font_style &&
         a.font_weight == b.font_weight && a.font_size == b.font_size && a.line_height == b.line_height &&
         a.letter_spacing == b.letter_spacing && a.text_align == b.text_align &&
         a.text_transform == b.text_transform && a.white_space == b.white_space;
}

// A null transform and one without primitives both count as no transform. Two non-null ones are
// compared by content, as equal transforms may sit in separate objects.
bool TransformEqual(const TransformPtr& a, const TransformPtr& b) {
  if (!a || !b) return (!a || a->GetPrimitives().empty()) && (!b || b->GetPrimitives().empty());
  return *a == *b;
}

bool PaintEqual(const ComputedValues& a, const ComputedValues& b) {
  return a.color == b.color && a.has_image_color == b.has_image_color && a.image_color == b.image_color &&
         a.background_color == b.background_color && a.opacity == b.opacity &&
         std::equal(std::begin(a.border_color), std::end(a.border_color), std::begin(b.border_color)) &&
         std::equal(std::begin(a.border_radius), std::end(a.border_radius), std::begin(b.border_radius)) &&
         TransformEqual(a.transform, b.transform);
}

// Must name the same fields as InheritFrom: one copied there but not compared here would leave
// children with the old value when the parent changes.
bool InheritedEqual(const ComputedValues& a, const ComputedValues& b) {
  return a.color == b.color && a.font_family == b.font_family && a.font_style == b.font_style &&
         a.font_weight == b.font_weight && a.font_size == b.font_size && a.line_height == b.line_height &&
         a.line_height_number == b.line_height_number && a.letter_spacing == b.letter_spacing &&
         a.text_align == b.text_align && a.text_transform == b.text_transform && a.white_space == b.white_space &&
         a.cursor == b.cursor && a.focus == b.focus && a.pointer_events == b.pointer_events;
}

const ComputedValues& Defaults(float dp) {
  // Defaults hold no dp lengths, so one table serves every ratio.
  (void)dp;
  static const ComputedValues values = [] {
    ComputedValues v;
    for (std::size_t i = 1; i < kPropertyCount; ++i) {
      auto id = static_cast<PropertyId>(i);
      StyleEngine::ApplyProperty(v, id, StyleSheetSpecification::GetDefaultValue(id), 1.0f);
    }
    // ApplyProperty stores a numeric line height only as a factor, so the length is worked out
    // once the font size is known.
    v.line_height = v.line_height_number * v.font_size;
    return v;
  }();
  return values;
}

// line_height_percent is not copied: under a parent with 150% and a 20px font a child takes the
// finished 30px, while a factor of 1.5 is copied and gives a child with a 10px font 15px.
void InheritFrom(ComputedValues& v, const ComputedValues& p) {
  v.color = p.color;
  v.font_family = p.font_family;
  v.font_style = p.font_style;
  v.font_weight = p.font_weight;
  v.font_size = p.font_size;
  v.line_height = p.line_height;
  v.line_height_number = p.line_height_number;
  v.letter_spacing = p.letter_spacing;
  v.text_align = p.text_align;
  v.text_transform = p.text_transform;
  v.white_space = p.white_space;
  v.cursor = p.cursor;
  v.focus = p.focus;
  v.pointer_events = p.pointer_events;
}

struct Match {
  const StyleRule* rule;
  int specificity;
  std::size_t order;
};

// Needs the parent's computed values to be current; with a null parent the defaults stand in for
// inherited values.
void Compute(Element* e, const ComputedValues* parent, float dp) {
  Element::Internals& in = e->internals();
  ElementDocument* doc = e->GetOwnerDocument();
  const bool is_document = in.document;
  if (!doc && is_document) doc = static_cast<ElementDocument*>(e);
  const StyleSheetContainer* sheet = doc ? doc->GetStyleSheetContainer().get() : nullptr;
  std::uint64_t generation = sheet ? sheet->GetGeneration() : 0;

  // Matched rules are kept between passes to save selector matching. They point into the sheet's
  // rules, which may move when rules are added, so a new generation has to drop them before they
  // are followed.
  if (in.rematch || in.matched_generation != generation) {
    in.matched_rules.clear();
    if (sheet && !IsTextNode(e)) {
      std::vector<Match> matches;
      const auto& rules = sheet->GetRules();
      for (std::size_t i = 0; i < rules.size(); ++i) {
        // -1 stands for no match. A selector is tested only if it could raise the best so far:
        // once one of specificity 100 has matched, those of 100 or less are skipped.
        int best = -1;
        for (const auto& sel : rules[i].selectors)
          if (sel->specificity > best && MatchesSelector(*sel, e)) best = sel->specificity;
        if (best >= 0) matches.push_back({&rules[i], best, i});
      }
      // Specificity first, then source order.
      std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.specificity < b.specificity; });
      for (const Match& m : matches) in.matched_rules.push_back(m.rule);
    }
    in.matched_generation = generation;
    in.rematch = false;
  }

  // Later writes win, so this order is the cascade. With widths of 10px and 20px from rules of
  // specificity 1 and 100, 20px stays unless an inline width replaces it.
  ComputedValues v = Defaults(dp);
  if (parent) InheritFrom(v, *parent);
  if (is_document) v.display = Style::Display::Block;
  for (const StyleRule* r : in.matched_rules)
    for (const auto& [id, p] : r->properties) StyleEngine::ApplyProperty(v, id, p, dp);
  for (const auto& [id, p] : e->GetLocalProperties()) StyleEngine::ApplyProperty(v, id, p, dp);
  // CSS Overflow 3 §3: when one axis is not "visible", "visible" on the other computes to "auto".
  if ((v.overflow_x == Style::Overflow::Visible) != (v.overflow_y == Style::Overflow::Visible)) {
    if (v.overflow_x == Style::Overflow::Visible) v.overflow_x = Style::Overflow::Auto;
    else v.overflow_y = Style::Overflow::Auto;
  }
  // Waits until all properties are applied, because the font size may be set after the line
  // height. A factor of 1.5 or 150% with a 20px font gives 30; with both at 0 the inherited or
  // explicit length stands.
  if (v.line_height_number > 0.0f) v.line_height = v.line_height_number * v.font_size;
  else if (v.line_height_percent > 0.0f) v.line_height = v.line_height_percent * v.font_size;
  // The font lookup is skipped when family, style, weight and size are unchanged. A null handle is
  // not reused but asked for again.
  const ComputedValues& prev = in.computed;
  if (in.has_computed && prev.font && prev.font_family == v.font_family && prev.font_style == v.font_style &&
      prev.font_weight == v.font_weight && prev.font_size == v.font_size)
    v.font = prev.font;
  else
    v.font = FontEngine::Get().GetHandle(v.font_family, v.font_style, v.font_weight, v.font_size);
  // Comes after the inline properties, so nothing applied above can take text out of inline flow.
  if (IsTextNode(e)) {
    v.display = Style::Display::Inline;
    v.position = Style::Position::Static;
  }

  ComputedValues& old = in.computed;
  bool first = !in.has_computed;
  if (first || old.overflow_x != v.overflow_x || old.overflow_y != v.overflow_y) {
    // The scrollbar step after the style pass adds or removes the generated elements.
    in.scrollbars_dirty = true;
    for (Element* p = e->GetParentNode(); p; p = p->GetParentNode()) p->internals().child_scrollbars_dirty = true;
  }
  // The comparisons read the stored values, so they must run before the move below overwrites
  // them.
  bool layout_changed = first || !LayoutEqual(old, v);
  bool inherited_changed = first || !InheritedEqual(old, v);
  if (layout_changed || !PaintEqual(old, v)) in.geometry_dirty = true;
  // Adjusts the count only when the absolute state flips, so repeated passes do not count the
  // element twice.
  if (old.IsAbsolute() != v.IsAbsolute()) ElementFriend::AddAbsoluteBoxes(e, v.IsAbsolute() ? 1 : -1);
  old = std::move(v);
  in.has_computed = true;
  if (layout_changed) ElementFriend::DirtyLayout(e);
  // Children hold copies of the old inherited values. Setting child_style_dirty here makes
  // UpdateRecursive descend right after Compute returns, in the same pass; the change travels down
  // only as far as inherited values keep differing.
  if (inherited_changed)
    for (int i = 0; i < e->GetNumChildren(true); ++i) {
      Element* c = e->GetChild(i);
      c->internals().style_dirty = true;
      in.child_style_dirty = true;
    }
  ElementFriend::OnPropertyChange(e);
}

// Subtrees with clear flags are skipped, so a dirty element is reached only if child_style_dirty
// is set on each ancestor up to the root.
void UpdateRecursive(Element* e, const ComputedValues* parent, float dp) {
  Element::Internals& in = e->internals();
  if (in.style_dirty) {
    Compute(e, parent, dp);
    in.style_dirty = false;
  }
  if (!in.child_style_dirty) return;
  in.child_style_dirty = false;
  for (int i = 0; i < e->GetNumChildren(true); ++i) {
    Element* c = e->GetChild(i);
    if (c->internals().style_dirty || c->internals().child_style_dirty) UpdateRecursive(c, &in.computed, dp);
  }
}

}  // namespace

// The parent's stored values are used as they are, so they must be up to date before a subtree is
// updated alone.
void StyleEngine::Update(Element* root, float dp_ratio) {
  const ComputedValues* parent = root->GetParentNode() ? &root->GetParentNode()->internals().computed : nullptr;
  UpdateRecursive(root, parent, dp_ratio);
}

void StyleEngine::ApplyProperty(ComputedValues& v, PropertyId id, const Property& p, float dp) {
  using P = PropertyId;
  // Side and corner ids become array slots by subtraction: MarginTop gives slot 0 and the next id
  // slot 1. The ids of a group must stay adjacent and in array order.
  int index = static_cast<int>(id);
  if (id >= P::MarginTop && id <= P::MarginLeft) { v.margin[index - static_cast<int>(P::MarginTop)] = ToLength(p, dp, L::Auto); return; }
  if (id >= P::PaddingTop && id <= P::PaddingLeft) {
    L l = ToLength(p, dp, L::Length);
    if (l.type == L::Length) l.value = std::max(0.0f, l.value);
    v.padding[index - static_cast<int>(P::PaddingTop)] = l;
    return;
  }
  if (id >= P::BorderTopWidth && id <= P::BorderLeftWidth) { v.border_width[index - static_cast<int>(P::BorderTopWidth)] = std::max(0.0f, ToPx(p, dp)); return; }
  if (id >= P::BorderTopColor && id <= P::BorderLeftColor) { v.border_color[index - static_cast<int>(P::BorderTopColor)] = p.GetColour(); return; }
  if (id >= P::BorderTopLeftRadius && id <= P::BorderBottomLeftRadius) { v.border_radius[index - static_cast<int>(P::BorderTopLeftRadius)] = std::max(0.0f, ToPx(p, dp)); return; }
  if (id >= P::Top && id <= P::Left) { v.inset[index - static_cast<int>(P::Top)] = ToLength(p, dp, L::Auto); return; }
  switch (id) {
    case P::Display: v.display = Keyword<Style::Display>(p, 14); break;
    case P::Position: v.position = Keyword<Style::Position>(p, 4); break;
    case P::Width: v.width = ToLength(p, dp, L::Auto); break;
    case P::Height: v.height = ToLength(p, dp, L::Auto); break;
    case P::MinWidth: v.min_width = ToLength(p, dp, L::Auto); break;
    case P::MinHeight: v.min_height = ToLength(p, dp, L::Auto); break;
    case P::MaxWidth: v.max_width = ToLength(p, dp, L::None); break;
    case P::MaxHeight: v.max_height = ToLength(p, dp, L::None); break;
    case P::BoxSizing: v.box_sizing = Keyword<Style::BoxSizing>(p, 2); break;
    case P::OverflowX: v.overflow_x = Keyword<Style::Overflow>(p, 4); break;
    case P::OverflowY: v.overflow_y = Keyword<Style::Overflow>(p, 4); break;
    case P::LineHeight:
      // CSS 2 §10.8.1: a number is inherited as a factor, a percentage as the length it
      // computes to against the element's own font size.
      v.line_height_number = v.line_height_percent = 0.0f;
      if (p.unit == Unit::NUMBER) v.line_height_number = p.GetFloat();
      else if (p.unit == Unit::PERCENT) v.line_height_percent = p.GetFloat() / 100.0f;
      else v.line_height = ToPx(p, dp);
      break;
    case P::Color: v.color = p.GetColour(); break;
    case P::ImageColor:
      // Without a colour image_color keeps its earlier content, so readers must test the flag
      // first.
      v.has_image_color = p.unit == Unit::COLOUR;
      if (v.has_image_color) v.image_color = p.GetColour();
      break;
    case P::Opacity: v.opacity = std::clamp(p.GetFloat(), 0.0f, 1.0f); break;
    case P::BackgroundColor: v.background_color = p.GetColour(); break;
    case P::FontFamily: v.font_family = p.GetString(); break;
    case P::FontStyle: v.font_style = Keyword<Style::FontStyle>(p, 2); break;
    case P::FontWeight: v.font_weight = p.GetKeyword() > 0 ? p.GetKeyword() : 400; break;
    case P::FontSize: v.font_size = std::max(0.0f, ToPx(p, dp)); break;
    case P::LetterSpacing: v.letter_spacing = p.unit == Unit::KEYWORD ? 0.0f : ToPx(p, dp); break;
    case P::TextAlign: v.text_align = Keyword<Style::TextAlign>(p, 4); break;
    case P::TextTransform: v.text_transform = Keyword<Style::TextTransform>(p, 4); break;
    case P::WhiteSpace: v.white_space = Keyword<Style::WhiteSpace>(p, 5); break;
    case P::Cursor: v.cursor = p.GetString(); break;
    // drag, tab_index and the nav entries are in none of the comparison helpers, so changing them
    // marks neither layout, geometry nor children dirty.
    case P::Drag: v.drag = Keyword<Style::Drag>(p, 5); break;
    case P::TabIndex: v.tab_index = Keyword<Style::TabIndex>(p, 2); break;
    case P::Focus: v.focus = Keyword<Style::Focus>(p, 2); break;
    case P::NavUp: v.nav[0] = p; break;
    case P::NavRight: v.nav[1] = p; break;
    case P::NavDown: v.nav[2] = p; break;
    case P::NavLeft: v.nav[3] = p; break;
    case P::PointerEvents: v.pointer_events = Keyword<Style::PointerEvents>(p, 2); break;
    case P::Transform: v.transform = p.GetTransform(); break;
    case P::FlexGrow: v.flex_grow = std::max(0.0f, p.GetFloat()); break;
    case P::FlexShrink: v.flex_shrink = std::max(0.0f, p.GetFloat()); break;
    case P::FlexBasis: v.flex_basis = ToLength(p, dp, L::Auto); break;
    case P::FlexDirection: v.flex_direction = Keyword<Style::FlexDirection>(p, 4); break;
    case P::JustifyContent: v.justify_content = Keyword<Style::JustifyContent>(p, 6); break;
    case P::AlignItems: v.align_items = Keyword<Style::AlignItems>(p, 5); break;
    case P::AlignSelf: v.align_self = Keyword<Style::AlignSelf>(p, 6); break;
    case P::RowGap: v.row_gap = ToLength(p, dp, L::Length); break;
    case P::ColumnGap: v.column_gap = ToLength(p, dp, L::Length); break;
    default: break;
  }
}

}  // namespace uie
