// The Debugger: an overlay with the outlines of every element's box and the tag, id and box
// of the element under the mouse.
#pragma once

namespace uie {
class Context;
}

namespace uie::Debugger {

// Attaches the overlay to a context (hidden at first); false without a context.
bool Initialise(Context* context);
void Shutdown();
void SetVisible(bool visible);
bool IsVisible();

}  // namespace uie::Debugger
