#include "uiengine/context.h"

#include <algorithm>

#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/layout_engine.h"
#include "uiengine/src/painter.h"
#include "uiengine/src/scrollbars.h"
#include "uiengine/src/style_engine.h"
#include "uiengine/src/texture_database.h"

namespace uie {

namespace detail {
void NotifyDocumentLoad(ElementDocument* document);
void NotifyDocumentUnload(ElementDocument* document);
void UpdateScrollAnimations(Context& context);
void RenderDebugger(Context& context);
void ForgetDebuggerContext(Context* context);
}  // namespace detail

void ContextState::Forget(Element* subtree_root) {
  auto inside = [&](Element* e) {
    for (; e; e = e->GetParentNode())
      if (e == subtree_root) return true;
    return false;
  };
  if (inside(focus)) focus = nullptr;
  if (inside(hover)) hover = nullptr;
  if (inside(active)) active = nullptr;
  if (inside(drag)) {
    drag = nullptr;
    drag_started = false;
  }
  if (inside(scrollbar_drag)) scrollbar_drag = nullptr;
  std::erase_if(hover_chain, inside);
  std::erase_if(active_chain, inside);
  std::erase_if(overlays, inside);
  std::erase_if(scroll_animations, [&](const ScrollAnimation& a) { return inside(a.element); });
}

Context::Context(const String& name, Vector2i dimensions, RenderInterface* render_interface)
    : name_(name), dimensions_(dimensions), render_interface_(render_interface),
      root_(new Element("#root")), state_(std::make_unique<ContextState>()),
      textures_(std::make_unique<TextureDatabase>(render_interface)) {}

Context::~Context() {
  detail::ForgetDebuggerContext(this);
  UnloadAllDocuments();
  root_.reset();
}

ElementDocument* Context::CreateDocument(const String& tag) {
  auto* doc = new ElementDocument(tag);
  doc->context_ = this;
  root_->AppendChild(ElementPtr(doc));
  doc->SetOwnerDocument(doc);  // a document is its own owner document
  documents_.insert(documents_.begin(), doc);
  doc->SetProperty(PropertyId::Display, Property(static_cast<int>(Style::Display::None), Unit::KEYWORD));
  detail::NotifyDocumentLoad(doc);
  return doc;
}

void Context::UnloadDocument(ElementDocument* document) {
  auto it = std::find(documents_.begin(), documents_.end(), document);
  if (it == documents_.end()) return;
  detail::NotifyDocumentUnload(document);
  documents_.erase(it);
  // The root belongs to no document, so removing a document from it would not reach the
  // context's focus, hover and drag records: forget everything inside it first.
  state_->Forget(document);
  root_->RemoveChild(document);  // destroys it
}

void Context::UnloadAllDocuments() {
  while (!documents_.empty()) UnloadDocument(documents_.back());
}

int Context::GetNumDocuments() const { return static_cast<int>(documents_.size()); }

ElementDocument* Context::GetDocument(int index) const {
  if (index < 0 || index >= GetNumDocuments()) return nullptr;
  return documents_[static_cast<std::size_t>(index)];
}

ElementDocument* Context::GetDocument(const String& id) const {
  for (ElementDocument* d : documents_)
    if (d->GetId() == id) return d;
  return nullptr;
}

void Context::SetDimensions(Vector2i dimensions) {
  if (dimensions == dimensions_) return;
  dimensions_ = dimensions;
  for (ElementDocument* d : documents_) d->DirtyLayout();
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
  if (ratio == dp_ratio_ || !(ratio > 0.0f)) return;
  dp_ratio_ = ratio;
  for (ElementDocument* d : documents_) ElementFriend::DirtyComputedValues(d);
}

void Context::SetClock(std::function<double()> clock) { state_->clock = std::move(clock); }

double Context::GetTime() const { return state_->clock ? state_->clock() : GetSystemInterface()->GetElapsedTime(); }

namespace {
// Visits, in tree order, the elements whose update hook may have work, skipping the subtrees that
// hold none, and learns on the way which subtrees hold none. Elements a hook attaches mark their
// new ancestors; those still being walked here are the ancestors of that hook's element, which
// keep their mark through it.
void CallOnUpdate(Element* e) {
  Element::Internals& in = e->internals();
  if (in.update_hook) ElementFriend::OnUpdate(e);
  bool any = in.update_hook;
  for (int i = 0; i < e->GetNumChildren(true); ++i) {
    Element* c = e->GetChild(i);
    if (!c->internals().subtree_update_hooks) continue;
    CallOnUpdate(c);
    // A hook that took the child away leaves nothing known about this place.
    any = any || e->GetChild(i) != c || c->internals().subtree_update_hooks;
  }
  in.subtree_update_hooks = any;
}
}  // namespace

bool Context::Update() {
  const Vector2f viewport(static_cast<float>(dimensions_.x), static_cast<float>(dimensions_.y));
  for (std::size_t i = 0; i < documents_.size(); ++i) {
    ElementDocument* d = documents_[i];
    StyleEngine::Update(d, dp_ratio_);
    if (!d->IsShown()) continue;
    CallOnUpdate(d);
    StyleEngine::Update(d, dp_ratio_);  // hooks may have changed properties
    if (GenerateScrollbars(d)) StyleEngine::Update(d, dp_ratio_);  // style the new scrollbars
    if (d->internals().layout.needs_layout) LayoutEngine::FormatDocument(d, viewport);
  }
  detail::UpdateScrollAnimations(*this);
  return true;
}

bool Context::Render() {
  Painter::Render(*this);
  detail::RenderDebugger(*this);
  return true;
}

}  // namespace uie
