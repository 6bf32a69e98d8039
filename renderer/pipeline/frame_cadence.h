// What the workload thread decides for each workload before any GPU work: its render settings,
// which framebuffers hold scenes the present thread may show, the key framebuffer to interpolate,
// and how many display frames it yields at which weights.
#pragma once

#include <cstdint>
#include <functional>

#include "renderer/core/user_configuration.h"
#include "renderer/dl/draw_data.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/math/vector.h"
#include "renderer/pipeline/frame_shared_resources.h"

namespace Zaph {

// The render settings of one workload.
struct WorkloadParams {
    Float4 resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t downsampleMultiplier = 1;
    float sourceAspect = 1.0f;
    float targetAspect = 1.0f;
    float aspectScale = 1.0f;
    float extendedFraction = 0.0f;
    uint32_t targetRate = 0;
    uint8_t enhancementFlags[2] = {0, 0};
};

// The window and display the settings are applied to.
struct WorkloadDisplay {
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    uint32_t refreshRate = 0;
};

// The settings for a view of `viewWidth` x `viewHeight`. A view without width or height counts
// as 4:3 with 360 lines; a multiplier that is not a positive finite number counts as 1, and an
// aspect target that is not one as the source aspect. `interpolationAllowed` false forces a
// target rate of 0.
WorkloadParams computeWorkloadParams(uint32_t viewWidth, uint32_t viewHeight, const UserConfiguration &config,
                                     bool reinterpretFixULS, const WorkloadDisplay &display,
                                     bool interpolationAllowed);

// Whether the switches allow interpolation: VORNAK2_ZAPH_INTERPOLATE, else
// VORNAK2_AUTHORED_CADENCE, holding a value neither empty nor "0"; VORNAK2_DISABLE_INTERPOLATION
// holding such a value forbids it. Read from the environment once per process.
bool interpolationAllowedByEnvironment();

// What the settings step does besides computing the parameters; either may be empty.
struct WorkloadParamsHooks {
    // Empties the workload queue's framebuffer cache (called under targetMutex).
    std::function<void()> discardFramebufferCache;
    // Hands "idleWorkActive" to the idle thread.
    std::function<void(bool)> setIdleActive;
    // Whether interpolation is allowed (tests); empty reads the switches.
    std::function<bool()> interpolationAllowed;
};

// Applies the shared settings to one workload (under configMutex), publishes its scale and target
// rate, and discards every framebuffer and target when the settings ask for it.
void updateWorkloadParams(FrameSharedResources &shared, const uint32_t viewSize[4], WorkloadParams &params,
                          const WorkloadParamsHooks &hooks);

// The outcome of the scene scan over one workload's pairs.
struct SceneScan {
    KeyFramebuffer key;
    int32_t keyPairIndex = -1;
    bool anyEarly = false;
    bool anyLookup = false;
    bool selectedFound = false;
    uint32_t lastLookupAddress = 0;
};

// Rebuilds the scene and seen address lists and the fill and no-scene sets from the workload's
// pairs, newest first, and chooses the key framebuffer; takes targetMutex. Prints the pair
// diagnostics its switches ask for.
SceneScan scanScenes(const Workload &slot, FrameSharedResources &shared);

struct FrameWeights {
    float previous = 0.0f;
    float current = 1.0f;
};

// The cadence sums of the workload thread, kept from workload to workload.
class FrameCadence {
public:
    uint64_t targetAccumulator = 0;
    uint64_t sourceConsumed = 0;
    uint64_t cadenceSourceRate = 0;
    uint64_t cadenceTargetRate = 0;

    struct Plan {
        bool interpolate = false;
        uint32_t frames = 1;
        float frameTime = 1.0f / 30.0f;
    };

    // Display frames of one workload with source and target rates; `keyChosen` tells whether the
    // scene scan found a key framebuffer.
    Plan plan(uint32_t source, uint32_t target, bool held, bool keyChosen);
    // Weights of the next display frame of the planned workload.
    FrameWeights nextWeights(const Plan &plan, uint32_t source, uint32_t target, bool held, float heldWeight);
};

} // namespace Zaph
