// Drawing a context: documents back to front, each element's background, border and text,
// positioned children above in-flow ones, clipping through the scissor region and one matrix
// per transformed element.
#pragma once

#include "uiengine/context.h"
#include "uiengine/src/element_internals.h"

namespace uie {

class FontAtlasPage;

// Paint state handed to an element's OnRender hook.
struct RenderState {
  RenderInterface* render_interface = nullptr;
  Context* context = nullptr;
  Vector2f origin;        // absolute position of the element's border box
  float opacity = 1.0f;   // effective opacity of the element
  bool clip_enabled = false;
  Rectanglef clip;
  bool has_transform = false;
  Matrix4f transform = Matrix4f::Identity();
};

class Painter {
 public:
  static void Render(Context& context);
  // The render state of the element being drawn (valid inside OnRender).
  static const RenderState& Current();
  // Draws geometry in the element's border-box space.
  static void Draw(const GeometryBatch& batch);
  // The absolute transform of an element (identity when neither it nor an ancestor has one).
  static Matrix4f ElementTransform(const Element* e, bool& has_transform);
};

}  // namespace uie
