// Readable texts for the raw RDP and RSP state of recorded draw calls, as the debugger shows them:
// plain functions returning strings, and a thin layer that shows them with ImGui.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/draw_data.h"
#include "renderer/math/matrix.h"

namespace Zaph {

// The debugger's record of a transform group (id and flag bytes).
using MatrixGroup = TransformGroup;

// One line of a text block: its indent level, its text and what follows on the same line.
struct TextLine {
    uint32_t indent = 0;
    std::string text;
    std::string sameLine;

    bool operator==(const TextLine &o) const = default;
};

std::string textureFormatText(uint32_t fmt);
std::string textureSizeText(uint32_t siz);
std::string addressingText(uint32_t mode);
std::string projectionKindText(uint32_t kind);
std::string drawAttributeText(uint32_t bit);
const char *colorInputName(uint32_t code);
const char *alphaInputName(uint32_t code);
// The equation of one cycle: "(a(raw) - b(raw)) * c(raw) + d(raw)".
std::string colorCombinerText(uint32_t w0, uint32_t w1, uint32_t cycle);
std::string alphaCombinerText(uint32_t w0, uint32_t w1, uint32_t cycle);
std::string framebufferPairLabel(uint32_t pairIndex);
std::string projectionLabel(const Workload &workload, uint32_t pairIndex, uint32_t projectionIndex);
std::string matrixGroupText(const MatrixGroup &group);
std::vector<std::string> matrixRowTexts(const Matrix4 &matrix);

// The other-mode blocks: low word lines (with the blender) and high word lines.
std::vector<TextLine> otherModeLowLines(uint32_t otherModeL, uint32_t otherModeH);
std::vector<TextLine> otherModeHighLines(uint32_t otherModeH);

// ImGui output (call inside a window).
void textureFormatName(const char *label, uint32_t fmt);
void textureSizeName(const char *label, uint32_t siz);
void addressingLine(const char *label, uint32_t mode);
void printMatrixGroup(const char *label, const MatrixGroup &group);
void printMatrix(const char *label, const Matrix4 &matrix);
void printTextLines(const std::vector<TextLine> &lines);

} // namespace Zaph
