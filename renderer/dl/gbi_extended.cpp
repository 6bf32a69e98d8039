#include "renderer/dl/gbi_geometry.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/gbi_handlers.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

GBIFunction extendedTable[ExtendedCommandCount] = {};

constexpr uint32_t bits(uint32_t w, uint32_t lo, uint32_t hi) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

int32_t s16(uint32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Reads the n-th command after the cursor through the bounded accessor and moves the cursor onto it.
DisplayListCommand consume(State *state, DisplayListCommand **cursor) {
    (*cursor)++;
    const uint64_t offset = reinterpret_cast<uintptr_t>(*cursor) - reinterpret_cast<uintptr_t>(state->rdram.base());
    return {state->rdram.word(offset), state->rdram.word(offset + 4)};
}

void extNothing(State *, DisplayListCommand **) {}

void extViewport(State *state, DisplayListCommand **cursor) {
    const uint32_t origin = bits((*cursor)->w1, 0, 11);
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setViewportExplicit(next.w1, static_cast<uint16_t>(origin), 0, 0);
}

void extScissor(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    AlignmentRecord a;
    a.originLeft = static_cast<uint16_t>(bits(w1, 2, 13));
    a.originRight = static_cast<uint16_t>(bits(w1, 14, 25));
    const DisplayListCommand next = consume(state, cursor);
    state->rdp->setScissorAligned(static_cast<uint8_t>(bits(w1, 0, 1)), s16(next.w0 >> 16), s16(next.w0), s16(next.w1 >> 16),
                                  s16(next.w1), a);
}

void extRectAlignment(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    AlignmentRecord a;
    a.originLeft = static_cast<uint16_t>(bits(w1, 0, 11));
    a.originRight = static_cast<uint16_t>(bits(w1, 12, 23));
    a.offsetLeft = s16(next.w0 >> 16);
    a.offsetTop = s16(next.w0);
    a.offsetRight = s16(next.w1 >> 16);
    a.offsetBottom = s16(next.w1);
    state->rdp->rectAlignment = a;
}

void extViewportAlignment(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setViewportAlignment(static_cast<uint16_t>(bits(w1, 0, 11)), static_cast<int16_t>(next.w0 >> 16),
                                     static_cast<int16_t>(next.w0));
}

void extScissorAlignment(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    const DisplayListCommand next2 = consume(state, cursor);
    AlignmentRecord a;
    a.originLeft = static_cast<uint16_t>(bits(w1, 0, 11));
    a.originRight = static_cast<uint16_t>(bits(w1, 12, 23));
    a.offsetLeft = s16(next.w0 >> 16);
    a.offsetTop = s16(next.w0);
    a.offsetRight = s16(next.w1 >> 16);
    a.offsetBottom = s16(next.w1);
    a.boundLeft = s16(next2.w0 >> 16);
    a.boundTop = s16(next2.w0);
    a.boundRight = s16(next2.w1 >> 16);
    a.boundBottom = s16(next2.w1);
    state->rdp->scissorAlignment = a;
}

void extSourceRate(State *state, DisplayListCommand **cursor) {
    state->setSourceRate(bits((*cursor)->w1, 0, 15));
}

void decodeGroup(uint32_t w, uint8_t attributes[13]) {
    // Record order: mode, POS, ROT, SCA, SKEW, PERSP, VERT, TC, TILE, LOOKAT, ORDER, ASPECT, EDIT.
    attributes[0] = static_cast<uint8_t>(bits(w, 2, 2));
    attributes[1] = static_cast<uint8_t>(bits(w, 3, 4));
    attributes[2] = static_cast<uint8_t>(bits(w, 5, 6));
    attributes[3] = static_cast<uint8_t>(bits(w, 7, 8));
    attributes[4] = static_cast<uint8_t>(bits(w, 9, 10));
    attributes[5] = static_cast<uint8_t>(bits(w, 11, 12));
    attributes[6] = static_cast<uint8_t>(bits(w, 13, 14));
    attributes[7] = static_cast<uint8_t>(bits(w, 22, 23));
    attributes[8] = static_cast<uint8_t>(bits(w, 15, 16));
    attributes[9] = static_cast<uint8_t>(bits(w, 24, 25));
    attributes[10] = static_cast<uint8_t>(bits(w, 17, 18));
    attributes[11] = static_cast<uint8_t>(bits(w, 20, 21));
    attributes[12] = static_cast<uint8_t>(bits(w, 19, 19));
}

void extTransformGroup(State *state, DisplayListCommand **cursor) {
    const uint32_t id = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    uint8_t attributes[13];
    decodeGroup(next.w0, attributes);
    state->rsp->setTransformGroup(id, bits(next.w0, 0, 0) != 0, bits(next.w0, 1, 1) != 0, attributes, false);
}

void extTransformGroupEdit(State *state, DisplayListCommand **cursor) {
    const uint32_t id = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    uint8_t attributes[13];
    decodeGroup(next.w0, attributes);
    state->rsp->setTransformGroup(id, false, bits(next.w0, 1, 1) != 0, attributes, true);
}

void extPopTransformGroup(State *state, DisplayListCommand **cursor) {
    state->rsp->popTransformGroup(bits((*cursor)->w1, 0, 7), bits((*cursor)->w0, 8, 8) != 0);
}

void setDrawFlags(State *state, uint32_t mask, uint32_t value) {
    RDP &rdp = *state->rdp;
    rdp.extendedDrawFlags = (rdp.extendedDrawFlags & ~mask) | (value & mask);
    state->markChanged(ChangeExtendedFlags);
}

void extDrawFlag0(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x1, bits((*cursor)->w1, 0, 0));
}

void extDrawFlags12(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x6, bits((*cursor)->w1, 0, 1) << 1);
}

void extDrawFlag3(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x8, bits((*cursor)->w1, 0, 0) << 3);
}

void extForceBranch(State *state, DisplayListCommand **cursor) {
    state->rsp->setForceBranch(bits((*cursor)->w1, 0, 0) == 1);
}

void extRenderToRAM(State *state, DisplayListCommand **cursor) {
    state->setRenderToRAM(static_cast<uint8_t>(bits((*cursor)->w1, 0, 0)));
}

void extPushViewport(State *state, DisplayListCommand **) { state->rsp->pushViewport(); }
void extPopViewport(State *state, DisplayListCommand **) { state->rsp->popViewport(); }
void extPushScissor(State *state, DisplayListCommand **) { state->rdp->pushScissor(); }
void extPopScissor(State *state, DisplayListCommand **) { state->rdp->popScissor(); }
void extPushOtherMode(State *state, DisplayListCommand **) { state->rsp->pushOtherMode(); }
void extPopOtherMode(State *state, DisplayListCommand **) { state->rsp->popOtherMode(); }
void extPushCombine(State *state, DisplayListCommand **) { state->rdp->pushCombine(); }
void extPopCombine(State *state, DisplayListCommand **) { state->rdp->popCombine(); }
void extPushProjection(State *state, DisplayListCommand **) { state->rsp->pushProjectionMatrix(); }
void extPopProjection(State *state, DisplayListCommand **) { state->rsp->popProjectionMatrix(); }
void extPushEnv(State *state, DisplayListCommand **) { state->rdp->pushEnvColor(); }
void extPopEnv(State *state, DisplayListCommand **) { state->rdp->popEnvColor(); }
void extPushBlend(State *state, DisplayListCommand **) { state->rdp->pushBlendColor(); }
void extPopBlend(State *state, DisplayListCommand **) { state->rdp->popBlendColor(); }
void extPushFog(State *state, DisplayListCommand **) { state->rdp->pushFogColor(); }
void extPopFog(State *state, DisplayListCommand **) { state->rdp->popFogColor(); }
void extPushFill(State *state, DisplayListCommand **) { state->rdp->pushFillColor(); }
void extPopFill(State *state, DisplayListCommand **) { state->rdp->popFillColor(); }
void extPushPrim(State *state, DisplayListCommand **) { state->rdp->pushPrimColor(); }
void extPopPrim(State *state, DisplayListCommand **) { state->rdp->popPrimColor(); }
void extPushGeometry(State *state, DisplayListCommand **) { state->rsp->pushGeometryMode(); }
void extPopGeometry(State *state, DisplayListCommand **) { state->rsp->popGeometryMode(); }

void extDitherNoise(State *state, DisplayListCommand **cursor) {
    state->setDitherNoiseStrength(static_cast<float>(bits((*cursor)->w1, 0, 15)) / 1024.0f);
}

void extExtendedAddressing(State *state, DisplayListCommand **cursor) {
    state->setExtendedAddressing(bits((*cursor)->w1, 0, 0) == 1);
}

void extProjectionMatrix(State *state, DisplayListCommand **cursor) {
    state->rsp->setExtendedProjectionMatrix((*cursor)->w1);
}

void extViewMatrix(State *state, DisplayListCommand **cursor) {
    state->rsp->setExtendedViewMatrix((*cursor)->w1);
}

void extNearClipping(State *state, DisplayListCommand **cursor) {
    state->rsp->setNoN(bits((*cursor)->w1, 0, 0) == 0);
}

void extFloatMatrix(State *state, DisplayListCommand **cursor) {
    const uint32_t params = bits((*cursor)->w1, 0, 7) ^ state->rsp->pushBit;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->matrixFloat(next.w1, static_cast<uint8_t>(params));
}

void extVertexOverride(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setVertexOverride(bits(w1, 0, 0) != 0, bits(w1, 1, 4), next.w0, next.w1);
}

void extTexcoordWrap(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    state->setTexcoordWrap(static_cast<int16_t>(w1 >> 16), static_cast<int16_t>(w1));
}

void extRectMode(State *state, DisplayListCommand **cursor) {
    state->rdp->rectMode = static_cast<uint8_t>(bits((*cursor)->w1, 0, 1));
}

} // namespace

void fillExtendedCommandTable() {
    GBIFunction *t = extendedTable;
    t[0] = extNothing;
    t[1] = extNothing;
    t[4] = extViewport;
    t[5] = extScissor;
    t[6] = extRectAlignment;
    t[7] = extViewportAlignment;
    t[8] = extScissorAlignment;
    t[9] = extSourceRate;
    t[12] = extTransformGroup;
    t[13] = extPopTransformGroup;
    t[14] = extDrawFlag0;
    t[15] = extDrawFlags12;
    t[16] = extDrawFlag3;
    t[17] = extForceBranch;
    t[18] = extRenderToRAM;
    t[19] = extTransformGroupEdit;
    t[21] = extPushViewport;
    t[22] = extPopViewport;
    t[23] = extPushScissor;
    t[24] = extPopScissor;
    t[25] = extPushOtherMode;
    t[26] = extPopOtherMode;
    t[27] = extPushCombine;
    t[28] = extPopCombine;
    t[29] = extPushProjection;
    t[30] = extPopProjection;
    t[31] = extPushEnv;
    t[32] = extPopEnv;
    t[33] = extPushBlend;
    t[34] = extPopBlend;
    t[35] = extPushFog;
    t[36] = extPopFog;
    t[37] = extPushFill;
    t[38] = extPopFill;
    t[39] = extPushPrim;
    t[40] = extPopPrim;
    t[41] = extPushGeometry;
    t[42] = extPopGeometry;
    t[43] = extDitherNoise;
    t[44] = extExtendedAddressing;
    t[45] = extProjectionMatrix;
    t[46] = extViewMatrix;
    t[47] = extNearClipping;
    t[48] = extFloatMatrix;
    t[49] = extVertexOverride;
    t[50] = extTexcoordWrap;
    t[51] = extRectMode;
    fillExtendedGeometryCommands(t);
}

void extendedCommandDispatcher(State *state, DisplayListCommand **cursor) {
    const uint32_t index = (*cursor)->w0 & 0xFFFFFF;
    if (index < ExtendedCommandCount && extendedTable[index] != nullptr) {
        extendedTable[index](state, cursor);
    }
}

void noOpControl(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    if ((c.w0 & 0xFFFFFF) != ExtendedGBIMagic) {
        return;
    }
    const uint32_t a = c.w1 & 0x0FFFFFFF;
    switch (c.w1 >> 28) {
    case 0:
        state->rdram.setWord(state->rsp->fromSegmented(a), 1);
        break;
    case 1:
        state->enableExtendedGBI(static_cast<uint8_t>(a & 0xFF));
        break;
    case 2:
        state->disableExtendedGBI();
        break;
    case 3:
        state->pushReturnAddress(*cursor);
        *cursor = state->commandPointer(state->rsp->fromSegmented(a)) - 1;
        break;
    case 4:
        *cursor = state->commandPointer(state->rsp->fromSegmented(a)) - 1;
        break;
    default:
        break;
    }
}

} // namespace Zaph
