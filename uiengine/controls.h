// Form controls with an interface of their own.
#pragma once

#include "uiengine/element.h"

namespace uie {

// "select": a drop-down of "option" children. It makes three generated children, found by
// tag: "selectvalue" (shows the chosen option; has the pseudo-class "checked" while the list
// is open), "selectarrow" and "selectbox" (holds the options; shown while open). Options
// appended to the select move into the box. Choosing an option by mouse or keys sets the
// "value" attribute and sends "change" with the parameter "value".
class ElementFormControlSelect : public Element {
 public:
  explicit ElementFormControlSelect(const String& tag);
  // Selects the first option with this value without sending "change"; an unknown value
  // clears the selection.
  void SetValue(const String& value);
  String GetValue() const { return GetAttribute("value"); }
  // Index of the chosen option, -1 for none.
  int GetSelection() const { return selection_; }
  int GetNumOptions() const;
  Element* GetOption(int index) const;
  bool IsOpen() const { return open_; }
  void Open();
  void Close();

 protected:
  void OnChildAdd(Element* child) override;
  // Keeps the shown value in step with the chosen option's content when that changes later.
  void OnUpdate() override;
  void ProcessDefaultAction(Event& event) override;
  bool HandlesKey(int key) const override;

 private:
  void Choose(int index, bool notify);
  Element* value_element_;
  Element* arrow_;
  Element* box_;
  int selection_ = -1;
  int highlight_ = -1;
  bool open_ = false;
};

}  // namespace uie
