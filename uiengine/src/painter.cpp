/*
 * Turns the shown documents of a context into render interface calls. Render resets the
 * thread-local state, then walks each document's tree through PaintElement, which rebuilds stale
 * geometry, sets scissor and transform, draws the batches, runs the OnRender hook and recurses
 * into the children with an updated origin, opacity, clip and matrix. Overlay elements are passed
 * over in that walk and painted after their own document, before the next one. The last scissor
 * and matrix sent are remembered, so repeated settings cost no call. Draw relies on the state
 * PaintElement publishes around the hook.
 */
#include "uiengine/src/painter.h"

#include <algorithm>
#include <cmath>

#include "uiengine/interfaces.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/font_engine.h"
#include "uiengine/src/geometry.h"
#include "uiengine/src/layout_engine.h"

namespace uie {
namespace {

constexpr float kDegToRad = 3.14159265358979f / 180.0f;

thread_local RenderState g_state;
// One-shot pass for a single overlay: Render raises it, and the first displayed element painted
// lowers it again. An overlay nested inside another is therefore still skipped during that walk
// and waits for its own turn.
thread_local bool g_painting_overlay = false;
// Mirrors of what the render interface was last told. They hold true only while scissor and
// transform changes go through SetScissor and SetTransform.
thread_local bool g_scissor_on = false;
thread_local Rectanglef g_scissor;
thread_local bool g_transform_on = false;
thread_local Matrix4f g_transform;

// Multiplies the primitives in list order, so the last one written acts on the points first. The
// result is relative to the coordinate origin; callers wrap it in translations to pivot about the
// box centre.
Matrix4f LocalTransform(const Element* e) {
  const ComputedValues& v = e->internals().computed;
  if (!v.transform || v.transform->GetPrimitives().empty()) return Matrix4f::Identity();
  Vector2f size = e->GetBox().GetSize(BoxArea::Border);
  Matrix4f m = Matrix4f::Identity();
  for (const TransformPrimitive& p : v.transform->GetPrimitives()) {
    switch (p.type) {
      case TransformPrimitive::Type::Rotate2D: m = m * Matrix4f::Rotate(p.values[0].number * kDegToRad); break;
      case TransformPrimitive::Type::Scale2D: m = m * Matrix4f::Scale(p.values[0].number, p.values[1].number); break;
      case TransformPrimitive::Type::Translate2D: {
        float dp = e->GetContext() ? e->GetContext()->GetDensityIndependentPixelRatio() : 1.0f;
        // Percentages refer to the element's own border box: 50% of a width of 80 gives 40. With a
        // pixel ratio of 2, 10dp gives 20; other units pass through unchanged.
        auto resolve = [&](NumericValue n, float base) {
          if (n.unit == Unit::PERCENT) return n.number * base / 100.0f;
          if (n.unit == Unit::DP) return n.number * dp;
          return n.number;
        };
        m = m * Matrix4f::Translate(resolve(p.values[0], size.x), resolve(p.values[1], size.y));
        break;
      }
    }
  }
  return m;
}

bool HasTransform(const Element* e) {
  const ComputedValues& v = e->internals().computed;
  return v.transform && !v.transform->GetPrimitives().empty();
}

void SetScissor(RenderInterface* ri, bool on, const Rectanglef& r) {
  if (!on) {
    if (g_scissor_on) ri->EnableScissorRegion(false);
    g_scissor_on = false;
    return;
  }
  if (!g_scissor_on) ri->EnableScissorRegion(true);
  // After a disabled period the region is sent even if it equals the remembered one, because
  // g_scissor is not updated while clipping is off.
  if (!g_scissor_on || !(r.p0 == g_scissor.p0 && r.p1 == g_scissor.p1)) {
    // Rounded outwards so partly covered pixels stay visible: 10.4 to 20.2 becomes x 10, width 11.
    // A clip whose edges crossed in an intersection would give a negative size, so it is held at
    // 0.
    int x0 = static_cast<int>(std::floor(r.p0.x)), y0 = static_cast<int>(std::floor(r.p0.y));
    int x1 = static_cast<int>(std::ceil(r.p1.x)), y1 = static_cast<int>(std::ceil(r.p1.y));
    ri->SetScissorRegion(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  }
  g_scissor_on = true;
  g_scissor = r;
}

void SetTransform(RenderInterface* ri, bool on, const Matrix4f& m) {
  if (!on) {
    if (g_transform_on) ri->SetTransform(nullptr);
    g_transform_on = false;
    return;
  }
  if (!g_transform_on || !(m == g_transform)) ri->SetTransform(&m);
  g_transform_on = true;
  g_transform = m;
}

// The batches an element had while its geometry is rebuilt: exchanged with the element's list,
// so that neither list is allocated again.
thread_local std::vector<GeometryBatch> spare_batches;

// Rebuilds an element's batches with the effective opacity already multiplied into the colours,
// which is why g.opacity is recorded. batches and pages must stay the same length, since
// PaintElement reads both with one index.
void BuildGeometry(Element* e, PaintedGeometry& g, float opacity) {
  // Emptied, not freed: rebuilding reuses the buffers.
  for (GeometryBatch& b : g.batches) {
    b.vertices.clear();
    b.indices.clear();
  }
  std::vector<GeometryBatch>& spare = spare_batches;
  spare.clear();
  spare.swap(g.batches);
  struct ClearSpare {
    std::vector<GeometryBatch>& spare;
    ~ClearSpare() { spare.clear(); }  // what was not reused goes now, as before
  } clear_spare{spare};
  g.pages.clear();
  g.opacity = opacity;
  const ComputedValues& v = e->internals().computed;
  if (IsTextNode(e)) {
    const LayoutState& l = e->internals().layout;
    // Text without a font ends up with no batches and draws nothing.
    if (!l.font) return;
    Colourb colour = MultiplyAlpha(v.color, opacity);
    for (const TextLine& line : l.lines)
      l.font->GenerateString(line.text, line.position, colour, v.letter_spacing, g.batches, g.pages, &spare);
    return;
  }
  Colourb colours[4];
  for (int i = 0; i < 4; ++i) colours[i] = MultiplyAlpha(v.border_color[i], opacity);
  GeometryBatch box = spare.empty() ? GeometryBatch() : std::move(spare.front());
  box.texture = 0;
  GenerateBackgroundBorder(box, e->GetBox().GetSize(BoxArea::Border), v.border_radius, v.border_width, colours,
                           MultiplyAlpha(v.background_color, opacity));
  if (!box.vertices.empty()) {
    g.batches.push_back(std::move(box));
    // A null page marks a batch that uses its own texture handle instead of a font atlas page.
    g.pages.push_back(nullptr);
  }
}

thread_local int paint_depth = 0;

void PaintElement(Element* e, Vector2f parent_origin, float parent_opacity, bool clip_on, Rectanglef clip,
                  bool transform_on, const Matrix4f& parent_transform) {
  // Nothing below the layout's depth bound was laid out: it is not painted either.
  struct Depth {
    Depth() { ++paint_depth; }
    ~Depth() { --paint_depth; }
  } depth;
  // The counter is lowered by the destructor, so each early return below keeps it balanced.
  if (paint_depth > LayoutEngine::kMaxDepth) return;
  const ComputedValues& v = e->internals().computed;
  if (v.display == Style::Display::None) return;
  if (e->internals().overlay && !g_painting_overlay) return;  // drawn after its document
  g_painting_overlay = false;
  LayoutState& l = e->internals().layout;
  const Vector2f origin = parent_origin + l.offset;
  const float opacity = parent_opacity * v.opacity;
  // Only a childless, fully transparent element is dropped here; one with children goes on so that
  // they are still visited.
  if (opacity <= 0.0f && !IsTextNode(e) && e->GetNumChildren(true) == 0) return;

  Matrix4f transform = parent_transform;
  bool has_transform = transform_on;
  if (!IsTextNode(e) && HasTransform(e)) {
    // Transforms act about the centre of the border box (transform-origin 50% 50%).
    Vector2f centre = origin + e->GetBox().GetSize(BoxArea::Border) * 0.5f;
    transform = parent_transform * Matrix4f::Translate(centre.x, centre.y) * LocalTransform(e) *
                Matrix4f::Translate(-centre.x, -centre.y);
    has_transform = true;
  }

  RenderInterface* ri = g_state.render_interface;
  SetScissor(ri, clip_on, clip);
  SetTransform(ri, has_transform, transform);

  Element::Internals& in = e->internals();
  PaintedGeometry& g = in.geometry;
  // A changed ancestor opacity forces a rebuild even when the element itself is not dirty, as the
  // old colours carry the old value.
  if (in.geometry_dirty || g.opacity != opacity) {
    BuildGeometry(e, g, opacity);
    in.geometry_dirty = false;
  }
  for (std::size_t i = 0; i < g.batches.size(); ++i) {
    GeometryBatch& b = g.batches[i];
    TextureHandle texture = g.pages[i] ? g.pages[i]->GetTexture(ri) : b.texture;
    // A glyph batch without its atlas texture is skipped; drawn untextured, it would show solid
    // quads.
    if (g.pages[i] && !texture) continue;
    ri->RenderGeometry(b.vertices.data(), static_cast<int>(b.vertices.size()), b.indices.data(),
                       static_cast<int>(b.indices.size()), texture, origin);
  }

  // The hook may call Painter::Draw, which reads g_state. The copy is put back afterwards so the
  // caller sees its own values again.
  RenderState saved = g_state;
  g_state.origin = origin;
  g_state.opacity = opacity;
  g_state.clip_enabled = clip_on;
  g_state.clip = clip;
  g_state.has_transform = has_transform;
  g_state.transform = transform;
  ElementFriend::OnRender(e);
  g_state = saved;

  if (e->GetNumChildren(true) == 0) return;
  // Children of a scroll or clip container are cut to its padding box.
  bool child_clip_on = clip_on;
  Rectanglef child_clip = clip;
  // One non-visible axis is enough to clip both. Nested clips intersect, so a child area can
  // shrink but not grow beyond its ancestors' clip.
  if (v.overflow_x != Style::Overflow::Visible || v.overflow_y != Style::Overflow::Visible) {
    Vector2f p = origin + l.box.GetPosition(BoxArea::Padding);
    Rectanglef own{p, p + l.box.GetSize(BoxArea::Padding)};
    child_clip = clip_on ? clip.Intersect(own) : own;
    child_clip_on = true;
  }
  const Vector2f child_origin = origin - l.scroll_offset;
  // In-flow children first, then positioned ones, each group in tree order; generated
  // children (scrollbars) are not scrolled and are drawn last, above the content.
  const int dom = e->GetNumChildren();
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < dom; ++i) {
      Element* c = e->GetChild(i);
      if (c->internals().computed.IsPositioned() != (pass == 1)) continue;
      PaintElement(c, child_origin, opacity, child_clip_on, child_clip, has_transform, transform);
    }
  // These get the unscrolled origin and the outer clip, so scrollbars stay put and are not cut to
  // the padding box.
  for (int i = dom; i < e->GetNumChildren(true); ++i)
    PaintElement(e->GetChild(i), origin, opacity, clip_on, clip, has_transform, transform);
}

}  // namespace

const RenderState& Painter::Current() { return g_state; }

// Returns false and leaves `out` untouched for text nodes and elements without a transform.
bool Painter::LocalTransformAbout(const Element* e, Vector2f origin, Matrix4f& out) {
  if (IsTextNode(e) || !HasTransform(e)) return false;
  Vector2f centre = origin + e->GetBox().GetSize(BoxArea::Border) * 0.5f;
  out = Matrix4f::Translate(centre.x, centre.y) * LocalTransform(e) * Matrix4f::Translate(-centre.x, -centre.y);
  return true;
}

void Painter::Draw(const GeometryBatch& batch) {
  if (batch.vertices.empty() || !g_state.render_interface) return;
  // Applied again because an earlier draw may have left other settings; when nothing differs, no
  // call is made.
  SetScissor(g_state.render_interface, g_state.clip_enabled, g_state.clip);
  SetTransform(g_state.render_interface, g_state.has_transform, g_state.transform);
  auto& b = const_cast<GeometryBatch&>(batch);
  g_state.render_interface->RenderGeometry(b.vertices.data(), static_cast<int>(b.vertices.size()), b.indices.data(),
                                           static_cast<int>(b.indices.size()), b.texture, g_state.origin);
}

Matrix4f Painter::ElementTransform(const Element* e, bool& has_transform) {
  std::vector<const Element*> chain;
  for (const Element* p = e; p; p = p->GetParentNode()) chain.push_back(p);
  Matrix4f m = Matrix4f::Identity();
  has_transform = false;
  // Walks from the root down, so ancestors multiply from the left as they do in PaintElement.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (IsTextNode(*it) || !HasTransform(*it)) continue;
    Vector2f centre = (*it)->GetAbsoluteOffset(BoxArea::Border) + (*it)->GetBox().GetSize(BoxArea::Border) * 0.5f;
    m = m * Matrix4f::Translate(centre.x, centre.y) * LocalTransform(*it) * Matrix4f::Translate(-centre.x, -centre.y);
    has_transform = true;
  }
  return m;
}

void Painter::Render(Context& context) {
  RenderInterface* ri = context.GetRenderInterface();
  if (!ri) return;
  g_state = RenderState{};
  g_state.render_interface = ri;
  g_state.context = &context;
  // The interface's real state is unknown at this point. Pretending both are on makes the two
  // calls below really switch them off.
  g_scissor_on = true;  // force the first calls
  g_transform_on = true;
  SetScissor(ri, false, {});
  SetTransform(ri, false, Matrix4f::Identity());
  for (int i = 0; i < context.GetNumDocuments(); ++i) {
    ElementDocument* d = context.GetDocument(i);
    if (!d->IsShown()) continue;
    PaintElement(d, {}, 1.0f, false, {}, false, Matrix4f::Identity());
    for (Element* o : context.state().overlays) {
      if (o->GetOwnerDocument() != d) continue;
      float opacity = 1.0f;
      // An overlay starts outside its ancestors' walk, so their opacity is gathered here: 0.5 and
      // 0.8 give 0.4. Their clips and transforms are deliberately not passed on.
      for (Element* p = o->GetParentNode(); p; p = p->GetParentNode()) opacity *= p->internals().computed.opacity;
      Element* parent = o->GetParentNode();
      Vector2f parent_origin = parent ? parent->GetAbsoluteOffset(BoxArea::Border) : Vector2f();
      g_painting_overlay = true;
      PaintElement(o, parent_origin, opacity, false, {}, false, Matrix4f::Identity());
      g_painting_overlay = false;
    }
  }
  // Leaves the interface with clipping and transform off for whatever is drawn next.
  SetScissor(ri, false, {});
  SetTransform(ri, false, Matrix4f::Identity());
}

}  // namespace uie
