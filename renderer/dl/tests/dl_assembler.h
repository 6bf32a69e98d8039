/*
 * Ram holds 32-bit words in host order and swizzles smaller stores, so that data written by
 * halfword or byte reads back correctly through whole words. List gathers commands as word pairs,
 * and its builders return the list for chaining. A test writes its data into a Ram, builds a list
 * that refers to it by address, and calls place to copy the commands in. The list and the image
 * share nothing until then.
 */
#pragma once

// Builds display lists and guest data in a small RDRAM image, from the console's documented
// command encodings (independent of the interpreter's own tables).

#include <cstdint>
#include <cstring>
#include <vector>

namespace ZaphTest {

// A zero-filled memory image. Callers must keep every access inside it, as offsets are not
// checked, and the swizzled stores assume aligned offsets on a little-endian host.
class Ram {
public:
    explicit Ram(size_t bytes) : bytes_(bytes, 0) {}
    uint8_t *data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // Stored in host order: on a little-endian host 0x11223344 at offset 0 puts 0x11 in bytes_[3],
    // which is where u8(0, ...) writes. memcpy avoids an aliasing violation.
    void word(uint32_t offset, uint32_t v) { std::memcpy(&bytes_[offset], &v, 4); }
    uint32_t word(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, &bytes_[offset], 4);
        return v;
    }
    // Console-order stores: a halfword at o lies at o ^ 2, a byte at o ^ 3.
    void u16(uint32_t offset, uint16_t v) { std::memcpy(&bytes_[offset ^ 2], &v, 2); }
    void u8(uint32_t offset, uint8_t v) { bytes_[offset ^ 3] = v; }
    // Stores the bit pattern rather than a converted number: 1.0f becomes the word 0x3F800000.
    void f32(uint32_t offset, float v) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        word(offset, w);
    }
    // A 4x4 matrix in the console's fixed-point layout (integer halves then fraction halves).
    void fixedMatrix(uint32_t offset, const float m[16]);
    // A console vertex: x, y, z, flag, s, t, then r, g, b, a.
    void vertex(uint32_t offset, int16_t x, int16_t y, int16_t z, int16_t s, int16_t t, uint32_t rgba);
    // A console viewport: scale x, y, z, pad, translate x, y, z, pad.
    void viewport(uint32_t offset, const int16_t scale[3], const int16_t translate[3]);

private:
    std::vector<uint8_t> bytes_;
};

struct Cmd {
    uint32_t w0, w1;
};

// An ordered run of commands. Nothing ends it by itself: the caller appends the end command of the
// microcode in use.
class List {
public:
    std::vector<Cmd> cmds;
    // Returns the list itself, which is what lets the builders be chained.
    List &add(uint32_t w0, uint32_t w1) {
        cmds.push_back({w0, w1});
        return *this;
    }
    // Writes eight bytes a command, first word then second, so command 3 starts at address + 24.
    // The list is unchanged and can be placed again elsewhere; bytes() tells how much room it
    // needs.
    void place(Ram &ram, uint32_t address) const {
        for (size_t i = 0; i < cmds.size(); i++) {
            ram.word(address + uint32_t(i) * 8, cmds[i].w0);
            ram.word(address + uint32_t(i) * 8 + 4, cmds[i].w1);
        }
    }
    size_t bytes() const { return cmds.size() * 8; }

    // RDP commands (shared by every microcode).
    List &setColorImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
    List &setDepthImage(uint32_t address);
    List &setTextureImage(uint32_t fmt, uint32_t siz, uint32_t width, uint32_t address);
    List &setScissor(uint32_t mode, uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
    List &setCombine(uint32_t w0Low24, uint32_t w1);
    List &setOtherMode(uint32_t high, uint32_t low);
    List &setFillColor(uint32_t c);
    List &setPrimColor(uint32_t minLevel, uint32_t lodFraction, uint32_t rgba);
    List &setEnvColor(uint32_t rgba);
    List &fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry);
    List &setTile(uint32_t fmt, uint32_t siz, uint32_t line, uint32_t tmem, uint32_t tile, uint32_t palette,
                  uint32_t cmt, uint32_t maskt, uint32_t shiftt, uint32_t cms, uint32_t masks, uint32_t shifts);
    List &setTileSize(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt);
    List &fullSync() { return add(0xE9000000, 0); }
    List &pipeSync() { return add(0xE7000000, 0); }

    // F3DEX2 family.
    List &ex2Vertex(uint32_t address, uint32_t count, uint32_t first);
    List &ex2Tri1(uint32_t a, uint32_t b, uint32_t c);
    List &ex2Tri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);
    List &ex2DisplayList(uint32_t address, bool branch = false);
    List &ex2EndDisplayList() { return add(0xDF000000, 0); }
    List &ex2Matrix(uint32_t address, bool projection, bool load, bool push);
    List &ex2PopMatrix(uint32_t count);
    List &ex2Segment(uint32_t segment, uint32_t base);
    List &ex2MoveWord(uint32_t index, uint32_t offset, uint32_t value);
    List &ex2MoveMem(uint32_t index, uint32_t size, uint32_t offset, uint32_t address);
    // Sixteen bytes cover the two groups of four halfwords that Ram::viewport lays out.
    List &ex2Viewport(uint32_t address) { return ex2MoveMem(8, 16, 0, address); }
    List &ex2GeometryMode(uint32_t clearBits, uint32_t setBits);
    List &ex2SetOtherModeH(uint32_t shift, uint32_t length, uint32_t data);
    List &ex2SetOtherModeL(uint32_t shift, uint32_t length, uint32_t data);
    List &ex2Texture(uint32_t s, uint32_t t, uint32_t level, uint32_t tile, uint32_t on);
    List &ex2NoOp(uint32_t w0Low24, uint32_t w1) { return add(0xE0000000 | (w0Low24 & 0xFFFFFF), w1); }

    // F3DEX family.
    List &exVertex(uint32_t address, uint32_t count, uint32_t first) {
        // Three vertices from slot 7 give 0x040E0C2F: the doubled slot, the count from bit 10, and
        // the byte length less one, 47. The parts are joined without masks, so the count must be 1
        // to 63 for them not to overlap.
        return add(0x04000000 | ((first * 2) << 16) | (count << 10) | (count * 16 - 1), address);
    }
    List &exTri1(uint32_t a, uint32_t b, uint32_t c) { return add(0xBF000000, (a * 2) << 16 | (b * 2) << 8 | c * 2); }
    List &exTri2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
        return add(0xB1000000 | (a * 2) << 16 | (b * 2) << 8 | c * 2, (d * 2) << 16 | (e * 2) << 8 | f * 2);
    }
    List &exQuad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        // All four corners fit in the second word, the first one in the top byte.
        return add(0xB5000000, (a * 2) << 24 | (b * 2) << 16 | (c * 2) << 8 | d * 2);
    }

    // The vertex and triangle encodings of the racing microcode (indices times 5).
    List &wrVertex(uint32_t address, uint32_t count, uint32_t first) {
        // The count starts one bit lower than in exVertex, leaving nine bits for the length less
        // one. That allows at most 32 vertices, since 32 * 16 - 1 = 511.
        return add(0x04000000 | ((first * 5) << 16) | (count << 9) | (count * 16 - 1), address);
    }
    List &wrTri1(uint32_t a, uint32_t b, uint32_t c) { return add(0xBF000000, (a * 5) << 16 | (b * 5) << 8 | c * 5); }

    // Four triangles of 4-bit indices in one command (opcode 0xB1 of the F3D variants).
    List &tri4(uint32_t w0Low, uint32_t w1) { return add(0xB1000000 | w0Low, w1); }

    // Rectangles and loads.
    List &texRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry, uint32_t tile, int16_t s, int16_t t,
                  int16_t dsdx, int16_t dtdy, bool flip = false) {
        // One rectangle takes three commands, which must stay together and in this order. Corners
        // are in quarter pixels with the lower right first: (8, 12) to (40, 44) on tile 3 gives
        // 0xE402802C, 0x0300800C.
        add((flip ? 0xE5000000 : 0xE4000000) | (lrx & 0xFFF) << 12 | (lry & 0xFFF), tile << 24 | (ulx & 0xFFF) << 12 | (uly & 0xFFF));
        // Going through uint16_t stops a negative value from sign-extending over the other half:
        // an s of -32 is sent as 0xFFE0.
        add(0xE1000000, uint32_t(uint16_t(s)) << 16 | uint16_t(t));
        // A step of 1024 is one texel a pixel.
        return add(0xF1000000, uint32_t(uint16_t(dsdx)) << 16 | uint16_t(dtdy));
    }
    List &loadTile(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
        // Corners are in quarter texels, so the last texel of a 16-wide tile is 15 << 2. With tile
        // 7 and 16 rows the second word is 0x0703C03C.
        return add(0xF4000000 | (uls & 0xFFF) << 12 | (ult & 0xFFF), tile << 24 | (lrs & 0xFFF) << 12 | (lrt & 0xFFF));
    }
    List &loadBlock(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
        // Laid out like loadTile, except that the last field carries dxt instead of a lower edge.
        return add(0xF3000000 | (uls & 0xFFF) << 12 | (ult & 0xFFF), tile << 24 | (lrs & 0xFFF) << 12 | (dxt & 0xFFF));
    }
    List &loadTLUT(uint32_t tile, uint32_t count) {
        // The count is sent less one in ten bits from bit 14: 256 entries send 255.
        return add(0xF0000000, tile << 24 | ((count - 1) & 0x3FF) << 14);
    }

    // F3D family.
    List &f3dVertex(uint32_t address, uint32_t count, uint32_t first);
    List &f3dTri1(uint32_t a, uint32_t b, uint32_t c);
    List &f3dDisplayList(uint32_t address, bool branch = false);
    List &f3dEndDisplayList() { return add(0xB8000000, 0); }
    List &f3dMatrix(uint32_t address, bool projection, bool load, bool push);
    List &f3dPopMatrix() { return add(0xBD000000, 0); }
    // Here the table index is in the low byte and the offset above it, the opposite of
    // ex2MoveWord: segment 8 gives 0xBC002006.
    List &f3dSegment(uint32_t segment, uint32_t base) { return add(0xBC000006 | ((segment * 4) << 8), base); }
    List &f3dMoveMem(uint32_t index, uint32_t size, uint32_t address) {
        // The size is sent in plain bytes, without the division ex2MoveMem makes, and must stay
        // below 65536 or it runs into the index.
        return add(0x03000000 | (index << 16) | size, address);
    }
};

} // namespace ZaphTest
