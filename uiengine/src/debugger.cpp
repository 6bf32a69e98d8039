/*
 * Draws an overlay on one chosen context: outlines of its visible elements, a highlight on the
 * hovered one and a line of text about it. Initialise picks the context, SetVisible switches the
 * overlay on, and RenderDebugger does nothing for other contexts. All functions share one static
 * state, so only one context can be debugged at a time. Geometry goes straight to the render
 * interface.
 */
#include "uiengine/debugger.h"

#include <cstdio>

#include "uiengine/core.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/font_engine.h"
#include "uiengine/src/geometry.h"

namespace uie {
namespace {

// visible is true only while context is set; the functions that change the state keep it so.
struct DebuggerState {
  Context* context = nullptr;
  bool visible = false;
};

DebuggerState& State() {
  static DebuggerState s;
  return s;
}

constexpr Colourb kOutline(255, 0, 255, 110);
constexpr Colourb kHoverFill(90, 150, 255, 70);
constexpr Colourb kHoverContent(0, 255, 120, 220);
constexpr Colourb kPanel(0, 0, 0, 210);
constexpr Colourb kText(255, 255, 255);

// Four one pixel strips inside the box. The side strips leave out the top and bottom rows, so the
// translucent colour isn't blended twice at the corners: a 10 high box has sides 8 high.
void Outline(GeometryBatch& b, Vector2f p, Vector2f s, Colourb c) {
  if (s.x <= 0.0f || s.y <= 0.0f) return;
  GenerateQuad(b, p, {s.x, 1}, c);
  GenerateQuad(b, {p.x, p.y + s.y - 1}, {s.x, 1}, c);
  GenerateQuad(b, {p.x, p.y + 1}, {1, s.y - 2}, c);
  GenerateQuad(b, {p.x + s.x - 1, p.y + 1}, {1, s.y - 2}, c);
}

// Returning at a hidden element leaves out its whole subtree. Parents come before children in the
// batch, so inner outlines land on top.
void OutlineTree(GeometryBatch& b, Element* e) {
  if (IsTextNode(e) || e->GetComputedValues().display == Style::Display::None) return;
  Outline(b, e->GetAbsoluteOffset(BoxArea::Border), e->GetBox().GetSize(BoxArea::Border), kOutline);
  for (int i = 0; i < e->GetNumChildren(true); ++i) OutlineTree(b, e->GetChild(i));
}

void Submit(RenderInterface* ri, GeometryBatch& b, TextureHandle texture) {
  // An empty batch has no vertex data to pass on.
  if (b.vertices.empty()) return;
  ri->RenderGeometry(b.vertices.data(), static_cast<int>(b.vertices.size()), b.indices.data(),
                     static_cast<int>(b.indices.size()), texture, {0, 0});
}

}  // namespace

namespace detail {
void RenderDebugger(Context& context) {
  DebuggerState& s = State();
  if (s.context != &context || !s.visible) return;
  RenderInterface* ri = context.GetRenderInterface();
  if (!ri) return;
  // The boxes use absolute positions, so a transform or scissor left over from drawing the
  // documents would shift or cut them.
  ri->SetTransform(nullptr);
  ri->EnableScissorRegion(false);
  GeometryBatch boxes;
  for (int i = 0; i < context.GetNumDocuments(); ++i)
    if (context.GetDocument(i)->IsShown()) OutlineTree(boxes, context.GetDocument(i));
  Element* hover = context.GetHoverElement();
  String info;
  if (hover) {
    Vector2f p = hover->GetAbsoluteOffset(BoxArea::Border);
    Vector2f size = hover->GetBox().GetSize(BoxArea::Border);
    // Added after the outlines in the same batch, so the highlight covers them.
    GenerateQuad(boxes, p, size, kHoverFill);
    Outline(boxes, hover->GetAbsoluteOffset(BoxArea::Content), hover->GetBox().GetSize(), kHoverContent);
    char buf[160];
    // Tag, "#id" if there is one, then border box position and size rounded to whole pixels. Long
    // names are cut to fit the buffer.
    std::snprintf(buf, sizeof buf, "%s%s%s  %.0f,%.0f  %.0fx%.0f", hover->GetTagName().c_str(), hover->GetId().empty() ? "" : "#",
                  hover->GetId().c_str(), p.x, p.y, size.x, size.y);
    info = buf;
  }
  Submit(ri, boxes, 0);
  if (info.empty()) return;
  FontFaceHandle* font = FontEngine::Get().GetHandle("", Style::FontStyle::Normal, 400, 12.0f);
  // Without a font the boxes have still been drawn; only the text panel is left out.
  if (!font) return;
  float width = font->GetStringWidth(info, 0.0f);
  float line = font->GetLineHeight();
  Vector2i dims = context.GetDimensions();
  // Leaves 4 pixels under the panel: with height 600 and line height 16 it starts at 576 and,
  // being 20 high, ends at 596.
  Vector2f at(4.0f, static_cast<float>(dims.y) - line - 8.0f);
  GeometryBatch panel;
  GenerateQuad(panel, at, {width + 8.0f, line + 4.0f}, kPanel);
  Submit(ri, panel, 0);
  std::vector<GeometryBatch> text;
  std::vector<FontAtlasPage*> pages;
  // The text is placed by its baseline, so the ascent is added to the padding of 2.
  font->GenerateString(info, {at.x + 4.0f, at.y + 2.0f + font->GetAscent()}, kText, 0.0f, text, pages);
  for (std::size_t i = 0; i < text.size(); ++i) Submit(ri, text[i], pages[i]->GetTexture(ri));
}

// Drops the pointer if it refers to this context, so that the state doesn't keep a context that is
// going away.
void ForgetDebuggerContext(Context* context) {
  if (State().context == context) State() = {};
}
}  // namespace detail

bool Debugger::Initialise(Context* context) {
  if (!context) return false;
  // Choosing a context, even the same one again, starts hidden.
  State() = {context, false};
  return true;
}

void Debugger::Shutdown() { State() = {}; }

// Ignored until Initialise has set a context.
void Debugger::SetVisible(bool visible) {
  if (State().context) State().visible = visible;
}

bool Debugger::IsVisible() { return State().context && State().visible; }

}  // namespace uie
