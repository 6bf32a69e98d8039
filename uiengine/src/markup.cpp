/*
 * Turns markup text into child elements of a given root and writes an element's children back as
 * markup. The parser makes one forward pass with a stack of open elements: raw text gathers until
 * a tag or comment, is then decoded and appended to the innermost open element, and malformed tags
 * fall back to literal text instead of failing. Attribute values pass through the same entity
 * decoder. The serializer recurses over the tree and escapes text and attribute values, so that
 * parsing its output does not mistake them for tags or entities.
 */
#include "uiengine/src/markup.h"

#include <cstdlib>

#include "uiengine/core.h"
#include "uiengine/src/element_internals.h"
#include "uiengine/src/string_utilities.h"

namespace uie {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.'; }
bool IsVoidTag(const String& tag) { return tag == "br" || tag == "img" || tag == "input" || tag == "hr"; }

void AppendText(Element* parent, const String& text) {
  if (text.empty()) return;
  // Merge with a preceding text node, so entity boundaries never split a word.
  if (Element* last = parent->GetLastChild(); last && IsTextNode(last)) {
    auto* t = static_cast<ElementText*>(last);
    t->SetText(t->GetText() + text);
    return;
  }
  ElementPtr node;
  // A parent outside a document has no owner to create the node, so it is built directly.
  if (ElementDocument* doc = parent->GetOwnerDocument()) node = doc->CreateTextNode(text);
  else {
    auto* t = new ElementText();
    t->SetText(text);
    node.reset(t);
  }
  parent->AppendChild(std::move(node));
}

}  // namespace

String DecodeEntities(std::string_view s) {
  String out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t end = s.find(';', i);
    // The semicolon must lie within ten characters of the ampersand, which leaves room for
    // "&#x1F600;" while a stray ampersand in prose stays literal.
    if (end == std::string_view::npos || end - i > 10) {
      out += '&';
      continue;
    }
    std::string_view name = s.substr(i + 1, end - i - 1);
    char32_t cp = 0;
    if (name == "amp") cp = '&';
    else if (name == "lt") cp = '<';
    else if (name == "gt") cp = '>';
    else if (name == "quot") cp = '"';
    else if (name == "apos") cp = '\'';
    else if (name == "nbsp") cp = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      // For "&#x41;" the name is "#x41", the digits are "41" and base 16 gives 65, the letter A.
      bool hex = name[1] == 'x' || name[1] == 'X';
      String digits(name.substr(hex ? 2 : 1));
      char* stop = nullptr;
      unsigned long v = digits.empty() ? 0 : std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      // The digits must be consumed to the end; zero, surrogates and values past the Unicode range
      // leave cp at 0.
      if (stop && *stop == 0 && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = static_cast<char32_t>(v);
    }
    // Only the ampersand is written here; the following iterations copy the rest of the unknown
    // entity as plain text.
    if (cp == 0) {
      out += '&';
      continue;
    }
    AppendUtf8(out, cp);
    i = end;
  }
  return out;
}

String EscapeMarkup(std::string_view s) {
  String out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// New nodes go after the children root already has; nothing is removed first.
void ParseInnerMarkup(Element* root, const String& markup) {
  std::vector<Element*> open{root};
  String text;
  std::size_t i = 0;
  const std::size_t n = markup.size();
  // Elements opened below the depth bound: left out with their content, counted so the markup
  // after them goes where it belongs.
  std::size_t skipped = 0;
  bool reported = false;
  auto flush = [&] {
    // Must run before the stack or the skip count changes, since both decide where the pending
    // text goes or whether it is dropped.
    if (skipped == 0) AppendText(open.back(), DecodeEntities(text));
    text.clear();
  };
  while (i < n) {
    char c = markup[i];
    if (c != '<') {
      text += c;
      ++i;
      continue;
    }
    if (markup.compare(i, 4, "<!--") == 0) {
      // An unterminated comment swallows the rest of the markup.
      std::size_t end = markup.find("-->", i + 4);
      flush();
      i = end == String::npos ? n : end + 3;
      continue;
    }
    if (i + 1 < n && markup[i + 1] == '/') {
      std::size_t j = i + 2;
      while (j < n && IsNameChar(markup[j])) ++j;
      String name = ToLower(std::string_view(markup).substr(i + 2, j - i - 2));
      while (j < n && IsSpace(markup[j])) ++j;
      if (name.empty() || j >= n || markup[j] != '>') {
        text += c;
        ++i;
        continue;
      }
      flush();
      if (skipped > 0) {
        --skipped;
        i = j + 1;
        continue;
      }
      // Searches from the innermost element and stops before index 0, so root is never closed. In
      // "<div><b>x</div>" the closing div also closes b; a name that matches nothing is ignored.
      for (std::size_t k = open.size(); k-- > 1;) {
        if (open[k]->GetTagName() == name) {
          open.resize(k);
          break;
        }
      }
      i = j + 1;
      continue;
    }
    if (i + 1 >= n || !IsNameStart(markup[i + 1])) {
      text += c;
      ++i;
      continue;
    }
    // An opening tag: name, attributes (valueless, quoted or bare), optional '/'.
    std::size_t j = i + 1;
    while (j < n && IsNameChar(markup[j])) ++j;
    String tag = ToLower(std::string_view(markup).substr(i + 1, j - i - 1));
    ElementAttributes attributes;
    bool self_closing = false, ok = false;
    while (j < n) {
      while (j < n && IsSpace(markup[j])) ++j;
      if (j >= n) break;
      if (markup[j] == '>') { ok = true; ++j; break; }
      if (markup[j] == '/' && j + 1 < n && markup[j + 1] == '>') { ok = self_closing = true; j += 2; break; }
      if (!IsNameStart(markup[j])) break;
      std::size_t a = j;
      while (j < n && IsNameChar(markup[j])) ++j;
      String name = ToLower(std::string_view(markup).substr(a, j - a));
      String value;
      // A separate cursor looks past spaces for '=', so in "disabled checked" the first name keeps
      // an empty value and j still stands before the second.
      std::size_t k = j;
      while (k < n && IsSpace(markup[k])) ++k;
      if (k < n && markup[k] == '=') {
        ++k;
        while (k < n && IsSpace(markup[k])) ++k;
        if (k < n && (markup[k] == '"' || markup[k] == '\'')) {
          char q = markup[k];
          std::size_t e = markup.find(q, k + 1);
          if (e == String::npos) break;
          value = DecodeEntities(std::string_view(markup).substr(k + 1, e - k - 1));
          j = e + 1;
        } else {
          // A slash ends a bare value only when '>' follows, so src=a/b/> gives "a/b".
          std::size_t e = k;
          while (e < n && !IsSpace(markup[e]) && markup[e] != '>' && !(markup[e] == '/' && e + 1 < n && markup[e + 1] == '>')) ++e;
          value = DecodeEntities(std::string_view(markup).substr(k, e - k));
          j = e;
        }
      }
      attributes[name] = value;
    }
    // The tag never reached its '>', so its '<' becomes text and scanning resumes at the next
    // character.
    if (!ok) {
      text += c;
      ++i;
      continue;
    }
    flush();
    if (skipped > 0 || open.size() > kMaxMarkupDepth) {
      if (!reported) {
        reported = true;
        Log::Message(Log::Type::Error, "Markup nested more than %zu levels deep: the deeper elements and their text are left out",
                     kMaxMarkupDepth);
      }
      // Only elements that await a closing tag are counted. At the limit, "<b><i>x</i></b>y" takes
      // the count through 1, 2, 1, 0, and y lands in the deepest kept element.
      if (!self_closing && !IsVoidTag(tag)) ++skipped;
      i = j;
      continue;
    }
    Element* parent = open.back();
    ElementPtr element = Factory::InstanceElement(parent, tag, attributes);
    // Without an element nothing is pushed, so the content of the tag goes to the current parent.
    if (!element) {
      i = j;
      continue;
    }
    Element* e = parent->AppendChild(std::move(element));
    ElementAttributes plain;
    for (auto& [name, value] : attributes) {
      // "onclick" registers for "click" and is kept out of the plain attributes even when no
      // listener is created.
      if (name.size() > 2 && name.compare(0, 2, "on") == 0) {
        if (EventListener* l = Factory::InstanceEventListener(value, e)) e->AddEventListener(name.substr(2), l);
      }
      plain[name] = value;
    }
    if (!plain.empty()) e->SetAttributes(plain);
    if (!self_closing && !IsVoidTag(tag)) open.push_back(e);
    i = j;
  }
  flush();
}

String SerializeInnerMarkup(const Element* parent) {
  String out;
  // The count without the true argument leaves out generated children such as scrollbars.
  for (int i = 0; i < parent->GetNumChildren(); ++i) {
    const Element* c = parent->GetChild(i);
    if (IsTextNode(c)) {
      out += EscapeMarkup(static_cast<const ElementText*>(c)->GetText());
      continue;
    }
    out += '<' + c->GetTagName();
    for (const auto& [k, v] : c->GetAttributes()) out += ' ' + k + "=\"" + EscapeMarkup(v) + '"';
    // A void tag that was given children takes the long form, so they are still written.
    if (IsVoidTag(c->GetTagName()) && !c->HasChildNodes()) {
      out += "/>";
      continue;
    }
    out += '>' + SerializeInnerMarkup(c) + "</" + c->GetTagName() + '>';
  }
  return out;
}

}  // namespace uie
