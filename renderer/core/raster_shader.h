// Raster shader generation: the render-state key, the generated wrapper texts, the pipeline state
// a key asks for, the multisampling description and one specialised raster shader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_interface.h"

struct SpirvModule;

namespace Zaph {

class ShaderCompiler;

// The key of a raster shader: combiner words, other-mode words and the renderer's flags.
struct ShaderDescription {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;

    // XXH3-64 of the 20 bytes, seed 0.
    uint64_t hash() const;
    // The body of the wrapper's parameter function.
    std::string toHLSL() const;
    bool operator==(const ShaderDescription& other) const;

    uint32_t cycleType() const { return (omH >> 20) & 3; }
};
static_assert(sizeof(ShaderDescription) == 20);

// The two wrapper texts of a key, vertex stage first.
struct RasterShaderText {
    std::string vertexShader;
    std::string pixelShader;

    explicit RasterShaderText(const ShaderDescription& description);
    // The fixed 976-byte prelude of both texts.
    static const std::string& prelude();
};

// The multisampling description of every render target and raster pipeline.
tarnel::RenderMultisampling computeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

// The indices of the specialisation modules among the cache's ten slots.
namespace SpecializationSlot {
enum : uint32_t {
    VertexSmooth = 0,
    VertexFlat = 1,
    PixelSmooth = 2,
    PixelSmoothMS = 3,
    PixelFlat = 8,
    PixelFlatMS = 9,
    Count = 10,
};
}

// The prebuilt raster libraries that DXIL builds link the wrapper texts with: the vertex library
// (exports `RasterVS`) and the single- and multi-sample pixel libraries (export `RasterPS`).
struct RasterLibraries {
    const void* vertex = nullptr;
    size_t vertexSize = 0;
    const void* pixel = nullptr;
    size_t pixelSize = 0;
    const void* pixelMS = nullptr;
    size_t pixelMSSize = 0;

    // The libraries embedded in this build; empty where the build makes no DXIL.
    static const RasterLibraries& embedded();
};

class RasterShader {
public:
    struct PipelineCreation {
        tarnel::RenderDevice* device = nullptr;
        const tarnel::RenderPipelineLayout* pipelineLayout = nullptr;
        const tarnel::RenderShader* vertexShader = nullptr;
        const tarnel::RenderShader* pixelShader = nullptr;
        bool alphaBlend = false;
        bool culling = false;
        bool depthClipOff = false;
        bool zCmp = false;
        bool zUpd = false;
        bool cvgAdd = false;
        bool usesHDR = false;
        std::vector<tarnel::RenderSpecConstant> specConstants;
        tarnel::RenderMultisampling multisampling;
    };

    ShaderDescription description;
    tarnel::RenderDevice* device = nullptr;
    std::unique_ptr<tarnel::RenderPipeline> pipeline;

    // Builds both stages and the pipeline (on a compile thread). `modules` are the cache's ten
    // parsed specialisation modules, read only with SPIR-V; `compiler` and `libraries` (null: the
    // embedded ones) only with DXIL. The pipeline stays empty when a stage could not be built; a
    // failed compile or link throws the compiler's error, with every compiler blob released.
    RasterShader(tarnel::RenderDevice* device, const ShaderDescription& description,
                 const tarnel::RenderPipelineLayout* pipelineLayout, tarnel::RenderShaderFormat shaderFormat,
                 const tarnel::RenderMultisampling& multisampling, const ShaderCompiler* compiler,
                 const SpirvModule* modules, const RasterLibraries* libraries = nullptr);
    // A shader around a pipeline made elsewhere (stand-in builders of the tests).
    RasterShader(const ShaderDescription& description, std::unique_ptr<tarnel::RenderPipeline> pipeline);
    ~RasterShader();

    bool built() const { return pipeline != nullptr; }

    // The pipeline state of a key (shaders and layout left to the caller).
    static PipelineCreation pipelineState(const ShaderDescription& description,
                                          const tarnel::RenderMultisampling& multisampling);
    static bool alphaBlendOf(const ShaderDescription& description);
    static std::unique_ptr<tarnel::RenderPipeline> createPipeline(const PipelineCreation& creation);

    // The raster vertex input: three slots (position, texture coordinate, colour).
    static const tarnel::RenderInputSlot* inputSlots();
    static const tarnel::RenderInputElement* inputElements();
    static constexpr uint32_t InputCount = 3;

    // Specialises the vertex and pixel modules of `description` with the optimizer into `vertex`
    // and `pixel`; false (one line on standard error) when either fails.
    static bool specialize(const ShaderDescription& description, uint32_t sampleCount, const SpirvModule* modules,
                           std::vector<uint8_t>& vertex, std::vector<uint8_t>& pixel);
};

}  // namespace Zaph
