// One draw per key over prefilled colour and depth targets, at one and four samples, with four
// pipelines that must agree exactly: the general (uber) pipeline, the renderer's own
// specialisation, the driver's specialisation constants and the reference optimizer's
// specialisation. The same draw is checked against a CPU model of the pixel path written here
// from the RDP's rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include <unistd.h>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/core/tests/raster_test_support.h"

namespace Zaph {
namespace {

using namespace tarnel;

// Side of the square targets in pixels. At half a texel per pixel, 16 pixels cross 8 texels, which
// is exactly one repeat of the 8 by 8 tile that texelOf wraps to.
constexpr uint32_t Size = 16;
constexpr float ClearColor[4] = {0.25f, 0.5f, 0.75f, 0.5f};
// Lies in the middle of the quad's depth range, so a depth-tested key shows both outcomes in one
// draw: column 7 has z 0.48125 and passes, column 8 has z 0.51875 and fails.
constexpr float ClearDepth = 0.5f;

using test::FrameParamsRecord;
using test::FramebufferParamsRecord;
using test::GPUTileRecord;
using test::RasterParamsRecord;
using test::RDPParamsRecord;
using test::RDPTileRecord;
using test::RenderIndicesRecord;

// The same records are uploaded by draw() and read by the CPU model, so a change to the tables
// reaches both sides at once.
const RDPParamsRecord& rdpParams = test::tableRDPParams;
const auto& tiles = test::tableTiles;

// The quad covering the target: w = 1, z from 0.2 at the left edge to 0.8 at the right, texture
// coordinates half a texel per pixel, colour changing from top to bottom.
struct Vertex {
    float position[4];
    float uv[2];
    float color[4];
};
// Smooth keys blend from this colour to the bottom one by row; the model takes this one alone for
// flat keys.
const float TopColor[4] = {0.9f, 0.2f, 0.4f, 0.8f};
const float BottomColor[4] = {0.1f, 0.7f, 0.6f, 0.2f};

// Texel steps per pixel: half a texel, and larger steps for keys with level of detail (1.5, in
// the middle of level 0; 3 with bilinear filtering, beyond the last level; half a texel again
// for the sharpen and detail keys, 1.5 when they filter).
float texelsPerPixel(const ShaderDescription& k) {
    if ((k.omH & 0x10000) == 0) return 0.5f;
    // This is the same two-bit field that modelPixel reads as its filter, so the two must stay in
    // step.
    const bool bilinear = ((k.omH >> 12) & 3) == 2;
    // Keys with a texture detail mode magnify (half a texel) unless they filter.
    if ((k.omH & 0x60000) != 0) return bilinear ? 1.5f : 0.5f;
    // With a step of 3 the model gets level floor(log2(3)) = 1 and fraction 3 / 2 - 1 = 0.5; with
    // 1.5 it gets level 0 and the same fraction.
    return bilinear ? 3.0f : 1.5f;
}

// Builds two triangles in either pixel or clip-space positions. Depth and texture coordinates come
// from the edge fractions u and t and not from x and y, so both position systems interpolate to
// the same values: at u = 1 and a step of 0.5, the horizontal coordinate is 16 * 0.5 = 8 texels
// and z is 0.8.
std::vector<Vertex> quad(bool pixelPositions, float texelStep) {
    const float left = pixelPositions ? 0.0f : -1.0f, right = pixelPositions ? float(Size) : 1.0f;
    const float top = pixelPositions ? 0.0f : 1.0f, bottom = pixelPositions ? float(Size) : -1.0f;
    auto v = [&](float x, float y, float u, float t, const float* c) {
        Vertex vertex{};
        vertex.position[0] = x;
        vertex.position[1] = y;
        vertex.position[2] = 0.2f + 0.6f * u;
        vertex.position[3] = 1.0f;
        vertex.uv[0] = u * Size * texelStep;
        vertex.uv[1] = t * Size * texelStep;
        for (int i = 0; i < 4; i++) vertex.color[i] = c[i];
        return vertex;
    };
    // Clip-space y grows upwards (the SPIR-V stages negate it), so y = 1 is the top row; in pixel
    // positions y = 0 is the top row.
    return {v(left, top, 0, 0, TopColor),     v(right, top, 1, 0, TopColor),       v(left, bottom, 0, 1, BottomColor),
            v(right, top, 1, 0, TopColor),    v(right, bottom, 1, 1, BottomColor), v(left, bottom, 0, 1, BottomColor)};
}

// --- CPU model -----------------------------------------------------------------------------

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};

// Widens five bits to eight by repeating the top three at the bottom, so the full range is
// reached: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132, and 0 stays 0.
uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }

// Decodes one texel straight from the 4096 bytes of texture memory, through the palette when tlut
// is not 0. Coordinates wrap to 8 by 8; the conversion to unsigned makes this hold for negative
// ones too, so s = -1 reads column 7.
Color texelOf(const std::vector<uint8_t>& tmem, const RDPTileRecord& tile, uint32_t tlut, int s, int t) {
    const uint32_t x = uint32_t(s) & 7, y = uint32_t(t) & 7;
    const uint32_t row = uint32_t(tile.address) + y * uint32_t(tile.stride);
    // Odd rows are stored with the two 32-bit halves of each 8-byte word exchanged. Flipping bit 2
    // of the byte address undoes this: in such a row byte 0x42 is fetched from 0x46 and the
    // reverse, while even rows use 0 and stay as they are.
    const uint32_t swap = (y & 1) * 4;
    auto byteAt = [&](uint32_t a) { return uint32_t(tmem[a & 0xFFF]); };
    // Five bits each of red, green and blue with a single alpha bit at the bottom: 0xF801 is
    // opaque full red. Alpha is therefore either 0 or 1.
    auto rgba16 = [](uint32_t v) {
        return Color{expand5(v >> 11) / 255.0f, expand5((v >> 6) & 31) / 255.0f, expand5((v >> 1) & 31) / 255.0f,
                     (v & 1) ? 1.0f : 0.0f};
    };
    auto palette = [&](uint32_t index) {
        // Palette entries start in the upper half of texture memory, 8 bytes apart, and the first
        // two bytes of an entry are read, high byte first. Index 255 starts at 0x800 + 2040 =
        // 0xFF8, so the largest index still lies inside the 4096 bytes.
        const uint32_t a = 0x800 + index * 8;
        const uint32_t v = (byteAt(a) << 8) | byteAt(a + 1);
        // Mode 3 entries hold an intensity in the high byte and alpha in the low byte; another
        // non-zero mode reads the entry as 5-5-5-1 colour.
        if (tlut == 3) return Color{(v >> 8) / 255.0f, (v >> 8) / 255.0f, (v >> 8) / 255.0f, (v & 255) / 255.0f};
        return rgba16(v);
    };
    if (tile.siz == 2) {
        const uint32_t a = row + x * 2;
        const uint32_t v = (byteAt((a ^ swap) & 0xFFF) << 8) | byteAt(((a + 1) ^ swap) & 0xFFF);
        // With a palette, a 16-bit texel gives its high byte as the index and its low byte is
        // ignored.
        return tlut != 0 ? palette(v >> 8) : rgba16(v);
    }
    // A siz other than 2 is read as one byte per texel: a palette index, or without a palette an
    // intensity that fills all four channels, alpha included.
    const uint32_t v = byteAt(((row + x) ^ swap) & 0xFFF);
    if (tlut != 0) return palette(v);
    return Color{v / 255.0f, v / 255.0f, v / 255.0f, v / 255.0f};
}

// The filtered texel of `tile` at texel coordinate (cs, ct) by the other mode's texture filter:
// 0 and 1 point, 2 bilinear (three-point, or four-texel when the flags word turns three-point
// off), 3 the average of the four texels; fractions in 32nds.
Color filteredTexelOf(const std::vector<uint8_t>& tmem, const RDPTileRecord& tile, uint32_t tlut, float cs, float ct,
                      uint32_t filter, bool fourTexels) {
    const int s = int(std::floor(cs)), t = int(std::floor(ct));
    const Color t00 = texelOf(tmem, tile, tlut, s, t);
    if (filter < 2) return t00;
    const Color t10 = texelOf(tmem, tile, tlut, s + 1, t), t01 = texelOf(tmem, tile, tlut, s, t + 1),
                t11 = texelOf(tmem, tile, tlut, s + 1, t + 1);
    // Truncating to 32nds is part of the expected result: a fraction of 0.7 becomes 22 / 32 =
    // 0.6875. The half-texel step lands on 0.25 and 0.75, which are 8 / 32 and 24 / 32 and lose
    // nothing.
    const float fs = std::floor((cs - s) * 32) / 32, ft = std::floor((ct - t) * 32) / 32;
    float out[4];
    for (int i = 0; i < 4; i++) {
        auto ch = [i](const Color& c) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; };
        const float a = ch(t00), b = ch(t10), c = ch(t01), d = ch(t11);
        if (filter == 3) {
            out[i] = (a + b + c + d) / 4;
        } else if (fourTexels) {
            const float top = a + (b - a) * fs, bottom = c + (d - c) * fs;
            out[i] = top + (bottom - top) * ft;
        } else if (fs + ft < 1) {
            // The texel square is split along the diagonal from t10 to t01. On the t00 side, the
            // value starts at t00 and moves along its two edges, so t11 has no influence.
            out[i] = a + (b - a) * fs + (c - a) * ft;
        } else {
            // On the far side the value starts at t11 instead. Both formulas give b * fs + c * (1
            // - fs) when fs + ft is exactly 1, so it makes no difference to the result which
            // branch takes the diagonal.
            out[i] = d + (c - d) * (1 - fs) + (b - d) * (1 - ft);
        }
        out[i] = std::clamp(out[i], 0.0f, 1.0f);
    }
    return Color{out[0], out[1], out[2], out[3]};
}

// Field order matters: modelPixel fills this by position for the first of two cycles, with primLod
// ahead of lod. The model leaves noise at its zero default, and primLod has no default, so it must
// be set before combining.
struct CombinerInputs {
    Color combined, texel0, texel1, prim, shade, env, noise;
    float primLod;
    float lod = 0;
};

float channel(const Color& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

// Selectors 0 to 5 name the same six colours in the four slots; from 6 up the meaning depends on
// the slot letter in which. Selectors with no case of their own yield 0, such as 16 to 31 in slot
// c.
float colorInput(char which, uint32_t s, const CombinerInputs& in, int i) {
    const Color* sources[6] = {&in.combined, &in.texel0, &in.texel1, &in.prim, &in.shade, &in.env};
    if (s < 6) return channel(*sources[s], i);
    switch (which) {
    case 'a': return s == 6 ? 1.0f : (s == 7 ? channel(in.noise, i) : 0.0f);
    case 'b': return s == 6 ? rdpParams.keyCenter[i] : (s == 7 ? 96 / 255.0f : 0.0f);
    case 'c':
        switch (s) {
        case 6: return rdpParams.keyScale[i];
        // From here to selector 12 an alpha value stands in for the colour, so red, green and blue
        // are all scaled by the same number.
        case 7: return in.combined.a;
        case 8: return in.texel0.a;
        case 9: return in.texel1.a;
        case 10: return in.prim.a;
        case 11: return in.shade.a;
        case 12: return in.env.a;
        case 13: return in.lod;
        case 14: return in.primLod;
        case 15: return 160 / 255.0f;
        default: return 0.0f;
        }
    default: return s == 6 ? 1.0f : 0.0f;
    }
}

float alphaInput(bool isC, uint32_t s, const CombinerInputs& in) {
    // The multiplier slot gives 0 and 6 meanings of their own: the level-of-detail fraction in
    // place of the combined alpha, and primLod in place of 1. Selector 7 gives 0 in either kind of
    // slot.
    if (isC && s == 0) return in.lod;
    if (isC && s == 6) return in.primLod;
    const Color* sources[6] = {&in.combined, &in.texel0, &in.texel1, &in.prim, &in.shade, &in.env};
    if (s < 6) return sources[s]->a;
    return (!isC && s == 6) ? 1.0f : 0.0f;
}

// Evaluates (a - b) * c + d per channel, with selectors unpacked from the two combiner words.
// Names a to d select the colour inputs and aa to ad the alpha inputs; the masks 15, 31 and 7
// match the ranges colorInput and alphaInput accept.
Color combineCycle(const ShaderDescription& k, uint32_t cycle, const CombinerInputs& in) {
    uint32_t a, b, c, d, aa, ab, ac, ad;
    if (cycle == 0) {
        a = (k.ccH >> 20) & 15, c = (k.ccH >> 15) & 31, aa = (k.ccH >> 12) & 7, ac = (k.ccH >> 9) & 7;
        b = (k.ccL >> 28) & 15, d = (k.ccL >> 15) & 7, ab = (k.ccL >> 12) & 7, ad = (k.ccL >> 9) & 7;
    } else {
        a = (k.ccH >> 5) & 15, c = k.ccH & 31, aa = (k.ccL >> 21) & 7, ac = (k.ccL >> 18) & 7;
        b = (k.ccL >> 24) & 15, d = (k.ccL >> 6) & 7, ab = (k.ccL >> 3) & 7, ad = k.ccL & 7;
    }
    float out[4];
    for (int i = 0; i < 3; i++) {
        out[i] = (colorInput('a', a, in, i) - colorInput('b', b, in, i)) * colorInput('c', c, in, i) + colorInput('d', d, in, i);
    }
    out[3] = (alphaInput(false, aa, in) - alphaInput(false, ab, in)) * alphaInput(true, ac, in) + alphaInput(false, ad, in);
    // Clamping comes after the whole formula, so intermediate values may leave the range: (0.2 -
    // 0.8) * 0.5 + 0.1 = -0.2 ends as 0. In a two-cycle key the second cycle thus starts from a
    // clamped first result.
    for (float& v : out) v = std::clamp(v, 0.0f, 1.0f);
    return Color{out[0], out[1], out[2], out[3]};
}

struct ModelPixel {
    // Cleared when the model cannot predict the pixel; the test then skips it and must not compare
    // color or depth.
    bool known = true;
    float color[4];
    float depth;
};

// The expected result at pixel (px, py) for keys the model covers (no noise, no coverage wrap).
ModelPixel modelPixel(const ShaderDescription& k, const std::vector<uint8_t>& tmem, uint32_t px, uint32_t py) {
    ModelPixel out;
    // Sampling is at the pixel centre, so column 0 has fx = 0.5 / 16 = 0.03125 and not 0.
    const float fx = (px + 0.5f) / Size, fy = (py + 0.5f) / Size;
    // Depth test, depth write, blending and coverage addition are taken from the renderer's own
    // state derivation. The model therefore checks what the draw produces under that state, not
    // the choice of the state itself.
    const RasterShader::PipelineCreation state = RasterShader::pipelineState(k, RenderMultisampling());
    float z = 0.2f + 0.6f * fx;
    const uint32_t cycle = k.cycleType();
    // With bit 2 of the low mode word the primitive's constant depth replaces the interpolated
    // one, except in copy mode. The depth test and the written depth below both use the replaced
    // value.
    if (cycle != 2 && (k.omL & 4) != 0) z = rdpParams.primDepth[0];
    // The result starts as the cleared target, so an early return further down means that the draw
    // leaves this pixel untouched.
    for (int i = 0; i < 4; i++) out.color[i] = ClearColor[i];
    out.depth = ClearDepth;
    // The comparison is strict: a depth equal to the cleared one fails.
    const bool depthPass = !state.zCmp || z < ClearDepth;
    if (!depthPass) return out;
    CombinerInputs in;
    const float shade[4] = {TopColor[0] + (BottomColor[0] - TopColor[0]) * fy, TopColor[1] + (BottomColor[1] - TopColor[1]) * fy,
                            TopColor[2] + (BottomColor[2] - TopColor[2]) * fy, TopColor[3] + (BottomColor[3] - TopColor[3]) * fy};
    const bool smooth = (k.flags & 8) != 0;
    // The flat colour is the provoking (first) vertex's: top for both triangles of the quad
    // except the lower one, whose first vertex is on the top right as well.
    in.shade = smooth ? Color{shade[0], shade[1], shade[2], shade[3]} : Color{TopColor[0], TopColor[1], TopColor[2], TopColor[3]};
    // Yields the numbers texelOf expects: 0 for no palette, 2 for 5-5-5-1 entries, 3 for intensity
    // and alpha.
    const uint32_t tlut = (k.omH & 0x8000) ? ((k.omH & 0x4000) ? 3 : 2) : 0;
    // Copy mode is point sampled whatever the filter bits say.
    const uint32_t filter = cycle == 2 ? 0 : (k.omH >> 12) & 3;
    // Level of detail over the two tiles: the step raised to the minimum level; level
    // floor(log2(lod)) up to 1, fraction lod / 2^level - 1. Magnifying (lod below 1) it is level
    // 0 with fraction 0, or lod - 1 when sharpening, or lod with detail; detail reads its levels
    // one tile further on unless it magnifies.
    const float step = texelsPerPixel(k);
    // Without level of detail, texel0 comes from tile 0 and texel1 from tile 1.
    uint32_t level = 0, first = 0, second = 1;
    if ((k.omH & 0x10000) != 0 && cycle != 2) {
        const float lod = std::max(step, rdpParams.primLOD[1]);
        const bool sharpen = (k.omH & 0x20000) != 0, detail = (k.omH & 0x40000) != 0;
        if (lod >= 1) {
            // The level stops at 1 because the model has two tiles. A lod of 5 would give level 2
            // and is held at 1; its fraction, 5 / 2 - 1 = 1.5, is then clamped to 1.
            level = std::min(uint32_t(std::floor(std::log2(lod))), 1u);
            in.lod = std::clamp(lod / float(1u << level) - 1, 0.0f, 1.0f);
        } else if (sharpen) {
            // This fraction is negative, for example -0.5 at a lod of 0.5, and is deliberately not
            // clamped here: the combiner multiplies by it, which pushes the result away from the
            // second texel.
            in.lod = lod - 1;
        } else if (detail) {
            in.lod = lod;
        }
        // At a lod of 1.5 a detail key moves from tiles 0 and 1 to tiles 1 and 1, since the second
        // index is held at the last tile. At level 1 without detail both texels come from tile 1
        // as well.
        const uint32_t shift = detail && lod >= 1 ? 1 : 0;
        first = std::min(level + shift, 1u);
        second = std::min(level + shift + 1, 1u);
    }
    // Column 3 at half a texel per pixel gives 3.5 * 0.5 = 1.75: texel 1 with fraction 0.75.
    const float cs = fx * Size * step, ct = fy * Size * step;
    in.texel0 = filteredTexelOf(tmem, tiles[first], tlut, cs, ct, filter, (k.flags & 0x10) != 0);
    in.texel1 = filteredTexelOf(tmem, tiles[second], tlut, cs, ct, filter, (k.flags & 0x10) != 0);
    in.prim = Color{rdpParams.primColor[0], rdpParams.primColor[1], rdpParams.primColor[2], rdpParams.primColor[3]};
    in.env = Color{rdpParams.envColor[0], rdpParams.envColor[1], rdpParams.envColor[2], rdpParams.envColor[3]};
    in.primLod = rdpParams.primLOD[0];
    // Selects the alpha comparison. Copy mode tests alpha for a non-zero value; the one- and
    // two-cycle path compares with a threshold for 1 and gives up for 3.
    const uint32_t compare = k.omL & 3;
    Color result;
    float weight = 1.0f;
    if (cycle == 3) {
        // Fill mode bypasses texture, combiner and the blender selectors; weight stays 1, so the
        // constant colour replaces the target's even if blending is on.
        result = Color{rdpParams.blendColor[0], rdpParams.blendColor[1], rdpParams.blendColor[2], rdpParams.blendColor[3]};
    } else if (cycle == 2) {
        // The cut-off is fixed at one half. For 5-5-5-1 texels, whose alpha is 0 or 1, it simply
        // drops the transparent ones.
        if (compare != 0 && in.texel0.a < 0.5f) return out;
        result = in.texel0;
    } else {
        if (compare == 3) {
            out.known = false;
            return out;
        }
        // In two-cycle keys the first cycle's output becomes the combined input of the second. A
        // one-cycle key runs combineCycle with cycle 1, so its selectors are those of the second
        // cycle, and combined is still zero when it reads it.
        in.combined = cycle == 1 ? combineCycle(k, 1, CombinerInputs{combineCycle(k, 0, in), in.texel0, in.texel1, in.prim,
                                                                     in.shade, in.env, in.noise, in.primLod, in.lod})
                                 : combineCycle(k, 1, in);
        // An alpha equal to the threshold passes; one below it leaves both colour and depth of the
        // target alone.
        if (compare == 1 && in.combined.a < rdpParams.blendColor[3]) return out;
        const bool force = (k.omL & 0x4000) != 0;
        auto selectors = [&](uint32_t c, uint32_t& p, uint32_t& a, uint32_t& m, uint32_t& b) {
            // Each selector is two bits wide, and the second cycle's sits two bits below the
            // first's: p at bits 30 and 28, a at 26 and 24, m at 22 and 20, b at 18 and 16.
            p = (k.omL >> (c == 0 ? 30 : 28)) & 3, a = (k.omL >> (c == 0 ? 26 : 24)) & 3;
            m = (k.omL >> (c == 0 ? 22 : 20)) & 3, b = (k.omL >> (c == 0 ? 18 : 16)) & 3;
        };
        auto colorOf = [&](uint32_t sel, const float* pixel, int i) {
            // Selector 1 stands for the colour already in the target, which is not available at
            // this point. Here it falls through to the pixel colour; the branches that really need
            // the target express it through weight instead.
            return sel == 2 ? rdpParams.blendColor[i] : sel == 3 ? rdpParams.fogColor[i] : pixel[i];
        };
        auto weightOf = [&](uint32_t sel, float pixelAlpha) {
            // Selector 3 is a weight of zero, which is why the tests below treat a == 3 or b == 3
            // as not reading the target.
            return sel == 0 ? pixelAlpha : sel == 1 ? rdpParams.fogColor[3] : sel == 2 ? in.shade.a : 0.0f;
        };
        // Coverage is full, times alpha with render-mode bit 12; bit 13 blends by coverage.
        const float coverage = (k.omL & 0x1000) ? in.combined.a : 1.0f;
        const float pixelAlpha = (k.omL & 0x2000) ? coverage : in.combined.a;
        float pixel[3] = {in.combined.r, in.combined.g, in.combined.b};
        uint32_t p, a, m, b;
        if (cycle == 1) {
            selectors(0, p, a, m, b);
            // A first cycle that would need the target's colour is skipped, and the combiner's
            // pixel goes into the second cycle unchanged.
            const bool reads = (p == 1 && a != 3) || (m == 1 && b != 3);
            if (!reads) {
                // The second weight is the complement of the first for selector 0, one for 2 and
                // zero for 1 and 3. With wa = 0.6 and selector 2 the weights add up to 1.6, so the
                // sum is divided by that; the 1e-6 floor avoids dividing by zero when both are
                // zero.
                const float wa = weightOf(a, pixelAlpha), wb = b == 0 ? 1 - wa : b == 2 ? 1.0f : 0.0f;
                float next[3];
                for (int i = 0; i < 3; i++) next[i] = (colorOf(p, pixel, i) * wa + colorOf(m, pixel, i) * wb) / std::max(wa + wb, 1e-6f);
                for (int i = 0; i < 3; i++) pixel[i] = next[i];
            }
        }
        // Here a one-cycle key uses the first set of selectors, the reverse of the combiner, where
        // it uses the second.
        selectors(cycle == 1 ? 1 : 0, p, a, m, b);
        const float wa = weightOf(a, pixelAlpha), wb = b == 0 ? 1 - wa : b == 2 ? 1.0f : 0.0f;
        float color[3];
        // The target is the second operand: the shader's colour goes out as it is and the mix is
        // left to weight at the end. Without the force bit the weight is 1, so the draw covers the
        // target.
        if (m == 1 && b != 3 && p != 1) {
            for (int i = 0; i < 3; i++) color[i] = colorOf(p, pixel, i);
            weight = force ? wa : 1.0f;
        } else if (p == 1 && a != 3 && m != 1) {
            for (int i = 0; i < 3; i++) color[i] = colorOf(m, pixel, i);
            weight = force ? 1 - wa : 0.0f;
        } else if (force) {
            // Neither side is blended with the target here, so the whole mix is computed from
            // known colours and weight keeps its value of 1.
            for (int i = 0; i < 3; i++) color[i] = (colorOf(p, pixel, i) * wa + colorOf(m, pixel, i) * wb) / std::max(wa + wb, 1e-6f);
        } else {
            for (int i = 0; i < 3; i++) color[i] = colorOf(p, pixel, i);
        }
        // The coverage destination: clamp and wrap write the coverage, full writes 1, save 0
        // (the wrap and save pipelines add it to the target's alpha).
        const uint32_t destination = (k.omL >> 8) & 3;
        const float written = destination == 2 ? 1.0f : destination == 3 ? 0.0f : coverage;
        result = Color{color[0], color[1], color[2], written};
    }
    const float src[4] = {result.r, result.g, result.b, result.a};
    // Stands in for the fixed-function blend over the cleared colour. A red of 0.9 with weight 0.8
    // over 0.25 gives 0.72 + 0.05 = 0.77; with blending off the weight is ignored.
    for (int i = 0; i < 3; i++) out.color[i] = state.alphaBlend ? src[i] * weight + ClearColor[i] * (1 - weight) : src[i];
    // Adding saturates at 1: coverage 0.8 over the cleared 0.5 gives 1, while a written 0 leaves
    // 0.5 in place.
    out.color[3] = state.cvgAdd ? std::min(src[3] + ClearColor[3], 1.0f) : src[3];
    // Without depth writes the cleared depth remains even though the colour has changed.
    if (state.zUpd) out.depth = z;
    return out;
}

// --- GPU side ------------------------------------------------------------------------------

class RasterDifferential : public test::GpuTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // State shared by the tests of both sample counts: builtin[0] is for one sample, builtin[1]
    // for four. It is costly to build, so it lives as long as the suite and not as long as one
    // test.
    struct Suite {
        std::unique_ptr<ShaderLibrary> library;
        std::unique_ptr<BuiltinPipelines> builtin[2];
        test::SpecializationModules modules;
        std::vector<uint8_t> tmemBytes;
    };
    static std::unique_ptr<Suite> suite;
    // Releases the shared GPU objects at the end of the suite instead of leaving them to static
    // destruction.
    static void TearDownTestSuite() { suite.reset(); }

    void SetUp() override {
        GpuTest::SetUp();
        // The first test to run fills the suite for both sample counts, whichever count it was
        // started with; later tests find it ready.
        if (suite == nullptr) {
            suite = std::make_unique<Suite>();
            suite->library = std::make_unique<ShaderLibrary>(false, false);
            suite->library->setupCommonPipelines(test::gpu().renderInterface.get(), &device());
            for (int i = 0; i < 2; i++) {
                suite->builtin[i] = std::make_unique<BuiltinPipelines>(&device(), RenderShaderFormat::SPIRV,
                                                                       test::forcedMultisampling(i == 0 ? 1 : 4),
                                                                       suite->library.get(), 4);
                // draw() fetches pipelines from here with no further wait, so the builds have to
                // be complete before the first test body.
                suite->builtin[i]->waitForBuild();
            }
            // A fixed seed gives the same texture memory in each run, so a failing texel can be
            // reproduced.
            std::mt19937 random(99);
            suite->tmemBytes.resize(4096);
            for (uint8_t& b : suite->tmemBytes) b = uint8_t(random());
        }
    }

    BuiltinPipelines& builtin() { return *suite->builtin[GetParam() == 1 ? 0 : 1]; }

    // Words as download() returns them, four per sample, so the first sample of pixel (x, y)
    // starts at (y * Size + x) * samples * 4. Depth uses the same spacing, with the value in the
    // first word.
    struct Result {
        std::vector<uint32_t> color;
        std::vector<uint32_t> depth;
    };

    // Tile 0 read from `gTextures` as a replacement or tile copy: its records and the scale of
    // the texture (tile 0's decoded image, each texel repeated `scale` times on both axes).
    struct CachedTile {
        RDPTileRecord tile;
        GPUTileRecord gpuTile;
        uint32_t scale = 1;
    };

    // Draws the quad with `pipeline` (null: the general pipeline of the key) and reads both targets.
    // `shape` replaces the quad.
    Result draw(const ShaderDescription& key, const RenderPipeline* pipeline, bool textureThroughCache = false,
                const CachedTile* cached = nullptr, const std::vector<Vertex>* shape = nullptr) {
        // Both targets take the test's sample count, which must match the one the pipeline was
        // created for; builtin() and pipelineFrom use the same parameter.
        const uint32_t samples = GetParam();
        auto color = texture(Size, Size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, samples);
        auto depth = texture(Size, Size, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, samples);
        const RenderTexture* attachments[] = {color.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        fbDesc.depthAttachment = depth.get();
        auto framebuffer = device().createFramebuffer(fbDesc);

        // The 7 is the frame number that the noise test passes to noiseReference; change both
        // together.
        const FrameParamsRecord frame{7, 0, 1.0f, 0};
        const RenderIndicesRecord indices{0, 0, 0, 2, 0};
        GPUTileRecord gpuTiles[2] = {};
        for (GPUTileRecord& g : gpuTiles) {
            // As for a replacement: the upper left scaled like the texel, no mask or shift.
            g.tcScale[0] = g.tcScale[1] = g.ulScale[0] = g.ulScale[1] = 1.0f;
            g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
            // Eight texels on either axis, the size of the decoded image at scale 1.
            g.textureDimensions[0] = g.textureDimensions[1] = 8.0f;
            g.textureDimensions[2] = 1.0f;
        }
        // Marks tile 0 to be read from the decoded image in set 1 instead of from texture memory
        // in set 2.
        if (textureThroughCache) {
            gpuTiles[0].flags = 2;
            gpuTiles[0].textureIndex = 0;
        }
        RDPTileRecord tileRecords[2] = {tiles[0], tiles[1]};
        const uint32_t scale = cached != nullptr ? cached->scale : 1;
        // Comes after the settings above on purpose: a cached tile replaces both records of tile 0
        // whole, including anything textureThroughCache has put there. Tile 1 keeps its table
        // values.
        if (cached != nullptr) {
            tileRecords[0] = cached->tile;
            gpuTiles[0] = cached->gpuTile;
        }
        const FramebufferParamsRecord fbParams{{float(Size), float(Size)}, {1, 1}, 0, {}};
        auto frameBuffer = uploadBuffer(&frame, sizeof(frame), RenderBufferFlag::CONSTANT);
        auto rdpBuffer = uploadBuffer(&rdpParams, sizeof(rdpParams), RenderBufferFlag::STORAGE);
        auto tileBuffer = uploadBuffer(tileRecords, sizeof(tileRecords), RenderBufferFlag::STORAGE);
        auto gpuTileBuffer = uploadBuffer(gpuTiles, sizeof(gpuTiles), RenderBufferFlag::STORAGE);
        auto indexBuffer = uploadBuffer(&indices, sizeof(indices), RenderBufferFlag::STORAGE);
        auto paramsBuffer = uploadBuffer(&key, sizeof(key), RenderBufferFlag::STORAGE);
        auto fbParamsBuffer = uploadBuffer(&fbParams, sizeof(fbParams), RenderBufferFlag::CONSTANT);
        // Flag bit 0 decides the position space: clear means pixels, set means clip space. A
        // caller that passes its own shape has to use the space its key asks for.
        const std::vector<Vertex> vertices = shape != nullptr ? *shape : quad((key.flags & 1) == 0, texelsPerPixel(key));
        // Vertices are split into three streams of 4, 2 and 4 floats, one buffer each, in the
        // order in which the vertex buffer views are bound below.
        std::vector<float> positions, uvs, colors;
        for (const Vertex& v : vertices) {
            positions.insert(positions.end(), v.position, v.position + 4);
            uvs.insert(uvs.end(), v.uv, v.uv + 2);
            colors.insert(colors.end(), v.color, v.color + 4);
        }
        auto positionBuffer = uploadBuffer(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
        auto uvBuffer = uploadBuffer(uvs.data(), uvs.size() * 4, RenderBufferFlag::VERTEX);
        auto colorBuffer = uploadBuffer(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);

        auto tmem = texture(4096, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE, 1, RenderTextureDimension::TEXTURE_1D);
        upload(*tmem, RenderFormat::R8_UINT, 4096, 1, suite->tmemBytes.data(), 4096, RenderTextureLayout::SHADER_READ);
        // The decoded image of tile 0 for the texture-cache path.
        const uint32_t side = 8 * scale;
        std::vector<uint8_t> decoded(side * side * 4);
        for (uint32_t y = 0; y < side; y++) {
            for (uint32_t x = 0; x < side; x++) {
                // Integer division repeats texels: at scale 2, columns 0 and 1 show texel 0, and
                // columns 14 and 15 show texel 7.
                const std::array<uint8_t, 4> c = decodedTile0(int(x / scale), int(y / scale));
                std::copy(c.begin(), c.end(), decoded.begin() + (y * side + x) * 4);
            }
        }
        auto cacheTexture = texture(side, side, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE);
        upload(*cacheTexture, RenderFormat::R8G8B8A8_UNORM, side, side, decoded.data(), decoded.size(),
               RenderTextureLayout::SHADER_READ);

        RasterDescriptorSet set0(suite->library.get(), device().getCapabilities().raytracing, &device());
        TextureCacheDescriptorSet set1(&device(), 1);
        TextureCacheDescriptorSet set2(&device(), 1);
        FramebufferDescriptorSet set3(&device());
        set0.get()->setBuffer(set0.FrParams, frameBuffer.get(), sizeof(frame));
        // The first number of a view is the element stride in bytes and has to follow the record's
        // layout: the key's five words give 20, the thirteen words of a GPU tile give 52.
        const RenderBufferStructuredView rdpView{128, 0}, tileView{64, 0}, gpuTileView{52, 0}, indexView{20, 0}, paramsView{20, 0};
        set0.get()->setBuffer(set0.instanceRDPParams, rdpBuffer.get(), sizeof(rdpParams), &rdpView);
        set0.get()->setBuffer(set0.RDPTiles, tileBuffer.get(), sizeof(tileRecords), &tileView);
        set0.get()->setBuffer(set0.GPUTiles, gpuTileBuffer.get(), sizeof(gpuTiles), &gpuTileView);
        set0.get()->setBuffer(set0.instanceRenderIndices, indexBuffer.get(), sizeof(indices), &indexView);
        set0.get()->setBuffer(set0.DynamicRenderParams, paramsBuffer.get(), sizeof(key), &paramsView);
        set1.get()->setTexture(set1.gTextures, cacheTexture.get(), RenderTextureLayout::SHADER_READ);
        set2.get()->setTexture(set2.gTextures, tmem.get(), RenderTextureLayout::SHADER_READ);
        set3.get()->setBuffer(set3.FbParams, fbParamsBuffer.get(), sizeof(fbParams));

        const RasterShader::PipelineCreation state = RasterShader::pipelineState(key, RenderMultisampling());
        // The general pipeline exists in variants for these three bits of fixed-function state;
        // the rest of the key reaches the shader through the parameter buffer.
        if (pipeline == nullptr) pipeline = builtin().getRasterPipeline(state.zCmp, state.zUpd, state.cvgAdd);
        const RasterParamsRecord push{0, {}, {1, 1}, {0, 0}};
        submit([&](RenderCommandList& list) {
            // Both targets must be in their write layouts before the clears, which act on the
            // bound framebuffer and so come after setFramebuffer.
            RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                              {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, RenderColor{ClearColor[0], ClearColor[1], ClearColor[2], ClearColor[3]});
            list.clearDepthStencil(true, false, ClearDepth, 0);
            list.setPipeline(pipeline);
            // The specialised pipelines are created with this same layout, which is why one set of
            // bindings serves them and the general pipeline alike.
            list.setGraphicsPipelineLayout(builtin().rasterPipelineLayout.get());
            list.setGraphicsDescriptorSet(set0.get(), 0);
            list.setGraphicsDescriptorSet(set1.get(), 1);
            list.setGraphicsDescriptorSet(set2.get(), 2);
            list.setGraphicsDescriptorSet(set3.get(), 3);
            list.setGraphicsPushConstants(0, &push);
            const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
            const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            const RenderVertexBufferView views[3] = {{RenderBufferReference(positionBuffer.get()), uint32_t(positions.size() * 4)},
                                                     {RenderBufferReference(uvBuffer.get()), uint32_t(uvs.size() * 4)},
                                                     {RenderBufferReference(colorBuffer.get()), uint32_t(colors.size() * 4)}};
            list.setVertexBuffers(0, views, 3, RasterShader::inputSlots());
            list.drawInstanced(uint32_t(vertices.size()), 1, 0, 0);
            // download() samples both targets in a compute shader and expects SHADER_READ, so the
            // transition happens here and names the compute stage.
            RenderTextureBarrier toRead[] = {{color.get(), RenderTextureLayout::SHADER_READ},
                                             {depth.get(), RenderTextureLayout::SHADER_READ}};
            list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 2);
        });
        Result result;
        result.color = download(*color, Size, Size, false, samples);
        result.depth = download(*depth, Size, Size, false, samples);
        return result;
    }

    // The 8-bit texel (s, t) of tile 0 without a palette.
    static std::array<uint8_t, 4> decodedTile0(int s, int t) {
        const Color c = texelOf(suite->tmemBytes, tiles[0], 0, s, t);
        const float ch[4] = {c.r, c.g, c.b, c.a};
        std::array<uint8_t, 4> out;
        // Multiplying by 255 and rounding undoes the division in texelOf, so the original byte
        // comes back exactly.
        for (int i = 0; i < 4; i++) out[i] = uint8_t(std::lround(ch[i] * 255));
        return out;
    }

    // Pipelines of one key from the unspecialised modules and the given per-stage words.
    std::unique_ptr<RenderPipeline> pipelineFrom(const ShaderDescription& key, const void* vertex, size_t vertexSize,
                                                 const void* pixel, size_t pixelSize, bool specConstants) {
        auto vs = device().createShader(vertex, vertexSize, "VSMain", RenderShaderFormat::SPIRV);
        auto ps = device().createShader(pixel, pixelSize, "PSMain", RenderShaderFormat::SPIRV);
        RasterShader::PipelineCreation c = RasterShader::pipelineState(key, test::forcedMultisampling(GetParam()));
        c.device = &device();
        c.pipelineLayout = builtin().rasterPipelineLayout.get();
        c.vertexShader = vs.get();
        c.pixelShader = ps.get();
        // Constant ids 0 to 4 carry the key's words in this order, the same numbering
        // referenceSpecialize writes into its command. Modules that are already specialised pass
        // false, as their constants are frozen.
        if (specConstants) c.specConstants = {{0, key.omL}, {1, key.omH}, {2, key.ccL}, {3, key.ccH}, {4, key.flags}};
        return RasterShader::createPipeline(c);
    }

    const SpirvModule& moduleOf(uint32_t slot) { return suite->modules.modules[slot]; }
    uint32_t vertexSlot(const ShaderDescription& k) { return (k.flags & 8) ? SpecializationSlot::VertexSmooth : SpecializationSlot::VertexFlat; }
    uint32_t pixelSlot(const ShaderDescription& k) {
        // The multisampled pixel modules go with any count above 1; vertex modules do not depend
        // on the count.
        const bool ms = GetParam() > 1;
        return (k.flags & 8) ? (ms ? SpecializationSlot::PixelSmoothMS : SpecializationSlot::PixelSmooth)
                             : (ms ? SpecializationSlot::PixelFlatMS : SpecializationSlot::PixelFlat);
    }
};

std::unique_ptr<RasterDifferential::Suite> RasterDifferential::suite;

// Runs the reference optimizer's specialisation on a module; empty on failure.
std::vector<uint8_t> referenceSpecialize(const SpirvModule& module, const ShaderDescription& k, const std::string& name) {
    // The process id keeps runs of this test at the same time apart.
    const std::string stem = ::testing::TempDir() + name + "." + std::to_string(getpid());
    const std::string in = stem + ".in.spv", out = stem + ".out.spv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the optimizer opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(module.words), module.wordCount * 4);
    // The passes run in the order given: the defaults are set first, then frozen into ordinary
    // constants, and after that constant propagation and the dead-code passes can remove the
    // branches the key does not take.
    const std::string command = "spirv-opt --target-env=vulkan1.2 --scalar-block-layout --set-spec-const-default-value \"0:" + std::to_string(k.omL) +
                                " 1:" + std::to_string(k.omH) + " 2:" + std::to_string(k.ccL) + " 3:" + std::to_string(k.ccH) +
                                " 4:" + std::to_string(k.flags) +
                                "\" --freeze-spec-const --ccp --eliminate-dead-branches --eliminate-dead-code-aggressive " + in +
                                " -o " + out;
    // A non-zero status, including a shell that cannot find spirv-opt, gives an empty result,
    // which the caller turns into a test failure. The tool has to be on the path for the suite to
    // pass.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Where two results first differ, or nothing.
std::string firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t samples) {
    if (a.size() != b.size()) return "sizes differ";
    for (size_t i = 0; i < a.size(); i++) {
        // Words are compared as bits and not as floats, so 0.0 and -0.0 count as different and
        // equal NaN patterns as the same.
        if (a[i] != b[i]) {
            float fa, fb;
            std::memcpy(&fa, &a[i], 4);
            std::memcpy(&fb, &b[i], 4);
            // For example, word 1030 at four samples is texel 1030 / 16 = 64, reported as 0,4,
            // with word 6 inside it: the third channel of the second sample.
            const size_t texel = i / (4 * samples);
            return "texel " + std::to_string(texel % Size) + "," + std::to_string(texel / Size) + " word " +
                   std::to_string(i % (4 * samples)) + ": " + std::to_string(fa) + " vs " + std::to_string(fb);
        }
    }
    return "";
}

::testing::AssertionResult fullySpecialized(const std::vector<uint8_t>& words, const std::string& name) {
    const std::string problem = test::specializationProblem(words, ::testing::TempDir() + name);
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << problem;
}

TEST_P(RasterDifferential, FourPipelinesDrawIdenticalPixelsAndMatchTheCpuModel) {
    ASSERT_TRUE(suite->modules.parsedAll());
    const uint32_t samples = GetParam();
    for (const test::KeyCase& key : test::keyTable()) {
        SCOPED_TRACE(key.name);
        const ShaderDescription& k = key.description;
        // The general pipeline's result is the common reference: the three others are compared
        // with it bit for bit, which also makes them equal to one another, and the CPU model is
        // compared with it alone.
        const Result uber = draw(k, nullptr);

        RasterShader own(&device(), k, builtin().rasterPipelineLayout.get(), RenderShaderFormat::SPIRV,
                         test::forcedMultisampling(samples), nullptr, suite->modules.modules);
        ASSERT_TRUE(own.built());
        const Result ownResult = draw(k, own.pipeline.get());

        const SpirvModule& vm = moduleOf(vertexSlot(k));
        const SpirvModule& pm = moduleOf(pixelSlot(k));
        // Hands the unspecialised modules to the driver together with the key's words as
        // specialisation constants.
        auto driver = pipelineFrom(k, vm.words, vm.wordCount * 4, pm.words, pm.wordCount * 4, true);
        ASSERT_NE(driver, nullptr);
        const Result driverResult = draw(k, driver.get());

        const std::string name = key.name + "_x" + std::to_string(samples);
        const std::vector<uint8_t> vRef = referenceSpecialize(vm, k, name + "_vs");
        const std::vector<uint8_t> pRef = referenceSpecialize(pm, k, name + "_ps");
        ASSERT_FALSE(vRef.empty());
        ASSERT_FALSE(pRef.empty());
        // The key is already baked into these modules, hence no specialisation constants.
        auto reference = pipelineFrom(k, vRef.data(), vRef.size(), pRef.data(), pRef.size(), false);
        ASSERT_NE(reference, nullptr);
        const Result referenceResult = draw(k, reference.get());

        EXPECT_EQ(firstDifference(ownResult.color, uber.color, samples), "") << "own specialisation vs general";
        EXPECT_EQ(firstDifference(ownResult.depth, uber.depth, samples), "");
        EXPECT_EQ(firstDifference(driverResult.color, uber.color, samples), "") << "driver specialisation vs general";
        EXPECT_EQ(firstDifference(driverResult.depth, uber.depth, samples), "");
        EXPECT_EQ(firstDifference(referenceResult.color, uber.color, samples), "") << "reference optimizer vs general";
        EXPECT_EQ(firstDifference(referenceResult.depth, uber.depth, samples), "");

        std::vector<uint8_t> vOwn, pOwn;
        // Runs the renderer's specialisation once more to get the SPIR-V itself. Matching pixels
        // alone would not show that a module still carries unspecialised parts.
        ASSERT_TRUE(RasterShader::specialize(k, samples, suite->modules.modules, vOwn, pOwn));
        EXPECT_TRUE(fullySpecialized(vOwn, name + "_vs"));
        EXPECT_TRUE(fullySpecialized(pOwn, name + "_ps"));

        // The CPU model, per pixel (every sample of a covered pixel holds the same value).
        int checked = 0;
        for (uint32_t py = 0; py < Size; py++) {
            for (uint32_t px = 0; px < Size; px++) {
                const ModelPixel m = modelPixel(k, suite->tmemBytes, px, py);
                if (!m.known) continue;
                // Points at the pixel's first sample; the other samples are not compared with the
                // model here.
                const size_t at = size_t(py * Size + px) * samples * 4;
                for (int i = 0; i < 4; i++) {
                    const uint32_t got = test::GpuTest::unorm8(uber.color[at + i]);
                    const int expected = int(std::lround(m.color[i] * 255));
                    // One step of tolerance absorbs rounding between the CPU's and the GPU's
                    // arithmetic; the comparisons among the pipelines above allow none.
                    ASSERT_LE(std::abs(int(got) - expected), 1) << "pixel " << px << "," << py << " channel " << i;
                }
                // For four samples the allowed error follows from the slope: 0.6 / 16 = 0.0375 per
                // pixel, so half a pixel is 0.01875, just under 0.02.
                float depth;
                std::memcpy(&depth, &uber.depth[at], 4);
                // Samples lie up to half a pixel from the centre, where the depth slope is 0.6 / Size.
                ASSERT_NEAR(depth, m.depth, samples > 1 ? 0.02 : 1e-5) << "pixel " << px << "," << py;
                checked++;
            }
        }
        // Guards against a model that silently gives up: apart from copy mode and alpha compare 3,
        // all 256 pixels must have been compared.
        if (k.cycleType() != 2 && (k.omL & 3) != 3) {
            EXPECT_EQ(checked, int(Size * Size));
        }
    }
}

// Screen positions carry the screen depth z and the clip w: the depth test must keep the nearer
// of two surfaces however far apart their w are, as the RSP's perspective gives them.
TEST_P(RasterDifferential, TheNearerSurfaceWinsUnderPerspective) {
    // One cycle, shade colour and alpha, opaque depth-tested and depth-writing surface, smooth.
    const ShaderDescription key{test::combinerLow(15, 15, 7, 7, 4, 7, 4, 4, 7, 4), test::combinerHigh(15, 31, 7, 7, 15, 31), 0x0030,
                                0, 8};
    const float nearColor[4] = {0.1f, 0.8f, 0.2f, 1.0f}, farColor[4] = {0.9f, 0.1f, 0.3f, 1.0f};
    auto surface = [](float z, float w, const float* color) {
        std::vector<Vertex> v;
        // Corners are in pixels because the key leaves flag bit 0 clear; the two triangles cover
        // the whole target.
        const float corners[6][2] = {{0, 0}, {float(Size), 0}, {0, float(Size)}, {float(Size), 0}, {float(Size), float(Size)}, {0, float(Size)}};
        for (const auto& c : corners) {
            Vertex vertex{{c[0], c[1], z, w}, {0, 0}, {color[0], color[1], color[2], color[3]}};
            v.push_back(vertex);
        }
        return v;
    };
    // The near surface at w 100 and screen z 0.31, the far one at w 170 and z 0.45 (both in front
    // of the cleared depth), drawn in both orders.
    for (bool nearFirst : {true, false}) {
        std::vector<Vertex> shape = surface(0.31f, 100.0f, nearColor), far = surface(0.45f, 170.0f, farColor);
        // Both surfaces go into one draw of 12 vertices, so their order in the list is the order
        // of drawing. Only a depth test on z can give the same picture both ways.
        shape.insert(nearFirst ? shape.end() : shape.begin(), far.begin(), far.end());
        const Result result = draw(key, nullptr, false, nullptr, &shape);
        const uint32_t samples = GetParam();
        for (uint32_t i = 0; i < Size * Size; i++) {
            for (int c = 0; c < 3; c++) {
                ASSERT_EQ(test::GpuTest::unorm8(result.color[i * samples * 4 + c]), uint32_t(std::lround(nearColor[c] * 255)))
                    << "pixel " << i << (nearFirst ? ", near surface first" : ", far surface first");
            }
            float depth;
            std::memcpy(&depth, &result.depth[i * samples * 4], 4);
            ASSERT_NEAR(depth, 0.31f, 1e-5) << "pixel " << i;
        }
    }
}

TEST_P(RasterDifferential, TileThroughTextureMemoryAndTextureCacheGiveTheSamePixels) {
    const ShaderDescription key{0, 0, 0, 2u << 20, 9};  // copy mode, clip-space positions, smooth
    const Result tmem = draw(key, nullptr, false);
    const Result cache = draw(key, nullptr, true);
    // Colour words must be equal bit for bit in all samples, so the two ways of reading the tile
    // may not differ even by rounding.
    EXPECT_EQ(tmem.color, cache.color);
}

// A tile copy is addressed through its texel mask and shift, in a texture scaled by its texel
// scale; its upper-left corner is scaled only on the axes the copy scales.
TEST_P(RasterDifferential, TileCopyIsAddressedByItsMaskShiftAndScale) {
    const ShaderDescription key{0, 0, 0, 2u << 20, 9};  // copy mode, clip-space positions, smooth
    CachedTile cached;
    cached.tile = tiles[0];
    cached.tile.uls = 8;  // two texels, in quarter texels
    cached.tile.ult = 8;
    // On S the mask 3 and the shift 4 confine the copy to texels 4 to 7; on T the mask 7 and shift
    // 0 keep all eight rows. The 16 by 16 size is the 8 by 8 tile at scale 2.
    cached.gpuTile = {{1, 2}, {2, 2}, {4, 0}, {3, 7}, 0, {16, 16, 1}, 6};
    cached.scale = 2;
    const Result result = draw(key, nullptr, false, &cached);
    const uint32_t samples = GetParam();
    for (uint32_t py = 0; py < Size; py++) {
        for (uint32_t px = 0; px < Size; px++) {
            // Texel coordinates run half a texel per pixel; the S corner 2 counts in copy pixels
            // (one texel), the T corner 2 in texels.
            const int s = int(std::floor((px + 0.5f) * 0.5f - 1)), t = int(std::floor((py + 0.5f) * 0.5f - 2));
            // Pixel (0, 0) has s = floor(0.25 - 1) = -1 and t = floor(0.25 - 2) = -2. Masking
            // turns these into 7 and 6, then S becomes (7 & 3) | 4 = 7, so texel (7, 6) is
            // expected.
            const std::array<uint8_t, 4> expected = decodedTile0(((s & 7) & 3) | 4, t & 7);
            for (int i = 0; i < 4; i++) {
                ASSERT_EQ(test::GpuTest::unorm8(result.color[(py * Size + px) * samples * 4 + i]), expected[i])
                    << px << "," << py << " channel " << i;
            }
        }
    }
}

// The TEA block and linear congruential generator of the noise stages.
std::array<float, 3> noiseReference(uint32_t frameCount, uint32_t renderIndex, uint32_t x, uint32_t y, float strength) {
    // The seed mixes the frame with the pixel's position scaled by the render index. Unsigned
    // arithmetic wraps modulo 2^32 here and in the rounds below, as the algorithm needs.
    uint32_t a = frameCount, b = renderIndex * (y * 65536u + x), sum = 0;
    for (int i = 0; i < 16; i++) {
        sum += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + sum) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + sum) ^ ((a >> 5) + 0x7E95761Eu);
    }
    const float k = 7.0f * strength / 255.0f;
    std::array<float, 3> n;
    uint32_t s = a;
    for (int i = 0; i < 3; i++) {
        s = s * 1664525u + 1013904223u;
        // The low 24 bits divided by 2^24 give a value from 0 up to but not including 1, and a
        // float holds 24 bits exactly. Scaled by k at strength 1, the noise stays below 7 / 255.
        n[i] = float(s & 0xFFFFFF) * (1.0f / 16777216.0f) * k;
    }
    return n;
}

TEST_P(RasterDifferential, NoisePipelinesMatchTheCpuReference) {
    const ShaderDescription key{0, 0, 0, 0, 9};
    const uint32_t samples = GetParam();
    // Must equal the k inside noiseReference at strength 1, since the cases below subtract k or
    // half of it from the noise.
    const float k = 7.0f / 255.0f;
    struct Case {
        const RenderPipeline* pipeline;
        int sign;  // +1 adds max(n - k/2, 0); -1 subtracts max(-(n - k/2), 0); -2 subtracts max(k - n, 0)
    };
    const Case cases[] = {{builtin().postBlendNoiseAddPipeline.get(), 1},
                          {builtin().postBlendNoiseSubPipeline.get(), -1},
                          {builtin().postBlendNoiseSubFullPipeline.get(), -2}};
    for (const Case& c : cases) {
        ASSERT_NE(c.pipeline, nullptr);
        const Result result = draw(key, c.pipeline);
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                // The draw's render index is 0, so b = 0 for every pixel; frame 7.
                const std::array<float, 3> n = noiseReference(7, 0, x, y, 1.0f);
                for (int i = 0; i < 3; i++) {
                    // The add and subtract cases are two halves of one centred noise: n - k / 2
                    // goes to one if positive and to the other if negative, at most 3.5 / 255
                    // either way. The full case subtracts k - n in one go.
                    float v = c.sign == 1 ? std::max(n[i] - k / 2, 0.0f)
                              : c.sign == -1 ? -std::max(-(n[i] - k / 2), 0.0f)
                                             : -std::max(k - n[i], 0.0f);
                    // The pipelines blend onto the target, so the noise is applied to the cleared
                    // colour and not to anything the key's combiner would produce.
                    const float expected = std::clamp(ClearColor[i] + v, 0.0f, 1.0f);
                    const uint32_t got = test::GpuTest::unorm8(result.color[(y * Size + x) * samples * 4 + i]);
                    ASSERT_LE(std::abs(int(got) - int(std::lround(expected * 255))), 1) << x << "," << y << " channel " << i;
                }
                EXPECT_EQ(test::GpuTest::unorm8(result.color[(y * Size + x) * samples * 4 + 3]),
                          uint32_t(std::lround(ClearColor[3] * 255)))
                    << "alpha keeps the target's";
            }
        }
    }
    // The reference itself: with a render index the seed changes from pixel to pixel.
    EXPECT_NE(noiseReference(7, 3, 1, 0, 1.0f), noiseReference(7, 3, 2, 0, 1.0f));
}

// The fixture is written for these two counts: builtin() maps a count other than 1 to the
// four-sample set, and download() has readback shaders for one and four samples. Another count
// needs changes in both.
INSTANTIATE_TEST_SUITE_P(Samples, RasterDifferential, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

}  // namespace
}  // namespace Zaph
