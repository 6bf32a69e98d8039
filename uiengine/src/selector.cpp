#include "uiengine/src/selector.h"

#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view ReadIdent(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && IsIdentChar(s[i])) ++i;
  return s.substr(start, i - start);
}

// Specificity as a, b, c packed into one int: ids, classes and pseudo-classes, tags.
bool ParseCompound(std::string_view s, CompoundSelector& out, int& specificity) {
  std::size_t i = 0;
  if (s.empty()) return false;
  if (s[0] == '*') {
    ++i;
  } else if (IsIdentChar(s[0])) {
    out.tag = ToLower(ReadIdent(s, i));
    specificity += 1;
  }
  while (i < s.size()) {
    char c = s[i++];
    if (c == '.') {
      auto name = ReadIdent(s, i);
      if (name.empty()) return false;
      out.classes.emplace_back(name);
      specificity += 1 << 8;
    } else if (c == ':') {
      bool element = i < s.size() && s[i] == ':';
      if (element) ++i;
      String name = ToLower(ReadIdent(s, i));
      if (name.empty()) return false;
      if (element || name == "before" || name == "after") {
        out.pseudo_element = true;
        specificity += 1;
      } else if (name == "not") {
        if (i >= s.size() || s[i] != '(') return false;
        std::size_t close = s.find(')', i);
        if (close == std::string_view::npos) return false;
        CompoundSelector neg;
        if (!ParseCompound(Trim(s.substr(i + 1, close - i - 1)), neg, specificity)) return false;
        out.negations.push_back(std::move(neg));
        i = close + 1;
      } else {
        out.pseudo_classes.push_back(std::move(name));
        specificity += 1 << 8;
      }
    } else {
      return false;
    }
  }
  return true;
}

bool MatchesCompound(const CompoundSelector& c, const Element* e) {
  if (c.pseudo_element) return false;
  if (!c.tag.empty() && c.tag != e->GetTagName()) return false;
  for (const String& cls : c.classes)
    if (!e->IsClassSet(cls)) return false;
  for (const String& p : c.pseudo_classes)
    if (!e->IsPseudoClassSet(p)) return false;
  for (const CompoundSelector& n : c.negations)
    if (MatchesCompound(n, e)) return false;
  return true;
}

bool MatchFrom(const StyleSelector& s, int index, const Element* e) {
  if (!MatchesCompound(s.compounds[static_cast<std::size_t>(index)], e)) return false;
  if (index == 0) return true;
  bool child = s.child_combinator[static_cast<std::size_t>(index - 1)];
  for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode()) {
    if (MatchFrom(s, index - 1, p)) return true;
    if (child) return false;
  }
  return false;
}

}  // namespace

bool ParseSelector(std::string_view text, StyleSelector& out) {
  out = {};
  text = Trim(text);
  std::size_t i = 0;
  bool pending_child = false;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size()) break;
    if (text[i] == '>') {
      if (out.compounds.empty() || pending_child) return false;
      pending_child = true;
      ++i;
      continue;
    }
    std::size_t start = i;
    int depth = 0;
    while (i < text.size() && (depth > 0 || (!IsSpace(text[i]) && text[i] != '>'))) {
      if (text[i] == '(') ++depth;
      else if (text[i] == ')') --depth;
      ++i;
    }
    CompoundSelector c;
    if (!ParseCompound(text.substr(start, i - start), c, out.specificity)) return false;
    if (!out.compounds.empty()) out.child_combinator.push_back(pending_child);
    pending_child = false;
    out.compounds.push_back(std::move(c));
  }
  return !out.compounds.empty() && !pending_child;
}

bool MatchesSelector(const StyleSelector& selector, const Element* element) {
  return MatchFrom(selector, static_cast<int>(selector.compounds.size()) - 1, element);
}

}  // namespace uie
