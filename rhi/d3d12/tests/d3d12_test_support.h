// The Direct3D 12 support that Windows test programs share: one render interface and device per
// program, with the reason to skip when the runtime offers none, and a swap-chain frame recorded
// into a read-back buffer.
#pragma once

#include <cstdint>
#include <functional>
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

struct RecordedSwapChainFrame {
    bool acquired = false;
    // Left at UINT32_MAX when the swap chain gives no index.
    uint32_t index = UINT32_MAX;
    // Bound by the recorded commands: it lives until they have run.
    std::unique_ptr<RenderFramebuffer> framebuffer;
};

// Acquires a swap-chain image and, when it is acquired, records into `list` a frame that clears
// it to `clear`, runs `drawOver` (if any) over it, copies its `width` x `height` pixels of
// B8G8R8A8 into `readback` at `rowLength` pixels a row and leaves it ready to present. Submitting
// and presenting are the caller's.
RecordedSwapChainFrame recordSwapChainFrame(RenderDevice &device, RenderSwapChain &swapChain, RenderCommandList &list,
                                            RenderBuffer &readback, const RenderColor &clear, uint32_t width,
                                            uint32_t height, uint32_t rowLength,
                                            const std::function<void()> &drawOver = nullptr);

} // namespace tarnel
