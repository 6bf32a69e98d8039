/*
 * Reads, compares and prints a property value, a variant tagged with a unit. The numeric getters
 * convert between int and float, and each getter falls back to a zero, empty or null value on a
 * type mismatch, so callers need no check first. ToString and the transform comparison are built
 * on these getters.
 */
#include "uiengine/property.h"

#include <cstdio>

namespace uie {

bool IsLengthUnit(Unit unit) { return unit == Unit::PX || unit == Unit::DP; }

Property Transform::MakeProperty(PrimitiveList primitives) {
  return Property(std::make_shared<Transform>(std::move(primitives)), Unit::TRANSFORM);
}

float Property::GetFloat() const {
  if (auto f = std::get_if<float>(&value)) return *f;
  if (auto i = std::get_if<int>(&value)) return static_cast<float>(*i);
  return 0.0f;
}

int Property::GetKeyword() const {
  if (auto i = std::get_if<int>(&value)) return *i;
  if (auto f = std::get_if<float>(&value)) return static_cast<int>(*f);
  return 0;
}

Colourb Property::GetColour() const {
  if (auto c = std::get_if<Colourb>(&value)) return *c;
  return Colourb(0, 0, 0, 0);
}

String Property::GetString() const {
  if (auto s = std::get_if<String>(&value)) return *s;
  return {};
}

TransformPtr Property::GetTransform() const {
  if (auto t = std::get_if<TransformPtr>(&value)) return *t;
  return nullptr;
}

// Transforms are shared pointers, so their contents are compared; two separately parsed but
// identical ones are equal, as are two null ones.
bool Property::operator==(const Property& o) const {
  if (unit != o.unit) return false;
  if (unit == Unit::TRANSFORM) {
    auto a = GetTransform(), b = o.GetTransform();
    if (!a || !b) return !a && !b;
    return *a == *b;
  }
  return value == o.value;
}

String Property::ToString() const {
  char buf[64];
  auto num = [&](const char* suffix) {
    // %g drops trailing zeros and keeps six significant digits: 12.5 in PX prints as "12.5px".
    std::snprintf(buf, sizeof buf, "%g%s", GetFloat(), suffix);
    return String(buf);
  };
  switch (unit) {
    case Unit::UNKNOWN: return {};
    case Unit::KEYWORD: return std::to_string(GetKeyword());
    case Unit::STRING: return GetString();
    case Unit::NUMBER: return num("");
    case Unit::PX: return num("px");
    case Unit::DP: return num("dp");
    case Unit::PERCENT: return num("%");
    case Unit::DEG: return num("deg");
    case Unit::COLOUR: {
      Colourb c = GetColour();
      std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d)", c.red, c.green, c.blue, c.alpha);
      return buf;
    }
    case Unit::TRANSFORM: return "transform";
  }
  return {};
}

}  // namespace uie
