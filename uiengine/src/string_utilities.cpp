/*
 * Text helpers: splitting lists and words with regard to quotes and parentheses, reading a number
 * with its unit, and converting between UTF-8 and code points. They share no state.
 */
#include "uiengine/src/string_utilities.h"

#include <cstdlib>

namespace uie {

namespace {
// Separators inside quotes or parentheses do not split, and an unclosed one runs to the end. Lists
// keep empty items, so "a,,b" gives three; words drop them.
StringList Split(std::string_view s, bool words, char separator) {
  StringList out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  auto push = [&](std::size_t end) {
    auto item = Trim(s.substr(start, end - start));
    if (!words || !item.empty()) out.emplace_back(item);
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0 && (words ? IsSpace(c) : c == separator)) {
      push(i);
      start = i + 1;
    }
  }
  push(s.size());
  return out;
}
}  // namespace

StringList SplitList(std::string_view s, char separator) { return Split(s, false, separator); }
StringList SplitWords(std::string_view s) { return Split(s, true, ' '); }

// On failure, as for "px" or ".", both outputs are left untouched. The suffix is a view into the
// caller's text.
bool ParseNumberWithSuffix(std::string_view s, float& number, std::string_view& suffix) {
  s = Trim(s);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An 'e' is an exponent only when digits follow: "2e3px" is 2000 with "px", while "1.5em" is
    // 1.5 with "em".
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      i = j;
    }
  }
  // Passing only the scanned part stops strtof from reading more, such as "0x10" as hexadecimal.
  number = std::strtof(String(s.substr(0, i)).c_str(), nullptr);
  suffix = s.substr(i);
  return true;
}

// Needs i inside the text and moves it at least one byte on. Bad input gives U+FFFD, and a byte
// that breaks a sequence is left for the next call.
char32_t DecodeUtf8Sequence(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0 || b0 >= 0xF8) return 0xFFFD;
  // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 further bytes.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as C0 80 for zero, and surrogates.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

// Expects a code point up to 0x10FFFF. For example, U+20AC becomes E2 82 AC.
void AppendUtf8(String& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace uie
