// The RSP's state as display lists set it: matrices, vertices, lights, viewports, segments and
// geometry mode, with the vertex transform and triangle recording.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>

#include "renderer/dl/draw_call.h"
#include "renderer/guest/fixed_rect.h"
#include "renderer/guest/gbi.h"
#include "renderer/math/matrix.h"

namespace Zaph {

// Keeps what display-list commands have set so far and hands it to the current workload as
// vertices and triangles arrive. Matrices, viewports and modes sit in fixed arrays whose top is
// the entry at count - 1. A changed flag stays up until a vertex load or triangle needs that
// state; it is then appended to the workload's draw data and its position kept in an index field.
// Each vertex is stamped with those indexes, so later state changes leave recorded vertices alone.
class State;

// Decodes the console's 64-byte fixed-point matrix at a byte offset (16 integer halves, then
// 16 fraction halves, row by row).
Matrix4 decodeFixedMatrix(const class RDRAM &rdram, uint32_t offset);
void setMatrixIntegerPart(Matrix4 &m, int index, uint16_t value);
void setMatrixFractionPart(Matrix4 &m, int index, uint16_t value);

// A group stack of the extended transform-group commands.
struct TransformGroupStack {
    TransformGroup groups[256];
    // Must stay between 1 and 256, as top() reads groups[count - 1] without a check.
    int32_t count = 1;
    // While set, the top group has yet to be appended to the workload; processVertices clears it
    // for model-view groups and addProjection for projection groups.
    bool changed = false;
    // Position of the last appended group in the draw data, stored beside each transform recorded
    // after it.
    uint32_t workloadIndex = 0;
    void reset();
    TransformGroup &top() { return groups[count - 1]; }
};

// The geometry half of the display-list state.
class RSP {
public:
    static constexpr int32_t ModelViewDepth = 32;
    // Sizes the view, projection, merged and inverse stacks alike, because one slot,
    // projectionCount - 1, indexes all of them.
    static constexpr int32_t ProjectionDepth = 16;
    static constexpr int32_t StackDepth = 16;

    // Followed without a null check, so it must be set before vertices or triangles are handled.
    State *state;

    Matrix4 modelViewStack[ModelViewDepth];
    uint32_t modelViewSegmentedAddresses[ModelViewDepth] = {};
    uint32_t modelViewAddresses[ModelViewDepth] = {};
    int32_t modelViewCount = 1;
    Matrix4 viewStack[ProjectionDepth];
    Matrix4 projectionStack[ProjectionDepth];
    Matrix4 mergedStack[ProjectionDepth];
    // Filled only when a forced matrix needs it; the top entry counts only while inverseValid is
    // set.
    Matrix4 inverseStack[ProjectionDepth];
    uint32_t projectionSegmentedAddresses[ProjectionDepth] = {};
    uint32_t projectionAddresses[ProjectionDepth] = {};
    int32_t projectionCount = 1;

    uint16_t viewProjIndex = 0;
    uint16_t worldIndex = 0;
    // One more than the fog record's position, which leaves 0 to mean no fog.
    uint16_t fogIndex = 0;
    uint16_t lightsIndex = 0;
    // Bit 0 says look-at is on, bit 1 copies geometry mode bit 0x80000 and the remaining bits hold
    // the record's position.
    uint16_t lookAtWord = 0;
    uint8_t currentLightCount = 0;
    bool projectionChanged = false;
    bool inverseValid = false;
    bool viewportChanged = false;

    Matrix4 modelViewProjection;
    // Makes the next vertex load recompute the product and record a new world transform. It is
    // tested before the forced flag, so it wins when both are set.
    bool modelViewProjectionChanged = false;
    bool modelViewProjectionForced = false;
    // Negative means no projection is current, which makes the next vertex load add one.
    int32_t currentProjectionIndex = -1;
    ViewportTransform viewportStack[StackDepth];
    int32_t viewportCount = 1;
    int16_t clipRatios[4] = {1, 1, -1, -1};

    // Sixteen-byte records held as host-order words; read them through vertexS16 and vertexU8,
    // which undo the swapped order.
    uint32_t vertices[256][4] = {};
    // Maps a slot to its vertex's position in the draw data. The value has meaning only while the
    // slot's vertexLoaded bit is set.
    uint32_t vertexIndices[256] = {};
    // Set once a triangle refers to the slot's recorded vertex. From then on modifyVertex must
    // copy the vertex instead of changing it in place.
    std::bitset<256> vertexUsed;
    // Which slots hold a vertex recorded in the current workload.
    std::bitset<256> vertexLoaded;

    uint32_t lights[8][4] = {};
    // Record lightCount is sent along with those below it, so a count of 7 uses all eight records.
    uint32_t lightCount = 0;
    int32_t fogWorkloadIndex = 0;
    int32_t lightsWorkloadIndex = 0;
    int32_t lightRecordCount = 0;
    int32_t lookAtWorkloadIndex = 0;
    uint32_t vertexColorBase = 0;
    // These three flags are cleared only by a load whose geometry mode uses the feature, so a
    // change made while it is off waits until it is needed.
    bool fogChanged = false;
    bool lightsChanged = false;
    bool lookAtChanged = false;
    Float3 lookAtX;
    Float3 lookAtY;
    struct OtherModePair {
        uint32_t low = 0;
        uint32_t high = 0;
    };
    OtherModePair otherModeStack[StackDepth];
    int32_t otherModeCount = 1;
    uint32_t geometryModeStack[StackDepth] = {};
    int32_t geometryModeCount = 1;
    struct Texture {
        uint8_t tile = 0;
        uint8_t levels = 0;
        uint8_t on = 0;
        // The scales are applied when a vertex is loaded; changing them later does not touch
        // vertices already recorded.
        uint16_t scaleS = 0;
        uint16_t scaleT = 0;
    } texture;
    uint32_t objRenderMode = 0;
    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;

    uint8_t noNearClipping = 0;
    // When zero, no triangle is dropped by the cull-both test and none is hidden by its winding.
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projectionBit = 0;
    uint32_t loadBit = 0;
    uint32_t pushBit = 0;
    uint32_t shadingSmoothBit = 0;
    uint32_t segments[16] = {};
    uint16_t viewportOrigin = 0x800;
    int16_t viewportOffsetX = 0;
    int16_t viewportOffsetY = 0;
    uint16_t viewportOrigins[StackDepth] = {};
    // 1 while vertexTestZ draws its triangle, 2 while endVertexTestZ draws its own, and 0
    // otherwise.
    uint8_t vertexTestZMode = 0;
    // A position in the draw data, not a slot, so it still names the same vertex after the slot is
    // loaded again.
    uint32_t vertexTestZVertex = 0;
    TransformGroupStack modelViewGroups;
    TransformGroupStack projectionGroups;
    Matrix4 extendedViewMatrix;
    Matrix4 extendedProjectionMatrix;
    Matrix4 extendedWorldMatrix;
    // Turns light directions and look-at vectors as they are recorded; positions of point lights
    // are left as they are.
    Float4 extendedDirectionMatrix[3];
    Matrix4 inverseExtendedViewMatrix;
    Matrix4 inverseExtendedProjectionMatrix;
    Matrix4 inverseExtendedWorldMatrix;
    // Entry 0 of these arrays replaces vertex positions and entry 1 replaces velocities.
    uint32_t vertexOverrideBuffers[2] = {};
    uint32_t vertexOverrideBases[2] = {};
    bool vertexOverrideEnabled[2] = {};
    // Makes branchW and branchZ branch whatever the comparison says, though a slot with no loaded
    // vertex still never branches.
    bool forceBranch = false;
    // Sprite microcode state: the object texture record being loaded, the four texture status
    // words and the load status byte.
    uint8_t objectTextureBuffer[256] = {};
    uint32_t objectTextureStatus[4] = {};
    uint8_t objectLoadStatus = 0;

    explicit RSP(State *state);
    void reset();
    void resetExtended();
    void setGBI(const GBI *gbi);

    uint32_t fromSegmented(uint32_t address) const;
    uint32_t fromSegmentedUnmasked(uint32_t address) const;

    void matrix(uint32_t address, uint8_t params);
    void matrixFloat(uint32_t address, uint8_t params);
    void applyMatrix(const Matrix4 &m, uint32_t segmentedAddress, uint32_t address, uint8_t params);
    void popMatrix(uint32_t count);
    void pushProjectionMatrix();
    void popProjectionMatrix();
    void forceModelViewProjection(uint32_t address);
    void setModelViewProjectionChanged(bool changed) { modelViewProjectionChanged = changed; }
    void modifyMatrixElement(uint16_t offset, uint32_t value);
    void computeModelViewProjection();
    uint32_t projectionKind() const;

    void setViewport(uint32_t address);
    void setViewportExplicit(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY);
    void setViewportAlignment(uint16_t origin, int16_t offsetX, int16_t offsetY);
    void pushViewport();
    void popViewport();
    void setClipRatio(uint32_t r);
    void setClipRatioValue(uint32_t index, uint16_t value);

    void setLight(uint32_t index, uint32_t address);
    void setLightColor(uint32_t index, uint32_t color);
    void setLightCount(uint32_t count);
    void setLookAt(bool isY, uint32_t address);
    void setLookAtVectors(const Float3 &x, const Float3 &y);
    void setFog(int16_t multiplier, int16_t offset);
    void setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT);
    // Console byte i (0..15) of light record index.
    uint8_t lightByte(uint32_t index, uint32_t i) const;

    void setGeometryMode(uint32_t bits);
    void clearGeometryMode(uint32_t bits);
    void modifyGeometryMode(uint32_t keep, uint32_t set);
    void pushGeometryMode();
    void popGeometryMode();
    uint32_t geometryMode() const { return geometryModeStack[geometryModeCount - 1]; }
    void setOtherMode(uint32_t high, uint32_t low);
    void setOtherModeH(uint32_t length, uint32_t shift, uint32_t data);
    void setOtherModeL(uint32_t length, uint32_t shift, uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setNoN(bool flag);
    void setObjRenderMode(uint32_t word);

    void setSegment(uint32_t index, uint32_t address) { segments[index & 15] = address; }
    void setVertexColorBase(uint32_t address);
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);

    void setExtendedViewMatrix(uint32_t address) { loadExtendedMatrix(address, false); }
    void setExtendedProjectionMatrix(uint32_t address) { loadExtendedMatrix(address, true); }
    void loadExtendedMatrix(uint32_t address, bool projection);
    void setTransformGroup(uint32_t id, bool push, bool isProjection, const uint8_t attributes[13], bool editByAddress);
    void popTransformGroup(uint32_t count, bool isProjection);
    void setVertexOverride(bool enable, uint32_t kind, uint32_t bufferAddress, uint32_t baseAddress);
    void setForceBranch(bool flag) { forceBranch = flag; }

    // Vertex processing.
    void loadVertices(uint32_t address, uint32_t count, uint32_t first);
    void loadIndexedColorVertices(uint32_t address, uint32_t count, uint32_t first);
    void loadVerticesWithPrevious(uint32_t address, uint32_t count, uint32_t first);
    // Charges a vertex load to the list's work budget; false (the slots emptied) past it.
    bool admitVertices(uint32_t first, uint32_t count);
    void processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride);
    void modifyVertex(uint32_t index, uint32_t where, uint32_t value);
    void branchW(uint32_t address, uint32_t vertex, uint32_t value, DisplayListCommand **cursor);
    void branchZ(uint32_t address, uint32_t vertex, uint32_t value, DisplayListCommand **cursor);
    // Console halfword / byte o (0..15) of a loaded vertex record.
    int16_t vertexS16(uint32_t index, uint32_t o) const {
        // Halfwords are swapped within each word on a little-endian host, so console offset 4 is
        // found at byte 6. Copying avoids reading the words through a pointer of another type.
        int16_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t *>(vertices[index & 255]) + ((o ^ 2) & 15), 2);
        return v;
    }
    uint8_t vertexU8(uint32_t index, uint32_t o) const {
        // Bytes run backwards within each word, so console byte 12, the first colour byte, is
        // found at 15.
        return reinterpret_cast<const uint8_t *>(vertices[index & 255])[(o ^ 3) & 15];
    }
    // The top viewport's clip bounds on screen (cached until the viewport or the ratios change).
    const FixedRect &clipRectangle();

    // Triangles and projections.
    void drawIndexedTri(uint32_t a, uint32_t b, uint32_t c) { drawTriangle(a, b, c, false); }
    // With raw set, a, b and c are positions in the draw data instead of slots, and no slot is
    // marked used.
    void drawTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw);
    void addProjection(uint32_t kind);
    void vertexTestZ(uint32_t vertex);
    void endVertexTestZ();

    // Process-wide diagnostic switches and counters, for tests.
    static void resetDiagnostics();

    // Marks every workload index stale, so the next draw records the transforms, lights and
    // viewports into the new workload again.
    void markWorkloadChanged();

private:
    // Holds the inputs beside the result, so a stale rectangle is found by comparison and code
    // that changes the viewport or ratios need not clear anything.
    struct ClipCache {
        ViewportTransform viewport;
        int16_t ratios[4] = {};
        FixedRect rect;
        bool valid = false;
    } clipCache;

    uint32_t addSegment(uint32_t address) const;
    void applyVertexOverride(uint32_t kind, uint32_t address, uint32_t first, uint32_t end, uint32_t stride,
                             size_t firstRecorded);
    void recordLights(bool pointLighting);
    void branchIf(bool condition, uint32_t address, DisplayListCommand **cursor);
    // The range test must come first, because bitset::test throws for an index of 256 or more.
    bool vertexReady(uint32_t index) const { return index < 256 && vertexLoaded.test(index); }
};

} // namespace Zaph
