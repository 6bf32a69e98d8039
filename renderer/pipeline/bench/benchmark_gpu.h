// The software Vulkan device the frame pipeline's benchmarks run on (null device when none).
#pragma once

#include <memory>

#include "rhi/vulkan/vulkan_backend.h"

namespace ZaphBench {

struct Gpu {
    std::unique_ptr<tarnel::RenderInterface> renderInterface;
    std::unique_ptr<tarnel::RenderDevice> device;
    Gpu() {
        renderInterface = tarnel::CreateVulkanInterface();
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice("");
        }
    }
};

} // namespace ZaphBench
