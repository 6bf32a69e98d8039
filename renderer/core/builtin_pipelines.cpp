/*
 * Builds the raster pipelines, one for each mix of depth compare, depth update and coverage add,
 * on worker threads, and three noise pipelines on the constructing thread. The constructor deals
 * the jobs into lists and starts one thread per list. Pipeline 0 is attempted first while the
 * other workers wait, then the rest are built in parallel. `waitForBuild` joins the workers and
 * frees the jobs and shared shaders; the raster pipelines are settled only after it returns.
 */
#include "renderer/core/builtin_pipelines.h"

#include <algorithm>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/shader_library.h"

#include "rasterNoiseAdd_frag.h"
#include "rasterNoiseSubtractFull_frag.h"
#include "rasterNoiseSubtract_frag.h"
#include "rasterUberPSMS_frag.h"
#include "rasterUberPS_frag.h"
#include "rasterUberVS_vert.h"

namespace Zaph {

using namespace tarnel;

// Pastes the names together: rasterUberVSVert becomes rasterUberVSVertSPIRV and
// rasterUberVSVertSPIRVSize, so the argument must match the symbols in the generated headers. The
// first pointer and size stay empty.
#define ZAPH_EMBEDDED(symbol) EmbeddedShader{nullptr, 0, symbol##SPIRV, symbol##SPIRVSize}

// Returns a reference to the one shared function pointer, so a caller can replace the maker. The
// workers read it without a lock, so replace it only while no build is running.
BuiltinPipelines::PipelineMaker& BuiltinPipelines::pipelineMaker() {
    static PipelineMaker maker = &RasterShader::createPipeline;
    return maker;
}

std::unique_ptr<RenderPipelineLayout> BuiltinPipelines::createRasterPipelineLayout(RenderDevice* device,
                                                                                  const ShaderLibrary* library) {
    RasterDescriptorSet raster(library, device->getCapabilities().raytracing);
    TextureCacheDescriptorSet textures(nullptr, 0);
    FramebufferDescriptorSet framebuffer;
    PipelineLayoutBuilder builder;
    builder.begin();
    builder.add_push_constant(0, 0, 32, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    builder.add_descriptor_set(raster.getDescription());
    builder.add_descriptor_set(textures.getDescription());
    // The same description is added twice on purpose, giving two texture sets of one layout. The
    // order of these calls is the order of the sets in the layout.
    builder.add_descriptor_set(textures.getDescription());
    builder.add_descriptor_set(framebuffer.getDescription());
    builder.end();
    return device->createPipelineLayout(builder.desc());
}

std::vector<std::vector<uint32_t>> BuiltinPipelines::jobIndices(uint32_t buildThreadCount) {
    // A request for 0 threads still gives one list, and there are never more lists than pipelines,
    // so no list is empty.
    const uint32_t lists = std::min(std::max(buildThreadCount, 1u), RasterPipelineCount);
    std::vector<std::vector<uint32_t>> indices(lists);
    // Deals the indices out in turn: with 3 lists, 0 and 3 go to list 0 and 4 goes to list 1.
    // Index 0 is thus always the first job of list 0, which `buildThread` relies on.
    for (uint32_t k = 0; k < RasterPipelineCount; k++) indices[k % lists].push_back(k);
    return indices;
}

BuiltinPipelines::BuiltinPipelines(RenderDevice* device, RenderShaderFormat shaderFormat,
                                   const RenderMultisampling& multisampling, const ShaderLibrary* library,
                                   uint32_t buildThreadCount) {
    if (shaderFormat != RenderShaderFormat::DXIL && shaderFormat != RenderShaderFormat::SPIRV) {
        // For other formats nothing is built and the pipelines stay null. Setting `ready` makes
        // `waitForBuild` return at once.
        ready = true;
        return;
    }
    uberVertexShader = createEmbeddedShader(device, shaderFormat, ZAPH_EMBEDDED(rasterUberVSVert), "VSMain");
    uberPixelShader = createEmbeddedShader(
        device, shaderFormat,
        multisampling.sampleCount > 1 ? ZAPH_EMBEDDED(rasterUberPSMSFrag) : ZAPH_EMBEDDED(rasterUberPSFrag), "PSMain");
    rasterPipelineLayout = createRasterPipelineLayout(device, library);

    const std::vector<std::vector<uint32_t>> indices = jobIndices(buildThreadCount);
    buildJobs.resize(indices.size());
    for (size_t list = 0; list < indices.size(); list++) {
        for (uint32_t k : indices[list]) {
            RasterShader::PipelineCreation c;
            c.device = device;
            c.pipelineLayout = rasterPipelineLayout.get();
            c.vertexShader = uberVertexShader.get();
            c.pixelShader = uberPixelShader.get();
            c.alphaBlend = true;
            c.culling = false;
            c.depthClipOff = true;
            // The three low bits of k choose the variant: k = 5 compares depth and adds coverage
            // but does not update depth. `pipelineIndex` turns the flags back into the slot.
            c.zCmp = (k & 1) != 0;
            c.zUpd = (k & 2) != 0;
            c.cvgAdd = (k & 4) != 0;
            c.usesHDR = library->usesHDR;
            c.multisampling = multisampling;
            buildJobs[list].push_back(std::move(c));
        }
    }
    // The job lists must be complete before this line, because the workers read them without a
    // lock.
    for (uint32_t i = 0; i < buildJobs.size(); i++) buildThreads.emplace_back(&BuiltinPipelines::buildThread, this, i);

    // The noise pipelines, on this thread.
    const EmbeddedShader noise[3] = {ZAPH_EMBEDDED(rasterNoiseAddFrag), ZAPH_EMBEDDED(rasterNoiseSubtractFrag),
                                     ZAPH_EMBEDDED(rasterNoiseSubtractFullFrag)};
    std::unique_ptr<RenderPipeline>* targets[3] = {&postBlendNoiseAddPipeline, &postBlendNoiseSubPipeline,
                                                   &postBlendNoiseSubFullPipeline};
    for (uint32_t i = 0; i < 3; i++) {
        std::unique_ptr<RenderShader> pixel = createEmbeddedShader(device, shaderFormat, noise[i], "PSMain");
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = rasterPipelineLayout.get();
        desc.vertexShader = uberVertexShader.get();
        desc.pixelShader = pixel.get();
        desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = libraryColorFormat(library->usesHDR);
        desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        desc.cullMode = RenderCullMode::NONE;
        desc.multisampling = multisampling;
        desc.inputSlots = RasterShader::inputSlots();
        desc.inputSlotsCount = RasterShader::InputCount;
        desc.inputElements = RasterShader::inputElements();
        desc.inputElementsCount = RasterShader::InputCount;
        RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::ONE;
        blend.dstBlend = RenderBlend::ONE;
        // The first pipeline adds the noise, the other two subtract it from the target: with 0.5
        // in the target and 0.1 of noise, the results are 0.6 and 0.4.
        blend.blendOp = i == 0 ? RenderBlendOperation::ADD : RenderBlendOperation::REV_SUBTRACT;
        // Source times 0 plus target times 1 leaves the target's alpha unchanged.
        blend.srcBlendAlpha = RenderBlend::ZERO;
        blend.dstBlendAlpha = RenderBlend::ONE;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
        *targets[i] = device->createGraphicsPipeline(desc);
    }
}

void BuiltinPipelines::buildThread(uint32_t threadIndex) {
    if (threadIndex != 0) {
        std::unique_lock lock(firstPipelineMutex);
        // The condition also covers a notification sent before this thread began to wait, and
        // spurious wake-ups.
        firstPipelineCondition.wait(lock, [this] { return firstAttempted; });
    }
    for (const RasterShader::PipelineCreation& c : buildJobs[threadIndex]) {
        const uint32_t index = pipelineIndex(c.zCmp, c.zUpd, c.cvgAdd);
        if (index == 0) {
            {
                std::lock_guard lock(firstPipelineMutex);
                rasterPipelines[0] = pipelineMaker()(c);
                // Set even when the maker returned null, so a failed first pipeline does not leave
                // the other workers waiting forever.
                firstAttempted = true;
            }
            firstPipelineCondition.notify_all();
        } else {
            // No lock is needed: each index occurs in one job only, so the threads write to
            // different elements.
            rasterPipelines[index] = pipelineMaker()(c);
        }
    }
}

void BuiltinPipelines::waitForBuild() {
    // The acquire pairs with the release below, so a caller that takes this short way sees the
    // finished pipelines. Callers that arrive during the build queue on `waitMutex` and leave at
    // the second check.
    if (ready.load(std::memory_order_acquire)) return;
    std::lock_guard lock(waitMutex);
    if (ready.load(std::memory_order_relaxed)) return;
    for (std::thread& t : buildThreads) t.join();
    buildThreads.clear();
    // The jobs hold raw pointers to the two shaders, so all of them may go only after the joins.
    // The layout stays until the destructor.
    buildJobs.clear();
    uberVertexShader.reset();
    uberPixelShader.reset();
    ready.store(true, std::memory_order_release);
}

BuiltinPipelines::~BuiltinPipelines() {
    // The workers write to members of this object, and destroying a thread that has not been
    // joined ends the program, so the wait comes first.
    waitForBuild();
    rasterPipelineLayout.reset();
    postBlendNoiseAddPipeline.reset();
    postBlendNoiseSubPipeline.reset();
    postBlendNoiseSubFullPipeline.reset();
    for (auto& pipeline : rasterPipelines) pipeline.reset();
}

}  // namespace Zaph
