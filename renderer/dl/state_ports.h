// Everything the State asks of the floors above it, in one record that the application fills once
// and hands over with `State::connect`: the flush's hooks, the texture cache, the GPU objects the
// framebuffer checks and render-to-RAM run on, and who hears of a multisampling change.
#pragma once

#include <cstdint>
#include <functional>

#include "renderer/dl/flush.h"

namespace Zaph {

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
};

} // namespace Zaph
