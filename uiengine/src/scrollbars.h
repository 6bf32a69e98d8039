// Generated scrollbars of scroll containers: "scrollbarvertical" with "slidertrack",
// "sliderbar", "sliderarrowdec" and "sliderarrowinc", styled by the document's style sheet.
#pragma once

#include "uiengine/element.h"

namespace uie {

class Context;

// The step between style and layout: adds or removes the generated scrollbars of the elements
// below `root` whose overflow changed in the style pass. True when it made or removed any (the
// new elements still need their style).
bool GenerateScrollbars(Element* root);
// Places the scrollbar parts after layout or a scroll.
void PlaceScrollbars(Element* e);
// Starts dragging when the press is on a slider bar (or pages when on the track).
bool BeginScrollbarDrag(Context& context, Element* pressed, Vector2f mouse);
void DragScrollbar(Element* bar, float grab, Vector2f mouse);

}  // namespace uie
