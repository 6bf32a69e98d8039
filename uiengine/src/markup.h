// The inline markup fragments accepted by SetInnerRML: text with entities, <br/>, inline tags
// and custom tags whose attributes may have no value.
#pragma once

#include "uiengine/element.h"

namespace uie {

// Elements nested deeper than this within one fragment are left out, with their text, and one
// error line is logged.
inline constexpr std::size_t kMaxMarkupDepth = 256;

// Parses `markup` and appends the resulting nodes to `parent`. Never fails: text that is not a
// tag stays text, unknown entities stay literal and unclosed tags close at the end.
void ParseInnerMarkup(Element* parent, const String& markup);
String SerializeInnerMarkup(const Element* parent);
// Decodes &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric references.
String DecodeEntities(std::string_view text);
String EscapeMarkup(std::string_view text);

}  // namespace uie
