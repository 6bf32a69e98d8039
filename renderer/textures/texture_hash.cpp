// The versioned TMEM hash and the range hash: XXH3-64 (seed 0, default secret) over the byte
// string that the tile's layout picks from TMEM.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
// The library's run-time choice of vector unit, where it offers one.
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cstring>

#include "renderer/textures/texture_cache.h"

namespace Zaph {

namespace {

// Collects the byte string and hashes it. Pieces are gathered into a buffer and hashed in one
// call when the string fits (every texture the display lists draw: at most two halves and a
// palette); a longer string (rows repeating over TMEM) goes through the streaming interface one
// full buffer at a time. Both give the same value for the same bytes.
class HashStream {
public:
    HashStream(const uint8_t *tmem, bool markPalette, uint32_t siz) : tmem(tmem), markPalette(markPalette), siz(siz) {
        if (markPalette) {
            std::memset(used, 0, sizeof(used));
        }
    }

    // Appends TMEM bytes [a, a + n); anything outside TMEM is left out (callers stay inside).
    void append(uint64_t a, uint64_t n) {
        if (a >= TextureCache::TMEMBytes || n == 0) {
            return;
        }
        n = std::min<uint64_t>(n, TextureCache::TMEMBytes - a);
        const uint8_t *p = tmem + a;
        appendRaw(p, static_cast<size_t>(n));
        if (markPalette) {
            if (siz == 0) {
                for (uint64_t i = 0; i < n; i++) {
                    used[p[i] & 15] = 1;
                    used[p[i] >> 4] = 1;
                }
            } else {
                for (uint64_t i = 0; i < n; i++) {
                    used[p[i]] = 1;
                }
            }
        }
    }

    void appendRaw(const void *data, size_t size) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        while (size > 0) {
            if (filled == sizeof(buffer)) {
                spill();
            }
            const size_t n = std::min(size, sizeof(buffer) - filled);
            std::memcpy(buffer + filled, bytes, n);
            filled += n;
            bytes += n;
            size -= n;
        }
    }

    // The palette's own bytes mark nothing.
    void stopMarking() { markPalette = false; }
    // Only while marking was on from the start.
    bool marked(uint32_t index) const { return used[index] != 0; }

    uint64_t digest() {
        if (!streaming) {
            return XXH3_64bits(buffer, filled);
        }
        XXH3_64bits_update(&state, buffer, filled);
        return XXH3_64bits_digest(&state);
    }

private:
    void spill() {
        if (!streaming) {
            XXH3_64bits_reset(&state);
            streaming = true;
        }
        XXH3_64bits_update(&state, buffer, filled);
        filled = 0;
    }

    // Two halves of 2048 bytes, a 2048-byte palette and the parameters fit.
    alignas(64) uint8_t buffer[8192];
    size_t filled = 0;
    bool streaming = false;
    XXH3_state_t state;
    const uint8_t *tmem;
    bool markPalette;
    uint32_t siz;
    // Palette indices the texels used (set up only when marking).
    uint8_t used[256];
};

struct TexelLayout {
    uint64_t start;  // A
    uint64_t stride; // L
    uint64_t row;    // R
    uint64_t limit;  // S
    uint32_t height;
    bool rowForm;
    bool oddRowRule;
};

void appendRows(HashStream &stream, const TexelLayout &t, uint64_t base) {
    const uint64_t mask = t.limit - 1;
    for (uint32_t r = 0; r < t.height; r++) {
        uint64_t off = (t.start + uint64_t(r) * t.stride) & mask;
        uint64_t n = t.row;
        if (off + t.row > t.limit) {
            stream.append(base + off, t.limit - off);
            n = std::min(t.row - (t.limit - off), off);
            off = 0;
        }
        if ((r & 1) != 0 && t.oddRowRule) {
            const uint64_t k = n & ~uint64_t(7);
            if (k > 0) {
                stream.append(base + off, k);
                off += k;
            }
            const uint64_t rem = n - k;
            if (rem > 4) {
                stream.append(base + off, rem - 4);
                stream.append(base + off + 4, 4);
            } else if (rem >= 1) {
                stream.append(base + off + 4, rem);
            }
        } else {
            stream.append(base + off, n);
        }
    }
}

void appendContiguous(HashStream &stream, const TexelLayout &t, uint64_t base) {
    // The span of all rows; with no rows and a stride above the row length it is negative and
    // covers nothing.
    const int64_t total = int64_t(t.stride) * (int64_t(t.height) - 1) + int64_t(t.row);
    if (total <= 0) {
        return;
    }
    const uint64_t span = uint64_t(total);
    if (t.start + span > t.limit) {
        stream.append(base + t.start, t.limit - t.start);
        stream.append(base, std::min(t.start, span - (t.limit - t.start)));
    } else {
        stream.append(base + t.start, span);
    }
}

} // namespace

uint64_t TextureCache::hashTMEM(const uint8_t *tmem, const LoadTile &loadTile, uint16_t width, uint16_t height,
                                uint32_t tlut, uint32_t version) {
    const bool rgba32 = loadTile.siz == 3 && loadTile.fmt == 0;
    const bool usesTLUT = tlut != 0;
    const bool confined = rgba32 || (version >= 3 && usesTLUT);
    const uint32_t siz = loadTile.siz & 3;

    TexelLayout t;
    t.limit = confined ? 2048 : 4096;
    const uint32_t shift = rgba32 ? 2 : siz;
    t.row = std::max<uint64_t>(1, (uint64_t(width) << shift) >> 1);
    t.start = (uint64_t(loadTile.tmem) * 8) & (t.limit - 1);
    t.stride = uint64_t(loadTile.line) * 8;
    t.height = height;
    t.rowForm = version >= 2 && t.stride > t.row;
    t.oddRowRule = version >= 4;

    HashStream stream(tmem, version >= 5 && usesTLUT, siz);
    const int halves = rgba32 ? 2 : 1;
    for (int half = 0; half < halves; half++) {
        const uint64_t base = half == 0 ? 0 : 2048;
        if (t.rowForm) {
            appendRows(stream, t, base);
        } else {
            appendContiguous(stream, t, base);
        }
    }

    if (usesTLUT) {
        stream.stopMarking();
        const uint64_t palette = siz == 0 ? 2048 + uint64_t(loadTile.palette & 15) * 128 : 2048;
        const uint32_t entries = siz == 0 ? 16 : 256;
        if (version < 5) {
            stream.append(palette, uint64_t(entries) * 8);
        } else {
            for (uint32_t i = 0; i < entries;) {
                // Runs of marked entries go in one piece; the bytes are the same.
                uint32_t end = i;
                while (end < entries && stream.marked(end)) {
                    end++;
                }
                if (end > i) {
                    stream.append(palette + uint64_t(i) * 8, uint64_t(end - i) * 8);
                    i = end;
                } else {
                    i++;
                }
            }
        }
    }

    uint8_t parameters[12];
    parameters[0] = uint8_t(width);
    parameters[1] = uint8_t(width >> 8);
    parameters[2] = uint8_t(height);
    parameters[3] = uint8_t(height >> 8);
    parameters[4] = uint8_t(tlut);
    parameters[5] = uint8_t(tlut >> 8);
    parameters[6] = uint8_t(tlut >> 16);
    parameters[7] = uint8_t(tlut >> 24);
    parameters[8] = uint8_t(loadTile.line);
    parameters[9] = uint8_t(loadTile.line >> 8);
    parameters[10] = loadTile.siz;
    parameters[11] = loadTile.fmt;
    stream.appendRaw(parameters, sizeof(parameters));
    return stream.digest();
}

uint64_t TextureCache::hashTMEMRange(const uint8_t *tmem, uint16_t offset, uint16_t size) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    if (offset < TMEMBytes) {
        const size_t inside = std::min<size_t>(size, TMEMBytes - offset);
        XXH3_64bits_update(&state, tmem + offset, inside);
    }
    const uint8_t tail[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(size), uint8_t(size >> 8)};
    XXH3_64bits_update(&state, tail, sizeof(tail));
    return XXH3_64bits_digest(&state);
}

} // namespace Zaph
