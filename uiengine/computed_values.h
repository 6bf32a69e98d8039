// The computed style of an element: every property resolved to a value ready for layout and
// painting (dp converted to px, keywords to enums; percentages kept for layout to resolve).
#pragma once

#include "uiengine/property.h"

namespace uie {

class FontFaceHandle;

struct LengthPercentageAuto {
  enum Type : std::uint8_t { Auto, Length, Percentage, None };
  Type type = Length;
  float value = 0.0f;
  bool operator==(const LengthPercentageAuto&) const = default;

  bool IsAuto() const { return type == Auto; }
  bool IsDefinite(float base) const { return type == Length || (type == Percentage && base >= 0.0f); }
  // Resolves against `base` (negative: indefinite); Auto and None give `fallback`.
  float Resolve(float base, float fallback) const {
    if (type == Length) return value;
    if (type == Percentage) return base >= 0.0f ? value * base / 100.0f : fallback;
    return fallback;
  }
};

struct ComputedValues {
  using L = LengthPercentageAuto;
  using Display = Style::Display;

  // Box
  Display display = Display::Inline;
  Style::Position position = Style::Position::Static;
  Style::BoxSizing box_sizing = Style::BoxSizing::ContentBox;
  Style::Overflow overflow_x = Style::Overflow::Visible, overflow_y = Style::Overflow::Visible;
  L margin[4] = {}, padding[4] = {};
  float border_width[4] = {};
  Colourb border_color[4] = {Colourb(0, 0, 0), Colourb(0, 0, 0), Colourb(0, 0, 0), Colourb(0, 0, 0)};
  float border_radius[4] = {};  // top-left, top-right, bottom-right, bottom-left
  L inset[4] = {{L::Auto}, {L::Auto}, {L::Auto}, {L::Auto}};  // top, right, bottom, left
  L width{L::Auto}, height{L::Auto}, min_width{L::Auto}, min_height{L::Auto}, max_width{L::None}, max_height{L::None};

  // Flex
  float flex_grow = 0.0f, flex_shrink = 1.0f;
  L flex_basis{L::Auto};
  Style::FlexDirection flex_direction = Style::FlexDirection::Row;
  Style::JustifyContent justify_content = Style::JustifyContent::FlexStart;
  Style::AlignItems align_items = Style::AlignItems::Stretch;
  Style::AlignSelf align_self = Style::AlignSelf::Auto;
  L row_gap{}, column_gap{};

  // Paint
  Colourb color{255, 255, 255};
  bool has_image_color = false;
  Colourb image_color{255, 255, 255};
  Colourb background_color{0, 0, 0, 0};
  float opacity = 1.0f;
  TransformPtr transform;

  // Text
  String font_family;
  Style::FontStyle font_style = Style::FontStyle::Normal;
  int font_weight = 400;
  float font_size = 12.0f;
  float line_height = 14.4f;        // px
  float line_height_number = 1.2f;  // multiplier when line-height was given as a number, else 0
  float line_height_percent = 0.0f;  // the element's own percentage, resolved against its font size (not inherited)
  float letter_spacing = 0.0f;
  FontFaceHandle* font = nullptr;   // the loaded face nearest to the font properties, if any
  Style::TextAlign text_align = Style::TextAlign::Left;
  Style::TextTransform text_transform = Style::TextTransform::None;
  Style::WhiteSpace white_space = Style::WhiteSpace::Normal;

  // Interaction
  String cursor;
  Style::Drag drag = Style::Drag::None;
  Style::TabIndex tab_index = Style::TabIndex::None;
  Style::Focus focus = Style::Focus::Auto;
  Style::PointerEvents pointer_events = Style::PointerEvents::Auto;
  Property nav[4];  // up, right, down, left: keyword (Style::Nav) or string "#id"

  bool IsPositioned() const { return position != Style::Position::Static; }
  bool IsAbsolute() const { return position == Style::Position::Absolute || position == Style::Position::Fixed; }
  // The colour an image or icon is drawn with: image-color when set, else color.
  Colourb ImageTint() const { return has_image_color ? image_color : color; }
};

}  // namespace uie
