// Parsing style sheet text into rules.
#include "uiengine/style_sheet.h"

#include <atomic>

#include "uiengine/core.h"
#include "uiengine/src/selector.h"
#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

std::uint64_t NextGeneration() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// Removes comments, keeping the newlines so line numbers stay right.
String StripComments(const String& text) {
  String out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      std::size_t stop = end == String::npos ? text.size() : end + 2;
      for (std::size_t k = i; k < stop; ++k)
        if (text[k] == '\n') out += '\n';
      i = stop - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

int LineAt(const String& text, std::size_t pos) {
  int line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

}  // namespace

bool StyleSheetContainer::LoadStyleSheetContainer(const StreamMemory* stream) {
  if (!stream) return false;
  const String text = StripComments(stream->GetText());
  const char* source = stream->GetSourceURL().c_str();
  bool ok = true;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find_first_of("{}", i);
    if (open == String::npos) {
      if (!Trim(std::string_view(text).substr(i)).empty()) {
        Log::Message(Log::Type::Error, "%s:%d: unexpected end of style sheet", source, LineAt(text, i));
        ok = false;
      }
      break;
    }
    if (text[open] == '}') {
      Log::Message(Log::Type::Error, "%s:%d: unexpected '}'", source, LineAt(text, open));
      ok = false;
      i = open + 1;
      continue;
    }
    // The block runs to the matching brace (nested blocks only occur in at-rules).
    std::size_t close = open + 1;
    int depth = 1;
    while (close < text.size() && depth > 0) {
      if (text[close] == '{') ++depth;
      else if (text[close] == '}') --depth;
      if (depth > 0) ++close;
    }
    if (depth > 0) {
      Log::Message(Log::Type::Error, "%s:%d: unclosed block", source, LineAt(text, open));
      ok = false;
      break;
    }
    std::string_view prelude = Trim(std::string_view(text).substr(i, open - i));
    std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
    int line = LineAt(text, i + (text.size() > i ? text.find_first_not_of(" \t\r\n", i) - i : 0));
    i = close + 1;
    if (!prelude.empty() && prelude[0] == '@') {
      Log::Message(Log::Type::Warning, "%s:%d: at-rule '%.*s' ignored", source, line, static_cast<int>(prelude.size()), prelude.data());
      continue;
    }
    StyleRule rule;
    for (const String& part : SplitList(prelude, ',')) {
      auto sel = std::make_shared<StyleSelector>();
      if (!ParseSelector(part, *sel)) {
        Log::Message(Log::Type::Error, "%s:%d: invalid selector '%s'", source, line, part.c_str());
        ok = false;
        rule.selectors.clear();
        break;
      }
      rule.selectors.push_back(std::move(sel));
    }
    if (rule.selectors.empty()) continue;
    for (const String& declaration : SplitList(body, ';')) {
      if (declaration.empty()) continue;
      auto colon = declaration.find(':');
      if (colon == String::npos) {
        Log::Message(Log::Type::Error, "%s:%d: declaration without ':' ('%s')", source, line, declaration.c_str());
        ok = false;
        continue;
      }
      String name(Trim(std::string_view(declaration).substr(0, colon)));
      String value(Trim(std::string_view(declaration).substr(colon + 1)));
      if (!StyleSheetSpecification::ParsePropertyDeclaration(rule.properties, name, value)) {
        Log::Message(Log::Type::Error, "%s:%d: invalid declaration '%s: %s'", source, line, name.c_str(), value.c_str());
        ok = false;
      }
    }
    rules_.push_back(std::move(rule));
  }
  generation_ = NextGeneration();
  return ok;
}

void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
  rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
  generation_ = NextGeneration();
}

SharedPtr<StyleSheetContainer> StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
  auto combined = std::make_shared<StyleSheetContainer>(*this);  // new generation set by the merge
  combined->MergeStyleSheetContainer(other);
  return combined;
}

}  // namespace uie
