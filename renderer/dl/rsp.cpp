/*
 * Tracks the vertex-side state that display list commands set up: matrix, viewport, mode and
 * transform group stacks, plus lights, fog, texture and look-at vectors. Commands resolve
 * segmented addresses through the segment table, read guest memory, write the top stack entry and
 * raise a changed flag, so that derived data such as the combined matrix is recomputed later
 * instead of on every command. Other modes and image addresses are passed on to the RDP, and
 * geometry mode changes are reported to the shared State. Pops stop at one remaining entry, which
 * keeps count - 1 a valid top index. setGBI must run before any matrix command, because the load,
 * push and projection bits come from it.
 */
#include "renderer/dl/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/dl/state.h"
#include "renderer/guest/rdram.h"

namespace Zaph {

// The guest matrix stores sixteen signed integer halves first, then sixteen fraction halves 32
// bytes later. Joining a pair gives a 16.16 number: integer -1 (0xFFFF) with fraction 0x8000
// becomes 0xFFFF8000, or -32768, which divides to -0.5.
Matrix4 decodeFixedMatrix(const RDRAM &rdram, uint32_t offset) {
    Matrix4 m;
    float *out = m.data();
    for (int i = 0; i < 16; i++) {
        // Widening the offset to 64 bits keeps the additions from wrapping around at the top of
        // the 32-bit range.
        const int32_t integer = rdram.s16(uint64_t(offset) + i * 2);
        const uint32_t fraction = rdram.u16(uint64_t(offset) + 32 + i * 2);
        // The shift is done on an unsigned value so that negative integer halves keep their bit
        // pattern without shifting a negative number.
        const int32_t fixed = static_cast<int32_t>((static_cast<uint32_t>(integer) << 16) | fraction);
        out[i] = static_cast<float>(fixed) / 65536.0f;
    }
    return m;
}

namespace {

int32_t toFixed(float v) {
    // A double holds the scaled float exactly, so the limit checks below compare the true value.
    const double scaled = static_cast<double>(v) * 65536.0;
    // Out-of-range elements saturate instead of an undefined conversion.
    if (!(scaled > -2147483648.0)) {
        return std::isnan(scaled) ? 0 : INT32_MIN;
    }
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(scaled);
}

} // namespace

// Replaces the upper 16 bits of one element in 16.16 form and keeps the fraction. With 1.5 stored
// (0x00018000), writing 3 gives 0x00038000, which is 3.5.
void setMatrixIntegerPart(Matrix4 &m, int index, uint16_t value) {
    float &e = m.data()[index];
    const uint32_t fixed = (static_cast<uint32_t>(toFixed(e)) & 0xFFFF) | (static_cast<uint32_t>(value) << 16);
    e = static_cast<float>(static_cast<int32_t>(fixed)) / 65536.0f;
}

// Replaces the lower 16 bits and keeps the integer half. The fraction counts upwards from that
// half even for negative numbers: -0.5 is 0xFFFF8000, and writing 0x4000 gives 0xFFFF4000, which
// is -0.75.
void setMatrixFractionPart(Matrix4 &m, int index, uint16_t value) {
    float &e = m.data()[index];
    const uint32_t fixed = (static_cast<uint32_t>(toFixed(e)) & 0xFFFF0000u) | value;
    e = static_cast<float>(static_cast<int32_t>(fixed)) / 65536.0f;
}

void TransformGroupStack::reset() {
    for (TransformGroup &g : groups) {
        g = TransformGroup();
    }
    // One default group stays on the stack, so top() has an entry to return before anything is
    // pushed.
    count = 1;
    changed = false;
    workloadIndex = 0;
}

RSP::RSP(State *state_) : state(state_) {
    modelViewGroups.reset();
    projectionGroups.reset();
    reset();
}

// Leaves the values cached by setGBI and the object render mode alone, so a reset does not require
// selecting the GBI again.
void RSP::reset() {
    modelViewCount = projectionCount = viewportCount = otherModeCount = geometryModeCount = 1;
    for (int i = 0; i < ModelViewDepth; i++) {
        modelViewStack[i] = Matrix4::zero();
        modelViewAddresses[i] = 0;
        modelViewSegmentedAddresses[i] = 0;
    }
    // Clearing the bottom slot is enough for these stacks, because a projection push copies all
    // four matrices upwards before the new slot is used.
    viewStack[0] = projectionStack[0] = mergedStack[0] = inverseStack[0] = Matrix4::zero();
    std::memset(vertices, 0, sizeof(vertices));
    std::memset(vertexIndices, 0, sizeof(vertexIndices));
    vertexUsed.reset();
    vertexLoaded.reset();
    std::memset(lights, 0, sizeof(lights));
    std::memset(segments, 0, sizeof(segments));
    viewportStack[0] = ViewportTransform();
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;
    texture = Texture();
    currentProjectionIndex = -1;
    viewProjIndex = worldIndex = fogIndex = lightsIndex = lookAtWord = 0;
    currentLightCount = 0;
    projectionChanged = inverseValid = viewportChanged = false;
    modelViewProjection = Matrix4::zero();
    modelViewProjectionChanged = false;
    modelViewProjectionForced = false;
    // Fog and look-at start out flagged as changed, so their default values are picked up even if
    // no command ever sets them.
    fogChanged = true;
    lightsChanged = false;
    lookAtChanged = true;
    lightCount = 0;
    fogWorkloadIndex = lightsWorkloadIndex = lightRecordCount = lookAtWorkloadIndex = 0;
    vertexColorBase = 0;
    fogMultiplier = 0.0f;
    fogOffset = 0.0f;
    lookAtX = {};
    lookAtY = {};
    // The pair is ordered low word first, then high word, the reverse of the argument order of
    // setOtherMode.
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    resetExtended();
}

void RSP::resetExtended() {
    vertexTestZMode = 0;
    vertexTestZVertex = 0;
    viewportOrigin = 0x800;
    viewportOffsetX = 0;
    viewportOffsetY = 0;
    viewportOrigins[0] = 0x800;
    modelViewGroups.reset();
    projectionGroups.reset();
    // Identity matrices make the extended transforms neutral until loadExtendedMatrix supplies
    // real ones, and their inverses are then identity as well.
    extendedViewMatrix = extendedProjectionMatrix = extendedWorldMatrix = Matrix4::identity();
    inverseExtendedViewMatrix = inverseExtendedProjectionMatrix = inverseExtendedWorldMatrix = Matrix4::identity();
    const Matrix4 id = Matrix4::identity();
    for (int i = 0; i < 3; i++) {
        extendedDirectionMatrix[i] = id[i];
    }
    for (int i = 0; i < 2; i++) {
        vertexOverrideEnabled[i] = false;
        vertexOverrideBuffers[i] = 0;
        vertexOverrideBases[i] = 0;
    }
    forceBranch = false;
}

// Bit positions differ between GBI variants, so they are looked up once here and the command
// handlers test the cached masks.
void RSP::setGBI(const GBI *gbi) {
    noNearClipping = (gbi->flags & GBIFlagNoN) ? 1 : 0;
    cullBothMask = gbi->constant(GBIConstant::CullBoth);
    cullFrontMask = gbi->constant(GBIConstant::CullFront);
    projectionBit = gbi->constant(GBIConstant::MatrixProjection);
    loadBit = gbi->constant(GBIConstant::MatrixLoad);
    pushBit = gbi->constant(GBIConstant::MatrixPush);
    shadingSmoothBit = gbi->constant(GBIConstant::ShadingSmooth);
}

// Resolves an address without forcing alignment or a 24-bit limit. Bits 24 to 27 choose the
// segment: 0x06000104 with segments[6] at 0x200000 gives 0x200104. With extended addressing, a set
// top bit marks a direct address, so 0x80001000 becomes 0x1000 and the segment table is skipped.
uint32_t RSP::fromSegmentedUnmasked(uint32_t address) const {
    const bool direct = state->extendedAddressing;
    if (direct && (address & 0x80000000u)) {
        return address - 0x80000000u;
    }
    const uint32_t r = (address & 0xFFFFFF) + segments[(address >> 24) & 15];
    // The segment base may itself be a direct address, in which case the sum carries the top bit
    // and it has to be removed here.
    if (direct && (r & 0x80000000u)) {
        return r - 0x80000000u;
    }
    return r;
}

// Resolves like fromSegmentedUnmasked, but segment results are cut to 24 bits and rounded down to
// 8 bytes, so 0x06000104 with a base of 0x200000 gives 0x200100. Direct addresses skip that mask
// and keep their low bits.
uint32_t RSP::fromSegmented(uint32_t address) const {
    const bool direct = state->extendedAddressing;
    if (direct && (address & 0x80000000u)) {
        return address - 0x80000000u;
    }
    const uint32_t r = (address & 0xFFFFFF) + segments[(address >> 24) & 15];
    if (direct && (r & 0x80000000u)) {
        return r - 0x80000000u;
    }
    return r & 0xFFFFF8;
}

// Adds the segment base but leaves the top bit of a direct address in place, unlike the two
// resolvers above. The image setters hand this form to the RDP.
uint32_t RSP::addSegment(uint32_t address) const {
    if (state->extendedAddressing && (address & 0x80000000u)) {
        return address;
    }
    return (address & 0xFFFFFF) + segments[(address >> 24) & 15];
}

void RSP::matrix(uint32_t address, uint8_t params) {
    applyMatrix(decodeFixedMatrix(state->rdram, fromSegmented(address)), address, fromSegmented(address), params);
}

void RSP::matrixFloat(uint32_t address, uint8_t params) {
    const uint32_t offset = fromSegmented(address);
    Matrix4 m;
    for (int i = 0; i < 16; i++) {
        const uint32_t w = state->rdram.word(uint64_t(offset) + i * 4);
        // The guest word already holds the bits of a float, so they are copied over without a
        // numeric conversion.
        std::memcpy(&m.data()[i], &w, 4);
    }
    applyMatrix(m, address, offset, params);
}

// Shared by both matrix formats. Projection matrices are kept twice: mergedStack holds the full
// product used for transforming, while viewStack and projectionStack hold its camera and lens
// parts. The push bit is ignored for projections, which have their own push command.
void RSP::applyMatrix(const Matrix4 &m, uint32_t segmentedAddress, uint32_t address, uint8_t params) {
    if (params & projectionBit) {
        const int32_t slot = projectionCount - 1;
        if (params & loadBit) {
            mergedStack[slot] = m;
            // A single loaded matrix can already contain camera and projection together, so it is
            // split. Otherwise the whole matrix counts as projection and the view becomes
            // identity.
            if (isMergedProjection(m)) {
                splitMergedProjection(m, viewStack[slot], projectionStack[slot]);
            } else {
                projectionStack[slot] = m;
                viewStack[slot] = Matrix4::identity();
            }
        } else {
            // The new matrix goes on the left, so it acts on a vertex before the transforms
            // already on the stack.
            mergedStack[slot] = m * mergedStack[slot];
            // An affine matrix that is not identity is taken as a camera movement and goes to the
            // view part. Anything else goes to the projection part.
            if (!isAffineMatrix(m) || isIdentityMatrix(m)) {
                projectionStack[slot] = m * projectionStack[slot];
            } else {
                viewStack[slot] = m * viewStack[slot];
            }
        }
        projectionSegmentedAddresses[slot] = segmentedAddress;
        projectionAddresses[slot] = address;
        projectionChanged = true;
        inverseValid = false;
    } else {
        // On a full stack the push is skipped, but the load or multiply below still happens and
        // overwrites the current top.
        if ((params & pushBit) && modelViewCount < ModelViewDepth) {
            modelViewCount++;
            // The parent is copied first because a multiply has to build on it, and a later pop
            // must find it unchanged.
            modelViewStack[modelViewCount - 1] = modelViewStack[modelViewCount - 2];
        }
        Matrix4 &top = modelViewStack[modelViewCount - 1];
        top = (params & loadBit) ? m : m * top;
        modelViewSegmentedAddresses[modelViewCount - 1] = segmentedAddress;
        modelViewAddresses[modelViewCount - 1] = address;
    }
    modelViewProjectionChanged = true;
}

// A count larger than the stack depth just unwinds to the bottom matrix, and the flag is raised
// only if something was popped.
void RSP::popMatrix(uint32_t count) {
    for (uint32_t i = 0; i < count && modelViewCount > 1; i++) {
        modelViewCount--;
        modelViewProjectionChanged = true;
    }
}

// Copies the inverse along with the matrices, so inverseValid remains correct for the new top. No
// changed flag is needed, since the top values are the same as before.
void RSP::pushProjectionMatrix() {
    if (projectionCount >= ProjectionDepth) {
        return;
    }
    const int32_t s = projectionCount - 1;
    viewStack[s + 1] = viewStack[s];
    projectionStack[s + 1] = projectionStack[s];
    mergedStack[s + 1] = mergedStack[s];
    inverseStack[s + 1] = inverseStack[s];
    projectionSegmentedAddresses[s + 1] = projectionSegmentedAddresses[s];
    projectionAddresses[s + 1] = projectionAddresses[s];
    projectionCount++;
}

void RSP::popProjectionMatrix() {
    if (projectionCount > 1) {
        projectionCount--;
        modelViewProjectionChanged = true;
        projectionChanged = true;
        // One flag serves the whole stack, so the inverse stored in the uncovered slot can no
        // longer be relied on.
        inverseValid = false;
    }
}

// Installs a ready-made combined matrix in place of the stack product. Clearing the changed flag
// drops any pending recomputation that would overwrite it; a later matrix command raises the flag
// again.
void RSP::forceModelViewProjection(uint32_t address) {
    modelViewProjection = decodeFixedMatrix(state->rdram, fromSegmented(address));
    modelViewProjectionChanged = false;
    modelViewProjectionForced = true;
}

// Patches two neighbouring elements of a matrix in place. Adding 0x80 with 16-bit wraparound lines
// up three 64-byte windows: offsets 0xFF80 to 0xFFBF reach the model-view top, 0xFFC0 to 0xFFFF
// the merged projection, and 0 to 0x3F the combined matrix. Other offsets are ignored.
void RSP::modifyMatrixElement(uint16_t offset, uint32_t value) {
    uint16_t c = static_cast<uint16_t>(offset + 0x80);
    Matrix4 *target = nullptr;
    if (c >= 0xC0) {
        return;
    } else if (c >= 0x80) {
        target = &modelViewProjection;
        modelViewProjectionForced = true;
        c -= 0x80;
    } else if (c >= 0x40) {
        target = &mergedStack[projectionCount - 1];
        projectionChanged = true;
        inverseValid = false;
        c -= 0x40;
    } else {
        target = &modelViewStack[modelViewCount - 1];
    }
    // Each half of the 64-byte layout has 8 bytes per row and 2 per element. Offset 0x14 gives row
    // 2, column 2, so the integer parts of elements 10 and 11 change; 0x24 lies in the fraction
    // half and addresses elements 2 and 3.
    const int row = ((c < 32) ? c : c - 32) >> 3;
    const int column = (c >> 1) & 3;
    const int index = row * 4 + column;
    if (c < 32) {
        setMatrixIntegerPart(*target, index, static_cast<uint16_t>(value >> 16));
        setMatrixIntegerPart(*target, index + 1, static_cast<uint16_t>(value));
    } else {
        setMatrixFractionPart(*target, index, static_cast<uint16_t>(value >> 16));
        setMatrixFractionPart(*target, index + 1, static_cast<uint16_t>(value));
    }
}

// Uses the merged projection, not its split parts, and discards a forced matrix by replacing it
// with the stack product.
void RSP::computeModelViewProjection() {
    modelViewProjection = modelViewStack[modelViewCount - 1] * mergedStack[projectionCount - 1];
    modelViewProjectionChanged = false;
    modelViewProjectionForced = false;
}

uint32_t RSP::projectionKind() const {
    const Matrix4 &p = projectionStack[projectionCount - 1];
    // A zero in the last corner marks a perspective matrix. The second test keeps the all-zero
    // matrix left by reset from being classed as perspective.
    return (p[3][3] == 0.0f && std::fabs(p[1][1]) > 1e-6f) ? ProjectionPerspective : ProjectionOrthographic;
}

void RSP::setViewport(uint32_t address) {
    setViewportExplicit(address, viewportOrigin, viewportOffsetX, viewportOffsetY);
}

// Positions and sizes have two fractional bits and depth has ten, so a raw x scale of 640 becomes
// 160.0. The offsets are added before the division and are therefore in quarter units: an offset
// of 8 moves the viewport by 2.0.
void RSP::setViewportExplicit(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    const uint32_t o = fromSegmented(address);
    const RDRAM &r = state->rdram;
    ViewportTransform &v = viewportStack[viewportCount - 1];
    v.scale = {r.s16(o + 0) / 4.0f, r.s16(o + 2) / 4.0f, r.s16(o + 4) / 1024.0f};
    // Only the horizontal centre is adjusted for the origin; the vertical one just takes its
    // offset.
    const int32_t tx = state->rdp->alignX(r.s16(o + 8), origin);
    v.translate = {static_cast<float>(tx + offsetX) / 4.0f, static_cast<float>(r.s16(o + 10) + offsetY) / 4.0f,
                   r.s16(o + 12) / 1024.0f};
    viewportOrigins[viewportCount - 1] = origin;
    viewportChanged = true;
}

// Affects later setViewport calls only. The viewport on top of the stack keeps the alignment it
// was loaded with.
void RSP::setViewportAlignment(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportOrigin = origin;
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

// The copy leaves the active viewport as it was, so no changed flag is raised. A push on a full
// stack is dropped.
void RSP::pushViewport() {
    if (viewportCount < StackDepth) {
        viewportStack[viewportCount] = viewportStack[viewportCount - 1];
        viewportOrigins[viewportCount] = viewportOrigins[viewportCount - 1];
        viewportCount++;
    }
}

void RSP::popViewport() {
    if (viewportCount > 1) {
        viewportChanged = true;
        viewportCount--;
    }
}

// The first two entries take the ratio and the last two its negation, so a value of 2 stores 2, 2,
// -2, -2.
void RSP::setClipRatio(uint32_t r) {
    const int16_t v = static_cast<int16_t>(r);
    clipRatios[0] = v;
    clipRatios[1] = v;
    clipRatios[2] = static_cast<int16_t>(-v);
    clipRatios[3] = static_cast<int16_t>(-v);
    viewportChanged = true;
}

// Sets one entry with its sign taken as given, so 0xFFFF stores -1 and the opposite entry is not
// adjusted.
void RSP::setClipRatioValue(uint32_t index, uint16_t value) {
    index &= 0xFF;
    if (index >= 4) {
        return;
    }
    clipRatios[index] = static_cast<int16_t>(value);
    viewportChanged = true;
}

void RSP::setLight(uint32_t index, uint32_t address) {
    // Only the low byte selects the light, so the range check comes after masking: 0x102 means
    // light 2, while 8 and above are ignored.
    index &= 0xFF;
    if (index >= 8) {
        return;
    }
    state->rdram.copyOut(fromSegmented(address), lights[index], 16);
    lightsChanged = true;
}

void RSP::setLightColor(uint32_t index, uint32_t color) {
    index &= 0xFF;
    if (index >= 8) {
        return;
    }
    // The colour fills the first two words of the record, and the remaining two words keep what
    // setLight loaded.
    lights[index][0] = color;
    lights[index][1] = color;
    lightsChanged = true;
}

void RSP::setLightCount(uint32_t count) {
    // The ambient light is the record after the directional ones, so at most 7 of those.
    lightCount = std::min<uint32_t>(count & 0xFF, 7);
    lightsChanged = true;
}

uint8_t RSP::lightByte(uint32_t index, uint32_t i) const {
    if (index >= 8 || i >= 16) {
        return 0;
    }
    // Bytes count from the most significant end of each word, as in guest memory. Byte 9 is in
    // word 2 and is shifted down by 16.
    return static_cast<uint8_t>(lights[index][i >> 2] >> (8 * (3 - (i & 3))));
}

// Reads the direction as three signed bytes at offset 8 and scales it to unit length, so (0, 127,
// 0) becomes (0, 1, 0).
void RSP::setLookAt(bool isY, uint32_t address) {
    const uint32_t o = fromSegmented(address);
    const RDRAM &r = state->rdram;
    Float3 d = {static_cast<float>(r.s8(o + 8)), static_cast<float>(r.s8(o + 9)), static_cast<float>(r.s8(o + 10))};
    // A zero vector is stored unchanged, since normalizing it would divide by zero.
    if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) {
        d = d / d.length();
    }
    (isY ? lookAtY : lookAtX) = d;
    lookAtChanged = true;
}

// Takes the vectors as they are, without the normalization that setLookAt applies.
void RSP::setLookAtVectors(const Float3 &x, const Float3 &y) {
    lookAtX = x;
    lookAtY = y;
    lookAtChanged = true;
}

void RSP::setFog(int16_t multiplier, int16_t offset) {
    fogMultiplier = multiplier;
    fogOffset = offset;
    fogChanged = true;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    texture.tile = tile;
    // The command gives the highest level index, so level 0 means one level.
    texture.levels = static_cast<uint8_t>(level + 1);
    texture.on = on;
    texture.scaleS = scaleS;
    texture.scaleT = scaleT;
}

void RSP::setGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeCount - 1] |= bits;
    state->markChanged(ChangeGeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeCount - 1] &= ~bits;
    state->markChanged(ChangeGeometryMode);
}

void RSP::modifyGeometryMode(uint32_t keep, uint32_t set) {
    uint32_t &top = geometryModeStack[geometryModeCount - 1];
    // Bits are set after masking, so a bit that is missing from keep but present in set ends up
    // on.
    top = (top & keep) | set;
    state->markChanged(ChangeGeometryMode);
}

void RSP::pushGeometryMode() {
    if (geometryModeCount < StackDepth) {
        geometryModeStack[geometryModeCount] = geometryModeStack[geometryModeCount - 1];
        geometryModeCount++;
    }
}

void RSP::popGeometryMode() {
    if (geometryModeCount > 1) {
        geometryModeCount--;
        // Popping can expose different bits and must be reported, whereas a push only duplicates
        // the top and stays silent.
        state->markChanged(ChangeGeometryMode);
    }
}

// Keeps the stack top and the RDP's copy in step, so changes to the current mode should go through
// here.
void RSP::setOtherMode(uint32_t high, uint32_t low) {
    otherModeStack[otherModeCount - 1] = {low, high};
    state->rdp->setOtherMode(high, low);
}

namespace {

// The bits covered by a (length, shift) field: empty when shift >= 32 or length is 0, and never
// reaching past bit 31.
uint32_t otherModeMask(uint32_t length, uint32_t shift) {
    if (shift >= 32 || length == 0) {
        return 0;
    }
    // Trims a field that would run past bit 31: length 8 at shift 28 becomes length 4 and the mask
    // 0xF0000000.
    length = std::min(length, 32 - shift);
    // The 64-bit one allows length 32, where a 32-bit shift would be undefined.
    return static_cast<uint32_t>(((uint64_t(1) << length) - 1) << shift);
}

} // namespace

// The data must already be shifted into position, because it is ORed in whole after the field is
// cleared. The top reference points at the entry setOtherMode overwrites, which works because both
// words are passed by value.
void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) {
    const OtherModePair &top = otherModeStack[otherModeCount - 1];
    setOtherMode((top.high & ~otherModeMask(length, shift)) | data, top.low);
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    const OtherModePair &top = otherModeStack[otherModeCount - 1];
    setOtherMode(top.high, (top.low & ~otherModeMask(length, shift)) | data);
}

void RSP::pushOtherMode() {
    if (otherModeCount < StackDepth) {
        otherModeStack[otherModeCount] = otherModeStack[otherModeCount - 1];
        otherModeCount++;
    }
}

void RSP::popOtherMode() {
    if (otherModeCount >= 2) {
        otherModeCount--;
        const OtherModePair &top = otherModeStack[otherModeCount - 1];
        // The RDP does not follow this stack, so the restored pair has to be sent to it again.
        state->rdp->setOtherMode(top.high, top.low);
    }
}

void RSP::setNoN(bool flag) {
    const uint8_t v = flag ? 1 : 0;
    if (v != noNearClipping) {
        // The draw call is submitted before the flag changes, so it still sees the old clipping
        // setting. The comparison above avoids splitting a batch when nothing changes.
        state->submitDrawCall();
        noNearClipping = v;
    }
}

void RSP::setObjRenderMode(uint32_t word) {
    objRenderMode = word;
    state->markChanged(ChangeObjRenderMode);
}

void RSP::setVertexColorBase(uint32_t address) {
    vertexColorBase = fromSegmented(address);
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setColorImage(fmt, siz, width, addSegment(address));
}

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    state->rdp->setTextureImage(fmt, siz, width, addSegment(address));
}

void RSP::setDepthImage(uint32_t address) {
    state->rdp->setDepthImage(addSegment(address));
}

// Replaces one of the two extended matrices and rebuilds what depends on them. The inverses are
// stored at load time, so they must be refreshed here together with their sources.
void RSP::loadExtendedMatrix(uint32_t address, bool projection) {
    const uint32_t offset = fromSegmented(address);
    Matrix4 m;
    for (int i = 0; i < 16; i++) {
        const uint32_t w = state->rdram.word(uint64_t(offset) + i * 4);
        std::memcpy(&m.data()[i], &w, 4);
    }
    if (projection) {
        extendedProjectionMatrix = m;
        inverseExtendedProjectionMatrix = inverseMatrix(m);
    } else {
        extendedViewMatrix = m;
        inverseExtendedViewMatrix = inverseMatrix(m);
    }
    // Despite its name, this is the view and projection product, so loading either one changes it.
    extendedWorldMatrix = extendedViewMatrix * extendedProjectionMatrix;
    for (int i = 0; i < 3; i++) {
        // Only the first three entries are taken, which leaves the fourth out of the direction
        // transform.
        extendedDirectionMatrix[i] = extendedWorldMatrix[i];
    }
    inverseExtendedWorldMatrix = inverseMatrix(extendedWorldMatrix);
    projectionChanged = true;
    modelViewProjectionChanged = true;
    lightsChanged = true;
    lookAtChanged = true;
}

// Works in two ways: normally id names the group written to the top of a stack, but with
// editByAddress it is a guest address, and groups already recorded in the workload are changed
// while the stacks stay untouched. attributes must supply 13 bytes in both cases.
void RSP::setTransformGroup(uint32_t id, bool push, bool isProjection, const uint8_t attributes[13],
                            bool editByAddress) {
    if (!editByAddress) {
        TransformGroupStack &stack = isProjection ? projectionGroups : modelViewGroups;
        // When the stack is full the push is skipped and the current top is overwritten instead.
        if (push && stack.count < 256) {
            stack.count++;
        }
        TransformGroup &g = stack.top();
        g.id = id;
        std::memcpy(g.attributes(), attributes, 13);
        stack.changed = true;
        return;
    }
    Workload &w = *state->workload;
    DrawData &d = w.drawData;
    const uint32_t address = fromSegmented(id);
    // The same address may have been used for several transforms, so every match is visited.
    auto range = w.transformAddressMap.equal_range(address);
    for (auto it = range.first; it != range.second; ++it) {
        uint32_t group;
        if (isProjection && it->second < d.viewProjTransformGroupIndices.size()) {
            group = d.viewProjTransformGroupIndices[it->second];
        } else if (it->second < d.worldTransformGroupIndices.size()) {
            group = d.worldTransformGroupIndices[it->second];
        } else {
            continue;
        }
        // Groups not marked editable keep their recorded attributes.
        if (group < d.transformGroups.size() && d.transformGroups[group].editable == 1) {
            std::memcpy(d.transformGroups[group].attributes(), attributes, 13);
        }
    }
}

void RSP::popTransformGroup(uint32_t count, bool isProjection) {
    TransformGroupStack &stack = isProjection ? projectionGroups : modelViewGroups;
    while (count > 0 && stack.count > 1) {
        stack.count--;
        stack.changed = true;
        count--;
    }
}

// Stores both addresses exactly as given, without resolving segments. Kinds other than 0 and 1 are
// ignored.
void RSP::setVertexOverride(bool enable, uint32_t kind, uint32_t bufferAddress, uint32_t baseAddress) {
    if (kind >= 2) {
        return;
    }
    vertexOverrideEnabled[kind] = enable;
    vertexOverrideBuffers[kind] = bufferAddress;
    vertexOverrideBases[kind] = baseAddress;
}

// Forces state to be recorded again for a new workload, since indices into the previous one no
// longer apply. The stacks keep their contents, and inverseValid is left alone because the
// matrices have not changed.
void RSP::markWorkloadChanged() {
    projectionChanged = true;
    viewportChanged = true;
    modelViewProjectionChanged = true;
    lightsChanged = true;
    fogChanged = true;
    lookAtChanged = true;
    modelViewGroups.changed = true;
    projectionGroups.changed = true;
    currentProjectionIndex = -1;
    vertexLoaded.reset();
}

} // namespace Zaph
