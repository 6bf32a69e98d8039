// The select control: a value, an arrow and a drop-down box of options that opens over the
// document.
#include <algorithm>

#include "uiengine/controls.h"
#include "uiengine/core.h"
#include "uiengine/src/context_state.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/markup.h"

namespace uie {
namespace {

Property Keyword(int k) { return Property(k, Unit::KEYWORD); }

// The option an element belongs to (itself or an ancestor below the box), or null.
Element* OptionOf(Element* e, Element* box) {
  for (; e && e != box; e = e->GetParentNode())
    if (e->GetTagName() == "option" && e->GetParentNode() == box) return e;
  return nullptr;
}

}  // namespace

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : Element(tag) {
  // The parts are appended outside the ordinary children. The tree owns them; the members are
  // plain pointers for later use.
  value_element_ = AppendChild(ElementPtr(new Element("selectvalue")), false);
  arrow_ = AppendChild(ElementPtr(new Element("selectarrow")), false);
  box_ = AppendChild(ElementPtr(new Element("selectbox")), false);
  // The parts are placed against the select; the box opens below it, across its width.
  // The parts (and, through inheritance, the options) leave the focus to the select.
  for (Element* part : {value_element_, arrow_, box_}) {
    part->SetProperty(PropertyId::Position, Keyword(static_cast<int>(Style::Position::Absolute)));
    part->SetProperty(PropertyId::Focus, Keyword(static_cast<int>(Style::Focus::None)));
  }
  box_->SetProperty(PropertyId::Top, Property(100.0f, Unit::PERCENT));
  box_->SetProperty(PropertyId::Left, Property(0.0f, Unit::PX));
  box_->SetProperty(PropertyId::Right, Property(0.0f, Unit::PX));
  box_->SetProperty(PropertyId::Display, Keyword(static_cast<int>(Style::Display::None)));
}

int ElementFormControlSelect::GetNumOptions() const { return box_->GetNumChildren(); }

// An index is the option's place among the box's children. OnUpdate and Choose also pass -1 for
// "nothing selected" and rely on null coming back.
Element* ElementFormControlSelect::GetOption(int index) const { return box_->GetChild(index); }

// Moves an option added to the select into the box. The parent test leaves alone any option that
// is not a direct child, such as one already in the box.
void ElementFormControlSelect::OnChildAdd(Element* child) {
  if (child->GetTagName() != "option" || child->GetParentNode() != this) return;
  // Holds the ownership between the two parents; `child` still points to the same element after
  // the move.
  ElementPtr moved = RemoveChild(child);
  // Options stack in the box like blocks unless their own display says otherwise.
  if (!moved->GetLocalProperty(PropertyId::Display)) moved->SetProperty(PropertyId::Display, Keyword(static_cast<int>(Style::Display::Block)));
  box_->AppendChild(std::move(moved));
  // The value attribute may be set before its option exists, so each arriving option is compared
  // until one is selected. The new option is the last in the box, hence the index, and no Change
  // event is sent.
  if (selection_ < 0 && HasAttribute("value") && child->GetAttribute("value") == GetAttribute("value"))
    Choose(GetNumOptions() - 1, false);
}

void ElementFormControlSelect::OnUpdate() {
  Element* option = GetOption(selection_);
  if (!option) return;
  String rml = option->GetInnerRML();
  // Picks up later edits to the chosen option's content. Comparing first avoids rebuilding the
  // value element on every update.
  if (rml != value_element_->GetInnerRML()) value_element_->SetInnerRML(rml);
}

// The first option with the value wins. When none has it, the selection, the shown content and the
// value attribute are all cleared.
void ElementFormControlSelect::SetValue(const String& value) {
  for (int i = 0; i < GetNumOptions(); ++i)
    if (GetOption(i)->GetAttribute("value") == value) {
      Choose(i, false);
      return;
    }
  Choose(-1, false);
}

// The one place where the selection changes, keeping the highlight, shown content, "checked" state
// and value attribute in step. An index of -1 means no option.
void ElementFormControlSelect::Choose(int index, bool notify) {
  selection_ = index;
  highlight_ = index;
  Element* option = GetOption(index);
  String value = option ? option->GetAttribute("value") : String();
  value_element_->SetInnerRML(option ? option->GetInnerRML() : String());
  for (int i = 0; i < GetNumOptions(); ++i) GetOption(i)->SetPseudoClass("checked", i == index);
  SetAttribute("value", value);
  // Sent last, so a listener already finds the new selection and attribute in place.
  if (notify) DispatchEvent(EventId::Change, {{"value", value}});
}

void ElementFormControlSelect::Open() {
  // Opening twice would enter the box in the overlay list twice.
  if (open_) return;
  open_ = true;
  highlight_ = selection_;
  box_->SetProperty(PropertyId::Display, Keyword(static_cast<int>(Style::Display::Block)));
  value_element_->SetPseudoClass("checked", true);
  // The open list lies above everything else in the document.
  box_->internals().overlay = true;
  if (Context* ctx = GetContext()) ctx->state().overlays.push_back(box_);
}

// Undoes each step of Open; the box must leave the overlay list as well as lose its overlay flag.
void ElementFormControlSelect::Close() {
  if (!open_) return;
  open_ = false;
  box_->SetProperty(PropertyId::Display, Keyword(static_cast<int>(Style::Display::None)));
  value_element_->SetPseudoClass("checked", false);
  box_->internals().overlay = false;
  if (Context* ctx = GetContext()) std::erase(ctx->state().overlays, box_);
}

// Names the same keys that the Keydown case of ProcessDefaultAction acts on, and only while the
// list is open; change the two together.
bool ElementFormControlSelect::HandlesKey(int key) const {
  return open_ && (key == Input::KI_UP || key == Input::KI_DOWN || key == Input::KI_RETURN ||
                   key == Input::KI_NUMPADENTER || key == Input::KI_ESCAPE);
}

void ElementFormControlSelect::ProcessDefaultAction(Event& event) {
  Element* target = event.GetTargetElement();
  bool inside = false;
  for (Element* e = target; e; e = e->GetParentNode())
    if (e == this) inside = true;
  // Events aimed at elements outside this select are left alone.
  if (!inside) return;
  switch (event.GetId()) {
    case EventId::Click: {
      // A click on an option chooses it and closes the list; a click anywhere else in the select
      // toggles the list.
      if (Element* option = OptionOf(target, box_)) {
        for (int i = 0; i < GetNumOptions(); ++i)
          if (GetOption(i) == option) Choose(i, true);
        Close();
      } else if (open_) {
        Close();
      } else {
        Open();
      }
      break;
    }
    case EventId::Blur: {
      // Focus moving to one of its own options keeps the list open.
      Element* focus = GetContext() ? GetContext()->GetFocusElement() : nullptr;
      bool kept = false;
      for (Element* e = focus; e; e = e->GetParentNode())
        if (e == this) kept = true;
      // Only the select's own loss of focus counts, not that of an element inside it.
      if (target == this && !kept) Close();
      break;
    }
    case EventId::Keydown: {
      if (!open_) break;
      int key = event.GetParameter<int>("key_identifier", 0);
      int n = GetNumOptions();
      if ((key == Input::KI_UP || key == Input::KI_DOWN) && n > 0) {
        // With nothing highlighted either arrow key starts at option 0. Otherwise the step stops
        // at the ends: down from 2 of three options stays at 2.
        int next = highlight_ < 0 ? 0 : std::clamp(highlight_ + (key == Input::KI_DOWN ? 1 : -1), 0, n - 1);
        // Choose sends Change without comparing, so this test keeps a key press at either end from
        // sending it again. The selection moves at once while the list stays open, and Escape
        // later keeps it.
        if (next != selection_) Choose(next, true);
      } else if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER || key == Input::KI_ESCAPE) {
        Close();
      }
      break;
    }
    default: break;
  }
}

}  // namespace uie
