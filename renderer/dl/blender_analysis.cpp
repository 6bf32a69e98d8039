/*
 * Unpacks combiner and blender mode words and judges whether a blender setup qualifies for simple
 * emulation. Combiner words are split into raw fields for a cycle, then mapped to shared input
 * codes by a decoder for each operand position, since the same raw number can mean different
 * inputs there. The blender side extracts the inputs of both cycles, classifies the cycles that
 * count, and combines those findings into simpleEmulation and an approximation mode.
 */
#include "renderer/dl/blender_analysis.h"

namespace Zaph {

namespace {

uint32_t bits(uint32_t word, uint32_t low, uint32_t count) { return (word >> low) & ((1u << count) - 1); }

} // namespace

CombinerFields combinerFields(uint32_t w0, uint32_t w1, uint32_t cycle) {
    CombinerFields f;
    // The two cycles' fields are interleaved across both words. For w0 = 0x127E24 and w1 =
    // 0xFFFFF9FC, the first cycle's raw colour fields are 1, 15, 4 and 7.
    if (cycle == 0) {
        f.color[0] = bits(w0, 20, 4);
        f.color[1] = bits(w1, 28, 4);
        f.color[2] = bits(w0, 15, 5);
        f.color[3] = bits(w1, 15, 3);
        f.alpha[0] = bits(w0, 12, 3);
        f.alpha[1] = bits(w1, 12, 3);
        f.alpha[2] = bits(w0, 9, 3);
        f.alpha[3] = bits(w1, 9, 3);
    } else {
        f.color[0] = bits(w0, 5, 4);
        f.color[1] = bits(w1, 24, 4);
        f.color[2] = bits(w0, 0, 5);
        f.color[3] = bits(w1, 6, 3);
        f.alpha[0] = bits(w1, 21, 3);
        f.alpha[1] = bits(w1, 3, 3);
        f.alpha[2] = bits(w1, 18, 3);
        f.alpha[3] = bits(w1, 0, 3);
    }
    return f;
}

uint8_t decodeColorA(uint32_t raw) {
    if (raw <= 5) return uint8_t(raw);
    if (raw == 6) return C_ONE;
    if (raw == 7) return C_NOISE;
    // The field is four bits wide, so 8 to 15 all land here.
    return C_ZERO;
}

uint8_t decodeColorB(uint32_t raw) {
    if (raw <= 5) return uint8_t(raw);
    if (raw == 6) return C_KEY_CENTER;
    if (raw == 7) return C_K4;
    return C_ZERO;
}

uint8_t decodeColorC(uint32_t raw) {
    static constexpr uint8_t upper[] = {C_KEY_SCALE,       C_COMBINED_ALPHA, C_TEXEL0_ALPHA, C_TEXEL1_ALPHA,
                                        C_PRIMITIVE_ALPHA, C_SHADE_ALPHA,    C_ENV_ALPHA,    C_LOD_FRACTION,
                                        C_PRIM_LOD_FRAC,   C_K5};
    if (raw <= 5) return uint8_t(raw);
    // Ten entries cover raw values 6 to 15, so 7 picks C_COMBINED_ALPHA; 16 to 31 fall through to
    // zero.
    if (raw <= 15) return upper[raw - 6];
    return C_ZERO;
}

uint8_t decodeColorD(uint32_t raw) {
    if (raw <= 5) return uint8_t(raw);
    if (raw == 6) return C_ONE;
    return C_ZERO;
}

uint8_t decodeAlphaABD(uint32_t raw) {
    if (raw <= 5) return uint8_t(raw);
    if (raw == 6) return A_ONE;
    return A_ZERO;
}

uint8_t decodeAlphaC(uint32_t raw) {
    // Zero needs its own case before the pass-through range, because in this position it selects
    // the LOD fraction.
    if (raw == 0) return A_LOD_FRACTION;
    if (raw <= 5) return uint8_t(raw);
    if (raw == 6) return A_PRIM_LOD_FRAC;
    return A_ZERO;
}

CombinerInputs decodeCombinerInputs(uint32_t w0, uint32_t w1) {
    CombinerInputs in;
    for (uint32_t c = 0; c < 2; c++) {
        const CombinerFields f = combinerFields(w0, w1, c);
        in.color[c][0] = decodeColorA(f.color[0]);
        in.color[c][1] = decodeColorB(f.color[1]);
        in.color[c][2] = decodeColorC(f.color[2]);
        in.color[c][3] = decodeColorD(f.color[3]);
        in.alpha[c][0] = decodeAlphaABD(f.alpha[0]);
        in.alpha[c][1] = decodeAlphaABD(f.alpha[1]);
        in.alpha[c][2] = decodeAlphaC(f.alpha[2]);
        in.alpha[c][3] = decodeAlphaABD(f.alpha[3]);
    }
    return in;
}

BlenderInputs blenderInputs(uint32_t otherModeL, uint32_t cycle) {
    if (cycle == 0) {
        return {bits(otherModeL, 30, 2), bits(otherModeL, 26, 2), bits(otherModeL, 22, 2), bits(otherModeL, 18, 2)};
    }
    // The second cycle's fields each sit two bits below those of the first.
    return {bits(otherModeL, 28, 2), bits(otherModeL, 24, 2), bits(otherModeL, 20, 2), bits(otherModeL, 16, 2)};
}

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH) {
    BlenderAnalysis r;
    const uint32_t cycleType = bits(otherModeH, 20, 2);
    const bool forceBlend = (otherModeL & (1u << 14)) != 0;
    // With bit 14 set, cycle type 1 analyses two cycles and type 0 one. Without it, type 1 still
    // analyses its first cycle and type 0 none. Types 2 and 3 analyse none either way.
    if (forceBlend) {
        r.cyclesAnalysed = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
    } else {
        r.cyclesAnalysed = cycleType == 1 ? 1 : 0;
    }

    const BlenderInputs in[2] = {blenderInputs(otherModeL, 0), blenderInputs(otherModeL, 1)};
    for (uint32_t c = 0; c < r.cyclesAnalysed; c++) {
        BlenderCycleAnalysis &a = r.cycles[c];
        a.passthrough = in[c].a == 3 || in[c].b == 3 || (in[c].p == in[c].m && in[c].b == 0);
        // Reads the passthrough result, so it has to come after it.
        a.numeratorCanOverflow = !a.passthrough && in[c].b != 0;
        a.usesFramebufferColor = in[c].p == 1 || in[c].m == 1;
    }

    const BlenderCycleAnalysis &c0 = r.cycles[0];
    const BlenderCycleAnalysis &c1 = r.cycles[1];
    const bool cycle0Blocks = c0.numeratorCanOverflow && c0.usesFramebufferColor;
    if (r.cyclesAnalysed < 2) {
        r.simpleEmulation = !cycle0Blocks;
        r.approximationMode = 0;
        return r;
    }
    // The first cycle rules out simple emulation as soon as it uses the framebuffer colour without
    // being a passthrough; the second does so only if its numerator can also overflow.
    r.simpleEmulation = !(cycle0Blocks || (c0.usesFramebufferColor && !c0.passthrough) ||
                          (c1.numeratorCanOverflow && c1.usesFramebufferColor));
    if (!r.simpleEmulation) {
        const BlenderInputs &b0 = in[0];
        const BlenderInputs &b1 = in[1];
        // This exact match must be tested first, because it also satisfies the wider condition
        // below. With otherModeL 0x504000 and otherModeH 0x100000 both cycles have m = 1 and the
        // rest 0, which gives mode 1.
        if (b0.p == 0 && b0.a == 0 && b0.m == 1 && b0.b == 0 && b1.p == 0 && b1.a == 0 && b1.m == 1 && b1.b == 0) {
            r.approximationMode = 1;
        } else if (b0.p != 1 && b0.m == 1 && b0.b == 0 && b1.p == 0 && b1.m == 1 && b1.b == 0) {
            r.approximationMode = 2;
        }
    }
    return r;
}

} // namespace Zaph
