// Form controls and replaced elements.
#include "uiengine/core.h"
#include "uiengine/src/element_internals.h"

namespace uie {

ElementPtr CreateControlElement(const String&) { return nullptr; }

}  // namespace uie
