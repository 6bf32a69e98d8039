// The developer inspector as an optional part of the application: its window's opening and
// closing, the events and messages it takes first, its file dialogs, the materials the flush
// matches every draw call against and the frame the flush draws. The pipeline stages link it to
// their objects at set-up and give it their calls; without one they keep an empty slot.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/dl/flush.h"

union SDL_Event;

namespace Zaph {

class Application;
class PipelineStages;
class State;

class InspectorPart {
public:
    virtual ~InspectorPart() = default;
    // Set-up, once the pipeline stages made their objects and linked the State.
    virtual void setup(Application &application, PipelineStages &stages) = 0;
    // Before the present thread stops, under the slot's lock: the window leaves the slot.
    virtual void stop() = 0;
    // The calls below on the window are made under the slot's lock; `shown` is read without it.
    virtual bool open() const = 0;
    virtual bool shown() const = 0;
    virtual void openWindow(Application &application) = 0;
    // Takes the window out of the slot; destroyClosed frees it.
    virtual void closeWindow() = 0;
    // Outside the slot's lock: frees a window that was closed once the present thread finished the
    // frame that may have drawn it (the GPU may still read its buffers and images until then).
    virtual void destroyClosed(PipelineStages &stages) = 0;
    virtual bool consumes(SDL_Event *event) = 0;
    virtual bool consumesMessage(uint32_t message, uint64_t wParam, int64_t lParam) = 0;
    // Whether one of its file dialogs is open (events then stay with the dialog).
    virtual bool dialogOpen() = 0;
    // On the display-list thread, before each display list and screen update.
    virtual void followApplication() = 0;
    // The flush's part (display-list thread): the materials of the presets a call matches, and
    // the frame of the window's editor.
    virtual void matchMaterials(const DrawCall &call, const CallTile *tiles, uint32_t tileCount,
                                std::vector<FlushMaterial> &out) = 0;
    virtual void drawInFlush(State &state) = 0;
};

} // namespace Zaph
