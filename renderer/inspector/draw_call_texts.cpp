/*
 * Turns raw RDP words, combiner fields, projections and transform groups into readable debugger
 * text, and shows that text with ImGui. The functions that return strings or lines make no ImGui
 * calls; the void functions at the end ask them for text and emit it. The local name tables are
 * indexed through a two-bit field, a mask or a size test, so an odd code cannot read past them.
 * Combiner operands are decoded for the name while the raw field number stays beside it. The
 * other-mode texts travel as TextLine records, in display order, to printTextLines.
 */
#include "renderer/inspector/draw_call_texts.h"

#include <cstdio>

#include <imgui.h>

#include "renderer/dl/blender_analysis.h"

namespace Zaph {

namespace {

// The value is shown as signed, so 0xFFFFFFFF reads "Unknown (-1)".
std::string unknown(uint32_t value) { return "Unknown (" + std::to_string(int32_t(value)) + ")"; }

// Builds the text in a 256-byte stack buffer, so anything beyond 255 characters is cut off but
// still terminated. The arguments go on to a C variadic call: pass const char * rather than
// std::string, and keep each type in step with its conversion.
std::string format(const char *fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), fmt, args...);
    return buffer;
}

// Count must stay below 32, since shifting a 32-bit one by 32 is undefined. For example
// bits(0x00100000, 20, 2) shifts down to 1, masks with 3 and returns 1.
uint32_t bits(uint32_t word, uint32_t low, uint32_t count) { return (word >> low) & ((1u << count) - 1); }

// The mask keeps the index within the four names whatever the higher bits hold, here and in the
// two lookups below.
const char *blenderPMText(uint32_t v) {
    static const char *const names[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    return names[v & 3];
}

const char *blenderAText(uint32_t v) {
    static const char *const names[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    return names[v & 3];
}

const char *blenderBText(uint32_t v) {
    static const char *const names[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    return names[v & 3];
}

// Each operand is printed as its name followed by the raw field number, which keeps apart raw
// codes that decode to the same name.
std::string equation(const char *a, uint32_t ra, const char *b, uint32_t rb, const char *c, uint32_t rc, const char *d,
                     uint32_t rd) {
    return format("(%s(%u) - %s(%u)) * %s(%u) + %s(%u)", a, ra, b, rb, c, rc, d, rd);
}

} // namespace

std::string textureFormatText(uint32_t fmt) {
    switch (fmt) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return unknown(fmt);
    }
}

std::string textureSizeText(uint32_t siz) {
    switch (siz) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return unknown(siz);
    }
}

// The mode is a pair of flags, 1 for mirror and 2 for clamp, so 3 is both together and 4 or more
// is unknown.
std::string addressingText(uint32_t mode) {
    switch (mode) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return unknown(mode);
    }
}

// Unlike the texture texts, an unknown kind is shown without its number.
std::string projectionKindText(uint32_t kind) {
    switch (kind) {
    case ProjectionPerspective: return "Perspective";
    case ProjectionOrthographic: return "Orthographic";
    case ProjectionRectangle: return "Rectangle";
    case ProjectionTriangle: return "Triangle";
    default: return "Unknown";
    }
}

std::string drawAttributeText(uint32_t bit) { return DrawAttributeChanges::name(bit); }

// The index is a decoded input code, not the raw combiner field, so the order of the names must
// match what the decodeColor functions return. Codes run from 0 (C_COMBINED) to 20 (C_ZERO); 21
// and above give C_UNKNOWN.
const char *colorInputName(uint32_t code) {
    static const char *const names[] = {
        "C_COMBINED",        "C_TEXEL0",      "C_TEXEL1",      "C_PRIMITIVE",    "C_SHADE",         "C_ENVIRONMENT",
        "C_KEY_CENTER",      "C_KEY_SCALE",   "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
        "C_SHADE_ALPHA",     "C_ENV_ALPHA",   "C_LOD_FRACTION", "C_PRIM_LOD_FRAC", "C_NOISE",         "C_K4",
        "C_K5",              "C_ONE",         "C_ZERO"};
    return code < std::size(names) ? names[code] : "C_UNKNOWN";
}

// Alpha inputs have their own numbering from 0 to 9: code 8 is A_ONE here but C_COMBINED_ALPHA in
// the colour table, so a code must go to the table of its own decoder.
const char *alphaInputName(uint32_t code) {
    static const char *const names[] = {"A_COMBINED", "A_TEXEL0",       "A_TEXEL1",        "A_PRIMITIVE", "A_SHADE",
                                        "A_ENVIRONMENT", "A_LOD_FRACTION", "A_PRIM_LOD_FRAC", "A_ONE",       "A_ZERO"};
    return code < std::size(names) ? names[code] : "A_UNKNOWN";
}

// Each of the four slots has its own decoder, because the same raw number can select different
// inputs in different slots. The fields are in a, b, c, d order, and each is passed twice: decoded
// for the name, then raw.
std::string colorCombinerText(uint32_t w0, uint32_t w1, uint32_t cycle) {
    const CombinerFields f = combinerFields(w0, w1, cycle);
    return equation(colorInputName(decodeColorA(f.color[0])), f.color[0], colorInputName(decodeColorB(f.color[1])),
                    f.color[1], colorInputName(decodeColorC(f.color[2])), f.color[2],
                    colorInputName(decodeColorD(f.color[3])), f.color[3]);
}

// For alpha, the a, b and d slots share one decoder and only c needs another.
std::string alphaCombinerText(uint32_t w0, uint32_t w1, uint32_t cycle) {
    const CombinerFields f = combinerFields(w0, w1, cycle);
    return equation(alphaInputName(decodeAlphaABD(f.alpha[0])), f.alpha[0], alphaInputName(decodeAlphaABD(f.alpha[1])),
                    f.alpha[1], alphaInputName(decodeAlphaC(f.alpha[2])), f.alpha[2],
                    alphaInputName(decodeAlphaABD(f.alpha[3])), f.alpha[3]);
}

std::string framebufferPairLabel(uint32_t pairIndex) { return "Framebuffers #" + std::to_string(pairIndex); }

// Both indices are checked before use. An index outside the workload still gets a label: the kind
// stays 0 and the projection number is printed as given.
std::string projectionLabel(const Workload &workload, uint32_t pairIndex, uint32_t projectionIndex) {
    uint32_t kind = 0;
    if (pairIndex < workload.framebufferPairs.size()) {
        const FramebufferPair &pair = workload.framebufferPairs[pairIndex];
        if (projectionIndex < pair.projections.size()) {
            kind = pair.projections[projectionIndex].kind;
        }
    }
    return projectionKindText(kind) + " #" + std::to_string(projectionIndex);
}

// The casts give each flag the type that %u expects. The order of the arguments must follow the
// names in the format string, as nothing else ties a number to its name.
std::string matrixGroupText(const MatrixGroup &g) {
    return format("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                  "EDIT %u)",
                  g.id, unsigned(g.position), unsigned(g.rotation), unsigned(g.scale), unsigned(g.skew),
                  unsigned(g.perspective), unsigned(g.vertices), unsigned(g.texcoords), unsigned(g.tile),
                  unsigned(g.lookAt), unsigned(g.order), unsigned(g.aspect), unsigned(g.editable));
}

// Returns one string per row, x to w. Even four floats of the largest magnitude take 191
// characters with their signs, decimals and spaces, which fits the buffer of format.
std::vector<std::string> matrixRowTexts(const Matrix4 &m) {
    std::vector<std::string> rows;
    for (int r = 0; r < 4; r++) {
        rows.push_back(format("%f %f %f %f", double(m[r].x), double(m[r].y), double(m[r].z), double(m[r].w)));
    }
    return rows;
}

// Decodes the low word field by field, then describes the blender. The high word is needed too,
// for the cycle type and the blender analysis. Both blender cycles are always listed, so the
// "used" and "computed" counts tell the reader which of them take part.
std::vector<TextLine> otherModeLowLines(uint32_t L, uint32_t H) {
    std::vector<TextLine> lines;
    auto add = [&](std::string text, uint32_t indent = 0) { lines.push_back({indent, std::move(text), {}}); };

    // Two bits give 0 to 3, so four entries cover every index. Value 2 has no mode name but must
    // keep its slot, or 3 would no longer land on G_AC_DITHER.
    static const char *const alphaCompare[] = {"G_AC_NONE", "G_AC_THRESHOLD", "UNKNOWN", "G_AC_DITHER"};
    add(std::string("Alpha compare: ") + alphaCompare[bits(L, 0, 2)]);
    static const char *const coverage[] = {"CVG_DST_CLAMP", "CVG_DST_WRAP", "CVG_DST_FULL", "CVG_DST_SAVE"};
    add(std::string("Coverage destination: ") + coverage[bits(L, 8, 2)]);
    add(format("Coverage multiply alpha: %d", int(bits(L, 12, 1))));
    add(format("Alpha coverage select: %d", int(bits(L, 13, 1))));
    add(format("Color on coverage: %d", int(bits(L, 7, 1))));
    add(format("Anti-aliasing enabled: %d", int(bits(L, 3, 1))));
    add(bits(L, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL");
    add(format("Z compare: %d", int(bits(L, 4, 1))));
    add(format("Z update: %d", int(bits(L, 5, 1))));
    static const char *const zmode[] = {"ZMODE_OPA", "ZMODE_INTER", "ZMODE_XLU", "ZMODE_DEC"};
    add(std::string("Z mode: ") + zmode[bits(L, 10, 2)]);
    const bool forceBlend = bits(L, 14, 1) != 0;
    add(format("Force blender: %d", int(forceBlend)));

    // Cycle type 0 is one-cycle mode and 1 is two-cycle mode. Copy (2) and fill (3) count as using
    // no blender cycles.
    const uint32_t cycleType = bits(H, 20, 2);
    const int cyclesUsed = cycleType == 1 ? 2 : (cycleType == 0 ? 1 : 0);
    // Without force blend the last cycle is not counted as computed: two-cycle mode gives 2 used
    // and 1 computed, one-cycle mode gives 1 used and 0 computed.
    const int cyclesComputed = forceBlend ? cyclesUsed : (cycleType == 1 ? 1 : 0);
    add(format("Blender cycles used: %d", cyclesUsed));
    add(format("Blender cycles computed: %d", cyclesComputed));
    const BlenderAnalysis analysis = analyzeBlender(L, H);
    add(format("Blender simple emulation: %d", int(analysis.simpleEmulation)));
    // The approximation mode here and the findings for each cycle below are listed only when the
    // analysis rules out simple emulation.
    if (!analysis.simpleEmulation) {
        add(format("Blender approximation: %d", int(analysis.approximationMode)));
    }
    for (uint32_t c = 0; c < 2; c++) {
        const BlenderInputs in = blenderInputs(L, c);
        add(format("Cycle #%d:", int(c)));
        add(std::string("P: ") + blenderPMText(in.p), 1);
        add(std::string("M: ") + blenderPMText(in.m), 1);
        add(std::string("A: ") + blenderAText(in.a), 1);
        add(std::string("B: ") + blenderBText(in.b), 1);
        // The blender weighs P by A and M by B, hence this pairing of the four inputs.
        TextLine color{1, format("Color = (%s * %s + %s * %s)", blenderPMText(in.p), blenderAText(in.a),
                                 blenderPMText(in.m), blenderBText(in.b)), {}};
        // Only the last computed cycle shows the division by A + B. With two computed cycles that
        // is cycle 1, with one it is cycle 0; with none the comparison is against -1 and no line
        // gets the suffix.
        if (int(c) == cyclesComputed - 1) {
            color.sameLine = format(" / (%s + %s)", blenderAText(in.a), blenderBText(in.b));
        }
        lines.push_back(color);
        if (!analysis.simpleEmulation) {
            const BlenderCycleAnalysis &a = analysis.cycles[c];
            add(format("Passthrough: %d", int(a.passthrough)), 1);
            add(format("Numerator can overflow: %d", int(a.numeratorCanOverflow)), 1);
            add(format("Uses framebuffer color: %d", int(a.usesFramebufferColor)), 1);
        }
    }
    return lines;
}

// Here add puts the label in text and the value in sameLine, so the two become separate ImGui
// items. The last three entries join both into text and leave sameLine empty.
std::vector<TextLine> otherModeHighLines(uint32_t H) {
    std::vector<TextLine> lines;
    auto add = [&](const char *label, const char *value) { lines.push_back({0, label, value}); };
    static const char *const cycle[] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    add("Cycle type:", cycle[bits(H, 20, 2)]);
    // Filter value 1 has no name, and neither has value 1 of the lookup-table field below; the
    // placeholders keep the later names at their own indices.
    static const char *const filter[] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    add("Texture filtering:", filter[bits(H, 12, 2)]);
    static const char *const detail[] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL", "G_TD_SHARPEN | G_TD_DETAIL"};
    add("Texture detail:", detail[bits(H, 17, 2)]);
    static const char *const lut[] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    add("Texture LUT:", lut[bits(H, 14, 2)]);
    static const char *const alphaDither[] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    add("Alpha Dither:", alphaDither[bits(H, 4, 2)]);
    static const char *const rgbDither[] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    add("RGB Dither:", rgbDither[bits(H, 6, 2)]);
    lines.push_back({0, std::string("Combiner key: ") + (bits(H, 8, 1) ? "G_CK_KEY" : "G_CK_NONE"), {}});
    lines.push_back({0, std::string("Texture LOD: ") + (bits(H, 16, 1) ? "G_TL_LOD" : "G_TL_TILE"), {}});
    lines.push_back({0, std::string("Texture perspective: ") + (bits(H, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE"), {}});
    return lines;
}

// The label goes through "%s" and the value through TextUnformatted, so a percent sign in either
// is shown and not read as a conversion.
void textureFormatName(const char *label, uint32_t fmt) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::TextUnformatted(textureFormatText(fmt).c_str());
}

void textureSizeName(const char *label, uint32_t siz) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::TextUnformatted(textureSizeText(siz).c_str());
}

void addressingLine(const char *label, uint32_t mode) {
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::TextUnformatted(addressingText(mode).c_str());
}

// Indent changes ImGui state that outlives the call, so each Indent needs its Unindent before
// returning.
void printMatrixGroup(const char *label, const MatrixGroup &group) {
    ImGui::Text("%s", label);
    ImGui::Indent();
    ImGui::TextUnformatted(matrixGroupText(group).c_str());
    ImGui::Unindent();
}

void printMatrix(const char *label, const Matrix4 &matrix) {
    ImGui::Text("%s", label);
    ImGui::Indent();
    for (const std::string &row : matrixRowTexts(matrix)) {
        ImGui::TextUnformatted(row.c_str());
    }
    ImGui::Unindent();
}

// Each line raises the indent by its own level and lowers it by the same count afterwards, so
// levels do not add up from line to line and the caller's indentation is restored. An empty
// sameLine emits no second item.
void printTextLines(const std::vector<TextLine> &lines) {
    for (const TextLine &line : lines) {
        for (uint32_t i = 0; i < line.indent; i++) ImGui::Indent();
        ImGui::TextUnformatted(line.text.c_str());
        if (!line.sameLine.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(line.sameLine.c_str());
        }
        for (uint32_t i = 0; i < line.indent; i++) ImGui::Unindent();
    }
}

} // namespace Zaph
