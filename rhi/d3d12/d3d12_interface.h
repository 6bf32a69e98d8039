// Entry to the Direct3D 12 back end of the render interface.
#pragma once

#include <memory>

#include "rhi/render_interface.h"

namespace tarnel {

// The Direct3D 12 interface, or null when this system offers none (the renderer then tries Vulkan).
std::unique_ptr<RenderInterface> CreateD3D12Interface();

// Prints "<call> failed with error code 0x%lX.\n" to standard error.
void reportD3D12Failure(const char *call, uint32_t result);

} // namespace tarnel
