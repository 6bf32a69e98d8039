// The cascade: matching rules, inheritance, inline properties and computed values, redone only
// for elements whose style is dirty.
#pragma once

#include "uiengine/element.h"

namespace uie {

class StyleEngine {
 public:
  // Brings the computed values of `root` and its descendants up to date. Changes that affect
  // layout mark it dirty; those that only affect painting mark the geometry dirty.
  static void Update(Element* root, float dp_ratio);
  // Applies one property to computed values (also used for the defaults).
  static void ApplyProperty(ComputedValues& values, PropertyId id, const Property& property, float dp_ratio);
};

}  // namespace uie
