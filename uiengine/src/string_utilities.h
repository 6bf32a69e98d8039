// Small text helpers shared by the parsers.
#pragma once

#include <string_view>

#include "uiengine/types.h"

namespace uie {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline String ToLower(std::string_view s) {
  String r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Splits at `separator` outside parentheses and quotes; items are trimmed, empty ones kept.
StringList SplitList(std::string_view s, char separator);
// Splits at runs of white space outside parentheses and quotes.
StringList SplitWords(std::string_view s);

// Parses a decimal number with an optional unit suffix; false when no number leads the text.
bool ParseNumberWithSuffix(std::string_view s, float& number, std::string_view& suffix);

// Decodes one UTF-8 code point at `i`, advancing it; malformed bytes give U+FFFD.
char32_t DecodeUtf8Sequence(std::string_view s, std::size_t& i);  // a lead byte of 0x80 or more at `i`
inline char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  return DecodeUtf8Sequence(s, i);
}
void AppendUtf8(String& out, char32_t cp);

}  // namespace uie
