/*
 * Maintains the element tree and marks what later passes must recompute. Setters for attributes,
 * local properties, pseudo-classes and children store the change and then set dirty flags; no
 * style or layout is computed here, so the geometry getters return the result of the last layout.
 * DOM children come first in children_ and generated ones after them, split at num_dom_children_,
 * and insertion and removal must keep that split. The context is reached through the owner
 * document, so attaching and detaching also updates the owner of the whole subtree, along with the
 * counts and hook flags kept on the ancestors.
 */
#include "uiengine/element.h"

#include <algorithm>

#include "uiengine/context.h"
#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/markup.h"
#include "uiengine/src/scrollbars.h"
#include "uiengine/style_sheet.h"

namespace uie {

void ElementDeleter::operator()(Element* e) const { delete e; }

Element::Element(const String& tag) : tag_(tag), internals_(std::make_unique<Internals>()) {}

Element::~Element() {
  for (ListenerEntry& l : internals_->listeners) l.listener->OnDetach(this);
  internals_->listeners.clear();
  // Children go first so their hooks still see a live parent.
  while (!children_.empty()) {
    ElementPtr child = std::move(children_.back());
    children_.pop_back();
    child->parent_ = nullptr;
  }
}

const ComputedValues& Element::GetComputedValues() const { return internals_->computed; }

Context* Element::GetContext() const {
  if (!owner_document_) return nullptr;
  return ElementFriend::DocumentContext(owner_document_);
}

// An element without a parent counts as a DOM element. Otherwise it must sit in the parent's first
// num_dom_children_ slots, since later slots hold generated children.
bool Element::IsDomElement() const {
  if (!parent_) return true;
  for (int i = 0; i < parent_->num_dom_children_; ++i)
    if (parent_->children_[static_cast<std::size_t>(i)].get() == this) return true;
  return false;
}

void Element::SetOwnerDocument(ElementDocument* document) {
  // An equal owner ends the walk at once. This relies on a subtree sharing the owner of its root.
  if (owner_document_ == document) return;
  owner_document_ = document;
  for (auto& c : children_) c->SetOwnerDocument(document);
}

Element* Element::AppendChild(ElementPtr child, bool dom_element) {
  if (!child) return nullptr;
  Element* c = child.get();
  c->parent_ = this;
  c->internals_->generated = !dom_element;
  if (dom_element) {
    // Inserting at the split keeps generated children last. With 3 DOM children and 2 scrollbars,
    // the new child takes index 3 and the scrollbars move to 4 and 5.
    children_.insert(children_.begin() + num_dom_children_, std::move(child));
    ++num_dom_children_;
  } else {
    children_.push_back(std::move(child));
  }
  // Children of a document belong to that document itself, not to the owner it may have.
  c->SetOwnerDocument(dynamic_cast<ElementDocument*>(this) ? static_cast<ElementDocument*>(this) : owner_document_);
  // The subtree may have been built while detached, so its count of absolute boxes is added to
  // this element and all its ancestors now. Layout skips subtrees whose count is zero.
  ElementFriend::AddAbsoluteBoxes(this, c->internals_->absolute_boxes);
  if (c->internals_->subtree_update_hooks) ElementFriend::AddUpdateHooks(this);
  c->DirtyStyle(true);
  DirtyLayout();
  // The hook runs last, when the child is linked, has its owner and is marked dirty.
  OnChildAdd(c);
  return c;
}

Element* Element::InsertBefore(ElementPtr child, Element* adjacent) {
  if (!child) return nullptr;
  // Only DOM children are searched, so a null, foreign or generated neighbour is not found and the
  // child is appended instead.
  auto it = std::find_if(children_.begin(), children_.begin() + num_dom_children_,
                         [&](const ElementPtr& p) { return p.get() == adjacent; });
  if (it == children_.begin() + num_dom_children_) return AppendChild(std::move(child));
  Element* c = child.get();
  c->parent_ = this;
  c->internals_->generated = false;
  children_.insert(it, std::move(child));
  ++num_dom_children_;
  c->SetOwnerDocument(dynamic_cast<ElementDocument*>(this) ? static_cast<ElementDocument*>(this) : owner_document_);
  ElementFriend::AddAbsoluteBoxes(this, c->internals_->absolute_boxes);
  if (c->internals_->subtree_update_hooks) ElementFriend::AddUpdateHooks(this);
  c->DirtyStyle(true);
  DirtyLayout();
  OnChildAdd(c);
  return c;
}

ElementPtr Element::RemoveChild(Element* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const ElementPtr& p) { return p.get() == child; });
  if (it == children_.end()) return nullptr;
  // This must come before the owner is cleared below, because GetContext finds the context through
  // the owner document.
  if (Context* ctx = GetContext()) ctx->state().Forget(child);
  if (owner_document_ && ElementFriend::LastFocus(owner_document_)) {
    // The remembered focus may lie deep inside the removed subtree, so the walk starts there and
    // climbs. It needs the parent links, which are still intact at this point.
    for (Element* e = ElementFriend::LastFocus(owner_document_); e; e = e->parent_)
      if (e == child) { ElementFriend::LastFocus(owner_document_) = nullptr; break; }
  }
  OnChildRemove(child);
  ElementPtr removed = std::move(*it);
  // Removing a generated child must not lower the DOM count. The position is tested before erase,
  // which invalidates the iterator.
  if (it - children_.begin() < num_dom_children_) --num_dom_children_;
  children_.erase(it);
  removed->parent_ = nullptr;
  removed->SetOwnerDocument(nullptr);
  // The detached subtree keeps its own count; only this element and its ancestors give it up.
  ElementFriend::AddAbsoluteBoxes(this, -removed->internals_->absolute_boxes);
  DirtyLayout();
  return removed;
}

Element* Element::GetNextSibling() const {
  if (!parent_) return nullptr;
  for (int i = 0; i + 1 < parent_->num_dom_children_; ++i)
    if (parent_->children_[static_cast<std::size_t>(i)].get() == this) return parent_->GetChild(i + 1);
  return nullptr;
}

Element* Element::GetPreviousSibling() const {
  if (!parent_) return nullptr;
  for (int i = 1; i < parent_->num_dom_children_; ++i)
    if (parent_->children_[static_cast<std::size_t>(i)].get() == this) return parent_->GetChild(i - 1);
  return nullptr;
}

// Searches in document order without recursion, starting with this element and including generated
// children. The first match wins, and an empty id matches nothing.
Element* Element::GetElementById(const String& id) {
  if (id.empty()) return nullptr;
  std::vector<Element*> stack{this};
  while (!stack.empty()) {
    Element* e = stack.back();
    stack.pop_back();
    if (e->id_ == id) return e;
    for (auto it = e->children_.rbegin(); it != e->children_.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

Element* Element::Closest(const String& tag) {
  for (Element* e = parent_; e; e = e->parent_)
    if (e->tag_ == tag) return e;
  return nullptr;
}

void Element::SetAttribute(const String& name, const String& value) {
  auto it = attributes_.find(name);
  if (it != attributes_.end() && it->second == value) return;
  attributes_[name] = value;
  if (name == "id") id_ = value;
  // Only these two attributes lead to new selector matching here: the id, and the type, which
  // IsClassSet reads as a class on input elements. Descendants are included because their rules
  // may depend on this element.
  if (name == "type" || name == "id") DirtyStyle(true);
  OnAttributeChange({{name, value}});
}

// Stores the whole set before marking the style and calling the hook, so both happen once per call
// and the hook sees all the new values in place.
void Element::SetAttributes(const ElementAttributes& attributes) {
  for (const auto& [k, v] : attributes) {
    attributes_[k] = v;
    if (k == "id") id_ = v;
  }
  DirtyStyle(true);
  OnAttributeChange(attributes);
}

void Element::RemoveAttribute(const String& name) {
  if (attributes_.erase(name) == 0) return;
  if (name == "id") id_.clear();
  if (name == "type" || name == "id") DirtyStyle(true);
  // The hook receives an empty value for a removed attribute.
  OnAttributeChange({{name, String()}});
}

String Element::GetAttribute(const String& name, const String& fallback) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? fallback : it->second;
}

void Element::OnAttributeChange(const ElementAttributes&) {}

// Returns false only for an id outside the defined range; an unchanged value counts as success but
// dirties nothing. Local values do not affect which rules match, so descendants are not matched
// again.
bool Element::SetProperty(PropertyId id, const Property& property) {
  if (id == PropertyId::Invalid || id >= PropertyId::NumDefinedIds) return false;
  auto it = local_properties_.find(id);
  if (it != local_properties_.end() && it->second == property) return true;
  local_properties_[id] = property;
  DirtyStyle(false);
  return true;
}

bool Element::SetProperty(const String& name, const String& value) {
  PropertyMap parsed;
  if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) {
    Log::Message(Log::Type::Warning, "Syntax error parsing inline property declaration '%s: %s;'", name.c_str(), value.c_str());
    return false;
  }
  // A shorthand may parse into several properties, and each is set on its own.
  for (auto& [id, p] : parsed) SetProperty(id, p);
  return true;
}

void Element::RemoveProperty(PropertyId id) {
  if (local_properties_.erase(id)) DirtyStyle(false);
}

void Element::RemoveProperty(const String& name) {
  PropertyId id = GetPropertyId(name);
  if (id != PropertyId::Invalid) {
    RemoveProperty(id);
    return;
  }
  PropertyMap parsed;  // a shorthand: remove every property it sets
  // Only the ids that come out of the parse are used; the value is discarded.
  if (StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, "0"))
    for (auto& [pid, p] : parsed) RemoveProperty(pid);
}

const Property* Element::GetLocalProperty(PropertyId id) const {
  auto it = local_properties_.find(id);
  return it == local_properties_.end() ? nullptr : &it->second;
}

void Element::SetPseudoClass(const String& name, bool activate) {
  auto it = std::find(pseudo_classes_.begin(), pseudo_classes_.end(), name);
  if (activate == (it != pseudo_classes_.end())) return;
  if (activate) pseudo_classes_.push_back(name);
  else pseudo_classes_.erase(it);
  DirtyStyle(true);
}

bool Element::IsPseudoClassSet(const String& name) const {
  return std::find(pseudo_classes_.begin(), pseudo_classes_.end(), name) != pseudo_classes_.end();
}

// Only input elements answer to a class, and that class is their type. An input without a type
// attribute counts as "text".
bool Element::IsClassSet(const String& name) const {
  if (tag_ == "input") {
    auto it = attributes_.find("type");
    String type = it == attributes_.end() ? String("text") : it->second;
    return type == name;
  }
  return false;
}

bool Element::IsVisible() const {
  // The local value is asked first because a display set since the last style pass is not yet in
  // the computed values. Hidden ancestors are not considered.
  if (const Property* p = GetLocalProperty(PropertyId::Display))
    return p->GetKeyword() != static_cast<int>(Style::Display::None);
  return internals_->computed.display != Style::Display::None;
}

void Element::DirtyStyle(bool descendants) {
  Internals& in = *internals_;
  in.style_dirty = true;
  in.rematch = in.rematch || descendants;
  if (descendants) {
    for (auto& c : children_) {
      c->internals_->rematch = true;
      c->DirtyStyle(true);
    }
  }
  // The walk may stop at the first marked ancestor because those above it are marked as well.
  // Clearing a flag while a marked descendant remains would break this and hide later changes from
  // the style pass.
  for (Element* p = parent_; p && !p->internals_->child_style_dirty; p = p->parent_) p->internals_->child_style_dirty = true;
}

void Element::DirtyLayout() {
  // Every ancestor is marked: one that stayed dirty (hidden, so never laid out) must not stop the walk.
  for (Element* e = this; e; e = e->parent_) {
    e->internals_->layout.needs_layout = true;
    // Cached intrinsic widths depend on the content below, so they are dropped on every ancestor
    // too.
    e->internals_->layout.intrinsic_valid = 0;
  }
  internals_->geometry_dirty = true;
}

void Element::DirtyGeometry() { internals_->geometry_dirty = true; }

const Box& Element::GetBox() const { return internals_->layout.box; }

// Sums the offsets up to the root and subtracts each parent's scrolling, except for generated
// children, which stay put. A child at 50 in a parent at 10 scrolled by 30 ends at 50 + 10 - 30 =
// 30; a generated child there ends at 60.
Vector2f Element::GetAbsoluteOffset(BoxArea area) const {
  Vector2f p = internals_->layout.offset;
  for (const Element* child = this, *e = parent_; e; child = e, e = e->parent_) {
    p += e->internals_->layout.offset;
    if (!child->internals_->generated) p -= e->internals_->layout.scroll_offset;
  }
  return p + internals_->layout.box.GetPosition(area);
}

Element* Element::GetOffsetParent() const {
  for (Element* e = parent_; e; e = e->parent_)
    if (e->internals_->computed.IsPositioned() || dynamic_cast<ElementDocument*>(e)) return e;
  return nullptr;
}

float Element::GetOffsetLeft() const {
  Element* p = GetOffsetParent();
  float x = GetAbsoluteOffset(BoxArea::Border).x;
  // Measured from the parent's padding edge to this border edge: with the border at 50 and the
  // parent's padding edge at 12, the result is 38.
  return p ? x - p->GetAbsoluteOffset(BoxArea::Padding).x : x;
}

float Element::GetOffsetTop() const {
  Element* p = GetOffsetParent();
  float y = GetAbsoluteOffset(BoxArea::Border).y;
  return p ? y - p->GetAbsoluteOffset(BoxArea::Padding).y : y;
}

float Element::GetClientWidth() const {
  const LayoutState& l = internals_->layout;
  // The scrollbar takes its room from the padding box; the limit keeps a box narrower than its
  // scrollbar at zero.
  return std::max(0.0f, l.box.GetSize(BoxArea::Padding).x - l.scrollbar_width);
}

float Element::GetClientHeight() const {
  const LayoutState& l = internals_->layout;
  return std::max(0.0f, l.box.GetSize(BoxArea::Padding).y - l.scrollbar_height);
}

float Element::GetScrollLeft() const { return internals_->layout.scroll_offset.x; }
float Element::GetScrollTop() const { return internals_->layout.scroll_offset.y; }

float Element::GetScrollWidth() const {
  // Content smaller than the view reports the view's size, which makes the scroll range zero.
  return std::max(internals_->layout.content_extent.x, GetClientWidth());
}
float Element::GetScrollHeight() const {
  return std::max(internals_->layout.content_extent.y, GetClientHeight());
}

void Element::SetScrollLeft(float value) {
  // With 500 of content in a view of 200 the largest offset is 300, so a request for 350 gives
  // 300.
  float v = std::clamp(value, 0.0f, std::max(0.0f, GetScrollWidth() - GetClientWidth()));
  // The request is stored even if the offset stays the same, because each layout derives the
  // offset from it.
  internals_->layout.scroll_request.x = v;
  if (v != internals_->layout.scroll_offset.x) {
    internals_->layout.scroll_offset.x = v;
    // Scrollbars are placed before the event goes out, so listeners find them in line with the new
    // offset.
    PlaceScrollbars(this);
    DispatchEvent(EventId::Scroll, {}, false);
  }
}

void Element::SetScrollTop(float value) {
  float v = std::clamp(value, 0.0f, std::max(0.0f, GetScrollHeight() - GetClientHeight()));
  internals_->layout.scroll_request.y = v;
  if (v != internals_->layout.scroll_offset.y) {
    internals_->layout.scroll_offset.y = v;
    PlaceScrollbars(this);
    DispatchEvent(EventId::Scroll, {}, false);
  }
}

// DOM children come first, so removing the front child until their count reaches zero leaves the
// generated ones alone.
void Element::SetInnerRML(const String& markup) {
  while (!children_.empty() && num_dom_children_ > 0) RemoveChild(children_.front().get());
  ParseInnerMarkup(this, markup);
}

String Element::GetInnerRML() const { return SerializeInnerMarkup(this); }

// The default hook has no work: the update pass stops calling it on this element.
void Element::OnUpdate() { internals_->update_hook = false; }

void Element::ProcessDefaultAction(Event&) {}

}  // namespace uie
