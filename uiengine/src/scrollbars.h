// Generated scrollbars of scroll containers: "scrollbarvertical" with "slidertrack",
// "sliderbar", "sliderarrowdec" and "sliderarrowinc", styled by the document's style sheet.
#pragma once

#include "uiengine/element.h"

namespace uie {

class Context;

// Adds or removes the generated scrollbar after a change of the element's overflow.
void SyncScrollbars(Element* e);
// Places the scrollbar parts after layout or a scroll.
void PlaceScrollbars(Element* e);
// Starts dragging when the press is on a slider bar (or pages when on the track).
bool BeginScrollbarDrag(Context& context, Element* pressed, Vector2f mouse);
void DragScrollbar(Element* bar, float grab, Vector2f mouse);

}  // namespace uie
