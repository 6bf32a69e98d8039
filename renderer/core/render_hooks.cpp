/*
 * Keeps each hook in its own atomic, so threads may set and read a slot without a data race,
 * though the three are not replaced as one unit; unset slots read as null.
 */
#include "renderer/core/render_hooks.h"

#include <atomic>

namespace Zaph {

namespace {
std::atomic<InitHook> initHookSlot{nullptr};
std::atomic<DrawHook> drawHookSlot{nullptr};
std::atomic<DeinitHook> deinitHookSlot{nullptr};
}  // namespace

void setRenderHooks(InitHook initHook, DrawHook drawHook, DeinitHook deinitHook) {
    initHookSlot = initHook;
    drawHookSlot = drawHook;
    deinitHookSlot = deinitHook;
}

InitHook getInitHook() { return initHookSlot; }
DrawHook getDrawHook() { return drawHookSlot; }
DeinitHook getDeinitHook() { return deinitHookSlot; }

}  // namespace Zaph
