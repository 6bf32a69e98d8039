/*
 * Translates a sampler description once, at construction, and keeps the result with the border
 * colour and visibility.
 */
#include "rhi/d3d12/d3d12_sampler.h"

#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

D3D12Sampler::D3D12Sampler(D3D12Device *device, const RenderSamplerDesc &desc)
    : samplerDesc(toSamplerDesc(desc)), device(device), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

} // namespace tarnel
