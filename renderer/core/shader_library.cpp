/*
 * Creates the samplers, pipeline layouts and pipelines the renderer uses for everything except the
 * raster shaders. Each entry goes through EntryBuilder, which describes a layout from descriptor
 * sets and a push-constant size, creates the shader from embedded code and then makes the pipeline
 * against that layout. setupCommonPipelines makes the samplers and the entries that do not depend
 * on the sample count; setupMultisamplingPipelines makes those drawn into multisampled targets and
 * their companions. The common setup comes first, because descriptor sets in both receive this
 * library and its samplers are filled there.
 */
#include "renderer/core/shader_library.h"

#include <cfloat>
#include <initializer_list>

#include "renderer/core/descriptor_sets.h"
#include "renderer/core/embedded_shaders.h"

#include "bicubicScaling_comp.h"
#include "boxFilter_comp.h"
#include "bufferVisualization_frag.h"
#include "compose_frag.h"
#include "fbChangesClear_comp.h"
#include "fbChangesDrawColor_frag.h"
#include "fbChangesDrawDepth_frag.h"
#include "fbReadAllChanges_comp.h"
#include "fbReadAnyChanges_comp.h"
#include "fbReinterpret_comp.h"
#include "fbWriteColor_comp.h"
#include "fbWriteDepthMS_comp.h"
#include "fbWriteDepth_comp.h"
#include "fullscreen_vert.h"
#include "histogramAverage_comp.h"
#include "histogramClear_comp.h"
#include "histogramSet_comp.h"
#include "idle_comp.h"
#include "luminanceHistogram_comp.h"
#include "postProcess_frag.h"
#include "renderTargetCopyColorMS2_frag.h"
#include "renderTargetCopyColorMS4_frag.h"
#include "renderTargetCopyColorMS8_frag.h"
#include "renderTargetCopyColor_frag.h"
#include "renderTargetCopyDepthMS2_frag.h"
#include "renderTargetCopyDepthMS4_frag.h"
#include "renderTargetCopyDepthMS8_frag.h"
#include "renderTargetCopyDepth_frag.h"
#include "rspModify_comp.h"
#include "rspProcess_comp.h"
#include "rspSmoothNormal_comp.h"
#include "rspVertexTestZMS_comp.h"
#include "rspVertexTestZ_comp.h"
#include "rspWorld_comp.h"
#include "textureCopyResolve2_frag.h"
#include "textureCopyResolve4_frag.h"
#include "textureCopyResolve8_frag.h"
#include "textureCopy_frag.h"
#include "textureDecode_comp.h"
#include "textureFilter_comp.h"
#include "videoInterfacePixelScaling_frag.h"
#include "videoInterface_frag.h"

namespace Zaph {

using namespace tarnel;

// Only the SPIR-V half is embedded; a build that embedded DXIL would fill the first two fields.
static_assert(!BuildHoldsDXIL, "the embedded shaders have a DXIL half: fill it here");
// Pastes the suffixes onto the symbol, so fullscreenVert becomes fullscreenVertSPIRV and
// fullscreenVertSPIRVSize. The embedded headers must export exactly these two names.
#define ZAPH_EMBEDDED(symbol) EmbeddedShader{nullptr, 0, symbol##SPIRV, symbol##SPIRVSize}

// Picks the half of the embedded pair that matches the device's format. The default case still
// calls the device, with no code and a size of zero, so the caller gets whatever the device
// returns for that.
std::unique_ptr<RenderShader> createEmbeddedShader(RenderDevice* device, RenderShaderFormat format,
                                                   const EmbeddedShader& shader, const char* entryPoint) {
    switch (format) {
    case RenderShaderFormat::DXIL: return device->createShader(shader.dxil, shader.dxilSize, entryPoint, format);
    case RenderShaderFormat::SPIRV: return device->createShader(shader.spirv, shader.spirvSize, entryPoint, format);
    default: return device->createShader(nullptr, 0, entryPoint, format);
    }
}

// A pipeline has to be created with the format of the target it draws into, so targets used with
// these pipelines must follow the same choice: 16 bits per channel with HDR, 8 without.
RenderFormat libraryColorFormat(bool usesHDR) {
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Fills all ten samplers of a set from one table, so they differ only in addressing while the
// filter and anisotropy come from the caller.
void SamplerSet::setup(RenderDevice* device, SamplerSet& set, RenderFilter filter, bool anisotropyEnabled) {
    using Mode = RenderTextureAddressMode;
    struct Member {
        std::unique_ptr<RenderSampler>* sampler;
        Mode u;
        Mode v;
    };
    // Names give the u mode before the v mode: wrapMirror wraps u and mirrors v. The first nine
    // rows are every pairing of wrap, mirror and clamp; border appears only paired with itself.
    const Member members[] = {
        {&set.wrapWrap, Mode::WRAP, Mode::WRAP},         {&set.wrapMirror, Mode::WRAP, Mode::MIRROR},
        {&set.wrapClamp, Mode::WRAP, Mode::CLAMP},       {&set.mirrorWrap, Mode::MIRROR, Mode::WRAP},
        {&set.mirrorMirror, Mode::MIRROR, Mode::MIRROR}, {&set.mirrorClamp, Mode::MIRROR, Mode::CLAMP},
        {&set.clampWrap, Mode::CLAMP, Mode::WRAP},       {&set.clampMirror, Mode::CLAMP, Mode::MIRROR},
        {&set.clampClamp, Mode::CLAMP, Mode::CLAMP},     {&set.borderBorder, Mode::BORDER, Mode::BORDER},
    };
    for (const Member& member : members) {
        RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderMipmapMode::LINEAR;
        desc.addressU = member.u;
        desc.addressV = member.v;
        desc.addressW = Mode::CLAMP;
        // Shifts the choice towards sharper mips: a computed level of 1.0 is sampled at 0.75.
        desc.mipLODBias = -0.25f;
        // Takes effect only where anisotropy is enabled, which the nearest set leaves off.
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropyEnabled;
        // With comparison off the function below is not consulted; it only gives the field a
        // definite value.
        desc.comparisonEnabled = false;
        desc.comparisonFunc = RenderComparisonFunction::NEVER;
        // Seen only through borderBorder, as no other row uses border addressing.
        desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // Leaves the upper end open, so every mip a texture has can be reached.
        desc.maxLOD = FLT_MAX;
        desc.shaderVisibility = RenderShaderVisibility::ALL;
        *member.sampler = device->createSampler(desc);
    }
}

namespace {

// What varies between the graphics entries. The defaults give an opaque 8-bit colour target
// without depth.
struct GraphicsOptions {
    bool blend = false;
    RenderFormat format = RenderFormat::R8G8B8A8_UNORM;
    bool depthCopy = false;
    // Null keeps the pipeline description's own default. Otherwise the pointed-to value is copied
    // while the pipeline is being made, so it need only live until then.
    const RenderMultisampling* multisampling = nullptr;
};

// Builds one entry: its layout from the sets of the row, its shader and its pipeline.
class EntryBuilder {
public:
    EntryBuilder(RenderDevice* device, RenderShaderFormat format) : device(device), format(format) {}

    // Builds a layout whose descriptor sets follow the order of the list, which must therefore
    // match the set numbers in the shader. The set objects are only asked for their description.
    std::unique_ptr<RenderPipelineLayout> layout(uint32_t pushSize, uint32_t stages,
                                                 std::initializer_list<const DescriptorSetHolder*> sets) {
        layoutBuilder.begin();
        // A size of zero leaves the range out altogether, since an empty push-constant range is
        // not valid.
        if (pushSize > 0) layoutBuilder.add_push_constant(0, 0, pushSize, stages);
        for (const DescriptorSetHolder* set : sets) layoutBuilder.add_descriptor_set(set->getDescription());
        layoutBuilder.end();
        return device->createPipelineLayout(layoutBuilder.desc());
    }

    // The layout is stored in its member first because the pipeline description takes a raw
    // pointer to it, and it stays there for binding the pipeline later.
    void compute(std::unique_ptr<RenderPipeline>& pipeline, std::unique_ptr<RenderPipelineLayout>& layoutMember,
                 const EmbeddedShader& code, uint32_t pushSize, std::initializer_list<const DescriptorSetHolder*> sets) {
        layoutMember = layout(pushSize, RenderShaderStageFlag::COMPUTE, sets);
        // Needed only while the pipeline is created; the shader object is released when this
        // method returns.
        std::unique_ptr<RenderShader> shader = createEmbeddedShader(device, format, code, "CSMain");
        RenderComputePipelineDesc desc;
        desc.pipelineLayout = layoutMember.get();
        desc.computeShader = shader.get();
        pipeline = device->createComputePipeline(desc);
    }

    // Creates the pipeline against `pipelineLayout` (the entry's own layout unless stated).
    std::unique_ptr<RenderPipeline> graphicsPipeline(const RenderPipelineLayout* pipelineLayout, const RenderShader* vertex,
                                                     const EmbeddedShader& code, const GraphicsOptions& options) {
        std::unique_ptr<RenderShader> pixel = createEmbeddedShader(device, format, code, "PSMain");
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = pipelineLayout;
        desc.vertexShader = vertex;
        desc.pixelShader = pixel.get();
        // The depth copies keep this colour target too, so they expect a colour attachment of
        // options.format beside the depth one.
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = options.format;
        RenderBlendDesc& blend = desc.renderTargetBlend[0];
        // Ordinary alpha blending: a source of 1.0 with alpha 0.25 over 0.5 gives 0.25 + 0.375 =
        // 0.625.
        if (options.blend) {
            blend.blendEnabled = true;
            blend.srcBlend = RenderBlend::SRC_ALPHA;
            blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
            blend.blendOp = RenderBlendOperation::ADD;
            // Alpha takes the source unscaled so that coverage accumulates: 0.25 over 0.5 gives
            // 0.25 + 0.375 = 0.625, whereas the colour factor would give 0.4375.
            blend.srcBlendAlpha = RenderBlend::ONE;
            blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
            blend.blendOpAlpha = RenderBlendOperation::ADD;
        }
        if (options.depthCopy) {
            // The depth test has to be on for depth to be written at all; the ALWAYS comparison
            // then lets each drawn pixel replace the old value whatever it was.
            desc.depthEnabled = true;
            desc.depthWriteEnabled = true;
            desc.depthFunction = RenderComparisonFunction::ALWAYS;
            desc.depthTargetFormat = RenderFormat::D32_FLOAT;
        }
        if (options.multisampling != nullptr) desc.multisampling = *options.multisampling;
        return device->createGraphicsPipeline(desc);
    }

    // Creates an entry that owns its layout. The push constants are visible to the pixel stage
    // alone, so the shared vertex shader cannot read them.
    void graphics(std::unique_ptr<RenderPipeline>& pipeline, std::unique_ptr<RenderPipelineLayout>& layoutMember,
                  const RenderShader* vertex, const EmbeddedShader& code, uint32_t pushSize,
                  std::initializer_list<const DescriptorSetHolder*> sets, const GraphicsOptions& options) {
        layoutMember = layout(pushSize, RenderShaderStageFlag::PIXEL, sets);
        pipeline = graphicsPipeline(layoutMember.get(), vertex, code, options);
    }

private:
    RenderDevice* device;
    RenderShaderFormat format;
    PipelineLayoutBuilder layoutBuilder;
};

}  // namespace

// Only stores the two choices; no device object exists until the setup methods run.
ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

ShaderLibrary::~ShaderLibrary() = default;

void ShaderLibrary::setupCommonPipelines(RenderInterface* renderInterface, RenderDevice* device) {
    const RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
    // The samplers come before any pipeline because the video interface sets below take theirs
    // from these two members.
    SamplerSet::setup(device, nearestSamplers, RenderFilter::NEAREST, false);
    SamplerSet::setup(device, linearSamplers, RenderFilter::LINEAR, true);

    EntryBuilder b(device, format);
    // One vertex shader serves every graphics entry of this method, so it has to stay alive until
    // the last of them is created.
    std::unique_ptr<RenderShader> fullscreen = createEmbeddedShader(device, format, ZAPH_EMBEDDED(fullscreenVert), "VSMain");
    const RenderFormat color = libraryColorFormat(usesHDR);
    {
        // The set lives just long enough to describe the layout; the sets bound when drawing are
        // separate objects. The number in each call is the push-constant size in bytes and must
        // match the block the shader declares, 16 being four 32-bit values.
        TextureImageSamplerDescriptorSet set(this);
        b.compute(bicubicScalingPipeline, bicubicScalingLayout, ZAPH_EMBEDDED(bicubicScalingComp), 16, {&set});
    }
    {
        TextureImageDescriptorSet set;
        b.compute(boxFilterPipeline, boxFilterLayout, ZAPH_EMBEDDED(boxFilterComp), 24, {&set});
    }
    {
        ComposeDescriptorSet set(this);
        GraphicsOptions options;
        // Composition blends into a 32-bit float target whatever usesHDR says, so it does not take
        // `color`.
        options.blend = true;
        options.format = RenderFormat::R32G32B32A32_FLOAT;
        b.graphics(composePipeline, composeLayout, fullscreen.get(), ZAPH_EMBEDDED(composeFrag), 0, {&set}, options);
    }
    // Has neither push constants nor sets, so its layout is empty but still exists, as a pipeline
    // description needs one.
    b.compute(idlePipeline, idleLayout, ZAPH_EMBEDDED(idleComp), 0, {});
    {
        FbChangesClearDescriptorSet set;
        b.compute(fbChangesClearPipeline, fbChangesClearLayout, ZAPH_EMBEDDED(fbChangesClearComp), 0, {&set});
    }
    {
        // Both readers share these descriptions, with the input as set 0 and the output as set 1.
        FbChangesInputDescriptorSet input;
        FbChangesOutputDescriptorSet output;
        b.compute(fbReadAnyChangesPipeline, fbReadAnyChangesLayout, ZAPH_EMBEDDED(fbReadAnyChangesComp), 36, {&input, &output});
        b.compute(fbReadAllChangesPipeline, fbReadAllChangesLayout, ZAPH_EMBEDDED(fbReadAllChangesComp), 36, {&input, &output});
    }
    {
        FbReinterpretDescriptorSet set;
        b.compute(fbReinterpretPipeline, fbReinterpretLayout, ZAPH_EMBEDDED(fbReinterpretComp), 76, {&set});
    }
    {
        // Here the output is set 0 and the input set 1, the reverse of the readers above, so the
        // lists are not interchangeable.
        FbWriteOutputDescriptorSet output;
        FbWriteInputDescriptorSet input;
        b.compute(fbWriteColorPipeline, fbWriteColorLayout, ZAPH_EMBEDDED(fbWriteColorComp), 36, {&output, &input});
        b.compute(fbWriteDepthPipeline, fbWriteDepthLayout, ZAPH_EMBEDDED(fbWriteDepthComp), 36, {&output, &input});
        // A compute pipeline carries no sample count, so the MS variant can be made here without a
        // multisampling description.
        b.compute(fbWriteDepthMSPipeline, fbWriteDepthMSLayout, ZAPH_EMBEDDED(fbWriteDepthMSComp), 36, {&output, &input});
    }
    {
        TextureImageSamplerDescriptorSet set(this);
        b.compute(textureFilterPipeline, textureFilterLayout, ZAPH_EMBEDDED(textureFilterComp), 16, {&set});
    }
    {
        HistogramAverageDescriptorSet set;
        b.compute(histogramAveragePipeline, histogramAverageLayout, ZAPH_EMBEDDED(histogramAverageComp), 20, {&set});
    }
    {
        HistogramClearDescriptorSet set;
        b.compute(histogramClearPipeline, histogramClearLayout, ZAPH_EMBEDDED(histogramClearComp), 0, {&set});
    }
    {
        HistogramSetDescriptorSet set;
        b.compute(histogramSetPipeline, histogramSetLayout, ZAPH_EMBEDDED(histogramSetComp), 4, {&set});
    }
    {
        LuminanceHistogramDescriptorSet set;
        b.compute(luminanceHistogramPipeline, luminanceHistogramLayout, ZAPH_EMBEDDED(luminanceHistogramComp), 16, {&set});
    }
    {
        RSPModifyDescriptorSet set;
        b.compute(rspModifyPipeline, rspModifyLayout, ZAPH_EMBEDDED(rspModifyComp), 4, {&set});
    }
    {
        RSPProcessDescriptorSet set;
        b.compute(rspProcessPipeline, rspProcessLayout, ZAPH_EMBEDDED(rspProcessComp), 16, {&set});
    }
    {
        RSPSmoothNormalDescriptorSet set;
        b.compute(rspSmoothNormalPipeline, rspSmoothNormalLayout, ZAPH_EMBEDDED(rspSmoothNormalComp), 8, {&set});
    }
    {
        RSPWorldDescriptorSet set;
        b.compute(rspWorldPipeline, rspWorldLayout, ZAPH_EMBEDDED(rspWorldComp), 16, {&set});
    }
    {
        TextureDescriptorSet set;
        GraphicsOptions options;
        // Follows the HDR choice, as this copy draws into the library's colour format.
        options.format = color;
        b.graphics(textureCopyPipeline, textureCopyLayout, fullscreen.get(), ZAPH_EMBEDDED(textureCopyFrag), 16, {&set},
                   options);
    }
    {
        TextureImageDescriptorSet set;
        b.compute(textureDecodePipeline, textureDecodeLayout, ZAPH_EMBEDDED(textureDecodeComp), 32, {&set});
    }
    GraphicsOptions present;
    // The three video interface entries use this format instead of `color`, so the HDR choice does
    // not affect them and their target must be BGRA with 8 bits per channel.
    present.format = RenderFormat::B8G8R8A8_UNORM;
    {
        // The nearest and linear entries run the same pixel shader and differ only in the sampler
        // given to the set, which is why each has its own layout and pipeline.
        VideoInterfaceDescriptorSet set(nearestSamplers.borderBorder.get());
        b.graphics(videoInterfaceNearestPipeline, videoInterfaceNearestLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(videoInterfaceFrag), 20, {&set}, present);
    }
    {
        VideoInterfaceDescriptorSet set(linearSamplers.borderBorder.get());
        b.graphics(videoInterfaceLinearPipeline, videoInterfaceLinearLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(videoInterfaceFrag), 20, {&set}, present);
    }
    {
        // Pixel scaling has a pixel shader of its own but takes the same linear border sampler as
        // the entry above.
        VideoInterfaceDescriptorSet set(linearSamplers.borderBorder.get());
        b.graphics(videoInterfacePixelScalingPipeline, videoInterfacePixelScalingLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(videoInterfacePixelScalingFrag), 20, {&set}, present);
    }
}

// Makes the entries tied to the sample count. `multisampling` has to match the targets these
// pipelines later draw into, since a pipeline and its attachments must agree on the count.
void ShaderLibrary::setupMultisamplingPipelines(RenderInterface* renderInterface, RenderDevice* device,
                                                const RenderMultisampling& multisampling) {
    const RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
    const bool raytracing = device->getCapabilities().raytracing;
    EntryBuilder b(device, format);
    // Created again here because the common setup's copy was local to that method.
    std::unique_ptr<RenderShader> fullscreen = createEmbeddedShader(device, format, ZAPH_EMBEDDED(fullscreenVert), "VSMain");
    const RenderFormat color = libraryColorFormat(usesHDR);

    // The pixel shaders of the copies between multisampled targets, by sample count.
    const EmbeddedShader* copyColorMS = nullptr;
    // This pointer and its two neighbours stay null when no variant fits, and the blocks below
    // test them before creating an entry.
    const EmbeddedShader* copyDepthMS = nullptr;
    const EmbeddedShader* copyResolve = nullptr;
    // The three tables share one index: 0 for 2 samples, 1 for 4 and 2 for 8. Changing the order
    // of one means changing the switch as well.
    static const EmbeddedShader copyColor[3] = {ZAPH_EMBEDDED(renderTargetCopyColorMS2Frag),
                                                ZAPH_EMBEDDED(renderTargetCopyColorMS4Frag),
                                                ZAPH_EMBEDDED(renderTargetCopyColorMS8Frag)};
    static const EmbeddedShader copyDepth[3] = {ZAPH_EMBEDDED(renderTargetCopyDepthMS2Frag),
                                                ZAPH_EMBEDDED(renderTargetCopyDepthMS4Frag),
                                                ZAPH_EMBEDDED(renderTargetCopyDepthMS8Frag)};
    static const EmbeddedShader resolve[3] = {ZAPH_EMBEDDED(textureCopyResolve2Frag), ZAPH_EMBEDDED(textureCopyResolve4Frag),
                                              ZAPH_EMBEDDED(textureCopyResolve8Frag)};
    // Stays at -1 for any other count, such as a single sample, and the entries that need a
    // variant are then not created.
    int build = -1;
    switch (multisampling.sampleCount) {
    case RenderSampleCount::COUNT_2: build = 0; break;
    case RenderSampleCount::COUNT_4: build = 1; break;
    case RenderSampleCount::COUNT_8: build = 2; break;
    default: break;
    }
    if (build >= 0) {
        copyColorMS = &copyColor[build];
        copyDepthMS = &copyDepth[build];
        copyResolve = &resolve[build];
    }

    GraphicsOptions ms;
    ms.format = color;
    ms.multisampling = &multisampling;
    // Copied after the format and multisampling are set, so the depth options differ from the
    // colour ones only in the depth copy.
    GraphicsOptions msDepth = ms;
    msDepth.depthCopy = true;
    {
        FbChangesDrawDescriptorSet set;
        b.graphics(fbChangesDrawColorPipeline, fbChangesDrawColorLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(fbChangesDrawColorFrag), 8, {&set}, ms);
        // Shares the set and push size of the colour variant but also writes depth, so it needs a
        // depth attachment when drawn.
        b.graphics(fbChangesDrawDepthPipeline, fbChangesDrawDepthLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(fbChangesDrawDepthFrag), 8, {&set}, msDepth);
    }
    // Leaves multisampling null, for copies whose target has one sample.
    GraphicsOptions single;
    single.format = color;
    GraphicsOptions singleDepth = single;
    singleDepth.depthCopy = true;
    {
        TextureDescriptorSet set;
        b.graphics(renderTargetCopyColorPipeline, renderTargetCopyColorLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(renderTargetCopyColorFrag), 4, {&set}, single);
        if (copyColorMS != nullptr) {
            renderTargetCopyColorMSLayout = b.layout(4, RenderShaderStageFlag::PIXEL, {&set});
            // Created against the single-sample copy's layout, so that entry has to be made first.
            // The MS layout is built from the same set, stage and push size, and the pipelines
            // differ in pixel shader and multisampling.
            renderTargetCopyColorMSPipeline =
                b.graphicsPipeline(renderTargetCopyColorLayout.get(), fullscreen.get(), *copyColorMS, ms);
        }
        b.graphics(renderTargetCopyDepthPipeline, renderTargetCopyDepthLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(renderTargetCopyDepthFrag), 4, {&set}, singleDepth);
        if (copyDepthMS != nullptr) {
            renderTargetCopyDepthMSLayout = b.layout(4, RenderShaderStageFlag::PIXEL, {&set});
            // Follows the colour pair: it uses the layout of the single-sample depth copy, made
            // just above, and writes depth at the full sample count.
            renderTargetCopyDepthMSPipeline =
                b.graphicsPipeline(renderTargetCopyDepthLayout.get(), fullscreen.get(), *copyDepthMS, msDepth);
        }
    }
    // Both users of these options blend over what the multisampled target already holds.
    GraphicsOptions msBlend = ms;
    msBlend.blend = true;
    {
        PostProcessDescriptorSet set(this);
        b.graphics(postProcessPipeline, postProcessLayout, fullscreen.get(), ZAPH_EMBEDDED(postProcessFrag), 0, {&set},
                   msBlend);
    }
    {
        // The set is described according to ray tracing support, so this layout depends on the
        // device as well as on the sample count.
        RasterDescriptorSet raster(this, raytracing);
        // No textures are needed to describe the set. The same description fills two positions in
        // the list below, giving sets 1 and 2 between the raster set 0 and the framebuffer set 3.
        TextureCacheDescriptorSet textures(nullptr, 0);
        FramebufferDescriptorSet framebuffer;
        b.graphics(bufferVisualizationPipeline, bufferVisualizationLayout, fullscreen.get(),
                   ZAPH_EMBEDDED(bufferVisualizationFrag), 0, {&raster, &textures, &textures, &framebuffer}, msBlend);
    }
    {
        RSPVertexTestZDescriptorSet test;
        FramebufferDescriptorSet framebuffer;
        // The two depth tests have identical layouts and differ only in shader code; both are
        // created whatever the sample count is.
        b.compute(rspVertexTestZPipeline, rspVertexTestZLayout, ZAPH_EMBEDDED(rspVertexTestZComp), 24, {&test, &framebuffer});
        b.compute(rspVertexTestZMSPipeline, rspVertexTestZMSLayout, ZAPH_EMBEDDED(rspVertexTestZMSComp), 24,
                  {&test, &framebuffer});
    }
    if (copyResolve != nullptr) {
        TextureDescriptorSet set;
        // The shader is chosen by sample count, yet the target has one sample, hence `single` and
        // not `ms`.
        b.graphics(textureCopyResolvePipeline, textureCopyResolveLayout, fullscreen.get(), *copyResolve, 16, {&set}, single);
    }
}

}  // namespace Zaph
