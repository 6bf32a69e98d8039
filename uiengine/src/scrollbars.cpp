#include "uiengine/src/scrollbars.h"

#include <algorithm>

#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"

namespace uie {
namespace {

Element* FindGenerated(Element* e, const char* tag) {
  for (int i = e->GetNumChildren(); i < e->GetNumChildren(true); ++i)
    if (e->GetChild(i)->GetTagName() == tag) return e->GetChild(i);
  return nullptr;
}

Element* Part(Element* bar, const char* tag) {
  for (int i = 0; i < bar->GetNumChildren(); ++i)
    if (bar->GetChild(i)->GetTagName() == tag) return bar->GetChild(i);
  return nullptr;
}

void SetBox(Element* e, Vector2f offset, Vector2f size) {
  LayoutState& l = e->internals().layout;
  Box b;
  b.SetContent(size);
  if (!(l.box == b)) e->internals().geometry_dirty = true;
  l.box = b;
  l.offset = offset;
  l.needs_layout = false;
}

float Thickness(Element* e, bool vertical) {
  const ComputedValues& v = e->GetComputedValues();
  const LengthPercentageAuto& l = vertical ? v.width : v.height;
  return l.type == LengthPercentageAuto::Length ? l.value : 0.0f;
}

}  // namespace

void SyncScrollbars(Element* e) {
  if (e->GetTagName() == "scrollbarvertical" || e->GetTagName() == "#text") return;
  const ComputedValues& v = e->GetComputedValues();
  bool wanted = v.overflow_y == Style::Overflow::Auto || v.overflow_y == Style::Overflow::Scroll;
  Element* bar = FindGenerated(e, "scrollbarvertical");
  if (wanted == (bar != nullptr)) return;
  if (!wanted) {
    e->RemoveChild(bar);
    return;
  }
  ElementPtr sb(new Element("scrollbarvertical"));
  for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) sb->AppendChild(ElementPtr(new Element(part)));
  e->AppendChild(std::move(sb), false);
}

void PlaceScrollbars(Element* e) {
  Element* bar = FindGenerated(e, "scrollbarvertical");
  if (!bar) return;
  const LayoutState& l = e->internals().layout;
  Element* track = Part(bar, "slidertrack");
  Element* slider = Part(bar, "sliderbar");
  Element* dec = Part(bar, "sliderarrowdec");
  Element* inc = Part(bar, "sliderarrowinc");
  if (!l.scrollbar_vertical) {
    for (Element* p : {bar, track, slider, dec, inc})
      if (p) SetBox(p, {}, {});
    return;
  }
  Vector2f pad = l.box.GetPosition(BoxArea::Padding);
  Vector2f pad_size = l.box.GetSize(BoxArea::Padding);
  float w = l.scrollbar_width;
  SetBox(bar, {pad.x + pad_size.x - w, pad.y}, {w, pad_size.y});
  float dec_h = dec ? Thickness(dec, false) : 0.0f, inc_h = inc ? Thickness(inc, false) : 0.0f;
  float track_len = std::max(0.0f, pad_size.y - dec_h - inc_h);
  if (dec) SetBox(dec, {0, 0}, {w, dec_h});
  if (inc) SetBox(inc, {0, pad_size.y - inc_h}, {w, inc_h});
  if (track) SetBox(track, {0, dec_h}, {track ? std::min(w, Thickness(track, true) > 0 ? Thickness(track, true) : w) : w, track_len});
  if (slider) {
    float view = e->GetClientHeight(), total = e->GetScrollHeight();
    float len = total > 0.0f ? std::clamp(track_len * view / total, std::min(track_len, 16.0f), track_len) : track_len;
    float range = std::max(0.0f, total - view);
    float pos = range > 0.0f ? (track_len - len) * l.scroll_offset.y / range : 0.0f;
    float sw = Thickness(slider, true) > 0 ? std::min(w, Thickness(slider, true)) : w;
    SetBox(slider, {0, dec_h + pos}, {sw, len});
  }
}

bool BeginScrollbarDrag(Context& context, Element* pressed, Vector2f mouse) {
  Element* bar = pressed ? pressed->GetParentNode() : nullptr;
  if (!bar || bar->GetTagName() != "scrollbarvertical") return false;
  Element* container = bar->GetParentNode();
  if (pressed->GetTagName() == "sliderbar") {
    ContextState& s = context.state();
    s.scrollbar_drag = pressed;
    s.scrollbar_drag_grab = mouse.y - pressed->GetAbsoluteOffset(BoxArea::Border).y;
    return true;
  }
  if (pressed->GetTagName() == "slidertrack") {
    Element* slider = Part(bar, "sliderbar");
    float top = slider ? slider->GetAbsoluteOffset(BoxArea::Border).y : 0.0f;
    float page = container->GetClientHeight();
    container->SetScrollTop(container->GetScrollTop() + (mouse.y < top ? -page : page));
    return true;
  }
  return false;
}

void DragScrollbar(Element* slider, float grab, Vector2f mouse) {
  Element* bar = slider->GetParentNode();
  Element* container = bar ? bar->GetParentNode() : nullptr;
  Element* track = bar ? Part(bar, "slidertrack") : nullptr;
  if (!container || !track) return;
  float track_top = track->GetAbsoluteOffset(BoxArea::Border).y;
  float free = track->GetBox().GetSize().y - slider->GetBox().GetSize().y;
  float range = container->GetScrollHeight() - container->GetClientHeight();
  if (free <= 0.0f || range <= 0.0f) return;
  float t = std::clamp((mouse.y - grab - track_top) / free, 0.0f, 1.0f);
  container->SetScrollTop(t * range);
}

}  // namespace uie
