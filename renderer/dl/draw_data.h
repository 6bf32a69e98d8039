// A workload as the interpreter fills it: call tiles, GPU tile records, the append-only geometry
// lists, load operations, messages and the vertex-pass outputs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/rdp.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/ram_storage.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/guest/fixed_rect.h"
#include "renderer/math/matrix.h"

namespace Zaph {

// One texture tile that a draw call samples.
struct CallTile {
    TileDescriptor tile;  // the RDP tile as the call samples it (after the line-0 rule)
    uint8_t index = 0;    // which of the RDP's eight tiles
    uint64_t hash = 0;
    uint16_t sampleWidth = 0;
    uint16_t sampleHeight = 0;
    uint16_t rowTexels = 0;
    uint32_t tlut = 0;
    int32_t minU = INT32_MAX;
    int32_t minT = INT32_MAX;
    int32_t maxU = INT32_MIN;
    int32_t maxT = INT32_MIN;
    uint8_t fromFramebuffer = 0;
    uint8_t usesTileCopy = 0;
    uint16_t copyWidth = 0;
    uint16_t copyHeight = 0;
    uint8_t needsReinterpretation = 0;
    uint8_t sourceSiz = 0;
    uint8_t sourceFmt = 0;
    uint8_t samplesBeyondTMEMFlag = 0;
    uint8_t enabled = 1;

    bool samplesBeyondTMEM(uint32_t width, uint32_t height, uint32_t tlutMode) const;
};

static_assert(sizeof(CallTile) == 72 && offsetof(CallTile, hash) == 24 && offsetof(CallTile, tlut) == 40 &&
              offsetof(CallTile, fromFramebuffer) == 60 && offsetof(CallTile, enabled) == 70);

// The tile record the raster shaders read per call tile.
struct RDPTile {
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t rowBytes = 0;
    uint32_t tmemBytes = 0;
    uint32_t palette = 0;
    uint32_t maskS = 0;
    uint32_t maskT = 0;
    float shiftScaleS = 1.0f;
    float shiftScaleT = 1.0f;
    float uls = 0.0f;
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    uint32_t cms = 0;
    uint32_t cmt = 0;
    uint32_t nativeSampling = 0;
};

static_assert(sizeof(RDPTile) == 64 && offsetof(RDPTile, shiftScaleS) == 28 && offsetof(RDPTile, cms) == 52);

// A light as the vertex pass reads it.
struct RSPLight {
    float posDir[3] = {};
    float col[3] = {};
    float colc[3] = {};
    uint32_t kc = 0;
    uint32_t kl = 0;
    uint32_t kq = 0;
};

static_assert(sizeof(RSPLight) == 48);

struct RSPLookAt {
    Float3 x;
    Float3 y;
};

static_assert(sizeof(RSPLookAt) == 24);

struct RSPFog {
    float multiplier = 0.0f;
    float offset = 0.0f;
};

static_assert(sizeof(RSPFog) == 8);

// The CPU side of a workload's geometry: append-only lists addressed by index.
struct DrawData {
    std::vector<float> srcPos;
    std::vector<float> srcVel;
    std::vector<float> srcTc;
    std::vector<float> srcTcVel;
    std::vector<uint8_t> srcCol;
    std::vector<uint16_t> srcViewProjIndices;
    std::vector<uint16_t> srcWorldIndices;
    std::vector<uint16_t> srcFogIndices;
    std::vector<uint16_t> srcLightIndices;
    std::vector<uint8_t> srcLightCounts;
    std::vector<uint16_t> srcLookAtIndices;
    std::vector<uint32_t> faceIndices;
    std::vector<uint32_t> modifyPosUints;
    std::vector<float> posTransformed;
    std::vector<float> posScreen;
    std::vector<RDPParams> rdpParams;
    std::vector<std::array<uint8_t, MaterialAttributesSize>> materialAttributes;
    std::vector<std::array<uint32_t, 5>> shaderDescriptions;
    std::vector<Matrix4> viewTransforms;
    std::vector<Matrix4> projTransforms;
    std::vector<Matrix4> viewProjTransforms;
    std::vector<Matrix4> worldTransforms;
    std::vector<RDPTile> rdpTiles;
    std::vector<CallTile> callTiles;
    std::vector<ViewportTransform> rspViewportVector;
    std::vector<int16_t> clipRatios;
    std::vector<uint16_t> viewportOrigins;
    std::vector<RSPFog> rspFogVector;
    std::vector<RSPLight> rspLightVector;
    std::vector<RSPLookAt> rspLookAtVector;
    std::vector<LoadOperation> loadOperations;
    std::vector<float> rectPositions;
    std::vector<float> rectTexcoords;
    std::vector<float> rectColors;
    std::vector<TransformGroup> transformGroups;
    std::vector<uint32_t> worldTransformGroupIndices;
    std::vector<uint32_t> viewProjTransformGroupIndices;
    std::vector<uint32_t> worldTransformSegmentedAddresses;
    std::vector<uint32_t> worldTransformAddresses;
    std::vector<uint32_t> worldTransformVertexIndices;
    // Written per display frame by the frame interpolation: the camera matrices for the current
    // and the previous frame weight (one per view-projection transform), the world matrices for
    // both weights with the normal transforms of the current ones, and the blended tiles and
    // look-ats.
    std::vector<Matrix4> interpolatedViewTransforms;
    std::vector<Matrix4> interpolatedProjTransforms;
    std::vector<Matrix4> interpolatedViewProjTransforms;
    std::vector<Matrix4> prevInterpolatedViewTransforms;
    std::vector<Matrix4> prevInterpolatedProjTransforms;
    std::vector<Matrix4> prevInterpolatedViewProjTransforms;
    std::vector<Matrix4> interpolatedWorldTransforms;
    std::vector<Matrix4> prevInterpolatedWorldTransforms;
    std::vector<Matrix4> invTInterpolatedWorldTransforms;
    std::vector<RDPTile> interpolatedRDPTiles;
    std::vector<RSPLookAt> interpolatedLookAts;

    void clear();
    size_t vertexCount() const { return srcWorldIndices.size(); }
};

// Buffer creation for the vertex-pass outputs, provided by the render back end.
class DrawBufferAllocator {
public:
    virtual ~DrawBufferAllocator() = default;
    // Returns an owned buffer object of at least size bytes, or null on failure.
    virtual std::shared_ptr<void> createBuffer(uint64_t size, uint32_t heapKind, uint32_t usageFlags) = 0;
    // The device capability that selects the acceleration-structure input flag.
    virtual bool supportsRaytracingInputs() const = 0;
};

struct VertexOutput {
    std::shared_ptr<void> buffer;
    uint64_t capacity = 0;
    uint64_t bytesUsed = 0;
};

struct UploadRange {
    uint64_t first = 0;
    uint64_t end = 0;
};

constexpr size_t UploadRangeCount = 29;
constexpr size_t VertexOutputCount = 7;
constexpr size_t DrawBufferCount = 30;

// Draw-buffer indices of the lists the frame interpolation uploads.
enum DrawBufferIndex : uint32_t {
    DrawBufferSrcVel = 1,
    DrawBufferSrcTcVel = 3,
    DrawBufferRDPTiles = 17,
    DrawBufferLookAts = 22,
    DrawBufferWorldTransforms = 23,
    DrawBufferViewProjTransforms = 24,
    DrawBufferPrevWorldTransforms = 25,
    DrawBufferInvTWorldTransforms = 26,
};

// A world transform of a matched group: the group id and the transform's index, kept sorted by
// (id, index).
struct GroupTransform {
    uint32_t groupId = 0;
    uint32_t index = 0;
};

struct FastPathEntry {
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t callIndex = 0;
    uint32_t drawCount = 0;
    uint64_t textureHash = 0;
};

// A diagnostic attached to a workload (kind 0: a TMEM load warning about load #index; kind 1: a
// texture-tile message about call tile #index; kind 2: a blender message about pair #index,
// projection b, draw call c).
struct WorkloadMessage {
    uint32_t kind = 0;
    std::string text;
    uint32_t index = 0;
    uint32_t b = 0;
    uint32_t c = 0;
};

// One workload slot as the interpreter fills it.
struct Workload {
    uint32_t workloadNumber = 0;
    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    std::vector<FramebufferPair> framebufferPairs;
    uint32_t framebufferPairCount = 0;
    uint32_t closedPairCount = 0;
    uint32_t drawCallCount = 0;
    uint32_t rectangleCount = 0;
    uint32_t extendedIndexCount = 0;
    bool overWorkCap = false;  // a cap below was reached: geometry is no longer recorded
    DrawData drawData;
    std::vector<FastPathEntry> fastPaths;
    std::vector<WorkloadMessage> messages;
    std::multimap<uint32_t, uint32_t> transformAddressMap;
    UploadRange uploadRanges[UploadRangeCount];
    // Upload buffer, GPU buffer and typed views of each draw-data list.
    BufferPair drawBuffers[DrawBufferCount];
    VertexOutput rspOutputs[VertexOutputCount];
    uint8_t held = 0;
    // Lights collected by the flush, added to the perspective projections by the interpolation.
    std::vector<ProjectionLight> extraLights;
    // The debugger's free-camera switch, the camera group it applies to, its camera block (view
    // in bytes 0-63, its inverse in bytes 64-127, projection in bytes 128-191) and its near and
    // far distances and field of view.
    bool freeCamera = false;
    int32_t freeCameraGroup = 0;
    uint8_t cameraData[192] = {};
    float cameraParameters[3] = {1.0f, 1000.0f, 0.75f};
    // The texture-coordinate wrap periods (s, t) copied from the State, then two further words.
    float texcoordWrap[2] = {8092.0f, 8092.0f};
    uint32_t texcoordWrapWords[2] = {};
    // The interpolation's world transforms sorted by group, and those without a group.
    std::vector<GroupTransform> groupTransforms;
    std::vector<uint32_t> ungroupedTransforms;
    // RDRAM bytes of framebuffers stored while the workload was recorded.
    RAMStorage ramStorage;
    // The textures that hold RDRAM contents converted while the workload was recorded (the CPU
    // writes its WriteChanges operations carry by id); released when the slot is filled again.
    TemporaryTargetPool tempTargets;
    // Filled by the flush (with `extraLights` and `texcoordWrap` above): the frame rate the game
    // produces (0 when unstable), the VI view rectangle, the dither-noise strength and whether the
    // pairs were rendered into RDRAM already.
    uint32_t sourceRate = 0;
    std::array<uint32_t, 4> viewSize = {480, 360, 0, 0};
    float ditherNoiseStrength = 1.0f;
    bool renderedToRAM = false;
    // Copied from the debugger: word 0 the depth-view flag, word 1 the last pair to render, word 2
    // the address of the viewed image, word 3 the last draw call (negative: all); the weight of a
    // held re-render.
    int32_t debugSelection[4] = {-1, -1, -1, -1};
    float heldWeight = 1.0f;

    Workload() { reset(); }
    void reset();
    void prepare(uint32_t number) {
        reset();
        workloadNumber = number;
    }
    bool openFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t width,
                             uint32_t depthAddress);
    uint32_t currentPairIndex() const { return framebufferPairCount == 0 ? 0 : framebufferPairCount - 1; }
    FramebufferPair &currentPair() { return framebufferPairs[currentPairIndex()]; }

    void updateUploadEnds();
    void commitUploadRanges();
    void resetVertexOutputs();
    void resetWorldOutputs();
    // Grows the vertex-pass outputs to the recorded vertex count; false when an allocation failed.
    bool ensureVertexOutputs(DrawBufferAllocator &allocator);
};

} // namespace Zaph
