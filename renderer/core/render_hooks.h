// The slots for the hooks an upper layer (the UI) attaches to the renderer: called at set-up,
// once per presented frame, and at the end.
#pragma once

namespace tarnel {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
}  // namespace tarnel

namespace Zaph {

using InitHook = void (*)(tarnel::RenderInterface*, tarnel::RenderDevice*);
using DrawHook = void (*)(tarnel::RenderCommandList*, tarnel::RenderFramebuffer*);
using DeinitHook = void (*)();

void setRenderHooks(InitHook initHook, DrawHook drawHook, DeinitHook deinitHook);
InitHook getInitHook();
DrawHook getDrawHook();
DeinitHook getDeinitHook();

}  // namespace Zaph
