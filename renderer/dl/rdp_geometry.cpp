/*
 * Records rectangles, screen-space triangles and TMEM loads into the State's workload. Drawing
 * appends vertices to the draw data, grows the areas of the current framebuffer pair and, for
 * rectangles, widens the texel bounds of the call's tiles. Loads pass through the same copy
 * methods twice: at command time, with record true, these note framebuffer overlaps and move no
 * bytes, after which recordLoad queues the load; later replayLoad calls them with record false to
 * copy from RDRAM into TMEM. Both passes work out the source address alike, so a change to one
 * must be made in the other.
 */
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <xxhash.h>

#include "renderer/dl/rdp.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Two triangles over the square from -1 to 1, in the order upper left, upper right, lower left,
// then lower right, upper right, lower left. The texture coordinate arrays in rectangle() follow
// this order and must change with it.
constexpr float RectPositions[6][4] = {{-1, 1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1},
                                       {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, -1, 0, 1}};

// The negated first test also catches NaN, which fails every ordered comparison. The range checks
// come before the cast because casting an out-of-range double to int is undefined.
int32_t clampToInt(double v) {
    if (!(v > -2147483648.0)) {
        return INT32_MIN;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

} // namespace

void RDP::updateTexcoordBounds(float s, float t) {
    if (!std::isfinite(s) || !std::isfinite(t)) {
        return;
    }
    updateTexcoordBounds(s, t, s, t);
}

// Widens the box of each tile the open call uses, so it has to follow the step that assigns the
// call its tiles; with none assigned it does nothing.
void RDP::updateTexcoordBounds(float minS, float minT, float maxS, float maxT) {
    DrawCall &call = state->drawCall;
    if (call.rdpTileCount == 0) {
        return;
    }
    std::vector<CallTile> &tiles = state->workload->drawData.callTiles;
    const uint32_t end = std::min<uint32_t>(call.rdpTileIndex + call.rdpTileCount, static_cast<uint32_t>(tiles.size()));
    // Low edges drop the fraction and high edges round up, so texels touched in part count: 2.3 to
    // 5.2 gives 2 to 6.
    const int32_t lowS = clampToInt(std::trunc(minS)), lowT = clampToInt(std::trunc(minT));
    const int32_t highS = clampToInt(std::ceil(maxS)), highT = clampToInt(std::ceil(maxT));
    for (uint32_t i = call.rdpTileIndex; i < end; i++) {
        CallTile &ct = tiles[i];
        ct.minU = std::min(ct.minU, lowS);
        ct.minT = std::min(ct.minT, lowT);
        ct.maxU = std::max(ct.maxU, highS);
        ct.maxT = std::max(ct.maxT, highT);
    }
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    fillRectAligned(ulx, uly, lrx, lry, rectAlignment);
}

void RDP::fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const AlignmentRecord &alignment) {
    if (lrx < ulx || lry < uly) {
        return;
    }
    if (cycleType() >= 2) {
        // In cycle types 2 and 3 the lower-right edges count to the end of their pixel: 1276
        // becomes 1279, the last quarter of pixel 319.
        lrx |= 3;
        lry |= 3;
    }
    rectangle(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::setRectangleTexture(uint8_t tile) {
    DrawCall &call = state->drawCall;
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        markChanged(ChangeTexture);
    }
}

void RDP::texRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t, int16_t dsdx,
                  int16_t dtdy, bool flip) {
    texRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlignment);
}

void RDP::texRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                         int16_t dsdx, int16_t dtdy, bool flip, const AlignmentRecord &alignment) {
    setRectangleTexture(tile);
    if (cycleType() == 2) {
        // In cycle type 2 the s step covers four pixels, so a quarter of it is the step per pixel:
        // 4096 becomes 1024, one texel.
        dsdx = static_cast<int16_t>(dsdx >> 2);
        lrx |= 3;
        lry |= 3;
    }
    rectangle(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

// Both fills and textured rectangles end here: the edges are aligned and snapped, empty or refused
// rectangles leave, and the rest get a draw call of their own with six vertices.
void RDP::rectangle(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                    bool flip, const AlignmentRecord &a) {
    if (cycleType() >= 2) {
        ulx &= ~3;
        uly &= ~3;
    }
    int64_t x0 = int64_t(ulx) + a.offsetLeft, y0 = int64_t(uly) + a.offsetTop;
    int64_t x1 = int64_t(lrx) + a.offsetRight, y1 = int64_t(lry) + a.offsetBottom;
    const FixedRect &scissorRect = scissor.top();
    if (state->settings.fixLRWithScissor && !scissorRect.isNull()) {
        // Lower-right edges within one pixel (4 quarter steps) of the scissor edge snap to it, so
        // 1276 becomes 1280 against a scissor at 1280. The test on x0 keeps the snap from turning
        // the rectangle inside out.
        if (std::llabs(int64_t(scissorRect.lrx) - x1) <= 4 && x0 < scissorRect.lrx) {
            x1 = scissorRect.lrx;
        }
        if (std::llabs(int64_t(scissorRect.lry) - y1) <= 4 && y0 < scissorRect.lry) {
            y1 = scissorRect.lry;
        }
    }
    const int64_t width = colorImage.width;
    if (a.originRight < 0x800) {
        x1 += static_cast<int32_t>(width * a.originRight * 4 / 1024);
    }
    if (a.originLeft < 0x800) {
        x0 += static_cast<int32_t>(width * a.originLeft * 4 / 1024);
    }
    auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const FixedRect rect(narrow(x0), narrow(y0), narrow(x1), narrow(y1));
    if (rect.isEmpty()) {
        return;
    }
    State &st = *state;
    // The State is asked after the empty test, so an empty rectangle never reaches admitRectangle
    // from here, and before the vertices are appended, so a refusal adds none.
    if (!st.admitRectangle()) {
        return;
    }
    // A pending image change can open a new pair, so this must run before currentPair is read.
    // Submitting the open call gives the rectangle its own, since a call holds one rect.
    st.checkImageChanges();
    st.submitDrawCall();
    FramebufferPair &pair = st.workload->currentPair();
    if (!pair.isCurrentProjection(0, ProjectionRectangle)) {
        pair.addProjection(0, ProjectionRectangle);
    }
    if (!scissorRect.isNull()) {
        pair.scissorArea.merge(scissorRect);
        // The pair's areas take just the part inside the scissor; checkFramebufferOverlap later
        // tests loads against them. The depth area grows when bit 0x20 of the low mode word is
        // set.
        const FixedRect clip = scissorRect.intersection(rect);
        if (!clip.isNull()) {
            pair.colorArea.merge(clip);
            if (otherModeLow & 0x20) {
                pair.depthArea.merge(clip);
            }
        }
    }
    const bool needsUpdate = st.submitDrawCallIfChanged();
    DrawCall &call = st.drawCall;
    call.rect = rect;
    call.rectDsdx = dsdx;
    call.rectDtdy = dtdy;
    call.rectOriginLeft = a.originLeft;
    call.rectOriginRight = a.originRight;
    call.rectMode = rectMode;
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    if (needsUpdate) {
        st.updateDrawState();
    }

    const int32_t W = rect.width(true, true);
    const int32_t H = rect.height(true, true);
    // A top edge inside a pixel moves t by one row's step: with uly 2 and dtdy 1024, o is 32 / 32
    // = 1.0.
    const float o = (rect.uly & 3) != 0 ? static_cast<float>(dtdy >> 5) / 32.0f : 0.0f;
    // Works in fixed point: s and t are in 32nds of a texel, the steps in 1024ths per pixel. With
    // s 64, ds 10 and dsdx 1024 the sum is 8192 + 40960, shifted to 384, which is 12.0 texels. The
    // 64-bit operands keep the products from overflowing.
    auto corner = [&](int32_t ds, int32_t dt, float &sOut, float &tOut) {
        const int32_t sa = flip ? dt : ds;
        const int32_t ta = flip ? ds : dt;
        const int32_t s1 = static_cast<int32_t>((int64_t(s) * 128 + int64_t(4) * sa * dsdx) >> 7);
        const int32_t t1 = static_cast<int32_t>((int64_t(t) * 128 + int64_t(4) * ta * dtdy) >> 7);
        sOut = s1 / 32.0f;
        tOut = t1 / 32.0f + o;
    };
    const float s0 = s / 32.0f, t0 = t / 32.0f + o;
    float s1, t1;
    corner(W, H, s1, t1);
    DrawData &d = st.workload->drawData;
    for (const auto &p : RectPositions) {
        d.rectPositions.insert(d.rectPositions.end(), p, p + 4);
        d.rectColors.insert(d.rectColors.end(), {0.0f, 0.0f, 0.0f, 0.0f});
    }
    // Flipped, the upper right and lower left corners trade coordinates, so s runs down the
    // rectangle.
    const float tc[12] = {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
    const float tcFlip[12] = {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0};
    d.rectTexcoords.insert(d.rectTexcoords.end(), flip ? tcFlip : tc, (flip ? tcFlip : tc) + 12);
    call.triangleCount += 2;

    if (scissorRect.isNull() || scissorRect.contains(rect)) {
        updateTexcoordBounds(s0, t0);
        updateTexcoordBounds(s1, t1);
        return;
    }
    const FixedRect clip = scissorRect.intersection(rect);
    if (clip.isNull()) {
        return;
    }
    // For a clipped rectangle only the visible corners widen the bounds; they are measured from
    // the unclipped upper-left corner, where s and t start.
    const int32_t dl = clip.left(true) - rect.left(true), dt = clip.top(true) - rect.top(true);
    const int32_t dr = clip.right(true) - rect.left(true), db = clip.bottom(true) - rect.top(true);
    float cs, ct;
    corner(dl, dt, cs, ct);
    updateTexcoordBounds(cs, ct);
    corner(dr, db, cs, ct);
    updateTexcoordBounds(cs, ct);
}

// Unlike rectangles, triangles gather in the open call: it is submitted when the projection
// changes or when submitDrawCallIfChanged finds new state, and otherwise each batch adds to its
// triangle count.
void RDP::drawTriangles(uint32_t count, const float *positions, const float *texcoords, const float *colors, uint8_t tile,
                        uint8_t levels) {
    State &st = *state;
    if (!st.admitTriangles()) {
        return;
    }
    DrawCall &call = st.drawCall;
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != levels) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = levels;
        markChanged(ChangeTexture);
    }
    st.checkImageChanges();
    FramebufferPair &pair = st.workload->currentPair();
    if (!pair.isCurrentProjection(0, ProjectionTriangle)) {
        // The open call belongs to the earlier projection, so it is submitted before another is
        // added.
        st.submitDrawCall();
        pair.addProjection(0, ProjectionTriangle);
    }
    if (st.submitDrawCallIfChanged()) {
        st.updateDrawState();
    }
    call.minWorldIndex = 0;
    call.maxWorldIndex = 0;
    DrawData &d = st.workload->drawData;
    // Each triangle brings 3 vertices: 12 position floats, 6 texture coordinates and 12 colour
    // values, which is what the caller's arrays must hold for each triangle.
    d.rectPositions.insert(d.rectPositions.end(), positions, positions + 12 * count);
    d.rectTexcoords.insert(d.rectTexcoords.end(), texcoords, texcoords + 6 * count);
    d.rectColors.insert(d.rectColors.end(), colors, colors + 12 * count);
    call.triangleCount += count;
    const FixedRect &scissorRect = scissor.top();
    if (scissorRect.isNull()) {
        return;
    }
    pair.scissorArea.merge(scissorRect);
    FixedRect box;
    for (uint32_t v = 0; v < 3 * count; v++) {
        const double x = positions[v * 4], y = positions[v * 4 + 1];
        // Box edges are in quarter pixels: the low side is cut to a quarter and the high side
        // rounded up to a whole pixel, so x 10.3 gives 41 and 44.
        const double lx = x * 4.0, ly = y * 4.0, ux = std::ceil(x) * 4.0, uy = std::ceil(y) * 4.0;
        auto inRange = [](double q) { return std::isfinite(q) && q > -2147483648.0 && q < 2147483647.0; };
        // A vertex with a NaN, infinite or overflowing coordinate is left out of the box, as its
        // cast to int would be undefined.
        if (inRange(lx) && inRange(ly) && inRange(ux) && inRange(uy)) {
            box.ulx = std::min(box.ulx, static_cast<int32_t>(lx));
            box.uly = std::min(box.uly, static_cast<int32_t>(ly));
            box.lrx = std::max(box.lrx, static_cast<int32_t>(ux));
            box.lry = std::max(box.lry, static_cast<int32_t>(uy));
        }
    }
    const FixedRect clip = box.intersection(scissorRect);
    if (!clip.isNull()) {
        pair.colorArea.merge(clip);
        if (otherModeLow & 0x20) {
            pair.depthArea.merge(clip);
        }
    }
}

// TMEM loads.

void RDP::warnPixelSizeMismatch(const char *command, uint8_t tile) {
    const TileDescriptor &t = tiles[tile & 7];
    if (state->settings.developerMode && (textureImage.siz & 3) != (t.siz & 3)) {
        loadWarning("Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with "
                    "siz %u. Pixel size mismatch might not work correctly.",
                    static_cast<unsigned>(state->workload->drawData.loadOperations.size()), command, textureImage.siz,
                    tile & 7, t.siz);
    }
}

void RDP::loadWarning(const char *format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut off, with the terminator still written.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const uint32_t index = static_cast<uint32_t>(state->workload->drawData.loadOperations.size());
    state->workload->messages.push_back({0, text, index});
}

void RDP::recordLoad(uint32_t type, uint8_t tile) {
    // A call still open with triangles drew with the TMEM before this load: close it, so that the
    // load belongs to the next call and the flush replays it after resolving this one.
    state->submitDrawCall();
    const TileDescriptor &t = tiles[tile & 7];
    LoadOperation op;
    op.type = type;
    // The tile and image are copied into the operation, so commands that change them afterwards
    // don't alter the queued load.
    op.tile = t;
    op.texture = textureImage;
    op.tileIndex = tile & 7;
    op.uls = t.uls;
    op.ult = t.ult;
    op.lrs = t.lrs;
    op.lrt = t.lrt;
    DrawData &d = state->workload->drawData;
    d.loadOperations.push_back(op);
    // Counted after the submit above, so the load falls to the next draw call.
    state->drawCall.loadCount++;
    markChanged(ChangeTexture);
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    // An inverted rectangle loads nothing.
    if (lrs < uls || lrt < ult) {
        return;
    }
    warnPixelSizeMismatch("loadTile", tile);
    // The charge is the words the replay will write plus a fixed cost per load; when it is
    // refused, nothing is queued.
    if (!state->chargeListWork(loadWords(LoadOperation::Tile, t, textureImage) + State::WorkPerLoad)) {
        return;
    }
    // The recording pass runs before recordLoad because it may close the framebuffer pair the
    // source was drawn in; the load then follows that drawing.
    copyTile(t, textureImage, true);
    recordLoad(LoadOperation::Tile, tile);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    // A block has no bottom edge: dxt takes its place in the tile, and copyBlock and loadWords
    // read it from there.
    t.lrt = dxt;
    if (lrs < uls || lrs >= 2048) {
        return;
    }
    warnPixelSizeMismatch("loadBlock", tile);
    if (!state->chargeListWork(loadWords(LoadOperation::Block, t, textureImage) + State::WorkPerLoad)) {
        return;
    }
    copyBlock(t, textureImage, true);
    recordLoad(LoadOperation::Block, tile);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor &t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    if (lrs < uls || lrt < ult) {
        return;
    }
    if (state->settings.developerMode) {
        const unsigned index = static_cast<unsigned>(state->workload->drawData.loadOperations.size());
        if (textureImage.siz != 2) {
            loadWarning("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                        "that don't use 16-bit formats might not work correctly.",
                        index, textureImage.siz);
        }
        if (t.siz != 0) {
            loadWarning("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                        "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                        index, tile & 7, t.siz);
        }
    }
    if (!state->chargeListWork(loadWords(LoadOperation::TLUT, t, textureImage) + State::WorkPerLoad)) {
        return;
    }
    copyTLUT(t, textureImage, true);
    recordLoad(LoadOperation::TLUT, tile);
}

namespace {

struct LoadGeometry {
    bool split;
    uint32_t addressMask;
    uint32_t tmemBytes;
    uint64_t stride;
};

// Tiles with siz 3 and fmt 0 are split over the two halves of TMEM, so addresses wrap at 2048
// bytes and not 4096. The stride is the image row in bytes: width 320 gives 640 at siz 2 and 160
// at siz 0.
LoadGeometry loadGeometry(const TileDescriptor &tile, const ImageRecord &image) {
    const bool split = (tile.siz & 3) == 3 && tile.fmt == 0;
    return {split, split ? 0x7FFu : 0xFFFu, split ? 2048u : 4096u, (uint64_t(image.width) << (image.siz & 3)) >> 1};
}

// The rows a tile or palette load copies, and the words of each row: rows that later rows of the
// same load overwrite whole are skipped, and one load never writes more than TMEM holds.
struct LoadRows {
    uint32_t skipped;
    uint32_t rows;
    uint32_t words;
};

LoadRows tileRows(const TileDescriptor &tile, const LoadGeometry &g) {
    // Edges are in quarter texels, and a 64-bit word holds 16 texels at siz 0 and 2 at siz 3. For
    // texels 0 to 31 at siz 2 this is (31 >> 2) + 1 = 8 words.
    const uint32_t v = ((uint32_t(tile.lrs >> 2) - uint32_t(tile.uls >> 2)) >> (4 - (tile.siz & 3))) + 1;
    uint32_t rows = uint32_t(tile.lrt >> 2) - uint32_t(tile.ult >> 2) + 1;
    const uint32_t w = uint32_t(tile.line) * 8;
    uint32_t skipped = 0;
    // Rows are skipped just when each fits in its line. With 8 words a row and w 64, 64 rows fill
    // TMEM, so of 100 rows the first 36 would be overwritten and are skipped.
    if (tile.line != 0 && w >= v * (g.split ? 4u : 8u)) {
        const uint32_t keep = (g.tmemBytes + w - 1) / w;
        if (rows > keep) {
            skipped = rows - keep;
            rows = keep;
        }
    }
    return {skipped, std::min(rows, g.tmemBytes), std::min(v, g.tmemBytes / (g.split ? 4u : 8u))};
}

LoadRows paletteRows(const TileDescriptor &tile, const LoadGeometry &g) {
    const uint32_t e = uint32_t(tile.lrs >> 2) - uint32_t(tile.uls >> 2) + 1;
    uint32_t rows = uint32_t(tile.lrt >> 2) - uint32_t(tile.ult >> 2) + 1;
    // A line spans 32 bytes here and not 8, because each 2-byte palette entry is written out four
    // times.
    const uint32_t w = uint32_t(tile.line) * 32;
    uint32_t skipped = 0;
    if (tile.line != 0 && w >= e * (g.split ? 4u : 8u)) {
        const uint32_t keep = (g.tmemBytes + w - 1) / w;
        if (rows > keep) {
            skipped = rows - keep;
            rows = keep;
        }
    }
    const uint32_t entryBytes = g.split ? 4 : 8;
    return {skipped, std::min(rows, g.tmemBytes), std::min(e, g.tmemBytes / entryBytes)};
}

// Writes one 8-byte source word into TMEM at a (with the odd-row swap s); in split mode the red-green
// halves go to the low half and the blue-alpha halves to the high half, 4 bytes each.
void writeWord(uint8_t *tmem, const RDRAM &rdram, uint64_t source, uint32_t a, uint32_t s, bool split) {
    uint8_t bytes[8];
    for (uint32_t i = 0; i < 8; i++) {
        bytes[i] = rdram.u8(source + i);
    }
    if (!split) {
        // s is 0 or 4, and the XOR swaps the two 4-byte halves of the word: bytes 0 to 3 land at 4
        // to 7.
        for (uint32_t i = 0; i < 8; i++) {
            tmem[((a + i) ^ s) & 0xFFF] = bytes[i];
        }
        return;
    }
    const uint8_t low[4] = {bytes[0], bytes[1], bytes[4], bytes[5]};
    const uint8_t high[4] = {bytes[2], bytes[3], bytes[6], bytes[7]};
    for (uint32_t i = 0; i < 4; i++) {
        tmem[((a + i) ^ s) & 0x7FF] = low[i];
        tmem[0x800 + (((a + i) ^ s) & 0x7FF)] = high[i];
    }
}

} // namespace

// Closes the current pair when a load's source range, with end exclusive, meets memory the pair
// has drawn to, so that the load comes after that drawing and not in the same pair.
void RDP::checkFramebufferOverlap(uint64_t start, uint64_t end) {
    Workload &w = *state->workload;
    if (w.closedPairCount >= w.framebufferPairCount) {
        return;
    }
    FramebufferPair &pair = w.currentPair();
    if (pair.colorArea.isEmpty()) {
        return;
    }
    const uint64_t rowBytes = (uint64_t(pair.width) << (pair.colorSiz & 3)) / 2;
    const int64_t top = pair.colorArea.top(false), bottom = pair.colorArea.bottom(true);
    bool color = false, depth = false;
    // The test is by whole rows: at width 320 and siz 2, rows 10 to 20 cover bytes 6400 to 12800
    // from the colour address, whatever columns were drawn.
    if (int64_t(start) < int64_t(pair.colorAddress) + bottom * int64_t(rowBytes) &&
        int64_t(pair.colorAddress) + top * int64_t(rowBytes) < int64_t(end)) {
        color = true;
    } else if ((pair.depthRead || pair.depthWrite) && !pair.depthArea.isEmpty()) {
        const int64_t depthRow = int64_t(pair.width) * 2;
        const int64_t dtop = pair.depthArea.top(false), dbottom = pair.depthArea.bottom(true);
        if (int64_t(start) < int64_t(pair.depthAddress) + dbottom * depthRow &&
            int64_t(pair.depthAddress) + dtop * depthRow < int64_t(end)) {
            depth = true;
        }
    }
    if (color || depth) {
        // Raising the flag makes the next image check open a new pair even though the address is
        // the same.
        colorImageChanged = colorImageChanged || color;
        depthImageChanged = depthImageChanged || depth;
        state->submitDrawCall();
        state->closeFramebufferPair(color ? 1 : 2);
    }
}

void RDP::copyTile(const TileDescriptor &tile, const ImageRecord &image, bool record) {
    const LoadGeometry g = loadGeometry(tile, image);
    const uint32_t siz = tile.siz & 3;
    uint64_t start = uint64_t(tile.ult >> 2) * g.stride + ((uint64_t(tile.uls >> 2) << (image.siz & 3)) >> 1) + image.address;
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return;
    }
    const uint32_t v = ((uint32_t(tile.lrs >> 2) - uint32_t(tile.uls >> 2)) >> (4 - siz)) + 1;
    uint32_t rows = uint32_t(tile.lrt >> 2) - uint32_t(tile.ult >> 2) + 1;
    const uint32_t w = uint32_t(tile.line) * 8;
    if (record) {
        // end is one past the last word of the last row, so the gaps between rows are inside the
        // range.
        const uint64_t end = uint64_t(rows - 1) * g.stride + uint64_t(v - 1) * 8 + start + 8;
        checkFramebufferOverlap(start, end);
        const uint32_t mask = g.split ? 255 : 511;
        // TMEM words from the first row's start to the last row's end, per half in split mode: 8
        // words, 32 rows and w 64 give (64 + 31 * 64) >> 3 = 256.
        const uint32_t words = static_cast<uint32_t>(((uint64_t(v) << (g.split ? 2 : 3)) + uint64_t(rows - 1) * w) >> 3);
        // The load overwrites this range, so its old tile copies are erased before
        // recordFramebufferLoad may add new ones.
        state->framebufferManager.eraseTileCopyRange(tile.tmem, words, mask);
        recordFramebufferLoad(tile.tmem, words, mask, start, end, uint32_t(tile.line) << (4 - siz + (g.split ? 1 : 0)),
                              rows, g.split, true);
        return;
    }
    const LoadRows span = tileRows(tile, g);
    start += uint64_t(span.skipped) * g.stride;
    // Skipped rows still move the TMEM address and the swap parity, so the rows that remain land
    // where a full copy would put them.
    uint32_t a = (((uint32_t(tile.tmem) * 8) & g.addressMask) + span.skipped * w) & g.addressMask;
    uint32_t s = (span.skipped & 1) ? 4 : 0;
    const uint32_t words = span.words;
    rows = span.rows;
    replayedWords += uint64_t(rows) * words;
    uint64_t source = start;
    for (uint32_t row = 0; row < rows; row++) {
        uint32_t at = a;
        for (uint32_t i = 0; i < words; i++) {
            writeWord(tmem, state->rdram, source + uint64_t(i) * 8, at, s, g.split);
            at = (at + (g.split ? 4 : 8)) & g.addressMask;
        }
        a = (a + w) & g.addressMask;
        source += g.stride;
        // Odd rows are stored with their word halves swapped.
        s ^= 4;
    }
}

bool RDP::checkFramebufferTile(uint8_t tileIndex, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (lrs < uls || lrt < ult || !state->settings.copyWithGPU) {
        return false;
    }
    const TileDescriptor &tile = tiles[tileIndex & 7];
    const ImageRecord &image = textureImage;
    const LoadGeometry g = loadGeometry(tile, image);
    const uint32_t siz = tile.siz & 3;
    const uint64_t start =
        uint64_t(ult >> 2) * g.stride + ((uint64_t(uls >> 2) << (image.siz & 3)) >> 1) + image.address;
    const uint32_t v = ((uint32_t(lrs >> 2) - uint32_t(uls >> 2)) >> (4 - siz)) + 1;
    const uint32_t rows = uint32_t(lrt >> 2) - uint32_t(ult >> 2) + 1;
    const uint64_t end = uint64_t(rows - 1) * g.stride + uint64_t(v - 1) * 8 + start + 8;
    // This can close the current pair, so the call has an effect beyond its answer.
    checkFramebufferOverlap(start, end);
    if (end > UINT32_MAX) {
        return false;
    }
    const uint32_t s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(end);
    Framebuffer *fb = state->framebufferManager.findMostRecentContaining(s, e);
    if (fb == nullptr || !fb->contains(s, e)) {
        return false;
    }
    FramebufferTile rect;
    return fb->rectFromAddressRange(s, e, uint32_t(tile.line) << (4 - siz + (g.split ? 1 : 0)), rows, rect);
}

void RDP::recordFramebufferLoad(uint32_t tmemWord, uint32_t words, uint32_t wordMask, uint64_t start, uint64_t end,
                                uint32_t lineTexels, uint32_t rows, bool split, bool tileCopy) {
    if (!state->settings.copyWithGPU) {
        return;
    }
    // Framebuffer addresses are 32-bit; a range beyond them cannot overlap one.
    if (start >= UINT32_MAX) {
        return;
    }
    const uint32_t s = static_cast<uint32_t>(start);
    const uint32_t e = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    FramebufferManager &manager = state->framebufferManager;
    Framebuffer *fb = manager.findMostRecentContaining(s, e);
    if (fb == nullptr) {
        return;
    }
    FramebufferTile tile;
    // Palette loads pass tileCopy as false, so they note the TMEM range without asking for a copy.
    const bool valid = tileCopy && fb->rectFromAddressRange(s, e, lineTexels, rows, tile);
    // Rows drawn in this workload only: the record's height stays from earlier workloads.
    const uint64_t drawnEnd = uint64_t(fb->address) + uint64_t(fb->imageRowBytes()) * fb->usedHeight;
    const bool overlap = fb->address < e && uint64_t(s) < drawnEnd;
    thread_local std::vector<TMEMRange *> added;
    manager.insertTMEMRanges(fb->address, tmemWord, std::min(words, 512u), wordMask, split, overlap,
                             valid ? &added : nullptr);
    if (!valid) {
        return;
    }
    // Copies are reused within one workload and one change id of the framebuffer; once either
    // moves on, the list starts afresh.
    if (fb->tileCopiesWorkload != manager.getWorkloadCounter() || fb->tileCopiesChangeId != fb->changeId) {
        fb->tileCopies.clear();
        fb->tileCopiesWorkload = manager.getWorkloadCounter();
        fb->tileCopiesChangeId = fb->changeId;
    }
    const uint64_t hash = tile.hash();
    uint64_t id;
    // Loads of the same rectangle share one id, and just the first queues the operation that
    // creates the copy.
    auto found = fb->tileCopies.find(hash);
    if (found != fb->tileCopies.end()) {
        id = found->second;
    } else {
        id = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pendingOperations.push_back(FramebufferOperation::makeCreateTileCopy(id, tile));
        fb->tileCopies[hash] = id;
    }
    for (TMEMRange *range : added) {
        range->tile = tile;
        range->tileCopyId = id;
    }
}

void RDP::copyBlock(const TileDescriptor &tile, const ImageRecord &image, bool record) {
    const LoadGeometry g = loadGeometry(tile, image);
    const uint32_t siz = tile.siz & 3;
    // Block edges are whole texels, so they aren't shifted by 2 as in copyTile.
    const uint64_t start = uint64_t(tile.ult) * g.stride + ((uint64_t(tile.uls) << (image.siz & 3)) >> 1) + image.address;
    if (tile.lrs < tile.uls) {
        return;
    }
    const uint32_t n = ((uint32_t(tile.lrs) - tile.uls) >> (4 - siz)) + 1;
    if (record) {
        checkFramebufferOverlap(start, start + uint64_t(n) * 8);
        const uint32_t mask = g.split ? 255 : 511;
        const uint32_t words = static_cast<uint32_t>((uint64_t(n) << (g.split ? 2 : 3)) >> 3);
        state->framebufferManager.eraseTileCopyRange(tile.tmem, words, mask);
        recordFramebufferLoad(tile.tmem, words, mask, start, start + uint64_t(n) * 8, 0, 0, g.split, true);
        return;
    }
    uint32_t a = (uint32_t(tile.tmem) * 8) & g.addressMask;
    uint32_t s = 0;
    uint32_t counter = 0;
    const uint32_t dxt = tile.lrt;
    replayedWords += n;
    for (uint32_t i = 0; i < n; i++) {
        writeWord(tmem, state->rdram, start + uint64_t(i) * 8, a, s, g.split);
        counter += dxt;
        // dxt adds up once per word, and each full 2048 starts a new line and flips the swap: a
        // dxt of 256 does so after every 8 words, a dxt of 0 never. The loop is needed as a dxt of
        // 4096 passes two lines in one word.
        while (counter > 2047) {
            counter -= 2048;
            s ^= 4;
            a = static_cast<uint16_t>(a + uint32_t(tile.line) * 8);
        }
        a = (a + (g.split ? 4 : 8)) & g.addressMask;
    }
}

void RDP::copyTLUT(const TileDescriptor &tile, const ImageRecord &image, bool record) {
    const LoadGeometry g = loadGeometry(tile, image);
    uint64_t start = uint64_t(tile.ult >> 2) * g.stride + ((uint64_t(tile.uls >> 2) << (image.siz & 3)) >> 1) + image.address;
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return;
    }
    uint32_t e = uint32_t(tile.lrs >> 2) - uint32_t(tile.uls >> 2) + 1;
    uint32_t rows = uint32_t(tile.lrt >> 2) - uint32_t(tile.ult >> 2) + 1;
    const uint32_t w = uint32_t(tile.line) * 32;
    if (record) {
        const uint64_t end = uint64_t(e) * 8 + start + uint64_t(rows - 1) * g.stride;
        checkFramebufferOverlap(start, end);
        const uint32_t mask = g.split ? 255 : 511;
        const uint32_t words = static_cast<uint32_t>((uint64_t(rows - 1) * w + (uint64_t(e) << (g.split ? 0 : 1))) >> 3);
        state->framebufferManager.eraseTileCopyRange(tile.tmem, words, mask);
        recordFramebufferLoad(tile.tmem, words, mask, start, end, 0, 0, g.split, false);
        return;
    }
    // The palette range is clipped to what TMEM holds.
    const LoadRows span = paletteRows(tile, g);
    start += uint64_t(span.skipped) * g.stride;
    uint32_t a = (((uint32_t(tile.tmem) * 8) & g.addressMask) + span.skipped * w) & g.addressMask;
    uint32_t s = (span.skipped & 1) ? 4 : 0;
    const uint32_t entryBytes = g.split ? 4 : 8;
    e = span.words;
    rows = span.rows;
    replayedWords += uint64_t(rows) * e;
    const RDRAM &r = state->rdram;
    uint64_t source = start;
    for (uint32_t row = 0; row < rows; row++) {
        uint32_t at = a;
        for (uint32_t i = 0; i < e; i++) {
            const uint8_t hi = r.u8(source + uint64_t(i) * 2), lo = r.u8(source + uint64_t(i) * 2 + 1);
            // An entry fills entryBytes with copies of its two bytes: four copies in normal mode,
            // or two in each half of TMEM in split mode.
            for (uint32_t k = 0; k < entryBytes; k += 2) {
                if (g.split) {
                    tmem[((at + k) ^ s) & 0x7FF] = hi;
                    tmem[((at + k + 1) ^ s) & 0x7FF] = lo;
                    tmem[0x800 + (((at + k) ^ s) & 0x7FF)] = hi;
                    tmem[0x800 + (((at + k + 1) ^ s) & 0x7FF)] = lo;
                } else {
                    tmem[((at + k) ^ s) & 0xFFF] = hi;
                    tmem[((at + k + 1) ^ s) & 0xFFF] = lo;
                }
            }
            at = (at + entryBytes) & g.addressMask;
        }
        a = (a + w) & g.addressMask;
        s ^= 4;
        source += g.stride;
    }
}

bool RDP::hashBackground(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t siz, uint8_t fmt,
                         uint16_t loadWord, uint16_t palette, uint64_t &hash) {
    hash = 0;
    if (uls > lrs || ult > lrt) {
        return false;
    }
    const TileDescriptor &t = tiles[tile & 7];
    const LoadGeometry g = loadGeometry(t, textureImage);
    const uint64_t start = uint64_t(ult >> 2) * g.stride + ((uint64_t(uls >> 2) << (textureImage.siz & 3)) >> 1) +
                           textureImage.address;
    const uint32_t words = ((uint32_t(lrs >> 2) - uint32_t(uls >> 2)) >> (4 - (t.siz & 3))) + 1;
    const uint32_t rows = uint32_t(lrt >> 2) - uint32_t(ult >> 2) + 1;
    // The range is contiguous, so bytes between the rows are hashed too: 2 rows of 8 words at
    // stride 640 make 704 bytes.
    const uint64_t length = uint64_t(rows - 1) * g.stride + uint64_t(words) * 8;
    if (!state->chargeListWork(length / 8 + State::WorkPerLoad)) {
        return false;
    }
    XXH3_state_t *xx = XXH3_createState();
    XXH3_64bits_reset(xx);
    uint8_t chunk[1024];
    // Hashing in pieces gives the same result as in one go, so the chunk size can change without
    // altering the hash.
    for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), length - done));
        state->rdram.copyOut(start + done, chunk, n);
        XXH3_64bits_update(xx, chunk, n);
        done += n;
    }
    // The format values follow the pixels so that equal bytes read in another format get another
    // hash. Their order and widths are part of the hash that the lookup is asked for.
    XXH3_64bits_update(xx, &siz, 1);
    XXH3_64bits_update(xx, &fmt, 1);
    XXH3_64bits_update(xx, &loadWord, 2);
    XXH3_64bits_update(xx, &palette, 2);
    hash = XXH3_64bits_digest(xx);
    XXH3_freeState(xx);
    // hash is set by now even when no lookup is installed; the early returns above leave it 0.
    const auto &lookup = state->ports().replacementLookup;
    return lookup && lookup(hash);
}

uint64_t RDP::loadWords(uint32_t type, const TileDescriptor &tile, const ImageRecord &image) {
    const LoadGeometry g = loadGeometry(tile, image);
    switch (type) {
    case LoadOperation::Tile: {
        if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
            return 0;
        }
        // tileRows also drives the replay in copyTile, so the charged words match the words it
        // writes.
        const LoadRows span = tileRows(tile, g);
        return uint64_t(span.rows) * span.words;
    }
    case LoadOperation::Block:
        // Each word, and each step of the line counter that the word's dxt advances.
        return tile.lrs < tile.uls ? 0 : ((uint64_t(tile.lrs - tile.uls) >> (4 - (tile.siz & 3))) + 1) * (1 + tile.lrt / 2048);
    case LoadOperation::TLUT: {
        if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
            return 0;
        }
        const LoadRows span = paletteRows(tile, g);
        return uint64_t(span.rows) * span.words;
    }
    default: return 0;
    }
}

void RDP::replayLoad(const LoadOperation &op) {
    // The mask keeps the index within the 512 entries. Replays have to keep the recorded order,
    // since a load overwrites TMEM left by earlier ones.
    loadTable[op.tile.tmem & 511] = op;
    switch (op.type) {
    case LoadOperation::Tile: copyTile(op.tile, op.texture, false); break;
    case LoadOperation::Block: copyBlock(op.tile, op.texture, false); break;
    case LoadOperation::TLUT: copyTLUT(op.tile, op.texture, false); break;
    default: break;
    }
}

} // namespace Zaph
