// The framebuffer renderer: turns a workload's framebuffer pairs into draw instructions under the
// widescreen rules, resolves the call tiles to texture slots, binds the raster descriptor sets and
// records each pair on one worker's command list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/shader_records.h"
#include "renderer/dl/draw_data.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/pipeline/draw_data_buffers.h"
#include "renderer/pipeline/widescreen.h"
#include "rhi/render_interface.h"

namespace Zaph {

class BuiltinPipelines;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class TextureCache;
struct Texture;
struct TextureSlotSnapshot;
class FramebufferManager;

struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

struct FramebufferParams {
    float resolution[2] = {};
    float resolutionScale[2] = {};
    float horizontalMisalignment = 0.0f;
};
static_assert(sizeof(FramebufferParams) == 20);

struct RenderIndices {
    uint32_t instanceIndex = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

// The raster shaders' push constants: the scale starts 16 bytes in, as the compiled shaders read it.
struct RasterParams {
    uint32_t renderIndex = 0;
    uint32_t padding[3] = {};
    float screenScale[2] = {};
    float screenOffset[2] = {};
};
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, screenScale) == 16);

// The per-call-tile record the raster shaders read (GPUTiles).
struct GPUTile {
    float ulScale[2] = {1.0f, 1.0f};
    float tcScale[2] = {1.0f, 1.0f};
    uint32_t texelShift[2] = {};
    uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t textureIndex = 0;
    float textureDimensions[3] = {1.0f, 1.0f, 1.0f};
    uint32_t flags = 0;
};
static_assert(sizeof(GPUTile) == 52);

struct DrawInstruction {
    enum Kind : uint32_t { Nothing = 0, IndexedTriangles = 2, RawTriangles = 3, Rectangle = 4, Clear = 5, VertexTest = 6 };
    uint32_t kind = Nothing;
    ShaderDescription description;         // kinds 2-4
    PixelRect clearRect;                   // kind 5
    float clearColor[4] = {};
    float clearDepth = 0.0f;
    RSPVertexTestZCB vertexTest = {};      // kind 6
    const tarnel::RenderPipeline *pipeline = nullptr;
    ScreenTransform transform;
    PixelRect scissor;
    uint32_t start = 0;
    uint32_t triangleCount = 0;
    uint8_t drawFlags = 0;
};

// The raster pipelines a batch draws with: the layout, the eight ubershader pipelines, the three
// extra rectangle passes and the specialised shaders (null while unbuilt).
struct RasterPipelines {
    const tarnel::RenderPipelineLayout *layout = nullptr;
    const tarnel::RenderPipeline *ubershaders[8] = {};
    const tarnel::RenderPipeline *extraRectangle[3] = {};
    std::function<const tarnel::RenderPipeline *(const ShaderDescription &)> specialised;

    static RasterPipelines fromCache(RasterShaderCache &cache);
    static RasterPipelines fromBuiltins(const BuiltinPipelines &builtins);
};

class FramebufferRenderer {
public:
    // Everything processWidescreen needs of one pair.
    struct PairContext {
        RenderWorker *worker = nullptr;
        RenderFramebufferCache::Entry *entry = nullptr;
        const Workload *workload = nullptr;
        uint32_t pairIndex = 0;
        uint32_t fbWidth = 320;
        uint32_t fbHeight = 240;
        uint32_t targetWidth = 320;
        uint32_t targetHeight = 240;
        const RasterPipelines *pipelines = nullptr;
        float resolutionScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        float sourceAspect = 4.0f / 3.0f;
        float targetAspect = 4.0f / 3.0f;
        float extendedFraction = 0.0f;
        float horizontalMisalignment = 0.0f;
        bool ubershadersOnly = false;
        bool enhancementFlags[2] = {};
        uint32_t callBudget = UINT32_MAX;
    };

    // One pair of the batch: its constant buffer, framebuffer sets, entry, instruction lists.
    struct PairBatch {
        std::unique_ptr<tarnel::RenderBuffer> paramsBuffer;
        std::unique_ptr<FramebufferDescriptorSet> depthReadSet;
        std::unique_ptr<FramebufferDescriptorSet> depthWriteSet;
        RenderFramebufferCache::Entry *entry = nullptr;
        std::vector<std::vector<uint32_t>> indexLists;
        std::vector<uint32_t> listEntries;
        tarnel::RenderViewport viewport;
        // The sample count of the pair's colour target (1 without one).
        uint32_t sampleCount = 1;
    };

    FramebufferRenderer(tarnel::RenderDevice *device, const ShaderLibrary *library);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer &) = delete;
    FramebufferRenderer &operator=(const FramebufferRenderer &) = delete;

    void resetFramebuffers(RenderWorker *worker, bool viewUbershaders, float ditherNoiseStrength,
                           const tarnel::RenderMultisampling &multisampling);
    void processWidescreen(const PairContext &context);
    void recordFramebufferPair(RenderWorker *worker, uint32_t pairIndex);
    void advanceFrame() { frameParams.frameCount++; }
    void releaseDummyTargets();

    // Texture slots.
    void updateTextureCache(TextureCache &cache);
    void updateTextureCache(const TextureSlotSnapshot &snapshot);
    // Fills one GPUTile per enabled call tile; `lookup` gives the cache's slot of a hash (the
    // cache's useTexture in the renderer, a table in tests).
    using TextureLookup = std::function<bool(uint64_t hash, uint32_t &slot, Float2 &scale, Float3 &dimensions,
                                             bool &hasReplacement, bool &hasMipmaps, bool &shiftedByHalf)>;
    void resolveCallTiles(const CallTile *tiles, uint32_t count, GPUTile *out, const FramebufferManager &manager,
                          const TextureLookup &lookup);
    // Binds the texture array: makes a set of capacity (3n + 3) / 2 when the current one is too
    // small, rebinds every slot after a replacement toggle, and gives every slot below the
    // capacity without a texture the blank texture.
    void updateTextureDescriptors(RenderWorker *worker);
    static uint32_t textureCapacityFor(uint32_t count) { return (3 * count + 3) / 2; }

    // Uploads the render indices and frame parameters and binds every descriptor set.
    void uploadDrawData(RenderWorker *worker, Workload &workload);
    // Records the copies of the given uploaders and of the renderer's own, the vertex passes (when
    // sets are given, at the display frame's weights; the world pass after them when given)
    // between them, and the first-use and tile-copy barriers.
    void commitUploads(RenderWorker *worker, BufferUploader *const *rings, uint32_t ringCount,
                       RSPDescriptorSets *rspSets, Workload &workload, float previousWeight = 1.0f,
                       float currentWeight = 1.0f, RSPWorldPass *world = nullptr);
    // Waits for the CPU copies of the renderer's uploader and of the remembered ones.
    void resetUploads();

    std::vector<DrawInstruction> instructions;
    std::vector<RenderIndices> renderIndices;
    std::vector<PairBatch> batches;
    uint32_t pendingPairs = 0;
    FrameParams frameParams;

    // The texture snapshot of the batch and what the texture set holds.
    std::vector<uint32_t> textureVersions;
    std::vector<Texture *> cacheTextures;
    std::vector<Texture *> cacheReplacements;
    std::vector<uint32_t> freeTextureSlots;
    uint32_t textureCount = 0;
    uint32_t cacheVersion = 0;
    bool replacementsActive = false;
    struct TileCopyTexture {
        tarnel::RenderTexture *texture = nullptr;
        uint32_t slot = 0;
    };
    std::vector<TileCopyTexture> tileCopyTextures;
    std::vector<tarnel::RenderTextureBarrier> pendingTextureBarriers;
    // Set 1 holds each slot's sampled texture, set 2 its TMEM image.
    std::unique_ptr<TextureCacheDescriptorSet> textureDescriptorSet;
    std::unique_ptr<TextureCacheDescriptorSet> tmemDescriptorSet;
    uint32_t textureSetCapacity = 0;
    std::vector<uint32_t> boundTextureVersions;
    uint32_t boundCacheVersion = 0;
    bool boundReplacementsActive = false;
    // Slot writes of the last updateTextureDescriptors (textures and blanks), for the tests.
    uint32_t lastTextureBindCount = 0;
    uint32_t lastBlankBindCount = 0;

    std::unique_ptr<BufferUploader> uploader;
    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;
    std::vector<BufferUploader *> rememberedRings;
    std::unique_ptr<RasterDescriptorSet> rasterDescriptorSet;
    std::unique_ptr<VertexTestDescriptorSet> vertexTestDescriptorSet;
    std::unique_ptr<tarnel::RenderTexture> dummyColorTexture;
    std::unique_ptr<tarnel::RenderTextureView> dummyColorView;
    std::unique_ptr<tarnel::RenderTexture> dummyDepthTexture;
    std::unique_ptr<tarnel::RenderTextureView> dummyDepthView;
    // The texture given to empty slots of the array (4 x 4, single-sample, shader read).
    std::unique_ptr<tarnel::RenderTexture> blankTexture;
    std::unique_ptr<tarnel::RenderTexture> blankTMEMTexture;
    bool dummyColorReady = false;
    bool dummyDepthReady = false;
    bool blankReady = false;

private:
    // Steps 1 and 2 of processWidescreen: the pair's batch entry (made on first use), then its
    // framebuffer parameters and the textures of its two framebuffer sets.
    PairBatch &nextPairBatch();
    void bindPairTargets(PairBatch &batch, const PairContext &context, float scaleX, float scaleY);
    struct RecordState;
    void recordPairInstructions(RenderWorker *worker, PairBatch &batch, const std::vector<uint32_t> &list,
                                RecordState &state);
    void bindRasterState(tarnel::RenderCommandList *list, PairBatch &batch, RecordState &state);
    void switchDepthMode(tarnel::RenderCommandList *list, PairBatch &batch, RecordState &state, uint32_t mode);

    tarnel::RenderDevice *device = nullptr;
    const ShaderLibrary *library = nullptr;
    const RasterPipelines *currentPipelines = nullptr;
    const Workload *currentWorkload = nullptr;
};

// The palettes of TLUT reinterpretations: the texture cache's TMEM texture of the TLUT hash, used
// in the workload (none without a cache, or for a hash the cache does not hold). The caller holds
// the cache's lock while the lookups' textures are in use.
PaletteLookup texturePalettes(TextureCache *cache, uint64_t workloadNumber);

} // namespace Zaph
