// Decoding of the colour-combiner fields and the analysis of the RDP blender of one draw call,
// shared by the state flush and the inspector.
#pragma once

#include <cstdint>

namespace Zaph {

// The renderer's numbering of what a colour-combiner slot selects.
enum CombinerColorInput : uint8_t {
    C_COMBINED = 0,
    C_TEXEL0 = 1,
    C_TEXEL1 = 2,
    C_PRIMITIVE = 3,
    C_SHADE = 4,
    C_ENVIRONMENT = 5,
    C_KEY_CENTER = 6,
    C_KEY_SCALE = 7,
    C_COMBINED_ALPHA = 8,
    C_TEXEL0_ALPHA = 9,
    C_TEXEL1_ALPHA = 10,
    C_PRIMITIVE_ALPHA = 11,
    C_SHADE_ALPHA = 12,
    C_ENV_ALPHA = 13,
    C_LOD_FRACTION = 14,
    C_PRIM_LOD_FRAC = 15,
    C_NOISE = 16,
    C_K4 = 17,
    C_K5 = 18,
    C_ONE = 19,
    C_ZERO = 20,
};

// The renderer's numbering of what an alpha-combiner slot selects.
enum CombinerAlphaInput : uint8_t {
    A_COMBINED = 0,
    A_TEXEL0 = 1,
    A_TEXEL1 = 2,
    A_PRIMITIVE = 3,
    A_SHADE = 4,
    A_ENVIRONMENT = 5,
    A_LOD_FRACTION = 6,
    A_PRIM_LOD_FRAC = 7,
    A_ONE = 8,
    A_ZERO = 9,
};

// The raw fields of one cycle of the combine words (w0 = the command's high word, w1 = its low
// word), in the order a, b, c, d.
struct CombinerFields {
    uint32_t color[4] = {};
    uint32_t alpha[4] = {};
};

CombinerFields combinerFields(uint32_t w0, uint32_t w1, uint32_t cycle);

// Raw field to input code, per slot.
uint8_t decodeColorA(uint32_t raw);
uint8_t decodeColorB(uint32_t raw);
uint8_t decodeColorC(uint32_t raw);
uint8_t decodeColorD(uint32_t raw);
uint8_t decodeAlphaABD(uint32_t raw);
uint8_t decodeAlphaC(uint32_t raw);

// The input codes of both cycles: [cycle][slot a, b, c, d].
struct CombinerInputs {
    uint8_t color[2][4] = {};
    uint8_t alpha[2][4] = {};
};

CombinerInputs decodeCombinerInputs(uint32_t w0, uint32_t w1);

struct BlenderCycleAnalysis {
    bool passthrough = false;
    bool numeratorCanOverflow = false;
    bool usesFramebufferColor = false;
};

struct BlenderAnalysis {
    BlenderCycleAnalysis cycles[2];
    // Number of cycles whose blend is computed (0, 1 or 2).
    uint32_t cyclesAnalysed = 0;
    // True when the blender can be emulated with fixed-function blending.
    bool simpleEmulation = true;
    // The approximation used for a blender that cannot be emulated simply (0 = none).
    uint32_t approximationMode = 0;
};

// Blender inputs of one cycle from the other-mode low word: P, A, M, B.
struct BlenderInputs {
    uint32_t p = 0, a = 0, m = 0, b = 0;
};

BlenderInputs blenderInputs(uint32_t otherModeL, uint32_t cycle);

BlenderAnalysis analyzeBlender(uint32_t otherModeL, uint32_t otherModeH);

} // namespace Zaph
