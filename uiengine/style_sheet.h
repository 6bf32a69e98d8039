// Style sheets: parsing from memory, containers of rules, and the property parser registry.
#pragma once

#include "uiengine/property.h"

namespace uie {

// An in-memory source of style sheet text with a name used in error messages.
class StreamMemory {
 public:
  StreamMemory() = default;
  StreamMemory(const void* data, std::size_t size) : text_(static_cast<const char*>(data), size) {}
  explicit StreamMemory(String text) : text_(std::move(text)) {}
  void SetSourceURL(String url) { source_ = std::move(url); }
  const String& GetSourceURL() const { return source_; }
  const String& GetText() const { return text_; }

 private:
  String text_;
  String source_;
};

using ParameterMap = std::unordered_map<String, int>;

// Turns the text of one property value into a Property. Parsers are registered by name and
// looked up at every parse, so replacing one changes how every property using it parses.
class PropertyParser {
 public:
  virtual ~PropertyParser() = default;
  virtual bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const = 0;
};

class StyleSheetSpecification {
 public:
  // The parser registered under a name ("keyword", "number", "length", "length_percent",
  // "angle", "color", "string", "transform"), or null.
  static PropertyParser* GetParser(const String& name);
  // Registers (or replaces) a parser. The engine does not take ownership.
  static void RegisterParser(const String& name, PropertyParser* parser);

  // Parses one declaration, expanding shorthands, into `out`. False for an unknown name or a
  // value no parser of the property accepts; `out` is then unchanged.
  static bool ParsePropertyDeclaration(PropertyMap& out, const String& name, const String& value);
  static bool ParsePropertyDeclaration(PropertyMap& out, PropertyId id, const String& value);
  static const Property& GetDefaultValue(PropertyId id);
};

struct StyleSelector;  // parsed selector, defined by the implementation
struct StyleRule {
  std::vector<std::shared_ptr<const StyleSelector>> selectors;
  PropertyMap properties;
};

class StyleSheetContainer {
 public:
  // Parses the stream's text and appends its rules. Malformed rules and declarations are
  // reported to the log (with the stream's source name and line) and skipped; the result is
  // false when anything was skipped.
  bool LoadStyleSheetContainer(const StreamMemory* stream);
  // Appends the other container's rules after this one's.
  void MergeStyleSheetContainer(const StyleSheetContainer& other);
  // A new container holding this container's rules followed by the other's.
  SharedPtr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;

  const std::vector<StyleRule>& GetRules() const { return rules_; }
  // Changes whenever rules are added, so users can tell a container was modified.
  std::uint64_t GetGeneration() const { return generation_; }

 private:
  std::vector<StyleRule> rules_;
  std::uint64_t generation_ = 0;
};

}  // namespace uie
