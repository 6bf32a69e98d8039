// Selectors of the style sheets: tags, an input's type as a class, pseudo-classes, :not(),
// descendant and child combinators and comma lists.
#pragma once

#include "uiengine/element.h"
#include "uiengine/style_sheet.h"

namespace uie {

struct CompoundSelector {
  String tag;  // empty: any
  StringList classes;
  StringList pseudo_classes;
  std::vector<CompoundSelector> negations;
  bool pseudo_element = false;  // ::before and the like; such selectors never match
};

struct StyleSelector {
  std::vector<CompoundSelector> compounds;  // left to right
  std::vector<bool> child_combinator;       // before compounds[i + 1]: true for '>', false for descendant
  int specificity = 0;
};

// Parses one complex selector; false on syntax the engine does not know.
bool ParseSelector(std::string_view text, StyleSelector& out);
bool MatchesSelector(const StyleSelector& selector, const Element* element);

}  // namespace uie
