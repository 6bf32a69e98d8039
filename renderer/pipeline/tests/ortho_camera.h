// The camera of the frame pipeline's GPU test lists: at `matrices` an identity modelview and an
// orthographic projection over (-128, 128), at `viewport` the viewport of a 320 x 240 screen, so
// that object (-128, 128) lands on the top-left corner and (128, -128) on the bottom-right one.
#pragma once

#include <cstdint>

#include "renderer/dl/tests/harness.h"

namespace Zaph::test {

inline void writeOrthoCamera(ZaphTest::Harness &h, uint32_t matrices, uint32_t viewport) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float ortho[16] = {1 / 128.0f, 0, 0, 0, 0, 1 / 128.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1};
    h.ram.fixedMatrix(matrices, identity);
    h.ram.fixedMatrix(matrices + 0x40, ortho);
    const int16_t scale[3] = {640, 480, 511}, translate[3] = {640, 480, 511};
    h.ram.viewport(viewport, scale, translate);
}

} // namespace Zaph::test
