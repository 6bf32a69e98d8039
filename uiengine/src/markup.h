// The inline markup fragments accepted by SetInnerRML: text with entities, <br/>, inline tags
// and custom tags whose attributes may have no value.
#pragma once

#include "uiengine/element.h"

namespace uie {

// Parses `markup` and appends the resulting nodes to `parent`. Never fails: text that is not a
// tag stays text, unknown entities stay literal and unclosed tags close at the end.
void ParseInnerMarkup(Element* parent, const String& markup);
String SerializeInnerMarkup(const Element* parent);
// Decodes &amp; &lt; &gt; &quot; &apos; &nbsp; and numeric references.
String DecodeEntities(std::string_view text);
String EscapeMarkup(std::string_view text);

}  // namespace uie
