// The Direct3D 12 runtime that Windows test programs share: one render interface and device per
// program, with the reason to skip when the runtime offers none.
#pragma once

#include <memory>
#include <string>

#include "rhi/d3d12/d3d12_backend.h"

namespace tarnel {

struct D3D12TestRuntime {
    std::unique_ptr<D3D12Interface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    // The device was made without the newer device interface (Wine's runtime offers only the
    // first one, at feature level 11_0): the paths that need no DXIL still run.
    bool relaxed = false;
    std::string skipReason;
};

// Made on the first call: without a DXGI factory (Wine without a display) or a device, `device`
// is null and `skipReason` says why.
D3D12TestRuntime &d3d12TestRuntime();

} // namespace tarnel
