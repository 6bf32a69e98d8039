// The draw-call records the interpreter produces for the frame pipeline: draw calls with their
// RDP parameters, projections, transform groups and framebuffer pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/dl/light_estimator.h"
#include "renderer/framebuffers/framebuffer_operation.h"
#include "renderer/guest/fixed_rect.h"
#include "renderer/math/vector.h"

namespace Zaph {

// State change kinds: bit k of the State's change mask.
enum ChangeKind : uint32_t {
    ChangeZero = 0,
    ChangeUID = 1,
    ChangeTris = 2,
    ChangeScissor = 5,
    ChangeCombine = 7,
    ChangeTexture = 8,
    ChangeOtherMode = 9,
    ChangeGeometryMode = 11,
    ChangePrimColor = 12,
    ChangeEnvColor = 13,
    ChangeFogColor = 14,
    ChangeFillColor = 15,
    ChangeBlendColor = 16,
    ChangeLights = 18,
    ChangeFramebufferPair = 21,
    ChangePrimDepth = 22,
    ChangeConvert = 23,
    ChangeKey = 24,
    ChangeObjRenderMode = 25,
    ChangeExtended = 26,
    ChangeExtendedFlags = 27,
};

// Covers bits 0 to 27, the highest kind above, including the unassigned numbers between kinds. A
// kind numbered 28 or more would need a wider mask.
constexpr uint32_t AllChanges = 0x0FFFFFFF;

// A set of change kinds held in one 32-bit word. Its size is fixed because DrawCall embeds it at a
// pinned offset.
class DrawAttributeChanges {
public:
    DrawAttributeChanges() = default;
    explicit DrawAttributeChanges(uint32_t bits) : bits_(bits) {}
    void clear() { bits_ = 0; }
    // The kind must be below 32, since a larger shift is undefined; test() checks this itself and
    // returns false.
    void set(uint32_t kind) { bits_ |= 1u << kind; }
    bool test(uint32_t kind) const { return kind < 32 && ((bits_ >> kind) & 1) != 0; }
    bool any() const { return bits_ != 0; }
    uint32_t bits() const { return bits_; }
    static const char *name(uint32_t kind);

private:
    uint32_t bits_ = 0;
};

static_assert(sizeof(DrawAttributeChanges) == 4);

// The RDP colour registers and constants as the raster shaders read them.
struct RDPParams {
    Float4 primColor;
    Float2 primLOD;
    Float2 primDepth;
    Float4 envColor;
    Float4 fogColor;
    Float4 blendColor;
    Float3 keyCenter;
    Float3 keyScale;
    float convertK[6];
};

// The members pack without gaps: envColor starts at 16 + 8 + 8 = 32 and convertK at 104, whose 24
// bytes end at 128. Reordering or resizing a member would make the shaders read the wrong values.
static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, envColor) == 32 && offsetof(RDPParams, keyCenter) == 80 &&
              offsetof(RDPParams, convertK) == 104);

constexpr size_t MaterialAttributesSize = 108;

// One draw with the state it was recorded under. Projection::addDrawCall() stores a full copy, so
// later state changes do not reach calls already recorded.
struct DrawCall {
    uint32_t callId = 0;
    // The range starts inverted, which marks it as empty: lowering the minimum and raising the
    // maximum with a first index of 7 gives 7 to 7.
    uint16_t minWorldIndex = 0xFFFF;
    uint16_t maxWorldIndex = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;
    int16_t rectDsdx = 0;
    int16_t rectDtdy = 0;
    uint16_t rectOriginLeft = 0x800;
    uint16_t rectOriginRight = 0x800;
    FixedRect scissor;
    uint16_t scissorOriginLeft = 0x800;
    uint16_t scissorOriginRight = 0x800;
    uint64_t combine = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    RDPParams rdpParams = {};
    uint32_t fillColor = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t loadIndex = 0;
    uint32_t loadCount = 0;
    uint8_t rectMode = 0;
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noNearClipping = 0;
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullBothMask = 0;
    uint32_t shadingSmoothMask = 0;
    uint8_t vertexTestZMode = 0;
    uint32_t vertexTestZIndex = 0;
    uint32_t extendedFlags = 0;
    uint8_t materialAttributes[MaterialAttributesSize] = {};
    DrawAttributeChanges changes;
    // Combine words, other-mode words and the flags word, written by the flush.
    uint32_t shaderDescription[5] = {};
    uint32_t rectIndicesStart = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t highlightColor = 0;
    uint8_t interpolationEnabled = 0;

    // Steps are fixed point with 10 fraction bits, so 1024 is one texel per pixel and 512 would be
    // half a texel. Negative steps, as in mirrored rectangles, count as well.
    bool hasUnitTexelSteps() const {
        return (rectDsdx == 1024 || rectDsdx == -1024) && (rectDtdy == 1024 || rectDtdy == -1024);
    }
};

// Pins the layout at points spread through the record, so inserting or resizing a member fails to
// compile instead of silently shifting the ones behind it.
static_assert(offsetof(DrawCall, rect) == 12 && offsetof(DrawCall, scissor) == 36 &&
              offsetof(DrawCall, combine) == 56 && offsetof(DrawCall, rdpParams) == 72 &&
              offsetof(DrawCall, fillColor) == 200 && offsetof(DrawCall, rectMode) == 220 &&
              offsetof(DrawCall, geometryMode) == 228 && offsetof(DrawCall, vertexTestZIndex) == 248 &&
              offsetof(DrawCall, materialAttributes) == 256 && offsetof(DrawCall, changes) == 364 &&
              offsetof(DrawCall, shaderDescription) == 368 && offsetof(DrawCall, interpolationEnabled) == 400);
// The last member ends at byte 401; the 8-byte alignment of combine rounds the size up to 408.
static_assert(sizeof(DrawCall) == 408);

// The 80-byte light record of a projection.
struct ProjectionLight {
    float values[19] = {};
    uint32_t kind = 0;
};

static_assert(sizeof(ProjectionLight) == 80);

// Zero is no kind at all, and it is what Projection::reset() leaves behind until addProjection()
// assigns one.
enum ProjectionKind : uint32_t {
    ProjectionPerspective = 1,
    ProjectionOrthographic = 2,
    ProjectionRectangle = 3,
    ProjectionTriangle = 4,
};

struct Projection {
    uint32_t kind = 0;
    uint32_t transformIndex = 0;
    std::vector<DrawCall> drawCalls;
    // The number of valid entries in drawCalls. The vector is usually longer, so loops must stop
    // here and not at its size.
    uint32_t drawCallCount = 0;
    LightEstimator lightEstimator;
    std::vector<ProjectionLight> lights;
    uint32_t lightCount = 0;
    FixedRect scissor;

    void reset();
    void addDrawCall(const DrawCall &call);
    void addLight(const ProjectionLight &light);
    // True for the perspective and orthographic kinds; ProjectionTriangle gives false. This
    // differs from hasSceneProjections(), which accepts perspective and triangle but not
    // orthographic.
    bool drawsTriangles() const { return kind == ProjectionPerspective || kind == ProjectionOrthographic; }
};

// The transform-group record that frame interpolation matches across frames.
struct TransformGroup {
    uint32_t id = 0xFFFFFFFF;
    uint8_t mode = 1;
    uint8_t position = 2;
    uint8_t rotation = 2;
    uint8_t scale = 2;
    uint8_t skew = 2;
    uint8_t perspective = 2;
    uint8_t vertices = 0;
    uint8_t texcoords = 0;
    uint8_t tile = 2;
    uint8_t lookAt = 2;
    uint8_t order = 1;
    uint8_t aspect = 0;
    uint8_t editable = 0;
    uint8_t padding[3] = {};

    // Views the settings as a byte array: index 0 is mode and index 12 is editable. It relies on
    // these members staying consecutive single bytes, which the assertion on the offset of
    // editable helps to hold.
    uint8_t *attributes() { return &mode; }
    // The defaulted comparison includes padding, so those bytes must stay zero for otherwise equal
    // groups to match.
    bool operator==(const TransformGroup &o) const = default;
};

static_assert(sizeof(TransformGroup) == 20 && offsetof(TransformGroup, editable) == 16);

// The draws aimed at one pair of colour and depth buffers. reset() empties the contents but leaves
// the addresses, format and width, which whoever opens the pair assigns afterwards.
struct FramebufferPair {
    uint32_t colorAddress = 0;
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t width = 0;
    uint8_t colorChanged = 0;
    uint32_t depthAddress = 0;
    uint8_t depthChanged = 0;
    uint8_t clearFlags = 0;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    uint32_t projectionCount = 0;
    uint32_t drawCallCount = 0;
    uint8_t depthRead = 0;
    uint8_t depthWrite = 0;
    uint8_t barrier = 0;
    // Zero by default and set to one by reset(), so a new pair must be reset before its first draw
    // call for the fill tests to work.
    uint8_t fillOnly = 0;
    std::vector<uint32_t> discardedFramebuffers;
    // Framebuffer operations performed before and after the pair is drawn.
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    int32_t ditherCounts[4] = {};
    FixedRect scissorArea;
    FixedRect colorArea;
    FixedRect depthArea;
    uint32_t flushReason = 0;

    void reset();
    uint32_t addProjection(uint32_t transformIndex, uint32_t kind);
    bool isCurrentProjection(uint32_t transformIndex, uint32_t kind) const;
    void addDrawCall(const DrawCall &call);
    // A pair holding operations is not empty: it must be performed even without draws.
    bool isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }
    bool hasSceneProjections() const;
    bool allowsEarlyPresent() const;
    bool isScene() const;
    bool isFullScreenFill() const;
    // Valid only while projectionCount is not zero. The reference can dangle once addProjection()
    // grows the vector.
    Projection &lastProjection() { return projections[projectionCount - 1]; }

private:
    bool overlayTest() const;
};

// Grows storage to twice the needed count when it is short, so reused slots stop allocating.
template <typename T> void growFor(std::vector<T> &storage, size_t count) {
    // Compares the size, not the capacity, as slots are accessed by index: needing 5 with 4
    // present resizes to 10. Growth may reallocate, which invalidates references into the storage.
    if (storage.size() < count) {
        storage.resize(count * 2);
    }
}

} // namespace Zaph
