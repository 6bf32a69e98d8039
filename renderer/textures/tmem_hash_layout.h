// The TMEM hash's byte string (texels, the used palette entries, the parameters) fed to an
// XXH3-64 stream of the including file's choice: each vector unit's build of the hash shares this
// layout. Everything here has internal linkage, so that builds for different vector units never
// share a function; it includes and calls nothing of the standard library's C++ side for the same
// reason.
#pragma once

#include <cstdint>
#include <cstring>

namespace Zaph {

// The tile record fields the hash reads (of a LoadTile).
struct TMEMHashTile {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint8_t palette = 0;
    uint16_t line = 0;
    uint16_t tmem = 0;
};

namespace {

template <class Tile> TMEMHashTile hashTileOf(const Tile &tile) {
    return {tile.fmt, tile.siz, tile.palette, tile.line, tile.tmem};
}

constexpr uint64_t HashedTMEMBytes = 4096;

inline uint64_t minimum(uint64_t a, uint64_t b) { return a < b ? a : b; }
inline uint64_t maximum(uint64_t a, uint64_t b) { return a > b ? a : b; }

// Appends TMEM bytes to a stream S (update(bytes, size), digest()) and marks the palette
// indices the texels use.
template <class S> class Collector {
public:
    Collector(S &out, const uint8_t *tmem, bool markPalette, uint32_t siz)
        : out(out), tmem(tmem), markPalette(markPalette), siz(siz) {
        if (markPalette) {
            std::memset(used, 0, sizeof(used));
        }
    }

    // Appends TMEM bytes [a, a + n); anything outside TMEM is left out (callers stay inside).
    void append(uint64_t a, uint64_t n) {
        if (a >= HashedTMEMBytes || n == 0) {
            return;
        }
        n = minimum(n, HashedTMEMBytes - a);
        const uint8_t *p = tmem + a;
        out.update(p, static_cast<size_t>(n));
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

    // The palette's own bytes mark nothing.
    void stopMarking() { markPalette = false; }
    // Only while marking was on from the start.
    bool marked(uint32_t index) const { return used[index] != 0; }

private:
    S &out;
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

template <class S> void appendRows(Collector<S> &stream, const TexelLayout &t, uint64_t base) {
    const uint64_t mask = t.limit - 1;
    for (uint32_t r = 0; r < t.height; r++) {
        uint64_t off = (t.start + uint64_t(r) * t.stride) & mask;
        uint64_t n = t.row;
        if (off + t.row > t.limit) {
            stream.append(base + off, t.limit - off);
            n = minimum(t.row - (t.limit - off), off);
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

template <class S> void appendContiguous(Collector<S> &stream, const TexelLayout &t, uint64_t base) {
    // The span of all rows; with no rows and a stride above the row length it is negative and
    // covers nothing.
    const int64_t total = int64_t(t.stride) * (int64_t(t.height) - 1) + int64_t(t.row);
    if (total <= 0) {
        return;
    }
    const uint64_t span = uint64_t(total);
    if (t.start + span > t.limit) {
        stream.append(base + t.start, t.limit - t.start);
        stream.append(base, minimum(t.start, span - (t.limit - t.start)));
    } else {
        stream.append(base + t.start, span);
    }
}

// The versioned TMEM hash over `out`, a fresh stream.
template <class S>
uint64_t hashTMEMInto(S &out, const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height,
                      uint32_t tlut, uint32_t version) {
    const bool rgba32 = loadTile.siz == 3 && loadTile.fmt == 0;
    const bool usesTLUT = tlut != 0;
    const bool confined = rgba32 || (version >= 3 && usesTLUT);
    const uint32_t siz = loadTile.siz & 3;

    TexelLayout t;
    t.limit = confined ? 2048 : 4096;
    const uint32_t shift = rgba32 ? 2 : siz;
    t.row = maximum(uint64_t(1), (uint64_t(width) << shift) >> 1);
    t.start = (uint64_t(loadTile.tmem) * 8) & (t.limit - 1);
    t.stride = uint64_t(loadTile.line) * 8;
    t.height = height;
    t.rowForm = version >= 2 && t.stride > t.row;
    t.oddRowRule = version >= 4;

    Collector<S> stream(out, tmem, version >= 5 && usesTLUT, siz);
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
    out.update(parameters, sizeof(parameters));
    return out.digest();
}

} // namespace

// The hash over the library's calls, and built for wider vector units where the compiler offers
// them (the caller checks that the processor has the unit). TextureCache::hashTMEM picks one.
uint64_t hashTMEMLibrary(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height,
                         uint32_t tlut, uint32_t version);
uint64_t hashTMEMAVX2(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height, uint32_t tlut,
                      uint32_t version);
uint64_t hashTMEMAVX512(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height,
                        uint32_t tlut, uint32_t version);

} // namespace Zaph
