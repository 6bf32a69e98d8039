/*
 * Declares the bindings of the renderer's descriptor sets and, when a device is given, creates the
 * sets. In each derived class the base constructor opens the builder, the body appends bindings
 * one at a time, and finish closes the description. Descriptor indices come from the order of the
 * add calls, not from the binding numbers, so the two differ wherever a layout starts at binding 1
 * or skips one. The fields hold these indices, while the numbers and kinds passed to the add calls
 * must agree with the shaders that use the set.
 */
#include "renderer/core/descriptor_sets.h"

#include "renderer/core/shader_library.h"

namespace Zaph {

using tarnel::RenderDescriptorRangeType;

namespace {

// The RW_ kinds are for resources a shader writes. The kind belongs to the binding, not to the
// buffer: LuminanceHistogram is RW_BYTE_ADDRESS in LuminanceHistogramDescriptorSet and plain
// BYTE_ADDRESS in HistogramAverageDescriptorSet.
constexpr RenderDescriptorRangeType CBV = RenderDescriptorRangeType::CONSTANT_BUFFER;
constexpr RenderDescriptorRangeType FORMATTED = RenderDescriptorRangeType::FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType RW_FORMATTED = RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType TEXTURE = RenderDescriptorRangeType::TEXTURE;
constexpr RenderDescriptorRangeType RW_TEXTURE = RenderDescriptorRangeType::READ_WRITE_TEXTURE;
constexpr RenderDescriptorRangeType STRUCTURED = RenderDescriptorRangeType::STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType RW_STRUCTURED = RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType BYTE_ADDRESS = RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER;
constexpr RenderDescriptorRangeType RW_BYTE_ADDRESS = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
constexpr RenderDescriptorRangeType ACCELERATION = RenderDescriptorRangeType::ACCELERATION_STRUCTURE;

}  // namespace

DescriptorSetHolder::DescriptorSetHolder() {
    // C++ runs the base constructor first, so the builder is already open when a derived
    // constructor body adds its first range.
    builder.begin();
}

// Members are destroyed in reverse order of declaration, so the device's set is released before
// the builder that described it.
DescriptorSetHolder::~DescriptorSetHolder() = default;

// UINT32_MAX is not a usable index, so a caller that may ask for an absent binding has to test for
// it. For a range of several descriptors, element k lies at the returned index plus k.
uint32_t DescriptorSetHolder::indexOf(uint32_t binding) const {
    auto it = bindingIndices.find(binding);
    return it == bindingIndices.end() ? UINT32_MAX : it->second;
}

// Appends a range and records where it starts. The next range starts after all `count`
// descriptors, so a range of 3 starting at index 4 leaves runningCount at 7. Adding the same
// binding again would overwrite its map entry.
uint32_t DescriptorSetHolder::addRange(RenderDescriptorRangeType type, uint32_t binding, uint32_t count) {
    const uint32_t index = builder.add_range(type, binding, count);
    bindingIndices[binding] = index;
    runningCount = index + count;
    return index;
}

// An immutable sampler uses up one index like any other descriptor, which shifts what follows it.
// The pointer is borrowed; the holder takes no ownership of the sampler.
uint32_t DescriptorSetHolder::addImmutableSampler(uint32_t binding, const tarnel::RenderSampler* sampler) {
    const uint32_t index = builder.add_immutable_sampler(binding, sampler);
    bindingIndices[binding] = index;
    runningCount = index + 1;
    return index;
}

// Has to be the last step of a derived constructor, after all its ranges. Without a device only
// the description is produced, which is enough for building a pipeline layout, and get() stays
// null.
void DescriptorSetHolder::finish(tarnel::RenderDevice* device, bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    boundless = lastRangeIsBoundless;
    boundlessSize = boundlessRangeSize;
    // The description must be closed before it is handed to createDescriptorSet below.
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        descriptorSet = device->createDescriptorSet(builder.desc());
    }
}

TextureDescriptorSet::TextureDescriptorSet(tarnel::RenderDevice* device) {
    // Binding 1 is the first range added, so gInput is 0.
    gInput = addRange(TEXTURE, 1);
    finish(device);
}

TextureImageDescriptorSet::TextureImageDescriptorSet(tarnel::RenderDevice* device) {
    gInput = addRange(TEXTURE, 1);
    gOutput = addRange(RW_TEXTURE, 2);
    finish(device);
}

TextureImageSamplerDescriptorSet::TextureImageSamplerDescriptorSet(const ShaderLibrary* library,
                                                                   tarnel::RenderDevice* device) {
    gInput = addRange(TEXTURE, 1);
    gOutput = addRange(RW_TEXTURE, 2);
    // The library is dereferenced unchecked, so it must be non-null with its samplers already
    // created.
    gSampler = addImmutableSampler(3, library->nearestSamplers.clampClamp.get());
    finish(device);
}

HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(tarnel::RenderDevice* device) {
    LuminanceHistogram = addRange(BYTE_ADDRESS, 1);
    LuminanceOutput = addRange(RW_TEXTURE, 2);
    finish(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(tarnel::RenderDevice* device) {
    // This layout starts at binding 0, unlike the two other sets that hold LuminanceHistogram, so
    // the index must be taken from the matching class.
    LuminanceHistogram = addRange(RW_BYTE_ADDRESS, 0);
    finish(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(tarnel::RenderDevice* device) {
    LuminanceOutput = addRange(RW_TEXTURE, 1);
    finish(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(tarnel::RenderDevice* device) {
    HDRTexture = addRange(TEXTURE, 1);
    LuminanceHistogram = addRange(RW_BYTE_ADDRESS, 2);
    finish(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary* library, tarnel::RenderDevice* device) {
    // Bindings 0 to 4 are added in order without a gap, so here each index equals its binding
    // number.
    RtParams = addRange(CBV, 0);
    gInput = addRange(TEXTURE, 1);
    gFlow = addRange(TEXTURE, 2);
    gLumaAvg = addRange(TEXTURE, 3);
    gSampler = addImmutableSampler(4, library->linearSamplers.clampClamp.get());
    finish(device);
}

// Bindings 1 to 10 get indices 0 to 9. The source vertex streams are formatted buffers, the
// matrices structured ones, and only the three dst buffers are writable.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(tarnel::RenderDevice* device) {
    srcPos = addRange(FORMATTED, 1);
    srcVel = addRange(FORMATTED, 2);
    srcNorm = addRange(FORMATTED, 3);
    srcIndices = addRange(FORMATTED, 4);
    worldMats = addRange(STRUCTURED, 5);
    invTWorldMats = addRange(STRUCTURED, 6);
    prevWorldMats = addRange(STRUCTURED, 7);
    dstPos = addRange(RW_STRUCTURED, 8);
    dstNorm = addRange(RW_STRUCTURED, 9);
    dstVel = addRange(RW_STRUCTURED, 10);
    finish(device);
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary* library, tarnel::RenderDevice* device) {
    gSampler = addImmutableSampler(0, library->linearSamplers.clampClamp.get());
    // The index is dropped because no field needs it, but the range still occupies index 1.
    // Removing the call would move gDiffuse from 2 to 1 and shift the textures after it as well.
    addRange(TEXTURE, 1);
    gDiffuse = addRange(TEXTURE, 2);
    gDirectLight = addRange(TEXTURE, 3);
    gIndirectLight = addRange(TEXTURE, 4);
    gReflection = addRange(TEXTURE, 5);
    gRefraction = addRange(TEXTURE, 6);
    gTransparent = addRange(TEXTURE, 7);
    finish(device);
}

// The header also exposes this class and several below under second names, so a changed binding
// reaches the users of both names.
FbReinterpretDescriptorSet::FbReinterpretDescriptorSet(tarnel::RenderDevice* device) {
    gInputColor = addRange(TEXTURE, 1);
    gInputTLUT = addRange(TEXTURE, 2);
    gOutput = addRange(RW_TEXTURE, 3);
    finish(device);
}

FbChangesDrawDescriptorSet::FbChangesDrawDescriptorSet(tarnel::RenderDevice* device) {
    gColor = addRange(TEXTURE, 1);
    gDepth = addRange(TEXTURE, 2);
    gBoolean = addRange(TEXTURE, 3);
    finish(device);
}

FbChangesOutputDescriptorSet::FbChangesOutputDescriptorSet(tarnel::RenderDevice* device) {
    gOutputChangeColor = addRange(RW_TEXTURE, 0);
    gOutputChangeDepth = addRange(RW_TEXTURE, 1);
    gOutputChangeBoolean = addRange(RW_TEXTURE, 2);
    finish(device);
}

FbChangesClearDescriptorSet::FbChangesClearDescriptorSet(tarnel::RenderDevice* device) {
    gOutputCount = addRange(RW_STRUCTURED, 0);
    finish(device);
}

FbChangesInputDescriptorSet::FbChangesInputDescriptorSet(tarnel::RenderDevice* device) {
    gNewInput = addRange(FORMATTED, 1);
    gCurInput = addRange(FORMATTED, 2);
    // Here gOutputCount has index 2, while in FbChangesClearDescriptorSet it has index 0; the two
    // values cannot be exchanged.
    gOutputCount = addRange(RW_STRUCTURED, 3);
    finish(device);
}

FbWriteOutputDescriptorSet::FbWriteOutputDescriptorSet(tarnel::RenderDevice* device) {
    gOutput = addRange(RW_FORMATTED, 1);
    finish(device);
}

FbWriteInputDescriptorSet::FbWriteInputDescriptorSet(tarnel::RenderDevice* device) {
    gInput = addRange(TEXTURE, 0);
    finish(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(tarnel::RenderDevice* device) {
    srcModifyPos = addRange(FORMATTED, 1);
    // Writable here at index 1; RSPVertexTestZDescriptorSet declares its screenPos read-only at
    // index 0.
    screenPos = addRange(RW_STRUCTURED, 2);
    finish(device);
}

// Bindings 1 to 21 get indices 0 to 20: twelve formatted inputs, six structured inputs, then three
// writable outputs starting at index 18.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(tarnel::RenderDevice* device) {
    srcPos = addRange(FORMATTED, 1);
    srcVel = addRange(FORMATTED, 2);
    srcTc = addRange(FORMATTED, 3);
    srcTcVel = addRange(FORMATTED, 4);
    srcCol = addRange(FORMATTED, 5);
    srcNorm = addRange(FORMATTED, 6);
    srcViewProjIndices = addRange(FORMATTED, 7);
    srcWorldIndices = addRange(FORMATTED, 8);
    srcFogIndices = addRange(FORMATTED, 9);
    srcLightIndices = addRange(FORMATTED, 10);
    srcLightCounts = addRange(FORMATTED, 11);
    srcLookAtIndices = addRange(FORMATTED, 12);
    rspViewportVector = addRange(STRUCTURED, 13);
    rspFogVector = addRange(STRUCTURED, 14);
    rspLightVector = addRange(STRUCTURED, 15);
    rspLookAtVector = addRange(STRUCTURED, 16);
    viewProjTransforms = addRange(STRUCTURED, 17);
    worldTransforms = addRange(STRUCTURED, 18);
    dstPos = addRange(RW_STRUCTURED, 19);
    dstTc = addRange(RW_STRUCTURED, 20);
    dstCol = addRange(RW_STRUCTURED, 21);
    finish(device);
}

// All three inputs are structured buffers, not formatted ones as in RSPProcessDescriptorSet.
RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(tarnel::RenderDevice* device) {
    srcWorldPos = addRange(STRUCTURED, 1);
    srcCol = addRange(STRUCTURED, 2);
    srcFaceIndices = addRange(STRUCTURED, 3);
    dstWorldNorm = addRange(RW_STRUCTURED, 4);
    finish(device);
}

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(tarnel::RenderDevice* device) {
    screenPos = addRange(STRUCTURED, 1);
    srcFaceIndices = addRange(STRUCTURED, 2);
    dstFaceIndices = addRange(RW_STRUCTURED, 3);
    finish(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const tarnel::RenderSampler* sampler,
                                                         tarnel::RenderDevice* device) {
    gInput = addRange(TEXTURE, 1);
    // The sampler becomes part of the layout, so using a different one takes another object of
    // this class.
    gSampler = addImmutableSampler(2, sampler);
    finish(device);
}

// The description depends on rayTracingSupported, so a pipeline layout and the sets bound to it
// must be built with the same value. The total is 67 descriptors with ray tracing and 66 without.
RasterDescriptorSet::RasterDescriptorSet(const ShaderLibrary* library, bool rayTracingSupported,
                                         tarnel::RenderDevice* device) {
    FrParams = addRange(CBV, 1);
    instanceRDPParams = addRange(STRUCTURED, 2);
    RDPTiles = addRange(STRUCTURED, 3);
    GPUTiles = addRange(STRUCTURED, 4);
    instanceRenderIndices = addRange(STRUCTURED, 5);
    DynamicRenderParams = addRange(STRUCTURED, 6);
    const SamplerSet* sets[2] = {&library->linearSamplers, &library->nearestSamplers};
    uint32_t* indices[2] = {linearSamplers, nearestSamplers};
    for (uint32_t s = 0; s < 2; s++) {
        const SamplerSet& set = *sets[s];
        // The order is wrap, mirror, clamp for the first mode and again for the second, so an
        // entry sits at 3 * first + second: mirrorClamp is 3 * 1 + 2 = 5.
        const tarnel::RenderSampler* samplers[9] = {
            set.wrapWrap.get(),  set.wrapMirror.get(),  set.wrapClamp.get(),  set.mirrorWrap.get(), set.mirrorMirror.get(),
            set.mirrorClamp.get(), set.clampWrap.get(), set.clampMirror.get(), set.clampClamp.get()};
        for (uint32_t i = 0; i < 9; i++) {
            // Linear samplers take bindings 7 to 15 and nearest ones 16 to 24. The last, s = 1 and
            // i = 8, gives 7 + 9 + 8 = 24 and index 23.
            indices[s][i] = addImmutableSampler(7 + s * 9 + i, samplers[i]);
        }
    }
    RtParams = addRange(CBV, 25);
    // Without ray tracing binding 26 is left out and every later index drops by one. The stored 0
    // is also the index of FrParams, so indexOf(26) is the way to tell whether the binding exists.
    accelerationStructure = rayTracingSupported ? addRange(ACCELERATION, 26) : 0;
    // These loops keep no indices; a binding without a field can still be found through indexOf.
    for (uint32_t binding = 27; binding <= 35; binding++) addRange(BYTE_ADDRESS, binding);
    for (uint32_t binding = 36; binding <= 40; binding++) addRange(STRUCTURED, binding);
    for (uint32_t binding = 41; binding <= 44; binding++) addRange(RW_FORMATTED, binding);
    for (uint32_t binding = 45; binding <= 66; binding++) addRange(RW_TEXTURE, binding);
    addRange(TEXTURE, 67);
    // The lookups must follow the loops, or they would return UINT32_MAX. They also absorb the ray
    // tracing shift: binding 46 is index 45 with it and 44 without.
    gShadingPosition = indexOf(46);
    gShadingNormal = indexOf(47);
    gShadingSpecular = indexOf(48);
    gDiffuse = indexOf(49);
    gInstanceId = indexOf(50);
    gDirectLightAccum = indexOf(51);
    gIndirectLightAccum = indexOf(52);
    gReflection = indexOf(53);
    gRefraction = indexOf(54);
    gTransparent = indexOf(55);
    gFlow = indexOf(56);
    gReactiveMask = indexOf(57);
    gLockMask = indexOf(58);
    // The bindings are not consecutive from here on: 59 and 61 to 64 are declared above but have
    // no field.
    gDepth = indexOf(60);
    gFilteredDirectLight = indexOf(65);
    gFilteredIndirectLight = indexOf(66);
    finish(device);
}

TextureCacheDescriptorSet::TextureCacheDescriptorSet(tarnel::RenderDevice* device, uint32_t count) : textureCount(count) {
    // The range is declared at its upper bound, so descriptorCount() is 8192 whatever `count` is.
    // Texture k is at gTextures + k.
    gTextures = addRange(TEXTURE, 0, MaxTextures);
    // The real size goes in here: a count of 100 makes boundlessRangeSize() 100. The variable-size
    // range has to be the last one in the set.
    finish(device, true, count);
}

FramebufferDescriptorSet::FramebufferDescriptorSet(tarnel::RenderDevice* device) {
    FbParams = addRange(CBV, 0);
    gColor = addRange(TEXTURE, 1);
    gBackgroundDepth = addRange(TEXTURE, 2);
    finish(device);
}

}  // namespace Zaph
