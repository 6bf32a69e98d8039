/*
 * Decodes the extended display-list commands and turns their packed operand bits into calls and
 * field writes on the State, its RSP and its RDP. handleNoOpControl recognises magic no-ops, which
 * switch the extension on or off, write a reply word or redirect the list. handleExtendedCommand
 * looks up the command index in a table that fillExtendedCommandTable must have filled first.
 * Handlers whose operands span several commands move the shared cursor through consume and leave
 * it on the last command they used, because the caller steps past that one itself.
 */
#include "renderer/dl/gbi_geometry.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/gbi_handlers.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Indexed by the low 24 bits of w0. A null slot means the index is unknown, and the dispatcher
// ignores it.
GBIFunction extendedTable[ExtendedCommandCount] = {};

// Both bounds are inclusive: bits(w, 2, 13) shifts by 2 and masks with 0xFFF, giving 12 bits. The
// range must stay below 32 bits, since a full-width range would shift 1u by 32, which is
// undefined.
constexpr uint32_t bits(uint32_t w, uint32_t lo, uint32_t hi) {
    return (w >> lo) & ((1u << (hi - lo + 1)) - 1);
}

// Drops the upper 16 bits and sign-extends the rest, so one word holds two signed values. For
// 0x0010FFF0, s16(w >> 16) gives 16 and s16(w) gives -16.
int32_t s16(uint32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// Reads the n-th command after the cursor through the bounded accessor and moves the cursor onto it.
DisplayListCommand consume(State *state, DisplayListCommand **cursor) {
    (*cursor)++;
    // The accessor takes a byte offset from the start of RDRAM, so the host pointer is converted
    // back first. The two words of the command are 4 bytes apart.
    const uint64_t offset = reinterpret_cast<uintptr_t>(*cursor) - reinterpret_cast<uintptr_t>(state->rdram.base());
    return {state->rdram.word(offset), state->rdram.word(offset + 4)};
}

// Gives indices 0 and 1 a valid entry that changes no state and consumes no further command.
void handleExtendedNothing(State *, DisplayListCommand **) {}

void handleExtendedViewport(State *state, DisplayListCommand **cursor) {
    // The origin has to be read before consume, which moves the cursor off the first command. The
    // same order applies to every handler here that reads operands from both commands.
    const uint32_t origin = bits((*cursor)->w1, 0, 11);
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setViewportExplicit(next.w1, static_cast<uint16_t>(origin), 0, 0);
}

// Bits 0-1 of the first w1 are the value passed as the first argument, followed by two 12-bit
// origins. The second command holds the four signed coordinates, high half first. Only the origins
// of the alignment record are set, so its other fields keep their defaults.
void handleExtendedScissor(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    AlignmentRecord a;
    a.originLeft = static_cast<uint16_t>(bits(w1, 2, 13));
    a.originRight = static_cast<uint16_t>(bits(w1, 14, 25));
    const DisplayListCommand next = consume(state, cursor);
    state->rdp->setScissorAligned(static_cast<uint8_t>(bits(w1, 0, 1)), s16(next.w0 >> 16), s16(next.w0), s16(next.w1 >> 16),
                                  s16(next.w1), a);
}

// Replaces the whole record, so an earlier alignment does not carry over. The bound fields are not
// part of this command and return to their defaults.
void handleExtendedRectAlignment(State *state, DisplayListCommand **cursor) {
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

// Only w0 of the second command is used, for the two signed offsets. Its w1 is ignored, but the
// command is still consumed so that it is not run as a command of its own.
void handleExtendedViewportAlignment(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setViewportAlignment(static_cast<uint16_t>(bits(w1, 0, 11)), static_cast<int16_t>(next.w0 >> 16),
                                     static_cast<int16_t>(next.w0));
}

// Takes three commands: origins, then offsets, then bounds. The two consume calls must stay in
// this order, because each one advances the cursor and the record is filled from their results.
void handleExtendedScissorAlignment(State *state, DisplayListCommand **cursor) {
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

void handleExtendedSourceRate(State *state, DisplayListCommand **cursor) {
    state->setSourceRate(bits((*cursor)->w1, 0, 15));
}

// The bit fields do not follow the record order. TC (22-23) and LOOKAT (24-25) lie above the
// others, and EDIT (19) sits between ORDER and ASPECT. For example, w = 0x00C00000 sets only
// attributes[7], to 3. Bits 0 and 1 are left to the callers, which read them as separate flags.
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

void handleExtendedTransformGroup(State *state, DisplayListCommand **cursor) {
    const uint32_t id = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    uint8_t attributes[13];
    decodeGroup(next.w0, attributes);
    state->rsp->setTransformGroup(id, bits(next.w0, 0, 0) != 0, bits(next.w0, 1, 1) != 0, attributes, false);
}

// Uses the same layout as the plain group command, but passes false in place of bit 0 and true as
// the last argument, so bit 0 of the second command has no effect here.
void handleExtendedTransformGroupEdit(State *state, DisplayListCommand **cursor) {
    const uint32_t id = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    uint8_t attributes[13];
    decodeGroup(next.w0, attributes);
    state->rsp->setTransformGroup(id, false, bits(next.w0, 1, 1) != 0, attributes, true);
}

void handleExtendedPopTransformGroup(State *state, DisplayListCommand **cursor) {
    state->rsp->popTransformGroup(bits((*cursor)->w1, 0, 7), bits((*cursor)->w0, 8, 8) != 0);
}

// Replaces only the bits in mask and keeps the rest. The value must already be shifted into place,
// as stray bits are masked off: flags 0x9 with mask 0x6 and value 0x4 become 0xD. The change is
// marked even when the flags end up equal.
void setDrawFlags(State *state, uint32_t mask, uint32_t value) {
    RDP &rdp = *state->rdp;
    rdp.extendedDrawFlags = (rdp.extendedDrawFlags & ~mask) | (value & mask);
    state->markChanged(ChangeExtendedFlags);
}

void handleExtendedDrawFlag0(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x1, bits((*cursor)->w1, 0, 0));
}

// The two operand bits move up by one to line up with mask 0x6, so an operand of 3 sets 0x6 and 0
// clears both flags.
void handleExtendedDrawFlags12(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x6, bits((*cursor)->w1, 0, 1) << 1);
}

void handleExtendedDrawFlag3(State *state, DisplayListCommand **cursor) {
    setDrawFlags(state, 0x8, bits((*cursor)->w1, 0, 0) << 3);
}

void handleExtendedForceBranch(State *state, DisplayListCommand **cursor) {
    state->rsp->setForceBranch(bits((*cursor)->w1, 0, 0) == 1);
}

void handleExtendedRenderToRAM(State *state, DisplayListCommand **cursor) {
    state->setRenderToRAM(static_cast<uint8_t>(bits((*cursor)->w1, 0, 0)));
}

// The push and pop commands carry no operands. Viewport, other mode, projection and geometry mode
// go to the RSP, while scissor, combiner and colours go to the RDP.
void handleExtendedPushViewport(State *state, DisplayListCommand **) { state->rsp->pushViewport(); }
void handleExtendedPopViewport(State *state, DisplayListCommand **) { state->rsp->popViewport(); }
void handleExtendedPushScissor(State *state, DisplayListCommand **) { state->rdp->pushScissor(); }
void handleExtendedPopScissor(State *state, DisplayListCommand **) { state->rdp->popScissor(); }
void handleExtendedPushOtherMode(State *state, DisplayListCommand **) { state->rsp->pushOtherMode(); }
void handleExtendedPopOtherMode(State *state, DisplayListCommand **) { state->rsp->popOtherMode(); }
void handleExtendedPushCombine(State *state, DisplayListCommand **) { state->rdp->pushCombine(); }
void handleExtendedPopCombine(State *state, DisplayListCommand **) { state->rdp->popCombine(); }
void handleExtendedPushProjection(State *state, DisplayListCommand **) { state->rsp->pushProjectionMatrix(); }
void handleExtendedPopProjection(State *state, DisplayListCommand **) { state->rsp->popProjectionMatrix(); }
void handleExtendedPushEnv(State *state, DisplayListCommand **) { state->rdp->pushEnvColor(); }
void handleExtendedPopEnv(State *state, DisplayListCommand **) { state->rdp->popEnvColor(); }
void handleExtendedPushBlend(State *state, DisplayListCommand **) { state->rdp->pushBlendColor(); }
void handleExtendedPopBlend(State *state, DisplayListCommand **) { state->rdp->popBlendColor(); }
void handleExtendedPushFog(State *state, DisplayListCommand **) { state->rdp->pushFogColor(); }
void handleExtendedPopFog(State *state, DisplayListCommand **) { state->rdp->popFogColor(); }
void handleExtendedPushFill(State *state, DisplayListCommand **) { state->rdp->pushFillColor(); }
void handleExtendedPopFill(State *state, DisplayListCommand **) { state->rdp->popFillColor(); }
void handleExtendedPushPrim(State *state, DisplayListCommand **) { state->rdp->pushPrimColor(); }
void handleExtendedPopPrim(State *state, DisplayListCommand **) { state->rdp->popPrimColor(); }
void handleExtendedPushGeometry(State *state, DisplayListCommand **) { state->rsp->pushGeometryMode(); }
void handleExtendedPopGeometry(State *state, DisplayListCommand **) { state->rsp->popGeometryMode(); }

// The operand is unsigned fixed point with 10 fraction bits: 1024 gives 1.0, 512 gives 0.5, and
// the largest value, 65535, gives just under 64.
void handleExtendedDitherNoise(State *state, DisplayListCommand **cursor) {
    state->setDitherNoiseStrength(static_cast<float>(bits((*cursor)->w1, 0, 15)) / 1024.0f);
}

void handleExtendedExtendedAddressing(State *state, DisplayListCommand **cursor) {
    state->setExtendedAddressing(bits((*cursor)->w1, 0, 0) == 1);
}

void handleExtendedProjectionMatrix(State *state, DisplayListCommand **cursor) {
    state->rsp->setExtendedProjectionMatrix((*cursor)->w1);
}

void handleExtendedViewMatrix(State *state, DisplayListCommand **cursor) {
    state->rsp->setExtendedViewMatrix((*cursor)->w1);
}

// The operand is inverted on the way: 1 passes false to setNoN and 0 passes true.
void handleExtendedNearClipping(State *state, DisplayListCommand **cursor) {
    state->rsp->setNoN(bits((*cursor)->w1, 0, 0) == 0);
}

void handleExtendedFloatMatrix(State *state, DisplayListCommand **cursor) {
    // The XOR flips whichever bits pushBit has set and passes the others through. With a pushBit
    // of 0x1, an operand of 0x3 becomes 0x2; with 0 it stays as it is.
    const uint32_t params = bits((*cursor)->w1, 0, 7) ^ state->rsp->pushBit;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->matrixFloat(next.w1, static_cast<uint8_t>(params));
}

// The first command packs a flag in bit 0 and a 4-bit value (0-15) in bits 1-4. Both words of the
// second command are handed on unchanged.
void handleExtendedVertexOverride(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    const DisplayListCommand next = consume(state, cursor);
    state->rsp->setVertexOverride(bits(w1, 0, 0) != 0, bits(w1, 1, 4), next.w0, next.w1);
}

// The high half is the s period and the low half the t period, both signed: 0x04000200 gives 1024
// and 512.
void handleExtendedTexcoordWrap(State *state, DisplayListCommand **cursor) {
    const uint32_t w1 = (*cursor)->w1;
    state->setTexcoordWrap(static_cast<int16_t>(w1 >> 16), static_cast<int16_t>(w1));
}

void handleExtendedRectMode(State *state, DisplayListCommand **cursor) {
    state->rdp->rectMode = static_cast<uint8_t>(bits((*cursor)->w1, 0, 1));
}

} // namespace

// Must run before the first extended command is dispatched, as the table starts out all null. The
// geometry commands are added last to the same table, so an index they share with this list would
// take their handler.
void fillExtendedCommandTable() {
    GBIFunction *t = extendedTable;
    t[0] = handleExtendedNothing;
    t[1] = handleExtendedNothing;
    t[4] = handleExtendedViewport;
    t[5] = handleExtendedScissor;
    t[6] = handleExtendedRectAlignment;
    t[7] = handleExtendedViewportAlignment;
    t[8] = handleExtendedScissorAlignment;
    t[9] = handleExtendedSourceRate;
    t[12] = handleExtendedTransformGroup;
    t[13] = handleExtendedPopTransformGroup;
    t[14] = handleExtendedDrawFlag0;
    t[15] = handleExtendedDrawFlags12;
    t[16] = handleExtendedDrawFlag3;
    t[17] = handleExtendedForceBranch;
    t[18] = handleExtendedRenderToRAM;
    t[19] = handleExtendedTransformGroupEdit;
    t[21] = handleExtendedPushViewport;
    t[22] = handleExtendedPopViewport;
    t[23] = handleExtendedPushScissor;
    t[24] = handleExtendedPopScissor;
    t[25] = handleExtendedPushOtherMode;
    t[26] = handleExtendedPopOtherMode;
    t[27] = handleExtendedPushCombine;
    t[28] = handleExtendedPopCombine;
    t[29] = handleExtendedPushProjection;
    t[30] = handleExtendedPopProjection;
    t[31] = handleExtendedPushEnv;
    t[32] = handleExtendedPopEnv;
    t[33] = handleExtendedPushBlend;
    t[34] = handleExtendedPopBlend;
    t[35] = handleExtendedPushFog;
    t[36] = handleExtendedPopFog;
    t[37] = handleExtendedPushFill;
    t[38] = handleExtendedPopFill;
    t[39] = handleExtendedPushPrim;
    t[40] = handleExtendedPopPrim;
    t[41] = handleExtendedPushGeometry;
    t[42] = handleExtendedPopGeometry;
    t[43] = handleExtendedDitherNoise;
    t[44] = handleExtendedExtendedAddressing;
    t[45] = handleExtendedProjectionMatrix;
    t[46] = handleExtendedViewMatrix;
    t[47] = handleExtendedNearClipping;
    t[48] = handleExtendedFloatMatrix;
    t[49] = handleExtendedVertexOverride;
    t[50] = handleExtendedTexcoordWrap;
    t[51] = handleExtendedRectMode;
    fillExtendedGeometryCommands(t);
}

void handleExtendedCommand(State *state, DisplayListCommand **cursor) {
    const uint32_t index = (*cursor)->w0 & 0xFFFFFF;
    // The bound is checked before the lookup, since the index comes from the display list and can
    // be as large as 0xFFFFFF. An unknown index leaves the cursor and the state untouched.
    if (index < ExtendedCommandCount && extendedTable[index] != nullptr) {
        extendedTable[index](state, cursor);
    }
}

void handleNoOpControl(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    // Without the magic value in the low 24 bits this is an ordinary no-op and does nothing.
    if ((c.w0 & 0xFFFFFF) != ExtendedGBIMagic) {
        return;
    }
    // The top four bits of w1 choose the operation and the low 28 are its operand: 0x10000064
    // selects operation 1 with operand 0x64. A segmented address still fits, because its segment
    // number lies in bits 24-27.
    const uint32_t a = c.w1 & 0x0FFFFFFF;
    switch (c.w1 >> 28) {
    case 0:
        // Stores 1 in RDRAM at the resolved address, where the game can read it.
        state->rdram.setWord(state->rsp->fromSegmented(a), 1);
        break;
    case 1:
        state->enableExtendedGBI(static_cast<uint8_t>(a & 0xFF));
        break;
    case 2:
        state->disableExtendedGBI();
        break;
    case 3:
        // Calls a sub-list. The return address must be pushed before the cursor is overwritten.
        // The new cursor is one command short of the target because the caller advances it
        // afterwards.
        state->pushReturnAddress(*cursor);
        *cursor = state->commandPointer(state->rsp->fromSegmented(a)) - 1;
        break;
    // Jumps like operation 3 but pushes no return address, so the list does not come back here.
    case 4:
        *cursor = state->commandPointer(state->rsp->fromSegmented(a)) - 1;
        break;
    default:
        break;
    }
}

} // namespace Zaph
