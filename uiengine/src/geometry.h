// Geometry of boxes: backgrounds and borders of rounded rectangles with per-corner radii and
// per-side widths and colours.
#pragma once

#include "uiengine/src/element_internals.h"

namespace uie {

inline Colourb MultiplyAlpha(Colourb c, float opacity) {
  if (opacity == 1.0f) return c;
  c.alpha = static_cast<std::uint8_t>(std::lround(static_cast<float>(c.alpha) * opacity));
  return c;
}

// Appends the background and border of a border box at the origin. `radii` are top-left,
// top-right, bottom-right, bottom-left; widths and colours top, right, bottom, left.
void GenerateBackgroundBorder(GeometryBatch& out, Vector2f size, const float radii[4], const float widths[4],
                              const Colourb colours[4], Colourb background);
// Appends a textured or plain quad.
void GenerateQuad(GeometryBatch& out, Vector2f origin, Vector2f size, Colourb colour,
                  Vector2f uv0 = {0, 0}, Vector2f uv1 = {1, 1});

}  // namespace uie
