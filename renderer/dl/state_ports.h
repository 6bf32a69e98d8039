// Everything the State asks of the floors above it, in one record that the application fills once
// and hands over with `State::connect`: the flush's hooks, the texture cache, the GPU objects the
// framebuffer checks and render-to-RAM run on, who hears of a multisampling change, and the
// present side the screen update queues its presents on.
#pragma once

#include <cstdint>
#include <functional>

#include "renderer/dl/flush.h"
#include "renderer/dl/present_entry.h"

namespace Zaph {

struct Framebuffer;
class FramebufferManager;
class RDRAM;
class RenderWorker;
class ShaderLibrary;
class TemporaryTargetPool;
class TextureCache;

// What the GPU comparison of changed framebuffers runs on: the "Framebuffer Graphics" worker and
// the shader library (it converts into the workload's own pool), and the render-to-RAM pass's
// scratch pool.
struct FramebufferResources {
    RenderWorker *worker = nullptr;
    const ShaderLibrary *shaderLibrary = nullptr;
    TemporaryTargetPool *temporaryPool = nullptr;
};

// What the debugger's hold asks of the workload queue: wait until it processed an id, wait until
// it is idle, its slot written last, and that slot processed once more.
struct WorkloadHoldLink {
    std::function<void(uint64_t)> waitForWorkloadId;
    std::function<void()> waitForIdle;
    std::function<Workload *()> lastWrittenSlot;
    std::function<void()> repeatLastWorkload;
};

// Records into `operations` what brings the CPU's writes into a shown framebuffer into the
// targets the present thread samples, and draws them there at once (the present side takes the
// locks those targets are guarded by).
using CPUWriteDrawing = std::function<void(FramebufferManager &framebuffers, const RDRAM &rdram,
                                           Framebuffer &framebuffer, std::vector<FramebufferOperation> &operations)>;

struct StatePorts {
    // The flush's hooks (unset hooks skip their work).
    FlushLinks flush;
    // Where the draw calls' textures are hashed into (none: hash 0, nothing queued), and whether
    // its texture packs replace a texture hash (none: nothing is replaced).
    TextureCache *textures = nullptr;
    std::function<bool(uint64_t)> replacementLookup;
    FramebufferResources framebuffers;
    // Told after the State took a new sample count.
    std::function<void()> multisamplingChanged;
    // The screen update's present queue (none: nothing is presented), the debugger's hold on the
    // workload queue, and the drawing of the CPU's writes into a shown framebuffer (none: the
    // writes are not compared).
    PresentLink *present = nullptr;
    WorkloadHoldLink workloadHold;
    CPUWriteDrawing drawCPUWrites;
};

} // namespace Zaph
