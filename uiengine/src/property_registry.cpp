// Property definitions (names, inheritance, defaults, value parsers), the parser registry and
// the shorthands.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "uiengine/src/string_utilities.h"
#include "uiengine/style_sheet.h"

namespace uie {
namespace {

// Looks the lower-cased word up in the property's own keyword table, so matching ignores case as
// long as the table's keys are lower case. The stored value is the table's integer.
class KeywordParser final : public PropertyParser {
 public:
  bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const override {
    auto it = parameters.find(ToLower(Trim(value)));
    if (it == parameters.end()) return false;
    property = Property(it->second, Unit::KEYWORD);
    return true;
  }
};

// Numbers and lengths. `allowed` lists the units a property accepts; a plain number is taken
// as px by the length parsers and a plain 0 is accepted everywhere.
class NumericParser final : public PropertyParser {
 public:
  // Decides both the unit given to a bare number and the units accepted afterwards. Number takes
  // bare numbers only, NumberPercent also takes percentages, and Angle takes degrees or radians.
  enum Kind { Number, Length, LengthPercent, Angle, NumberPercent };
  explicit NumericParser(Kind kind) : kind_(kind) {}
  // Works in three steps: split number and suffix, map the suffix to a unit, then test that unit
  // against the kind. `property` is written only once all of them pass, so a failed parser leaves
  // nothing behind for the next one tried.
  bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
    float n;
    std::string_view suffix;
    if (!ParseNumberWithSuffix(value, n, suffix)) return false;
    String unit = ToLower(suffix);
    Unit u;
    // The same text "12" becomes 12 as NUMBER for Number, 12 as DEG for Angle and 12 as PX for the
    // length kinds.
    if (unit.empty()) u = kind_ == Number || kind_ == NumberPercent ? Unit::NUMBER : kind_ == Angle ? Unit::DEG : Unit::PX;
    else if (unit == "px") u = Unit::PX;
    else if (unit == "dp") u = Unit::DP;
    else if (unit == "%") u = Unit::PERCENT;
    else if (unit == "deg") u = Unit::DEG;
    else if (unit == "rad") { u = Unit::DEG; n = n * 180.0f / 3.14159265358979f; }
    else return false;
    bool ok = false;
    switch (kind_) {
      case Number: ok = u == Unit::NUMBER; break;
      case NumberPercent: ok = u == Unit::NUMBER || u == Unit::PERCENT; break;
      case Length: ok = u == Unit::PX || u == Unit::DP; break;
      case LengthPercent: ok = u == Unit::PX || u == Unit::DP || u == Unit::PERCENT; break;
      case Angle: ok = u == Unit::DEG; break;
    }
    // Infinities and NaN stop here, so later layout and paint arithmetic does not receive them
    // from a style value.
    if (!ok || !std::isfinite(n)) return false;
    // Percentages are stored as a fraction, so "50%" and "0.5" give the same property and readers
    // handle one unit.
    if (kind_ == NumberPercent && u == Unit::PERCENT) { n /= 100.0f; u = Unit::NUMBER; }
    property = Property(n, u);
    return true;
  }

 private:
  Kind kind_;
};

// Accepts any text, so it has to come after stricter parsers in a property's list. Quotes are
// removed only when both ends carry the same one; the size test keeps a lone quote character from
// counting as both ends. Text between the quotes is kept as it is, escapes included.
class StringParser final : public PropertyParser {
 public:
  bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
    std::string_view v = Trim(value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    property = Property(String(v), Unit::STRING);
    return true;
  }
};

// Stores the weight itself under the KEYWORD unit, so "bold" and "700" yield equal properties.
// Numbers from 1 to 1000 are accepted without a suffix and lose their fraction: "650.7" becomes
// 650.
class FontWeightParser final : public PropertyParser {
 public:
  bool ParseValue(Property& property, const String& value, const ParameterMap&) const override {
    String v = ToLower(Trim(value));
    int weight = 0;
    if (v == "normal") weight = 400;
    else if (v == "bold") weight = 700;
    else {
      float n;
      std::string_view suffix;
      if (!ParseNumberWithSuffix(v, n, suffix) || !suffix.empty() || n < 1 || n > 1000) return false;
      weight = static_cast<int>(n);
    }
    property = Property(weight, Unit::KEYWORD);
    return true;
  }
};

// Returns -1 for a character that is not a hex digit; callers must test for it before doing
// arithmetic.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The engine's own colour notation: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(), rgba() and the
// basic CSS colour names.
class ColourParser final : public PropertyParser {
 public:
  bool ParseValue(Property& property, const String& text, const ParameterMap&) const override {
    String value(Trim(text));
    if (value.empty()) return false;
    Colourb c;
    if (value[0] == '#') {
      // Counts the digits after '#'. Three or four are the short form, six or eight the long one,
      // and the fourth channel is alpha, which stays 255 when absent.
      std::size_t n = value.size() - 1;
      if (n != 3 && n != 4 && n != 6 && n != 8) return false;
      int d[8];
      for (std::size_t i = 0; i < n; ++i)
        if ((d[i] = HexDigit(value[i + 1])) < 0) return false;
      std::uint8_t ch[4] = {0, 0, 0, 255};
      // Multiplying by 17 doubles a hex digit: 8 becomes 136, the same as 88 in hex, and f becomes
      // 255.
      if (n <= 4)
        for (std::size_t i = 0; i < n; ++i) ch[i] = static_cast<std::uint8_t>(d[i] * 17);
      else
        for (std::size_t i = 0; i < n / 2; ++i) ch[i] = static_cast<std::uint8_t>(d[2 * i] * 16 + d[2 * i + 1]);
      c = Colourb(ch[0], ch[1], ch[2], ch[3]);
    } else if (value.compare(0, 3, "rgb") == 0) {
      auto open = value.find('(');
      auto close = value.rfind(')');
      if (open == String::npos || close == String::npos || close < open) return false;
      bool has_alpha = value.size() > 3 && value[3] == 'a';
      StringList items = SplitList(std::string_view(value).substr(open + 1, close - open - 1), ',');
      // The letter after "rgb" fixes the count: rgba needs four items and rgb exactly three.
      if (items.size() != (has_alpha ? 4u : 3u)) return false;
      int ch[4] = {0, 0, 0, 255};
      for (std::size_t i = 0; i < items.size(); ++i) {
        float n;
        std::string_view suffix;
        if (!ParseNumberWithSuffix(items[i], n, suffix)) return false;
        // A percentage covers 0 to 255 for each channel, while a bare alpha runs from 0 to 1. The
        // branch order matters: an alpha of "50%" must be scaled by 2.55 and not by 255. Both
        // "50%" and an alpha of "0.5" end as 127 after truncation.
        if (suffix == "%") n = n * 2.55f;
        else if (!suffix.empty()) return false;
        else if (i == 3) n = n * 255.0f;
        // Out-of-range channels are clamped, not rejected: 300 becomes 255 and -5 becomes 0.
        ch[i] = std::clamp(static_cast<int>(n), 0, 255);
      }
      c = Colourb(static_cast<std::uint8_t>(ch[0]), static_cast<std::uint8_t>(ch[1]),
                  static_cast<std::uint8_t>(ch[2]), static_cast<std::uint8_t>(ch[3]));
    } else {
      static const std::unordered_map<String, Colourb> kNames = {
          {"black", {0, 0, 0}},       {"silver", {192, 192, 192}}, {"gray", {128, 128, 128}},
          {"grey", {128, 128, 128}},  {"white", {255, 255, 255}},  {"maroon", {128, 0, 0}},
          {"red", {255, 0, 0}},       {"orange", {255, 165, 0}},   {"purple", {128, 0, 128}},
          {"fuchsia", {255, 0, 255}}, {"green", {0, 128, 0}},      {"lime", {0, 255, 0}},
          {"olive", {128, 128, 0}},   {"yellow", {255, 255, 0}},   {"navy", {0, 0, 128}},
          {"blue", {0, 0, 255}},      {"teal", {0, 128, 128}},     {"aqua", {0, 255, 255}},
          {"transparent", {0, 0, 0, 0}}, {"whitesmoke", {245, 245, 245}}};
      auto it = kNames.find(ToLower(value));
      if (it == kNames.end()) return false;
      c = it->second;
    }
    property = Property(c, Unit::COLOUR);
    return true;
  }
};

// rotate(a), rotate2d(a), rotatez(a), scale(x[, y]), scale2d(x, y), scalex/y(x),
// translate(x[, y]), translate2d(x, y), translatex/y(x); "none" is the empty transform.
class TransformParser final : public PropertyParser {
 public:
  // Builds the primitive list one function at a time, in written order, which LocalTransform later
  // multiplies in that same order. One bad function rejects the whole value, and `property` is
  // then left alone.
  bool ParseValue(Property& property, const String& text, const ParameterMap&) const override {
    String value = ToLower(Trim(text));
    Transform::PrimitiveList list;
    if (value != "none") {
      for (const String& fn : SplitWords(value)) {
        auto open = fn.find('(');
        if (open == String::npos || fn.back() != ')') return false;
        String name = fn.substr(0, open);
        // Cuts out what lies between the parentheses: in "scale(2)" the bracket is at 5 and the
        // size is 8, so one character, "2", remains.
        StringList args = SplitList(std::string_view(fn).substr(open + 1, fn.size() - open - 2), ',');
        std::vector<NumericValue> v;
        for (const String& a : args) {
          float n;
          std::string_view suffix;
          if (!ParseNumberWithSuffix(a, n, suffix)) return false;
          Unit u = suffix.empty() ? Unit::NUMBER : suffix == "px" ? Unit::PX : suffix == "dp" ? Unit::DP
                   : suffix == "%" ? Unit::PERCENT : suffix == "deg" ? Unit::DEG : Unit::UNKNOWN;
          // "rad" is still UNKNOWN after the line above, so this conversion must run before the
          // UNKNOWN check rejects it.
          if (suffix == "rad") { u = Unit::DEG; n = n * 180.0f / 3.14159265358979f; }
          if (u == Unit::UNKNOWN) return false;
          v.push_back({n, u});
        }
        // A bare number counts as a length only when it is zero: translate(0) is accepted and
        // translate(5) is not.
        auto lengthish = [](NumericValue x) { return x.unit == Unit::PX || x.unit == Unit::DP || x.unit == Unit::PERCENT || (x.unit == Unit::NUMBER && x.number == 0); };
        if ((name == "rotate" || name == "rotate2d" || name == "rotatez") && v.size() == 1 &&
            (v[0].unit == Unit::DEG || (v[0].unit == Unit::NUMBER && v[0].number == 0))) {
          list.push_back(TransformPrimitive::Rotate2D(v[0].number));
        } else if ((name == "scale" && (v.size() == 1 || v.size() == 2)) || (name == "scale2d" && v.size() == 2)) {
          for (auto& x : v) if (x.unit != Unit::NUMBER) return false;
          // A single factor applies to both axes, so scale(2) equals scale(2, 2).
          list.push_back(TransformPrimitive::Scale2D(v[0].number, v.size() == 2 ? v[1].number : v[0].number));
        } else if ((name == "scalex" || name == "scaley") && v.size() == 1 && v[0].unit == Unit::NUMBER) {
          list.push_back(name == "scalex" ? TransformPrimitive::Scale2D(v[0].number, 1) : TransformPrimitive::Scale2D(1, v[0].number));
        } else if (((name == "translate" && (v.size() == 1 || v.size() == 2)) || (name == "translate2d" && v.size() == 2))) {
          // The accepted bare zero is relabelled as px, so translate(0) and translate(0px) compare
          // equal.
          for (auto& x : v) { if (!lengthish(x)) return false; if (x.unit == Unit::NUMBER) x.unit = Unit::PX; }
          // A missing second argument means no vertical movement: translate(10px) becomes 10px,
          // 0px.
          list.push_back(TransformPrimitive::Translate2D(v[0], v.size() == 2 ? v[1] : NumericValue{0, Unit::PX}));
        } else if ((name == "translatex" || name == "translatey") && v.size() == 1 && lengthish(v[0])) {
          if (v[0].unit == Unit::NUMBER) v[0].unit = Unit::PX;
          NumericValue zero{0, Unit::PX};
          list.push_back(name == "translatex" ? TransformPrimitive::Translate2D(v[0], zero) : TransformPrimitive::Translate2D(zero, v[0]));
        } else {
          return false;
        }
      }
    }
    // For "none" the list is empty but the pointer is not null, which is why HasTransform in the
    // painter tests both.
    property = Transform::MakeProperty(std::move(list));
    return true;
  }
};

// Refers to a parser by name instead of by pointer. The name is resolved on each parse, so a
// parser registered later under that name takes effect for existing properties too.
struct ParserUse {
  String parser;
  ParameterMap parameters;
};

// One row of the property table. `parsers` is an ordered list in which the first one to accept the
// text wins, and `default_value` is filled from `default_text` at the end of the Registry
// constructor.
struct PropertyDefinition {
  String name;
  bool inherited = false;
  String default_text;
  std::vector<ParserUse> parsers;
  Property default_value;
};

// Numbers the words by position, and that number is what the property stores. For display, "none"
// is 0, "block" 1 and "inline" 2, so inserting or reordering a word changes the meaning of stored
// values for code that reads them.
ParameterMap Keywords(std::initializer_list<const char*> names) {
  ParameterMap m;
  int i = 0;
  for (const char* n : names) m[n] = i++;
  return m;
}

// `kind` selects the branch in ParseShorthand and fixes what the order of `ids` means: Box and
// Corners hold four ids clockwise, Border alternates width and colour, and Pair holds the target
// of the first word, then that of the last.
struct Shorthand {
  enum Kind { Box, Corners, Border, Background, Flex, Pair };
  Kind kind;
  std::vector<PropertyId> ids;
};

// Holds the whole specification. The definitions, ids and shorthands are filled by the constructor
// and only read afterwards, so they need no lock; the parser map can change at run time and does.
struct Registry {
  std::mutex mutex;  // guards the parser registry
  std::unordered_map<String, PropertyParser*> parsers;
  std::vector<PropertyDefinition> definitions{kPropertyCount};
  std::unordered_map<String, PropertyId> ids;
  std::unordered_map<String, Shorthand> shorthands;

  // The built-in parsers are members, so the raw pointers to them in `parsers` stay valid as long
  // as the registry does.
  KeywordParser keyword;
  NumericParser number{NumericParser::Number}, length{NumericParser::Length},
      length_percent{NumericParser::LengthPercent}, angle{NumericParser::Angle},
      number_percent{NumericParser::NumberPercent};
  StringParser string;
  FontWeightParser font_weight;
  ColourParser colour;
  TransformParser transform;

  void Define(PropertyId id, const char* name, bool inherited, const char* def,
              std::initializer_list<const char*> keywords, std::initializer_list<const char*> others) {
    PropertyDefinition& d = definitions[static_cast<std::size_t>(id)];
    d.name = name;
    d.inherited = inherited;
    d.default_text = def;
    // The keyword parser goes first on purpose. For nav-up, "auto" must become a keyword; the
    // string parser accepts everything and would otherwise swallow it.
    if (keywords.size() > 0) d.parsers.push_back({"keyword", Keywords(keywords)});
    for (const char* p : others) d.parsers.push_back({p, {}});
    ids[name] = id;
  }

  // The order is fixed: the parser map must be filled and the properties defined before the
  // defaults can be parsed, since Parse looks parsers up by name in that map.
  Registry() {
    parsers = {{"keyword", &keyword},     {"number", &number},     {"length", &length},
               {"length_percent", &length_percent}, {"angle", &angle}, {"number_percent", &number_percent},
               {"string", &string},       {"font_weight", &font_weight}, {"color", &colour},
               {"transform", &transform}};
    using P = PropertyId;
    // Must match the order of the enum, because the ids are computed by adding the index:
    // MarginTop plus 1 gets the name "margin-right". The same holds for padding, border widths,
    // border colours and the four offsets.
    const char* sides[] = {"top", "right", "bottom", "left"};
    for (int i = 0; i < 4; ++i) {
      Define(static_cast<P>(static_cast<int>(P::MarginTop) + i), ("margin-" + String(sides[i])).c_str(), false, "0px", {"auto"}, {"length_percent"});
      Define(static_cast<P>(static_cast<int>(P::PaddingTop) + i), ("padding-" + String(sides[i])).c_str(), false, "0px", {}, {"length_percent"});
      Define(static_cast<P>(static_cast<int>(P::BorderTopWidth) + i), ("border-" + String(sides[i]) + "-width").c_str(), false, "0px", {}, {"length"});
      Define(static_cast<P>(static_cast<int>(P::BorderTopColor) + i), ("border-" + String(sides[i]) + "-color").c_str(), false, "black", {}, {"color"});
      Define(static_cast<P>(static_cast<int>(P::Top) + i), sides[i], false, "auto", {"auto"}, {"length_percent"});
    }
    // Clockwise from the top left, the order the "border-radius" shorthand assigns its words in.
    Define(P::BorderTopLeftRadius, "border-top-left-radius", false, "0px", {}, {"length"});
    Define(P::BorderTopRightRadius, "border-top-right-radius", false, "0px", {}, {"length"});
    Define(P::BorderBottomRightRadius, "border-bottom-right-radius", false, "0px", {}, {"length"});
    Define(P::BorderBottomLeftRadius, "border-bottom-left-radius", false, "0px", {}, {"length"});
    Define(P::Display, "display", false, "inline",
           {"none", "block", "inline", "inline-block", "flow-root", "flex", "inline-flex", "table", "inline-table",
            "table-row", "table-row-group", "table-column", "table-column-group", "table-cell"}, {});
    Define(P::Position, "position", false, "static", {"static", "relative", "absolute", "fixed"}, {});
    Define(P::Width, "width", false, "auto", {"auto"}, {"length_percent"});
    Define(P::Height, "height", false, "auto", {"auto"}, {"length_percent"});
    Define(P::MinWidth, "min-width", false, "auto", {"auto"}, {"length_percent"});
    Define(P::MinHeight, "min-height", false, "auto", {"auto"}, {"length_percent"});
    Define(P::MaxWidth, "max-width", false, "none", {"none"}, {"length_percent"});
    Define(P::MaxHeight, "max-height", false, "none", {"none"}, {"length_percent"});
    Define(P::BoxSizing, "box-sizing", false, "content-box", {"content-box", "border-box"}, {});
    Define(P::OverflowX, "overflow-x", false, "visible", {"visible", "hidden", "auto", "scroll"}, {});
    Define(P::OverflowY, "overflow-y", false, "visible", {"visible", "hidden", "auto", "scroll"}, {});
    // "number" comes before "length_percent" so that 1.2 stays a plain factor. In the other order
    // the length parser would accept it first and make it 1.2px.
    Define(P::LineHeight, "line-height", true, "1.2", {}, {"number", "length_percent"});
    Define(P::Color, "color", true, "white", {}, {"color"});
    Define(P::ImageColor, "image-color", false, "none", {"none"}, {"color"});
    Define(P::Opacity, "opacity", false, "1", {}, {"number"});
    Define(P::BackgroundColor, "background-color", false, "transparent", {}, {"color"});
    Define(P::FontFamily, "font-family", true, "", {}, {"string"});
    Define(P::FontStyle, "font-style", true, "normal", {"normal", "italic"}, {});
    Define(P::FontWeight, "font-weight", true, "normal", {}, {"font_weight"});
    Define(P::FontSize, "font-size", true, "12px", {}, {"length"});
    // "normal" is keyword 0, which Property::GetFloat reads as 0, the same as the default spacing.
    Define(P::LetterSpacing, "letter-spacing", true, "0px", {"normal"}, {"length"});
    Define(P::TextAlign, "text-align", true, "left", {"left", "right", "center", "justify"}, {});
    Define(P::TextTransform, "text-transform", true, "none", {"none", "capitalize", "uppercase", "lowercase"}, {});
    Define(P::WhiteSpace, "white-space", true, "normal", {"normal", "pre", "nowrap", "pre-wrap", "pre-line"}, {});
    Define(P::Cursor, "cursor", true, "", {}, {"string"});
    Define(P::Drag, "drag", false, "none", {"none", "drag", "drag-drop", "block", "clone"}, {});
    Define(P::TabIndex, "tab-index", false, "none", {"none", "auto"}, {});
    Define(P::Focus, "focus", true, "auto", {"none", "auto"}, {});
    // Any text other than the four keywords falls through to the string parser and is stored as a
    // string.
    Define(P::NavUp, "nav-up", false, "none", {"none", "auto", "horizontal", "vertical"}, {"string"});
    Define(P::NavRight, "nav-right", false, "none", {"none", "auto", "horizontal", "vertical"}, {"string"});
    Define(P::NavDown, "nav-down", false, "none", {"none", "auto", "horizontal", "vertical"}, {"string"});
    Define(P::NavLeft, "nav-left", false, "none", {"none", "auto", "horizontal", "vertical"}, {"string"});
    Define(P::PointerEvents, "pointer-events", true, "auto", {"none", "auto"}, {});
    Define(P::Transform, "transform", false, "none", {}, {"transform"});
    Define(P::FlexGrow, "flex-grow", false, "0", {}, {"number"});
    Define(P::FlexShrink, "flex-shrink", false, "1", {}, {"number"});
    Define(P::FlexBasis, "flex-basis", false, "auto", {"auto"}, {"length_percent"});
    Define(P::FlexDirection, "flex-direction", false, "row", {"row", "row-reverse", "column", "column-reverse"}, {});
    Define(P::JustifyContent, "justify-content", false, "flex-start",
           {"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}, {});
    Define(P::AlignItems, "align-items", false, "stretch", {"flex-start", "flex-end", "center", "baseline", "stretch"}, {});
    Define(P::AlignSelf, "align-self", false, "auto", {"auto", "flex-start", "flex-end", "center", "baseline", "stretch"}, {});
    Define(P::RowGap, "row-gap", false, "0px", {}, {"length_percent"});
    Define(P::ColumnGap, "column-gap", false, "0px", {}, {"length_percent"});

    // Turns each default text into a ready value through the property's own parsers, so "12px" for
    // font-size becomes 12 in PX. Empty defaults, as for font-family and cursor, are stored
    // directly as empty strings.
    for (std::size_t i = 1; i < kPropertyCount; ++i) {
      PropertyDefinition& d = definitions[i];
      if (d.default_text.empty()) d.default_value = Property(String(), Unit::STRING);
      else Parse(d, d.default_text, d.default_value);
    }

    // Expands the first id into four consecutive ones, relying on the same enum layout as the loop
    // over the sides.
    auto box = [](P first) {
      int f = static_cast<int>(first);
      return std::vector<P>{first, static_cast<P>(f + 1), static_cast<P>(f + 2), static_cast<P>(f + 3)};
    };
    shorthands["margin"] = {Shorthand::Box, box(P::MarginTop)};
    shorthands["padding"] = {Shorthand::Box, box(P::PaddingTop)};
    shorthands["border-width"] = {Shorthand::Box, box(P::BorderTopWidth)};
    shorthands["border-color"] = {Shorthand::Box, box(P::BorderTopColor)};
    shorthands["inset"] = {Shorthand::Box, box(P::Top)};
    shorthands["border-radius"] = {Shorthand::Corners, box(P::BorderTopLeftRadius)};
    // Collects the width and colour of all four sides as alternating entries, the layout the
    // Border branch steps through in twos.
    std::vector<P> all_borders;
    for (int i = 0; i < 4; ++i) {
      P w = static_cast<P>(static_cast<int>(P::BorderTopWidth) + i);
      P c = static_cast<P>(static_cast<int>(P::BorderTopColor) + i);
      shorthands["border-" + String(sides[i])] = {Shorthand::Border, {w, c}};
      all_borders.push_back(w);
      all_borders.push_back(c);
    }
    shorthands["border"] = {Shorthand::Border, all_borders};
    shorthands["background"] = {Shorthand::Background, {P::BackgroundColor}};
    shorthands["flex"] = {Shorthand::Flex, {P::FlexGrow, P::FlexShrink, P::FlexBasis}};
    shorthands["gap"] = {Shorthand::Pair, {P::RowGap, P::ColumnGap}};
    shorthands["overflow"] = {Shorthand::Pair, {P::OverflowX, P::OverflowY}};
  }

  // Tries the property's parsers in order until one accepts. The lock covers only the lookup: the
  // mutex is not recursive, so a custom parser that itself called GetParser would deadlock if it
  // ran under it.
  bool Parse(const PropertyDefinition& d, const String& value, Property& out) {
    for (const ParserUse& use : d.parsers) {
      PropertyParser* parser = nullptr;
      {
        std::lock_guard lock(mutex);
        auto it = parsers.find(use.parser);
        if (it != parsers.end()) parser = it->second;
      }
      if (parser && parser->ParseValue(out, value, use.parameters)) return true;
    }
    return false;
  }

  // Parses into a local first, so a bad value leaves an earlier entry for this id in `out`
  // untouched.
  bool ParseId(PropertyMap& out, PropertyId id, const String& value) {
    Property p;
    if (!Parse(definitions[static_cast<std::size_t>(id)], value, p)) return false;
    out[id] = std::move(p);
    return true;
  }

  // Expands a shorthand into its single properties. They are gathered in `result` and copied to
  // `out` only at the end, so a value that fails halfway changes nothing. An empty value is
  // rejected at once.
  bool ParseShorthand(PropertyMap& out, const Shorthand& s, const String& value) {
    StringList words = SplitWords(value);
    if (words.empty()) return false;
    PropertyMap result;
    switch (s.kind) {
      case Shorthand::Box:
      case Shorthand::Corners: {
        // top right bottom left: one value for all, two for vertical/horizontal, three for
        // top/horizontal/bottom (corners: top-left, top-right, bottom-right, bottom-left).
        if (words.size() > 4) return false;
        // The row is the word count minus one and the column the side; the entry says which word
        // to use. "1px 2px 3px" picks row {0, 1, 2, 1}: top 1px, right 2px, bottom 3px and left
        // 2px.
        static constexpr int kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
        for (int i = 0; i < 4; ++i)
          if (!ParseId(result, s.ids[i], words[kPick[words.size() - 1][i]])) return false;
        break;
      }
      case Shorthand::Border: {
        // Any order of a width and a colour; a missing width is 0 and a missing colour black.
        Property width(0.0f, Unit::PX), colour(Colourb(0, 0, 0), Unit::COLOUR);
        bool have_width = false, have_colour = false;
        // The first pair's definitions serve all sides, as the four widths share one parser setup
        // and so do the four colours.
        const PropertyDefinition& wd = definitions[static_cast<std::size_t>(s.ids[0])];
        const PropertyDefinition& cd = definitions[static_cast<std::size_t>(s.ids[1])];
        for (const String& w : words) {
          Property p;
          // Each word is tried as a width, then as a colour, then as "solid", which is accepted
          // and not stored. In "2px solid red" the second word fails as a colour and passes as the
          // style. The flags make a second width or colour an error.
          if (!have_width && Parse(wd, w, p)) { width = p; have_width = true; }
          else if (!have_colour && Parse(cd, w, p)) { colour = p; have_colour = true; }
          else if (ToLower(w) != "solid") return false;
        }
        // Writes both values for each side, including the ones not given, so "border: red" also
        // resets the widths to 0. The full "border" sets eight properties, "border-top" two.
        for (std::size_t i = 0; i < s.ids.size(); i += 2) {
          result[s.ids[i]] = width;
          result[s.ids[i + 1]] = colour;
        }
        break;
      }
      case Shorthand::Background:
        // Takes the whole value, not its separate words, so extra words beside the colour make it
        // fail.
        if (!ParseId(result, PropertyId::BackgroundColor, value)) return false;
        break;
      case Shorthand::Flex: {
        // CSS Flexbox §7.1: "none" is 0 0 auto, "auto" 1 1 auto, a lone number n is n 1 0%.
        String v = ToLower(Trim(value));
        if (v == "none") v = "0 0 auto";
        else if (v == "auto") v = "1 1 auto";
        words = SplitWords(v);
        if (words.size() > 3) return false;
        // These apply to the parts left out. The basis starts at 0%, not at the property's own
        // default "auto".
        Property grow(1.0f, Unit::NUMBER), shrink(1.0f, Unit::NUMBER), basis(0.0f, Unit::PERCENT);
        std::size_t i = 0;
        Property p;
        // Number rejects units, and that tells the parts apart. "2 10px" gives grow 2, then 10px
        // fails as shrink and becomes the basis. "10px" alone fails as grow, so it is the basis
        // with grow and shrink at 1. Shrink is tried only after a grow was found.
        if (i < words.size() && Parse(definitions[static_cast<std::size_t>(PropertyId::FlexGrow)], words[i], p)) {
          grow = p;
          ++i;
          if (i < words.size() && Parse(definitions[static_cast<std::size_t>(PropertyId::FlexShrink)], words[i], p)) {
            shrink = p;
            ++i;
          }
        }
        if (i < words.size()) {
          if (!Parse(definitions[static_cast<std::size_t>(PropertyId::FlexBasis)], words[i], p)) return false;
          basis = p;
          ++i;
        }
        // Rejects words left over after the basis: in "10px 1" the basis uses the first word and
        // the 1 has no place.
        if (i != words.size()) return false;
        result[PropertyId::FlexGrow] = grow;
        result[PropertyId::FlexShrink] = shrink;
        result[PropertyId::FlexBasis] = basis;
        break;
      }
      case Shorthand::Pair:
        if (words.size() > 2) return false;
        // With one word, front and back are the same, so "gap: 5px" sets both; "5px 10px" sets
        // row-gap to 5px and column-gap to 10px.
        if (!ParseId(result, s.ids[0], words[0]) || !ParseId(result, s.ids[1], words.back())) return false;
        break;
    }
    // Overwrites entries already in `out`, so a later declaration wins over an earlier one.
    for (auto& [id, p] : result) out[id] = std::move(p);
    return true;
  }
};

// Built on first use; C++ guarantees that concurrent first callers wait for one construction. This
// also makes it usable from other static initialisers.
Registry& Reg() {
  static Registry registry;
  return registry;
}

}  // namespace

// Returns null for an unknown name. The lock ends with the call, so the pointer itself is not
// protected by it.
PropertyParser* StyleSheetSpecification::GetParser(const String& name) {
  Registry& s = Reg();
  std::lock_guard lock(s.mutex);
  auto it = s.parsers.find(name);
  return it == s.parsers.end() ? nullptr : it->second;
}

// Replaces a parser of the same name, built-in ones included. The registry does not take
// ownership, so the object must live as long as parsing can happen. Default values were parsed at
// construction and do not change.
void StyleSheetSpecification::RegisterParser(const String& name, PropertyParser* parser) {
  Registry& s = Reg();
  std::lock_guard lock(s.mutex);
  s.parsers[name] = parser;
}

// Ignores case and surrounding spaces in the name, and tries single properties before shorthands.
// An unknown name or a bad value returns false with `out` unchanged.
bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyMap& out, const String& name, const String& value) {
  Registry& s = Reg();
  String n = ToLower(Trim(name));
  if (auto it = s.ids.find(n); it != s.ids.end()) return s.ParseId(out, it->second, value);
  if (auto it = s.shorthands.find(n); it != s.shorthands.end()) return s.ParseShorthand(out, it->second, value);
  return false;
}

// Takes single properties only, since shorthands have no id. The range check comes first because
// ParseId indexes the table directly.
bool StyleSheetSpecification::ParsePropertyDeclaration(PropertyMap& out, PropertyId id, const String& value) {
  if (id == PropertyId::Invalid || id >= PropertyId::NumDefinedIds) return false;
  return Reg().ParseId(out, id, value);
}

// The id must be a defined one, as it is used directly as an index. The reference stays valid
// because the table is not resized after construction.
const Property& StyleSheetSpecification::GetDefaultValue(PropertyId id) {
  return Reg().definitions[static_cast<std::size_t>(id)].default_value;
}

const String& GetPropertyName(PropertyId id) {
  // Static so that a reference to it can be returned for an id out of range.
  static const String kEmpty;
  if (id >= PropertyId::NumDefinedIds) return kEmpty;
  return Reg().definitions[static_cast<std::size_t>(id)].name;
}

// Ignores case but, unlike ParsePropertyDeclaration, does not trim spaces. Shorthand names such as
// "margin" give Invalid.
PropertyId GetPropertyId(const String& name) {
  auto& ids = Reg().ids;
  auto it = ids.find(ToLower(name));
  return it == ids.end() ? PropertyId::Invalid : it->second;
}

// Ids out of range count as not inherited.
bool IsInheritedProperty(PropertyId id) {
  if (id >= PropertyId::NumDefinedIds) return false;
  return Reg().definitions[static_cast<std::size_t>(id)].inherited;
}

}  // namespace uie
