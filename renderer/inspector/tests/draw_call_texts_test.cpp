/*
 * Checks the text the inspector shows for a draw call, from raw mode words, combine words and
 * matrices to finished lines. Many checks hand a raw word straight to a decoding function and
 * compare exact strings, often from a table of cases. The combiner checks instead play a small
 * display list through the interpreter and read the combine words back from the recorded draw
 * call, so the field positions are tested on what a draw really stores. Lists of TextLine are
 * flattened to plain strings, except where a test needs the label, the value or the order of
 * lines.
 */
#include <gtest/gtest.h>

#include "renderer/dl/blender_analysis.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/inspector/draw_call_texts.h"

using namespace Zaph;
using ZaphTest::Harness;
using ZaphTest::List;

namespace {

// The two 32-bit halves of a combine value, in the order in which the combiner functions take
// them.
struct Words {
    uint32_t w0 = 0, w1 = 0;
};

// The combine words of a draw call recorded by the interpreter after a set-combine command.
Words recordedCombine(uint32_t w0Low24, uint32_t w1) {
    Harness h;
    // The family must fit the list below, which closes with the F3DEX2 form of the end command.
    h.useFamily(GBIUCode::F3DEX2);
    List l;
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(0, 0)
        .setCombine(w0Low24, w1)
        .fillRect(0, 0, 64, 64)
        .ex2EndDisplayList();
    h.run(l);
    // The call is submitted by hand before the workload is read. The count of one is checked
    // because the code below takes the first call of the first projection as the rectangle's.
    h.state->submitDrawCall();
    const FramebufferPair &pair = h.state->workload->framebufferPairs[0];
    EXPECT_EQ(pair.drawCallCount, 1u);
    const DrawCall &call = pair.projections[0].drawCalls[0];
    // The stored 64-bit value keeps w0 in its low half and w1 in its high half. For the first
    // equation tested below, the shift by 32 gives back 0xF0038000.
    return {uint32_t(call.combine), uint32_t(call.combine >> 32)};
}

// Flattens lines to two spaces per indent level, the text, then the same-line part with nothing
// put between them. A label without a trailing space therefore runs into its value: "Cycle type:"
// and "G_CYC_COPY" would become "Cycle type:G_CYC_COPY", which is why OtherModeHigh compares those
// two parts separately.
std::vector<std::string> texts(const std::vector<TextLine> &lines) {
    std::vector<std::string> out;
    for (const TextLine &l : lines) out.push_back(std::string(l.indent * 2, ' ') + l.text + l.sameLine);
    return out;
}

// Matches a whole line including its indent: "P: FOG_COLOR" does not find "  P: FOG_COLOR".
bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// Holds the plain value-to-name functions to their tables, including values that have no name.
// Some functions put the number into the fallback ("Unknown (7)"), others give just "Unknown".
// Addressing is a pair of bits, so 3 yields both names joined by a bar.
TEST(DrawCallTexts, ValueTables) {
    struct Case {
        // The functions share one signature, so a pointer to each lets a single table and loop
        // serve them all.
        std::string (*fn)(uint32_t);
        uint32_t value;
        const char *text;
    };
    const Case cases[] = {
        {textureFormatText, 0, "G_IM_FMT_RGBA"}, {textureFormatText, 1, "Unknown (1)"},
        {textureFormatText, 2, "G_IM_FMT_CI"},   {textureFormatText, 3, "G_IM_FMT_IA"},
        {textureFormatText, 4, "G_IM_FMT_I"},    {textureFormatText, 7, "Unknown (7)"},
        {textureSizeText, 0, "G_IM_SIZ_4b"},     {textureSizeText, 1, "G_IM_SIZ_8b"},
        {textureSizeText, 2, "G_IM_SIZ_16b"},    {textureSizeText, 3, "G_IM_SIZ_32b"},
        {addressingText, 0, "G_TX_WRAP"},        {addressingText, 1, "G_TX_MIRROR"},
        {addressingText, 2, "G_TX_CLAMP"},       {addressingText, 3, "G_TX_MIRROR | G_TX_CLAMP"},
        {projectionKindText, 0, "Unknown"},      {projectionKindText, 1, "Perspective"},
        {projectionKindText, 2, "Orthographic"}, {projectionKindText, 3, "Rectangle"},
        {projectionKindText, 4, "Triangle"},     {projectionKindText, 5, "Unknown"},
        {drawAttributeText, 0, "Zero"},          {drawAttributeText, 1, "UID"},
        {drawAttributeText, 2, "Tris"},          {drawAttributeText, 3, "Unknown"},
        {drawAttributeText, 5, "Scissor"},       {drawAttributeText, 7, "Combine"},
        {drawAttributeText, 8, "Texture"},       {drawAttributeText, 9, "OtherMode"},
        {drawAttributeText, 11, "GeometryMode"}, {drawAttributeText, 12, "PrimColor"},
        {drawAttributeText, 13, "EnvColor"},     {drawAttributeText, 14, "FogColor"},
        {drawAttributeText, 15, "FillColor"},    {drawAttributeText, 16, "BlendColor"},
        {drawAttributeText, 18, "Lights"},       {drawAttributeText, 26, "Extended"},
        {drawAttributeText, 21, "Unknown"},      {drawAttributeText, 31, "Unknown"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.fn(c.value), c.text) << c.value;
}

// The index here is the decoded input number, not the raw field of a combine word. The arrays must
// stay in the order of those numbers, and the first number past each end (21 for colour, 10 for
// alpha) must give the unknown name instead of reading beyond the table.
TEST(DrawCallTexts, InputNames) {
    const char *colors[] = {"C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT",
                            "C_KEY_CENTER", "C_KEY_SCALE", "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA",
                            "C_PRIMITIVE_ALPHA", "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION", "C_PRIM_LOD_FRAC",
                            "C_NOISE", "C_K4", "C_K5", "C_ONE", "C_ZERO"};
    for (uint32_t i = 0; i < 21; i++) EXPECT_STREQ(colorInputName(i), colors[i]);
    EXPECT_STREQ(colorInputName(21), "C_UNKNOWN");
    const char *alphas[] = {"A_COMBINED", "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE", "A_SHADE",
                            "A_ENVIRONMENT", "A_LOD_FRACTION", "A_PRIM_LOD_FRAC", "A_ONE", "A_ZERO"};
    for (uint32_t i = 0; i < 10; i++) EXPECT_STREQ(alphaInputName(i), alphas[i]);
    EXPECT_STREQ(alphaInputName(10), "A_UNKNOWN");
}

TEST(DrawCallTexts, FieldDecodingCoversEveryRawValue) {
    // The loop runs to 32 because colour c is the widest field, at five bits. Fields a and b take
    // the low four bits and d the low three, so their values simply repeat. For raw 20, a and b
    // see 4 and decode to 4, c sees 20 and decodes to zero, and d sees 4.
    for (uint32_t raw = 0; raw < 32; raw++) {
        const uint8_t a = decodeColorA(raw & 15), b = decodeColorB(raw & 15), c = decodeColorC(raw), d = decodeColorD(raw & 7);
        // Raw values 0 to 5 mean the same input in each colour slot and decode to themselves; from
        // 6 upwards the slots differ and are checked one by one after the loop.
        if ((raw & 15) <= 5) {
            EXPECT_EQ(a, raw & 15);
            EXPECT_EQ(b, raw & 15);
        }
        if (raw <= 5) {
            EXPECT_EQ(c, raw);
        }
        if (raw >= 16) {
            EXPECT_EQ(c, C_ZERO);
        }
        if ((raw & 15) >= 8) {
            EXPECT_EQ(a, C_ZERO);
            EXPECT_EQ(b, C_ZERO);
        }
        if ((raw & 7) <= 5) {
            EXPECT_EQ(d, raw & 7);
        }
    }
    EXPECT_EQ(decodeColorA(6), C_ONE);
    EXPECT_EQ(decodeColorA(7), C_NOISE);
    EXPECT_EQ(decodeColorB(6), C_KEY_CENTER);
    EXPECT_EQ(decodeColorB(7), C_K4);
    const uint8_t upperC[] = {C_KEY_SCALE, C_COMBINED_ALPHA, C_TEXEL0_ALPHA, C_TEXEL1_ALPHA, C_PRIMITIVE_ALPHA,
                              C_SHADE_ALPHA, C_ENV_ALPHA, C_LOD_FRACTION, C_PRIM_LOD_FRAC, C_K5};
    // The table starts at raw 6, so raw 15 reads entry 9, which is C_K5.
    for (uint32_t raw = 6; raw <= 15; raw++) EXPECT_EQ(decodeColorC(raw), upperC[raw - 6]);
    EXPECT_EQ(decodeColorD(6), C_ONE);
    EXPECT_EQ(decodeColorD(7), C_ZERO);
    EXPECT_EQ(decodeAlphaABD(6), A_ONE);
    EXPECT_EQ(decodeAlphaABD(7), A_ZERO);
    // The c slot of alpha has its own meanings at both ends: raw 0 is the LOD fraction rather than
    // the combined alpha, and raw 6 is the primitive LOD fraction where a, b and d have one.
    EXPECT_EQ(decodeAlphaC(0), A_LOD_FRACTION);
    EXPECT_EQ(decodeAlphaC(3), A_PRIMITIVE);
    EXPECT_EQ(decodeAlphaC(6), A_PRIM_LOD_FRAC);
    EXPECT_EQ(decodeAlphaC(7), A_ZERO);
}

TEST(DrawCallTexts, CombinerEquationsFromRecordedCommands) {
    // Cycle 0: texel 0, nothing subtracted, times shade, no addend.
    const Words ex = recordedCombine((1u << 20) | (4u << 15), (15u << 28) | (7u << 15));
    // The number in brackets is the raw field, not the decoded input. Both zeros here are the same
    // input, yet they print as 15 for b and 7 for d.
    EXPECT_EQ(colorCombinerText(ex.w0, ex.w1, 0), "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");

    // A colour b of 9 decodes to zero and keeps its raw value.
    const Words b9 = recordedCombine(0, 9u << 28);
    EXPECT_EQ(colorCombinerText(b9.w0, b9.w1, 0), "(C_COMBINED(0) - C_ZERO(9)) * C_COMBINED(0) + C_COMBINED(0)");

    // Cycle 1 fields: a = 7 (noise), b = 6 (key centre), c = 15 (K5), d = 6 (one).
    const Words c1 = recordedCombine((7u << 5) | 15u, (6u << 24) | (6u << 6));
    EXPECT_EQ(colorCombinerText(c1.w0, c1.w1, 1), "(C_NOISE(7) - C_KEY_CENTER(6)) * C_K5(15) + C_ONE(6)");

    // Alpha, cycle 0: a = 1, b = 7, c = 0 (LOD fraction), d = 6; cycle 1: a = 3, b = 6, c = 6, d = 2.
    const Words al = recordedCombine((1u << 12) | (0u << 9), (7u << 12) | (6u << 9) | (3u << 21) | (6u << 3) |
                                                                 (6u << 18) | 2u);
    // In w0, cycle 0 has a at bit 12 and c at bit 9. In w1, cycle 0 has b at 12 and d at 9, while
    // cycle 1 has a at 21, c at 18, b at 3 and d at 0.
    EXPECT_EQ(alphaCombinerText(al.w0, al.w1, 0), "(A_TEXEL0(1) - A_ZERO(7)) * A_LOD_FRACTION(0) + A_ONE(6)");
    EXPECT_EQ(alphaCombinerText(al.w0, al.w1, 1), "(A_PRIMITIVE(3) - A_ONE(6)) * A_PRIM_LOD_FRAC(6) + A_TEXEL1(2)");

    // The decoded form is indexed by cycle, then by slot in the order a, b, c, d. Unlike the text
    // it drops the raw value, so b = 15 and d = 7 both come out as C_ZERO.
    const CombinerInputs in = decodeCombinerInputs(ex.w0, ex.w1);
    EXPECT_EQ(in.color[0][0], C_TEXEL0);
    EXPECT_EQ(in.color[0][1], C_ZERO);
    EXPECT_EQ(in.color[0][2], C_SHADE);
    EXPECT_EQ(in.color[0][3], C_ZERO);
}

TEST(DrawCallTexts, OtherModeLowFlags) {
    // Adds up to 0x1E9F. Bits 5, 13 and 14 stay clear, so Z update, alpha coverage select and
    // force blender must read 0 although neighbouring bits are set.
    const uint32_t L = 3u | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 7) | (2u << 8) | (3u << 10) | (1u << 12);
    const auto lines = texts(otherModeLowLines(L, 0));
    for (const char *expected : {"Alpha compare: G_AC_DITHER", "Coverage destination: CVG_DST_FULL",
                                 "Coverage multiply alpha: 1", "Alpha coverage select: 0", "Color on coverage: 1",
                                 "Anti-aliasing enabled: 1", "Z source: G_ZS_PRIM", "Z compare: 1", "Z update: 0",
                                 "Z mode: ZMODE_DEC", "Force blender: 0"}) {
        EXPECT_TRUE(has(lines, expected)) << expected;
    }
    EXPECT_EQ(lines[0], "Alpha compare: G_AC_DITHER");
    // Only the alpha compare field is set, to 2, which has no name; the other fields show their
    // names for zero.
    const auto zero = texts(otherModeLowLines(2, 0));
    EXPECT_EQ(zero[0], "Alpha compare: UNKNOWN");
    EXPECT_TRUE(has(zero, "Z source: G_ZS_PIXEL"));
    EXPECT_TRUE(has(zero, "Z mode: ZMODE_OPA"));
    EXPECT_TRUE(has(zero, "Coverage destination: CVG_DST_CLAMP"));
}

// Checks how many blender cycles a mode uses and computes, and which one gets the tail on its
// colour line. The last used cycle is computed only when the force bit is set: two-cycle mode uses
// 2 and computes 1, or 2 when forced. The tail belongs to the last computed cycle, and copy mode
// has none even when forced.
TEST(DrawCallTexts, BlenderTails) {
    const uint32_t oneCycle = 0, twoCycle = 1u << 20, copy = 2u << 20;
    const uint32_t force = 1u << 14;
    // Cycle 0: P = fog colour, A = shade alpha, M = blend colour, B = one; cycle 1 all zero.
    const uint32_t inputs = (3u << 30) | (2u << 26) | (2u << 22) | (2u << 18);
    struct Case {
        const char *name;
        uint32_t L, H;
        int used, computed;
        int tailCycle; // -1: none
    };
    const Case cases[] = {
        {"2-cycle", inputs, twoCycle, 2, 1, 0},
        {"1-cycle", inputs, oneCycle, 1, 0, -1},
        {"1-cycle forced", inputs | force, oneCycle, 1, 1, 0},
        {"2-cycle forced", inputs | force, twoCycle, 2, 2, 1},
        {"copy forced", inputs | force, copy, 0, 0, -1},
    };
    for (const Case &c : cases) {
        const auto lines = otherModeLowLines(c.L, c.H);
        const auto t = texts(lines);
        EXPECT_TRUE(has(t, "Blender cycles used: " + std::to_string(c.used))) << c.name;
        EXPECT_TRUE(has(t, "Blender cycles computed: " + std::to_string(c.computed))) << c.name;
        int tails = 0;
        // Colour lines do not say which cycle they belong to, so the loop remembers the last cycle
        // heading it passed. This relies on the order of the lines.
        int cycle = -1;
        for (const TextLine &l : lines) {
            if (l.text == "Cycle #0:") cycle = 0;
            if (l.text == "Cycle #1:") cycle = 1;
            // Searching backwards from position 0 is a starts-with test, so "Color on coverage"
            // does not count. The indent is kept outside the text and cannot get in the way.
            if (!l.sameLine.empty() && l.text.rfind("Color = ", 0) == 0) {
                tails++;
                EXPECT_EQ(cycle, c.tailCycle) << c.name;
            }
        }
        EXPECT_EQ(tails, c.tailCycle < 0 ? 0 : 1) << c.name;
    }
    const auto t = texts(otherModeLowLines(inputs, twoCycle));
    // Both cycles are listed although only cycle 0 is computed. Its colour line ends in the
    // divisor, while the line of cycle 1 stops after the sum.
    EXPECT_TRUE(has(t, "Cycle #0:"));
    EXPECT_TRUE(has(t, "  P: FOG_COLOR"));
    EXPECT_TRUE(has(t, "  M: BLEND_COLOR"));
    EXPECT_TRUE(has(t, "  A: SHADE_ALPHA"));
    EXPECT_TRUE(has(t, "  B: ONE"));
    EXPECT_TRUE(has(t, "  Color = (FOG_COLOR * SHADE_ALPHA + BLEND_COLOR * ONE) / (SHADE_ALPHA + ONE)"));
    EXPECT_TRUE(has(t, "  Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)"));
    EXPECT_TRUE(has(t, "Blender simple emulation: 1"));
    // A simple blender gets no approximation line at all, not one with a zero.
    EXPECT_FALSE(has(t, "Blender approximation: 0"));
}

TEST(DrawCallTexts, BlenderAnalysis) {
    const uint32_t twoCycle = 1u << 20, force = 1u << 14;
    // Packs the eight two-bit selectors. Each cycle 1 field sits two bits below its cycle 0
    // partner. For example, p0 = 0, a0 = 0, m0 = 1, b0 = 2 with cycle 1 all zero gives (1 << 22) |
    // (2 << 18) = 0x480000.
    auto mode = [](uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                   uint32_t b1) {
        return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
    };
    struct Case {
        const char *name;
        uint32_t L, H;
        bool simple;
        uint32_t approximation;
    };
    const Case cases[] = {
        {"standard alpha blend", mode(0, 0, 1, 0, 0, 0, 1, 0), 0, true, 0},
        {"memory with B = one, one cycle", mode(0, 0, 1, 2, 0, 0, 0, 0) | force, 0, false, 0},
        {"memory with B = one, two cycles computed one", mode(0, 0, 1, 2, 0, 0, 0, 0), twoCycle, false, 0},
        {"two blended memory cycles", mode(0, 0, 1, 0, 0, 0, 1, 0) | force, twoCycle, false, 1},
        {"fog then memory", mode(3, 0, 1, 0, 0, 0, 1, 0) | force, twoCycle, false, 2},
        {"memory in both, no approximation", mode(1, 0, 1, 0, 0, 0, 1, 2) | force, twoCycle, false, 0},
        {"pass-through cycle 0 reading memory", mode(1, 3, 1, 0, 0, 0, 0, 0) | force, twoCycle, true, 0},
        {"fill mode analyses nothing", mode(0, 0, 1, 2, 0, 0, 1, 2) | force, 3u << 20, true, 0},
    };
    for (const Case &c : cases) {
        const BlenderAnalysis a = analyzeBlender(c.L, c.H);
        EXPECT_EQ(a.simpleEmulation, c.simple) << c.name;
        EXPECT_EQ(a.approximationMode, c.approximation) << c.name;
        const auto t = texts(otherModeLowLines(c.L, c.H));
        EXPECT_TRUE(has(t, std::string("Blender simple emulation: ") + (c.simple ? "1" : "0"))) << c.name;
        // The approximation and passthrough lines must appear exactly when the blender is not
        // simple, so their absence is tested as strictly as their presence.
        EXPECT_EQ(has(t, "Blender approximation: " + std::to_string(c.approximation)), !c.simple) << c.name;
        EXPECT_EQ(has(t, "  Passthrough: 0") || has(t, "  Passthrough: 1"), !c.simple) << c.name;
    }
    // With b fixed at one the two weights can add up to more than one: at an alpha of 0.5 and both
    // colours at 1, the numerator is 1.5.
    const BlenderAnalysis a = analyzeBlender(mode(0, 0, 1, 2, 0, 0, 0, 0) | force, 0);
    EXPECT_FALSE(a.cycles[0].passthrough);
    EXPECT_TRUE(a.cycles[0].numeratorCanOverflow);
    EXPECT_TRUE(a.cycles[0].usesFramebufferColor);
}

// Walks each two-bit field of the high word through its four values with the rest of the word at
// zero, then tests the one-bit flags both off and on.
TEST(DrawCallTexts, OtherModeHigh) {
    struct Case {
        uint32_t H;
        const char *label;
        const char *value;
    };
    const Case cases[] = {
        {0u << 20, "Cycle type:", "G_CYC_1CYCLE"},   {1u << 20, "Cycle type:", "G_CYC_2CYCLE"},
        {2u << 20, "Cycle type:", "G_CYC_COPY"},     {3u << 20, "Cycle type:", "G_CYC_FILL"},
        {0u << 12, "Texture filtering:", "G_TF_POINT"}, {1u << 12, "Texture filtering:", "Unknown"},
        {2u << 12, "Texture filtering:", "G_TF_BILERP"}, {3u << 12, "Texture filtering:", "G_TF_AVERAGE"},
        {0u << 17, "Texture detail:", "G_TD_CLAMP"}, {1u << 17, "Texture detail:", "G_TD_SHARPEN"},
        {2u << 17, "Texture detail:", "G_TD_DETAIL"}, {3u << 17, "Texture detail:", "G_TD_SHARPEN | G_TD_DETAIL"},
        {0u << 14, "Texture LUT:", "G_TT_NONE"},     {1u << 14, "Texture LUT:", "Unknown"},
        {2u << 14, "Texture LUT:", "G_TT_RGBA16"},   {3u << 14, "Texture LUT:", "G_TT_IA16"},
        {0u << 4, "Alpha Dither:", "G_AD_PATTERN"},  {1u << 4, "Alpha Dither:", "G_AD_NOTPATTERN"},
        {2u << 4, "Alpha Dither:", "G_AD_NOISE"},    {3u << 4, "Alpha Dither:", "G_AD_DISABLE"},
        {0u << 6, "RGB Dither:", "G_CD_MAGICSQ"},    {1u << 6, "RGB Dither:", "G_CD_BAYER"},
        {2u << 6, "RGB Dither:", "G_CD_NOISE"},      {3u << 6, "RGB Dither:", "G_CD_DISABLE"},
    };
    for (const Case &c : cases) {
        // Without this flag a missing or renamed label would pass unnoticed, since the comparison
        // inside the loop would never run.
        bool found = false;
        for (const TextLine &l : otherModeHighLines(c.H)) {
            if (l.text == c.label) {
                found = true;
                EXPECT_EQ(l.sameLine, c.value) << c.label << " " << std::hex << c.H;
            }
        }
        EXPECT_TRUE(found) << c.label;
    }
    const auto off = texts(otherModeHighLines(0));
    EXPECT_TRUE(has(off, "Combiner key: G_CK_NONE"));
    EXPECT_TRUE(has(off, "Texture LOD: G_TL_TILE"));
    EXPECT_TRUE(has(off, "Texture perspective: G_TP_NONE"));
    // Bit 8 is the combiner key, bit 16 the texture LOD and bit 19 the perspective flag.
    const auto on = texts(otherModeHighLines((1u << 8) | (1u << 16) | (1u << 19)));
    EXPECT_TRUE(has(on, "Combiner key: G_CK_KEY"));
    EXPECT_TRUE(has(on, "Texture LOD: G_TL_LOD"));
    EXPECT_TRUE(has(on, "Texture perspective: G_TP_PERSP"));
}

TEST(DrawCallTexts, LabelsAndMatrices) {
    EXPECT_EQ(framebufferPairLabel(3), "Framebuffers #3");
    Workload w;
    w.framebufferPairs.resize(1);
    w.framebufferPairs[0].projections.resize(4);
    const uint32_t kinds[] = {ProjectionOrthographic, ProjectionOrthographic, ProjectionOrthographic, 0};
    for (int i = 0; i < 4; i++) w.framebufferPairs[0].projections[i].kind = kinds[i];
    // The number is the projection's index within its pair, not a count per kind. A kind of 0
    // still gets its number, and pair 5, which does not exist here, yields an unknown label
    // instead of a read out of range.
    EXPECT_EQ(projectionLabel(w, 0, 2), "Orthographic #2");
    EXPECT_EQ(projectionLabel(w, 0, 3), "Unknown #3");
    EXPECT_EQ(projectionLabel(w, 5, 0), "Unknown #0");

    MatrixGroup g;
    g.id = 0xABC;
    // Each field gets a different value so that two swapped fields would show in the text.
    g.position = 1, g.rotation = 2, g.scale = 3, g.skew = 4, g.perspective = 5, g.vertices = 6, g.texcoords = 7;
    g.tile = 8, g.lookAt = 9, g.order = 10, g.aspect = 11, g.editable = 12;
    EXPECT_EQ(matrixGroupText(g),
              "0x00000ABC (POS 1 ROT 2 SCA 3 SKEW 4 PERSP 5 VERT 6 TC 7 TILE 8 LOOKAT 9 ORDER 10 ASPECT 11 EDIT 12)");

    Matrix4 m = Matrix4::identity();
    // Element 3 is the last row and x its first column, so the value tells a row-wise print from a
    // transposed one.
    m[3].x = 2.5f;
    const auto rows = matrixRowTexts(m);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(rows[3], "2.500000 0.000000 0.000000 1.000000");
}
