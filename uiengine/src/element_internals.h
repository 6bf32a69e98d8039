// Engine-side state of an element: dirty flags, the computed layout and the cached geometry.
// The layout is kept here, apart from the tree itself, and written only by the layout passes.
#pragma once

#include "uiengine/element.h"
#include "uiengine/style_sheet.h"

namespace uie {

class FontFaceHandle;

// One laid-out line of a text node, relative to the text node's origin.
struct TextLine {
  String text;  // after white-space processing and text-transform
  Vector2f position;  // left end of the baseline
  float width = 0.0f;
};

// The sizes a box was laid out for; a clean box laid out again for the same constraints keeps
// its result.
struct LayoutConstraints {
  float available_width = -1.0f;      // space for the margin box in the inline direction; <0: unbounded
  float containing_width = -1.0f;     // containing block size for percentages; <0: indefinite
  float containing_height = -1.0f;
  float forced_width = -1.0f;         // border-box size imposed by a flex container; <0: none
  float forced_height = -1.0f;
  bool auto_height = false;           // measure the content: lay out as if height were auto
  bool block_flow = false;            // a block-level child in a block formatting context
  bool operator==(const LayoutConstraints&) const = default;
};

// Adjoining vertical margins collapsed into one (CSS 2 §8.3.1): the largest positive margin
// plus the most negative one.
struct MarginStrut {
  float positive = 0.0f, negative = 0.0f;
  void Add(float margin) {
    positive = std::max(positive, margin);
    negative = std::min(negative, margin);
  }
  void Add(const MarginStrut& other) {
    positive = std::max(positive, other.positive);
    negative = std::min(negative, other.negative);
  }
  float Sum() const { return positive + negative; }
};

struct IntrinsicWidthCache {
  float containing_width = 0.0f, containing_height = 0.0f;
  float width = 0.0f;
};

struct LayoutState {
  Box box;
  Vector2f offset;  // border box relative to the parent's border box (before the parent's scrolling)
  bool needs_layout = true;
  bool has_cache = false;
  // Min- and max-content widths, with and without the box's own width properties.
  IntrinsicWidthCache intrinsic[4];
  std::uint8_t intrinsic_valid = 0;
  LayoutConstraints cached_for;
  // Border-box sizes found by the last layouts of this pass, for the constraints they had.
  struct MeasuredSize {
    LayoutConstraints constraints;
    Vector2f size;
  };
  MeasuredSize measured[2];
  unsigned measured_pass = 0;  // the pass they belong to; 0: none
  std::uint8_t measured_count = 0, measured_next = 0;
  std::vector<TextLine> lines;         // text nodes
  FontFaceHandle* font = nullptr;      // text nodes
  Vector2f static_position;            // absolutely positioned boxes: position in normal flow
  Vector2f static_align;               // and where the box sits in its flex container (0 start, 1 end)
  MarginStrut margin_top, margin_bottom;  // the box's vertical margins with those collapsed into them
  bool collapses_through = false;      // top and bottom margins adjoin (an empty block)
  Vector2f scroll_offset;              // scroll containers
  Vector2f scroll_request;             // the offset last set; each layout clamps it into scroll_offset,
                                       // so a measuring pass that sees no overflow does not lose it
  Vector2f content_extent;             // scroll containers: size of the scrollable overflow
  bool scrollbar_vertical = false, scrollbar_horizontal = false;
  float scrollbar_width = 0.0f;        // room the vertical scrollbar takes from the padding box
  float scrollbar_height = 0.0f;       // and the horizontal one
};

struct GeometryBatch {
  std::vector<Vertex> vertices;
  std::vector<int> indices;
  TextureHandle texture = 0;
};

class FontAtlasPage;
// Geometry built for an element, in its border-box space, with the opacity baked in.
struct PaintedGeometry {
  std::vector<GeometryBatch> batches;
  std::vector<FontAtlasPage*> pages;  // per batch: the glyph atlas page it samples, or null
  float opacity = -1.0f;
};

struct ListenerEntry {
  EventId id;
  String type;  // for custom events
  EventListener* listener;
  bool capture;
};

struct Element::Internals {
  ComputedValues computed;
  bool style_dirty = true;              // own values need recomputing
  bool rematch = true;                  // selectors need matching again
  bool child_style_dirty = true;        // some descendant has style_dirty set
  bool geometry_dirty = true;
  bool scrollbars_dirty = false;        // overflow changed: its generated scrollbars need syncing
  bool child_scrollbars_dirty = false;  // some descendant has scrollbars_dirty set
  bool has_computed = false;
  bool generated = false;
  bool document = false;                // an ElementDocument (set by its constructor)
  bool overlay = false;                 // drawn and hit above the whole document (an open drop-down)               // a non-DOM child: not moved by its parent's scrolling
  // Elements of this subtree, itself included, whose computed position is absolute or fixed; the
  // layout looks for absolutely positioned boxes only in subtrees that hold some.
  int absolute_boxes = 0;
  bool update_hook = true;              // OnUpdate may do work (cleared once the default one has run)
  bool subtree_update_hooks = true;     // this element or a descendant has update_hook set
  std::vector<const StyleRule*> matched_rules;
  std::uint64_t matched_generation = ~0ull;
  LayoutState layout;
  PaintedGeometry geometry;
  std::vector<ListenerEntry> listeners;
  String cached_font_family;
  TransformPtr last_transform;
};

// Private operations the engine passes need on elements.
struct ElementFriend {
  static void DirtyStyle(Element* e, bool descendants) { e->DirtyStyle(descendants); }
  static void DirtyLayout(Element* e) { e->DirtyLayout(); }
  // Marks the computed values of the element and its descendants for recomputing while their
  // matched rules stand (a new dp ratio changes lengths, not which rules apply).
  static void DirtyComputedValues(Element* e) {
    for (Element* p = e->GetParentNode(); p && !p->internals().child_style_dirty; p = p->GetParentNode())
      p->internals().child_style_dirty = true;
    MarkComputedValuesDirty(e);
  }
  static bool GetIntrinsicDimensions(Element* e, Vector2f& d) { return e->GetIntrinsicDimensions(d); }
  static void OnUpdate(Element* e) { e->OnUpdate(); }
  // Keeps the ancestors' counts of absolutely positioned boxes when the element's own changes
  // by delta or a subtree holding delta of them is attached (detached: negative).
  static void AddAbsoluteBoxes(Element* e, int delta) {
    if (delta == 0) return;
    for (; e; e = e->GetParentNode()) e->internals().absolute_boxes += delta;
  }
  // Marks the element and its ancestors as holding update work again.
  static void AddUpdateHooks(Element* e) {
    for (; e; e = e->GetParentNode()) e->internals().subtree_update_hooks = true;
  }
  static void OnLayout(Element* e) { e->OnLayout(); }
  static void OnRender(Element* e) { e->OnRender(); }
  static void OnPropertyChange(Element* e) { e->OnPropertyChange(); }
  static void ProcessDefaultAction(Element* e, Event& ev) { e->ProcessDefaultAction(ev); }
  static bool IsTextInput(const Element* e) { return e->IsTextInput(); }
  static bool HandlesKey(const Element* e, int key) { return e->HandlesKey(key); }
  static Context*& DocumentContext(ElementDocument* d) { return d->context_; }
  static Element*& LastFocus(ElementDocument* d) { return d->last_focus_; }

 private:
  static void MarkComputedValuesDirty(Element* e) {
    Element::Internals& in = e->internals();
    in.style_dirty = true;
    const int n = e->GetNumChildren(true);
    if (n > 0) in.child_style_dirty = true;
    for (int i = 0; i < n; ++i) MarkComputedValuesDirty(e->GetChild(i));
  }
};

inline bool IsTextNode(const Element* e) {
  // The length and the first character rule out nearly every other tag without a compare.
  const String& tag = e->GetTagName();
  return tag.size() == 5 && tag[0] == '#' && tag[1] == 't' && tag[2] == 'e' && tag[3] == 'x' && tag[4] == 't';
}

}  // namespace uie
