/*
 * Gathers the state set by a display list into one pending draw call and files finished calls into
 * the framebuffer pairs of the current workload. Bits in changeMask name what differs:
 * updateDrawState copies those groups from the RDP and RSP into drawCall, and submitDrawCall
 * appends the result to the open pair. As drawCall is overwritten in place, pending triangles have
 * to be submitted before the next update. closeFramebufferPair then settles which images the pair
 * touched, while admit and chargeListWork bound how much a list may add.
 */
#include "renderer/dl/state.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/core/switches.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

// These three are shared by all State objects in the process, hence atomic. A mode cache of -1
// means the switch has not been read yet.
std::atomic<uint64_t> lineZeroCount{0};
std::atomic<uint32_t> lineZeroPrinted{0};
std::atomic<int> lineZeroModeCache{-1};

// Input decodings of the colour combiner into shared codes: 0 combined, 1 texel 0, 2 texel 1,
// 3 primitive, 4 shade, 5 environment, higher for the rest, 20 unknown.
uint32_t decodeColorA(uint32_t v) { return v <= 5 ? v : (v == 6 ? 19 : v == 7 ? 16 : 20); }
uint32_t decodeColorB(uint32_t v) { return v <= 5 ? v : (v == 6 ? 6 : v == 7 ? 17 : 20); }
// Raw 6 to 14 move up by one because code 6 is taken by an input of slot B. Raw 8 thus becomes 9,
// which is texel 0 plus 8, the form cycleUses looks for. Raw values above 15 are unknown.
uint32_t decodeColorC(uint32_t v) {
    if (v <= 5) {
        return v;
    }
    if (v <= 14) {
        return v + 1;
    }
    return v == 15 ? 18 : 20;
}
uint32_t decodeColorD(uint32_t v) { return v <= 5 ? v : (v == 6 ? 19 : 20); }
uint32_t decodeAlphaABD(uint32_t v) { return v <= 5 ? v : (v == 6 ? 8 : 9); }
// Raw 0 has its own meaning in this slot, so it gets code 6 and is not mistaken for the combined
// input, code 0.
uint32_t decodeAlphaC(uint32_t v) { return v == 0 ? 6 : (v <= 5 ? v : (v == 6 ? 7 : 9)); }

struct CombineInputs {
    uint32_t colorA, colorB, colorC, colorD, alphaA, alphaB, alphaC, alphaD;
};

// Unpacks one of the two input sets, with w0 the low half of the 64-bit value. The sets are
// interleaved: colour A sits in bits 20 to 23 of w0 for the first and in bits 5 to 8 for the
// second.
CombineInputs combineCycle(uint64_t combine, int cycle) {
    const uint32_t w0 = static_cast<uint32_t>(combine);
    const uint32_t w1 = static_cast<uint32_t>(combine >> 32);
    if (cycle == 0) {
        return {decodeColorA((w0 >> 20) & 0xF), decodeColorB((w1 >> 28) & 0xF), decodeColorC((w0 >> 15) & 0x1F),
                decodeColorD((w1 >> 15) & 0x7), decodeAlphaABD((w0 >> 12) & 0x7), decodeAlphaABD((w1 >> 12) & 0x7),
                decodeAlphaC((w0 >> 9) & 0x7), decodeAlphaABD((w1 >> 9) & 0x7)};
    }
    return {decodeColorA((w0 >> 5) & 0xF), decodeColorB((w1 >> 24) & 0xF), decodeColorC(w0 & 0x1F),
            decodeColorD((w1 >> 6) & 0x7), decodeAlphaABD((w1 >> 21) & 0x7), decodeAlphaABD((w1 >> 3) & 0x7),
            decodeAlphaC((w1 >> 18) & 0x7), decodeAlphaABD(w1 & 0x7)};
}

bool cycleUses(const CombineInputs &in, uint32_t code) {
    const uint32_t colors[4] = {in.colorA, in.colorB, in.colorC, in.colorD};
    const uint32_t alphas[4] = {in.alphaA, in.alphaB, in.alphaC, in.alphaD};
    for (uint32_t c : colors) {
        // In the colour slots a code plus 8 is the alpha of the same input, so texel 0 matches as
        // 1 or 9 and texel 1 as 2 or 10.
        if (c == code || c == code + 8) {
            return true;
        }
    }
    for (uint32_t a : alphas) {
        if (a == code) {
            return true;
        }
    }
    return false;
}

// Shifts up to 10 divide and 11 to 15 multiply: 3 gives 1/8, 11 gives 32 and 15 gives 2.
float shiftScale(uint8_t shift) {
    if (shift == 0) {
        return 1.0f;
    }
    if (shift <= 10) {
        return 1.0f / static_cast<float>(1u << shift);
    }
    return static_cast<float>(1u << (16 - (shift & 15)));
}

} // namespace

// Null and unknown text both fall back to Keep.
LineZeroMode lineZeroModeFromText(const char *text) {
    if (text != nullptr && std::strcmp(text, "widen") == 0) {
        return LineZeroMode::Widen;
    }
    if (text != nullptr && std::strcmp(text, "drop") == 0) {
        return LineZeroMode::Drop;
    }
    return LineZeroMode::Keep;
}

// Parses the switch on first use and then answers from the cache, until resetDiagnostics sets it
// back to -1.
LineZeroMode State::lineZeroMode() {
    int cached = lineZeroModeCache.load();
    if (cached < 0) {
        cached = static_cast<int>(lineZeroModeFromText(rendererSwitches().lineZeroMode.c_str()));
        lineZeroModeCache.store(cached);
    }
    return static_cast<LineZeroMode>(cached);
}

void State::resetDiagnostics() {
    lineZeroCount = 0;
    lineZeroPrinted = 0;
    lineZeroModeCache = -1;
    rereadRendererSwitches();
}

// Tells whether a draw samples the given texel, 0 or 1. Bits 20 and 21 of the high mode word
// select the cycle type: copy mode (2) reads just texel 0, and fill mode (3) reads no texture. In
// the other types the decoded combiner inputs decide.
bool combinerUsesTexel(uint64_t combine, uint32_t otherModeH, int texel, bool oneCycleUsesSecondSet) {
    const uint32_t cycleType = (otherModeH >> 20) & 3;
    if (cycleType == 2) {
        return texel == 0;
    }
    if (cycleType == 3) {
        return false;
    }
    // In this reading of one-cycle mode both texel inputs count as texel 0, so codes 2 and 10 are
    // accepted beside 1 and 9, and texel 1 is never reported. updateCallTiles therefore records a
    // single tile for such a draw.
    if (cycleType == 0 && !oneCycleUsesSecondSet) {
        if (texel != 0) {
            return false;
        }
        const CombineInputs in = combineCycle(combine, 1);
        const uint32_t colors[4] = {in.colorA, in.colorB, in.colorC, in.colorD};
        for (uint32_t c : colors) {
            if (c == 1 || c == 2 || c == 9 || c == 10) {
                return true;
            }
        }
        const uint32_t alphas[4] = {in.alphaA, in.alphaB, in.alphaC, in.alphaD};
        for (uint32_t a : alphas) {
            if (a == 1 || a == 2) {
                return true;
            }
        }
        return false;
    }
    const uint32_t code = static_cast<uint32_t>(texel + 1);
    if (cycleType == 0) {
        // One cycle runs the second set with the texels as they are.
        return cycleUses(combineCycle(combine, 1), code);
    }
    if (cycleUses(combineCycle(combine, 0), code)) {
        return true;
    }
    // The second cycle of two sees the texels swapped.
    return cycleUses(combineCycle(combine, 1), texel == 0 ? 2u : 1u);
}

State::State(uint8_t *rdramBase, size_t rdramSize, uint32_t *interruptWord_, InterruptCallback checkInterrupts_)
    : rdram(rdramBase, rdramSize), interruptWord(interruptWord_), checkInterrupts(std::move(checkInterrupts_)) {
    rsp = std::make_unique<RSP>(this);
    rdp = std::make_unique<RDP>(this);
    rsp->reset();
    rdp->reset();
    ownWorkload = std::make_unique<Workload>();
    workload = ownWorkload.get();
    drawCall = DrawCall();
    // With every bit set, the first updateDrawState fills all groups of the new draw call.
    changeMask = AllChanges;
}

State::~State() = default;

// The pending bit is set before the callback runs, so a callback that reads the word finds it
// there. Either of the two may be absent.
void State::raiseDPInterrupt() {
    if (interruptWord != nullptr) {
        *interruptWord |= 0x20;
    }
    if (checkInterrupts) {
        checkInterrupts(this);
    }
}

void State::raiseSPInterrupt() {
    if (interruptWord != nullptr) {
        *interruptWord |= 0x01;
    }
    if (checkInterrupts) {
        checkInterrupts(this);
    }
}

// Returns null when the stack is empty, so the caller has to test the result.
DisplayListCommand *State::popReturnAddress() {
    if (returnStack.empty()) {
        return nullptr;
    }
    DisplayListCommand *c = returnStack.back();
    returnStack.pop_back();
    return c;
}

// The arguments are in quarter steps: 10 becomes 2.5.
void State::setTexcoordWrap(int16_t s, int16_t t) {
    texcoordWrap[0] = s * 0.25f;
    texcoordWrap[1] = t * 0.25f;
    texcoordWrapWords[0] = 0;
    texcoordWrapWords[1] = 0;
}

void State::enableExtendedGBI(uint8_t opcode) {
    if (displayListProcessor != nullptr) {
        displayListProcessor->extendedOpcode = opcode;
    }
}

// Opcode 0 stands for the extension being off.
void State::disableExtendedGBI() {
    if (displayListProcessor != nullptr) {
        displayListProcessor->extendedOpcode = 0;
    }
}

void State::beginFastPathRecord(uint64_t hash) {
    if (hash != fastPathRecord.textureHash) {
        // Has to come before the hash is replaced: submitDrawCall counts the pending triangles
        // towards whichever record is open. A call with the same hash lets the record run on.
        submitDrawCall();
        fastPathRecord.drawCount = 0;
        fastPathRecord.textureHash = hash;
    }
}

void State::endFastPathRecord() {
    if (fastPathRecord.textureHash != 0) {
        // Submitting first lets the pending triangles raise drawCount. A record that is still
        // empty afterwards is not stored. Hash 0 marks that no record is open, which is also what
        // submitDrawCall tests.
        submitDrawCall();
        if (fastPathRecord.drawCount != 0) {
            workload->fastPaths.push_back(fastPathRecord);
        }
        fastPathRecord.textureHash = 0;
    }
}

void State::startProfiling() {
    profileStart = std::chrono::steady_clock::now();
    displayListTimer.start();
    displayListTimerStarted = true;
}

// Returns microseconds since startProfiling. The flag keeps a second call from ending the timer
// twice.
double State::endProfiling() {
    if (displayListTimerStarted) {
        displayListTimer.end();
        displayListTimerStarted = false;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - profileStart).count();
}

// Gives the slot a fresh workload id and copies the debugger's camera and selection into it. With
// again set the slot is marked as held, which is how updateScreen repeats the last picture during
// a pause.
void State::stampWorkload(Workload &slot, bool again) {
    slot.workloadId = ++workloadId;
    slot.presentId = presentId;
    const DebuggerView &d = debuggerView;
    slot.freeCamera = d.freeCamera;
    slot.freeCameraGroup = static_cast<int32_t>(d.freeCameraSelector);
    std::memcpy(slot.cameraData, &d.viewMatrix, sizeof(Matrix4));
    std::memcpy(slot.cameraData + 64, &d.inverseViewMatrix, sizeof(Matrix4));
    std::memcpy(slot.cameraData + 128, &d.projectionMatrix, sizeof(Matrix4));
    slot.cameraParameters[0] = d.nearPlane;
    slot.cameraParameters[1] = d.farPlane;
    slot.cameraParameters[2] = d.fieldOfView;
    slot.debugSelection[0] = d.viewDepthBuffer ? 1 : 0;
    slot.debugSelection[1] = debugFramebufferSelection;
    slot.debugSelection[2] = static_cast<int32_t>(debugFramebufferAddress);
    slot.debugSelection[3] = d.viewDrawCall;
    slot.heldWeight = d.interpolationWeight;
    slot.held = again ? 1 : 0;
}

// True means that changes were pending, even if there were no triangles to submit. The mask stays
// set until updateDrawState has copied the groups.
bool State::submitDrawCallIfChanged() {
    if (changeMask != 0) {
        submitDrawCall();
        return true;
    }
    return false;
}

void State::checkImageChanges() {
    if (workload->closedPairCount >= workload->framebufferPairCount) {
        // Nothing open (a list that draws before setting any image): start a pair with the
        // current images.
        rdp->colorImageChanged = rdp->colorImageChanged || !rdp->depthImageChanged;
    }
    rdp->checkImageChanges();
}

namespace {
std::atomic<bool> badListReportsOn{true};
} // namespace

// Affects the messages alone; admit and chargeListWork refuse work just the same.
void setBadListReports(bool on) {
    badListReportsOn = on;
}

bool badListReports() {
    return badListReportsOn;
}

// Decides whether one more primitive may be added, checking the workload's counts first and the
// list's budget after. Once overWorkCap is set, all further geometry of the workload is refused
// and the message is not repeated. Rectangles are counted here, after the charge went through,
// while draw calls are counted in submitDrawCall.
bool State::admit(bool rectangle) {
    Workload &w = *workload;
    if (listOverBudget) {
        w.overWorkCap = true;
        return false;
    }
    if (!w.overWorkCap && w.drawCallCount < MaxDrawCallsPerWorkload &&
        (!rectangle || w.rectangleCount < MaxRectanglesPerWorkload)) {
        if (!chargeListWork(WorkPerPrimitive)) {
            return false;
        }
        if (rectangle) {
            w.rectangleCount++;
        }
        return true;
    }
    if (!w.overWorkCap) {
        w.overWorkCap = true;
        if (badListReports()) {
            std::fprintf(stderr,
                         "[zaph:bad-dl] reason=too-much-work start=%08X draw_calls=%u rectangles=%u: the rest of the "
                         "workload's geometry is dropped\n",
                         currentDisplayListAddress, w.drawCallCount, w.rectangleCount);
        }
    }
    return false;
}

// Gives a new list its full budget. The workload's overWorkCap is left alone, so a workload that
// went over keeps refusing geometry.
void State::beginListWork() {
    listWorkUsed = 0;
    listOverBudget = false;
}

bool State::chargeListWork(uint64_t units) {
    // Used work is kept at or below the budget, so the subtraction cannot wrap, and a huge request
    // cannot overflow as it could in a sum. With 90 of 100 used, 10 more pass but 11 are refused,
    // and after a refusal even 1 is.
    if (!listOverBudget && units <= ListWorkBudget - listWorkUsed) {
        listWorkUsed += units;
        return true;
    }
    Workload &w = *workload;
    if (!listOverBudget && !w.overWorkCap && badListReports()) {
        std::fprintf(stderr,
                     "[zaph:bad-dl] reason=list-budget start=%08X loads=%zu work=%llu: the rest of the list's loads "
                     "and geometry are dropped\n",
                     currentDisplayListAddress, w.drawData.loadOperations.size(),
                     static_cast<unsigned long long>(listWorkUsed));
    }
    listOverBudget = true;
    w.overWorkCap = true;
    return false;
}

bool State::admitRectangle() {
    return admit(true);
}

bool State::admitTriangles() {
    return admit(false);
}

// Appends the pending triangles as one draw call to the last projection of the open pair. Without
// triangles or without a projection nothing is added. Afterwards just the per-call fields are
// reset; colours, modes and tiles carry over, so the next call needs no full update.
void State::submitDrawCall() {
    if (drawCall.triangleCount == 0) {
        return;
    }
    Workload &w = *workload;
    FramebufferPair &pair = w.currentPair();
    if (pair.projectionCount == 0) {
        return;
    }
    drawCall.noNearClipping = rsp->noNearClipping;
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.shadingSmoothMask = rsp->shadingSmoothBit;
    // This is the mask saved by the last updateDrawState, the changes that led to this call.
    // changeMask itself may already hold bits meant for the next one.
    drawCall.changes = DrawAttributeChanges(lastChangeMask);
    drawCall.callId = w.drawCallCount++;
    pair.addDrawCall(drawCall);
    Projection &projection = pair.lastProjection();
    if (fastPathRecord.textureHash != 0) {
        // The first call fixes where the record starts and later ones only raise the count. The
        // indices are read after addDrawCall, so they point at the call just added: as the third
        // of its projection it gets callIndex 2.
        if (fastPathRecord.drawCount == 0) {
            fastPathRecord.pairIndex = w.currentPairIndex();
            fastPathRecord.projectionIndex = pair.projectionCount - 1;
            fastPathRecord.callIndex = projection.drawCallCount - 1;
        }
        fastPathRecord.drawCount++;
    }
    if (hasLights) {
        // Under a point-lighting microcode with the mode bit set, a light with a nonzero byte 3 is
        // a point light and is kept out of the estimate.
        const bool pointLighting = displayListProcessor != nullptr && displayListProcessor->currentGBI != nullptr &&
                                   displayListProcessor->currentGBI->pointLighting &&
                                   (rsp->geometryMode() & 0x400000) != 0;
        for (uint32_t i = 0; i < rsp->lightCount; i++) {
            if (pointLighting && rsp->lightByte(i, 3) != 0) {
                continue;
            }
            projection.lightEstimator.addLight(*rsp, i);
        }
        // The ambient light is stored right behind the others: with two lights it is index 2.
        projection.lightEstimator.addAmbient(*rsp, rsp->lightCount);
    }
    // Values other than 1 and 2 leave the counting as it was, so it stays on over later calls
    // until a 2 arrives. Ten triangles add 30 indices.
    if (drawCall.vertexTestZMode == 1) {
        extendedVertexCounting = true;
    } else if (drawCall.vertexTestZMode == 2) {
        extendedVertexCounting = false;
    }
    if (extendedVertexCounting) {
        w.extendedIndexCount += 3 * drawCall.triangleCount;
    }
    drawCall.triangleCount = 0;
    // The largest minimum and smallest maximum form an empty range, which the first vertex index
    // then narrows to itself.
    drawCall.minWorldIndex = 0xFFFF;
    drawCall.maxWorldIndex = 0;
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    // The next call's loads begin at the end of the list as it stands now.
    drawCall.loadIndex = static_cast<uint32_t>(w.drawData.loadOperations.size());
    drawCall.loadCount = 0;
}

// Copies the marked groups into drawCall and clears the mask. The stacked values are read from
// their tops, and the scissor stack must hold at least one entry, as the index is count - 1.
void State::updateDrawState() {
    const DrawAttributeChanges c(changeMask);
    RDP &r = *rdp;
    if (c.test(ChangeScissor)) {
        const int32_t i = r.scissor.count - 1;
        drawCall.scissor = r.scissor.entries[i];
        drawCall.scissorMode = r.scissorMode[i];
        drawCall.scissorOriginLeft = r.scissorOriginLeft[i];
        drawCall.scissorOriginRight = r.scissorOriginRight[i];
    }
    if (c.test(ChangeCombine)) {
        drawCall.combine = r.combine.top();
    }
    if (c.test(ChangeOtherMode)) {
        drawCall.otherModeL = r.otherModeLow;
        drawCall.otherModeH = r.otherModeHigh;
    }
    if (c.test(ChangeGeometryMode)) {
        drawCall.geometryMode = rsp->geometryMode();
    }
    RDPParams &p = drawCall.rdpParams;
    if (c.test(ChangePrimColor)) {
        p.primColor = r.primColor.top();
        p.primLOD = {r.primLod.top().x, r.primLod.top().y};
    }
    if (c.test(ChangeEnvColor)) {
        p.envColor = r.envColor.top();
    }
    if (c.test(ChangeFogColor)) {
        p.fogColor = r.fogColor.top();
    }
    if (c.test(ChangeFillColor)) {
        drawCall.fillColor = r.fillColor.top();
    }
    if (c.test(ChangeBlendColor)) {
        p.blendColor = r.blendColor.top();
    }
    if (c.test(ChangeLights)) {
        // No light data is copied here. submitDrawCall reads the lights from the RSP when this
        // flag is set.
        hasLights = rsp->lightCount > 0;
    }
    if (c.test(ChangePrimDepth)) {
        p.primDepth = {r.primDepth.top().x, r.primDepth.top().y};
    }
    if (c.test(ChangeConvert)) {
        for (int i = 0; i < 6; i++) {
            p.convertK[i] = static_cast<float>(r.convert[i]);
        }
    }
    if (c.test(ChangeKey)) {
        p.keyCenter = {r.keyCenter.x, r.keyCenter.y, r.keyCenter.z};
        p.keyScale = {r.keyScale.x, r.keyScale.y, r.keyScale.z};
    }
    if (c.test(ChangeObjRenderMode)) {
        drawCall.objRenderMode = rsp->objRenderMode;
    }
    if (c.test(ChangeExtended)) {
        drawCall.vertexTestZMode = rsp->vertexTestZMode;
        drawCall.vertexTestZIndex = rsp->vertexTestZVertex;
    }
    if (c.test(ChangeExtendedFlags)) {
        drawCall.extendedFlags = r.extendedDrawFlags;
    }
    // Runs after the copies above because the tile count is worked out from the combine and mode
    // words now in drawCall.
    if (c.test(ChangeTexture) || c.test(ChangeCombine) || c.test(ChangeOtherMode)) {
        updateCallTiles();
    }
    lastChangeMask = changeMask;
    changeMask = 0;
}

void State::updateCallTiles() {
    RDP &r = *rdp;
    uint32_t count;
    // Bit 16 turns on texture LOD, where any level may be sampled, so all of them are recorded.
    // Otherwise texel 1 is asked about first: a draw using it needs two consecutive tiles, even if
    // texel 0 goes unused.
    if (drawCall.otherModeH & (1u << 16)) {
        count = drawCall.textureLevels;
    } else if (combinerUsesTexel(drawCall.combine, drawCall.otherModeH, 1, false)) {
        count = 2;
    } else if (combinerUsesTexel(drawCall.combine, drawCall.otherModeH, 0, false)) {
        count = 1;
    } else {
        count = 0;
    }
    DrawData &d = workload->drawData;
    // Taken before anything is appended. The loop pushes one entry to each of the two lists per
    // tile, so the same index and count serve both.
    drawCall.rdpTileIndex = static_cast<uint32_t>(d.rdpTiles.size());
    drawCall.rdpTileCount = count;
    if (count == 0) {
        return;
    }
    const uint32_t tlut = (drawCall.otherModeH >> 14) & 3;
    const bool textureOn = drawCall.textureOn != 0;
    const LineZeroMode mode = lineZeroMode();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t tileIndex = (drawCall.textureTile + i) & 7;
        // Tile numbers wrap at 8: the second tile after 7 is 0. The descriptor is a copy, so the
        // adjustments below do not reach the RDP's own tiles.
        TileDescriptor t = r.tiles[tileIndex];
        CallTile ct;
        if (t.line == 0) {
            if (mode == LineZeroMode::Drop) {
                ct.enabled = 0;
            } else {
                const uint64_t seen = ++lineZeroCount;
                // Keep reduces the tile to a single row: equal top and bottom give a height of (0
                // + 4) / 4 = 1, and the cleared mask further down makes the axis clamp. Widen
                // leaves height and mask alone. Both set line to 1, so that the row size is not
                // zero.
                if (mode == LineZeroMode::Keep) {
                    t.lrt = t.ult;
                }
                // Reports the first four and then each 5000th case, up to about twenty lines.
                if ((seen <= 4 || seen % 5000 == 0) && lineZeroPrinted < 20) {
                    lineZeroPrinted++;
                    std::fprintf(stderr,
                                 "[zaph:tile] line=0 tile %u kept (texel%u, fmt=%u siz=%u tmem=%03X, %ux%u), %llu so far\n",
                                 tileIndex, i, t.fmt, t.siz, t.tmem, (uint32_t(t.lrs) - t.uls + 4) / 4,
                                 (uint32_t(t.lrt) - t.ult + 4) / 4, static_cast<unsigned long long>(seen));
                    std::fflush(stderr);
                }
                if (mode == LineZeroMode::Keep) {
                    t.maskt = 0;
                }
                t.line = 1;
            }
        }
        ct.tile = t;
        ct.index = static_cast<uint8_t>(tileIndex);
        ct.hash = r.tileOverrides[tileIndex];
        ct.tlut = tlut;
        // An axis without a mask cannot wrap, so it counts as clamped whatever its mode bits say.
        const bool clampS = (t.cms & 2) != 0 || t.masks == 0;
        const bool clampT = (t.cmt & 2) != 0 || t.maskt == 0;
        auto sampleSize = [](uint8_t mask, bool clamp, uint16_t ul, uint16_t lr) -> uint16_t {
            // Size is the smaller of mask and clamp extent, with coordinates in quarter texels.
            // Mask 5 gives 32; a clamped axis from 0 to 252 spans (252 + 4) / 4 = 64, so 32 is
            // used. Limiting the mask to 15 keeps the size within 16 bits.
            const uint32_t maskSize = mask != 0 ? (1u << std::min<uint32_t>(mask, 15)) : 0xFFFF;
            uint32_t clampSize = 0xFFFF;
            if (clamp) {
                const int32_t span = (static_cast<int32_t>(lr) - static_cast<int32_t>(ul) + 4) / 4;
                clampSize = static_cast<uint32_t>(std::max(1, span));
            }
            return static_cast<uint16_t>(std::min(maskSize, clampSize));
        };
        ct.sampleWidth = sampleSize(t.masks, clampS, t.uls, t.lrs);
        ct.sampleHeight = sampleSize(t.maskt, clampT, t.ult, t.lrt);
        static const uint16_t rowScale[4] = {16, 8, 4, 2};
        ct.rowTexels = static_cast<uint16_t>(t.line * ((t.siz == 3 && t.fmt == 0) ? 4 : rowScale[t.siz & 3]));
        ct.samplesBeyondTMEMFlag = ct.samplesBeyondTMEM(ct.sampleWidth, ct.sampleHeight, tlut) ? 1 : 0;

        RDPTile g;
        g.fmt = t.fmt;
        g.siz = t.siz;
        g.rowBytes = uint32_t(t.line) * 8;
        g.tmemBytes = uint32_t(t.tmem) * 8;
        g.palette = t.palette;
        g.maskS = t.masks != 0 ? (1u << std::min<uint32_t>(t.masks, 15)) : 0;
        g.maskT = t.maskt != 0 ? (1u << std::min<uint32_t>(t.maskt, 15)) : 0;
        g.shiftScaleS = shiftScale(t.shifts);
        g.shiftScaleT = shiftScale(t.shiftt);
        g.uls = t.uls;
        g.ult = t.ult;
        // With texturing off, the tile shrinks to its upper left corner and both axes clamp, so
        // all coordinates land on one texel.
        g.lrs = textureOn ? t.lrs : t.uls;
        g.lrt = textureOn ? t.lrt : t.ult;
        g.cms = t.cms | ((t.masks == 0 || !textureOn) ? 2u : 0u);
        g.cmt = t.cmt | ((t.maskt == 0 || !textureOn) ? 2u : 0u);
        // Native sampling: every clamping axis with a mask spans exactly its mask size.
        auto spansMask = [](uint8_t mask, bool clampBit, uint16_t ul, uint16_t lr) {
            if (!clampBit || mask == 0) {
                return true;
            }
            // Mask 5 with edges 0 and 124 passes: 31 + 1 - 0 = 32.
            return (static_cast<int32_t>(lr / 4) + 1 - static_cast<int32_t>(ul / 4)) == (1 << std::min<int>(mask, 15));
        };
        if (spansMask(t.masks, (t.cms & 2) != 0, t.uls, t.lrs) && spansMask(t.maskt, (t.cmt & 2) != 0, t.ult, t.lrt)) {
            auto axis = [](uint8_t mask, uint8_t cm) -> uint32_t {
                if (mask == 0 || (cm & 2)) {
                    return 2;
                }
                return (cm & 1) ? 1 : 0;
            };
            // Packs both axes into 1 to 9, with 0 wrap, 1 mirror and 2 clamp per axis; wrap in S
            // and clamp in T give 0 + 2 + 1 = 3. Zero is left for tiles that are not sampled
            // natively.
            g.nativeSampling = 3 * axis(t.masks, t.cms) + axis(t.maskt, t.cmt) + 1;
        }
        // Framebuffer tile copies: the TMEM words the tile samples (all of TMEM when they run past it).
        {
            const bool rgba32 = (t.siz & 3) == 3 && t.fmt == 0;
            const uint32_t first = (rgba32 || tlut != 0) ? (t.tmem & 0xFFu) : t.tmem;
            const uint32_t limit = rgba32 ? 256 : 512;
            const uint64_t last = first + ((uint64_t(ct.sampleHeight) - 1) * uint64_t(t.line) * 8 +
                                           (uint64_t(ct.sampleWidth) << std::min<uint32_t>(t.siz & 3, 2)) / 2) /
                                              8;
            const uint32_t start = last > limit ? 0 : first;
            const uint32_t end = last > limit ? limit : static_cast<uint32_t>(last);
            TileCopyLoad load;
            const bool found = framebufferManager.findTileCopyForLoad(load, start, end, ct.rowTexels, t.siz & 3, t.fmt,
                                                                      tlut != 0, t.palette);
            if (settings.copyWithGPU && found) {
                ct.usesTileCopy = 1;
                // The copy's id replaces the tile override taken above, since the texels now come
                // from the copy. With a palette in use the copy is reinterpreted in any case.
                ct.hash = load.id;
                ct.copyWidth = static_cast<uint16_t>(std::min<uint32_t>(load.width, 0xFFFF));
                ct.copyHeight = static_cast<uint16_t>(std::min<uint32_t>(load.height, 0xFFFF));
                ct.sourceSiz = load.siz;
                ct.sourceFmt = load.format;
                ct.needsReinterpretation = (load.needsReinterpretation || tlut != 0) ? 1 : 0;
                g.nativeSampling = 0;
            } else if (load.loadedFromWorkload) {
                ct.fromFramebuffer = 1;
                if (workload->framebufferPairCount > 0) {
                    workload->currentPair().barrier = 1;
                }
            }
        }
        d.callTiles.push_back(ct);
        d.rdpTiles.push_back(g);
    }
}

// Ends the open pair: hands over waiting operations, looks up its images, notes what was drawn and
// raises the flags for a new pair. Does nothing when no pair is open.
void State::closeFramebufferPair(uint32_t reason) {
    Workload &w = *workload;
    if (w.closedPairCount >= w.framebufferPairCount) {
        return;
    }
    FramebufferPair &pair = w.currentPair();
    pair.flushReason = reason;
    movePendingOperations(pair);

    const bool colorDrawn = !pair.colorArea.isEmpty();
    const bool usesDepth = pair.depthRead || pair.depthWrite;
    // Rows are counted from the top of the image to the bottom of the drawn area, so a draw
    // covering rows 100 to 119 asks for 120. The depth area decides only when no colour was drawn.
    auto rowsOf = [](const FixedRect &area) { return static_cast<uint32_t>(std::max(area.bottom(true), 0)); };
    const uint32_t rows = colorDrawn ? rowsOf(pair.colorArea) : rowsOf(pair.depthArea);
    Framebuffer *colorFb = nullptr;
    Framebuffer *depthFb = nullptr;
    if (colorDrawn) {
        colorFb = &framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.width, rows);
        // The flags have to be read before they are cleared, so that the next pair using this
        // image sees just newer changes.
        pair.colorChanged = (colorFb->widthChanged || colorFb->sizChanged || colorFb->overlapped) ? 1 : 0;
        colorFb->clearChangeFlags();
        colorFb->addDitherCounts(pair.ditherCounts);
    }
    if (usesDepth) {
        depthFb = &framebufferManager.get(pair.depthAddress, 2, pair.width, rows);
        pair.depthChanged = (depthFb->widthChanged || depthFb->sizChanged || depthFb->overlapped) ? 1 : 0;
        depthFb->clearChangeFlags();
        if (w.framebufferPairCount >= 2) {
            FramebufferPair &previous = w.framebufferPairs[w.framebufferPairCount - 2];
            // A pair that only filled a 16-bit image which now serves as depth was a depth clear,
            // and is marked as one afterwards. The open pair is the last, so count - 2 is the one
            // before it.
            if (previous.fillOnly && previous.colorSiz == 2 && previous.colorAddress == pair.depthAddress) {
                previous.clearFlags |= 1;
            }
        }
    }
    if ((colorFb != nullptr && pair.colorChanged) || (depthFb != nullptr && pair.depthChanged)) {
        pair.barrier = 1;
    }

    // The bytes drawn: whole rows of the pair's width, or up to the drawn right edge when less than
    // two rows were drawn.
    auto noteDrawn = [&](Framebuffer &fb, const FixedRect &area, uint8_t format) {
        uint32_t rowWidth = pair.width;
        if (area.bottom(true) - area.top(false) < 2) {
            rowWidth = std::min<uint32_t>(rowWidth, static_cast<uint32_t>(std::max(area.right(true), 0)));
        }
        const uint64_t bytes = uint64_t(fb.height) * Framebuffer::imageRowBytes(rowWidth, fb.siz);
        const uint32_t drawn = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
        // The known extent never shrinks, while the part counted as changed by the CPU is reduced
        // by what was drawn over it. The signed 64-bit difference stops at 0 instead of wrapping.
        fb.ramBytes = std::max(fb.ramBytes, drawn);
        fb.cpuChangedBytes = static_cast<int32_t>(std::max<int64_t>(int64_t(fb.cpuChangedBytes) - int64_t(drawn), 0));
        fb.format = format;
        fb.changeId = framebufferManager.nextChangeId();
        framebufferManager.markOverlapping(fb, fb.address, static_cast<uint32_t>(std::min<uint64_t>(uint64_t(fb.address) + drawn, UINT32_MAX)));
    };
    if (colorFb != nullptr) {
        noteDrawn(*colorFb, pair.colorArea, pair.colorFmt);
    }
    // Depth that was merely read keeps its recorded bytes and change id.
    if (depthFb != nullptr && pair.depthWrite && !pair.depthArea.isEmpty()) {
        depthFb->usedAsDepth = 1;
        noteDrawn(*depthFb, pair.depthArea, 5);
    }
    if (pair.barrier) {
        framebufferManager.clearTMEMRangeFlags();
    }
    pair.displayListAddress = currentDisplayListAddress;
    pair.displayListCounter = displayListCounter;
    // Both flags go up so that the next draw opens a new pair, and the raised count makes
    // checkImageChanges see that none is open.
    rdp->colorImageChanged = true;
    rdp->depthImageChanged = true;
    w.closedPairCount++;
}

void State::resetPerFrameSettings() {
    sourceRateOverride = 0xFFFF;
    renderToRAMOverride = 0xFF;
    ditherNoiseStrength = 1.0f;
    texcoordWrap[0] = 8092.0f;
    texcoordWrap[1] = 8092.0f;
    texcoordWrapWords[0] = 0;
    texcoordWrapWords[1] = 0;
    extendedAddressing = false;
    // The extension opcode is cleared too, so it has to be enabled again after this call.
    disableExtendedGBI();
}

// Work that arises between pairs waits in State until a pair closes. Appending keeps its order,
// and clearing ensures that each operation goes to one pair only.
void State::movePendingOperations(FramebufferPair &pair) {
    pair.startOperations.insert(pair.startOperations.end(), pendingOperations.begin(), pendingOperations.end());
    pair.discardedFramebuffers.insert(pair.discardedFramebuffers.end(), discardedFramebuffers.begin(),
                                      discardedFramebuffers.end());
    pendingOperations.clear();
    discardedFramebuffers.clear();
}

// Looks for CPU writes into known framebuffers, once per request: the flag is cleared at the end.
// RDRAM is first stored with the workload under the current pair index, then compared. Changes go
// to the checkRAMChanges callback if there is one, otherwise to the render worker if it is linked,
// and the resulting operations wait for the next closing pair.
void State::detectFramebufferWrites() {
    if (!checkFramebufferWrites) {
        return;
    }
    framebufferManager.storeRAM(workload->ramStorage, rdram, workload->currentPairIndex());
    framebufferManager.detectRAMChanges(rdram, framebufferWrites, true);
    if (!framebufferWrites.empty()) {
        if (checkRAMChanges) {
            checkRAMChanges(*this, framebufferWrites);
        } else if (linked.framebuffers.worker != nullptr && linked.framebuffers.shaderLibrary != nullptr) {
            // One command-list execution for every changed framebuffer, converted into the pool
            // of the workload whose operations will name them.
            std::vector<FramebufferOperation> operations;
            {
                // The inner block ends this execution before the operations are queued.
                RenderWorkerExecution execution(linked.framebuffers.worker);
                framebufferManager.checkRAMChanges(linked.framebuffers.worker, framebufferWrites, workload->tempTargets, rdram, true,
                                                   operations, discardedFramebuffers, *linked.framebuffers.shaderLibrary);
            }
            pendingOperations.insert(pendingOperations.end(), operations.begin(), operations.end());
        }
    }
    // No pointer to a record about to be destroyed stays behind.
    framebufferWrites.erase(std::remove_if(framebufferWrites.begin(), framebufferWrites.end(),
                                           [this](Framebuffer *fb) {
                                               return std::find(discardedFramebuffers.begin(),
                                                                discardedFramebuffers.end(),
                                                                fb->address) != discardedFramebuffers.end();
                                           }),
                            framebufferWrites.end());
    // The addresses stay in the list after the records are gone, because movePendingOperations
    // still passes them on to the pair.
    framebufferManager.destroyFramebuffers(discardedFramebuffers);
    checkFramebufferWrites = false;
}

} // namespace Zaph
