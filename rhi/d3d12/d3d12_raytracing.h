// Ray-tracing pipelines as state objects.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rhi/d3d12/d3d12_pipelines.h"

namespace tarnel {

// Holds a DXR state object beside the tables that turn a program name into its shader identifier.
class D3D12RaytracingPipeline : public D3D12Pipeline {
public:
    ID3D12StateObject *stateObject = nullptr;
    // A second COM interface of stateObject, the one D3D12 serves shader identifiers from.
    ID3D12StateObjectProperties *stateObjectProperties = nullptr;
    // Wide because D3D12 takes export names as LPCWSTR, whereas nameProgramMap is keyed by narrow
    // strings.
    std::vector<std::wstring> exportNames;
    std::map<std::string, RenderPipelineProgram> nameProgramMap;
    std::vector<uint8_t> programShaderIdentifiers;
    const D3D12PipelineLayout *pipelineLayout = nullptr;

    D3D12RaytracingPipeline(D3D12Device *device, const RenderRaytracingPipelineDesc &desc,
                            const RenderPipeline *previousPipeline);
    ~D3D12RaytracingPipeline() override;
    void setName(const std::string &name) const override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
};

} // namespace tarnel
