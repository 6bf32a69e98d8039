/*
 * Packs display-list commands into pairs of 32-bit words and lays out matrices, vertices and
 * viewports in a Ram image. Each List builder masks and shifts its arguments into place, hands
 * both words to List::add and returns the same list, so calls chain. No command reaches memory
 * until List::place copies the list into a Ram. Out-of-range arguments are not reported: field()
 * drops the bits that do not fit.
 */
#include "dl_assembler.h"

namespace ZaphTest {

void Ram::fixedMatrix(uint32_t offset, const float m[16]) {
    for (int i = 0; i < 16; i++) {
        const int32_t fixed = static_cast<int32_t>(m[i] * 65536.0f);
        // The halves are those of the two's complement value, so -0.5 (0xFFFF8000) is stored as
        // integer half 0xFFFF and fraction half 0x8000.
        u16(offset + i * 2, static_cast<uint16_t>(static_cast<uint32_t>(fixed) >> 16));
        u16(offset + 32 + i * 2, static_cast<uint16_t>(fixed & 0xFFFF));
    }
}

// Fills 16 bytes at offset. The colour is taken from the top byte down: for 0x11223344, red 0x11
// lands at offset 12 and alpha 0x44 at offset 15.
void Ram::vertex(uint32_t offset, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint32_t rgba) {
    u16(offset + 0, static_cast<uint16_t>(x));
    u16(offset + 2, static_cast<uint16_t>(y));
    u16(offset + 4, static_cast<uint16_t>(z));
    u16(offset + 6, 0);
    u16(offset + 8, static_cast<uint16_t>(s));
    u16(offset + 10, static_cast<uint16_t>(t));
    u8(offset + 12, static_cast<uint8_t>(rgba >> 24));
    u8(offset + 13, static_cast<uint8_t>(rgba >> 16));
    u8(offset + 14, static_cast<uint8_t>(rgba >> 8));
    u8(offset + 15, static_cast<uint8_t>(rgba));
}

// The translation starts at byte 8 because each group of three is followed by one pad halfword.
// The pads at bytes 6 and 14 are not written and keep what the image held.
void Ram::viewport(uint32_t offset, const int16_t scale[3], const int16_t translate[3]) {
    for (int i = 0; i < 3; i++) {
        u16(offset + i * 2, static_cast<uint16_t>(scale[i]));
        u16(offset + 8 + i * 2, static_cast<uint16_t>(translate[i]));
    }
}

namespace {
// Keeps the low width bits of v and moves them up by shift; higher bits are lost, so a value
// cannot spill into its neighbour. field(1280, 12, 12) gives 0x500000. The width must stay below
// 32, since shifting 1u by 32 is undefined.
uint32_t field(uint32_t v, uint32_t shift, uint32_t width) {
    return (v & ((1u << width) - 1)) << shift;
}
} // namespace

// The width is sent less one: format 0, size 2, width 320 gives 0xFF10013F. A width of 0 wraps and
// is masked to 0xFFF.
List &List::setColorImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return add(0xFF000000 | field(fmt, 21, 3) | field(siz, 19, 2) | field(width - 1, 0, 12), address);
}

List &List::setDepthImage(uint32_t address) {
    return add(0xFE000000, address);
}

List &List::setTextureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address) {
    return add(0xFD000000 | field(fmt, 21, 3) | field(siz, 19, 2) | field(width - 1, 0, 12), address);
}

// Coordinates are in quarter pixels, so a 320 x 240 screen ends at 1280, 960 and the second word
// becomes 0x005003C0 in mode 0. Twelve bits limit a coordinate to 4095.
List &List::setScissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return add(0xED000000 | field(ulx, 12, 12) | field(uly, 0, 12), field(mode, 24, 2) | field(lrx, 12, 12) | field(lry, 0, 12));
}

// The mask keeps stray high bits of the argument from changing the opcode.
List &List::setCombine(uint32_t w0Low24, uint32_t w1) {
    return add(0xFC000000 | (w0Low24 & 0xFFFFFF), w1);
}

List &List::setOtherMode(uint32_t high, uint32_t low) {
    return add(0xEF000000 | (high & 0xFFFFFF), low);
}

List &List::setFillColor(uint32_t c) {
    return add(0xF7000000, c);
}

List &List::setPrimColor(uint32_t minLevel, uint32_t lodFraction, uint32_t rgba) {
    return add(0xFA000000 | field(minLevel, 8, 8) | field(lodFraction, 0, 8), rgba);
}

List &List::setEnvColor(uint32_t rgba) {
    return add(0xFB000000, rgba);
}

// The lower right corner goes in the first word and the upper left in the second, the reverse of
// setScissor.
List &List::fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return add(0xF6000000 | field(lrx, 12, 12) | field(lry, 0, 12), field(ulx, 12, 12) | field(uly, 0, 12));
}

List &List::setTile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t tile, uint32_t palette,
                    uint32_t cmt, uint32_t maskt, uint32_t shiftt, uint32_t cms, uint32_t masks, uint32_t shifts) {
    return add(0xF5000000 | field(fmt, 21, 3) | field(siz, 19, 2) | field(line, 9, 9) | field(tmem, 0, 9),
               field(tile, 24, 3) | field(palette, 20, 4) | field(cmt, 18, 2) | field(maskt, 14, 4) |
                   field(shiftt, 10, 4) | field(cms, 8, 2) | field(masks, 4, 4) | field(shifts, 0, 4));
}

List &List::setTileSize(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
    return add(0xF2000000 | field(uls, 12, 12) | field(ult, 0, 12), field(tile, 24, 3) | field(lrs, 12, 12) | field(lrt, 0, 12));
}

// The slot sent is the one after the last vertex, not the first: count 3 from slot 7 sends 10 and
// gives 0x01003014.
List &List::ex2Vertex(uint32_t address, uint32_t count, uint32_t first) {
    return add(0x01000000 | field(count, 12, 8) | field(first + count, 1, 7), address);
}

// Indices are sent doubled, so 127 is the largest that fits its byte. Vertices 0, 1, 2 give
// 0x05000204.
List &List::ex2Tri1(uint32_t a, uint32_t b, uint32_t c) {
    return add(0x05000000 | field(a * 2, 16, 8) | field(b * 2, 8, 8) | field(c * 2, 0, 8), 0);
}

List &List::ex2Tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    return add(0x06000000 | field(a * 2, 16, 8) | field(b * 2, 8, 8) | field(c * 2, 0, 8),
               field(d * 2, 16, 8) | field(e * 2, 8, 8) | field(f * 2, 0, 8));
}

List &List::ex2DisplayList(uint32_t address, bool branch) {
    return add(0xDE000000 | (branch ? 0x10000 : 0), address);
}

List &List::ex2Matrix(uint32_t address, bool projection, bool load, bool push) {
    // The push bit is sent inverted in this encoding.
    const uint32_t params = (projection ? 4 : 0) | (load ? 2 : 0) | (push ? 0 : 1);
    return add(0xDA380000 | params, address);
}

// The second word counts bytes, at 64 for one matrix: popping two sends 128.
List &List::ex2PopMatrix(uint32_t count) {
    return add(0xD8380002, count * 64);
}

// Segment bases are four bytes apart in table 6, so segment 8 is written at offset 32.
List &List::ex2Segment(uint32_t segment, uint32_t base) {
    return ex2MoveWord(6, segment * 4, base);
}

List &List::ex2MoveWord(uint32_t index, uint32_t offset, uint32_t value) {
    return add(0xDB000000 | field(index, 16, 8) | field(offset, 0, 16), value);
}

// Size and offset are sent in units of eight bytes, the size as (size - 1) / 8: 16 bytes send 1.
// Offsets should be multiples of eight, since the remainder is dropped.
List &List::ex2MoveMem(uint32_t index, uint32_t size, uint32_t offset, uint32_t address) {
    return add(0xDC000000 | field((size - 1) / 8, 19, 5) | field(offset / 8, 8, 8) | field(index, 0, 8), address);
}

// The first word holds the bits to keep, hence the complement: clearing 0x400 sends 0xD9FFFBFF.
List &List::ex2GeometryMode(uint32_t clearBits, uint32_t setBits) {
    return add(0xD9000000 | (~clearBits & 0xFFFFFF), setBits);
}

// The shift is sent as its distance from the top: shift 11 with length 2 gives 32 - 11 - 2 = 19
// and the word 0xE3001301. Shift plus length must not pass 32, and data goes out exactly as given,
// not shifted here.
List &List::ex2SetOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    return add(0xE3000000 | field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data);
}

List &List::ex2SetOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    return add(0xE2000000 | field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data);
}

List &List::ex2Texture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on) {
    return add(0xD7000000 | field(level, 11, 3) | field(tile, 8, 3) | field(on, 1, 7), field(s, 16, 16) | field(t, 0, 16));
}

// Four bits hold count - 1, so a load takes 1 to 16 vertices. Sixteen from slot 0 give 0x04F00100,
// whose low half is the length of 256 bytes.
List &List::f3dVertex(uint32_t address, uint32_t count, uint32_t first) {
    return add(0x04000000 | field(count - 1, 20, 4) | field(first, 16, 4) | field(count * 16, 0, 16), address);
}

// Indices are multiplied by ten here, so 25 is the largest that fits its byte.
List &List::f3dTri1(uint32_t a, uint32_t b, uint32_t c) {
    return add(0xBF000000, field(a * 10, 16, 8) | field(b * 10, 8, 8) | field(c * 10, 0, 8));
}

List &List::f3dDisplayList(uint32_t address, bool branch) {
    return add(0x06000000 | (branch ? 0x10000 : 0), address);
}

// The bits differ from ex2Matrix: projection is 1 and push is sent as it is. A modelview load
// without push gives 0x01020040, where 0x40 is the matrix size in bytes.
List &List::f3dMatrix(uint32_t address, bool projection, bool load, bool push) {
    const uint32_t params = (projection ? 1 : 0) | (load ? 2 : 0) | (push ? 4 : 0);
    return add(0x01000000 | field(params, 16, 8) | 64, address);
}

} // namespace ZaphTest
