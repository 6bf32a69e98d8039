// Layout: the box model shared by the formatting contexts, and the driver that lays out a
// document, its absolutely positioned boxes and its scroll containers.
#pragma once

#include "uiengine/src/element_internals.h"

namespace uie {

// The resolved box of an element before its size is known: margins, borders and padding, and
// the content-box sizes its style makes definite (negative: auto).
struct BoxSizes {
  Box box;
  float width = -1.0f, height = -1.0f;
  float min_width = 0.0f, max_width = 1e30f, min_height = 0.0f, max_height = 1e30f;
  bool margin_auto[4] = {};
  float padding_border_x = 0.0f, padding_border_y = 0.0f;
  float MarginX() const { return box.Edge(BoxArea::Margin, BoxEdge::Left) + box.Edge(BoxArea::Margin, BoxEdge::Right); }
  float MarginY() const { return box.Edge(BoxArea::Margin, BoxEdge::Top) + box.Edge(BoxArea::Margin, BoxEdge::Bottom); }
  float ClampWidth(float w) const { return std::max(min_width, std::min(w, max_width)); }
  float ClampHeight(float h) const { return std::max(min_height, std::min(h, max_height)); }
};

class LayoutEngine {
 public:
  // Boxes nested deeper than this (the document is level 1) are neither laid out nor painted.
  static constexpr int kMaxDepth = 256;
  static void FormatDocument(ElementDocument* document, Vector2f viewport);
  // Lays out an element and its subtree for the constraints; returns the border-box size.
  // Offsets of its children are set; its own offset is left to the caller.
  static Vector2f LayoutBox(Element* e, const LayoutConstraints& constraints);
  // The border-box size LayoutBox would give, for a caller that lays the element out again
  // afterwards: within one layout pass, a size already found for the same constraints is given
  // again without laying it out (its boxes stay as the last layout left them).
  static Vector2f MeasureBox(Element* e, const LayoutConstraints& constraints);
  static BoxSizes BuildBox(Element* e, float containing_width, float containing_height);
  // Border-box width of the element's max-content and min-content sizes.
  static float MaxContentWidth(Element* e, float containing_width, float containing_height);
  static float MinContentWidth(Element* e, float containing_width, float containing_height);
  // `specified`: false for the content's own size, regardless of the box's width properties.
  static float IntrinsicWidth(Element* e, float containing_width, float containing_height, bool min, bool specified = true);
  // The relative-position shift of a box.
  static Vector2f RelativeOffset(const Element* e, float containing_width, float containing_height);
  static bool IsBlockLevel(const Element* e);
  static bool IsFlowChild(const Element* e);  // takes part in normal flow or flex layout

 private:
  static float ComputeIntrinsicWidth(Element* e, float containing_width, float containing_height, bool min, bool specified);
  static void LayoutAbsolutes(Element* containing_block);
};

class BlockFormattingContext {
 public:
  // Lays out the children of a block container; returns the height of its content. Vertical
  // margins collapse (CSS 2 §8.3.1); the container's own margin struts are set in its layout
  // state, with the margins of its first and last children when they adjoin.
  static float Layout(Element* e, float content_width, float content_height, const LayoutConstraints& constraints);
  static float IntrinsicWidth(Element* e, float content_height, bool min);
};

class InlineFormattingContext {
 public:
  // The line boxes of a run of inline-level children of `block`, laid out piece by piece: a
  // block-level box inside an inline box (CSS 2 §9.2.1.1) ends the lines before it and is
  // handed to the caller to place in its block flow; the lines go on after it.
  class Lines {
   public:
    // `run` is read until Finish and must stay as it is until then.
    Lines(Element* block, const std::vector<Element*>& run, float content_width, float content_height);
    ~Lines();
    // Lays out line boxes from `origin` (relative to the block's border box) up to the next
    // block inside an inline box or the end of the run; returns the height they take.
    float Next(Vector2f origin);
    // The block that ended the last lines, or null at the end of the run.
    Element* Block() const;
    // Where the caller placed that block: its border box relative to the block's border box,
    // and the left edge of the block's content box.
    void PlaceBlock(Vector2f position, Vector2f border_size, float content_left);
    // Sets the offsets of every element of the run relative to its parent.
    void Finish();

   private:
    struct State;
    std::unique_ptr<State> s_;
  };

  // Lays out a run of inline-level children of `block` in line boxes from y; returns the
  // height the lines take.
  static float Layout(Element* block, const std::vector<Element*>& run, float content_width, Vector2f origin,
                      float content_height);
  static float MaxContentWidth(Element* block, const std::vector<Element*>& run, float content_height);
  // The widest piece that cannot be broken: a word, or an atomic box at its min-content width.
  static float MinContentWidth(Element* block, const std::vector<Element*>& run, float content_height);
};

class FlexFormattingContext {
 public:
  // Lays out a single-line flex container; returns its content size (height auto when
  // content_height < 0).
  static Vector2f Layout(Element* e, const BoxSizes& sizes, float content_width, float content_height);
  static float IntrinsicWidth(Element* e, float content_width, float content_height, bool min);
};

}  // namespace uie
