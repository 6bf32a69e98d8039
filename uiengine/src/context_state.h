// Input and focus state of a context.
#pragma once

#include <functional>

#include "uiengine/context.h"

namespace uie {

struct ScrollAnimation {
  Element* element;
  Vector2f from, to;
  double start_time;
  double duration;
};

struct ContextState {
  Element* focus = nullptr;
  Element* hover = nullptr;
  std::vector<Element*> hover_chain;   // hovered element and its ancestors
  Element* active = nullptr;           // element under the pressed left button
  std::vector<Element*> active_chain;
  Element* drag = nullptr;             // draggable element under the pressed button
  bool drag_started = false;
  Vector2i drag_start_position;
  Element* scrollbar_drag = nullptr;   // slider bar being dragged
  float scrollbar_drag_grab = 0.0f;
  Vector2i mouse_position;
  bool mouse_inside = false;
  std::function<double()> clock;
  std::vector<ScrollAnimation> scroll_animations;
  // Called when an element leaves the tree, so the state never points at it.
  void Forget(Element* subtree_root);
};

}  // namespace uie
