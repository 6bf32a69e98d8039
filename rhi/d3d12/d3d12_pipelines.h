// Pipeline layouts (root signatures), shaders (bytecode copies) and compute and graphics pipelines.
#pragma once

#include <string>
#include <vector>

#include "rhi/d3d12/d3d12_layouts.h"
#include "rhi/d3d12/d3d12_resources.h"

namespace tarnel {

// A null rootSignature marks a layout that can't be used, which is why usableLayout filters on it
// before a pipeline takes the pointer.
class D3D12PipelineLayout : public RenderPipelineLayout {
public:
    D3D12Device *device = nullptr;
    ID3D12RootSignature *rootSignature = nullptr;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // Indexed by set number and holding the root parameter of that set's view table. The shader
    // binding table code skips an index that isn't below rootParameterCount, so such a value means
    // no table; setSamplerRootIndex follows the same rule.
    std::vector<uint32_t> setViewRootIndex;
    std::vector<uint32_t> setSamplerRootIndex;
    std::vector<RootDescriptorEntry> rootDescriptors;
    uint32_t setCount = 0;
    uint32_t rootParameterCount = 0;

    D3D12PipelineLayout(D3D12Device *device, const RenderPipelineLayoutDesc &desc);
    ~D3D12PipelineLayout() override;
};

class D3D12Shader : public RenderShader {
public:
    // A ray tracing pipeline points its DXIL library at these bytes, so they must stay unchanged
    // while it is being created.
    std::vector<uint8_t> d3d;
    std::string entryPointName;
    D3D12Device *device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    D3D12Shader(D3D12Device *device, const void *data, uint64_t size, const char *entryPointName,
                RenderShaderFormat format);
};

class D3D12Pipeline : public RenderPipeline {
public:
    enum class Type { Unknown = 0, Compute = 1, Graphics = 2, Raytracing = 3 };

    D3D12Device *device = nullptr;
    // Tested after a static_cast from RenderPipeline, so it must match the real class.
    Type type = Type::Unknown;

    D3D12Pipeline(D3D12Device *device, Type type) : device(device), type(type) {}
};

class D3D12ComputePipeline : public D3D12Pipeline {
public:
    ID3D12PipelineState *d3d = nullptr;

    D3D12ComputePipeline(D3D12Device *device, const RenderComputePipelineDesc &desc);
    ~D3D12ComputePipeline() override;
    void setName(const std::string &name) const override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
};

class D3D12GraphicsPipeline : public D3D12Pipeline {
public:
    ID3D12PipelineState *d3d = nullptr;
    std::vector<RenderInputSlot> inputSlots;
    // D3D12 pipeline state holds only the topology class, and the exact topology is command list
    // state, as is the stencil reference, so both are kept beside the object.
    D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    uint32_t stencilReference = 0;

    D3D12GraphicsPipeline(D3D12Device *device, const RenderGraphicsPipelineDesc &desc);
    ~D3D12GraphicsPipeline() override;
    void setName(const std::string &name) const override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
};

// The layout when it has its root signature, else null.
const D3D12PipelineLayout *usableLayout(const RenderPipelineLayout *layout);

} // namespace tarnel
