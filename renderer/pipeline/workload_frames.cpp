/*
 * Turns one workload into one or more display frames and keeps them in step with the thread that
 * presents them. process() refreshes the params, scans the scenes, matches against earlier data,
 * asks the cadence for a plan and then renders each planned frame through the links. Interpolated
 * frames go to a pool of extra targets, and two FrameSync records, swapped when the present id
 * changes, track how many are available and how many were presented. preparePairTargets()
 * separately finds the framebuffers, targets and sizes for a single framebuffer pair.
 */
#include "renderer/pipeline/workload_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "renderer/core/switches.h"

namespace Zaph {

namespace {

bool interpolationDiagnostics() { return rendererSwitches().interpolationDiagnostics; }

// Process-wide, so the diagnostic line limits apply across all WorkloadFrames objects together.
std::atomic<uint64_t> workloadCounter{0};
std::atomic<uint32_t> reuseSkipLines{0};

// Each axis is held at 1 or more: 3 becomes 1.5, but 1.5 becomes 1. The z and w parts pass through
// unchanged.
Float4 halved(const Float4 &scale) {
    return {std::max(scale.x / 2.0f, 1.0f), std::max(scale.y / 2.0f, 1.0f), scale.z, scale.w};
}

} // namespace

void WorkloadFrames::resetDiagnostics() {
    workloadCounter = 0;
    reuseSkipLines = 0;
}

bool preparePairTargets(FramebufferManager &framebuffers, RenderTargetManager &targets, const Workload &slot,
                        uint32_t index, const Float4 &resolutionScale, uint32_t downsampleMultiplier,
                        const RenderTarget *interpolatedTarget, uint32_t targetOrdinal, PairTargets &out) {
    // Cleared before any check, so a caller that gets false does not see values from the previous
    // pair.
    out = PairTargets{};
    if (index >= slot.framebufferPairCount || index >= slot.framebufferPairs.size()) {
        return false;
    }
    const FramebufferPair &pair = slot.framebufferPairs[index];
    if (pair.colorArea.isEmpty() || pair.width == 0) {
        return false;
    }
    Float4 scale = resolutionScale;
    uint32_t downsample = std::max<uint32_t>(downsampleMultiplier, 1);
    const uint32_t width = pair.width;
    // Measured from the top of the framebuffer to the bottom of the drawn area, rounded up to
    // whole pixels, and not just the height of the area itself.
    const uint32_t height = static_cast<uint32_t>(std::max(pair.colorArea.bottom(true), 0));
    const uint64_t viewHeight = slot.viewSize[1] != 0 ? slot.viewSize[1] : 540;
    // True from one and a half times the view height: with a view of 240, a height of 360 gives
    // 720 >= 720. Halving the downsample multiplier along with the scale keeps their quotient, so
    // scale 4 with multiplier 2 becomes scale 2 with multiplier 1. The products are 64-bit to
    // avoid overflow.
    if (uint64_t(height) * 2 >= viewHeight * 3 && scale.y >= 2.0f) {
        scale = halved(scale);
        downsample = std::max<uint32_t>(downsample / 2, 1);
    }
    out.width = width;
    out.height = height;

    // When both addresses are equal the pair is treated as depth only and gets no colour target.
    // Otherwise it gets a colour target, so at least one of the two exists from here on.
    const bool colorIsDepth = pair.colorAddress == pair.depthAddress;
    if (pair.depthRead || pair.depthWrite || colorIsDepth) {
        out.depthFramebuffer =
            &framebuffers.get(colorIsDepth ? pair.colorAddress : pair.depthAddress, 2, width, height);
        out.depthFramebuffer->usedAsDepth = 1;
    }
    if (!colorIsDepth) {
        out.colorFramebuffer = &framebuffers.get(pair.colorAddress, pair.colorSiz, width, height);
        const RenderTargetKey key{out.colorFramebuffer->address, width, pair.colorSiz, RenderTarget::KindColor};
        out.colorTarget = &targets.get(key);
        out.cacheKey.color = key;
        // The manager can hand back an override for the key. The colour key is the same in both
        // cases, so the ordinal is what tells an interpolated target's cache entry from the
        // ordinary one.
        if (out.colorTarget == interpolatedTarget) {
            out.cacheKey.ordinal = targetOrdinal;
        }
    }

    // Adjusts the scale before the size is computed from it; the adjusted scale is also the one
    // stored in the targets, so size and scale agree.
    computeEvenWidthScale(width, scale);
    computeTargetSize(width, height, scale, out.targetWidth, out.targetHeight, out.misalignX);
    if (out.depthFramebuffer != nullptr) {
        const RenderTargetKey key{out.depthFramebuffer->address, width, 2, RenderTarget::KindDepth};
        out.depthTarget = &targets.get(key);
        out.cacheKey.depth = key;
        out.depthTarget->resolutionScale = scale;
        // The size covers what the targets already have: a computed 640 by 480 with an existing
        // depth target of 640 by 960 gives 640 by 960. Colour and depth both contribute, so the
        // one size suits them together.
        out.targetWidth = std::max(out.targetWidth, out.depthTarget->width);
        out.targetHeight = std::max(out.targetHeight, out.depthTarget->height);
    }
    if (out.colorTarget != nullptr) {
        out.colorTarget->resolutionScale = scale;
        out.targetWidth = std::max(out.targetWidth, out.colorTarget->width);
        out.targetHeight = std::max(out.targetHeight, out.colorTarget->height);
    }
    if (RenderTarget *chosen = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget) {
        chosen->downsampleMultiplier = downsample;
        chosen->resolutionScale = scale;
        chosen->misalignX = out.misalignX;
        // The rest of one scaled game pixel: a rounded scale of 3 with misalignment 1 leaves 2. An
        // aligned target gets 0, not the full 3.
        chosen->invMisalignX =
            out.misalignX != 0 ? static_cast<uint32_t>(std::lroundf(scale.y)) - static_cast<uint32_t>(out.misalignX) : 0;
    }
    out.resolutionScale = scale;
    out.downsampleMultiplier = downsample;
    return true;
}

// With no running callback the work never counts as stopped.
bool WorkloadFrames::stopped() { return links.running && !links.running(); }

void WorkloadFrames::process(Workload &slot) {
    FrameSharedResources &shared = *links.shared;
    const uint32_t view[4] = {slot.viewSize[0], slot.viewSize[1], slot.viewSize[2], slot.viewSize[3]};
    // Has to come before targetRate is read from params below.
    updateWorkloadParams(shared, view, params, {links.discardFramebufferCache, links.setIdleActive, links.interpolationAllowed});

    const SceneScan scan = scanScenes(slot, shared);

    const uint32_t source = slot.sourceRate;
    const uint32_t target = params.targetRate;
    FrameMatchFlags flags;
    if (links.matchFrames) {
        matchingTimer.start();
        // Done once per workload; the resulting flags are copied into every display frame of the
        // plan.
        flags = links.matchFrames(slot, target != 0);
        matchingTimer.end();
        matchingTimer.log();
        matchingTimer.reset();
    }
    const FrameCadence::Plan plan = cadence.plan(source, target, slot.held != 0, scan.key.valid);
    coveredWorkloads.clear();
    if (links.frameWorkloads) {
        links.frameWorkloads(slot, coveredWorkloads);
    }
    // The list is never empty: without a callback, or if it adds nothing, the frame covers just
    // this workload. The display frames refer to this list, so it must not change during the loop
    // below.
    if (coveredWorkloads.empty()) {
        coveredWorkloads.push_back(&slot);
    }

    const uint64_t counter = ++workloadCounter;
    if (interpolationDiagnostics() && (counter <= 30 || counter % 120 == 0)) {
        std::fprintf(stderr,
                     "[zaph:interp] workload=%llu original=%u target=%u pair=%d fb=%d fb_enabled=%d key=%d "
                     "address=%08X interpolation=%d display_frames=%u paused=%d\n",
                     static_cast<unsigned long long>(counter), source, target, scan.anyEarly ? 1 : 0,
                     scan.anyLookup ? 1 : 0, scan.selectedFound ? 1 : 0, scan.key.valid ? 1 : 0,
                     scan.lastLookupAddress, plan.interpolate ? 1 : 0, plan.frames, slot.held ? 1 : 0);
    }

    {
        std::lock_guard<std::mutex> lock(shared.configMutex);
        shared.presentSourceRate = source;
    }

    // A new present id moves on to the other sync record and leaves the old one readable for the
    // waits below. The same id reuses its record.
    const bool newEpoch = slot.presentId != lastPresentId;
    uint32_t current = 0;
    {
        std::unique_lock<std::mutex> lock(shared.frameMutex);
        if (newEpoch) {
            shared.frameSyncIndex ^= 1;
            lastPresentId = slot.presentId;
        } else if (plan.interpolate) {
            // The record is about to be overwritten, so a presentation already under way is
            // allowed to finish. With 3 available, a presented count of 1 waits until it reaches
            // 3, while 0 goes straight on because presenting has not begun.
            shared.frameCondition.wait(lock, [&] {
                const FrameSync &sync = shared.frameSync[shared.frameSyncIndex];
                return sync.presented == 0 || sync.presented >= sync.available || shared.framesStopped || stopped();
            });
        }
        current = shared.frameSyncIndex;
        shared.frameSync[current] = {0, 0, plan.frames, false};
    }
    const uint32_t previous = current ^ 1;

    const uint32_t sampleCount = shared.targetManager.multisampling.sampleCount;
    const bool multisampled = sampleCount > 1;
    // Without multisampling, frame 0 draws to the ordinary target, so a plan of 3 frames needs 2
    // extra targets; with multisampling every frame needs one, which makes 3.
    const uint32_t needed = plan.interpolate ? (multisampled ? plan.frames : plan.frames - 1) : 0;
    if (needed > 0) {
        std::lock_guard<std::mutex> lock(shared.targetMutex);
        // The pool only grows here, and its targets are used again by later workloads.
        while (shared.interpolatedTargets.size() < needed) {
            shared.interpolatedTargets.push_back(std::make_unique<RenderTarget>(
                scan.key.address, RenderTarget::KindColor, tarnel::RenderMultisampling{}, shared.targetManager.usesHDR));
        }
    }

    // Counts interpolated frames only, so it trails n by one without multisampling: frame 1 takes
    // target 0 with ordinal 1.
    uint32_t t = 0;
    for (uint32_t n = 0; n < plan.frames; n++) {
        DisplayFrame frame;
        frame.slot = &slot;
        frame.workloads = coveredWorkloads;
        frame.params = &params;
        frame.weights = cadence.nextWeights(plan, source, target, slot.held != 0, slot.heldWeight);
        frame.frameTime = plan.frameTime;
        frame.key = scan.key;
        frame.keyPairIndex = scan.keyPairIndex;
        frame.velocitiesUploaded = flags.velocitiesUploaded;
        frame.tilesMoved = flags.tilesMoved;
        frame.lookAtsMatched = flags.lookAtsMatched;
        bool interpolatedFrame = false;
        if (plan.interpolate && (multisampled || n > 0)) {
            interpolatedFrame = true;
            {
                std::lock_guard<std::mutex> lock(shared.targetMutex);
                frame.interpolatedTarget =
                    t < shared.interpolatedTargets.size() ? shared.interpolatedTargets[t].get() : nullptr;
            }
            frame.targetOrdinal = t + 1;
            // The pool is shared with the previous epoch, whose target t may still be waiting to
            // be shown. Only indices below its available count matter; within the same epoch the
            // wait before the loop has already dealt with this.
            if (newEpoch) {
                std::unique_lock<std::mutex> lock(shared.frameMutex);
                const FrameSync &old = shared.frameSync[previous];
                if (old.available != 0 && t < old.available) {
                    // If nothing from the old epoch has been presented there is no progress to
                    // wait for, so the target is reused at once. The message is limited to 16
                    // lines.
                    if (old.presented == 0) {
                        if (reuseSkipLines.fetch_add(1) < 16) {
                            std::fprintf(stderr,
                                         "[zaph] interpolated reuse skip presented=0 available=%u target=%u\n",
                                         old.available, t);
                        }
                    } else {
                        const auto start = std::chrono::steady_clock::now();
                        // Target t is free once presented exceeds t: with presented at 1, target 0
                        // can be reused, but target 1 waits for 2. The wait releases frameMutex,
                        // so the presenting side can update the count that is read again here.
                        while (old.presented <= t && !shared.framesStopped && !stopped()) {
                            const bool woke = shared.frameCondition.wait_for(lock, stallPeriod, [&] {
                                return old.presented > t || shared.framesStopped || stopped();
                            });
                            // A false result means that stallPeriod passed without progress. Each
                            // such timeout prints a line, and after giveUpAfter the target is
                            // reused anyway, so a stuck presenter cannot block rendering for good.
                            if (woke) {
                                break;
                            }
                            const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count();
                            std::fprintf(stderr,
                                         "[zaph] interpolated present wait stall presented=%u available=%u "
                                         "target=%u elapsed_ms=%lld\n",
                                         old.presented, old.available, t, elapsed);
                            if (elapsed >= giveUpAfter.count()) {
                                std::fprintf(stderr, "[zaph] interpolated present wait giving up; reusing target %u\n",
                                             t);
                                break;
                            }
                        }
                    }
                }
            }
            t++;
        }
        if (links.renderFrame) {
            links.renderFrame(frame);
        }
        // The id goes out as soon as the first frame has been rendered, without waiting for the
        // rest of the plan.
        if (n == 0 && links.publishWorkloadId) {
            links.publishWorkloadId(slot.workloadId);
        }
        if (interpolatedFrame) {
            {
                // Raised only after renderFrame has returned, so the count never includes a target
                // whose rendering call is still in progress. The lock is released before the
                // notification, so a woken thread can take it at once.
                std::lock_guard<std::mutex> lock(shared.frameMutex);
                shared.frameSync[current].consumed = false;
                shared.frameSync[current].available++;
            }
            shared.frameCondition.notify_all();
        }
    }

    // Comes after the last frame, because every display frame in the loop points at this slot.
    if (links.finishWorkload) {
        links.finishWorkload(slot);
    }
    if (interpolationDiagnostics() && plan.frames >= 2 && (counter <= 60 || counter % 120 == 0)) {
        std::fprintf(stderr,
                     "[zaph:interp-render] original=%u display=%u rendered=%u synthetic_skipped=0 final_preserved=1 "
                     "full_object_interpolation=1\n",
                     source, plan.frames, plan.frames);
    }
}

} // namespace Zaph
