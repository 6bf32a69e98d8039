// The element types the engine knows by tag.
#include "uiengine/core.h"
#include "uiengine/src/element_internals.h"

namespace uie {

ElementPtr CreateControlElement(const String& tag);  // controls

ElementPtr CreateBuiltinElement(const String& tag) {
  if (tag == "#text") return ElementPtr(new ElementText());
  if (ElementPtr control = CreateControlElement(tag)) return control;
  return ElementPtr(new Element(tag));
}

}  // namespace uie
