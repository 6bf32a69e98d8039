// The shader library: every fixed compute and graphics pipeline of the renderer with its layout,
// built from embedded shaders at set-up, and the two sampler sets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rhi/render_interface.h"

namespace Zaph {

// One embedded shader: a DXIL container and a SPIR-V module of the same source. A half that this
// platform does not build is empty.
struct EmbeddedShader {
    const void* dxil = nullptr;
    size_t dxilSize = 0;
    const void* spirv = nullptr;
    size_t spirvSize = 0;
};

// Creates the device shader from the half that `format` selects; any other format passes no code.
std::unique_ptr<tarnel::RenderShader> createEmbeddedShader(tarnel::RenderDevice* device, tarnel::RenderShaderFormat format,
                                                           const EmbeddedShader& shader, const char* entryPoint);

// The colour format of render targets: R16G16B16A16_UNORM with high dynamic range, else R8G8B8A8_UNORM.
tarnel::RenderFormat libraryColorFormat(bool usesHDR);

// Ten samplers of one filter, named by their U then V address mode.
struct SamplerSet {
    std::unique_ptr<tarnel::RenderSampler> wrapWrap;
    std::unique_ptr<tarnel::RenderSampler> wrapMirror;
    std::unique_ptr<tarnel::RenderSampler> wrapClamp;
    std::unique_ptr<tarnel::RenderSampler> mirrorWrap;
    std::unique_ptr<tarnel::RenderSampler> mirrorMirror;
    std::unique_ptr<tarnel::RenderSampler> mirrorClamp;
    std::unique_ptr<tarnel::RenderSampler> clampWrap;
    std::unique_ptr<tarnel::RenderSampler> clampMirror;
    std::unique_ptr<tarnel::RenderSampler> clampClamp;
    std::unique_ptr<tarnel::RenderSampler> borderBorder;

    static void setup(tarnel::RenderDevice* device, SamplerSet& set, tarnel::RenderFilter filter, bool anisotropyEnabled);
};

#define ZAPH_LIBRARY_ENTRY(name)                                 \
    std::unique_ptr<tarnel::RenderPipeline> name##Pipeline;      \
    std::unique_ptr<tarnel::RenderPipelineLayout> name##Layout;

class ShaderLibrary {
public:
    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;
    // The editor's "Hardware Resolve" changes it while the workload thread resolves targets.
    std::atomic<bool> usesHardwareResolve{false};

    ZAPH_LIBRARY_ENTRY(bicubicScaling)
    ZAPH_LIBRARY_ENTRY(boxFilter)
    ZAPH_LIBRARY_ENTRY(compose)
    ZAPH_LIBRARY_ENTRY(bufferVisualization)
    ZAPH_LIBRARY_ENTRY(fbChangesClear)
    ZAPH_LIBRARY_ENTRY(fbChangesDrawColor)
    ZAPH_LIBRARY_ENTRY(fbChangesDrawDepth)
    ZAPH_LIBRARY_ENTRY(fbReadAnyChanges)
    ZAPH_LIBRARY_ENTRY(fbReadAllChanges)
    ZAPH_LIBRARY_ENTRY(fbReinterpret)
    ZAPH_LIBRARY_ENTRY(fbWriteColor)
    ZAPH_LIBRARY_ENTRY(fbWriteDepth)
    ZAPH_LIBRARY_ENTRY(fbWriteDepthMS)
    ZAPH_LIBRARY_ENTRY(textureFilter)
    ZAPH_LIBRARY_ENTRY(histogramAverage)
    ZAPH_LIBRARY_ENTRY(histogramClear)
    ZAPH_LIBRARY_ENTRY(histogramSet)
    ZAPH_LIBRARY_ENTRY(idle)
    ZAPH_LIBRARY_ENTRY(luminanceHistogram)
    ZAPH_LIBRARY_ENTRY(postProcess)
    ZAPH_LIBRARY_ENTRY(rspModify)
    ZAPH_LIBRARY_ENTRY(rspProcess)
    ZAPH_LIBRARY_ENTRY(rspSmoothNormal)
    ZAPH_LIBRARY_ENTRY(rspVertexTestZ)
    ZAPH_LIBRARY_ENTRY(rspVertexTestZMS)
    ZAPH_LIBRARY_ENTRY(rspWorld)
    ZAPH_LIBRARY_ENTRY(renderTargetCopyDepth)
    ZAPH_LIBRARY_ENTRY(renderTargetCopyColor)
    ZAPH_LIBRARY_ENTRY(renderTargetCopyDepthMS)
    ZAPH_LIBRARY_ENTRY(renderTargetCopyColorMS)
    ZAPH_LIBRARY_ENTRY(textureDecode)
    ZAPH_LIBRARY_ENTRY(textureCopy)
    ZAPH_LIBRARY_ENTRY(textureCopyResolve)
    ZAPH_LIBRARY_ENTRY(videoInterfaceLinear)
    ZAPH_LIBRARY_ENTRY(videoInterfaceNearest)
    ZAPH_LIBRARY_ENTRY(videoInterfacePixelScaling)

    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Builds the sampler sets and the common pipelines.
    void setupCommonPipelines(tarnel::RenderInterface* renderInterface, tarnel::RenderDevice* device);
    // Builds the multisampling pipelines for `multisampling`; the three copies between
    // multisampled targets only for 2, 4 or 8 samples (else they keep what they held).
    void setupMultisamplingPipelines(tarnel::RenderInterface* renderInterface, tarnel::RenderDevice* device,
                                     const tarnel::RenderMultisampling& multisampling);
};

#undef ZAPH_LIBRARY_ENTRY

}  // namespace Zaph
