// Descriptor-set classes of the renderer: each builds the ranges of one set layout, remembers the
// descriptor index of every binding and, given a device, creates the set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "rhi/render_interface.h"

namespace Zaph {

class ShaderLibrary;

// The ranges of one descriptor set, in order of addition, and the set made from them. Each range
// is one binding; its descriptor index is the running count before it was added.
class DescriptorSetHolder {
public:
    DescriptorSetHolder();
    virtual ~DescriptorSetHolder();
    DescriptorSetHolder(const DescriptorSetHolder&) = delete;
    DescriptorSetHolder& operator=(const DescriptorSetHolder&) = delete;

    // The finished description (valid while the object lives).
    const tarnel::RenderDescriptorSetDesc& getDescription() const { return builder.desc(); }
    // The set on the device; null when constructed without a device or when creation failed.
    tarnel::RenderDescriptorSet* get() const { return descriptorSet.get(); }
    // The first descriptor index of `binding`, or UINT32_MAX when the set has no such binding.
    uint32_t indexOf(uint32_t binding) const;
    uint32_t descriptorCount() const { return runningCount; }
    bool lastRangeIsBoundless() const { return boundless; }
    uint32_t boundlessRangeSize() const { return boundlessSize; }

protected:
    uint32_t addRange(tarnel::RenderDescriptorRangeType type, uint32_t binding, uint32_t count = 1);
    uint32_t addImmutableSampler(uint32_t binding, const tarnel::RenderSampler* sampler);
    // Closes the description and, with a device, creates the set.
    void finish(tarnel::RenderDevice* device, bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

private:
    tarnel::DescriptorSetBuilder builder;
    std::map<uint32_t, uint32_t> bindingIndices;
    uint32_t runningCount = 0;
    bool boundless = false;
    uint32_t boundlessSize = 0;
    std::unique_ptr<tarnel::RenderDescriptorSet> descriptorSet;
};

// Binding 1 texture `gInput`.
class TextureDescriptorSet : public DescriptorSetHolder {
public:
    explicit TextureDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gInput;
};

// Binding 1 texture `gInput`, binding 2 read-write texture `gOutput`.
class TextureImageDescriptorSet : public DescriptorSetHolder {
public:
    explicit TextureImageDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gInput;
    uint32_t gOutput;
};

// As TextureImageDescriptorSet plus binding 3, the nearest clamp-clamp sampler of the library.
class TextureImageSamplerDescriptorSet : public DescriptorSetHolder {
public:
    explicit TextureImageSamplerDescriptorSet(const ShaderLibrary* library, tarnel::RenderDevice* device = nullptr);
    uint32_t gInput;
    uint32_t gOutput;
    uint32_t gSampler;
};

class HistogramAverageDescriptorSet : public DescriptorSetHolder {
public:
    explicit HistogramAverageDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t LuminanceHistogram;
    uint32_t LuminanceOutput;
};

class HistogramClearDescriptorSet : public DescriptorSetHolder {
public:
    explicit HistogramClearDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t LuminanceHistogram;
};

class HistogramSetDescriptorSet : public DescriptorSetHolder {
public:
    explicit HistogramSetDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t LuminanceOutput;
};

class LuminanceHistogramDescriptorSet : public DescriptorSetHolder {
public:
    explicit LuminanceHistogramDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t HDRTexture;
    uint32_t LuminanceHistogram;
};

// Binding 0 constant buffer `RtParams`, textures 1-3 `gInput`, `gFlow`, `gLumaAvg`, binding 4 the
// linear clamp-clamp sampler.
class PostProcessDescriptorSet : public DescriptorSetHolder {
public:
    explicit PostProcessDescriptorSet(const ShaderLibrary* library, tarnel::RenderDevice* device = nullptr);
    uint32_t RtParams;
    uint32_t gInput;
    uint32_t gFlow;
    uint32_t gLumaAvg;
    uint32_t gSampler;
};

class RSPWorldDescriptorSet : public DescriptorSetHolder {
public:
    explicit RSPWorldDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t srcPos, srcVel, srcNorm, srcIndices;
    uint32_t worldMats, invTWorldMats, prevWorldMats;
    uint32_t dstPos, dstNorm, dstVel;
};

// Binding 0 the linear clamp-clamp sampler, textures 1-7 (the shader reads 2-7).
class ComposeDescriptorSet : public DescriptorSetHolder {
public:
    explicit ComposeDescriptorSet(const ShaderLibrary* library, tarnel::RenderDevice* device = nullptr);
    uint32_t gSampler;
    uint32_t gDiffuse, gDirectLight, gIndirectLight, gReflection, gRefraction, gTransparent;
};

// Binding 1 texture `gInputColor`, binding 2 texture `gInputTLUT` (a texture-memory image),
// binding 3 read-write texture `gOutput`.
class FbReinterpretDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbReinterpretDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gInputColor;
    uint32_t gInputTLUT;
    uint32_t gOutput;
};

// Textures 1-3 `gColor`, `gDepth`, `gBoolean`.
class FbChangesDrawDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbChangesDrawDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gColor, gDepth, gBoolean;
};

// Read-write textures 0-2 `gOutputChangeColor`, `gOutputChangeDepth`, `gOutputChangeBoolean`.
class FbChangesOutputDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbChangesOutputDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gOutputChangeColor, gOutputChangeDepth, gOutputChangeBoolean;
};

// Read-write structured buffer 0 `gOutputCount`.
class FbChangesClearDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbChangesClearDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gOutputCount;
};

// Formatted buffers 1, 2 `gNewInput`, `gCurInput`, read-write structured buffer 3 `gOutputCount`.
class FbChangesInputDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbChangesInputDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gNewInput, gCurInput, gOutputCount;
};

// Read-write formatted buffer 1 `gOutput`.
class FbWriteOutputDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbWriteOutputDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gOutput;
};

// Texture 0 `gInput`.
class FbWriteInputDescriptorSet : public DescriptorSetHolder {
public:
    explicit FbWriteInputDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t gInput;
};

class RSPModifyDescriptorSet : public DescriptorSetHolder {
public:
    explicit RSPModifyDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t srcModifyPos, screenPos;
};

class RSPProcessDescriptorSet : public DescriptorSetHolder {
public:
    explicit RSPProcessDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t srcPos, srcVel, srcTc, srcTcVel, srcCol, srcNorm, srcViewProjIndices, srcWorldIndices, srcFogIndices,
        srcLightIndices, srcLightCounts, srcLookAtIndices;
    uint32_t rspViewportVector, rspFogVector, rspLightVector, rspLookAtVector, viewProjTransforms, worldTransforms;
    uint32_t dstPos, dstTc, dstCol;
};

class RSPSmoothNormalDescriptorSet : public DescriptorSetHolder {
public:
    explicit RSPSmoothNormalDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t srcWorldPos, srcCol, srcFaceIndices, dstWorldNorm;
};

class RSPVertexTestZDescriptorSet : public DescriptorSetHolder {
public:
    explicit RSPVertexTestZDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t screenPos, srcFaceIndices, dstFaceIndices;
};

// Texture 1 `gInput` and the given sampler as the immutable sampler of binding 2.
class VideoInterfaceDescriptorSet : public DescriptorSetHolder {
public:
    explicit VideoInterfaceDescriptorSet(const tarnel::RenderSampler* sampler, tarnel::RenderDevice* device = nullptr);
    uint32_t gInput;
    uint32_t gSampler;
};

// Set 0 of the raster pipeline layout: the draw records (1-6), the eighteen samplers of the
// library (7-24) and the resources of the passes that share the set (25-67).
class RasterDescriptorSet : public DescriptorSetHolder {
public:
    RasterDescriptorSet(const ShaderLibrary* library, bool rayTracingSupported, tarnel::RenderDevice* device = nullptr);
    uint32_t FrParams, instanceRDPParams, RDPTiles, GPUTiles, instanceRenderIndices, DynamicRenderParams;
    uint32_t linearSamplers[9];
    uint32_t nearestSamplers[9];
    uint32_t RtParams;
    // 0 when the device has no ray tracing.
    uint32_t accelerationStructure;
    uint32_t gShadingPosition, gShadingNormal, gShadingSpecular, gDiffuse, gInstanceId, gDirectLightAccum,
        gIndirectLightAccum, gReflection, gRefraction, gTransparent, gFlow, gReactiveMask, gLockMask, gDepth,
        gFilteredDirectLight, gFilteredIndirectLight;
};

// Sets 1 and 2 of the raster pipeline layout: a variable-count array of at most 8192 textures.
class TextureCacheDescriptorSet : public DescriptorSetHolder {
public:
    static constexpr uint32_t MaxTextures = 8192;
    explicit TextureCacheDescriptorSet(tarnel::RenderDevice* device, uint32_t count);
    uint32_t gTextures;
    uint32_t textureCount;
};

// Set 3 of the raster pipeline layout: constant buffer 0 `FbParams`, texture 1, texture 2
// `gBackgroundDepth`.
class FramebufferDescriptorSet : public DescriptorSetHolder {
public:
    explicit FramebufferDescriptorSet(tarnel::RenderDevice* device = nullptr);
    uint32_t FbParams;
    uint32_t gColor;
    uint32_t gBackgroundDepth;
};

// The frame pipeline's names for the same layouts.
using ReinterpretDescriptorSet = FbReinterpretDescriptorSet;
using PooledReadDescriptorSet = FbChangesDrawDescriptorSet;
using PooledWriteDescriptorSet = FbChangesOutputDescriptorSet;
using ConverterBufferDescriptorSet = FbChangesClearDescriptorSet;
using ConverterInputDescriptorSet = FbChangesInputDescriptorSet;
using ConverterOutputDescriptorSet = FbWriteOutputDescriptorSet;
using ConverterTextureDescriptorSet = FbWriteInputDescriptorSet;
using PresentDescriptorSet = VideoInterfaceDescriptorSet;
using VertexTestDescriptorSet = RSPVertexTestZDescriptorSet;

}  // namespace Zaph
