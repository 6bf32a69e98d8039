// Parsing style sheet text into rules.
#include "uiengine/style_sheet.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "uiengine/core.h"
#include "uiengine/src/selector.h"
#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

// One counter serves all containers, so an element also notices when a different sheet replaces
// the old one. Values start at 1, which leaves 0 to Compute for having no sheet.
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
      // The search starts past the opening pair, so its star cannot also close the comment. An
      // unclosed comment swallows the rest of the text.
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

// Line numbers for error messages, from the offsets where lines start.
class Lines {
 public:
  explicit Lines(const String& text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  int At(std::size_t pos) const {
    return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin());
  }

 private:
  std::vector<std::size_t> starts_;
};

// Values the parser accepts that layout does not carry out as a browser does, with what it does
// instead; null for the values it supports.
const char* Unsupported(PropertyId id, const Property& p) {
  if (p.unit != Unit::KEYWORD) return nullptr;
  const int k = p.GetKeyword();
  switch (id) {
    case PropertyId::Display:
      // InlineTable has its own message, so it is tested before the range, which relies on the
      // table displays standing last in the enum, from Table on.
      if (k == static_cast<int>(Style::Display::InlineTable)) return "tables are not supported; laid out as inline";
      if (k >= static_cast<int>(Style::Display::Table)) return "tables are not supported; laid out as a block";
      break;
    case PropertyId::Position:
      if (k == static_cast<int>(Style::Position::Fixed)) return "laid out as absolute, in the nearest positioned ancestor";
      break;
    case PropertyId::AlignItems:
      if (k == static_cast<int>(Style::AlignItems::Baseline)) return "baseline alignment is not supported; laid out as flex-start";
      break;
    case PropertyId::AlignSelf:
      if (k == static_cast<int>(Style::AlignSelf::Baseline)) return "baseline alignment is not supported; laid out as flex-start";
      break;
    case PropertyId::TextAlign:
      if (k == static_cast<int>(Style::TextAlign::Justify)) return "justified text is not supported; laid out as left";
      break;
    default: break;
  }
  return nullptr;
}

}  // namespace

// Appends to the rules already held. Errors are logged and make the result false, but valid rules
// are kept, so false does not mean that nothing was loaded.
bool StyleSheetContainer::LoadStyleSheetContainer(const StreamMemory* stream) {
  if (!stream) return false;
  const String text = StripComments(stream->GetText());
  const Lines lines(text);
  auto LineAt = [&lines](const String&, std::size_t pos) { return lines.At(pos); };
  const char* source = stream->GetSourceURL().c_str();
  bool ok = true;
  std::set<std::pair<PropertyId, String>> warned;  // each unsupported value is reported once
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
      // close stays on the matching brace: in "@x { a { } }" the depth runs 1, 2, 1, 0 and the
      // scan stops at the last one.
      if (depth > 0) ++close;
    }
    if (depth > 0) {
      Log::Message(Log::Type::Error, "%s:%d: unclosed block", source, LineAt(text, open));
      ok = false;
      break;
    }
    std::string_view prelude = Trim(std::string_view(text).substr(i, open - i));
    std::string_view body = std::string_view(text).substr(open + 1, close - open - 1);
    // The line of the first character that is not white space, used for the rule's declarations
    // too. The search finds the opening brace at the latest, so it cannot fail.
    int line = LineAt(text, i + (text.size() > i ? text.find_first_not_of(" \t\r\n", i) - i : 0));
    i = close + 1;
    // The whole block has been measured already, so rules nested in it are skipped too; ok is left
    // unchanged.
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
        // One invalid selector drops the whole rule, as in CSS, even if earlier ones were valid;
        // the empty list makes the check below skip the body.
        rule.selectors.clear();
        break;
      }
      rule.selectors.push_back(std::move(sel));
    }
    if (rule.selectors.empty()) continue;
    for (const String& declaration : SplitList(body, ';')) {
      if (declaration.empty()) continue;
      // Only the first colon splits, so "a: url(b:c)" gives the name "a" and the value "url(b:c)".
      auto colon = declaration.find(':');
      if (colon == String::npos) {
        Log::Message(Log::Type::Error, "%s:%d: declaration without ':' ('%s')", source, line, declaration.c_str());
        ok = false;
        continue;
      }
      String name(Trim(std::string_view(declaration).substr(0, colon)));
      String value(Trim(std::string_view(declaration).substr(colon + 1)));
      // One declaration may set several properties. They are collected in a separate map so that a
      // failed parse leaves the rule untouched.
      PropertyMap parsed;
      if (!StyleSheetSpecification::ParsePropertyDeclaration(parsed, name, value)) {
        Log::Message(Log::Type::Error, "%s:%d: invalid declaration '%s: %s'", source, line, name.c_str(), value.c_str());
        ok = false;
        continue;
      }
      for (auto& [id, property] : parsed) {
        // The property is stored in spite of the warning. Lower-casing the value makes FIXED and
        // fixed count as one.
        if (const char* why = Unsupported(id, property)) {
          const String& property_name = GetPropertyName(id);
          if (warned.insert({id, ToLower(value)}).second)
            Log::Message(Log::Type::Warning, "%s:%d: '%s: %s' is not supported: %s", source, line, property_name.c_str(),
                         value.c_str(), why);
        }
        rule.properties[id] = std::move(property);
      }
    }
    rules_.push_back(std::move(rule));
  }
  // Renewed after errors too, since rules may have been added and elements must drop their
  // pointers into rules_.
  generation_ = NextGeneration();
  return ok;
}

// The rules of other go last, so at equal specificity they win over those already here.
void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
  rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
  generation_ = NextGeneration();
}

// Works on a copy, so neither source container changes.
SharedPtr<StyleSheetContainer> StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
  auto combined = std::make_shared<StyleSheetContainer>(*this);  // new generation set by the merge
  combined->MergeStyleSheetContainer(other);
  return combined;
}

}  // namespace uie
