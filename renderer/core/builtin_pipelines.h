// The raster pipeline layout and the general raster pipelines: eight uber-shader pipelines (one
// per depth-compare, depth-update and coverage-add combination) built in the background, and the
// three post-blend noise pipelines.
#pragma once

#include <condition_variable>
#include <memory>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/core/raster_shader.h"
#include "rhi/render_interface.h"

namespace Zaph {

class ShaderLibrary;

class BuiltinPipelines {
public:
    static constexpr uint32_t RasterPipelineCount = 8;

    std::unique_ptr<tarnel::RenderPipeline> rasterPipelines[RasterPipelineCount];
    std::unique_ptr<tarnel::RenderPipeline> postBlendNoiseAddPipeline;
    std::unique_ptr<tarnel::RenderPipeline> postBlendNoiseSubPipeline;
    std::unique_ptr<tarnel::RenderPipeline> postBlendNoiseSubFullPipeline;
    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCondition;
    std::unique_ptr<tarnel::RenderPipelineLayout> rasterPipelineLayout;
    std::vector<std::vector<RasterShader::PipelineCreation>> buildJobs;
    std::vector<std::thread> buildThreads;
    std::unique_ptr<tarnel::RenderShader> uberVertexShader;
    std::unique_ptr<tarnel::RenderShader> uberPixelShader;
    // Set once the build threads are joined; the join runs under `waitMutex`.
    std::atomic<bool> ready{false};
    std::mutex waitMutex;

    // Starts min(buildThreadCount, 8) threads (at least one) that build the eight pipelines and
    // returns while they run. Any shader format but DXIL or SPIR-V leaves the object empty.
    BuiltinPipelines(tarnel::RenderDevice* device, tarnel::RenderShaderFormat shaderFormat,
                     const tarnel::RenderMultisampling& multisampling, const ShaderLibrary* library,
                     uint32_t buildThreadCount);
    ~BuiltinPipelines();
    BuiltinPipelines(const BuiltinPipelines&) = delete;
    BuiltinPipelines& operator=(const BuiltinPipelines&) = delete;

    static uint32_t pipelineIndex(bool zCmp, bool zUpd, bool cvgAdd) {
        return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd);
    }
    tarnel::RenderPipeline* getRasterPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
        return rasterPipelines[pipelineIndex(zCmp, zUpd, cvgAdd)].get();
    }
    // Joins the build threads once; later calls return at once. Callers on several threads all
    // return once the build is over.
    void waitForBuild();

    // Makes the raster pipeline layout (also used by every specialised raster shader).
    static std::unique_ptr<tarnel::RenderPipelineLayout> createRasterPipelineLayout(tarnel::RenderDevice* device,
                                                                                    const ShaderLibrary* library);
    // How the eight records are spread over build threads: record k goes to list k mod n.
    static std::vector<std::vector<uint32_t>> jobIndices(uint32_t buildThreadCount);

    // Hooks of the tests: the pipeline maker each build thread calls (defaults to
    // RasterShader::createPipeline).
    using PipelineMaker = std::unique_ptr<tarnel::RenderPipeline> (*)(const RasterShader::PipelineCreation&);
    static PipelineMaker& pipelineMaker();

private:
    void buildThread(uint32_t threadIndex);
    // Pipeline 0 was attempted (built or failed); the other threads wait for it.
    bool firstAttempted = false;
};

}  // namespace Zaph
