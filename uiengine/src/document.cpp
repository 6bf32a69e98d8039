/*
 * Handles a document's visibility, its place in the stacking order and the focus it keeps. Show
 * and Hide change the shown flag and the local display value together, and pass the focus through
 * last_focus_: Hide stores the element that had it, Show reads it back. Stacking is the order of
 * the context's document list, with the front document last. Showing, hiding, closing and
 * reordering do nothing while the document has no context.
 */
#include <algorithm>

#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"

namespace uie {

ElementText::ElementText() : Element("#text") {}

void ElementText::SetText(const String& text) {
  if (text == text_) return;
  text_ = text;
  DirtyLayout();
}

ElementDocument::ElementDocument(const String& tag) : Element(tag) { internals().document = true; }

ElementDocument::~ElementDocument() = default;

ElementPtr ElementDocument::CreateElement(const String& tag) { return Factory::InstanceElement(nullptr, tag, {}); }

ElementPtr ElementDocument::CreateTextNode(const String& text) {
  ElementPtr e = Factory::InstanceElement(nullptr, "#text", {});
  // The cast yields null for a null element or another type, in which case the text is not set.
  if (auto* t = dynamic_cast<ElementText*>(e.get())) t->SetText(text);
  return e;
}

void ElementDocument::ProcessHeader(const DocumentHeader* header) {
  if (header) source_url_ = header->source;
}

String ElementDocument::ResolvePath(const String& source) const {
  String out;
  GetSystemInterface()->JoinPath(out, source_url_, source);
  return out;
}

void ElementDocument::SetStyleSheetContainer(SharedPtr<StyleSheetContainer> container) {
  style_sheet_ = std::move(container);
  ElementFriend::DirtyStyle(this, true);
}

void ElementDocument::Show(ModalFlag modal, FocusFlag focus) {
  if (!context_) return;
  // Keep retains the modal state of the previous Show; a flag other than Modal or Keep clears it.
  modal_ = modal == ModalFlag::Modal || (modal == ModalFlag::Keep && modal_);
  shown_ = true;
  SetProperty(PropertyId::Display, Property(static_cast<int>(Style::Display::Block), Unit::KEYWORD));
  PullToFront();
  Element* target = nullptr;
  switch (focus) {
    case FocusFlag::None: break;
    case FocusFlag::Document: target = this; break;
    case FocusFlag::Keep: target = last_focus_ ? last_focus_ : this; break;
    case FocusFlag::Auto: {
      // A remembered focus on the document itself counts as none, so the autofocus search still
      // runs.
      target = last_focus_ == this ? nullptr : last_focus_;
      if (!target) {
        std::vector<Element*> stack{this};
        while (!stack.empty() && !target) {
          Element* e = stack.back();
          stack.pop_back();
          if (e != this && e->HasAttribute("autofocus")) target = e;
          // Pushing the last child first makes the first child pop first, so the earliest
          // autofocus element in document order wins.
          for (int i = e->GetNumChildren() - 1; i >= 0; --i) stack.push_back(e->GetChild(i));
        }
      }
      if (!target) target = this;
      break;
    }
  }
  if (target) target->Focus();
}

void ElementDocument::Hide() {
  if (!context_) return;
  shown_ = false;
  SetProperty(PropertyId::Display, Property(static_cast<int>(Style::Display::None), Unit::KEYWORD));
  ContextState& s = context_->state();
  // The walk from the focused element upwards acts only if the focus lies inside this document;
  // another document's focus is left alone.
  for (Element* e = s.focus; e; e = e->GetParentNode()) {
    if (e != this) continue;
    // The focus leaves without moving to an ancestor; it comes back on the next Show.
    Element* had = s.focus;
    last_focus_ = had;
    s.focus = nullptr;
    had->SetPseudoClass("focus", false);
    had->DispatchEvent(EventId::Blur, {}, false);
    break;
  }
}

void ElementDocument::Close() {
  if (context_) context_->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
  if (!context_) return;
  auto& docs = context_->documents_;
  auto it = std::find(docs.begin(), docs.end(), this);
  if (it == docs.end()) return;
  docs.erase(it);
  docs.push_back(this);
}

void ElementDocument::PushToBack() {
  if (!context_) return;
  auto& docs = context_->documents_;
  auto it = std::find(docs.begin(), docs.end(), this);
  if (it == docs.end()) return;
  docs.erase(it);
  docs.insert(docs.begin(), this);
}

}  // namespace uie
