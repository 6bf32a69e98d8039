// The Vulkan back end of the render interface. Every Vulkan command goes through the process-wide
// function pointers that volk loads; nothing links against the Vulkan loader.
#pragma once

#include "rhi/vulkan/vulkan_command_list.h"
#include "rhi/vulkan/vulkan_descriptors.h"
#include "rhi/vulkan/vulkan_device.h"
#include "rhi/vulkan/vulkan_interface.h"
#include "rhi/vulkan/vulkan_pipelines.h"
#include "rhi/vulkan/vulkan_queue.h"
#include "rhi/vulkan/vulkan_raytracing.h"
#include "rhi/vulkan/vulkan_resources.h"
#include "rhi/vulkan/vulkan_swapchain.h"
