// The element tree: elements, text nodes and documents.
#pragma once

#include "uiengine/computed_values.h"
#include "uiengine/event.h"

namespace uie {

class Context;
class ElementDocument;
class StyleSheetContainer;
struct LayoutState;
struct ElementGeometry;
class Element;

struct ElementDeleter {
  void operator()(Element* e) const;
};
using ElementPtr = std::unique_ptr<Element, ElementDeleter>;
using ElementList = std::vector<Element*>;
using ElementAttributes = std::unordered_map<String, String>;

enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
  ScrollAlignment vertical = ScrollAlignment::Start;
  ScrollAlignment horizontal = ScrollAlignment::Nearest;
  ScrollBehavior behavior = ScrollBehavior::Instant;
};

class Element {
 public:
  explicit Element(const String& tag);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Tree. Non-DOM children (generated parts of controls) follow the DOM children; they are
  // reached through GetChild with indices from GetNumChildren() on, or GetNumChildren(true).
  Element* AppendChild(ElementPtr child, bool dom_element = true);
  Element* InsertBefore(ElementPtr child, Element* adjacent);
  // Detaches the child and hands it back; dropping the result destroys it.
  ElementPtr RemoveChild(Element* child);
  bool HasChildNodes() const { return num_dom_children_ > 0; }
  int GetNumChildren(bool include_non_dom = false) const {
    return include_non_dom ? static_cast<int>(children_.size()) : num_dom_children_;
  }
  Element* GetChild(int index) const {
    if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
  }
  Element* GetFirstChild() const { return GetChild(0); }
  Element* GetLastChild() const { return num_dom_children_ ? GetChild(num_dom_children_ - 1) : nullptr; }
  Element* GetNextSibling() const;
  Element* GetPreviousSibling() const;
  Element* GetParentNode() const { return parent_; }
  ElementDocument* GetOwnerDocument() const { return owner_document_; }
  Context* GetContext() const;
  const String& GetTagName() const { return tag_; }
  Element* GetElementById(const String& id);
  Element* Closest(const String& tag);
  bool IsDomElement() const;

  // Identity and attributes. Setting "id" or "class"-like attributes restyles as needed.
  const String& GetId() const { return id_; }
  void SetId(const String& id) { SetAttribute("id", id); }
  void SetAttribute(const String& name, const String& value);
  void SetAttribute(const String& name, const char* value) { SetAttribute(name, String(value)); }
  void SetAttribute(const String& name, int value) { SetAttribute(name, std::to_string(value)); }
  void SetAttribute(const String& name, bool value) { SetAttribute(name, String(value ? "true" : "false")); }
  void SetAttributes(const ElementAttributes& attributes);
  void RemoveAttribute(const String& name);
  bool HasAttribute(const String& name) const { return attributes_.count(name) != 0; }
  String GetAttribute(const String& name, const String& fallback = String()) const;
  const ElementAttributes& GetAttributes() const { return attributes_; }

  // Inline (local) properties. They win over every style sheet rule.
  bool SetProperty(PropertyId id, const Property& property);
  bool SetProperty(const String& name, const String& value);
  void RemoveProperty(PropertyId id);
  void RemoveProperty(const String& name);
  const Property* GetLocalProperty(PropertyId id) const;
  const PropertyMap& GetLocalProperties() const { return local_properties_; }
  // The computed values of the last update.
  const ComputedValues& GetComputedValues() const;

  void SetPseudoClass(const String& name, bool activate);
  bool IsPseudoClassSet(const String& name) const;
  const StringList& GetActivePseudoClasses() const { return pseudo_classes_; }
  // The classes selectors match against; an input's type counts as a class.
  bool IsClassSet(const String& name) const;

  // The element's own display state (not its ancestors').
  bool IsVisible() const;

  // Focus. Focus() moves the context's focus here when the element can take it.
  bool Focus(bool focus_visible = false);
  void Blur();
  void Click();

  // Geometry from the last layout.
  const Box& GetBox() const;
  Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content) const;
  float GetAbsoluteLeft() const { return GetAbsoluteOffset(BoxArea::Border).x; }
  float GetAbsoluteTop() const { return GetAbsoluteOffset(BoxArea::Border).y; }
  // Offset of the border box from the offset parent's padding box.
  Element* GetOffsetParent() const;
  float GetOffsetLeft() const;
  float GetOffsetTop() const;
  float GetOffsetWidth() const { return GetBox().GetSize(BoxArea::Border).x; }
  float GetOffsetHeight() const { return GetBox().GetSize(BoxArea::Border).y; }
  // Padding box size without scrollbars.
  float GetClientWidth() const;
  float GetClientHeight() const;
  float GetScrollLeft() const;
  float GetScrollTop() const;
  void SetScrollLeft(float value);
  void SetScrollTop(float value);
  float GetScrollWidth() const;
  float GetScrollHeight() const;
  void ScrollIntoView(const ScrollIntoViewOptions& options);
  void ScrollIntoView(bool align_with_top = true);

  // Replaces the children with the parsed inline markup fragment.
  void SetInnerRML(const String& rml);
  String GetInnerRML() const;

  // Events.
  void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
  void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  // Dispatches through capture, target and bubble; returns true when it was not stopped.
  bool DispatchEvent(const String& type, const EventParameters& parameters, bool interruptible = true);
  bool DispatchEvent(EventId id, const EventParameters& parameters, bool interruptible = true);

  // Engine-side state, used by the layout, style and render passes.
  struct Internals;
  Internals& internals() { return *internals_; }
  const Internals& internals() const { return *internals_; }

 protected:
  // Hooks for element types.
  virtual void OnAttributeChange(const ElementAttributes& changed_attributes);
  virtual void OnPropertyChange() {}
  // Called before each update of the document; an element type whose hook never has work keeps
  // this default, which the engine then stops calling (an override need not call it).
  virtual void OnUpdate();
  virtual void OnLayout() {}
  virtual void OnChildAdd(Element* /*child*/) {}
  virtual void OnChildRemove(Element* /*child*/) {}
  // Replaced elements (images) report their size; false for ordinary boxes.
  virtual bool GetIntrinsicDimensions(Vector2f& /*dimensions*/) { return false; }
  // Extra drawing after the element's own background and border, in absolute coordinates.
  virtual void OnRender() {}
  // The engine's default reaction to an event that no listener stopped: called on the target,
  // then (for bubbling events) on each ancestor.
  virtual void ProcessDefaultAction(Event& event);
  // Whether the element consumes text input when focused.
  virtual bool IsTextInput() const { return false; }
  // Whether the element, when focused, takes the key for itself (so it does not navigate).
  virtual bool HandlesKey(int /*key_identifier*/) const { return false; }

  void DirtyLayout();
  void DirtyGeometry();

 private:
  friend class ElementDocument;
  friend class Context;
  friend struct ElementFriend;

  void SetOwnerDocument(ElementDocument* document);
  void DirtyStyle(bool descendants);

  String tag_;
  String id_;
  ElementAttributes attributes_;
  PropertyMap local_properties_;
  StringList pseudo_classes_;
  Element* parent_ = nullptr;
  ElementDocument* owner_document_ = nullptr;
  std::vector<ElementPtr> children_;
  int num_dom_children_ = 0;
  std::unique_ptr<Internals> internals_;
};

// Text nodes: plain text laid out by the inline formatting context of their block.
class ElementText final : public Element {
 public:
  ElementText();
  void SetText(const String& text);
  const String& GetText() const { return text_; }

 private:
  String text_;
};

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

struct DocumentHeader {
  String source;  // the URL of the document; relative sources resolve against its folder
};

class ElementDocument : public Element {
 public:
  explicit ElementDocument(const String& tag = "body");
  ~ElementDocument() override;

  // Makes an element of the tag through the registered instancers.
  ElementPtr CreateElement(const String& tag);
  ElementPtr CreateTextNode(const String& text);
  void ProcessHeader(const DocumentHeader* header);
  const String& GetSourceURL() const { return source_url_; }
  // Joins a relative source with the document's folder; absolute ones and those starting
  // with '?' are kept.
  String ResolvePath(const String& source) const;

  const SharedPtr<StyleSheetContainer>& GetStyleSheetContainer() const { return style_sheet_; }
  void SetStyleSheetContainer(SharedPtr<StyleSheetContainer> container);

  void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
  void Hide();
  void Close();
  void PullToFront();
  void PushToBack();
  bool IsShown() const { return shown_; }
  bool IsModal() const { return modal_; }

 private:
  friend class Context;
  friend struct ElementFriend;
  String source_url_;
  SharedPtr<StyleSheetContainer> style_sheet_;
  Context* context_ = nullptr;
  bool shown_ = false;
  bool modal_ = false;
  Element* last_focus_ = nullptr;
};

// Makes elements for a tag.
class ElementInstancer {
 public:
  virtual ~ElementInstancer() = default;
  virtual ElementPtr InstanceElement(Element* parent, const String& tag, const ElementAttributes& attributes) = 0;
};

template <typename T>
class ElementInstancerGeneric final : public ElementInstancer {
 public:
  ElementPtr InstanceElement(Element*, const String& tag, const ElementAttributes&) override {
    return ElementPtr(new T(tag));
  }
};

}  // namespace uie
