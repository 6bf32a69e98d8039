// Where the game image lands in the window: the largest centred rectangle of the image's aspect
// that fits the swap chain, as a viewport and a rounded scissor.
#pragma once

#include <cstdint>

#include "renderer/guest/vi.h"
#include "renderer/math/vector.h"
#include "rhi/render_types.h"

namespace tarnel {
class RenderSwapChain;
}

namespace Zaph {

// The fit for a window of the given size. A view rectangle with a dimension that is not positive
// is taken as 480 x 360.
void computePresentViewport(uint32_t windowWidth, uint32_t windowHeight, const VI &vi, const Float4 &scale,
                            uint32_t factor, bool removeBlackBorders, tarnel::RenderViewport &viewport,
                            tarnel::RenderRect &scissor);
// The same for the swap chain's current size.
void computePresentViewport(const tarnel::RenderSwapChain &swapChain, const VI &vi, const Float4 &scale,
                            uint32_t factor, bool removeBlackBorders, tarnel::RenderViewport &viewport,
                            tarnel::RenderRect &scissor);

} // namespace Zaph
