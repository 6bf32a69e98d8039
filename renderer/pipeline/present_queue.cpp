/*
 * Shows finished frames from a thread of its own, fed through a ring of four entries. The producer
 * fills the slot from beginEntry and publishes it with advanceWriteCursor; presentThreadLoop takes
 * it, waits for its workload and hands it to present, which picks a render target or RAM image
 * that composeAndPresent draws into the swap chain. cursorMutex guards the write, present and free
 * cursors. An entry's id is published even if it is skipped, unless the queue is stopping, so
 * waitForPresentId does not hang. Where targetMutex and rendererMutex are held together,
 * targetMutex is taken first.
 */
#include "renderer/pipeline/present_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/core/render_hooks.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/switches.h"
#include "renderer/framebuffers/thread_utilities.h"
#include "renderer/pipeline/camera_state_source.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/pipeline/present_selection.h"
#include "renderer/pipeline/present_viewport.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

namespace {

std::atomic<uint64_t> presentDiagnosticCounter{0};
std::atomic<uint64_t> presentTraceCounter{0};

bool inSet(const std::unordered_set<uint32_t> &set, uint32_t value) { return set.count(value) != 0; }
bool inList(const std::vector<uint32_t> &list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

float wordAsFloat(uint32_t word) {
    float value;
    // Copies the bits, since reading the word through a float pointer would break the aliasing
    // rules: 0x3F800000 becomes 1.0.
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

void barrier(tarnel::RenderCommandList *list, uint32_t stages, tarnel::RenderTexture *texture,
             tarnel::RenderTextureLayout layout) {
    const tarnel::RenderTextureBarrier b{texture, layout};
    list->barriers(stages, nullptr, 0, &b, 1);
}

} // namespace

void PresentCompositor::draw(const Params &p) {
    const ShaderLibrary &library = *p.library;
    const tarnel::RenderSampler *chosenSampler = nullptr;
    const tarnel::RenderPipeline *pipeline = nullptr;
    const tarnel::RenderPipelineLayout *layout = nullptr;
    if (p.filtering == 0) {
        chosenSampler = library.nearestSamplers.borderBorder.get();
        pipeline = library.videoInterfaceNearestPipeline.get();
        layout = library.videoInterfaceNearestLayout.get();
    } else if (p.filtering == 2) {
        chosenSampler = library.linearSamplers.borderBorder.get();
        pipeline = library.videoInterfacePixelScalingPipeline.get();
        layout = library.videoInterfacePixelScalingLayout.get();
    } else {
        chosenSampler = library.linearSamplers.borderBorder.get();
        pipeline = library.videoInterfaceLinearPipeline.get();
        layout = library.videoInterfaceLinearLayout.get();
    }
    // The sampler is handed over when the set is made, so a different one needs a new set. Going
    // between linear and pixel scaling keeps the sampler and thus the set.
    if (descriptorSet == nullptr || sampler != chosenSampler) {
        descriptorSet = std::make_unique<PresentDescriptorSet>(chosenSampler, p.device);
        sampler = chosenSampler;
    }
    if (descriptorSet->get() != nullptr) {
        // Rewriting the set on each draw is possible because recordComposition, the caller, waits
        // for the GPU before it returns, so no earlier draw still uses it.
        descriptorSet->get()->setTexture(descriptorSet->gInput, p.texture, tarnel::RenderTextureLayout::SHADER_READ);
    }
    tarnel::RenderViewport viewport;
    tarnel::RenderRect scissor;
    const uint32_t factor = std::max<uint32_t>(p.factor, 1);
    computePresentViewport(*p.swapChain, p.vi, p.resolutionScale, factor, p.removeBlackBorders, viewport, scissor);
    p.commandList->setViewports(&viewport, 1);
    p.commandList->setScissors(&scissor, 1);
    p.commandList->setPipeline(pipeline);
    p.commandList->setGraphicsPipelineLayout(layout);
    p.commandList->setGraphicsDescriptorSet(descriptorSet->get(), 0);
    const std::array<uint32_t, 4> view = p.vi.viewRectangle();
    // The view corner moves into pixels of the texture being sampled: a corner at 8 with scale 4
    // and factor 2 lands at 16. The order of the five floats has to match the push-constant block
    // of the shaders.
    const float constants[5] = {static_cast<float>(view[0]) * p.resolutionScale.x / static_cast<float>(factor),
                                static_cast<float>(view[1]) * p.resolutionScale.y / static_cast<float>(factor),
                                static_cast<float>(p.textureWidth), static_cast<float>(p.textureHeight),
                                p.vi.gamma()};
    p.commandList->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
    p.commandList->drawInstanced(3, 1, 0, 0);
}

PresentQueue::~PresentQueue() {
    // The thread has to be gone before the hooks, semaphores and framebuffers it uses are
    // released.
    stop();
    {
        std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
        overlayHooks.clear();
    }
    compositor.descriptorSet.reset();
    presentSemaphores.clear();
    acquireSemaphore.reset();
    swapChainFramebuffers.clear();
}

void PresentQueue::setup(const External &value) {
    external = value;
    // Set before the thread starts; otherwise its loop could find false and end at once.
    running = true;
    thread = std::thread([this] { presentThreadLoop(); });
}

// Tolerates a second call and one before setup: shared is checked for null and the thread for
// joinable.
void PresentQueue::stop() {
    running = false;
    {
        // Taking the mutex after clearing the flag closes a gap: a waiter that tested its
        // condition before the change is by now asleep and receives the notify, and a later one
        // sees running false. Without it the thread could sleep on and join would hang.
        std::lock_guard<std::mutex> lock(cursorMutex);
    }
    cursorCondition.notify_all();
    // The present thread may also be asleep on frameCondition in interpolatedSource, which the
    // cursor notify does not reach.
    if (external.shared != nullptr) {
        external.shared->stopFrameWaits();
    }
    if (thread.joinable()) {
        thread.join();
    }
    {
        // The same handshake for callers of waitForPresentId, done last because no further id can
        // come once the thread has ended.
        std::lock_guard<std::mutex> lock(presentIdMutex);
    }
    presentIdCondition.notify_all();
}

uint32_t PresentQueue::writeIndex() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return writeCursor;
}

PresentEntry &PresentQueue::beginEntry() {
    // The present thread does not take the slot at the write cursor until advanceWriteCursor
    // publishes it, so apart from the operations, which have a mutex of their own, the entry is
    // filled without a lock.
    PresentEntry &entry = entryAt(writeIndex());
    {
        std::lock_guard<std::mutex> lock(operationsMutex);
        entry.framebufferOperations.clear();
    }
    entry.ramBytes.clear();
    return entry;
}

uint32_t PresentQueue::lastWrittenIndex() {
    std::lock_guard<std::mutex> lock(cursorMutex);
    return writeCursor == 0 ? 3 : writeCursor - 1;
}

void PresentQueue::advanceWriteCursor() {
    uint32_t next = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(cursorMutex);
        next = (writeCursor + 1) & 3;
        // One slot always stays unused so that a full ring differs from an empty one. With the
        // write cursor at 2 and freeCursor at 3 the caller waits until slot 3 is given back. A
        // stop ends the wait and the cursor moves on regardless.
        if (next != freeCursor || !running) {
            break;
        }
        lock.unlock();
        // Polls instead of waiting on cursorCondition, because the present thread moves freeCursor
        // without a notify.
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        // The lock was dropped since next was computed, so the value holds only if one thread
        // alone advances the write cursor.
        writeCursor = next;
    }
    cursorCondition.notify_all();
}

void PresentQueue::repeatLastPresent() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex);
        // Steps the present cursor back to the newest entry so the loop shows it again: write
        // cursor 0 gives slot 3. The entry needs rePresent set, or the loop would give its slot
        // back twice.
        presentCursor = writeCursor == 0 ? 3 : writeCursor - 1;
    }
    cursorCondition.notify_all();
}

void PresentQueue::notifyPresentId(const PresentEntry &entry) {
    {
        std::lock_guard<std::mutex> lock(presentIdMutex);
        // presentedId serves waiters under the mutex, and publishedId lets lastPresentedId read
        // without it.
        presentedId = entry.presentId;
        publishedId = entry.presentId;
    }
    presentIdCondition.notify_all();
}

uint64_t PresentQueue::lastPresentedId() { return publishedId.load(); }

void PresentQueue::waitForPresentId(uint64_t id) {
    std::unique_lock<std::mutex> lock(presentIdMutex);
    // Also returns when the queue stops, so a return does not prove that the id was presented.
    presentIdCondition.wait(lock, [&] { return presentedId >= id || !running; });
}

// The loop holds presentMutex from just after taking an entry until it is done with it, so this
// waits for the entry in progress; entries still queued are not waited for.
void PresentQueue::waitForIdle() { std::lock_guard<std::mutex> lock(presentMutex); }

void PresentQueue::withInspectorLock(const std::function<void()> &fn) {
    // The mutex is recursive, so fn may call addOverlayHook. While fn runs, recordComposition
    // cannot call the overlays and the present thread may stall there.
    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
    fn();
}

void PresentQueue::addOverlayHook(OverlayHook hook) {
    std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
    overlayHooks.push_back(std::move(hook));
}

void PresentQueue::refreshDisplayRate(uint32_t lastRefreshRate) {
    if (external.window.detectRefreshRate) {
        external.window.detectRefreshRate();
    }
    const uint32_t windowRate = external.window.getRefreshRate ? external.window.getRefreshRate() : 0;
    std::lock_guard<std::mutex> lock(external.shared->configMutex);
    // An unknown swap-chain rate is passed as 0xFFFFFFFF, so the minimum yields the window's rate:
    // 60 from the window gives 60. Without a getRefreshRate callback the result is 0.
    external.shared->refreshRate = std::min(lastRefreshRate, windowRate);
}

void PresentQueue::presentThreadLoop() {
    Thread::setCurrentThreadName("Zaph Present");
    tarnel::RenderSwapChain *swapChain = external.swapChain;
    RenderWorker *worker = external.worker;
    FrameSharedResources &shared = *external.shared;
    acquireSemaphore = external.device->createCommandSemaphore();
    // One semaphore per swap-chain image, because a present may still wait on the semaphore of one
    // image while the next image is composed.
    while (presentSemaphores.size() < swapChain->getTextureCount()) {
        presentSemaphores.push_back(external.device->createCommandSemaphore());
    }
    presentWaitSupported = external.device->getCapabilities().presentWait;
    const bool displayTiming = external.device->getCapabilities().displayTiming;
    bool swapChainValid = !swapChain->needsResize();
    uint32_t lastRefreshRate = 0xFFFFFFFFu;

    while (running) {
        uint32_t slot = 0;
        bool newerPending = false;
        {
            std::unique_lock<std::mutex> lock(cursorMutex);
            cursorCondition.wait(lock, [&] { return presentCursor != writeCursor || !running; });
            if (!running) {
                break;
            }
            // The present cursor moves on at once, but the slot remains taken until freeCursor
            // passes it below. If another entry is already waiting, this one is out of date and
            // will not be drawn.
            slot = presentCursor;
            presentCursor = (slot + 1) & 3;
            newerPending = presentCursor != writeCursor;
        }
        std::unique_lock<std::mutex> presentLock(presentMutex);
        PresentEntry &entry = entries[slot];

        if (swapChain->needsResize() || !swapChainValid) {
            if (worker->isValid()) {
                // An empty list with a fence, submitted and waited for, lets earlier work on the
                // queue finish before the swap-chain images are replaced.
                worker->commandList->begin();
                worker->commandList->end();
                worker->execute();
                worker->wait();
            }
            swapChainValid = swapChain->resize();
            // These wrap the old images; composeAndPresent makes new ones when it finds the list
            // empty.
            swapChainFramebuffers.clear();
            if (swapChainValid) {
                {
                    std::lock_guard<std::mutex> lock(shared.configMutex);
                    if (shared.swapChainWidth != swapChain->getWidth() ||
                        shared.swapChainHeight != swapChain->getHeight()) {
                        shared.swapChainWidth = swapChain->getWidth();
                        shared.swapChainHeight = swapChain->getHeight();
                        shared.swapChainChanged = true;
                    }
                }
                while (presentSemaphores.size() < swapChain->getTextureCount()) {
                    presentSemaphores.push_back(external.device->createCommandSemaphore());
                }
            }
            refreshDisplayRate(lastRefreshRate);
        } else if (external.window.detectWindowMove && external.window.detectWindowMove()) {
            refreshDisplayRate(lastRefreshRate);
        }

        if (displayTiming) {
            uint32_t rate = swapChain->getRefreshRate();
            rate = rate == 0 ? 0xFFFFFFFFu : rate;
            if (rate != lastRefreshRate) {
                const uint32_t windowRate = external.window.getRefreshRate ? external.window.getRefreshRate() : 0;
                std::lock_guard<std::mutex> lock(shared.configMutex);
                shared.refreshRate = std::min(rate, windowRate);
                lastRefreshRate = rate;
            }
        }

        // A skipped entry still waits for its workload, so its id is not published and its slot
        // not given back before that workload is done.
        const bool skip = newerPending || swapChain->isEmpty();
        if (external.waitForWorkloadId) {
            external.waitForWorkloadId(entry.workloadId);
        }
        if (!running) {
            break;
        }
        if (skip) {
            {
                std::lock_guard<std::mutex> lock(shared.frameMutex);
                // Counts the display frames of the skipped entry as shown, for whoever waits on
                // frameCondition until presented has advanced.
                FrameSync &sync = shared.frameSync[shared.frameSyncIndex];
                sync.presented = sync.displayFrames;
            }
            shared.frameCondition.notify_all();
            notifyPresentId(entry);
        } else {
            present(entry, swapChainValid);
        }

        // A repeated entry gave back its slot the first time. Moving freeCursor again would
        // release a slot that may still be queued.
        if (!entry.rePresent) {
            {
                std::lock_guard<std::mutex> lock(operationsMutex);
                if (!entry.framebufferOperations.empty()) {
                    const FramebufferOperation &first = entry.framebufferOperations.front();
                    if (first.type == FramebufferOperation::Type::WriteChanges) {
                        operationsPool.release(first.writeChanges.id);
                    }
                    entry.framebufferOperations.clear();
                }
            }
            std::lock_guard<std::mutex> lock(cursorMutex);
            freeCursor = (freeCursor + 1) & 3;
        }
    }

    // Leave no acquire pending when the swap chain is destroyed.
    if (!swapChain->isEmpty() && worker->isValid()) {
        uint32_t index = 0;
        if (swapChain->acquireTexture(acquireSemaphore.get(), &index)) {
            tarnel::RenderCommandList *list = worker->commandList.get();
            list->begin();
            barrier(list, tarnel::RenderBarrierStage::NONE, swapChain->getTexture(index),
                    tarnel::RenderTextureLayout::COLOR_WRITE);
            list->end();
            tarnel::RenderCommandSemaphore *wait = acquireSemaphore.get();
            // Waiting on the acquire semaphore in a submission consumes its signal, so the
            // semaphore is idle when it is destroyed.
            worker->commandQueue->executeCommandLists(&list, 1, &wait, 1, nullptr, 0, worker->commandFence.get());
            worker->wait();
        }
    }
}

// What one present reads of the shared configuration and the frame sync (step 1).
struct PresentQueue::PresentSettings {
    Float4 resolutionScale;
    int32_t mode = 1;
    bool removeBlackBorders = false;
    uint32_t filtering = 1;
    uint32_t presentSourceRate = 0;
    uint32_t targetRate = 0;
    // Read once, so one present works with the same frameSync record even if the shared index
    // moves on meanwhile.
    uint32_t idx = 0;
    // The shared targets' sample count, read under the shared locks.
    uint32_t sampleCount = 1;
};

// The shared framebuffers and targets are read under targetMutex and sampled under the renderer
// mutex, which the workload thread holds while it renders into them.
struct PresentQueue::SharedLocks {
    std::unique_lock<std::mutex> target;
    std::unique_lock<std::mutex> renderer;

    void release() {
        // Each lock is tested by itself because interpolatedSource gives up target early, and a
        // second release must do nothing.
        if (renderer.owns_lock()) {
            renderer.unlock();
        }
        if (target.owns_lock()) {
            target.unlock();
        }
    }
};

void PresentQueue::present(PresentEntry &entry, bool &swapChainValid) {
    FrameSharedResources &shared = *external.shared;
    // 1. The configuration and the frame-sync index.
    PresentSettings settings = presentSettings();
    // 2. The shared locks, until the image is chosen or the first frame is submitted.
    SharedLocks locks{std::unique_lock<std::mutex>(shared.targetMutex),
                      std::unique_lock<std::mutex>(shared.rendererMutex)};
    settings.sampleCount = shared.targetManager.multisampling.sampleCount;
    // 3. The entry's framebuffer operations.
    if (!entry.framebufferOperations.empty() && external.worker->isValid()) {
        performEntryOperations(entry, settings.resolutionScale);
    }
    // 4-7. The image to show: a black frame without video, the selected framebuffer's target or
    // the RDRAM image; a skipped entry only publishes its id.
    uint32_t frames = 1;
    RenderTarget *image = nullptr;
    if (!entry.vi.isVideoActive()) {
        // image stays null, so recordComposition leaves the cleared black frame. No shared target
        // is read, and the workload thread can go on rendering.
        locks.release();
    } else if (!chooseImage(entry, settings, frames, image)) {
        // No image is drawn, but a caller waiting for this id must still wake. The locks go with
        // the scope.
        notifyPresentId(entry);
        return;
    }
    // 8. Composition and presentation, one swap-chain image per frame.
    composeAndPresent(entry, settings, locks, frames, image, swapChainValid);
}

PresentQueue::PresentSettings PresentQueue::presentSettings() {
    FrameSharedResources &shared = *external.shared;
    PresentSettings settings;
    {
        std::lock_guard<std::mutex> lock(shared.configMutex);
        settings.resolutionScale = shared.resolutionScale;
        settings.mode = shared.presentationMode;
        settings.removeBlackBorders = shared.removeBlackBorders;
        settings.filtering = static_cast<uint32_t>(shared.userConfig.filtering);
        settings.presentSourceRate = shared.presentSourceRate;
        settings.targetRate = shared.targetRate;
    }
    {
        std::lock_guard<std::mutex> lock(shared.frameMutex);
        settings.idx = shared.frameSyncIndex;
    }
    return settings;
}

void PresentQueue::performEntryOperations(PresentEntry &entry, const Float4 &resolutionScale) {
    FrameSharedResources &shared = *external.shared;
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    // Held for the whole run because beginEntry and the loop clear framebufferOperations under
    // this mutex.
    std::lock_guard<std::mutex> lock(operationsMutex);
    RenderWorkerExecution execution(worker);
    std::set<RenderTarget *> resized;
    const uint64_t workloadNumber = shared.presentFramebuffers.getWorkloadCounter();
    // The cache keeps the palettes alive until the operations have run.
    TextureCache *cache = external.textureCache;
    if (cache != nullptr) {
        cache->incrementLock();
    }
    shared.presentFramebuffers.prepareAndPerformOperations(
        worker, operationsPool, RAMStorage{}, library, texturePalettes(cache, workloadNumber),
        entry.framebufferOperations, shared.targetManager, resolutionScale, 0, workloadNumber, resized);
    if (cache != nullptr) {
        cache->decrementLock();
    }
}

// Returns false when nothing is to be drawn. On true, image may be null for an empty target, and
// frames above 1 asks for interpolated frames as well.
bool PresentQueue::chooseImage(PresentEntry &entry, const PresentSettings &settings, uint32_t &frames,
                               RenderTarget *&image) {
    FrameSharedResources &shared = *external.shared;
    const VI &vi = entry.vi;
    PresentSelectionInput input;
    input.presentFromRAM = fromRAM.load();
    input.debugFramebufferEnabled = entry.debugFramebufferEnabled;
    input.debugFramebufferAddress = entry.debugFramebufferAddress;
    input.presentAux = rendererSwitches().presentAux;
    input.presentationMode = settings.mode;
    FramebufferManager &framebuffers = shared.presentFramebuffers;
    PresentSelection selection = selectPresentFramebuffer(framebuffers, shared.sceneColorAddresses, viHistory, vi, input);
    if (selection.selected == nullptr) {
        // 7. Nothing rendered matches: the RDRAM image the entry carries, at scale 1.
        image = ramFallbackImage(entry, selection);
        return true;
    }
    // 6.1-6.3: the skip rule, the interpolation mark, and the skip rule again.
    const bool haveFramebuffers = !swapChainFramebuffers.empty();
    // An empty framebuffer list, as after a resize, is passed on to the rule. The rule runs again
    // below because marking can return a different framebuffer.
    if (skipsPresent(*selection.selected, shared.seenColorAddresses, shared.sceneColorAddresses, input,
                     haveFramebuffers)) {
        return false;
    }
    // True for 30 source frames on a target of 60, false at 60 on 60 or with targetRate 0.
    const bool hold = settings.targetRate != 0 && settings.presentSourceRate < settings.targetRate;
    Framebuffer *selected = markInterpolatedFramebuffer(framebuffers, selection.selected, selection.candidate,
                                                        shared.sceneColorAddresses, shared.seenColorAddresses,
                                                        viHistory, vi, input, hold);
    if (skipsPresent(*selected, shared.seenColorAddresses, shared.sceneColorAddresses, input, haveFramebuffers)) {
        return false;
    }
    // 6.4: an interpolated image shows the frame's display frames.
    if (selected->selectedForPresent) {
        std::lock_guard<std::mutex> lock(shared.frameMutex);
        frames = std::max<uint32_t>(shared.frameSync[settings.idx].displayFrames, 1);
    }
    // 6.5-6.9.
    image = selectedImage(entry, selection, *selected, frames, settings.mode);
    return true;
}

RenderTarget *PresentQueue::selectedImage(PresentEntry &entry, const PresentSelection &selection,
                                          Framebuffer &selectedFramebuffer, uint32_t frames, int32_t mode) {
    FrameSharedResources &shared = *external.shared;
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    const VI &vi = entry.vi;
    Framebuffer *selected = &selectedFramebuffer;
    const RendererSwitches &sw = rendererSwitches();
    if (sw.interpolationDiagnostics) {
        const uint64_t n = ++presentDiagnosticCounter;
        if (n <= 30 || n % 120 == 0) {
            std::fprintf(stderr,
                         "[zaph:present] present=%llu vi=%08X corrected=%08X selected=%08X colors=%zu "
                         "interpolation=%d frames=%d mode=%d\n",
                         static_cast<unsigned long long>(n), selection.address,
                         selection.correctedValid ? selection.corrected : 0, selected->address,
                         shared.sceneColorAddresses.size(), selected->selectedForPresent ? 1 : 0,
                         static_cast<int>(frames), mode);
        }
    }
    uint64_t traceNumber = 0;
    if (sw.presentTrace) {
        traceNumber = ++presentTraceCounter;
        uint32_t cam[CameraStateWordCount];
        readCameraState(cam);
        const uint32_t a = selected->address;
        std::fprintf(stderr,
                     "[trace] n=%llu vi=%08X fb=%08X shownFill=%d shownNoScene=%d liveFill=%d "
                     "liveNoScene=%d inSet=%d presentable=%d colors=%zu interp=%d draw=%u fc=%u cinema=%u "
                     "fade=%.3f fst=%u cam=%08X flash=%d/%u rgb=%02X%02X%02X fog=%02X%02X%02X skip=%u "
                     "rebuild=%u live=%u\n",
                     static_cast<unsigned long long>(traceNumber), selection.address, a,
                     inSet(shared.previousFillAddresses, a), inSet(shared.previousNoSceneAddresses, a),
                     inSet(shared.fillAddresses, a), inSet(shared.noSceneAddresses, a),
                     inSet(shared.seenColorAddresses, a), inList(shared.sceneColorAddresses, a),
                     shared.sceneColorAddresses.size(), selected->selectedForPresent ? 1 : 0, cam[0], cam[1],
                     cam[2], static_cast<double>(wordAsFloat(cam[5])), cam[4], cam[6],
                     static_cast<int32_t>(cam[7]), cam[9], cam[11] & 0xFF, cam[12] & 0xFF, cam[13] & 0xFF,
                     cam[15] & 0xFF, cam[16] & 0xFF, cam[17] & 0xFF, cam[29], cam[30], cam[32]);
    }
    RenderTarget *target = &shared.targetManager.get({selected->address, selected->width, selected->siz, 1}, true);
    if (target->isEmpty()) {
        target = nullptr;
    } else if (selected->hasOtherTypeContents(1)) {
        RenderTarget &other = shared.targetManager.get(
            {selected->address, selected->width, selected->siz, static_cast<uint32_t>(selected->lastWrittenKind)},
            true);
        if (!other.isEmpty() && worker->isValid()) {
            RenderWorkerExecution execution(worker);
            const FixedRect &r = selected->lastWrittenRect;
            const int32_t left = r.left(false), top = r.top(false);
            const int32_t right = r.right(true), bottom = r.bottom(true);
            if (!r.isNull() && right > left && bottom > top) {
                // Left and top are clamped to the target: from -4 to 20 copies 20 columns starting
                // at 0, not 24.
                target->copyFromTarget(worker, other, static_cast<uint32_t>(std::max(left, 0)),
                                       static_cast<uint32_t>(std::max(top, 0)),
                                       static_cast<uint32_t>(right - std::max(left, 0)),
                                       static_cast<uint32_t>(bottom - std::max(top, 0)), library);
            }
        }
    }
    if (sw.presentTrace) {
        std::fprintf(stderr, "[target] n=%llu fb=%08X w=%u siz=%u empty=%d scale=%.2f down=%u\n",
                     static_cast<unsigned long long>(traceNumber), selected->address, selected->width,
                     selected->siz, target == nullptr ? 1 : 0,
                     target != nullptr ? static_cast<double>(target->resolutionScale.x) : 0.0,
                     target != nullptr ? target->downsampleMultiplier : 0);
    }
    // A repeated entry or an unchanged VI adds nothing, so the history lists changes and not
    // presents.
    if (!entry.rePresent && viHistory.current().vi.differs(vi)) {
        viHistory.push(vi, selected->width);
    }
    return target;
}

RenderTarget *PresentQueue::ramFallbackImage(PresentEntry &entry, const PresentSelection &selection) {
    FrameSharedResources &shared = *external.shared;
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    const VI &vi = entry.vi;
    // Bounds the target, whatever size the selection gives. One target pixel stands for one RAM
    // pixel, hence the scale and multiplier of 1 below.
    const uint32_t w = std::min<uint32_t>(selection.width, 640);
    const uint32_t h = std::min<uint32_t>(selection.height, 576);
    fallbackFramebuffer.address = selection.address;
    fallbackFramebuffer.width = w;
    fallbackFramebuffer.height = h;
    fallbackFramebuffer.siz = selection.siz;
    RenderTarget *image = &shared.targetManager.get({selection.address, w, selection.siz, 1}, true);
    if (worker->isValid()) {
        image->resize(worker, w, h);
        image->resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
        image->downsampleMultiplier = 1;
        fallbackFramebuffer.converter.reset();
        RAMFallbackImage ram;
        buildRAMFallbackImage(entry.ramBytes, selection.width, selection.height, selection.siz, ram);
        {
            // The block ends this execution before releaseAll takes back the pooled texture it
            // reads from.
            RenderWorkerExecution execution(worker);
            image->clearColorTarget(worker);
            if (ram.rows > 0) {
                TemporaryTargetPool::PooledTexture &pooled = ramTargetPool.get(
                    worker, TemporaryTargetPool::KindColor, ram.width, ram.rows, library.usesHDR);
                fallbackFramebuffer.converter.uploadRAM(worker, pooled, ram.width, ram.rows, selection.siz, 0,
                                                        ram.bytes.data(), true, library);
                image->copyFromRAM(worker, pooled, ram.width, ram.rows, 0, library);
            }
        }
        ramTargetPool.releaseAll();
    }
    if (!entry.rePresent && viHistory.current().vi.differs(vi)) {
        viHistory.push(vi, w);
    }
    return image;
}

void PresentQueue::composeAndPresent(PresentEntry &entry, const PresentSettings &settings, SharedLocks &locks,
                                     uint32_t frames, RenderTarget *image, bool &swapChainValid) {
    FrameSharedResources &shared = *external.shared;
    tarnel::RenderSwapChain *swapChain = external.swapChain;
    RenderWorker *worker = external.worker;
    const uint32_t sampleCount = settings.sampleCount;
    const uint32_t idx = settings.idx;
    // Built on first use and again after a resize emptied the list; each one wraps the image of
    // the same index.
    if (swapChainFramebuffers.empty() && swapChainValid && !swapChain->isEmpty()) {
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const tarnel::RenderTexture *texture = swapChain->getTexture(i);
            tarnel::RenderFramebufferDesc desc;
            desc.colorAttachments = &texture;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers.push_back(external.device->createFramebuffer(desc));
        }
    }
    for (uint32_t i = 0; i < frames; i++) {
        // 8.1. The source: the image, or interpolated frame t once the workload thread made it.
        RenderTarget *source = nullptr;
        uint32_t released = 0;
        // Without multisampling the rendered image is itself the first frame and the interpolated
        // targets follow; with it each of several frames comes from an interpolated target. For 3
        // frames that is image, t = 0, t = 1 against t = 0, 1, 2.
        if (frames < 2 || (sampleCount < 2 && i == 0)) {
            source = image;
            if (frames == 1) {
                std::lock_guard<std::mutex> lock(shared.frameMutex);
                // The single image stands for all display frames, so they all count as presented.
                released = shared.frameSync[idx].displayFrames;
            }
        } else {
            source = interpolatedSource(locks, idx, sampleCount < 2 ? i - 1 : i, i, frames, released);
            // interpolatedSource lowers frames to i or less when no further frame will come.
            if (i >= frames) {
                break;
            }
        }

        // 8.2-8.4. Acquire an image and record the composition, the UI and the overlays into it.
        uint32_t index = 0;
        bool acquired = false;
        if (swapChainValid && !swapChainFramebuffers.empty() && worker->isValid()) {
            // A failed acquire ends drawing for this entry, and the flag, shared with the loop by
            // reference, brings a resize on the next one.
            swapChainValid = swapChain->acquireTexture(acquireSemaphore.get(), &index);
            acquired = swapChainValid;
        }
        if (acquired) {
            recordComposition(index, source, entry.vi, settings);
        }
        // 8.5-8.7. The shared locks go; the presented frames and the entry's id are published.
        locks.release();
        // The GPU has finished by now, as recordComposition waits for it, so the workload thread
        // may have the targets back. With released at 0, as for the first of several frames shown
        // from image, presented stays unchanged.
        if (released != 0) {
            {
                std::lock_guard<std::mutex> lock(shared.frameMutex);
                shared.frameSync[idx].presented = released;
            }
            shared.frameCondition.notify_all();
        }
        // Published with the first frame, so waiters are not held up by the remaining paced ones.
        if (i == 0) {
            notifyPresentId(entry);
        }
        // 8.8. Paced present.
        if (acquired && swapChainValid) {
            pacedPresent(index, settings, swapChainValid);
        }
    }
    locks.release();
    // frames reaches 0 when the first interpolated frame will not come; the loop then broke off
    // before its own notify.
    if (frames == 0) {
        notifyPresentId(entry);
    }
}

RenderTarget *PresentQueue::interpolatedSource(SharedLocks &locks, uint32_t idx, uint32_t t, uint32_t i,
                                               uint32_t &frames, uint32_t &released) {
    FrameSharedResources &shared = *external.shared;
    RenderTarget *source = nullptr;
    // Interpolated frames: wait, holding neither shared lock, until the workload thread has
    // made frame t available.
    locks.release();
    bool have = false;
    {
        // The workload thread needs the shared locks to make frame t, so holding them across this
        // wait would block both threads for good.
        std::unique_lock<std::mutex> lock(shared.frameMutex);
        for (;;) {
            FrameSync &sync = shared.frameSync[idx];
            // Target t is ready once available exceeds it: t = 1 needs 2. The caller publishes
            // released after the frame has been drawn.
            if (t < sync.available) {
                released = sync.presented + 1;
                have = true;
                break;
            }
            // consumed with nothing beyond t means no further frame is expected. Then frames comes
            // out at i or below and the caller's loop ends.
            if (sync.available == t && sync.consumed) {
                frames = std::min(i + 1, sync.available);
                released = sync.displayFrames;
                break;
            }
            if (shared.framesStopped || !running) {
                frames = i;
                break;
            }
            shared.frameCondition.wait(lock);
        }
    }
    if (have && i < frames) {
        // Looked up under targetMutex and sampled under the renderer mutex, so the workload
        // thread cannot draw into the target (a later workload may reuse it) until this
        // frame has been submitted and finished.
        locks.target.lock();
        // An index past the list leaves source null and gives a black frame.
        if (t < shared.interpolatedTargets.size()) {
            source = shared.interpolatedTargets[t].get();
        }
        // Taken before targetMutex goes, so there is no moment at which neither lock covers the
        // target.
        locks.renderer.lock();
        locks.target.unlock();
    }
    return source;
}

void PresentQueue::recordComposition(uint32_t index, RenderTarget *source, const VI &vi,
                                     const PresentSettings &settings) {
    tarnel::RenderSwapChain *swapChain = external.swapChain;
    RenderWorker *worker = external.worker;
    const ShaderLibrary &library = *external.library;
    tarnel::RenderCommandList *list = worker->commandList.get();
    tarnel::RenderTexture *texture = swapChain->getTexture(index);
    list->begin();
    barrier(list, tarnel::RenderBarrierStage::GRAPHICS, texture, tarnel::RenderTextureLayout::COLOR_WRITE);
    tarnel::RenderFramebuffer *framebuffer = swapChainFramebuffers[index].get();
    list->setFramebuffer(framebuffer);
    // Needed even with an image, for the border outside the viewport keeps this colour.
    list->clearColor(0, tarnel::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (source != nullptr && !source->isEmpty()) {
        PresentCompositor::Params params;
        params.device = external.device;
        params.commandList = list;
        params.swapChain = swapChain;
        params.library = &library;
        params.resolutionScale = source->resolutionScale;
        params.filtering = settings.filtering;
        params.vi = vi;
        params.removeBlackBorders = settings.removeBlackBorders;
        tarnel::RenderTexture *sourceTexture = nullptr;
        // From 2 up the target is larger than the texture that is shown: 1280 wide with a
        // multiplier of 2 gives 640.
        if (source->downsampleMultiplier < 2) {
            source->resolve(worker, library);
            sourceTexture = source->resolvedOrMainTexture();
            params.textureWidth = source->width;
            params.textureHeight = source->height;
            params.factor = 1;
        } else {
            source->downsample(worker, library);
            sourceTexture = source->downsampledTexture.get();
            params.factor = source->downsampleMultiplier;
            params.textureWidth = source->width / params.factor;
            params.textureHeight = source->height / params.factor;
        }
        // resolve and downsample work through the same worker, whose list this is, and may bind a
        // framebuffer of their own.
        list->setFramebuffer(framebuffer);
        if (sourceTexture != nullptr) {
            barrier(list, tarnel::RenderBarrierStage::GRAPHICS, sourceTexture,
                    tarnel::RenderTextureLayout::SHADER_READ);
            params.texture = sourceTexture;
            compositor.draw(params);
        }
    }
    if (DrawHook hook = getDrawHook()) {
        hook(list, framebuffer);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(inspectorMutex);
        for (const OverlayHook &overlay : overlayHooks) {
            overlay(list, framebuffer);
        }
    }
    barrier(list, tarnel::RenderBarrierStage::NONE, texture, tarnel::RenderTextureLayout::PRESENT);
    list->end();
    tarnel::RenderCommandSemaphore *wait = acquireSemaphore.get();
    tarnel::RenderCommandSemaphore *signal = presentSemaphores[index].get();
    // The GPU waits for the acquired image, and present in turn waits on the semaphore signalled
    // here. The CPU wait after it lets the command list, the descriptor set and the source target
    // be reused.
    worker->commandQueue->executeCommandLists(&list, 1, &wait, 1, &signal, 1, worker->commandFence.get());
    worker->wait();
}

void PresentQueue::pacedPresent(uint32_t index, const PresentSettings &settings, bool &swapChainValid) {
    tarnel::RenderSwapChain *swapChain = external.swapChain;
    const uint32_t targetRate = settings.targetRate;
    const uint32_t presentSourceRate = settings.presentSourceRate;
    // The first present has no time to count from, and the test of targetRate also guards the
    // division below. A source that keeps up with the target is not held back.
    if (lastPresentTime != 0 && targetRate != 0 && presentSourceRate < targetRate) {
        // The estimator lives as long as the thread, so its state carries over between presents.
        Timer::SleepEstimator &estimator = *[] {
            static thread_local Timer::SleepEstimator value;
            return &value;
        }();
        // At a target of 60 this is 16666666 ns after the previous present.
        Timer::sleepUntil(static_cast<int64_t>(lastPresentTime + 1000000000ull / targetRate), *clock,
                          estimator);
    }
    if (presentWaitSupported) {
        swapChain->wait();
    }
    // Read after both waits, so the next interval is counted from the real moment of this present
    // and a late frame does not make the following ones rush.
    lastPresentTime = static_cast<uint64_t>(clock->now());
    tarnel::RenderCommandSemaphore *signal = presentSemaphores[index].get();
    // A failed present ends up in the loop's flag and leads to a resize.
    swapChainValid = swapChain->present(index, &signal, 1);
    presentTimer.logAndRestart();
}

} // namespace Zaph
