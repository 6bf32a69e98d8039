// Pipeline layouts, shaders and compute and graphics pipelines.
#include <cstdio>
#include <cstring>

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

// Gives null both for no layout and for one whose root signature could not be made, so the
// pipeline constructors need a single test. The cast is unchecked: the layout must come from this
// back end.
const D3D12PipelineLayout *usableLayout(const RenderPipelineLayout *layout) {
    const auto *d3d12Layout = static_cast<const D3D12PipelineLayout *>(layout);
    return d3d12Layout != nullptr && d3d12Layout->rootSignature != nullptr ? d3d12Layout : nullptr;
}

namespace {

// The result points into the shader's own storage, so the shader must live until the pipeline has
// been created. A null shader and one without code both give length 0, which the constructors test
// for.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader *shader) {
    const auto *d3d12Shader = static_cast<const D3D12Shader *>(shader);
    if (d3d12Shader == nullptr || d3d12Shader->d3d.empty()) return {nullptr, 0};
    return {d3d12Shader->d3d.data(), d3d12Shader->d3d.size()};
}

// The result the runtime gives for a pipeline without the shader its kind requires; some runtimes
// accept such a description and fail later when it is used, so it is refused here.
constexpr HRESULT MissingShader = E_INVALIDARG;

// A pipeline whose creation failed has no state object, so naming it does nothing.
void setPipelineName(ID3D12PipelineState *state, const std::string &name) {
    if (state != nullptr) state->SetName(Utf8ToUtf16(name).c_str());
}

} // namespace

// Builds the parameters, keeps what is needed after construction, then serialises and creates the
// root signature. Failure is not thrown: the object remains without a root signature, and
// usableLayout then treats it as no layout.
D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device *device, const RenderPipelineLayoutDesc &desc) : device(device) {
    const RootSignatureLayout layout = buildRootSignatureLayout(desc);
    // Copied because `layout` is local and ends with the constructor.
    pushConstantRanges = layout.pushConstantRanges;
    setViewRootIndex = layout.setViewRootIndex;
    setSamplerRootIndex = layout.setSamplerRootIndex;
    rootDescriptors = layout.rootDescriptors;
    setCount = uint32_t(setViewRootIndex.size());
    rootParameterCount = uint32_t(layout.parameters.size());
    // Points into `layout`, which must stay unchanged until serialisation is done.
    const D3D12_ROOT_SIGNATURE_DESC rootDesc = layout.desc();
    ID3DBlob *signature = nullptr;
    ID3DBlob *error = nullptr;
    const HRESULT res = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, &signature, &error);
    if (FAILED(res)) {
        if (error != nullptr) {
            // The precision limits the output to the blob's size instead of relying on a
            // terminator.
            std::fprintf(stderr, "%.*s\n", int(error->GetBufferSize()), static_cast<const char *>(error->GetBufferPointer()));
        } else {
            std::fprintf(stderr, "\n");
        }
        releaseCom(error);
        releaseCom(signature);
        return;
    }
    // Released on success too, since the serialiser may hand back a blob there as well.
    releaseCom(error);
    const HRESULT created =
        device->d3d->CreateRootSignature(0, signature->GetBufferPointer(), signature->GetBufferSize(),
                                         __uuidof(ID3D12RootSignature), reinterpret_cast<void **>(&rootSignature));
    // Released before the result is looked at, so both outcomes free it; the root signature does
    // not need the blob once created.
    releaseCom(signature);
    if (FAILED(created)) {
        rootSignature = nullptr;
        reportD3D12Failure("CreateRootSignature", uint32_t(created));
    }
}

D3D12PipelineLayout::~D3D12PipelineLayout() { releaseCom(rootSignature); }

// Copies the bytecode, so the caller's buffer may go afterwards. Null data or size 0 leaves `d3d`
// empty, which bytecodeOf reports as length 0; a null entry point name becomes an empty one.
D3D12Shader::D3D12Shader(D3D12Device *device, const void *data, uint64_t size, const char *entryPointName,
                         RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    if (data != nullptr && size > 0) {
        d3d.resize(size_t(size));
        std::memcpy(d3d.data(), data, size_t(size));
    }
}

// A missing layout is passed on as a null root signature, while a missing shader is refused before
// the device is called. Either way of failing is reported, not thrown, and leaves an object
// without a pipeline state.
D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device *device, const RenderComputePipelineDesc &desc)
    : D3D12Pipeline(device, Type::Compute) {
    const D3D12PipelineLayout *layout = usableLayout(desc.pipelineLayout);
    D3D12_COMPUTE_PIPELINE_STATE_DESC state{};
    state.pRootSignature = layout != nullptr ? layout->rootSignature : nullptr;
    state.CS = bytecodeOf(desc.computeShader);
    // Covers a null shader as well as one created without code.
    if (state.CS.BytecodeLength == 0) {
        reportD3D12Failure("CreateComputePipelineState", uint32_t(MissingShader));
        return;
    }
    const HRESULT res =
        device->d3d->CreateComputePipelineState(&state, __uuidof(ID3D12PipelineState), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("CreateComputePipelineState", uint32_t(res));
    }
}

D3D12ComputePipeline::~D3D12ComputePipeline() { releaseCom(d3d); }

void D3D12ComputePipeline::setName(const std::string &name) const { setPipelineName(d3d, name); }

RenderPipelineProgram D3D12ComputePipeline::getProgram(const std::string &) const { return {}; }

// Translates the description into one Direct3D 12 state description and creates the pipeline from
// it. An unknown cull mode or a missing vertex shader ends construction early, leaving no pipeline
// state but with the slots, topology and stencil reference already stored.
D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device *device, const RenderGraphicsPipelineDesc &desc)
    : D3D12Pipeline(device, Type::Graphics) {
    // Kept as a copy because the description's array belongs to the caller; the input elements
    // below look their slots up in it.
    if (desc.inputSlots != nullptr) inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    // Direct3D 12 sets the exact topology and the stencil reference on the command list, not in
    // the pipeline state, so both are kept here. The pipeline state takes just the topology type,
    // further down.
    topology = toPrimitiveTopology(desc.primitiveTopology);
    stencilReference = desc.stencilReference;

    D3D12_CULL_MODE cullMode = D3D12_CULL_MODE_NONE;
    // Checked before the rest is filled in, so an unknown value is refused instead of falling back
    // to the initial no-culling mode.
    if (!toCullMode(desc.cullMode, cullMode)) {
        std::fprintf(stderr, "Unknown cull mode %u: the graphics pipeline is not made.\n", unsigned(desc.cullMode));
        return;
    }
    const D3D12PipelineLayout *layout = usableLayout(desc.pipelineLayout);
    D3D12_GRAPHICS_PIPELINE_STATE_DESC state{};
    state.pRootSignature = layout != nullptr ? layout->rootSignature : nullptr;
    state.VS = bytecodeOf(desc.vertexShader);
    // Geometry and pixel shaders are optional: an empty bytecode entry leaves the stage out.
    state.GS = bytecodeOf(desc.geometryShader);
    state.PS = bytecodeOf(desc.pixelShader);
    state.BlendState.AlphaToCoverageEnable = desc.alphaToCoverageEnabled;
    state.BlendState.IndependentBlendEnable = FALSE;
    // Direct3D 12 has room for 8 render targets in both arrays written below. A count of 10 is cut
    // to 8, which keeps the loop inside them; entries past the count keep their zeroed, unknown
    // format.
    const uint32_t targets = desc.renderTargetCount < 8 ? desc.renderTargetCount : 8;
    for (uint32_t i = 0; i < targets; i++) {
        const RenderBlendDesc &blend = desc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC &target = state.BlendState.RenderTarget[i];
        target.BlendEnable = blend.blendEnabled;
        target.LogicOpEnable = desc.logicOpEnabled;
        target.SrcBlend = toBlend(blend.srcBlend);
        target.DestBlend = toBlend(blend.dstBlend);
        target.BlendOp = toBlendOp(blend.blendOp);
        target.SrcBlendAlpha = toBlend(blend.srcBlendAlpha);
        target.DestBlendAlpha = toBlend(blend.dstBlendAlpha);
        target.BlendOpAlpha = toBlendOp(blend.blendOpAlpha);
        target.LogicOp = toLogicOp(desc.logicOp);
        target.RenderTargetWriteMask = blend.renderTargetWriteMask;
        state.RTVFormats[i] = toDXGI(desc.renderTargetFormat[i]);
    }
    state.NumRenderTargets = targets;
    // Enables all samples; the zero left by initialisation would mask out all output.
    state.SampleMask = 0xFFFFFFFFu;
    state.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    state.RasterizerState.CullMode = cullMode;
    state.RasterizerState.FrontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    state.RasterizerState.DepthBias = desc.depthBias;
    state.RasterizerState.DepthBiasClamp = desc.depthBiasClamp;
    state.RasterizerState.SlopeScaledDepthBias = desc.slopeScaledDepthBias;
    state.RasterizerState.DepthClipEnable = desc.depthClipEnabled;
    state.DepthStencilState.DepthEnable = desc.depthEnabled;
    state.DepthStencilState.DepthWriteMask =
        desc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    state.DepthStencilState.DepthFunc = toComparisonFunc(desc.depthFunction);
    state.DepthStencilState.StencilEnable = desc.stencilEnabled;
    // Direct3D 12 stencil masks are 8 bits wide, so higher bits are dropped: 0x1FF becomes 0xFF.
    state.DepthStencilState.StencilReadMask = UINT8(desc.stencilReadMask & 0xFF);
    state.DepthStencilState.StencilWriteMask = UINT8(desc.stencilWriteMask & 0xFF);
    // Shared by both faces so that they are translated alike.
    auto stencilFace = [](const RenderStencilFaceDesc &face) {
        D3D12_DEPTH_STENCILOP_DESC out{};
        out.StencilFailOp = toStencilOp(face.failOp);
        out.StencilDepthFailOp = toStencilOp(face.depthFailOp);
        out.StencilPassOp = toStencilOp(face.passOp);
        out.StencilFunc = toComparisonFunc(face.stencilFunction);
        return out;
    };
    state.DepthStencilState.FrontFace = stencilFace(desc.stencilFrontFace);
    state.DepthStencilState.BackFace = stencilFace(desc.stencilBackFace);

    std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
    // A null array gives no elements whatever the count says.
    for (uint32_t i = 0; desc.inputElements != nullptr && i < desc.inputElementsCount; i++) {
        const RenderInputElement &element = desc.inputElements[i];
        D3D12_INPUT_ELEMENT_DESC out{};
        // Copies the pointer, not the text, so the caller's name must stay valid until the
        // pipeline is created.
        out.SemanticName = element.semanticName;
        out.SemanticIndex = element.semanticIndex;
        out.Format = toDXGI(element.format);
        out.InputSlot = element.slotIndex;
        out.AlignedByteOffset = element.alignedByteOffset;
        out.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        out.InstanceDataStepRate = 0;
        // The first slot with the element's index decides its rate. With slot 0 per vertex and
        // slot 1 per instance, an element in slot 1 gets a step rate of 1 and so advances with
        // each instance. An element whose slot is not listed stays per vertex, where Direct3D 12
        // requires a step rate of 0.
        for (const RenderInputSlot &slot : inputSlots) {
            if (slot.index == element.slotIndex) {
                if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA) {
                    out.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA;
                    out.InstanceDataStepRate = 1;
                }
                break;
            }
        }
        elements.push_back(out);
    }
    // Taken after the last push_back, since growth could move the elements. The vector must live
    // until the create call below, which reads through this pointer.
    state.InputLayout.pInputElementDescs = elements.empty() ? nullptr : elements.data();
    state.InputLayout.NumElements = UINT(elements.size());
    state.IBStripCutValue = toStripCutValue(desc.primitiveTopology);
    state.PrimitiveTopologyType = toPrimitiveTopologyType(desc.primitiveTopology);
    state.DSVFormat = toDepthStencilViewFormat(toDXGI(desc.depthTargetFormat));
    state.SampleDesc.Count = desc.multisampling.sampleCount;
    state.SampleDesc.Quality = 0;
    // The vertex shader is the one stage required here; a pipeline without a pixel shader passes,
    // as for depth-only drawing.
    if (state.VS.BytecodeLength == 0) {
        reportD3D12Failure("CreateGraphicsPipelineState", uint32_t(MissingShader));
        return;
    }
    const HRESULT res =
        device->d3d->CreateGraphicsPipelineState(&state, __uuidof(ID3D12PipelineState), reinterpret_cast<void **>(&d3d));
    if (FAILED(res)) {
        // Keeps the pointer null after a failure, which setPipelineName relies on to skip it.
        d3d = nullptr;
        reportD3D12Failure("CreateGraphicsPipelineState", uint32_t(res));
    }
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline() { releaseCom(d3d); }

void D3D12GraphicsPipeline::setName(const std::string &name) const { setPipelineName(d3d, name); }

RenderPipelineProgram D3D12GraphicsPipeline::getProgram(const std::string &) const { return {}; }

} // namespace tarnel
