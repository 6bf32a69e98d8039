/*
 * Holds the registers that display list commands set and reports changes to the State by kind. A
 * stacked register is read and written at its top entry, and a pop reports a change only when an
 * entry was left to return to. The colour and depth image setters work differently: they raise
 * flags, and checkImageChanges later closes the current framebuffer pair and opens one for the new
 * images. The scissor stack has three arrays beside it that share its entry index, so they must
 * move together with it.
 */
#include "renderer/dl/rdp.h"

#include <algorithm>

#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Red sits in the top byte and alpha in the lowest: 0xFF8000FF becomes 1.0, about 0.502, 0.0 and
// 1.0.
Float4 colorFromWord(uint32_t c) {
    return {((c >> 24) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f};
}

int32_t clampBounds(int64_t v, int32_t lower, int32_t upper) {
    // Lower bound first, then the upper bound: an upper bound below the lower one wins.
    v = std::max<int64_t>(v, lower);
    v = std::min<int64_t>(v, upper);
    // v is now at most upper and at least the smaller of the two bounds, both 32-bit, so a 64-bit
    // sum outside that range is cut off here and not wrapped.
    return static_cast<int32_t>(v);
}

} // namespace

RDP::RDP(State *state_) : state(state_), loadTable(512) {
    for (FixedRect &r : scissor.entries) {
        r = FixedRect();
    }
    // Raw RDP command lengths in 64-bit words, by opcode & 0x3F.
    for (uint8_t &l : commandLengths) {
        l = 1;
    }
    commandLengths[0x24] = 2;
    commandLengths[0x25] = 2;
    for (uint32_t op = 0x08; op <= 0x0F; op++) {
        // Bits 4, 2 and 1 of the opcode add 8, 8 and 2 words to a base of 4: 0x08 takes 4 words,
        // 0x0D takes 14 and 0x0F takes 22.
        commandLengths[op] = static_cast<uint8_t>(4 + ((op & 4) ? 8 : 0) + ((op & 2) ? 8 : 0) + ((op & 1) ? 2 : 0));
    }
}

void RDP::markChanged(uint32_t kind) {
    state->markChanged(kind);
}

RDP::~RDP() = default;

// The counts go back to 1 first, so that each top() below writes entry 0. TMEM, the tiles, their
// overrides and the image records keep their contents, and no change is reported.
void RDP::reset() {
    combine.count = envColor.count = primColor.count = primLod.count = primDepth.count = 1;
    blendColor.count = fogColor.count = fillColor.count = scissor.count = 1;
    otherModeHigh = 0;
    otherModeLow = 0;
    combine.top() = 0;
    envColor.top() = {};
    primColor.top() = {};
    primLod.top() = {};
    primDepth.top() = {};
    blendColor.top() = {};
    fogColor.top() = {};
    fillColor.top() = 0;
    for (int32_t &k : convert) {
        k = 0;
    }
    keyCenter = {};
    keyScale = {};
    // Scissor edges are in quarter pixels, so 8192 reaches pixel 2048.
    scissor.top() = FixedRect(0, 0, 8192, 8192);
    scissorMode[0] = 0;
    // An origin of 0x800 or more means no alignment; setScissorAligned and alignX shift edges for
    // smaller values alone.
    scissorOriginLeft[0] = 0x800;
    scissorOriginRight[0] = 0x800;
    pendingFilled = 0;
    pendingMissing = 0;
    extendedDrawFlags = 0;
    rectAlignment = AlignmentRecord();
    scissorAlignment = AlignmentRecord();
    rectMode = 0;
}

void RDP::resetExtendedState() {
    scissorOriginLeft[0] = 0x800;
    scissorOriginRight[0] = 0x800;
    extendedDrawFlags = 0;
    rectAlignment = AlignmentRecord();
    scissorAlignment = AlignmentRecord();
    rectMode = 0;
}

// In extended addressing an address with the top bit set keeps its low 31 bits; otherwise the low
// 24 bits remain. 0x81000000 becomes 0x01000000 in the first case and 0 in the second.
uint32_t RDP::maskImageAddress(uint32_t address) const {
    if (state->extendedAddressing && (address & 0x80000000u)) {
        return address - 0x80000000u;
    }
    return address & 0xFFFFFF;
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    address = maskImageAddress(address);
    // Addresses are compared after masking, so two aliases of one address are the same image and
    // setting it again doesn't split the framebuffer pair.
    if (colorImage.address == address && colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width) {
        return;
    }
    colorImage = {address, fmt, siz, width};
    colorImageChanged = true;
}

void RDP::setDepthImage(uint32_t address) {
    address = maskImageAddress(address);
    if (depthAddress != address) {
        depthAddress = address;
        depthImageChanged = true;
    }
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    textureImage = {maskImageAddress(address), fmt, siz, width};
    markChanged(ChangeTexture);
}

void RDP::setCombine(uint64_t value) {
    if (combine.top() != value) {
        combine.top() = value;
        markChanged(ChangeCombine);
    }
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (otherModeHigh != high || otherModeLow != low) {
        otherModeHigh = high;
        otherModeLow = low;
        markChanged(ChangeOtherMode);
    }
}

void RDP::setEnvColor(uint32_t color) {
    envColor.top() = colorFromWord(color);
    markChanged(ChangeEnvColor);
}

void RDP::setBlendColor(uint32_t color) {
    blendColor.top() = colorFromWord(color);
    markChanged(ChangeBlendColor);
}

void RDP::setFogColor(uint32_t color) {
    fogColor.top() = colorFromWord(color);
    markChanged(ChangeFogColor);
}

void RDP::setPrimColor(uint8_t lodFraction, uint8_t minLevel, uint32_t color) {
    primLod.top() = {lodFraction / 256.0f, minLevel / 32.0f, 0.0f, 0.0f};
    primColor.top() = colorFromWord(color);
    markChanged(ChangePrimColor);
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    // The factors bring the top values to about 1.0: 0x7FFF times 0x8001 is 2^30 - 1, and 0xFFFF
    // times 0x10001 is 2^32 - 1. The top bit of z is dropped.
    const float zs = static_cast<float>(0x8001) * (1.0f / 1073741824.0f);
    const float dzs = static_cast<float>(0x10001) * (1.0f / 4294967296.0f);
    primDepth.top() = {static_cast<float>(z & 0x7FFF) * zs, static_cast<float>(dz) * dzs, 0.0f, 0.0f};
    markChanged(ChangePrimDepth);
}

void RDP::setFillColor(uint32_t color) {
    fillColor.top() = color;
    markChanged(ChangeFillColor);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convert[0] = k0;
    convert[1] = k1;
    convert[2] = k2;
    convert[3] = k3;
    convert[4] = k4;
    convert[5] = k5;
    markChanged(ChangeConvert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t) {
    keyCenter.x = center / 255.0f;
    keyScale.x = scale / 255.0f;
    markChanged(ChangeKey);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB) {
    keyCenter.y = centerG / 255.0f;
    keyScale.y = scaleG / 255.0f;
    keyCenter.z = centerB / 255.0f;
    keyScale.z = scaleB / 255.0f;
    markChanged(ChangeKey);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemWord, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // The index wraps at eight tiles. The tile's rectangle stays as it was, since setTileSize and
    // the loads write it.
    TileDescriptor &t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmemWord;
    t.palette = palette & 0xF;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    markChanged(ChangeTexture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    markChanged(ChangeTexture);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlignment);
}

void RDP::setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                            const AlignmentRecord &a) {
    const int64_t width = colorImage.width;
    int64_t x0 = static_cast<int64_t>(ulx) + a.offsetLeft;
    if (a.originLeft < 0x800) {
        // The origin is a fraction of the image width in 1024ths, and the factor 4 makes quarter
        // pixels: width 320 and origin 512 shift the edge by 640, or 160 pixels. The width is that
        // of the colour image now, so a later image doesn't move this scissor.
        x0 += static_cast<int32_t>(width * a.originLeft * 4 / 1024);
    }
    int64_t x1 = static_cast<int64_t>(lrx) + a.offsetRight;
    if (a.originRight < 0x800) {
        x1 += static_cast<int32_t>(width * a.originRight * 4 / 1024);
    }
    const int32_t index = scissor.count - 1;
    scissor.entries[index] = FixedRect(clampBounds(x0, a.boundLeft, a.boundRight),
                                       clampBounds(static_cast<int64_t>(uly) + a.offsetTop, a.boundTop, a.boundBottom),
                                       clampBounds(x1, a.boundLeft, a.boundRight),
                                       clampBounds(static_cast<int64_t>(lry) + a.offsetBottom, a.boundTop, a.boundBottom));
    scissorMode[index] = mode;
    scissorOriginLeft[index] = a.originLeft;
    scissorOriginRight[index] = a.originRight;
    markChanged(ChangeScissor);
}

void RDP::setTileOverride(uint8_t tile, uint64_t hash) {
    tileOverrides[tile & 7] = hash;
    markChanged(ChangeTexture);
}

void RDP::clearTileOverride(uint8_t tile) {
    tileOverrides[tile & 7] = 0;
    markChanged(ChangeTexture);
}

int32_t RDP::alignX(int32_t x, uint16_t origin) const {
    if (origin >= 0x800) {
        return x;
    }
    return static_cast<int32_t>(static_cast<int64_t>(x) + static_cast<int64_t>(colorImage.width) * origin * 4 / 1024);
}

void RDP::pushScissor() {
    if (scissor.count < 16) {
        const int32_t i = scissor.count - 1;
        // The side arrays are copied before push raises the count. At 16 entries both this copy
        // and push do nothing, which keeps i + 1 inside the arrays.
        scissorMode[i + 1] = scissorMode[i];
        scissorOriginLeft[i + 1] = scissorOriginLeft[i];
        scissorOriginRight[i + 1] = scissorOriginRight[i];
    }
    scissor.push();
}

void RDP::popScissor() {
    if (scissor.pop()) {
        markChanged(ChangeScissor);
    }
}

void RDP::popCombine() {
    if (combine.pop()) {
        markChanged(ChangeCombine);
    }
}

void RDP::popEnvColor() {
    if (envColor.pop()) {
        markChanged(ChangeEnvColor);
    }
}

void RDP::popBlendColor() {
    if (blendColor.pop()) {
        markChanged(ChangeBlendColor);
    }
}

void RDP::popFogColor() {
    if (fogColor.pop()) {
        markChanged(ChangeFogColor);
    }
}

void RDP::popFillColor() {
    if (fillColor.pop()) {
        markChanged(ChangeFillColor);
    }
}

void RDP::pushPrimColor() {
    primColor.push();
    primLod.push();
}

void RDP::popPrimColor() {
    // pushPrimColor and reset keep both counts equal, so the result of one pop speaks for both.
    primLod.pop();
    if (primColor.pop()) {
        markChanged(ChangePrimColor);
    }
}

void RDP::checkImageChanges() {
    if (!colorImageChanged && !depthImageChanged) {
        return;
    }
    // The open call is submitted first so that it stays with the images it was drawn to.
    state->submitDrawCall();
    state->closeFramebufferPair(colorImageChanged ? 3 : 4);
    state->workload->openFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                         depthAddress);
    colorImageChanged = false;
    depthImageChanged = false;
    markChanged(ChangeFramebufferPair);
}

} // namespace Zaph
