/*
 * Turns the settings, the window size and a workload's framebuffer pairs into the decisions that
 * precede its drawing. Scale, aspect and target rate are computed and published under configMutex;
 * a requested discard then waits for pending frames before it destroys the targets. The scan walks
 * the pairs from last to first under targetMutex, and whether it found a key framebuffer is an
 * input to the cadence plan. The plan fixes the number of display frames, and the weights are
 * drawn once per frame, in order, because each draw advances the sums that the next plan starts
 * from.
 */
#include "renderer/pipeline/frame_cadence.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/core/switches.h"
#include "renderer/pipeline/camera_state_source.h"

namespace Zaph {

namespace {

// NaN fails isfinite and zero fails the comparison, so a value that passes can serve as a divisor
// or a scale.
bool positiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

} // namespace

WorkloadParams computeWorkloadParams(uint32_t viewWidth, uint32_t viewHeight, const UserConfiguration &config,
                                     bool reinterpretFixULS, const WorkloadDisplay &display,
                                     bool interpolationAllowed) {
    WorkloadParams params;
    uint32_t minHeight = 360;
    if (viewWidth != 0 && viewHeight != 0) {
        params.sourceAspect = static_cast<float>(viewWidth) / static_cast<float>(viewHeight);
        // The floor of 60 lines bounds the integer scale below: a view 10 lines high in a
        // 1080-line window gives 18, not 108.
        minHeight = std::max<uint32_t>(viewHeight, 60);
    } else {
        params.sourceAspect = 4.0f / 3.0f;
    }
    const float source = params.sourceAspect;

    switch (config.aspectRatio) {
    case UserConfiguration::AspectRatio::Expand:
        params.targetAspect = source;
        if (display.windowWidth != 0 && display.windowHeight != 0) {
            // Expanding never narrows the picture. A 4:3 view in a 16:9 window gets 1.778, while a
            // window narrower than the view keeps the source aspect.
            params.targetAspect = std::max(
                source, static_cast<float>(display.windowWidth) / static_cast<float>(display.windowHeight));
        }
        break;
    case UserConfiguration::AspectRatio::Manual:
        params.targetAspect = positiveFinite(config.aspectTarget) ? static_cast<float>(config.aspectTarget) : source;
        // Checked again after the narrowing, since a tiny positive double can become 0 as a float
        // and would make the aspect scale 0.
        if (!positiveFinite(params.targetAspect)) {
            params.targetAspect = source;
        }
        break;
    default:
        params.targetAspect = source;
        break;
    }

    params.extendedFraction = 0.0f;
    switch (config.extAspectRatio) {
    case UserConfiguration::AspectRatio::Expand:
        params.extendedFraction = 1.0f;
        break;
    case UserConfiguration::AspectRatio::Manual:
        if (display.windowWidth > 0 && display.windowHeight > 0) {
            // The fraction tells how far the extended aspect lies on the way from the source
            // aspect to the target aspect. With source 1.333, target 2.333 and extended 1.833 it
            // is 0.5 / 1.0 = 0.5. The comparison below also rejects a NaN and a target no wider
            // than the source, so the division has a positive divisor.
            const float d = static_cast<float>(config.extAspectTarget) - source;
            const float span = params.targetAspect - source;
            if (d > 0.0f && span > 0.0f) {
                params.extendedFraction = std::clamp(d / span, 0.0f, 1.0f);
            }
        }
        break;
    default:
        break;
    }

    float multiplier = 1.0f;
    switch (config.resolution) {
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (display.windowHeight != 0) {
            // Rounds up, so the scaled picture is at least as high as the window: 1080 lines over
            // a 240-line view give (1080 + 239) / 240 = 5. A window smaller than the view still
            // gives 1.
            multiplier = static_cast<float>(
                std::max<uint32_t>(1, (display.windowHeight + minHeight - 1) / minHeight));
        }
        break;
    case UserConfiguration::Resolution::Manual: {
        const float value = static_cast<float>(config.resolutionMultiplier);
        multiplier = positiveFinite(value) ? value : 1.0f;
        break;
    }
    default:
        break;
    }

    params.aspectScale = params.targetAspect / source;
    // Only the horizontal scale carries the aspect widening. A 4:3 view shown at 16:9 with
    // multiplier 3 gets 4 horizontally and 3 vertically.
    params.resolutionScale = {params.aspectScale * multiplier, multiplier, 0.0f, 0.0f};
    params.downsampleMultiplier = static_cast<uint32_t>(std::max<int32_t>(config.downsampleMultiplier, 1));

    uint32_t targetRate = 0;
    switch (config.refreshRate) {
    case UserConfiguration::RefreshRate::Display:
        targetRate = display.refreshRate;
        break;
    case UserConfiguration::RefreshRate::Manual:
        targetRate = static_cast<uint32_t>(std::max<int32_t>(config.refreshRateTarget, 0));
        // A display rate of 0 means no limit here, so the requested rate stands. Otherwise a
        // request for 144 on a 60 Hz display becomes 60.
        if (display.refreshRate != 0 && display.refreshRate < targetRate) {
            targetRate = display.refreshRate;
        }
        break;
    default:
        break;
    }
    // A target rate of 0 is how later steps learn that there is nothing to interpolate;
    // FrameCadence::plan then yields one frame per workload.
    params.targetRate = interpolationAllowed ? targetRate : 0;
    params.enhancementFlags[0] = reinterpretFixULS ? 1 : 0;
    params.enhancementFlags[1] = 0;
    return params;
}

bool interpolationAllowedByEnvironment() {
    // The static's initializer runs once, even with several threads calling, so later changes to
    // the switches have no effect on this answer.
    static const bool allowed = [] {
        const RendererSwitches &s = rendererSwitches();
        return (s.interpolate || s.authoredCadence) && !s.disableInterpolation;
    }();
    return allowed;
}

void updateWorkloadParams(FrameSharedResources &shared, const uint32_t viewSize[4], WorkloadParams &params,
                          const WorkloadParamsHooks &hooks) {
    bool discard = false;
    bool configChanged = false;
    bool idleActive = false;
    {
        std::lock_guard<std::mutex> lock(shared.configMutex);
        const bool discardRequest = shared.discardRequest;
        // The request is taken and cleared under the same lock, so one that arrives later is kept
        // for the next workload.
        shared.discardRequest = false;
        const WorkloadDisplay display{shared.swapChainWidth, shared.swapChainHeight, shared.refreshRate};
        // The interpolationAllowed hook runs with configMutex held and must not lock it again.
        params = computeWorkloadParams(viewSize[0], viewSize[1], shared.userConfig, shared.reinterpretFixULS, display,
                                       hooks.interpolationAllowed ? hooks.interpolationAllowed()
                                                                  : interpolationAllowedByEnvironment());
        shared.resolutionScale = params.resolutionScale;
        shared.targetRate = params.targetRate;
        // The decision is copied out because the discard waits on another thread, and configMutex
        // must not stay locked during that wait.
        discard = shared.discardFramebuffers || discardRequest;
        configChanged = shared.userConfigChanged;
        idleActive = shared.userConfig.idleWorkActive;
        if (discard) {
            shared.discardFramebuffers = false;
        }
    }

    if (discard) {
        {
            // Frames already made available are shown before their targets disappear. The
            // predicate reads frameSyncIndex anew on each wake-up, and framesStopped ends the wait
            // at shutdown, when nobody may present any more.
            std::unique_lock<std::mutex> lock(shared.frameMutex);
            shared.frameCondition.wait(lock, [&] {
                const FrameSync &sync = shared.frameSync[shared.frameSyncIndex];
                return shared.framesStopped || sync.presented >= sync.available;
            });
        }
        // The present thread's order: the targets' lock, then the renderer mutex, under which the
        // Gfx Thread's screen update draws the CPU's writes into these targets.
        std::lock_guard<std::mutex> lock(shared.targetMutex);
        std::lock_guard<std::mutex> rendererLock(shared.rendererMutex);
        if (hooks.discardFramebufferCache) {
            hooks.discardFramebufferCache();
        }
        // The cache is emptied first, then the targets, the present framebuffers and the
        // interpolated targets, all under both locks, so no holder of either lock sees a partly
        // discarded set.
        shared.targetManager.destroyAll();
        shared.presentFramebuffers.framebuffers.clear();
        shared.interpolatedTargets.clear();
    }

    // Called after the locks are released, with the value copied under configMutex, so the hook
    // may take locks of its own.
    if (configChanged && hooks.setIdleActive) {
        hooks.setIdleActive(idleActive);
    }
}

// Scene scan and its diagnostics.

namespace {

const RendererSwitches &switches() { return rendererSwitches(); }

// Running statistics of the scan, kept for the life of the process. The triangle report and the
// hold detection have separate counters and averages because each is enabled by its own switch. No
// lock guards them, so scans must not run concurrently.
struct ScanCounters {
    uint64_t workloads = 0;
    uint64_t triCounter = 0;
    float triAverage = 0.0f;
    uint64_t holdCounter = 0;
    float holdAverage = 0.0f;
    uint32_t holdStreak = 0;
};

ScanCounters &counters() {
    static ScanCounters value;
    return value;
}

struct TriangleCounts {
    uint32_t tris = 0;
    uint32_t calls = 0;
    uint32_t projections = 0;
};

TriangleCounts countSceneTriangles(const FramebufferPair &pair) {
    TriangleCounts counts;
    // Both the stored count and the vector's size bound the loops, since the count alone decides
    // how many elements belong to this workload and the size keeps the index in range.
    for (uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Projection &projection = pair.projections[p];
        if (projection.kind != ProjectionPerspective && projection.kind != ProjectionTriangle) {
            continue;
        }
        counts.projections++;
        for (uint32_t c = 0; c < projection.drawCallCount && c < projection.drawCalls.size(); c++) {
            counts.tris += projection.drawCalls[c].triangleCount;
            counts.calls++;
        }
    }
    return counts;
}

int32_t rectWidth(const FixedRect &rect) { return rect.isEmpty() ? 0 : rect.width(false, true); }
int32_t rectHeight(const FixedRect &rect) { return rect.isEmpty() ? 0 : rect.height(false, true); }

uint32_t fullRectangleCount(const FramebufferPair &pair) {
    uint32_t count = 0;
    for (uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Projection &projection = pair.projections[p];
        if (projection.kind != ProjectionRectangle) {
            continue;
        }
        for (uint32_t c = 0; c < projection.drawCallCount && c < projection.drawCalls.size(); c++) {
            const FixedRect &rect = projection.drawCalls[c].rect;
            // Nearly full width is enough: in a pair 320 wide, a rectangle of 312 counts if it is
            // at least 200 high. The cast keeps the subtraction signed, so a width below 8 does
            // not wrap.
            if (!rect.isEmpty() && rectWidth(rect) >= static_cast<int32_t>(pair.width) - 8 && rectHeight(rect) >= 200) {
                count++;
            }
        }
    }
    return count;
}

float wordAsFloat(uint32_t word) {
    float value;
    // Copies the bits instead of converting the number; memcpy avoids the undefined behaviour of
    // reading the word through a float pointer.
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

void printTriCount(const FramebufferPair &pair) {
    ScanCounters &c = counters();
    const TriangleCounts counts = countSceneTriangles(pair);
    const uint64_t n = ++c.triCounter;
    const float previousAverage = c.triAverage;
    // The first sample seeds the average, and later ones weigh 5%. With an average of 1000 and 200
    // triangles it becomes 10 + 950 = 960.
    c.triAverage = n == 1 ? static_cast<float>(counts.tris) : 0.05f * counts.tris + 0.95f * c.triAverage;
    const bool empty = pair.colorArea.isEmpty();
    // Compared with the average from before this pair, so that a sudden drop does not soften its
    // own threshold. The first 30 samples are only used to settle the average.
    const bool collapse = n > 30 && static_cast<float>(counts.tris) < 0.25f * previousAverage;
    const bool lost = empty && counts.tris >= 50;
    const char *word = nullptr;
    // The first matching word wins, so an empty colour area with at least 50 triangles is reported
    // as LOST even when it is also a collapse. Without a match a line appears only at every 240th
    // pair; the statistics advance regardless.
    if (lost) {
        word = "LOST";
    } else if (collapse) {
        word = "COLLAPSE";
    } else if (pair.fillOnly) {
        word = "FILL";
    } else if (n % 240 == 0) {
        word = "hb";
    }
    if (word == nullptr) {
        return;
    }
    uint32_t cam[CameraStateWordCount];
    readCameraState(cam);
    std::fprintf(stderr,
                 "[tri:count] %s n=%llu tris=%u calls=%u proj=%u avg=%.0f empty=%d fill=%d w=%d h=%d draw=%u "
                 "cinema=%u fog=%02X%02X%02X cam=%08X\n",
                 word, static_cast<unsigned long long>(n), counts.tris, counts.calls, counts.projections,
                 static_cast<double>(c.triAverage), empty ? 1 : 0, pair.fillOnly ? 1 : 0, rectWidth(pair.colorArea),
                 rectHeight(pair.colorArea), cam[0], cam[2], cam[15] & 0xFF, cam[16] & 0xFF, cam[17] & 0xFF, cam[6]);
}

void printRect(const FramebufferPair &pair, uint32_t index, uint32_t pairCount) {
    uint32_t cam[CameraStateWordCount];
    readCameraState(cam);
    std::fprintf(stderr,
                 "[rect] color=%08X pair=%d/%u calls=%u scene=%d empty=%d w=%d h=%d fullRects=%u draw=%u fc=%u "
                 "cinema=%u fade=%.3f fst=%u cam=%08X flash=%d/%u rgb=%02X%02X%02X fog=%02X%02X%02X skip=%u "
                 "rebuild=%u\n",
                 pair.colorAddress, static_cast<int>(index), pairCount, pair.drawCallCount,
                 pair.hasSceneProjections() ? 1 : 0, pair.colorArea.isEmpty() ? 1 : 0, rectWidth(pair.colorArea),
                 rectHeight(pair.colorArea), fullRectangleCount(pair), cam[0], cam[1], cam[2],
                 static_cast<double>(wordAsFloat(cam[5])), cam[4], cam[6], static_cast<int32_t>(cam[7]), cam[9],
                 cam[11] & 0xFF, cam[12] & 0xFF, cam[13] & 0xFF, cam[15] & 0xFF, cam[16] & 0xFF, cam[17] & 0xFF,
                 cam[29], cam[30]);
}

// Sudden collapse of a scene's triangles: a held pair keeps the present thread on its last scene.
bool detectHold(const FramebufferPair &pair) {
    // Each call adds a sample, so the scan must call this once per pair with scene projections.
    // The average runs over all such pairs, not per colour address.
    ScanCounters &c = counters();
    const TriangleCounts counts = countSceneTriangles(pair);
    const uint64_t k = ++c.holdCounter;
    const float average = c.holdAverage;
    const float tris = static_cast<float>(counts.tris);
    bool hold = false;
    // Needs 45 earlier samples and an average above 80, so that start-up and nearly empty scenes
    // do not trigger it. With an average of 1000, anything below 80 triangles counts as a
    // collapse.
    if (k > 45 && average > 80.0f && (counts.tris < 20 || 0.08f * average > tris)) {
        c.holdStreak++;
        // At most two collapsed pairs in a row are held. From the third on the low count is
        // accepted as the real scene, and the streak restarts only after a pair that is no
        // collapse.
        hold = c.holdStreak <= 2;
    } else {
        c.holdStreak = 0;
    }
    // Collapsed samples enter the average too, so a lasting drop gradually becomes the new normal
    // level.
    c.holdAverage = k == 1 ? tris : 0.05f * tris + 0.95f * c.holdAverage;
    if (hold && switches().fpsDiagnostics) {
        std::fprintf(stderr, "[tri:hold] streak=%u tris=%u avg=%.0f color=%08X\n", c.holdStreak, counts.tris,
                     static_cast<double>(c.holdAverage), pair.colorAddress);
    }
    return hold;
}

// A small set of addresses on the stack of the scan; the local full-fill set.
bool contains(const std::vector<uint32_t> &list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void setMembership(std::unordered_set<uint32_t> &set, uint32_t address, bool member) {
    if (member) {
        set.insert(address);
    } else {
        set.erase(address);
    }
}

} // namespace

SceneScan scanScenes(const Workload &slot, FrameSharedResources &shared) {
    SceneScan scan;
    const RendererSwitches &sw = switches();
    ScanCounters &c = counters();
    const uint64_t workloadCounter = ++c.workloads;
    const uint32_t pairCount = std::min<uint32_t>(slot.framebufferPairCount,
                                                  static_cast<uint32_t>(slot.framebufferPairs.size()));
    // Reused between scans to keep its capacity; it must be cleared because it still holds the
    // addresses of the last scan.
    static thread_local std::vector<uint32_t> fullFills;
    fullFills.clear();

    std::lock_guard<std::mutex> lock(shared.targetMutex);
    shared.sceneColorAddresses.clear();
    shared.seenColorAddresses.clear();
    // The test precedes the decrement, so index 0 is visited and a workload without pairs skips
    // the loop despite the unsigned index.
    for (uint32_t i = pairCount; i-- > 0;) {
        const FramebufferPair &pair = slot.framebufferPairs[i];
        const bool early = pair.allowsEarlyPresent();
        const bool scene = pair.isScene();
        const uint32_t address = pair.colorAddress;
        if (sw.interpolationDiagnostics && workloadCounter <= 20) {
            std::fprintf(stderr,
                         "[zaph:pair] workload=%u pair=%d/%u color=%08X width=%u siz=%u rect_empty=%d early=%d "
                         "scene=%d fill=%d\n",
                         static_cast<uint32_t>(workloadCounter), static_cast<int>(i), pairCount, address, pair.width,
                         pair.colorSiz, pair.colorArea.isEmpty() ? 1 : 0, early ? 1 : 0, scene ? 1 : 0,
                         pair.fillOnly ? 1 : 0);
        }
        const bool sceneProjections = pair.hasSceneProjections();
        if (sw.triangleCount && sceneProjections) {
            printTriCount(pair);
        }
        if (sw.pairTrace) {
            printRect(pair, i, pairCount);
        }
        // Pairs that cover no area appear in the diagnostics above but affect neither the lists,
        // the sets nor the key.
        if (pair.colorArea.isEmpty()) {
            continue;
        }
        // Insertion succeeds only for the first pair met with this address, which is the last one
        // drawn in the workload.
        const bool newest = shared.seenColorAddresses.insert(address).second;
        const bool fullFill = pair.isFullScreenFill();
        // A full-screen fill that comes last hides whatever was drawn to the address before it, so
        // earlier scene pairs of that address are not listed.
        if (newest && fullFill) {
            fullFills.push_back(address);
        }
        // detectHold stands last in the condition because it advances the statistics; pairs
        // without scene projections must not count as samples.
        const bool hold = sw.triangleHold && sceneProjections && detectHold(pair);
        if (scene && !hold && !contains(fullFills, address) && !contains(shared.sceneColorAddresses, address)) {
            shared.sceneColorAddresses.push_back(address);
        }
        scan.anyEarly |= early;
        if (sw.pairTrace) {
            std::fprintf(stderr, "[pair] color=%08X pair=%d/%u calls=%u scene=%d fillRectOnly=%d fullFill=%d newest=%d\n",
                         address, static_cast<int>(i), pairCount, pair.drawCallCount, sceneProjections ? 1 : 0,
                         fullFill ? 1 : 0, pair.fillOnly ? 1 : 0, newest ? 1 : 0);
        }
        // Only the newest pair of an address moves its state. An older pair would push this
        // workload's own result into the previous sets and lose that of the workload before.
        // Addresses without a pair here keep their membership.
        if (newest) {
            const bool wasFill = shared.fillAddresses.count(address) != 0;
            const bool wasNoScene = shared.noSceneAddresses.count(address) != 0;
            setMembership(shared.previousFillAddresses, address, wasFill);
            setMembership(shared.previousNoSceneAddresses, address, wasNoScene);
            setMembership(shared.fillAddresses, address, pair.fillOnly && pair.drawCallCount > 0);
            setMembership(shared.noSceneAddresses, address, !sceneProjections && pair.drawCallCount > 0);
        }
        // The search ends at the first early-presentable pair whose framebuffer is selected for
        // presentation. Until then each failed lookup still updates lastLookupAddress and
        // anyLookup, which show how far the search got.
        if (early && !scan.key.valid) {
            Framebuffer *framebuffer = shared.presentFramebuffers.find(address);
            scan.lastLookupAddress = address;
            if (framebuffer != nullptr) {
                scan.anyLookup = true;
                if (framebuffer->selectedForPresent) {
                    scan.selectedFound = true;
                    scan.key = {address, pair.width, pair.colorSiz, true};
                    scan.keyPairIndex = static_cast<int32_t>(i);
                }
            }
        }
    }
    return scan;
}

FrameCadence::Plan FrameCadence::plan(uint32_t source, uint32_t target, bool held, bool keyChosen) {
    Plan result;
    if (target != 0) {
        result.interpolate = !held && source != 0 && target > source && keyChosen;
        // Leftover time has meaning only within an unbroken run at the same two rates. A held
        // workload, a missing key or a changed rate therefore starts the sums from zero. A target
        // of 0 leaves them untouched.
        if (!(result.interpolate && source == cadenceSourceRate && target == cadenceTargetRate)) {
            targetAccumulator = 0;
            sourceConsumed = 0;
            cadenceSourceRate = source;
            cadenceTargetRate = target;
        }
    }
    if (result.interpolate) {
        // The sums count time in units of 1 / (source * target) seconds: a workload adds target
        // units and a display frame uses source units. At 24 to 60, the first workload gives 60 /
        // 24 = 2 frames with 12 units left over, the second (120 - 48) / 24 = 3, so five frames
        // cover two workloads.
        targetAccumulator += target;
        // The minimum keeps the unsigned difference from wrapping, and source is nonzero because
        // interpolate requires it.
        result.frames = static_cast<uint32_t>((targetAccumulator - std::min(sourceConsumed, targetAccumulator)) / source);
        result.frameTime = 1.0f / static_cast<float>(target);
    } else {
        result.frames = 1;
        result.frameTime = source != 0 ? 1.0f / static_cast<float>(source) : 0.033333335f;
    }
    return result;
}

FrameWeights FrameCadence::nextWeights(const Plan &plan, uint32_t source, uint32_t target, bool held,
                                       float heldWeight) {
    FrameWeights weights;
    if (plan.interpolate) {
        // Signed: at a workload's first frame the sum of consumed source time plus one target
        // period lies below the accumulated target time.
        auto weight = [&] {
            // At 20 to 60, the three frames of a workload run from 0 to 0.333, 0.333 to 0.667 and
            // 0.667 to 1. In the second workload at 24 to 60, the first numerator is 48 + 60 - 120
            // = -12, which the clamp turns into 0.
            const int64_t numerator = static_cast<int64_t>(sourceConsumed + target) - static_cast<int64_t>(targetAccumulator);
            return std::clamp(static_cast<float>(numerator) / static_cast<float>(target), 0.0f, 1.0f);
        };
        weights.previous = weight();
        // Must stand between the two calls, as the lambda reads the member anew. It also means one
        // call per planned frame: a skipped call would leave its time over and lengthen the next
        // plan.
        sourceConsumed += source;
        weights.current = weight();
    } else if (held) {
        // A weight that is not finite shows the current frame alone. Without interpolation or hold
        // the defaults do the same.
        const float w = std::isfinite(heldWeight) ? heldWeight : 1.0f;
        weights.current = w;
        weights.previous = 1.0f - w;
    }
    return weights;
}

} // namespace Zaph
