/*
 * Decodes display list commands into calls on the emulated RSP and RDP, and fills the opcode
 * tables that choose a handler for each microcode family. A handler receives the shared State and
 * a pointer to the read cursor; most only pull bit fields out of the two command words, while the
 * flow control handlers also move the cursor. Tables are built in layers: setupRDPCommands goes
 * first, setupFamily then writes the family's commands over it, and variants patch the base
 * family's entries last. Drawing commands come from handlers(), whose pointers are copied into the
 * table during setup, so that set has to be filled beforehand.
 */
#include "renderer/dl/gbi_handlers.h"

#include "renderer/dl/gbi_geometry.h"

#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/gbi_manager.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Extracts the field from bit lo to bit hi, both included, and moves it down to bit 0. For
// example, bits(w, 21, 23) shifts by 21 and masks with 7. A field of 32 bits takes the ready-made
// mask, because shifting a 32-bit value by 32 is undefined in C++.
constexpr uint32_t bits(uint32_t w, uint32_t lo, uint32_t hi) {
    return (w >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}

// Control.

void handleNothing(State *, DisplayListCommand **) {}

// Bit 16 tells a call from a jump: when clear, the address of this command is pushed so that
// handleEndDL can come back to it; when set, nothing is pushed and the current list is abandoned.
void handleDL(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    if (bits(c.w0, 16, 16) == 0) {
        // What is pushed is the DL command itself, not its successor. This fits the minus one
        // below: both count on the cursor being stepped by one command after the handler returns,
        // so a target is stored one command early and a return resumes just after the call.
        state->pushReturnAddress(*cursor);
    }
    *cursor = state->commandPointer(state->rsp->fromSegmented(c.w1)) - 1;
}

void handleEndDL(State *state, DisplayListCommand **cursor) {
    *cursor = state->popReturnAddress();
}

// Only parks the word in the State. A later command picks it up, as handleLoadUCode does, so the
// half command has to precede its user in the list.
void handleRDPHalf1(State *state, DisplayListCommand **cursor) {
    state->half1 = (*cursor)->w1;
}

void handleRDPHalf2(State *state, DisplayListCommand **cursor) {
    state->half2 = (*cursor)->w1;
}

// The command has room for one address, so the second comes from half1, which an earlier
// handleRDPHalf1 must have stored. Without a display list processor the command does nothing.
void handleLoadUCode(State *state, DisplayListCommand **cursor) {
    if (state->displayListProcessor != nullptr) {
        state->displayListProcessor->loadUCode((*cursor)->w1, state->half1, false);
    }
}

// Images through the RSP (segmented addresses).

void handleSetColorImageRSP(State *state, DisplayListCommand **cursor) {
    // The width is stored minus one in 12 bits, so a field of 319 means 320 pixels and the
    // largest, 4095, means 4096. The other image commands with a width decode it the same way.
    const DisplayListCommand c = **cursor;
    state->rsp->setColorImage(bits(c.w0, 21, 23), bits(c.w0, 19, 20), static_cast<uint16_t>(bits(c.w0, 0, 11) + 1), c.w1);
}

void handleSetDepthImageRSP(State *state, DisplayListCommand **cursor) {
    state->rsp->setDepthImage((*cursor)->w1);
}

void handleSetTextureImageRSP(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->setTextureImage(bits(c.w0, 21, 23), bits(c.w0, 19, 20), static_cast<uint16_t>(bits(c.w0, 0, 11) + 1), c.w1);
}

// Modes.

void handleSetGeometryMode(State *state, DisplayListCommand **cursor) {
    state->rsp->setGeometryMode((*cursor)->w1);
}

void handleClearGeometryMode(State *state, DisplayListCommand **cursor) {
    state->rsp->clearGeometryMode((*cursor)->w1);
}

// One command both clears and sets modes here, where F3D needs two: the low 24 bits of w0 carry
// one mask and the whole of w1 the other.
void handleGeometryModeF3DEX2(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->modifyGeometryMode(bits(c.w0, 0, 23), c.w1);
}

// F3D stores length and shift as they are, so both go straight through; F3DEX2 needs
// decodeOtherModeF3DEX2 first.
void handleSetOtherModeLF3D(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->setOtherModeL(bits(c.w0, 0, 7), bits(c.w0, 8, 15), c.w1);
}

void handleSetOtherModeHF3D(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->setOtherModeH(bits(c.w0, 0, 7), bits(c.w0, 8, 15), c.w1);
}

// Recovers a plain bit length and shift from the F3DEX2 encoding, which stores the length minus
// one and the shift as 32 - length - shift. With 28 in the low byte and 0 in the next, length is
// 29 and shift is 32 - 29 - 0 = 3.
void decodeOtherModeF3DEX2(uint32_t w0, uint32_t &length, uint32_t &shift) {
    length = bits(w0, 0, 7) + 1;
    // Computed as signed because the two fields can add up to more than 32; the next line turns a
    // negative result into 0 instead of letting it wrap to a huge shift.
    const int32_t s = 32 - static_cast<int32_t>(length) - static_cast<int32_t>(bits(w0, 8, 15));
    shift = s > 0 ? static_cast<uint32_t>(s) : 0;
}

void handleSetOtherModeLF3DEX2(State *state, DisplayListCommand **cursor) {
    uint32_t length, shift;
    decodeOtherModeF3DEX2((*cursor)->w0, length, shift);
    state->rsp->setOtherModeL(length, shift, (*cursor)->w1);
}

void handleSetOtherModeHF3DEX2(State *state, DisplayListCommand **cursor) {
    uint32_t length, shift;
    decodeOtherModeF3DEX2((*cursor)->w0, length, shift);
    state->rsp->setOtherModeH(length, shift, (*cursor)->w1);
}

void handleRDPSetOtherModeRSP(State *state, DisplayListCommand **cursor) {
    state->rsp->setOtherMode(bits((*cursor)->w0, 0, 23), (*cursor)->w1);
}

void handleTextureF3D(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->setTexture(bits(c.w0, 8, 10), bits(c.w0, 11, 13), bits(c.w0, 0, 7), bits(c.w1, 16, 31), bits(c.w1, 0, 15));
}

// Differs from handleTextureF3D only in the on field, which starts at bit 1 here. A low byte of 2
// gives 1, while the F3D decoding would give 2.
void handleTextureF3DEX2(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rsp->setTexture(bits(c.w0, 8, 10), bits(c.w0, 11, 13), bits(c.w0, 1, 7), bits(c.w1, 16, 31), bits(c.w1, 0, 15));
}

// Matrices.

void handleMtxF3D(State *state, DisplayListCommand **cursor) {
    state->rsp->matrix((*cursor)->w1, static_cast<uint8_t>(bits((*cursor)->w0, 16, 23)));
}

void handleMtxF3DEX2(State *state, DisplayListCommand **cursor) {
    // F3DEX2 commands carry the push flag inverted, and the XOR restores it. With a pushBit of 1,
    // a low byte of 0 becomes 1, a push, and a low byte of 1 becomes 0. The F3D form above needs
    // no such correction.
    const uint32_t params = bits((*cursor)->w0, 0, 7) ^ state->rsp->pushBit;
    state->rsp->matrix((*cursor)->w1, static_cast<uint8_t>(params));
}

void handlePopMtxF3D(State *state, DisplayListCommand **cursor) {
    if ((*cursor)->w1 == 0) {
        state->rsp->popMatrix(1);
    }
}

// The operand is a byte count, and a matrix takes 64 bytes, so 128 pops two. F3D instead pops a
// single matrix, and only for an operand of 0.
void handlePopMtxF3DEX2(State *state, DisplayListCommand **cursor) {
    state->rsp->popMatrix((*cursor)->w1 >> 6);
}

// Acts only when the current GBI carries GBIFlagH and the low byte is 1; otherwise the command is
// ignored. The flag is read at run time because GBIs of one family share a table and differ in
// their flags.
void handleSpecial1(State *state, DisplayListCommand **cursor) {
    const GBI *gbi = state->displayListProcessor != nullptr ? state->displayListProcessor->currentGBI : nullptr;
    if (gbi != nullptr && (gbi->flags & GBIFlagH) && bits((*cursor)->w0, 0, 7) == 1) {
        state->rsp->computeModelViewProjection();
    }
}

// Memory and word moves.

void handleMoveMemF3D(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    const uint32_t index = bits(c.w0, 16, 23);
    RSP &rsp = *state->rsp;
    if (index == 0x80) {
        rsp.setViewport(c.w1);
    } else if (index == 0x82) {
        rsp.setLookAt(true, c.w1);
    } else if (index == 0x84) {
        rsp.setLookAt(false, c.w1);
    } else if (index >= 0x86 && index <= 0x94 && (index & 1) == 0) {
        rsp.setLight((index - 0x86) / 2, c.w1);
    } else if (index == 0x9E) {
        rsp.forceModelViewProjection(c.w1);
        *cursor += 3;
    }
}

void handleMoveMemF3DEX2(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    const uint32_t index = bits(c.w0, 0, 7);
    RSP &rsp = *state->rsp;
    if (index == 8) {
        rsp.setViewport(c.w1);
    } else if (index == 10) {
        // The offset counts 8-byte units and an entry spans 24 bytes, hence the division by 3.
        // Entries 0 and 1 are the look-at vectors and lights follow, so an offset of 6 gives n = 2
        // and light 0.
        const uint32_t n = bits(c.w0, 8, 12) / 3;
        if (n == 0) {
            rsp.setLookAt(false, c.w1);
        } else if (n == 1) {
            rsp.setLookAt(true, c.w1);
        } else {
            rsp.setLight(n - 2, c.w1);
        }
    } else if (index == 14) {
        rsp.forceModelViewProjection(c.w1);
    }
}

// Index and offset share w0, with the index in the low byte. Offsets are byte positions in the
// microcode's own structures, so each case divides by the size of its entry to get a slot number.
void handleMoveWordF3D(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    const uint32_t index = bits(c.w0, 0, 7);
    const uint32_t offset = bits(c.w0, 8, 23);
    RSP &rsp = *state->rsp;
    switch (index) {
    // The word holds (count + 1) * 32 with the top bit set. For 0x80000040 the shift gives
    // 0x4000002, minus one is 0x4000001, and the mask removes what is left of the top bit, leaving
    // 1 light.
    case 2: rsp.setLightCount(((c.w1 >> 5) - 1) & 0xFF); break;
    // The four ratio words lie 8 bytes apart starting at offset 4, so offsets 4, 12, 20 and 28
    // become 0 to 3.
    case 4: rsp.setClipRatioValue((offset - 4) >> 3, static_cast<uint16_t>(c.w1)); break;
    // Bits 10 to 13 of w0 are the offset divided by 4, as segment entries are 4 bytes wide: offset
    // 0x18 selects segment 6.
    case 6: rsp.setSegment(bits(c.w0, 10, 13), c.w1); break;
    // Multiplier and offset are signed halves of one word, so the casts to int16_t must stay to
    // keep negative values.
    case 8: rsp.setFog(static_cast<int16_t>(c.w1 >> 16), static_cast<int16_t>(c.w1)); break;
    case 10: rsp.setLightColor((offset >> 5) & 0xFF, c.w1); break;
    case 12:
        if (handlers().modifyVertex != nullptr) {
            // A vertex takes 40 bytes in this layout, so offset 56 means vertex 1, attribute
            // offset 16. The handler is optional, hence the check before the call.
            handlers().modifyVertex(state, offset / 40, offset % 40, c.w1);
        }
        break;
    default: break;
    }
}

// The fields trade places compared with F3D: the index is in bits 16 to 23 and the offset in the
// low 16 bits. Lights are 24 bytes apart instead of 32, so a count word of 48 means 2 lights.
void handleMoveWordF3DEX2(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    const uint32_t index = bits(c.w0, 16, 23);
    const uint32_t offset = bits(c.w0, 0, 15);
    RSP &rsp = *state->rsp;
    switch (index) {
    case 0: rsp.modifyMatrixElement(static_cast<uint16_t>(offset), c.w1); break;
    case 2: rsp.setLightCount(c.w1 / 24); break;
    case 4: rsp.setClipRatioValue((offset - 4) >> 3, static_cast<uint16_t>(c.w1)); break;
    case 6: rsp.setSegment(bits(c.w0, 2, 5), c.w1); break;
    case 8: rsp.setFog(static_cast<int16_t>(c.w1 >> 16), static_cast<int16_t>(c.w1)); break;
    case 10: rsp.setLightColor(offset / 24, c.w1); break;
    // Works together with the forced matrix of handleMoveMemF3DEX2: a nonzero word reports the
    // combined matrix as unchanged, and a zero word marks it as changed.
    case 12: rsp.setModelViewProjectionChanged(c.w1 == 0); break;
    default: break;
    }
}

// Passes everything to the F3D decoder except index 8, which that decoder would take as fog and
// use to overwrite the fog factors.
void handleMoveWordS2DEX(State *state, DisplayListCommand **cursor) {
    if (bits((*cursor)->w0, 0, 7) != 8) {
        handleMoveWordF3D(state, cursor);
    }
}

// Same filter as for S2DEX, but the index is read from bits 16 to 23, where F3DEX2 keeps it.
void handleMoveWordS2DEX2(State *state, DisplayListCommand **cursor) {
    if (bits((*cursor)->w0, 16, 23) != 8) {
        handleMoveWordF3DEX2(state, cursor);
    }
}

void handleObjRenderMode(State *state, DisplayListCommand **cursor) {
    state->rsp->setObjRenderMode((*cursor)->w1);
}

// RDP commands.

void handleFullSync(State *state, DisplayListCommand **) {
    // The order matters: the interrupt tells the guest that the RDP has finished, so pending work
    // has to be flushed before it is raised.
    state->flush();
    state->raiseDPInterrupt();
}

void handleSetKeyGB(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setKeyGB(bits(c.w1, 24, 31), bits(c.w1, 16, 23), bits(c.w0, 12, 23), bits(c.w1, 8, 15), bits(c.w1, 0, 7));
}

void handleSetKeyR(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setKeyR(bits(c.w1, 8, 15), bits(c.w1, 0, 7), bits(c.w1, 16, 27));
}

void handleSetConvert(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    // The third coefficient straddles the two words: its upper 4 bits end w0 and its lower 5 bits
    // begin w1. Parts of 2 and 3 join to (2 << 5) | 3 = 67.
    state->rdp->setConvert(bits(c.w0, 13, 21), bits(c.w0, 4, 12), (bits(c.w0, 0, 3) << 5) | bits(c.w1, 27, 31),
                           bits(c.w1, 18, 26), bits(c.w1, 9, 17), bits(c.w1, 0, 8));
}

void handleSetScissor(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setScissor(bits(c.w1, 24, 25), bits(c.w0, 12, 23), bits(c.w0, 0, 11), bits(c.w1, 12, 23), bits(c.w1, 0, 11));
}

void handleSetPrimDepth(State *state, DisplayListCommand **cursor) {
    state->rdp->setPrimDepth(bits((*cursor)->w1, 16, 31), bits((*cursor)->w1, 0, 15));
}

void handleRDPSetOtherMode(State *state, DisplayListCommand **cursor) {
    state->rdp->setOtherMode(bits((*cursor)->w0, 0, 23), (*cursor)->w1);
}

void handleSetTileSize(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setTileSize(bits(c.w1, 24, 26), bits(c.w0, 12, 23), bits(c.w0, 0, 11), bits(c.w1, 12, 23), bits(c.w1, 0, 11));
}

void handleSetTile(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    // The last six arguments come in pairs with the T axis before S: wrap and mirror bits, then
    // mask, then shift. Swapping a pair would exchange the texture's axes.
    state->rdp->setTile(bits(c.w1, 24, 26), bits(c.w0, 21, 23), bits(c.w0, 19, 20), bits(c.w0, 9, 17), bits(c.w0, 0, 8),
                        bits(c.w1, 20, 23), bits(c.w1, 18, 19), bits(c.w1, 8, 9), bits(c.w1, 14, 17), bits(c.w1, 4, 7),
                        bits(c.w1, 10, 13), bits(c.w1, 0, 3));
}

void handleSetFillColor(State *state, DisplayListCommand **cursor) {
    state->rdp->setFillColor((*cursor)->w1);
}

void handleSetFogColor(State *state, DisplayListCommand **cursor) {
    state->rdp->setFogColor((*cursor)->w1);
}

void handleSetBlendColor(State *state, DisplayListCommand **cursor) {
    state->rdp->setBlendColor((*cursor)->w1);
}

void handleSetPrimColor(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setPrimColor(bits(c.w0, 0, 7), bits(c.w0, 8, 12), c.w1);
}

void handleSetEnvColor(State *state, DisplayListCommand **cursor) {
    state->rdp->setEnvColor((*cursor)->w1);
}

void handleSetCombine(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    // w0 forms the low half and w1 the high half. w0 goes in unmasked, so its top byte, the
    // opcode, is part of the value as well.
    state->rdp->setCombine(uint64_t(c.w0) | (uint64_t(c.w1) << 32));
}

// Gives the address to the RDP directly. The family setups put the RSP variant over this entry, so
// it remains in use where no family is installed on top, as in the raw RDP table.
void handleSetTextureImage(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setTextureImage(bits(c.w0, 21, 23), bits(c.w0, 19, 20), static_cast<uint16_t>(bits(c.w0, 0, 11) + 1), c.w1);
}

void handleSetDepthImage(State *state, DisplayListCommand **cursor) {
    state->rdp->setDepthImage((*cursor)->w1);
}

void handleSetColorImage(State *state, DisplayListCommand **cursor) {
    const DisplayListCommand c = **cursor;
    state->rdp->setColorImage(bits(c.w0, 21, 23), bits(c.w0, 19, 20), static_cast<uint16_t>(bits(c.w0, 0, 11) + 1), c.w1);
}

// Family reset functions.

void resetF3D(State *state, DisplayListCommand **) {
    state->rsp->setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    state->rsp->setFog(256, 0);
}

void resetF3DEX2(State *state, DisplayListCommand **) {
    state->rsp->setClipRatio(2);
}

void resetS2DEX(State *state, DisplayListCommand **) {
    state->rsp->objRenderMode = 0;
}

// Also drops the object texture state through an optional hook, on top of the plain S2DEX reset.
void resetS2DEX2(State *state, DisplayListCommand **cursor) {
    resetS2DEX(state, cursor);
    if (handlers().resetObjectTextures != nullptr) {
        handlers().resetObjectTextures(state);
    }
}

// Fills the values that differ between the two command encodings. A slot has the same role in both
// arrays, so their order must stay in step. In either one slot 10 is the union of slots 8 and 9:
// 0x1000 | 0x2000 = 0x3000, and 0x200 | 0x400 = 0x600.
void setConstants(GBI *gbi, bool f3dex2) {
    gbi->constants.clear();
    const uint32_t f3d[11] = {0x0, 0x1, 0x0, 0x2, 0x0, 0x4, 0x2, 0x200, 0x1000, 0x2000, 0x3000};
    const uint32_t ex2[11] = {0x0, 0x4, 0x0, 0x2, 0x0, 0x1, 0x0, 0x200000, 0x200, 0x400, 0x600};
    for (uint32_t k = 0; k < 11; k++) {
        gbi->constants[k] = f3dex2 ? ex2[k] : f3d[k];
    }
}

// Base table for the F3D variants, which call this and then replace single entries. It must run
// after setupRDPCommands, as 0xFD to 0xFF replace the RDP image handlers with those that take
// segmented addresses.
void setupF3D(GBI *gbi) {
    setConstants(gbi, false);
    GBIFunction *t = gbi->table;
    t[0x00] = handleNoOpControl;
    t[0x01] = handleMtxF3D;
    t[0x03] = handleMoveMemF3D;
    t[0x04] = handlers().vtxF3D;
    t[0x06] = handleDL;
    t[0x09] = handleNothing;
    t[0xB3] = handleRDPHalf2;
    t[0xB4] = handleRDPHalf1;
    t[0xB5] = handlers().quadF3D;
    t[0xB6] = handleClearGeometryMode;
    t[0xB7] = handleSetGeometryMode;
    t[0xB8] = handleEndDL;
    t[0xB9] = handleSetOtherModeLF3D;
    t[0xBA] = handleSetOtherModeHF3D;
    t[0xBB] = handleTextureF3D;
    t[0xBC] = handleMoveWordF3D;
    t[0xBD] = handlePopMtxF3D;
    t[0xBE] = handleNothing;
    t[0xBF] = handlers().tri1F3D;
    t[0xC0] = handleNothing;
    t[0xFD] = handleSetTextureImageRSP;
    t[0xFE] = handleSetDepthImageRSP;
    t[0xFF] = handleSetColorImageRSP;
    gbi->resetFromTask = resetF3D;
    gbi->resetFromLoad = nullptr;
}

void setupF3DEX2(GBI *gbi) {
    setConstants(gbi, true);
    GBIFunction *t = gbi->table;
    t[0x01] = handlers().vtxF3DEX2;
    t[0x02] = handlers().modifyVtxCommand;
    t[0x03] = handleNothing;
    t[0x04] = handlers().branchZ;
    t[0x05] = handlers().tri1F3DEX2;
    // Opcodes 0x06 and 0x07 share a handler, since a quad is sent as two triangles in the same
    // layout.
    t[0x06] = handlers().tri2F3DEX2;
    t[0x07] = handlers().tri2F3DEX2;
    t[0x08] = handleNothing;
    t[0xD5] = handleSpecial1;
    t[0xD6] = handleNothing;
    t[0xD7] = handleTextureF3DEX2;
    t[0xD8] = handlePopMtxF3DEX2;
    t[0xD9] = handleGeometryModeF3DEX2;
    t[0xDA] = handleMtxF3DEX2;
    t[0xDB] = handleMoveWordF3DEX2;
    t[0xDC] = handleMoveMemF3DEX2;
    t[0xDD] = handleLoadUCode;
    t[0xDE] = handleDL;
    t[0xDF] = handleEndDL;
    t[0xE0] = handleNoOpControl;
    t[0xE1] = handleRDPHalf1;
    t[0xE2] = handleSetOtherModeLF3DEX2;
    t[0xE3] = handleSetOtherModeHF3DEX2;
    // Replaces the RDP entry so that the other mode words pass through the RSP, which also takes
    // the partial updates of 0xE2 and 0xE3.
    t[0xEF] = handleRDPSetOtherModeRSP;
    t[0xF1] = handleRDPHalf2;
    t[0xFD] = handleSetTextureImageRSP;
    t[0xFE] = handleSetDepthImageRSP;
    t[0xFF] = handleSetColorImageRSP;
    gbi->resetFromTask = resetF3DEX2;
    gbi->resetFromLoad = resetF3DEX2;
}

void setupS2DEX(GBI *gbi) {
    setConstants(gbi, false);
    GBIFunction *t = gbi->table;
    t[0x00] = handleNoOpControl;
    t[0x01] = handlers().bg1Cyc;
    t[0x02] = handlers().bgCopy;
    t[0x06] = handleDL;
    t[0xAF] = handleLoadUCode;
    t[0xB1] = handleObjRenderMode;
    t[0xB3] = handleRDPHalf2;
    t[0xB4] = handleRDPHalf1;
    t[0xB8] = handleEndDL;
    t[0xB9] = handleSetOtherModeLF3D;
    t[0xBA] = handleSetOtherModeHF3D;
    t[0xBC] = handleMoveWordS2DEX;
    // Four opcodes share one handler. It receives nothing but the state and the cursor, so it has
    // to tell them apart from the command itself.
    for (uint32_t op = 0xC1; op <= 0xC4; op++) {
        t[op] = handlers().objLoadTxtr;
    }
    // Takes over the opcode that setupRDPCommands gave to the ordinary texture rectangle.
    t[0xE4] = handlers().texRectS2DEX;
    t[0xFD] = handleSetTextureImageRSP;
    t[0xFE] = handleSetDepthImageRSP;
    t[0xFF] = handleSetColorImageRSP;
    gbi->resetFromTask = resetS2DEX;
    gbi->resetFromLoad = nullptr;
}

void setupS2DEX2(GBI *gbi) {
    setConstants(gbi, true);
    GBIFunction *t = gbi->table;
    for (uint32_t op = 0x05; op <= 0x08; op++) {
        t[op] = handlers().objLoadTxtr;
    }
    t[0x09] = handlers().bg1Cyc;
    t[0x0A] = handlers().bgCopy;
    t[0x0B] = handleObjRenderMode;
    t[0xDB] = handleMoveWordS2DEX2;
    t[0xDD] = handleLoadUCode;
    t[0xDE] = handleDL;
    t[0xDF] = handleEndDL;
    t[0xE0] = handleNoOpControl;
    t[0xE1] = handleRDPHalf1;
    t[0xE2] = handleSetOtherModeLF3DEX2;
    t[0xE3] = handleSetOtherModeHF3DEX2;
    t[0xE4] = handlers().texRectS2DEX2;
    t[0xEF] = handleRDPSetOtherModeRSP;
    t[0xF1] = handleRDPHalf2;
    t[0xFD] = handleSetTextureImageRSP;
    t[0xFE] = handleSetDepthImageRSP;
    t[0xFF] = handleSetColorImageRSP;
    gbi->resetFromTask = resetS2DEX2;
    gbi->resetFromLoad = resetS2DEX2;
}

} // namespace

// Fills the RDP layer in one of two numberings. With full set, entries sit at the opcode byte used
// in display lists; otherwise at its low 6 bits, as in raw RDP command lists, so 0xE4 lands at
// 0x24 and 0xFF at 0x3F. Rectangles use a different handler in each form.
void GBIManager::setupRDPCommands(GBI *gbi, bool full) {
    GBIFunction *t = gbi->table;
    auto put = [&](uint32_t opcode, GBIFunction f) { t[full ? opcode : (opcode & 0x3F)] = f; };
    put(0x00, handleNothing);
    put(0xE4, full ? handlers().texRectFull : handlers().texRectRaw);
    put(0xE5, full ? handlers().texRectFlipFull : handlers().texRectFlipRaw);
    put(0xE6, handleNothing);
    put(0xE7, handleNothing);
    put(0xE8, handleNothing);
    put(0xE9, handleFullSync);
    put(0xEA, handleSetKeyGB);
    put(0xEB, handleSetKeyR);
    put(0xEC, handleSetConvert);
    put(0xED, handleSetScissor);
    put(0xEE, handleSetPrimDepth);
    put(0xEF, handleRDPSetOtherMode);
    put(0xF0, handlers().loadTLUT);
    put(0xF2, handleSetTileSize);
    put(0xF3, handlers().loadBlock);
    put(0xF4, handlers().loadTile);
    put(0xF5, handleSetTile);
    put(0xF6, handlers().fillRect);
    put(0xF7, handleSetFillColor);
    put(0xF8, handleSetFogColor);
    put(0xF9, handleSetBlendColor);
    put(0xFA, handleSetPrimColor);
    put(0xFB, handleSetEnvColor);
    put(0xFC, handleSetCombine);
    put(0xFD, handleSetTextureImage);
    put(0xFE, handleSetDepthImage);
    put(0xFF, handleSetColorImage);
    // Raw triangles occupy eight opcodes, whose low 3 bits select the shade, texture and depth
    // coefficients. Full tables leave this range to the families, which use some of these numbers
    // for other commands.
    if (!full) {
        for (uint32_t op = 0x08; op <= 0x0F; op++) {
            t[op] = handlers().rawTriangle;
        }
    }
}

// Expects setupRDPCommands to have filled the table already. Each variant runs its base setup
// before its own entries; in the opposite order the base would overwrite them. An unlisted family
// keeps just the RDP commands.
void setupFamily(GBI *gbi, GBIUCode family) {
    GBIFunction *t = gbi->table;
    switch (family) {
    case GBIUCode::F3D:
        setupF3D(gbi);
        break;
    case GBIUCode::F3DGE007:
        setupF3D(gbi);
        t[0xB1] = handlers().tri4;
        // In this variant 0xBD is a move word, replacing the matrix pop of the base table; 0xBC
        // keeps its move word handler too.
        t[0xBD] = handleMoveWordF3D;
        break;
    case GBIUCode::F3DPD:
        setupF3D(gbi);
        t[0x04] = handlers().vtxPD;
        t[0x07] = handlers().colorBasePD;
        t[0xB1] = handlers().tri4;
        break;
    case GBIUCode::F3DWaveRace:
        setupF3D(gbi);
        t[0x04] = handlers().vtxWaveRace;
        t[0xB1] = handlers().tri2WaveRace;
        // The half commands sit one opcode lower in this family. 0xB4 therefore has to be cleared,
        // or the base entry would still treat it as the first half.
        t[0xB2] = handleRDPHalf2;
        t[0xB3] = handleRDPHalf1;
        t[0xB4] = nullptr;
        t[0xB5] = handlers().quadWaveRace;
        t[0xBF] = handlers().tri1WaveRace;
        break;
    case GBIUCode::F3DEX:
        setupF3D(gbi);
        t[0x04] = handlers().vtxF3DEX;
        t[0xAF] = handleLoadUCode;
        t[0xB0] = handlers().branchZ;
        t[0xB1] = handlers().tri2F3DEX;
        t[0xB2] = handlers().modifyVtxCommand;
        t[0xB5] = handlers().quadF3DEX;
        t[0xBF] = handlers().tri1F3DEX;
        // The base setup leaves this null. F3DEX has a load command at 0xAF, so it also needs its
        // defaults set after a load, not just at the start of a task.
        gbi->resetFromLoad = resetF3D;
        break;
    case GBIUCode::F3DEX2:
    case GBIUCode::L3DEX2:
        setupF3DEX2(gbi);
        break;
    case GBIUCode::F3DZEX2:
        setupF3DEX2(gbi);
        t[0x04] = handlers().branchW;
        break;
    case GBIUCode::S2DEX:
        setupS2DEX(gbi);
        break;
    case GBIUCode::S2DEX2:
        setupS2DEX2(gbi);
        break;
    default:
        break;
    }
}

} // namespace Zaph
