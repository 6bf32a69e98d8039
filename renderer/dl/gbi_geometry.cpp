/*
 * Decodes N64 display list commands into calls on the RSP and RDP objects held in State: vertex
 * loads, triangles, rectangles, TMEM loads and sprite backgrounds. A handler receives the address
 * of the list cursor, unpacks bit fields from the command there, and passes them on as plain
 * arguments. Commands whose operands spill into following commands read them with peek and then
 * move the cursor past them. The two background handlers instead read a record from RDRAM and draw
 * it in horizontal bands small enough for TMEM. The handlers have internal linkage and are reached
 * through the table from handlers() or the entries set by fillExtendedGeometryCommands.
 */
#include "renderer/dl/gbi_geometry.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/dl/gbi_handlers.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Shared by the drawing handlers for progress output only. They are atomic, so counting needs no
// lock, and the two line counters cap how much is ever printed until resetHandlerDiagnostics
// clears them.
std::atomic<uint32_t> trianglesDrawn{0};
std::atomic<uint32_t> triangleLines{0};
std::atomic<uint32_t> texRectsDrawn{0};
std::atomic<uint32_t> texRectLines{0};

// Extracts bits lo to hi, both ends included: bits(w, 12, 23) shifts by 12 and masks with 0xFFF. A
// full 32-bit field takes its mask from the constant, because 1u << 32 is undefined.
constexpr uint32_t bits(uint32_t w, uint32_t lo, uint32_t hi) {
    return (w >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}

// Keeps the low 16 bits and reads them as signed, so 0xFFFF becomes -1. Callers shift right by 16
// first to get the upper half.
int16_t s16(uint32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// The n-th command after the cursor, read through the bounded accessor.
DisplayListCommand peek(State *state, const DisplayListCommand *cursor, int n) {
    // The cursor is a host pointer, so it is turned back into an offset from the RDRAM base. A
    // command takes 8 bytes, which puts n = 2 at 16 bytes past the cursor.
    const uint64_t offset = reinterpret_cast<uintptr_t>(cursor) - reinterpret_cast<uintptr_t>(state->rdram.base()) +
                            uint64_t(n) * 8;
    return {state->rdram.word(offset), state->rdram.word(offset + 4)};
}

void countTriangles(uint32_t amount) {
    const uint32_t total = trianglesDrawn.fetch_add(amount) + amount;
    // True when this call reaches or steps over a multiple of 20000. Counting 2 from 19999 gives
    // 20001, whose remainder 1 is below 2, so the crossing is not missed although 20000 itself was
    // never seen.
    if (total % 20000 < amount && triangleLines.load() < 12) {
        triangleLines++;
        std::fprintf(stderr, "[zaph:geo] triangles drawn so far: %lu\n", static_cast<unsigned long>(total));
        std::fflush(stderr);
    }
}

// Vertices.

void handleVtxF3D(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // The count is stored less one, so a field of 0 loads one vertex and 15 loads sixteen.
    s->rsp->loadVertices(d.w1, bits(d.w0, 20, 23) + 1, bits(d.w0, 16, 19));
}

void handleVtxF3DEX(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // Here the count is stored as it is, and the first slot is stored doubled: starting the field
    // at bit 17 instead of 16 does the halving.
    s->rsp->loadVertices(d.w1, bits(d.w0, 10, 15), bits(d.w0, 17, 23));
}

void handleVtxF3DEX2(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    const uint32_t count = bits(d.w0, 12, 19);
    // This layout gives the slot just past the last vertex, not the first slot. A count of 4 with
    // an end of 10 loads slots 6 to 9. The values are unsigned, so a count above the end would
    // wrap to a huge slot without the check below.
    const uint32_t end = bits(d.w0, 1, 7);
    // A first slot below 0 loads nothing.
    if (count > end) {
        return;
    }
    s->rsp->loadVertices(d.w1, count, end - count);
}

void handleVtxPD(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rsp->loadIndexedColorVertices(d.w1, bits(d.w0, 20, 23) + 1, bits(d.w0, 16, 19));
}

void handleVtxWaveRace(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // The slot byte is a multiple of 5: a byte of 15 means slot 3. The triangle and quad handlers
    // of this layout divide by 5 in the same way.
    s->rsp->loadVertices(d.w1, bits(d.w0, 9, 15), bits(d.w0, 16, 23) / 5);
}

void handleColorBasePD(State *s, DisplayListCommand **c) {
    s->rsp->setVertexColorBase((*c)->w1);
}

// Triangles.

void handleTri1F3D(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    // Indices are stored times 10 in this layout, so a byte of 20 selects slot 2. A byte that is
    // not a multiple is rounded down.
    s->rsp->drawIndexedTri(bits(w1, 16, 23) / 10, bits(w1, 8, 15) / 10, bits(w1, 0, 7) / 10);
}

void handleTri1WaveRace(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    s->rsp->drawIndexedTri(bits(w1, 16, 23) / 5, bits(w1, 8, 15) / 5, bits(w1, 0, 7) / 5);
}

void handleTri1F3DEX(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    // Indices are stored doubled. Taking seven bits from bit 1 of each byte halves them and limits
    // them to 0 to 127.
    s->rsp->drawIndexedTri(bits(w1, 17, 23), bits(w1, 9, 15), bits(w1, 1, 7));
}

void handleTri1F3DEX2(State *s, DisplayListCommand **c) {
    // The indices sit in the first word, below the opcode byte, whereas the F3DEX form keeps them
    // in the second.
    const uint32_t w0 = (*c)->w0;
    countTriangles(1);
    s->rsp->drawIndexedTri(bits(w0, 17, 23), bits(w0, 9, 15), bits(w0, 1, 7));
}

void handleTri2F3DEX(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // The first word holds one triangle under its opcode byte and the second word holds the other,
    // both with doubled indices.
    s->rsp->drawIndexedTri(bits(d.w0, 17, 23), bits(d.w0, 9, 15), bits(d.w0, 1, 7));
    s->rsp->drawIndexedTri(bits(d.w1, 17, 23), bits(d.w1, 9, 15), bits(d.w1, 1, 7));
}

void handleTri2F3DEX2(State *s, DisplayListCommand **c) {
    // The layout matches the F3DEX command, so only the counting is added. That keeps the F3DEX
    // entry out of the triangle total.
    countTriangles(2);
    handleTri2F3DEX(s, c);
}

void handleTri2WaveRace(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rsp->drawIndexedTri(bits(d.w0, 16, 23) / 5, bits(d.w0, 8, 15) / 5, bits(d.w0, 0, 7) / 5);
    s->rsp->drawIndexedTri(bits(d.w1, 16, 23) / 5, bits(d.w1, 8, 15) / 5, bits(d.w1, 0, 7) / 5);
}

// Splits the quad along its a-c diagonal. Both halves list their corners in the same rotational
// order, so face culling treats them alike.
void quad(State *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    s->rsp->drawIndexedTri(a, b, c);
    s->rsp->drawIndexedTri(a, c, d);
}

void handleQuadF3D(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    quad(s, bits(w1, 24, 31) / 10, bits(w1, 16, 23) / 10, bits(w1, 8, 15) / 10, bits(w1, 0, 7) / 10);
}

void handleQuadWaveRace(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    quad(s, bits(w1, 24, 31) / 5, bits(w1, 16, 23) / 5, bits(w1, 8, 15) / 5, bits(w1, 0, 7) / 5);
}

void handleQuadF3DEX(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    quad(s, bits(w1, 25, 31), bits(w1, 17, 23), bits(w1, 9, 15), bits(w1, 1, 7));
}

void handleTri4(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // A zero index word holds no triangle at all.
    if (d.w1 == 0) {
        return;
    }
    // Triangle k takes two 4-bit indices from byte k of w1 and its third from nibble k of w0. With
    // w1 = 0x4321 the pairs are (1, 2) and (3, 4), and the loop stops after the second because
    // nothing is left above bit 15. An all-zero byte with set bits above it is still drawn.
    for (uint32_t k = 0; k < 4; k++) {
        s->rsp->drawIndexedTri((d.w1 >> (8 * k)) & 0xF, (d.w1 >> (8 * k + 4)) & 0xF, (d.w0 >> (4 * k)) & 0xF);
        // Four triangles at most: the word holds no fifth.
        if (k == 3 || (d.w1 >> (8 * (k + 1))) == 0) {
            break;
        }
    }
}

void handleModifyVtxCommand(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // The vertex index is stored doubled, and bits 16 to 23 select which part of the vertex w1
    // replaces.
    s->rsp->modifyVertex(bits(d.w0, 1, 15), bits(d.w0, 16, 23), d.w1);
}

void handleBranchZ(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // One operand comes from half1 in the state, not from this command, so an earlier command must
    // have stored it. The cursor's address is handed on, which lets the callee redirect the list.
    s->rsp->branchZ(s->half1, bits(d.w0, 1, 11), d.w1, c);
}

void handleBranchW(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rsp->branchW(s->half1, bits(d.w0, 1, 7), d.w1, c);
}

// Rectangles.

void texRectCommon(State *s, const DisplayListCommand &d, uint32_t sWord, uint32_t stepWord, bool flip) {
    // The upper-left corner comes from w1 and the lower-right from w0, as unsigned 10.2 values.
    // The texture start and the steps are signed halves, so a negative step can run the texture
    // backwards.
    s->rdp->texRect(bits(d.w1, 12, 23), bits(d.w1, 0, 11), bits(d.w0, 12, 23), bits(d.w0, 0, 11),
                    static_cast<uint8_t>(bits(d.w1, 24, 26)), s16(sWord >> 16), s16(sWord), s16(stepWord >> 16),
                    s16(stepWord), flip);
}

void handleTexRectFull(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // Both operand commands are read relative to the cursor before it moves. Moving it by two
    // afterwards keeps them from being run as commands of their own.
    const DisplayListCommand first = peek(s, *c, 1);
    const DisplayListCommand second = peek(s, *c, 2);
    *c += 2;
    const uint32_t count = ++texRectsDrawn;
    if (count % 500 == 0 && texRectLines.load() < 8) {
        texRectLines++;
        const int32_t ulx = bits(d.w1, 12, 23), uly = bits(d.w1, 0, 11), lrx = bits(d.w0, 12, 23), lry = bits(d.w0, 0, 11);
        // The shift by 2 drops the quarter-pixel fraction, so whole pixels are printed.
        std::fprintf(stderr, "[zaph:texrect] %lu drawn, latest rect (%d,%d)-(%d,%d) tile %u\n",
                     static_cast<unsigned long>(count), ulx >> 2, uly >> 2, lrx >> 2, lry >> 2, bits(d.w1, 24, 26));
        std::fflush(stderr);
    }
    texRectCommon(s, d, first.w1, second.w1, false);
}

void handleTexRectFlipFull(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    const DisplayListCommand first = peek(s, *c, 1);
    const DisplayListCommand second = peek(s, *c, 2);
    *c += 2;
    texRectCommon(s, d, first.w1, second.w1, true);
}

// The raw form reads the command's own second word (the command is complete in memory).
void handleTexRectRaw(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = (*c)[0];
    // In this form the start and the steps fill both words of the one following entry, where the
    // full form takes only w1 from each of two. The cursor is not moved here.
    const DisplayListCommand second = (*c)[1];
    texRectCommon(s, d, second.w0, second.w1, false);
}

void handleTexRectFlipRaw(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = (*c)[0];
    const DisplayListCommand second = (*c)[1];
    texRectCommon(s, d, second.w0, second.w1, true);
}

void texRectIfFollowedBy(State *s, DisplayListCommand **c, uint32_t opcode) {
    // Draws only if the next command carries the expected opcode. Otherwise the cursor stays where
    // it is, and the next command is left for normal processing.
    if ((peek(s, *c, 1).w0 >> 24) == opcode) {
        const DisplayListCommand d = **c;
        const DisplayListCommand first = peek(s, *c, 1);
        const DisplayListCommand second = peek(s, *c, 2);
        *c += 2;
        texRectCommon(s, d, first.w1, second.w1, false);
    }
}

void handleTexRectS2DEX(State *s, DisplayListCommand **c) {
    texRectIfFollowedBy(s, c, 0xB4);
}

void handleTexRectS2DEX2(State *s, DisplayListCommand **c) {
    texRectIfFollowedBy(s, c, 0xE1);
}

void handleFillRect(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rdp->fillRect(bits(d.w1, 12, 23), bits(d.w1, 0, 11), bits(d.w0, 12, 23), bits(d.w0, 0, 11));
}

// TMEM loads.

void handleLoadTLUT(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    // The three loads share one layout: tile and second coordinate pair in w1, first pair in w0.
    // For loadBlock the last field is the per-line step rather than a bottom coordinate.
    s->rdp->loadTLUT(bits(d.w1, 24, 26), bits(d.w0, 12, 23), bits(d.w0, 0, 11), bits(d.w1, 12, 23), bits(d.w1, 0, 11));
}

void handleLoadBlock(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rdp->loadBlock(bits(d.w1, 24, 26), bits(d.w0, 12, 23), bits(d.w0, 0, 11), bits(d.w1, 12, 23), bits(d.w1, 0, 11));
}

void handleLoadTile(State *s, DisplayListCommand **c) {
    const DisplayListCommand d = **c;
    s->rdp->loadTile(bits(d.w1, 24, 26), bits(d.w0, 12, 23), bits(d.w0, 0, 11), bits(d.w1, 12, 23), bits(d.w1, 0, 11));
}

// Raw edge-coefficient triangles of an RDP command list.
void handleRawTriangle(State *s, DisplayListCommand **c) {
    // The command is a run of 32-bit words: eight for the edges, then 16 for shade, 16 for texture
    // and the depth words, each block present only if its opcode bit (4, 2, 1) is set.
    const uint32_t *w = reinterpret_cast<const uint32_t *>(*c);
    const uint32_t op = (w[0] >> 24) & 0x3F;
    // The edge heights are signed with two fraction bits, so 0x0006 is 1.5 lines.
    const float yl = s16(w[0]) / 4.0f;
    const float ym = s16(w[1] >> 16) / 4.0f;
    const float yh = s16(w[1]) / 4.0f;
    auto fixed = [](uint32_t v) { return static_cast<int32_t>(v) / 65536.0f; };
    const float xl = fixed(w[2]), xh = fixed(w[4]), dxhdy = fixed(w[5]);
    // The major edge's x is given at the whole scanline at or above yh, so the edge is extended
    // back to y = 0 to get its intercept. With yh = 10.5, xh = 20 and a slope of 2, base is 20 -
    // 10 * 2 = 0 and x at yh is 21.
    const float m = std::floor(yh);
    const float base = xh - m * dxhdy;
    // Vertical distances of the three corners from the scanline where the attributes start. The
    // shade, texture and depth steps below all use them.
    const float a = yh - m, b = yl - m, dd = ym - m;
    // Horizontal distance from the major edge to the middle corner at height ym. Attributes there
    // need the d/dx term as well, while the other two corners lie on the edge itself.
    const float cc = xl - (dxhdy * ym + base);
    // Corners in order: top of the major edge, its bottom, then the middle corner. Depth stays 0
    // and w stays 1 unless a block below replaces them.
    float positions[12] = {dxhdy * yh + base, yh, 0, 1, dxhdy * yl + base, yl, 0, 1, xl, ym, 0, 1};
    float colors[12] = {};
    float texcoords[6] = {};
    uint32_t next = 8;
    // Start, d/dx and d/de of component k of a 16-word block at word offset at.
    auto component = [&](uint32_t at, uint32_t k, float &start, float &ddx, float &dde) {
        // The whole and fraction halves of a 16.16 value live in different words, two components
        // to a word. For k = 3 the start value joins the low half of word at + 1 with the low half
        // of word at + 5.
        auto pick = [&](uint32_t intWord, uint32_t fracWord) {
            const uint32_t i = w[at + intWord + (k >> 1)], f = w[at + fracWord + (k >> 1)];
            const uint32_t hi = (k & 1) ? (i & 0xFFFF) : (i >> 16);
            const uint32_t lo = (k & 1) ? (f & 0xFFFF) : (f >> 16);
            return static_cast<int32_t>((hi << 16) | lo) / 65536.0f;
        };
        start = pick(0, 4);
        ddx = pick(2, 6);
        dde = pick(8, 12);
    };
    if (op & 4) {
        for (uint32_t k = 0; k < 4; k++) {
            float start, ddx, dde;
            component(next, k, start, ddx, dde);
            colors[k] = (dde * a + start) / 255.0f;
            colors[4 + k] = (dde * b + start) / 255.0f;
            colors[8 + k] = (dde * dd + start + ddx * cc) / 255.0f;
        }
        // Skips the shade block so that next points at whichever block follows. The texture block
        // does the same for depth.
        next += 16;
    }
    if (op & 2) {
        float st[3][3];
        for (uint32_t k = 0; k < 3; k++) {
            float start, ddx, dde;
            component(next, k, start, ddx, dde);
            st[0][k] = dde * a + start;
            st[1][k] = dde * b + start;
            st[2][k] = dde * dd + start + ddx * cc;
        }
        const bool perspective = (s->rdp->otherModeHigh & (1u << 19)) != 0;
        for (uint32_t v = 0; v < 3; v++) {
            // With perspective on, s and t are divided by the third component, which also sets the
            // corner's w so that interpolation stays perspective correct. Without it the third
            // component is ignored and w remains 1.
            if (perspective) {
                positions[v * 4 + 3] = 65536000.0f / st[v][2];
                texcoords[v * 2] = st[v][0] / st[v][2] * 1024.0f;
                texcoords[v * 2 + 1] = st[v][1] / st[v][2] * 1024.0f;
            } else {
                texcoords[v * 2] = st[v][0] * 1024.0f / 16384.0f;
                texcoords[v * 2 + 1] = st[v][1] * 1024.0f / 16384.0f;
            }
        }
        next += 16;
    }
    if (op & 1) {
        // Depth is a signed 32-bit value, and dividing by 2^31 brings it into the range -1 to 1
        // before the steps are added.
        const float scale = 1.0f / 2147483648.0f;
        const float z = static_cast<int32_t>(w[next]) * scale;
        const float dzdx = static_cast<int32_t>(w[next + 1]) * scale;
        const float dzde = static_cast<int32_t>(w[next + 2]) * scale;
        positions[2] = dzde * a + z;
        positions[6] = dzde * b + z;
        positions[10] = dzdx * cc + dzde * dd + z;
    }
    s->rdp->drawTriangles(1, positions, texcoords, colors, static_cast<uint8_t>(bits(w[0], 16, 18)),
                          static_cast<uint8_t>(bits(w[0], 19, 21) + 1));
}

// Extended sub-commands that draw.

AlignmentRecord rectAlignmentFrom(uint32_t originLeft, uint32_t originRight) {
    AlignmentRecord a;
    a.originLeft = static_cast<uint16_t>(originLeft);
    a.originRight = static_cast<uint16_t>(originRight);
    return a;
}

void handleExtendedTexRect(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    const DisplayListCommand next = peek(s, *c, 1);
    const DisplayListCommand next2 = peek(s, *c, 2);
    *c += 2;
    const AlignmentRecord a = rectAlignmentFrom(bits(w1, 3, 14), bits(w1, 15, 26));
    // Corners are full signed 16-bit values here, so a rectangle may start left of or above the
    // screen, which the 12-bit fields of the plain command cannot express.
    s->rdp->texRectAligned(s16(next.w0 >> 16), s16(next.w0), s16(next.w1 >> 16), s16(next.w1),
                           static_cast<uint8_t>(bits(w1, 0, 2)), s16(next2.w0 >> 16), s16(next2.w0), s16(next2.w1 >> 16),
                           s16(next2.w1), bits(w1, 7, 7) != 0, a);
}

void handleExtendedFillRect(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    const DisplayListCommand next = peek(s, *c, 1);
    *c += 1;
    // Four signed corner values fill one following command, hence a single step of the cursor.
    s->rdp->fillRectAligned(s16(next.w0 >> 16), s16(next.w0), s16(next.w1 >> 16), s16(next.w1),
                            rectAlignmentFrom(bits(w1, 0, 11), bits(w1, 12, 23)));
}

void handleExtendedVertexTest(State *s, DisplayListCommand **c) {
    s->rsp->vertexTestZ(bits((*c)->w1, 0, 7));
}

void handleExtendedEndVertexTest(State *s, DisplayListCommand **) {
    s->rsp->endVertexTestZ();
}

void handleExtendedLoadVerticesWithPrevious(State *s, DisplayListCommand **c) {
    const uint32_t w1 = (*c)->w1;
    const DisplayListCommand next = peek(s, *c, 1);
    *c += 1;
    // The address comes from the following command, since this one's w1 is taken up by the two
    // 8-bit operands.
    s->rsp->loadVerticesWithPrevious(next.w1, bits(w1, 8, 15), bits(w1, 0, 7));
}

void modifyVertexWord(State *s, uint32_t vertex, uint32_t offset, uint32_t value) {
    s->rsp->modifyVertex(vertex, offset, value);
}

// Sprite microcodes.

void resetObjectTextures(State *s) {
    // Clearing the status words makes the next handleObjLoadTxtr with a nonzero flag load again
    // instead of finding its texture marked as present.
    RSP &rsp = *s->rsp;
    std::memset(rsp.objectTextureBuffer, 0, sizeof(rsp.objectTextureBuffer));
    std::memset(rsp.objectTextureStatus, 0, sizeof(rsp.objectTextureStatus));
    rsp.objectLoadStatus = 0x80;
}

uint32_t bufferWord(const uint8_t *b, uint32_t o) {
    uint32_t v;
    std::memcpy(&v, b + o, 4);
    return v;
}

// The buffer holds 32-bit words in host order, so the two halves of a word are swapped: the half
// at record offset 8 is read from byte 10, and the one at 10 from byte 8. memcpy avoids alignment
// trouble.
uint16_t bufferHalf(const uint8_t *b, uint32_t o) {
    uint16_t v;
    std::memcpy(&v, b + (o ^ 2), 2);
    return v;
}

void handleObjLoadTxtr(State *s, DisplayListCommand **c) {
    RSP &rsp = *s->rsp;
    const DisplayListCommand d = **c;
    // The low byte holds the size less one: 0x17 copies 24 bytes, just enough to reach the mask at
    // offset 20. After a shorter copy the later fields still hold bytes of an earlier record.
    const uint32_t bytes = (d.w0 + 1) & 0xFF;
    s->rdram.copyOut(rsp.fromSegmented(d.w1), rsp.objectTextureBuffer, bytes);
    const uint8_t *b = rsp.objectTextureBuffer;
    const uint32_t type = bufferWord(b, 0);
    const uint32_t image = bufferWord(b, 4);
    const uint16_t tmemWord = bufferHalf(b, 8);
    const uint16_t tsize = bufferHalf(b, 10);
    const uint16_t tline = bufferHalf(b, 12);
    const uint16_t sid = bufferHalf(b, 14);
    const uint32_t flag = bufferWord(b, 16);
    const uint32_t mask = bufferWord(b, 20);
    // sid is a byte offset into four 32-bit status words, so 8 selects entry 2. Masking with 3
    // keeps the index inside the array.
    uint32_t &status = rsp.objectTextureStatus[(sid >> 2) & 3];
    // The masked status already equals the flag, so this texture counts as loaded and TMEM is left
    // untouched.
    if ((mask & status) == flag) {
        return;
    }
    // Only the bits under the mask change, which lets several textures share one status word.
    status = (status & ~mask) | (mask & flag);
    rsp.objectLoadStatus = 0x81;
    RDP &rdp = *s->rdp;
    rdp.setTextureImage(0, 2, static_cast<uint16_t>(tsize + 1), rsp.fromSegmentedUnmasked(image));
    // Assembles the first word of a tile command, which is then split into format, size, line and
    // TMEM address. The sign-extended byte acts as a mask for the line: with 0xFF and tsize = 31
    // the result is 32 * 128 = 4096, and 4096 >> 9 is a line of 8, while a byte of 0 gives a line
    // of 0.
    const uint32_t f = (((type >> 8) & 0xFF) << 16) |
                       ((static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(type >> 16)) << 7)) &
                        (uint32_t(tsize) * 128 + 128)) |
                       tmemWord;
    rdp.setTile(7, static_cast<uint8_t>((f >> 21) & 7), static_cast<uint8_t>((f >> 19) & 3),
                static_cast<uint16_t>((f >> 9) & 0x1FF), static_cast<uint16_t>(f & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    // The top four bits of tline belong to the low end of lrs, and the remaining twelve form the
    // last load argument.
    const uint16_t lrs = static_cast<uint16_t>(((uint32_t(tsize) * 4) & 0xFFF) | (tline >> 12));
    const uint16_t value = tline & 0xFFF;
    // The low six bits of the type choose the kind of load. With other values the image and tile 7
    // stay set but nothing is loaded.
    switch (type & 0x3F) {
    case 0x33: rdp.loadBlock(7, 0, 0, lrs, value); break;
    case 0x34: rdp.loadTile(7, 0, 0, lrs, value); break;
    case 0x30: rdp.loadTLUT(7, 0, 0, lrs, 0); break;
    default: break;
    }
}

// A background record as it lies in RDRAM, 36 bytes long. Both background handlers use it, but
// read offset 30 differently: as the band height when copying, and as the vertical scale when
// scaling.
struct Background {
    uint16_t imageX, imageW;
    int16_t frameX;
    uint16_t frameW, imageY, imageH;
    int16_t frameY;
    uint16_t frameH;
    uint32_t imagePtr;
    uint16_t imageLoad;
    uint8_t imageFmt, imageSiz;
    uint16_t imagePal, imageFlip;
    uint16_t scaleW, scaleH; // tmemH in the unscaled form at offset 30
    int32_t imageYorig;
};

Background readBackground(State *s, uint32_t segmented) {
    const RDRAM &r = s->rdram;
    const uint64_t o = s->rsp->fromSegmented(segmented);
    Background b;
    b.imageX = r.u16(o + 0);
    b.imageW = r.u16(o + 2);
    b.frameX = r.s16(o + 4);
    b.frameW = r.u16(o + 6);
    b.imageY = r.u16(o + 8);
    b.imageH = r.u16(o + 10);
    b.frameY = r.s16(o + 12);
    b.frameH = r.u16(o + 14);
    b.imagePtr = r.word(o + 16);
    b.imageLoad = r.u16(o + 20);
    b.imageFmt = r.u8(o + 22);
    b.imageSiz = r.u8(o + 23);
    b.imagePal = r.u16(o + 24);
    b.imageFlip = r.u16(o + 26);
    b.scaleW = r.u16(o + 28);
    b.scaleH = r.u16(o + 30);
    b.imageYorig = static_cast<int32_t>(r.word(o + 32));
    return b;
}

// Rectangle coordinates are 10.2 fixed point in 12 bits: nothing at or past 4096 is drawn.
constexpr int64_t RDPCoordinateLimit = 4096;

void handleBgCopy(State *s, DisplayListCommand **c) {
    const Background r = readBackground(s, (*c)->w1);
    RDP &rdp = *s->rdp;
    const uint32_t siz = r.imageSiz & 3;
    s->rsp->setTextureImage(r.imageFmt, static_cast<uint8_t>(siz), static_cast<uint16_t>(r.imageW >> 2),
                            s->rsp->fromSegmentedUnmasked(r.imagePtr));
    const uint16_t line = static_cast<uint16_t>(r.imageW >> (siz + 1 + (siz != 3 ? 1 : 0)));
    rdp.setTile(7, r.imageFmt, static_cast<uint8_t>(siz), line, 0, static_cast<uint8_t>(r.imagePal), 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, r.imageFmt, static_cast<uint8_t>(siz), line, 0, static_cast<uint8_t>(r.imagePal), 0, 0, 0, 0, 0, 0);
    // Sizes have two fraction bits, so subtracting 4 gives the coordinate of the last pixel: 1280
    // (320 pixels) becomes 1276, pixel 319.
    const uint16_t b = static_cast<uint16_t>(r.imageW - 4);
    if (s->settings.framebufferFastPath) {
        const uint16_t e = static_cast<uint16_t>(r.imageH - 4);
        uint64_t hash = 0;
        // hashBackground also fills in hash. The framebuffer check runs only when it returns
        // false, and either one allows the whole image to be drawn at once.
        const bool replaced = rdp.hashBackground(7, 0, 0, b, e, r.imageSiz, r.imageFmt, r.imageLoad, r.imagePal, hash) ||
                              rdp.checkFramebufferTile(7, 0, 0, b, e);
        s->beginFastPathRecord(hash);
        if (replaced) {
            // The whole background in one rectangle, sampling the replacement.
            rdp.setTileOverride(0, hash);
            rdp.setTileSize(0, 0, 0, b, e);
            rdp.loadTile(7, 0, 0, b, e);
            rdp.texRect(r.frameX, r.frameY, int32_t(r.frameW) + r.frameX - 4, int32_t(r.frameH) + r.frameY - 4, 0, 0, 0,
                        4096, 1024, false);
            // The override must not outlive this rectangle, or later draws with tile 0 would
            // sample the replacement too.
            rdp.clearTileOverride(0);
            s->endFastPathRecord();
            return;
        }
    }
    // The band height comes from the record: a zero height draws nothing.
    uint32_t g = r.scaleH; // tmemH of the unscaled record
    // Colour-indexed images leave half of TMEM to the palette, so a band may hold only half as
    // many lines.
    if (r.imageFmt == 2) {
        g /= 2;
    }
    if (g == 0) {
        // Exits past this point close the record even when the fast path was off and none was
        // begun, so the call has to tolerate that.
        s->endFastPathRecord();
        return;
    }
    // Only bands that reach the 1024 lines the RDP addresses are drawn: the band count of a
    // hostile record would otherwise reach tens of thousands per command.
    const uint32_t bands = r.imageH / g;
    const int64_t top = r.frameY;
    // First band whose last line is at or below the screen top. With top = -100 and g = 32 this is
    // (72 + 31) / 32 = 3: band 2 ends at -8, band 3 at 24.
    const int64_t firstBand = std::max<int64_t>(0, (-(top + int64_t(g) - 4) + int64_t(g) - 1) / int64_t(g));
    // Counts the bands that start above the limit, rounding up: top = 0 and g = 128 give 32.
    const int64_t endBand = std::min<int64_t>(bands, top >= RDPCoordinateLimit ? 0 : (RDPCoordinateLimit - top + g - 1) / g);
    // Set once, because each band is loaded to the same TMEM address and is sampled from t = 0.
    rdp.setTileSize(0, 0, 0, b, static_cast<uint16_t>(g - 4));
    for (uint32_t i = static_cast<uint32_t>(firstBand); i < endBand && !s->overWorkCap(); i++) {
        const uint32_t l = i * g;
        rdp.loadTile(7, 0, static_cast<uint16_t>(l), b, static_cast<uint16_t>(l + g - 4));
        // The s step of 4096 is 4.0 with ten fraction bits, as copy mode moves four pixels at a
        // time; the t step of 1024 is 1.0.
        rdp.texRect(r.frameX, int32_t(r.frameY) + int32_t(l), int32_t(r.frameW) + r.frameX - 4,
                    int32_t(g) - 4 + r.frameY + int32_t(l), 0, 0, 0, 4096, 1024, false);
    }
    s->endFastPathRecord();
}


// Division that rounds down, where C++ rounds toward zero: -7 / 2 first gives -3 with a remainder,
// and the differing signs lower it to -4. b must not be 0.
int32_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return static_cast<int32_t>(q);
}

// Feeds TMEM one band at a time from an image that wraps at its bottom and right edges. X is the
// address of the next line to load and remain the number of lines from there to the image's end;
// load moves both together. M is the TMEM line length in 8-byte words and H the image height in
// lines.
struct BandLoader {
    State *s;
    uint32_t sizLoad;
    uint32_t M;
    uint32_t lineBytes;
    uint32_t imageStart;
    uint32_t sBytes;
    int32_t H;
    int32_t bilerp;
    int32_t wrapFlag;
    uint32_t X;
    int32_t remain;

    uint16_t lrtFor(int32_t lines) const { return static_cast<uint16_t>(sizLoad == 3 ? 0 : lines * 4 - 1); }
    // One line before the image top keeps the high 8 bits of the image address.
    uint32_t lineBefore(uint32_t address) const {
        return (imageStart & 0xFF000000u) | ((address - lineBytes) & 0xFFFFFFu);
    }
    // Loads a block of lines, width words wide, at a chosen TMEM word. It leaves tile 7 pointing
    // there, so load must end with the tile back at 0, because its quick path does not set it.
    void part(uint32_t address, uint32_t tmemWord, int32_t lines, uint32_t width) {
        RDP &rdp = *s->rdp;
        rdp.setTile(7, 0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(M), static_cast<uint16_t>(tmemWord), 0, 0, 0,
                    0, 0, 0, 0);
        rdp.setTextureImage(0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(lineBytes / 2), address);
        rdp.loadTile(7, 0, 0, static_cast<uint16_t>((width - 1) << 4), lrtFor(lines));
    }
    void load(int32_t c) {
        RDP &rdp = *s->rdp;
        // With filtering on, one line beyond the band is loaded so the last row has a neighbour to
        // blend with. The position still advances by c alone, so that line is loaded again as the
        // next band's first.
        const int32_t total = c + bilerp;
        // When rows run past the right edge, the image's last line needs its tail from the image
        // start, so it is held back from the plain run.
        const int32_t before = remain - wrapFlag;
        if (before >= total) {
            rdp.setTextureImage(0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(lineBytes / 2), X);
            rdp.loadTile(7, 0, 0, static_cast<uint16_t>((M - 1) << 4), lrtFor(total));
            X += static_cast<uint32_t>(c) * lineBytes;
            remain -= c;
            return;
        }
        // Lines beyond the bottom come from the image top. TMEM swaps word halves on odd lines, so
        // a load must begin on an even row. With remain = 5 it starts at row 4, one line early,
        // and that filler row is overwritten by the loads below, which is why this step comes
        // first.
        if (total > remain) {
            if (remain & 1) {
                part(lineBefore(imageStart + sBytes), M * static_cast<uint32_t>(remain - 1), total - remain + 1, M);
            } else {
                part(imageStart + sBytes, M * static_cast<uint32_t>(remain), total - remain, M);
            }
        }
        if (wrapFlag) {
            // Splits the last line in two: q words up to the right edge, then M - q words from the
            // image start. If before is odd, the load again starts one row earlier: before = 5
            // fills rows 4 and 5.
            const int32_t r = before - (before & 1);
            const uint32_t q = (lineBytes - sBytes) / 8;
            const int32_t lines = (before & 1) + 1;
            const uint32_t top = (before & 1) ? lineBefore(imageStart) : imageStart;
            if (q < M) {
                part(top, M * static_cast<uint32_t>(r) + q, lines, M - q);
            }
            if (q > 0) {
                const uint32_t from = X + static_cast<uint32_t>(before) * lineBytes - ((before & 1) ? lineBytes : 0);
                part(from, M * static_cast<uint32_t>(r), lines, q);
            }
        }
        // The plain lines go last, replacing filler rows and returning tile 7 to TMEM 0. With no
        // such lines, only the tile is restored.
        if (before > 0) {
            part(X, 0, before, M);
        } else {
            rdp.setTile(7, 0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(M), 0, 0, 0, 0, 0, 0, 0, 0);
        }
        const int32_t oldRemain = remain;
        remain -= c;
        if (remain > 0) {
            X += static_cast<uint32_t>(c) * lineBytes;
        } else {
            // The band passed the bottom, so the position restarts below the top. With H = 240,
            // remain = 5 and c = 8, the next line is 3 and 237 lines remain.
            X = imageStart + sBytes + static_cast<uint32_t>(c - oldRemain) * lineBytes;
            remain = H + oldRemain - c;
        }
    }
};

void handleBackgroundOneCycle(State *s, DisplayListCommand **c) {
    Background r = readBackground(s, (*c)->w1);
    RDP &rdp = *s->rdp;
    const FixedRect &sc = rdp.scissor.top();
    // A zero scale is replaced by 1, since both scales are used as divisors below.
    const int32_t scaleW = r.scaleW != 0 ? r.scaleW : 1;
    const int32_t scaleH = r.scaleH != 0 ? r.scaleH : 1;
    const bool flip = (r.imageFlip & 1) != 0;
    int32_t frameX = r.frameX;
    const int32_t frameW = r.frameW;
    // Part of the frame that the scaled image cannot fill. At scale 1024 (1.0) an image width of
    // 1280 covers (1280 - 1) & ~3 = 1276, so a frame of 1280 loses 4, one pixel.
    const int32_t excess = std::max(0, frameW - (((int32_t(r.imageW) * 1024 / scaleW) - 1) & ~3));
    if (flip) {
        // A flipped image stays aligned to the right side of its frame, so the surplus is taken
        // off the left.
        frameX += excess;
    }
    const int32_t clipRight = std::max(0, (frameW - excess) + frameX - sc.lrx);
    const int32_t clipLeft = std::max(0, sc.ulx - frameX);
    const int32_t visibleW = frameW - excess - clipLeft - clipRight;
    if (visibleW <= 0) {
        return;
    }
    int32_t frameH = r.frameH;
    frameH -= std::max(0, frameH - (((int32_t(r.imageH) * 1024 / scaleH) - 1) & ~3));
    const int32_t frameY = r.frameY;
    const int32_t clipTop = std::max(0, sc.uly - frameY);
    const int32_t visibleH = frameH - std::max(0, frameH + frameY - sc.lry) - clipTop;
    if (visibleH <= 0) {
        return;
    }
    const int32_t xStart = frameX + clipLeft;
    const int32_t xEnd = xStart + visibleW;
    int32_t bilerp = (s->rsp->objRenderMode >> 3) & 1;
    // The extra filter line is dropped if the RDP's texture filter is not bilinear, but only when
    // the setting asks for it.
    if (bilerp && (rdp.otherModeHigh & 0x3000) != 0x2000 && s->settings.fixBilerpMismatch) {
        bilerp = 0;
    }
    // Moves sizes from two fraction bits to five, the precision of imageX, imageY and the texture
    // coordinates below.
    const int32_t imageW = int32_t(r.imageW) * 8;
    const int32_t imageH = int32_t(r.imageH) * 8;
    const int32_t H = r.imageH >> 2;
    // An image without width or lines has nothing to draw.
    if (imageW == 0 || imageH == 0 || H == 0) {
        return;
    }
    // Texture position of the first visible pixel. Eight clipped pixels are 32 units, and at scale
    // 1024 that gives 32 * 1024 >> 7 = 256, eight texels. A flipped image starts from its other
    // side, so the right clip counts.
    int64_t sTex = ((int64_t(scaleW) * (flip ? clipRight : clipLeft)) >> 7) + r.imageX;
    int64_t tTex = ((int64_t(clipTop) * scaleH) >> 7) + r.imageY;
    int64_t yorig = r.imageYorig;
    if (sTex >= imageW) {
        const int64_t k = sTex / imageW;
        sTex -= k * imageW;
        // Passing the right edge continues on the next line, 32 units down. yorig moves equally,
        // so the difference used for the band position is unchanged.
        tTex += 32 * k;
        yorig += 32 * k;
    }
    if (tTex >= imageH) {
        const int64_t k = tTex / imageH;
        tTex -= k * imageH;
        yorig -= int64_t(imageH) * k;
    }
    const int64_t span = (int64_t(scaleW) * visibleW) >> 7;
    const int32_t wrapFlag = (bilerp * 32 + span) + sTex >= imageW ? 1 : 0;
    const uint32_t siz = r.imageSiz & 3;
    // Width of one 8-byte word in texel units: 128 for 16-bit texels, which is four texels of 32.
    const int32_t w = 512 >> siz;
    int32_t K, budget;
    if (siz == 3) {
        budget = 480;
        K = 10240;
    } else {
        K = static_cast<int32_t>(std::min<int64_t>(imageW, bilerp * 32 + ((int64_t(scaleW) * r.frameW) >> 7)));
        budget = r.imageFmt == 2 ? 256 : 512;
    }
    const int32_t L = (K + w - 1) / w;
    // One word more than the row needs, because the first texel may lie inside a word. A 320-texel
    // 16-bit row needs 80 words, so M is 81; 512 / 81 is 6, and filtering leaves n = 5 lines per
    // band.
    const int32_t M = L + 1;
    const int32_t n = budget / M - bilerp;
    // Screen rows covered by one band, with ten fraction bits: n = 5 at scale 1024 gives 5120.
    const int32_t P = n > 0 ? (n << 20) / scaleH : 0;
    // Bands that hold no line cannot cover a row.
    if (n <= 0 || P <= 0) {
        return;
    }
    // The band arithmetic is the console's 32-bit arithmetic: it wraps.
    auto wrap32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); };
    // Finds which band the first visible row falls in, so that band edges stay fixed to yorig
    // while the image scrolls. With Q = 12 and P = 5120, k is 2 and R2 is 2048, two rows into the
    // band, so two lines are skipped. For negative R the added -P + 1 makes the division round
    // down.
    const int32_t Q = wrap32(floorDiv((tTex - yorig) * 32, scaleH));
    const int32_t R = wrap32(int64_t(static_cast<uint32_t>(Q) << 10));
    const int32_t S = R >= 0 ? R : wrap32(int64_t(R) - P + 1);
    const int32_t k = S / P;
    const int32_t U = S - k * P;
    const int32_t R2 = wrap32(int64_t(R) - ((S - U) & ~0x3FF));
    const int32_t skip = wrap32((int64_t(scaleH) * (R2 >> 10)) >> 10);
    const int32_t tf = wrap32((int64_t(scaleH) * (R2 >> 10)) >> 5) & 0x1F;
    // First source line. One wrap is applied in either direction, and the clamp then guarantees a
    // line inside the image even for extreme records.
    int64_t V = floorDiv(yorig, 32) + int64_t(n) * k + skip;
    if (V < 0) {
        V += H;
    } else if (V >= H) {
        V -= H;
    }
    V = std::clamp<int64_t>(V, 0, H - 1);
    const uint32_t lineBytes = static_cast<uint32_t>((imageW / w) * 8);
    const uint32_t sBytes = static_cast<uint32_t>((sTex / w) * 8);
    const uint32_t imageStart = s->rsp->fromSegmentedUnmasked(r.imagePtr);
    // sBytes already holds the whole words, so only the offset within a word remains. This must
    // come after that division.
    sTex &= (w - 1);
    if (flip) {
        // Starts at a negative coordinate; the mirroring set on tile 0 below then reads the texels
        // from right to left.
        sTex = -(sTex + span);
    }
    const uint32_t sizLoad = siz == 3 ? 3 : 2;
    rdp.setTile(7, 0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(M), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, r.imageFmt, static_cast<uint8_t>(siz), static_cast<uint16_t>(M), 0, static_cast<uint8_t>(r.imagePal),
                1, 1, 15, 15, 0, 0);

    if (s->settings.framebufferFastPath) {
        const uint16_t su = static_cast<uint16_t>(sTex), tu = static_cast<uint16_t>(tf);
        const uint16_t se = static_cast<uint16_t>(sTex + r.imageW), te = static_cast<uint16_t>(tf + r.imageH);
        rdp.setTextureImage(0, static_cast<uint8_t>(sizLoad), static_cast<uint16_t>(lineBytes / 2),
                            imageStart + lineBytes * static_cast<uint32_t>(V) + sBytes);
        rdp.setTileSize(0, su, tu, se, te);
        uint64_t hash = 0;
        const bool replaced = rdp.hashBackground(7, su, tu, se, te, r.imageSiz, r.imageFmt, r.imageLoad, r.imagePal, hash) ||
                              rdp.checkFramebufferTile(7, su, tu, se, te);
        s->beginFastPathRecord(hash);
        if (replaced) {
            const int32_t yTop = (frameY + clipTop) & ~3;
            rdp.setTileOverride(0, hash);
            rdp.loadTile(7, su, tu, se, te);
            rdp.texRect(xStart, yTop, xEnd, yTop + visibleH, 0, static_cast<int16_t>(sTex), static_cast<int16_t>(tf),
                        static_cast<int16_t>(scaleW), static_cast<int16_t>(scaleH), false);
            rdp.clearTileOverride(0);
            s->endFastPathRecord();
            return;
        }
    }
    BandLoader loader{s, sizLoad, static_cast<uint32_t>(M), lineBytes, imageStart, sBytes, H, bilerp, wrapFlag,
                      imageStart + lineBytes * static_cast<uint32_t>(V) + sBytes, H - static_cast<int32_t>(V)};
    rdp.setTileSize(0, 0, 0, 0, 0);
    int32_t yRow = (frameY + clipTop) >> 2;
    int32_t rowsLeft = visibleH >> 2;
    // Hostile records can put the first line far outside the band: keep the count representable.
    int32_t count = static_cast<int32_t>(std::clamp<int64_t>(int64_t(n) - skip, -(int64_t(1) << 24), n));
    // Rows available to the first, partly used band. In the example above, 5120 - 2048 leaves
    // 3072, three rows, which matches count = 5 - 2.
    int64_t acc = int64_t(P) + ((S - U) & 0x3FF) - R2;
    int32_t tStart = tf;
    while (rowsLeft > 0 && !s->overWorkCap()) {
        int32_t rows = static_cast<int32_t>(acc >> 10);
        if (rows > 0) {
            const int32_t d = rowsLeft - rows;
            if (d < 0) {
                // The last band may reach past the visible area, so unneeded lines are not loaded.
                // With three surplus rows at scale 1024, five lines become 5 - 3 + 1 = 3, the
                // extra one covering rounding.
                count = static_cast<int32_t>(std::clamp<int64_t>(
                    int64_t(count) + ((int64_t(d) * scaleH) >> 10) + 1, -(int64_t(1) << 24), n));
                rows = rowsLeft;
            }
            loader.load(count);
            rdp.texRect(xStart, yRow << 2, xEnd, (yRow + rows) << 2, 0, static_cast<int16_t>(sTex),
                        static_cast<int16_t>(tStart), static_cast<int16_t>(scaleW), static_cast<int16_t>(scaleH), false);
            yRow += rows;
            rowsLeft = d;
            // Keeps the fraction for the next band so rows do not drift. At scale 768 a band is
            // 6826 units: the first draws 6 rows and leaves 682, and the next then has 7508 and
            // draws 7.
            acc &= 0x3FF;
        } else {
            // The band is too thin to cover a row, so its lines are passed over without loading.
            // acc keeps its value and grows until a whole row is reached.
            loader.remain -= count;
            if (loader.remain > 0) {
                loader.X += static_cast<uint32_t>(count) * lineBytes;
            } else {
                loader.X = imageStart + sBytes - static_cast<uint32_t>(loader.remain) * lineBytes;
                loader.remain += H;
            }
        }
        // Only the first band can begin partway down a line; later ones start on a line boundary
        // with a full count.
        tStart = 0;
        acc += P;
        count = n;
    }
    s->endFastPathRecord();
}

} // namespace

const GeometryHandlers &handlers() {
    // Built on the first call and shared afterwards. Initialisation of a local static is thread
    // safe, and callers get a const reference.
    static const GeometryHandlers table = [] {
        GeometryHandlers h;
        h.vtxF3D = handleVtxF3D;
        h.vtxF3DEX = handleVtxF3DEX;
        h.vtxF3DEX2 = handleVtxF3DEX2;
        h.vtxPD = handleVtxPD;
        h.vtxWaveRace = handleVtxWaveRace;
        h.colorBasePD = handleColorBasePD;
        h.tri1F3D = handleTri1F3D;
        h.tri1F3DEX = handleTri1F3DEX;
        h.tri1F3DEX2 = handleTri1F3DEX2;
        h.tri1WaveRace = handleTri1WaveRace;
        h.tri2F3DEX = handleTri2F3DEX;
        h.tri2F3DEX2 = handleTri2F3DEX2;
        h.tri2WaveRace = handleTri2WaveRace;
        h.quadF3D = handleQuadF3D;
        h.quadF3DEX = handleQuadF3DEX;
        h.quadWaveRace = handleQuadWaveRace;
        h.tri4 = handleTri4;
        h.modifyVtxCommand = handleModifyVtxCommand;
        h.branchZ = handleBranchZ;
        h.branchW = handleBranchW;
        h.texRectFull = handleTexRectFull;
        h.texRectFlipFull = handleTexRectFlipFull;
        h.texRectRaw = handleTexRectRaw;
        h.texRectFlipRaw = handleTexRectFlipRaw;
        h.texRectS2DEX = handleTexRectS2DEX;
        h.texRectS2DEX2 = handleTexRectS2DEX2;
        h.fillRect = handleFillRect;
        h.loadTLUT = handleLoadTLUT;
        h.loadBlock = handleLoadBlock;
        h.loadTile = handleLoadTile;
        h.rawTriangle = handleRawTriangle;
        h.objLoadTxtr = handleObjLoadTxtr;
        h.bg1Cyc = handleBackgroundOneCycle;
        h.bgCopy = handleBgCopy;
        h.modifyVertex = modifyVertexWord;
        h.resetObjectTextures = resetObjectTextures;
        return h;
    }();
    return table;
}

// The indices are extended sub-command numbers, so the caller's array needs at least 21 entries.
// Others are left as they were.
void fillExtendedGeometryCommands(GBIFunction *table) {
    table[2] = handleExtendedTexRect;
    table[3] = handleExtendedFillRect;
    table[10] = handleExtendedVertexTest;
    table[11] = handleExtendedEndVertexTest;
    table[20] = handleExtendedLoadVerticesWithPrevious;
}

// Clearing the line counters also lets the progress messages print again after their cap was
// reached.
void resetHandlerDiagnostics() {
    trianglesDrawn = 0;
    triangleLines = 0;
    texRectsDrawn = 0;
    texRectLines = 0;
}

} // namespace Zaph
