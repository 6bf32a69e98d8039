/*
 * Maps a backend value to that back end's creation call and passes its result through; an unlisted
 * value gives null.
 */
#include "rhi/render_interface_factory.h"

#include "rhi/d3d12/d3d12_interface.h"
#include "rhi/vulkan/vulkan_interface.h"

namespace tarnel {

std::unique_ptr<RenderInterface> CreateRenderInterface(RenderBackend backend) {
    switch (backend) {
        case RenderBackend::D3D12: return CreateD3D12Interface();
        case RenderBackend::Vulkan: return CreateVulkanInterface();
    }
    return nullptr;
}

} // namespace tarnel
