/*
 * Keeps one Direct3D 12 interface and device for the whole process and records a test frame whose
 * pixels land in a buffer. The first function stores its result in a function-local static, so
 * later calls see the same device or the same skip reason. The second acquires an image, wraps it
 * in a framebuffer and records a clear, an optional draw and a copy, with a layout change before
 * each new use of the image.
 */
#include "rhi/d3d12/tests/d3d12_test_support.h"

#include <gtest/gtest.h>

namespace tarnel {

D3D12TestRuntime &d3d12TestRuntime() {
    static D3D12TestRuntime r = [] {
        D3D12TestRuntime out;
        // Captures what is printed during creation for use in the skip reason. Each path below
        // ends the capture exactly once.
        testing::internal::CaptureStderr();
        out.renderInterface = std::make_unique<D3D12Interface>();
        if (out.renderInterface->dxgiFactory == nullptr) {
            out.skipReason = "no DXGI factory (" + testing::internal::GetCapturedStderr() +
                             "); under Wine it needs a display";
            return out;
        }
        out.device = out.renderInterface->createDevice("");
        if (out.device == nullptr) {
            // Dropped only after the strict attempt has failed, so `relaxed` becomes true only
            // when this second attempt yields a device.
            out.renderInterface->requirements.requireDevice8 = false;
            out.device = out.renderInterface->createDevice("");
            out.relaxed = out.device != nullptr;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (out.device == nullptr) {
            out.skipReason = "no Direct3D 12 device could be made: " + err;
        }
        return out;
    }();
    return r;
}

RecordedSwapChainFrame recordSwapChainFrame(RenderDevice &device, RenderSwapChain &swapChain, RenderCommandList &list,
                                            RenderBuffer &readback, const RenderColor &clear, uint32_t width,
                                            uint32_t height, uint32_t rowLength,
                                            const std::function<void()> &drawOver) {
    RecordedSwapChainFrame frame;
    frame.acquired = swapChain.acquireTexture(nullptr, &frame.index);
    if (!frame.acquired) return frame;
    RenderTexture *image = swapChain.getTexture(frame.index);
    // Here `acquired` is true but `framebuffer` is null, and the list has not been begun, so there
    // is nothing to submit.
    if (image == nullptr) return frame;
    const RenderTexture *colors[] = {image};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    frame.framebuffer = device.createFramebuffer(fbDesc);
    list.begin();
    RenderTextureBarrier write{image, RenderTextureLayout::COLOR_WRITE};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &write, 1);
    list.setFramebuffer(frame.framebuffer.get());
    list.clearColor(0, clear);
    if (drawOver) drawOver();
    RenderTextureBarrier copy{image, RenderTextureLayout::COPY_SOURCE};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &copy, 1);
    // Direct3D 12 aligns footprint rows to 256 bytes, which is 64 pixels of 4 bytes: a width of
    // 100 takes a `rowLength` of 128.
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(&readback, RenderFormat::B8G8R8A8_UNORM, width,
                                                                      height, 1, rowLength),
                           RenderTextureCopyLocation::Subresource(image), 0, 0, 0, nullptr);
    RenderTextureBarrier present{image, RenderTextureLayout::PRESENT};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &present, 1);
    list.end();
    return frame;
}

} // namespace tarnel
