// The present side of the renderer: a ring of four queued presents written by the screen update,
// and the "Zaph Present" thread that shows the newest one: it picks the framebuffer the VI names
// (or the RDRAM image), letterboxes it into the swap chain, draws the overlays on top, paces
// interpolated frames and publishes the present id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/profiling_timer.h"
#include "renderer/core/timer.h"
#include "renderer/dl/present_entry.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/pipeline/frame_shared_resources.h"
#include "rhi/render_interface.h"

namespace Zaph {

class ShaderLibrary;
class TextureCache;
struct PresentSelection;

// Draws a render target's image into the swap-chain framebuffer with the present viewport.
class PresentCompositor {
public:
    struct Params {
        tarnel::RenderDevice *device = nullptr;
        tarnel::RenderCommandList *commandList = nullptr;
        const tarnel::RenderSwapChain *swapChain = nullptr;
        const ShaderLibrary *library = nullptr;
        Float4 resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
        uint32_t filtering = 1; // 0 nearest, 1 linear, 2 pixel scaling
        VI vi;
        bool removeBlackBorders = false;
        const tarnel::RenderTexture *texture = nullptr;
        uint32_t textureWidth = 0;
        uint32_t textureHeight = 0;
        uint32_t factor = 1;
    };

    void draw(const Params &params);

    std::unique_ptr<PresentDescriptorSet> descriptorSet;
    const tarnel::RenderSampler *sampler = nullptr;
};

class PresentQueue : public PresentLink {
public:
    // What the present thread needs of the application's window.
    struct WindowLink {
        std::function<void()> detectRefreshRate;
        std::function<bool()> detectWindowMove;
        std::function<uint32_t()> getRefreshRate;
    };
    struct External {
        WindowLink window;
        tarnel::RenderDevice *device = nullptr;
        tarnel::RenderSwapChain *swapChain = nullptr;
        RenderWorker *worker = nullptr; // "Present Graphics"
        // Returns once the workload queue has processed the id (or stopped).
        std::function<void(uint64_t)> waitForWorkloadId;
        FrameSharedResources *shared = nullptr;
        const ShaderLibrary *library = nullptr;
        uint32_t graphicsAPI = 1;
        // The palettes of the entries' TLUT reinterpretations (none: the default palette).
        TextureCache *textureCache = nullptr;
    };
    // Draws on top of the game image: (command list, swap-chain framebuffer).
    using OverlayHook = std::function<void(tarnel::RenderCommandList *, tarnel::RenderFramebuffer *)>;

    External external;
    PresentEntry entries[4];
    uint32_t presentCursor = 0;
    uint32_t writeCursor = 0;
    uint32_t freeCursor = 0;
    std::mutex cursorMutex;
    std::condition_variable cursorCondition;
    uint64_t presentedId = 0;
    std::mutex presentIdMutex;
    std::condition_variable presentIdCondition;
    std::thread thread;
    std::mutex presentMutex;
    std::atomic<bool> running{false};
    std::recursive_mutex inspectorMutex;
    std::mutex operationsMutex;
    Framebuffer fallbackFramebuffer;
    TemporaryTargetPool ramTargetPool;
    TemporaryTargetPool operationsPool;
    std::atomic<bool> fromRAM{false};
    std::vector<std::unique_ptr<tarnel::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<tarnel::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<tarnel::RenderCommandSemaphore>> presentSemaphores;
    PresentCompositor compositor;
    ProfilingTimer presentTimer{120};
    uint64_t lastPresentTime = 0;
    VIHistory viHistory;
    bool presentWaitSupported = false;
    // The clock that paces interpolated frames (tests give their own).
    Timer::Clock *clock = &Timer::steadyClock();

    PresentQueue() = default;
    ~PresentQueue() override;
    PresentQueue(const PresentQueue &) = delete;
    PresentQueue &operator=(const PresentQueue &) = delete;

    void setup(const External &external);
    // Stops the thread: no entry is shown after it, every wait on the queue and on the frame
    // records ends, and the thread is joined. The application runs it before deleting the
    // workload queue; the destructor runs it too.
    void stop();

    // PresentLink.
    PresentEntry &entryAt(uint32_t index) override { return entries[index & 3]; }
    uint32_t writeIndex() override;
    PresentEntry &beginEntry() override;
    uint32_t lastWrittenIndex() override;
    void advanceWriteCursor() override;
    void repeatLastPresent() override;
    void waitForPresentId(uint64_t id) override;
    void waitForIdle() override;
    bool presentFromRAM() const override { return fromRAM.load(); }
    // Guards the entries' framebuffer operations and the pool their textures come from.
    std::mutex &framebufferMutex() { return operationsMutex; }
    TemporaryTargetPool &operationsTargetPool() { return operationsPool; }

    void notifyPresentId(const PresentEntry &entry);
    // The last published id, read without the lock (from any thread, hooks included).
    uint64_t lastPresentedId();

    // Runs `fn` under the inspector lock (the inspector's slot, its drawing and the editor).
    void withInspectorLock(const std::function<void()> &fn);
    // Overlays drawn after the UI's draw hook, in order, under the inspector lock.
    void addOverlayHook(OverlayHook hook);

private:
    void presentThreadLoop();
    void present(PresentEntry &entry, bool &swapChainValid);
    // Its steps: the settings it reads, the entry's framebuffer operations, the image to show (the
    // selected framebuffer's target or the RDRAM image; false when the entry is skipped), and the
    // composition of each frame into a swap-chain image with its paced present.
    struct PresentSettings;
    struct SharedLocks;
    PresentSettings presentSettings();
    void performEntryOperations(PresentEntry &entry, const Float4 &resolutionScale);
    bool chooseImage(PresentEntry &entry, const PresentSettings &settings, uint32_t &frames, RenderTarget *&image);
    RenderTarget *selectedImage(PresentEntry &entry, const PresentSelection &selection, Framebuffer &selected,
                                uint32_t frames, int32_t mode);
    RenderTarget *ramFallbackImage(PresentEntry &entry, const PresentSelection &selection);
    void composeAndPresent(PresentEntry &entry, const PresentSettings &settings, SharedLocks &locks, uint32_t frames,
                           RenderTarget *image, bool &swapChainValid);
    // Interpolated frame t, once the workload thread made it available (frames may shrink).
    RenderTarget *interpolatedSource(SharedLocks &locks, uint32_t idx, uint32_t t, uint32_t i, uint32_t &frames,
                                     uint32_t &released);
    void recordComposition(uint32_t index, RenderTarget *source, const VI &vi, const PresentSettings &settings);
    void pacedPresent(uint32_t index, const PresentSettings &settings, bool &swapChainValid);
    void refreshDisplayRate(uint32_t lastRefreshRate);

    std::vector<OverlayHook> overlayHooks;
    std::atomic<uint64_t> publishedId{0};
};

} // namespace Zaph
