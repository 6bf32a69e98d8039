#include "rhi/d3d12/tests/d3d12_test_support.h"

#include <gtest/gtest.h>

namespace tarnel {

D3D12TestRuntime &d3d12TestRuntime() {
    static D3D12TestRuntime r = [] {
        D3D12TestRuntime out;
        testing::internal::CaptureStderr();
        out.renderInterface = std::make_unique<D3D12Interface>();
        if (out.renderInterface->dxgiFactory == nullptr) {
            out.skipReason = "no DXGI factory (" + testing::internal::GetCapturedStderr() +
                             "); under Wine it needs a display";
            return out;
        }
        out.device = out.renderInterface->createDevice("");
        if (out.device == nullptr) {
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

} // namespace tarnel
