// The Direct3D 12 back end of the render interface (Windows builds).
#pragma once

#include "rhi/d3d12/d3d12_command_list.h"
#include "rhi/d3d12/d3d12_descriptors.h"
#include "rhi/d3d12/d3d12_device.h"
#include "rhi/d3d12/d3d12_pipelines.h"
#include "rhi/d3d12/d3d12_queue.h"
#include "rhi/d3d12/d3d12_raytracing.h"
#include "rhi/d3d12/d3d12_resources.h"
#include "rhi/d3d12/d3d12_swapchain.h"
