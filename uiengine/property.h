// Style properties: ids, units, values, transforms and the keyword lists of each property.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "uiengine/types.h"

namespace uie {

enum class PropertyId : std::uint8_t {
  Invalid = 0,
  MarginTop, MarginRight, MarginBottom, MarginLeft,
  PaddingTop, PaddingRight, PaddingBottom, PaddingLeft,
  BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
  BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor,
  BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius,
  Display, Position, Top, Right, Bottom, Left,
  Width, MinWidth, MaxWidth, Height, MinHeight, MaxHeight,
  BoxSizing, OverflowX, OverflowY,
  LineHeight, Color, ImageColor, Opacity, BackgroundColor,
  FontFamily, FontStyle, FontWeight, FontSize, LetterSpacing,
  TextAlign, TextTransform, WhiteSpace,
  Cursor, Drag, TabIndex, Focus, NavUp, NavRight, NavDown, NavLeft, PointerEvents,
  Transform,
  FlexGrow, FlexShrink, FlexBasis, FlexDirection, JustifyContent, AlignItems, RowGap, ColumnGap, AlignSelf,
  NumDefinedIds
};
constexpr std::size_t kPropertyCount = static_cast<std::size_t>(PropertyId::NumDefinedIds);

enum class Unit : std::uint32_t {
  UNKNOWN = 0,
  KEYWORD,    // value: int index into the property's keyword list
  STRING,     // value: String
  NUMBER,     // value: float
  PX,         // value: float
  DP,         // value: float, scaled by the context's density-independent pixel ratio
  PERCENT,    // value: float
  DEG,        // value: float
  COLOUR,     // value: Colourb
  TRANSFORM,  // value: TransformPtr
};

bool IsLengthUnit(Unit unit);

struct NumericValue {
  float number = 0.0f;
  Unit unit = Unit::UNKNOWN;
  bool operator==(const NumericValue&) const = default;
};

// One step of a transform. Angles are in degrees; translations keep their unit.
struct TransformPrimitive {
  enum class Type { Rotate2D, Scale2D, Translate2D };
  Type type = Type::Rotate2D;
  NumericValue values[2];
  bool operator==(const TransformPrimitive&) const = default;

  static TransformPrimitive Rotate2D(float degrees) { return {Type::Rotate2D, {{degrees, Unit::DEG}, {}}}; }
  static TransformPrimitive Scale2D(float x, float y) { return {Type::Scale2D, {{x, Unit::NUMBER}, {y, Unit::NUMBER}}}; }
  static TransformPrimitive Translate2D(float x, float y, Unit unit = Unit::PX) { return {Type::Translate2D, {{x, unit}, {y, unit}}}; }
  static TransformPrimitive Translate2D(NumericValue x, NumericValue y) { return {Type::Translate2D, {x, y}}; }
};

class Transform {
 public:
  using PrimitiveList = std::vector<TransformPrimitive>;
  Transform() = default;
  explicit Transform(PrimitiveList primitives) : primitives_(std::move(primitives)) {}
  const PrimitiveList& GetPrimitives() const { return primitives_; }
  PrimitiveList& GetPrimitives() { return primitives_; }
  void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }
  bool operator==(const Transform&) const = default;

  // A property of transform unit holding the given primitives.
  static struct Property MakeProperty(PrimitiveList primitives);

 private:
  PrimitiveList primitives_;
};
using TransformPtr = SharedPtr<Transform>;

using Variant = std::variant<std::monostate, int, float, Colourb, String, TransformPtr>;

struct Property {
  Variant value;
  Unit unit = Unit::UNKNOWN;
  int specificity = -1;  // set by the cascade; -1 for properties set from code

  Property() = default;
  Property(float v, Unit u) : value(v), unit(u) {}
  Property(int keyword, Unit u) : value(keyword), unit(u) {}
  Property(Colourb c, Unit u = Unit::COLOUR) : value(c), unit(u) {}
  Property(String s, Unit u = Unit::STRING) : value(std::move(s)), unit(u) {}
  Property(const char* s, Unit u = Unit::STRING) : value(String(s)), unit(u) {}
  Property(TransformPtr t, Unit u = Unit::TRANSFORM) : value(std::move(t)), unit(u) {}

  // Numeric reading that accepts int and float storage alike.
  float GetFloat() const;
  int GetKeyword() const;
  Colourb GetColour() const;
  String GetString() const;
  TransformPtr GetTransform() const;
  NumericValue GetNumericValue() const { return {GetFloat(), unit}; }
  String ToString() const;

  // Value equality (specificity is not compared); transforms compare by content.
  bool operator==(const Property& o) const;
};

using PropertyMap = std::unordered_map<PropertyId, Property>;

// Keyword values of the properties, in the order of each property's keyword list: a keyword
// property stores the index of its keyword.
namespace Style {
enum class Display : std::uint8_t {
  None, Block, Inline, InlineBlock, FlowRoot, Flex, InlineFlex,
  Table, InlineTable, TableRow, TableRowGroup, TableColumn, TableColumnGroup, TableCell
};
enum class Position : std::uint8_t { Static, Relative, Absolute, Fixed };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class FlexDirection : std::uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
// The align-items values, after "auto" (the container's align-items).
enum class AlignSelf : std::uint8_t { Auto, FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };
enum class TextTransform : std::uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : std::uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class Drag : std::uint8_t { None, Drag, DragDrop, Block, Clone };
enum class FontStyle : std::uint8_t { Normal, Italic };
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class PointerEvents : std::uint8_t { None, Auto };
enum class Focus : std::uint8_t { None, Auto };
enum class TabIndex : std::uint8_t { None, Auto };
enum class Nav : std::uint8_t { None, Auto, Horizontal, Vertical };
}  // namespace Style

// Name and id lookups of the properties known to the engine.
const String& GetPropertyName(PropertyId id);
PropertyId GetPropertyId(const String& name);
bool IsInheritedProperty(PropertyId id);

}  // namespace uie
