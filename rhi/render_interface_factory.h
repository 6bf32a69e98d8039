// Creation of a render interface for a graphics API, the one place that sees both back ends.
#pragma once

#include <memory>

#include "rhi/render_interface.h"

namespace tarnel {

enum class RenderBackend { D3D12, Vulkan };

// The back end's interface, or null when it cannot be made here (Direct3D 12 outside Windows).
std::unique_ptr<RenderInterface> CreateRenderInterface(RenderBackend backend);

} // namespace tarnel
