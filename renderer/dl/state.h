// The interpreter's state object: RAM, RSP, RDP and the workload being filled, with draw-call
// assembly and the end-of-frame flush.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "renderer/core/profiling_timer.h"
#include "renderer/dl/draw_call.h"
#include "renderer/dl/draw_data.h"
#include "renderer/dl/flush.h"
#include "renderer/dl/present_entry.h"
#include "renderer/dl/rdp.h"
#include "renderer/dl/rsp.h"
#include "renderer/dl/state_ports.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/guest/gbi.h"
#include "renderer/guest/rdram.h"
#include "renderer/guest/vi.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_manager.h"

namespace Zaph {

class DisplayListProcessor;

// Switches that the interpreter reads from the renderer's configuration records.
struct InterpreterSettings {
    bool developerMode = false;
    bool forceBranch = false;
    bool fixLRWithScissor = false;
    bool fixBilerpMismatch = false;
    bool framebufferFastPath = false;
    bool copyWithGPU = false;
    // Read by the flush.
    bool renderToRAM = false;
    bool threePointFiltering = true;
    bool scaleLOD = false;
    uint32_t upscale2D = 1;
    bool usesHDR = false;
    bool reinterpretationFixULS = false;
    int32_t presentationMode = 1; // 0 console, 1 skip buffering, 2 present early
};

// What the debugger asks of the workloads besides the framebuffer it views: its depth image
// instead of its colour image, the last draw call to render (negative: all), the weight of a held
// frame, and the free camera (on, the draw list it applies to, its matrices, distances and angle).
struct DebuggerView {
    bool viewDepthBuffer = false;
    int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    bool freeCamera = false;
    uint32_t freeCameraSelector = 0;
    Matrix4 viewMatrix = Matrix4::identity();
    Matrix4 inverseViewMatrix = Matrix4::zero();
    Matrix4 projectionMatrix = Matrix4::zero();
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;
};

// How tiles with a line of 0 are handled (ZAPH_LINE0_MODE).
enum class LineZeroMode { Keep = 0, Widen = 1, Drop = 2 };
LineZeroMode lineZeroModeFromText(const char *text);

// Whether the combiner reads texel 0 or 1 (see the one-cycle rule).
bool combinerUsesTexel(uint64_t combine, uint32_t otherModeH, int texel, bool oneCycleUsesSecondSet);

// Whether the interpreter prints its reports about bad lists (on by default; fuzzing turns them off).
void setBadListReports(bool on);
bool badListReports();

// The display-list state object of the graphics thread.
class State {
public:
    using InterruptCallback = std::function<void(State *)>;
    // Receives the finished workload at each flush, before the next one starts.
    using FlushSink = std::function<void(Workload &)>;

    RDRAM rdram;
    uint32_t *interruptWord = nullptr;
    InterruptCallback checkInterrupts;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    DisplayListProcessor *displayListProcessor = nullptr;
    Workload *workload = nullptr;
    FlushSink flushSink;
    // The hashes handed to the texture cache, and the texture dump folder (dumps are written while
    // it is not empty; changed only through the manager's requests).
    TextureManager textureManager;
    std::filesystem::path dumpFolder;
    // What the texture manager reads: TMEM, the load table, RDRAM and the dump folder.
    TextureSource textureSource() const { return {rdp->tmem, rdp->loadTable.data(), rdram, &dumpFolder}; }
    InterpreterSettings settings;
    VIHistory viHistory;

    uint32_t half1 = 0;
    uint32_t half2 = 0;
    uint32_t currentDisplayListAddress = 0;
    uint64_t displayListCounter = 0;
    uint64_t listWorkUsed = 0;
    bool listOverBudget = false;
    std::vector<DisplayListCommand *> returnStack;

    DrawCall drawCall;
    bool hasLights = false;
    uint32_t changeMask = AllChanges;
    uint32_t lastChangeMask = 0;
    bool extendedVertexCounting = false;

    FastPathEntry fastPathRecord;

    uint16_t sourceRateOverride = 0xFFFF;
    uint8_t renderToRAMOverride = 0xFF;
    float ditherNoiseStrength = 1.0f;
    float texcoordWrap[2] = {8092.0f, 8092.0f};
    uint32_t texcoordWrapWords[2] = {};
    bool extendedAddressing = false;

    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    uint64_t flushCounter = 0;
    uint32_t msaaIndex = 0;
    bool checkFramebufferWrites = true;

    // RDRAM framebuffers of this thread, the framebuffer operations recorded during a display list
    // (moved into the pair that closes next), the framebuffers the game replaced by CPU writes and
    // those found changed at the start of the last display list.
    FramebufferManager framebufferManager;
    std::vector<FramebufferOperation> pendingOperations;
    std::vector<uint32_t> discardedFramebuffers;
    std::vector<Framebuffer *> framebufferWrites;
    // Replaces the GPU comparison (tests); called with the changed framebuffers.
    std::function<void(State &, std::vector<Framebuffer *> &)> checkRAMChanges;
    bool userConfigChanged = false;

    // The multisampling of every target and pipeline (the antialiasing setting).
    tarnel::RenderMultisampling multisampling;
    // The light presets, the light estimate of perspective projections (off unless switched on)
    // and the slot handed over last.
    std::map<std::string, LightPreset> lightPresets;
    bool lightEstimateOn = false;
    float lightEstimateIntensity = 1.5f;
    float lightEstimateDistance = 25000.0f;
    uint32_t lastWorkloadIndex = 0;
    // "Display List (CPU)": the interpreter's time per workload, started with each display list
    // (startProfiling) and at each hand-over, ended with the list and at the next flush; the flag
    // tells whether it runs.
    ProfilingTimer displayListTimer{120};
    bool displayListTimerStarted = false;
    // Pairs of the workload already rendered into RDRAM by this flush.
    uint32_t renderedPairCount = 0;
    // Screen update: the debugger's pause and framebuffer choice (shown when the selection is not
    // negative).
    bool debuggerPaused = false;
    uint32_t debugFramebufferAddress = 0;
    int32_t debugFramebufferSelection = -1;
    // The rest of what the debugger asks of every workload (the inspector writes it on this
    // thread); `stampWorkload` copies it with the framebuffer choice above into each slot.
    DebuggerView debuggerView;
    VI previousVI;
    uint32_t sameFrameCount = 0;
    uint64_t lastImageHash = 0;
    // "Update Screen (CPU)": the screen updates' work since the last flush, logged and reset by
    // each flush; "Update Screen (VI Changed)": the interval between VI changes.
    ProfilingTimer updateScreenTimer{120};
    ProfilingTimer viChangedTimer{120};

    // What one workload may hold, far past what the console draws in a frame: beyond it a
    // hostile list would make millions of draw calls.
    static constexpr uint32_t MaxDrawCallsPerWorkload = 1u << 16;
    static constexpr uint32_t MaxRectanglesPerWorkload = 1u << 17;
    // The work one display list may cause: the TMEM words its loads copy when the flush replays
    // them and the bytes its background hashes read, plus a fixed charge per load, per vertex and
    // per rectangle or triangle recorded.
    // Far past what the console does in a list, it bounds the time a hostile list takes to
    // interpret and flush.
    static constexpr uint64_t ListWorkBudget = uint64_t(1) << 21;
    static constexpr uint64_t WorkPerLoad = 16;
    static constexpr uint64_t WorkPerVertex = 8;
    static constexpr uint64_t WorkPerPrimitive = 64;

    State(uint8_t *rdramBase, size_t rdramSize, uint32_t *interruptWord, InterruptCallback checkInterrupts);
    ~State();
    // Links what the State asks of the floors above it (replacing what was linked before).
    void connect(StatePorts ports) { linked = std::move(ports); }
    const StatePorts &ports() const { return linked; }
    // Takes a new sample count (and its index in the descriptions) and tells the ports.
    void updateMultisampling(uint32_t sampleCount, bool sampleLocations);
    // 0, 1, 2 or 3 for 1, 2, 4 or 8 samples; any other count keeps the current index.
    static uint32_t msaaIndexFor(uint32_t sampleCount, uint32_t current);

    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Workload slot being filled; the State owns one until the frame pipeline supplies its own.
    void setWorkload(Workload *slot) { workload = slot != nullptr ? slot : ownWorkload.get(); }

    uint8_t *rdramPointer(uint32_t offset) const { return rdram.base() + offset; }
    // The display-list window: commands are read only from the first 8 MiB (or less, when the
    // image is smaller).
    size_t displayListWindow() const { return rdram.size() < 0x800000 ? rdram.size() : 0x800000; }
    DisplayListCommand *commandPointer(uint32_t offset) const {
        return reinterpret_cast<DisplayListCommand *>(rdram.base() + offset);
    }

    void markChanged(uint32_t kind) { changeMask |= 1u << kind; }
    void raiseDPInterrupt();
    void raiseSPInterrupt();
    void pushReturnAddress(DisplayListCommand *command) { returnStack.push_back(command); }
    DisplayListCommand *popReturnAddress();

    void setSourceRate(uint32_t hz) { sourceRateOverride = static_cast<uint16_t>(hz); }
    void setRenderToRAM(uint8_t value) { renderToRAMOverride = value; }
    void setDitherNoiseStrength(float value) { ditherNoiseStrength = value; }
    void setTexcoordWrap(int16_t s, int16_t t);
    void setExtendedAddressing(bool on) { extendedAddressing = on; }
    void enableExtendedGBI(uint8_t opcode);
    void disableExtendedGBI();
    void beginFastPathRecord(uint64_t hash);
    void endFastPathRecord();

    void startProfiling();
    double endProfiling();

    // Ids and the debugger's view into a slot handed over (`again` when it is queued once more).
    void stampWorkload(Workload &slot, bool again);
    // At the start of a display list: stores the framebuffers' RDRAM bytes in the workload and finds
    // those the CPU wrote since their last hash.
    void detectFramebufferWrites();
    // Moves the pending framebuffer operations and discards into the pair.
    void movePendingOperations(FramebufferPair &pair);

    // Draw-call assembly.
    // Whether the workload may record one more rectangle (or triangle batch); the first refusal
    // in a workload prints one "[zaph:bad-dl]" line. The rest of the list is still interpreted.
    bool admitRectangle();
    bool admitTriangles();
    bool overWorkCap() const { return workload->overWorkCap; }
    // Starts a display list's work budget.
    void beginListWork();
    // Charges work to the current list; false, with nothing charged, once it would pass the
    // budget. The first refusal in a list prints one "[zaph:bad-dl]" line; from then on the list
    // records no loads and no geometry, and the rest of it is still interpreted.
    bool chargeListWork(uint64_t units);
    uint64_t listWork() const { return listWorkUsed; }
    bool submitDrawCallIfChanged();
    void updateDrawState();
    void submitDrawCall();
    void closeFramebufferPair(uint32_t reason);
    // Opens a framebuffer pair when image changes are pending or no pair is open.
    void checkImageChanges();

    // The interpreter's end of a frame: closes the open call and pair, completes the workload
    // (tile checks, shader descriptions, uploads, texture replay, materials and lights), hands it
    // to the flush sink and the workload queue, prepares the next slot and restores the per-frame
    // settings.
    void flush();
    // Parts of the flush, in its order.
    void validateCallTiles();
    void describeDrawCalls();
    // Replays the loads of the pair's calls into TMEM from the cursors on and gives each call tile
    // its texture.
    void replayLoads(uint32_t pairIndex, uint32_t &loadCursor, uint32_t &tileCursor);
    void resolveCallTileTexture(uint32_t pairIndex, uint32_t callTileIndex, const DrawCall &call);
    // Texture hashing through the State's texture manager into the linked cache (without a cache:
    // hash 0, nothing queued).
    uint64_t uploadTMEM(const CallTile &tile, uint64_t frame);
    uint64_t uploadTMEMRange(uint32_t offset, uint32_t size, const CallTile &tile, uint64_t frame);
    void uploadByHash(uint64_t hash, const CallTile &tile, uint64_t frame);
    void replayTextures(bool toRAM);
    void applyMaterialsAndLights();
    // One VI update: queues a present when the VI, the shown image or its framebuffer changed;
    // `fromFlush` for the flush's early present.
    void updateScreen(const VI &vi, bool fromFlush);
    // Whether the flush presents early: a present queue is linked, its switch to present from RAM
    // is off and the presentation mode is 2.
    bool earlyPresentActive() const;

    static LineZeroMode lineZeroMode();
    // Process-wide diagnostic counters, for tests.
    static void resetDiagnostics();

private:
    bool admit(bool rectangle);
    void updateCallTiles();
    void resetPerFrameSettings();

    void addMessage(uint32_t kind, const char *text, uint32_t a, uint32_t b, uint32_t c);
    StatePorts linked;
    std::vector<FlushMaterial> matchedMaterials;
    std::vector<uint32_t> earlyPresentAddresses;
    std::vector<uint64_t> evictedHashes;

    std::unique_ptr<Workload> ownWorkload;
    std::chrono::steady_clock::time_point profileStart;
};

} // namespace Zaph
