// Events: dispatch through capture, target and bubble phases, listeners, focus and the
// context's input entry points with their default actions (focus cycling, navigation,
// scrolling, dragging).
#include <algorithm>
#include <cmath>
#include <functional>

#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/painter.h"
#include "uiengine/src/scrollbars.h"
#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

// One row per event: its name, whether it bubbles to the ancestors, and whether it may be
// interruptible at all.
struct EventName {
  EventId id;
  const char* name;
  bool bubbles;
  bool interruptible;
};
// Info and GetEventName index this table by the numeric value of the id, so the rows must stay in
// the order of the EventId enumeration and a new event needs its row at the matching place.
constexpr EventName kEvents[] = {
    {EventId::Invalid, "", false, false},        {EventId::Mousedown, "mousedown", true, true},
    {EventId::Mouseup, "mouseup", true, true},   {EventId::Click, "click", true, true},
    {EventId::Dblclick, "dblclick", true, true}, {EventId::Mouseover, "mouseover", true, true},
    {EventId::Mouseout, "mouseout", true, true}, {EventId::Mousemove, "mousemove", true, true},
    {EventId::Mousescroll, "mousescroll", true, true}, {EventId::Mouseleave, "mouseleave", false, false},
    {EventId::Focus, "focus", false, false},     {EventId::Blur, "blur", false, false},
    {EventId::Keydown, "keydown", true, true},   {EventId::Keyup, "keyup", true, true},
    {EventId::Textinput, "textinput", true, true}, {EventId::Change, "change", true, true},
    {EventId::Drag, "drag", true, true},         {EventId::Dragstart, "dragstart", true, true},
    {EventId::Dragend, "dragend", true, true},   {EventId::Scroll, "scroll", false, false},
    {EventId::Resize, "resize", false, false},   {EventId::Show, "show", false, false},
    {EventId::Hide, "hide", false, false},       {EventId::Load, "load", false, false},
    {EventId::Unload, "unload", false, false},   {EventId::Custom, "", true, true},
};

// An id beyond the table gets the Invalid row, which neither bubbles nor can be interrupted.
const EventName& Info(EventId id) {
  auto i = static_cast<std::size_t>(id);
  return i < std::size(kEvents) ? kEvents[i] : kEvents[0];
}

constexpr float kDragThreshold = 3.0f;

}  // namespace

// A name not in the table becomes Custom, so callers must keep the string to tell custom events
// apart.
EventId GetEventId(const String& type) {
  for (const EventName& e : kEvents)
    if (e.id != EventId::Invalid && e.id != EventId::Custom && type == e.name) return e.id;
  return EventId::Custom;
}

// Returns a reference, so the strings live in a static list built on first use. Custom yields an
// empty name, as its real one travels with the event.
const String& GetEventName(EventId id) {
  static const std::vector<String> names = [] {
    std::vector<String> n;
    for (const EventName& e : kEvents) n.emplace_back(e.name);
    return n;
  }();
  auto i = static_cast<std::size_t>(id);
  return i < names.size() ? names[i] : names[0];
}

Event::Event(Element* target, EventId id, String type, EventParameters parameters, bool interruptible)
    : target_(target), id_(id), type_(std::move(type)), parameters_(std::move(parameters)), interruptible_(interruptible) {}

// --- listeners and dispatch ----------------------------------------------------------------

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  if (!listener) return;
  EventId id = GetEventId(event);
  // Built-in events are compared by id alone, so the name is stored only for custom ones. The
  // pointer is not deleted by the element; OnAttach and OnDetach tell the listener when it is in
  // use.
  internals_->listeners.push_back({id, id == EventId::Custom ? event : String(), listener, in_capture_phase});
  listener->OnAttach(this);
}

void Element::AddEventListener(EventId id, EventListener* listener, bool in_capture_phase) {
  AddEventListener(GetEventName(id), listener, in_capture_phase);
}

// Removes one matching registration per call. Event, listener and phase must all agree, so a
// listener added for both phases has to be removed twice.
void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase) {
  EventId id = GetEventId(event);
  auto& ls = internals_->listeners;
  for (auto it = ls.begin(); it != ls.end(); ++it) {
    if (it->id == id && it->listener == listener && it->capture == in_capture_phase &&
        (id != EventId::Custom || it->type == event)) {
      // The entry is gone before OnDetach runs, so the element no longer refers to the listener
      // during that call.
      ls.erase(it);
      listener->OnDetach(this);
      return;
    }
  }
}

namespace {

void CallListeners(Element* e, Event& event, EventPhase phase) {
  event.SetPhase(phase);
  event.SetCurrentElement(e);
  // Copy first: listeners may add or remove listeners while running.
  std::vector<ListenerEntry> ls = e->internals().listeners;
  for (const ListenerEntry& l : ls) {
    // Stopping immediate propagation also skips the remaining listeners of the same element, while
    // stopping plain propagation is checked by the dispatcher between elements.
    if (!event.IsImmediatePropagating()) break;
    if (l.id != event.GetId() || (l.id == EventId::Custom && l.type != event.GetType())) continue;
    bool capture_listener = l.capture;
    // On an ancestor, a capture listener runs only on the way down and the others only on the way
    // up.
    if (phase == EventPhase::Capture && !capture_listener) continue;
    if (phase == EventPhase::Bubble && capture_listener) continue;
    // Still attached? (A listener may have removed a later one.)
    const auto& now = e->internals().listeners;
    if (std::none_of(now.begin(), now.end(), [&](const ListenerEntry& x) { return x.listener == l.listener; })) continue;
    l.listener->ProcessEvent(event);
  }
}

}  // namespace

// Runs an event through its phases; returns whether it was not stopped. The default action of
// the target runs when nothing stopped the event.
bool DispatchEventImpl(Element* target, EventId id, const String& type, const EventParameters& parameters, bool interruptible) {
  const EventName& info = Info(id);
  // A built-in event is interruptible only if both the caller and the table allow it. For a custom
  // event the caller alone decides.
  Event event(target, id, id == EventId::Custom ? type : String(info.name), parameters, interruptible && (id == EventId::Custom || info.interruptible));
  std::vector<Element*> chain;  // ancestors, nearest first; kept as raw pointers for speed
  for (Element* p = target->GetParentNode(); p; p = p->GetParentNode()) chain.push_back(p);
  // The chain runs from the nearest ancestor outwards, so reading it backwards goes from the root
  // down to the target's parent.
  for (auto it = chain.rbegin(); it != chain.rend() && event.IsPropagating(); ++it) CallListeners(*it, event, EventPhase::Capture);
  if (event.IsPropagating()) {
    event.SetPhase(EventPhase::Target);
    event.SetCurrentElement(target);
    // At the target, capture and other listeners both run, in the order they were added. The list
    // is copied because a listener may change it.
    std::vector<ListenerEntry> ls = target->internals().listeners;
    for (const ListenerEntry& l : ls) {
      if (!event.IsImmediatePropagating()) break;
      if (l.id != id || (id == EventId::Custom && l.type != type)) continue;
      l.listener->ProcessEvent(event);
    }
  }
  bool bubbles = id == EventId::Custom || info.bubbles;
  if (bubbles)
    for (Element* p : chain) {
      if (!event.IsPropagating()) break;
      CallListeners(p, event, EventPhase::Bubble);
    }
  bool propagated = event.IsPropagating();
  // A stop in any phase cancels every default action, including those of the ancestors. Otherwise
  // the target's action runs first, then, for events that bubble, that of each ancestor from the
  // nearest outwards. This is how a container can respond to an event on something inside it.
  if (propagated) {
    event.SetPhase(EventPhase::Target);
    event.SetCurrentElement(target);
    ElementFriend::ProcessDefaultAction(target, event);
    if (bubbles) {
      event.SetPhase(EventPhase::Bubble);
      for (Element* p : chain) {
        event.SetCurrentElement(p);
        ElementFriend::ProcessDefaultAction(p, event);
      }
    }
  }
  return propagated;
}

bool Element::DispatchEvent(const String& type, const EventParameters& parameters, bool interruptible) {
  return DispatchEventImpl(this, GetEventId(type), type, parameters, interruptible);
}

bool Element::DispatchEvent(EventId id, const EventParameters& parameters, bool interruptible) {
  return DispatchEventImpl(this, id, GetEventName(id), parameters, interruptible);
}

// --- focus ---------------------------------------------------------------------------------

namespace {

// The display value is not taken from the ancestors' values, so the whole chain has to be checked.
bool IsShownInTree(const Element* e) {
  for (; e; e = e->GetParentNode())
    if (e->GetComputedValues().display == Style::Display::None) return false;
  return true;
}

bool CanFocus(const Element* e) { return e->GetComputedValues().focus == Style::Focus::Auto; }

}  // namespace

// Moves the focus here and reports whether this element holds it. Without a context, or with the
// focus property not auto, nothing changes; an element that already has the focus returns true
// without new events.
bool Element::Focus(bool) {
  Context* ctx = GetContext();
  if (!ctx || !CanFocus(this)) return false;
  ContextState& s = ctx->state();
  if (s.focus == this) return true;
  Element* old = s.focus;
  // The new holder is recorded before the blur event goes out, so a blur listener already sees it
  // and can still send the focus elsewhere.
  s.focus = this;
  if (old) {
    old->SetPseudoClass("focus", false);
    old->DispatchEvent(EventId::Blur, {}, false);
  }
  if (s.focus != this) return false;  // a blur listener moved the focus
  SetPseudoClass("focus", true);
  // Show uses this record to give the focus back when the document is shown again.
  if (owner_document_) ElementFriend::LastFocus(owner_document_) = this;
  DispatchEvent(EventId::Focus, {}, false);
  return true;
}

void Element::Blur() {
  Context* ctx = GetContext();
  if (!ctx || ctx->state().focus != this) return;
  // The focus goes to the nearest ancestor that accepts it. That Focus call clears this element's
  // pseudo-class and sends its blur event, so the code below is needed only when no ancestor takes
  // it.
  for (Element* p = parent_; p; p = p->parent_)
    if (p->Focus()) return;
  ContextState& s = ctx->state();
  s.focus = nullptr;
  SetPseudoClass("focus", false);
  DispatchEvent(EventId::Blur, {}, false);
}

void Element::Click() {
  Context* ctx = GetContext();
  EventParameters p;
  // Without a context the event still goes out, but carries no mouse position.
  if (ctx) {
    p["mouse_x"] = ctx->GetMousePosition().x;
    p["mouse_y"] = ctx->GetMousePosition().y;
  }
  p["button"] = 0;
  DispatchEvent(EventId::Click, p);
}

// --- scrolling -----------------------------------------------------------------------------

namespace {

// Hidden overflow counts as well: such a box shows no scrollbar, yet it clips and can be scrolled
// from code.
bool IsScrollContainer(const Element* e) {
  const ComputedValues& v = e->GetComputedValues();
  return v.overflow_x != Style::Overflow::Visible || v.overflow_y != Style::Overflow::Visible;
}

// Returns the wanted offset before limiting; the caller clamps it. Nearest moves as little as it
// can: with current 50 and view 100, an element from 180 to 200 gives 100. One from 180 to 400
// does not fit, so its start is used and the result is 180.
float ScrollTarget(float current, float element_start, float element_end, float view, ScrollAlignment align) {
  switch (align) {
    case ScrollAlignment::Start: return element_start;
    case ScrollAlignment::End: return element_end - view;
    case ScrollAlignment::Center: return (element_start + element_end - view) / 2.0f;
    case ScrollAlignment::Nearest:
      if (element_start < current) return element_start;
      if (element_end > current + view) return std::min(element_start, element_end - view);
      return current;
  }
  return current;
}

// Seconds for a smooth scroll at 2000 units per second, kept between 0.1 and 0.4: a distance of
// 100 takes 0.1, 500 takes 0.25 and 1000 takes 0.4.
double SmoothDuration(float distance) { return std::clamp(static_cast<double>(std::fabs(distance)) / 2000.0, 0.1, 0.4); }

}  // namespace

void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
  Context* ctx = GetContext();
  Vector2f start = GetAbsoluteOffset(BoxArea::Border);
  Vector2f end = start + GetBox().GetSize(BoxArea::Border);
  // Works from the innermost scroll container outwards, since each scroll changes where the outer
  // ones find the element.
  for (Element* c = parent_; c; c = c->parent_) {
    if (!IsScrollContainer(c)) continue;
    LayoutState& l = c->internals_->layout;
    Vector2f pad = c->GetAbsoluteOffset(BoxArea::Padding);
    Vector2f view(c->GetClientWidth(), c->GetClientHeight());
    // The element's box in the container's scrolled content coordinates.
    Vector2f s = start - pad + l.scroll_offset, e = end - pad + l.scroll_offset;
    Vector2f target(ScrollTarget(l.scroll_offset.x, s.x, e.x, view.x, options.horizontal),
                    ScrollTarget(l.scroll_offset.y, s.y, e.y, view.y, options.vertical));
    // Centre and end alignment can ask for an offset below zero or past the content, so the target
    // is limited here. The shift below must be the distance really scrolled.
    target.x = std::clamp(target.x, 0.0f, std::max(0.0f, c->GetScrollWidth() - view.x));
    target.y = std::clamp(target.y, 0.0f, std::max(0.0f, c->GetScrollHeight() - view.y));
    Vector2f shift = target - l.scroll_offset;
    // A scroll still running on this container would overwrite the new offset on the next update.
    if (ctx) std::erase_if(ctx->state().scroll_animations, [&](const ScrollAnimation& a) { return a.element == c; });
    // With no context there is no clock or animation list, and with no distance nothing to
    // animate; both cases set the offset directly.
    if (options.behavior == ScrollBehavior::Smooth && ctx && !(target == l.scroll_offset)) {
      float distance = std::max(std::fabs(shift.x), std::fabs(shift.y));
      ctx->state().scroll_animations.push_back({c, l.scroll_offset, target, ctx->GetTime(), SmoothDuration(distance)});
    } else {
      c->SetScrollLeft(target.x);
      c->SetScrollTop(target.y);
    }
    // Outer containers see the element where it will be once this one has scrolled.
    start -= shift;
    end -= shift;
  }
}

void Element::ScrollIntoView(bool align_with_top) {
  ScrollIntoViewOptions o;
  o.vertical = align_with_top ? ScrollAlignment::Start : ScrollAlignment::End;
  // Only the vertical alignment is forced; sideways the view moves only if the element is not
  // already inside it.
  o.horizontal = ScrollAlignment::Nearest;
  ScrollIntoView(o);
}

namespace detail {
void UpdateScrollAnimations(Context& context) {
  auto& anims = context.state().scroll_animations;
  if (anims.empty()) return;
  double now = context.GetTime();
  for (auto it = anims.begin(); it != anims.end();) {
    // A duration of zero finishes at once and avoids a division by zero.
    double t = it->duration > 0.0 ? (now - it->start_time) / it->duration : 1.0;
    t = std::clamp(t, 0.0, 1.0);
    // Fast at first, then slowing: at half the time k is 1 - 0.125 = 0.875, so a scroll from 0 to
    // 200 stands at 175.
    float k = static_cast<float>(1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t));  // ease out
    Vector2f p = it->from + (it->to - it->from) * k;
    Element* e = it->element;
    bool done = t >= 1.0;
    // The position and the element were read from the entry beforehand, as erase destroys it.
    if (done) it = anims.erase(it);
    else ++it;
    e->SetScrollLeft(p.x);
    e->SetScrollTop(p.y);
  }
}
}  // namespace detail

// --- hit testing ---------------------------------------------------------------------------

namespace {

// Returns the topmost element under the point within this subtree, or null. parent_origin is the
// parent's border-box corner with its scrolling already subtracted, in the same space as the
// point.
Element* HitTest(Element* e, Vector2f point, Vector2f parent_origin, const Element* ignore, bool overlay_pass = false) {
  const ComputedValues& v = e->GetComputedValues();
  // Text nodes are not hit themselves, so a point on text reaches the element around it. Skipping
  // the ignored element leaves out its whole subtree.
  if (v.display == Style::Display::None || IsTextNode(e) || e == ignore) return nullptr;
  if (e->internals().overlay && !overlay_pass) return nullptr;  // tested before the document
  const LayoutState& l = e->internals().layout;
  Vector2f origin = parent_origin + l.offset;
  // A transformed element is tested in its own untransformed space, its children with it.
  Matrix4f m;
  if (Painter::LocalTransformAbout(e, origin, m)) {
    // Inverts the 2D part of the matrix. For a scale of 2 about (100, 50) the translation is
    // (-100, -50), so the point (300, 150) becomes (400, 200) / 2 = (200, 100).
    float a = m.data[0], b = m.data[1], c = m.data[4], d = m.data[5];
    float det = a * d - b * c;
    // A near-zero determinant means the element is flattened to a line or a point, which leaves no
    // area to hit and no inverse.
    if (std::fabs(det) < 1e-12f) return nullptr;
    Vector2f q = point - Vector2f(m.data[12], m.data[13]);
    point = {(d * q.x - c * q.y) / det, (-b * q.x + a * q.y) / det};
  }
  // Generated children (scrollbars) lie above the content, then positioned children, then
  // in-flow ones, each group back to front.
  for (int i = e->GetNumChildren(true) - 1; i >= e->GetNumChildren(); --i)
    if (Element* hit = HitTest(e->GetChild(i), point, origin, ignore)) return hit;
  Vector2f pad = origin + l.box.GetPosition(BoxArea::Padding);
  bool clips = IsScrollContainer(e);
  // Clipping limits only the children tested below. Generated children were tested before it, and
  // children of a box with visible overflow can be hit outside that box.
  bool inside_clip = !clips || Rectanglef{pad, pad + l.box.GetSize(BoxArea::Padding)}.Contains(point);
  if (inside_clip) {
    // Only DOM children move with the scrolling; generated ones above used the plain origin.
    Vector2f child_origin = origin - l.scroll_offset;
    // Pass 1 takes the positioned children and pass 0 the rest. Both run from the last child to
    // the first, because later siblings lie on top.
    for (int pass = 1; pass >= 0; --pass)
      for (int i = e->GetNumChildren() - 1; i >= 0; --i) {
        Element* c = e->GetChild(i);
        if (c->GetComputedValues().IsPositioned() != (pass == 1)) continue;
        if (Element* hit = HitTest(c, point, child_origin, ignore)) return hit;
      }
  }
  // Comes after the children, so this value removes the element itself while its children can
  // still be hit.
  if (v.pointer_events == Style::PointerEvents::None) return nullptr;
  Rectanglef r{origin, origin + l.box.GetSize(BoxArea::Border)};
  return r.Contains(point) ? e : nullptr;
}

}  // namespace

// Goes through the documents from front to back. Within each one, open overlays are tested before
// the document, because they are drawn above all of it.
Element* Context::GetElementAtPoint(Vector2f point, const Element* ignore) const {
  for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
    ElementDocument* d = *it;
    if (!d->IsShown()) continue;
    const auto& overlays = state_->overlays;
    for (auto o = overlays.rbegin(); o != overlays.rend(); ++o) {
      if ((*o)->GetOwnerDocument() != d) continue;
      Element* parent = (*o)->GetParentNode();
      // Overlays are tested outside the normal descent, so the parent's origin has to be looked
      // up. For a DOM child the parent's own scrolling is not part of this value.
      Vector2f parent_origin = parent ? parent->GetAbsoluteOffset(BoxArea::Border) : Vector2f();
      if (Element* hit = HitTest(*o, point, parent_origin, ignore, true)) return hit;
    }
    if (Element* hit = HitTest(d, point, {}, ignore)) return hit;
    // A modal document shields those behind it even where nothing in it was hit.
    if (d->IsModal()) return nullptr;
  }
  return nullptr;
}

Element* Context::GetFocusElement() const { return state_->focus; }
Element* Context::GetHoverElement() const { return state_->hover; }
Vector2i Context::GetMousePosition() const { return state_->mouse_position; }

// --- input ---------------------------------------------------------------------------------

namespace {

EventParameters KeyParameters(int key, int modifiers) {
  return {{"key_identifier", key},
          {"ctrl_key", (modifiers & Input::KM_CTRL) ? 1 : 0},
          {"shift_key", (modifiers & Input::KM_SHIFT) ? 1 : 0},
          {"alt_key", (modifiers & Input::KM_ALT) ? 1 : 0},
          {"meta_key", (modifiers & Input::KM_META) ? 1 : 0}};
}

EventParameters MouseParameters(const ContextState& s, int button) {
  EventParameters p{{"mouse_x", s.mouse_position.x}, {"mouse_y", s.mouse_position.y}};
  // A negative button means that none is involved, and the parameter is left out.
  if (button >= 0) p["button"] = button;
  return p;
}

bool IsTabbable(const Element* e) {
  return e->GetComputedValues().tab_index == Style::TabIndex::Auto && CanFocus(e) && IsShownInTree(e);
}

void CollectTabbable(Element* e, std::vector<Element*>& out) {
  // A hidden element ends the descent, so nothing below it is visited. Visible elements are listed
  // before their children, which gives document order.
  if (e->GetComputedValues().display == Style::Display::None) return;
  if (!IsTextNode(e) && IsTabbable(e)) out.push_back(e);
  for (int i = 0; i < e->GetNumChildren(); ++i) CollectTabbable(e->GetChild(i), out);
}

// The next element with tab-index auto in document order after `from`, wrapping around.
Element* NextTabbable(ElementDocument* doc, Element* from, bool forward) {
  std::vector<Element*> all;
  CollectTabbable(doc, all);
  if (all.empty()) return nullptr;
  auto it = std::find(all.begin(), all.end(), from);
  if (it == all.end()) {
    // Not itself tabbable: continue from its place in document order.
    if (!from || from == doc) return forward ? all.front() : all.back();
    std::vector<Element*> order;
    std::function<void(Element*)> walk = [&](Element* e) {
      order.push_back(e);
      for (int i = 0; i < e->GetNumChildren(); ++i) walk(e->GetChild(i));
    };
    // Lists all elements, tabbable or not, so that the place of the starting element is known.
    walk(doc);
    auto pos = std::find(order.begin(), order.end(), from);
    if (forward) {
      // Takes the first tabbable element after the start; reaching the end wraps to the front of
      // the list.
      for (auto p = pos; p != order.end(); ++p)
        if (p != pos && std::find(all.begin(), all.end(), *p) != all.end()) return *p;
      return all.front();
    }
    // Stepping back before the test leaves out the starting element itself. If nothing tabbable
    // comes earlier, the last one is used.
    for (auto p = pos; p != order.begin();) {
      --p;
      if (std::find(all.begin(), all.end(), *p) != all.end()) return *p;
    }
    return all.back();
  }
  std::size_t i = static_cast<std::size_t>(it - all.begin());
  // The size is added before subtracting because the index is unsigned: from index 0 of 3,
  // backward gives (0 + 3 - 1) % 3 = 2.
  return forward ? all[(i + 1) % all.size()] : all[(i + all.size() - 1) % all.size()];
}

// Spatial navigation for nav-* auto: the tabbable element nearest in the direction, judged
// by the centres of the border boxes with the sideways offset weighing double.
Element* NearestInDirection(ElementDocument* doc, Element* from, int direction) {
  std::vector<Element*> all;
  CollectTabbable(doc, all);
  Vector2f a = from->GetAbsoluteOffset(BoxArea::Border);
  Vector2f as = from->GetBox().GetSize(BoxArea::Border);
  Vector2f ac = a + as * 0.5f;
  Element* best = nullptr;
  float best_score = 0.0f;
  for (Element* e : all) {
    if (e == from) continue;
    Vector2f b = e->GetAbsoluteOffset(BoxArea::Border);
    Vector2f bc = b + e->GetBox().GetSize(BoxArea::Border) * 0.5f;
    Vector2f d = bc - ac;
    float along, across;
    switch (direction) {
      case 0: along = -d.y; across = d.x; break;  // up
      case 1: along = d.x; across = d.y; break;   // right
      case 2: along = d.y; across = d.x; break;   // down
      default: along = -d.x; across = d.y; break; // left
    }
    // A candidate must lie more than half a unit ahead, which rules out elements level with the
    // start or behind it.
    if (along <= 0.5f) continue;
    // An element 100 ahead with no sideways offset scores 100 and beats one 40 ahead and 35 aside,
    // which scores 110. Equal scores keep the one that comes first in document order.
    float score = along + 2.0f * std::fabs(across);
    if (!best || score < best_score) {
      best = e;
      best_score = score;
    }
  }
  return best;
}

// Moves the focus as the nav property for this direction says: either to the element named by
// "#id" or, for a keyword, to the nearest one. The directions 0 to 3 are up, right, down and left,
// and must agree with ProcessKeyDown and NearestInDirection. False means the focus was not moved
// and the key stays unused.
bool Navigate(Context& ctx, Element* focus, int direction) {
  if (!focus || !focus->GetOwnerDocument()) return false;
  const Property& nav = focus->GetComputedValues().nav[direction];
  ElementDocument* doc = focus->GetOwnerDocument();
  Element* target = nullptr;
  if (nav.unit == Unit::STRING) {
    String s = nav.GetString();
    if (!s.empty() && s[0] == '#') target = doc->GetElementById(s.substr(1));
  } else if (nav.unit == Unit::KEYWORD) {
    auto k = static_cast<Style::Nav>(nav.GetKeyword());
    bool allowed = k == Style::Nav::Auto || (k == Style::Nav::Horizontal && (direction == 1 || direction == 3)) ||
                   (k == Style::Nav::Vertical && (direction == 0 || direction == 2));
    // Horizontal permits only left and right, and vertical only up and down; auto permits all
    // four.
    if (allowed) target = NearestInDirection(doc, focus, direction);
  }
  (void)ctx;
  if (!target || !target->Focus()) return false;
  ScrollIntoViewOptions o;
  o.vertical = ScrollAlignment::Nearest;
  target->ScrollIntoView(o);
  return true;
}

// Keys go to the focused element, or else to the front document that is shown. Null means there is
// nothing to receive them.
Element* KeyTarget(Context& ctx) {
  if (ctx.state().focus) return ctx.state().focus;
  for (int i = ctx.GetNumDocuments() - 1; i >= 0; --i)
    if (ctx.GetDocument(i)->IsShown()) return ctx.GetDocument(i);
  return nullptr;
}

// Updates the hovered element, the pseudo-classes along its ancestor chain, the mouse events and
// the cursor. Only elements that enter or leave the chain change: moving between two buttons in
// one panel leaves the panel's hover state as it is, which avoids needless restyling.
void SetHover(Context& ctx, Element* hover) {
  ContextState& s = ctx.state();
  std::vector<Element*> chain;
  for (Element* e = hover; e; e = e->GetParentNode()) chain.push_back(e);
  Element* old = s.hover;
  if (old == hover) return;
  std::vector<Element*> old_chain = s.hover_chain;
  // The new state is stored before the events go out, so listeners that ask for the hovered
  // element get the new one.
  s.hover = hover;
  s.hover_chain = chain;
  for (Element* e : old_chain)
    if (std::find(chain.begin(), chain.end(), e) == chain.end()) e->SetPseudoClass("hover", false);
  for (Element* e : chain)
    if (std::find(old_chain.begin(), old_chain.end(), e) == old_chain.end()) e->SetPseudoClass("hover", true);
  if (old) old->DispatchEvent(EventId::Mouseout, MouseParameters(s, -1));
  // A mouseout listener may have changed the hover, in which case this element gets no mouseover.
  if (hover && s.hover == hover) hover->DispatchEvent(EventId::Mouseover, MouseParameters(s, -1));
  const String cursor = s.hover ? s.hover->GetComputedValues().cursor : String();
  GetSystemInterface()->SetMouseCursor(cursor);
}

bool IsScrollable(const Element* e, bool vertical) {
  const ComputedValues& v = e->GetComputedValues();
  auto o = vertical ? v.overflow_y : v.overflow_x;
  if (o != Style::Overflow::Auto && o != Style::Overflow::Scroll) return false;
  // The half unit keeps rounding differences from making a box look scrollable. Hidden overflow
  // was ruled out above, so the wheel does not move such boxes.
  return vertical ? e->GetScrollHeight() > e->GetClientHeight() + 0.5f : e->GetScrollWidth() > e->GetClientWidth() + 0.5f;
}

}  // namespace

// Returns true if the key was not used. Listeners come first, then keys the focused element or its
// ancestors handle themselves, then pressing with Return, Tab and finally the arrow keys; the
// first that uses the key ends the sequence.
bool Context::ProcessKeyDown(Input::KeyIdentifier key, int modifiers) {
  Element* target = KeyTarget(*this);
  if (!target) return true;
  // Asked first: handling the key may change the answer (a list closing on Return).
  bool taken = false;
  for (Element* e = state_->focus; e && !taken; e = e->GetParentNode()) taken = ElementFriend::HandlesKey(e, key);
  if (!target->DispatchEvent(EventId::Keydown, KeyParameters(key, modifiers))) return false;
  if (taken) return false;  // e.g. editing keys of a text field
  // Read after the dispatch because a keydown listener may have moved the focus.
  Element* focus = state_->focus;
  // Return and keypad Enter press the focused element, as a click would.
  if ((key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) && focus && !dynamic_cast<ElementDocument*>(focus)) {
    focus->Click();
    return false;
  }
  if (key == Input::KI_TAB) {
    ElementDocument* doc = focus ? focus->GetOwnerDocument() : nullptr;
    if (!doc && target) doc = target->GetOwnerDocument();
    if (doc)
      if (Element* next = NextTabbable(doc, focus ? focus : doc, !(modifiers & Input::KM_SHIFT))) {
        next->Focus();
        ScrollIntoViewOptions o;
        o.vertical = ScrollAlignment::Nearest;
        next->ScrollIntoView(o);
        return false;
      }
    return true;
  }
  // Maps the arrow keys to the direction numbers Navigate expects; -1 stands for any other key.
  int direction = key == Input::KI_UP ? 0 : key == Input::KI_RIGHT ? 1 : key == Input::KI_DOWN ? 2 : key == Input::KI_LEFT ? 3 : -1;
  if (direction >= 0 && Navigate(*this, focus, direction)) return false;
  return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int modifiers) {
  Element* target = KeyTarget(*this);
  if (!target) return true;
  return target->DispatchEvent(EventId::Keyup, KeyParameters(key, modifiers));
}

bool Context::ProcessTextInput(char32_t character) {
  String s;
  AppendUtf8(s, character);
  return ProcessTextInput(s);
}

bool Context::ProcessTextInput(const String& text) {
  Element* focus = state_->focus;
  // Unlike key events, text is not sent to a document as a fallback: without a focused element it
  // stays unused.
  if (!focus) return true;
  return focus->DispatchEvent(EventId::Textinput, {{"text", text}});
}

// Updates the position, then a scrollbar drag, the hover and an element drag, and sends mousemove
// last. The result is true when the mouse is over nothing or only over a document's own area, so
// the application may use the move.
bool Context::ProcessMouseMove(int x, int y, int modifiers) {
  ContextState& s = *state_;
  s.mouse_position = {x, y};
  s.mouse_inside = true;
  const Vector2f p(static_cast<float>(x), static_cast<float>(y));
  if (s.scrollbar_drag) {
    // Dragging the scrollbar first lets the hit test below see the content where it has scrolled
    // to.
    DragScrollbar(s.scrollbar_drag, s.scrollbar_drag_grab, p);
  }
  // A dragged element usually lies under the cursor; ignoring it lets the hover find what is
  // beneath.
  Element* hover = GetElementAtPoint(p, s.drag_started ? s.drag : nullptr);
  SetHover(*this, hover);
  if (s.drag) {
    if (!s.drag_started) {
      Vector2i d = s.mouse_position - s.drag_start_position;
      if (std::hypot(static_cast<float>(d.x), static_cast<float>(d.y)) >= kDragThreshold) {
        s.drag_started = true;
        EventParameters params = MouseParameters(s, 0);
        s.drag->DispatchEvent(EventId::Dragstart, params);
      }
    }
    // The same move that passes the threshold sends dragstart and then the first drag event. The
    // state is read again because a dragstart listener has run in between.
    if (s.drag && s.drag_started) s.drag->DispatchEvent(EventId::Drag, MouseParameters(s, 0));
  }
  if (s.hover) {
    EventParameters params = MouseParameters(s, -1);
    params["ctrl_key"] = (modifiers & Input::KM_CTRL) ? 1 : 0;
    params["shift_key"] = (modifiers & Input::KM_SHIFT) ? 1 : 0;
    s.hover->DispatchEvent(EventId::Mousemove, params);
  }
  return !s.hover || dynamic_cast<ElementDocument*>(s.hover);
}

bool Context::ProcessMouseButtonDown(int button, int) {
  ContextState& s = *state_;
  Element* hover = s.hover;
  if (!hover) return true;
  if (button == 0) {
    s.active = hover;
    s.active_chain.clear();
    // The whole ancestor chain becomes active and is remembered, so the release clears the same
    // elements even if the mouse has moved away.
    for (Element* e = hover; e; e = e->GetParentNode()) {
      s.active_chain.push_back(e);
      e->SetPseudoClass("active", true);
    }
    for (Element* e = hover; e; e = e->GetParentNode())
      if (CanFocus(e)) {
        e->Focus();
        break;
      }
    BeginScrollbarDrag(*this, hover, Vector2f(static_cast<float>(s.mouse_position.x), static_cast<float>(s.mouse_position.y)));
    s.drag = nullptr;
    s.drag_started = false;
    for (Element* e = hover; e; e = e->GetParentNode()) {
      auto d = e->GetComputedValues().drag;
      // The nearest element with a drag value other than none decides. Block ends the search
      // without a drag, which shields an area inside a draggable parent.
      if (d != Style::Drag::None) {
        if (d != Style::Drag::Block) {
          s.drag = e;
          s.drag_start_position = s.mouse_position;
        }
        break;
      }
    }
  }
  // Read again rather than taken from the local copy, because the focus events above may have
  // changed the hover.
  if (s.hover) s.hover->DispatchEvent(EventId::Mousedown, MouseParameters(s, button));
  return !s.hover || dynamic_cast<ElementDocument*>(s.hover);
}

// Sends mouseup, then for the main button ends the active state and any drag before deciding on a
// click.
bool Context::ProcessMouseButtonUp(int button, int) {
  ContextState& s = *state_;
  Element* hover = s.hover;
  if (hover) hover->DispatchEvent(EventId::Mouseup, MouseParameters(s, button));
  if (button == 0) {
    Element* active = s.active;
    std::vector<Element*> chain = std::move(s.active_chain);
    s.active_chain.clear();
    s.active = nullptr;
    for (Element* e : chain) e->SetPseudoClass("active", false);
    s.scrollbar_drag = nullptr;
    if (s.drag) {
      Element* d = s.drag;
      bool started = s.drag_started;
      // The drag is cleared before dragend goes out, so a listener that asks finds no drag in
      // progress.
      s.drag = nullptr;
      s.drag_started = false;
      if (started) d->DispatchEvent(EventId::Dragend, MouseParameters(s, 0));
      // The element under the cursor may have changed while dragging.
      SetHover(*this, GetElementAtPoint(Vector2f(static_cast<float>(s.mouse_position.x), static_cast<float>(s.mouse_position.y))));
      // A completed drag does not also count as a click. A press that stayed below the threshold
      // goes on to the click test.
      if (started) return false;
    }
    // A click needs the press and the release on the same element; releasing elsewhere sends none.
    if (active && s.hover == active) active->DispatchEvent(EventId::Click, MouseParameters(s, 0));
  }
  return !s.hover || dynamic_cast<ElementDocument*>(s.hover);
}

bool Context::ProcessMouseWheel(float delta, int) {
  ContextState& s = *state_;
  Element* hover = s.hover;
  if (!hover) return true;
  EventParameters p = MouseParameters(s, -1);
  p["wheel_delta"] = delta;
  // A listener that stops the event also prevents the scrolling below.
  if (!hover->DispatchEvent(EventId::Mousescroll, p)) return false;
  // The innermost container that can still move takes the wheel. One already at its end leaves the
  // offset unchanged, so the next one outwards is tried.
  for (Element* e = hover; e; e = e->GetParentNode()) {
    if (!IsScrollable(e, true)) continue;
    // A wheel step is 40 units times the dp ratio: at a ratio of 1.5, a delta of 2 scrolls by 120.
    float line = 40.0f * dp_ratio_;
    // Ends a smooth scroll on this container, which would otherwise pull the offset back to its
    // own path.
    std::erase_if(s.scroll_animations, [&](const ScrollAnimation& a) { return a.element == e; });
    float before = e->GetScrollTop();
    e->SetScrollTop(before + delta * line);
    if (e->GetScrollTop() != before) return false;
  }
  return true;
}

bool Context::ProcessMouseLeave() {
  state_->mouse_inside = false;
  // An empty hover clears the hover state along the old chain, sends mouseout and resets the
  // cursor to an empty name.
  SetHover(*this, nullptr);
  return true;
}

}  // namespace uie
