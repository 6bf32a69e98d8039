#include "uiengine/src/selector.h"

#include <cstdint>
#include <vector>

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

// Bounds on what a style sheet may ask of the matcher, far beyond any real sheet: compounds in
// one complex selector, and :not() within :not().
constexpr std::size_t kMaxCompounds = 64;
constexpr int kMaxNegationDepth = 8;

// Specificity as a, b, c packed into one int: ids, classes and pseudo-classes, tags.
bool ParseCompound(std::string_view s, CompoundSelector& out, int& specificity, int negation_depth = 0) {
  std::size_t i = 0;
  if (s.empty() || negation_depth > kMaxNegationDepth) return false;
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
        if (!ParseCompound(Trim(s.substr(i + 1, close - i - 1)), neg, specificity, negation_depth + 1)) return false;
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

// Matching of a complex selector against an element and its chain of ancestors, each state
// decided once, so a selector of k compounds costs at most k times the element's depth:
//   matched(i, j): compounds 0..i match with compound i at chain[j];
//   above(i, j):   matched(i, j') for some j' >= j (the descendant combinator's question).
class ChainMatcher {
 public:
  ChainMatcher(const StyleSelector& s, const Element* e) : s_(s) {
    for (const Element* p = e; p; p = p->GetParentNode()) chain_.push_back(p);
    const std::size_t cells = s.compounds.size() * chain_.size();
    matched_.assign(cells, kUnknown);
    above_.assign(cells, kUnknown);
  }

  bool Matched(std::size_t i, std::size_t j) {
    std::uint8_t& m = matched_[Cell(i, j)];
    if (m == kUnknown) {
      bool r = MatchesCompound(s_.compounds[i], chain_[j]);
      if (r && i > 0) {
        const std::size_t up = j + 1;
        if (up >= chain_.size()) r = false;
        else r = s_.child_combinator[i - 1] ? Matched(i - 1, up) : Above(i - 1, up);
      }
      m = r ? kYes : kNo;
    }
    return m == kYes;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0, kNo = 1, kYes = 2;
  std::size_t Cell(std::size_t i, std::size_t j) const { return i * chain_.size() + j; }

  // Walks up from chain[j] to the first known answer or match, then records the answer for
  // every position passed on the way (none of them matched).
  bool Above(std::size_t i, std::size_t j) {
    std::size_t k = j;
    bool r = false;
    for (; k < chain_.size(); ++k) {
      const std::uint8_t known = above_[Cell(i, k)];
      if (known != kUnknown) {
        r = known == kYes;
        break;
      }
      if (Matched(i, k)) {
        r = true;
        break;
      }
    }
    const std::size_t end = k < chain_.size() ? k + 1 : chain_.size();
    for (std::size_t x = j; x < end; ++x) above_[Cell(i, x)] = r ? kYes : kNo;
    return r;
  }

  const StyleSelector& s_;
  std::vector<const Element*> chain_;
  std::vector<std::uint8_t> matched_, above_;
};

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
    if (out.compounds.size() == kMaxCompounds) return false;
    if (!ParseCompound(text.substr(start, i - start), c, out.specificity)) return false;
    if (!out.compounds.empty()) out.child_combinator.push_back(pending_child);
    pending_child = false;
    out.compounds.push_back(std::move(c));
  }
  return !out.compounds.empty() && !pending_child;
}

bool MatchesSelector(const StyleSelector& selector, const Element* element) {
  const std::size_t last = selector.compounds.size();
  if (last == 0 || element == nullptr) return false;
  // Most selectors fail at their last compound: no chain is walked for them.
  if (!MatchesCompound(selector.compounds[last - 1], element)) return false;
  if (last == 1) return true;
  // With descendant combinators alone, the nearest ancestor matching each compound is always as
  // good as any further up: one walk up the chain decides.
  bool child = false;
  for (bool c : selector.child_combinator) child = child || c;
  if (!child) {
    std::size_t next = last - 1;  // compounds still to place, counted down to 0
    for (const Element* p = element->GetParentNode(); p != nullptr && next > 0; p = p->GetParentNode())
      if (MatchesCompound(selector.compounds[next - 1], p)) --next;
    return next == 0;
  }
  return ChainMatcher(selector, element).Matched(last - 1, 0);
}

}  // namespace uie
