// The RDRAM framebuffers the game draws into, by address: sizes, rows drawn in the workload, change
// ids, what was last written into their targets, their tile copies, and which TMEM words hold
// bytes loaded from them.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "renderer/framebuffers/framebuffer_converter.h"
#include "renderer/framebuffers/framebuffer_operation.h"
#include "renderer/framebuffers/framebuffer_tile.h"
#include "renderer/framebuffers/ram_storage.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/fixed_rect.h"
#include "renderer/guest/rdram.h"

namespace Zaph {

struct Framebuffer {
    uint32_t address = 0;
    uint32_t addressEnd = 0;
    uint8_t siz = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t usedHeight = 0;
    uint32_t validRows = 0;
    FramebufferConverter converter;
    std::vector<uint8_t> staging;
    FixedRect lastWrittenRect;
    uint8_t format = 0; // 5 when drawn as a depth buffer
    int32_t lastWrittenKind = 0; // 0 none, 1 colour, 2 depth
    uint64_t changeId = 0;
    int32_t cpuChangedBytes = 0;
    uint32_t ramBytes = 0;
    uint64_t ramHash = 0;
    int32_t ditherCounts[4] = {};
    std::unordered_map<uint64_t, uint64_t> tileCopies;
    uint64_t tileCopiesWorkload = 0;
    uint64_t tileCopiesChangeId = 0;
    uint8_t widthChanged = 0;
    uint8_t sizChanged = 0;
    uint8_t overlapped = 0;
    uint8_t selectedForPresent = 0;
    uint8_t usedAsDepth = 0;

    static uint32_t imageRowBytes(uint32_t width, uint8_t siz) { return (width << siz) / 2; }
    uint32_t imageRowBytes() const { return imageRowBytes(width, siz); }
    // 0 for 4-bit pixels.
    uint32_t bytesPerPixel() const { return (1u << siz) / 2; }
    // Index of the largest dither count, the first on ties.
    uint32_t dominantDitherMode() const;

    bool overlaps(uint32_t start, uint32_t end) const { return address < end && start < addressEnd; }
    bool contains(uint32_t start, uint32_t end) const { return start >= address && end <= addressEnd; }
    void addDitherCounts(const int32_t counts[4]);
    void clearChangeFlags() { widthChanged = sizChanged = overlapped = 0; }
    void resetLastWritten() {
        lastWrittenKind = 0;
        lastWrittenRect = FixedRect::makeEmpty();
    }
    bool hasOtherTypeContents(int32_t kind) const { return lastWrittenKind != 0 && lastWrittenKind != kind; }

    // Maps the RDRAM range to a rectangle of this framebuffer; false when it does not map (always
    // for 4-bit framebuffers, which have no whole-byte pixels).
    bool rectFromAddressRange(uint32_t start, uint32_t end, uint32_t width, uint32_t rows,
                              FramebufferTile &out) const;

    // Converts rows [firstRow, firstRow + rows) of the bytes stored for this framebuffer at or
    // before the pair into a pooled texture (depth kind for kind 2); null without stored bytes.
    TemporaryTargetPool::PooledTexture *uploadRAMToTexture(RenderWorker *worker, const RAMStorage &storage,
                                                           TemporaryTargetPool &pool, int32_t kind, uint8_t format,
                                                           uint32_t pairIndex, uint32_t firstRow, uint32_t rows,
                                                           const ShaderLibrary &library);
    // Uploads RDRAM bytes of `rows` rows comparing with the last image; returns the differing pixels.
    uint32_t uploadRAMAndCountChanges(RenderWorker *worker, TemporaryTargetPool::PooledTexture &texture,
                                      const RDRAM &rdram, uint32_t rows, uint8_t format, const ShaderLibrary &library);
    void copyTargetToReadback(RenderWorker *worker, RenderTarget &target, uint32_t width, uint32_t firstRow,
                              uint32_t endRow, uint8_t format, uint32_t readbackCounter, const ShaderLibrary &library);
    void copyReadbackToRAM(const RDRAM &rdram, uint32_t width, uint32_t firstRow, uint32_t endRow);
};

// Words of TMEM loaded from a framebuffer, newest first in the manager's list.
struct TMEMRange {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive; 64-bit words, the upper half from word 256
    FramebufferTile tile;
    uint64_t tileCopyId = 0;
    bool loadedInWorkload = false;
};

struct TileCopy {
    std::unique_ptr<tarnel::RenderTexture> texture;
    std::unique_ptr<tarnel::RenderFramebuffer> framebuffer;
    uint32_t allocatedWidth = 0;
    uint32_t allocatedHeight = 0;
    uint32_t usedWidth = 0;
    uint32_t usedHeight = 0;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t address = 0;
    uint8_t ulScaleS = 0;
    uint8_t ulScaleT = 0;
    int32_t texelShift[2] = {0, 0};
    int32_t texelMask[2] = {-1, -1};
    float texelScale[2] = {1.0f, 1.0f};
    uint64_t lastUseWorkload = 0;
    bool missingSource = false;
    // The colour or depth target was set up again and must be refreshed from RDRAM first.
    bool refreshColor = false;
    bool refreshDepth = false;
    bool newlyCreated = false;
};

// What a texture load can take from tile copies.
struct TileCopyLoad {
    uint64_t id = 0; // 0: no copy
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowTexels = 0;
    uint8_t siz = 0;
    uint8_t format = 0;
    bool needsReinterpretation = false;
    bool loadedFromWorkload = false;
};

// Finds the texture the texture cache holds for a TLUT hash, or null.
using PaletteLookup = std::function<const tarnel::RenderTexture *(uint64_t tlutHash)>;

class FramebufferManager {
public:
    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::map<uint64_t, TileCopy> tileCopies;
    std::unordered_map<uint64_t, uint64_t> reinterpretMap;
    std::list<TMEMRange> tmemRanges;
    TemporaryTargetPool pool;
    // A 1D R8 uint image bound as the palette of reinterpretations without TLUT.
    std::unique_ptr<tarnel::RenderTexture> defaultPalette;
    std::vector<std::unique_ptr<ReinterpretDescriptorSet>> reinterpretSets;
    uint32_t reinterpretSetsInUse = 0;
    uint64_t workloadCounter = 0;
    uint64_t changeIdCounter = 0;

    Framebuffer &get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer *find(uint32_t address);
    Framebuffer *findMostRecentContaining(uint32_t start, uint32_t end);
    void destroyFramebuffers(const std::vector<uint32_t> &addresses);
    uint64_t nextChangeId() { return ++changeIdCounter; }
    uint64_t getWorkloadCounter() const { return workloadCounter; }
    void markOverlapping(const Framebuffer &framebuffer, uint32_t start, uint32_t end);

    uint64_t findTileCopyId(uint32_t width, uint32_t height);
    void insertTMEMRanges(uint32_t framebufferAddress, uint32_t tmemWord, uint32_t wordCount, uint32_t mask, bool split,
                          bool loadedInWorkload, std::vector<TMEMRange *> *out);
    void eraseTileCopyRange(uint32_t start, uint32_t size, uint32_t mask);
    bool findTileCopyForLoad(TileCopyLoad &out, uint32_t start, uint32_t end, uint32_t rowTexels, uint8_t siz,
                             uint8_t fmt, bool tlut, uint32_t palette) const;
    void clearTMEMRangeFlags();

    void resetForNextWorkload();
    void resetWorkloadUsage();
    void resetReinterpretDescriptorSets() { reinterpretSetsInUse = 0; }

    // Prepares the CreateTileCopy and ReinterpretTile operations (tile-copy textures, grown
    // targets); targets set up again are added to `resized`.
    void recordTileOperations(RenderWorker *worker, const std::vector<FramebufferOperation> &operations,
                              const Float4 &scale, RenderTargetManager &targets, std::set<RenderTarget *> &resized);
    // Records the operations on the worker's command list.
    void performOperations(RenderWorker *worker, TemporaryTargetPool &temporaryPool, const RAMStorage &storage,
                           const ShaderLibrary &library, const PaletteLookup &palettes,
                           const std::vector<FramebufferOperation> &operations, RenderTargetManager &targets,
                           const Float4 &scale, uint32_t pairIndex, uint64_t workloadNumber);
    void prepareAndPerformOperations(RenderWorker *worker, TemporaryTargetPool &temporaryPool,
                                     const RAMStorage &storage, const ShaderLibrary &library,
                                     const PaletteLookup &palettes, const std::vector<FramebufferOperation> &operations,
                                     RenderTargetManager &targets, const Float4 &scale, uint32_t pairIndex,
                                     uint64_t workloadNumber, std::set<RenderTarget *> &resized);

    // RDRAM side of the round trips. Every extent is clipped to the RDRAM image.
    void storeRAM(RAMStorage &storage, const RDRAM &rdram, uint32_t id) const;
    void detectRAMChanges(const RDRAM &rdram, std::vector<Framebuffer *> &out, bool store);
    void updateRAMHashes(const RDRAM &rdram);

private:
    void prepareTileCopy(RenderWorker *worker, const FramebufferOperation &operation, const Float4 &scale,
                         RenderTargetManager &targets, std::set<RenderTarget *> &resized);
    void prepareReinterpretTile(RenderWorker *worker, const FramebufferOperation &operation, bool usesHDR);
    void ensureTileTexture(RenderWorker *worker, TileCopy &copy, bool usesHDR);

public:
    // Counts the pixels the CPU changed in each framebuffer on the GPU; with `discard`, forgets
    // framebuffers with a quarter or more of their bytes replaced, else queues WriteChanges.
    void checkRAMChanges(RenderWorker *worker, const std::vector<Framebuffer *> &changed, TemporaryTargetPool &pool,
                         const RDRAM &rdram, bool discard, std::vector<FramebufferOperation> &operations,
                         std::vector<uint32_t> &discarded, const ShaderLibrary &library);
};

// Hash of the bytes [address, address + length) of RDRAM that lie inside the image.
uint64_t hashRAM(const RDRAM &rdram, uint32_t address, uint32_t length);

// Writes `length` bytes read back from the GPU (each 32-bit word in console order) to RDRAM at
// `destination`, restoring host word order: whole words are byte-swapped; the bytes of a last
// partial word go to positions i ^ 3 of that word, whose other bytes keep their RDRAM values.
// Nothing is written outside the image.
void writeReadbackToRAM(const RDRAM &rdram, uint64_t destination, const uint8_t *source, uint64_t length);

// Copies rows of RDRAM into `out` with each 32-bit word byte-swapped (the upload order); bytes
// outside the image read as 0.
void byteSwapFromRAM(const RDRAM &rdram, uint32_t address, uint32_t length, std::vector<uint8_t> &out);

} // namespace Zaph
