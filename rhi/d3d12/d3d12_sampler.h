// The Direct3D 12 sampler: a sampler description kept for descriptor writes and static samplers.
#pragma once

#include "rhi/d3d12/d3d12_headers.h"
#include "rhi/render_interface.h"

namespace tarnel {

class D3D12Device;

class D3D12Sampler : public RenderSampler {
public:
    D3D12Sampler(D3D12Device *device, const RenderSamplerDesc &desc);

    D3D12_SAMPLER_DESC samplerDesc = {};
    D3D12Device *device = nullptr;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;
};

} // namespace tarnel
