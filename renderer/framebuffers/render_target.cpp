/*
 * Builds the GPU images that stand for framebuffers and records the passes that clear, copy,
 * resolve and shrink them into the worker's command list. Resizing creates the images; passes then
 * make framebuffers and descriptor sets on first use and keep them until the images are rebuilt.
 * Clears and copies raise the dirty flag on the main image, and resolving brings the single-sample
 * image up to date and lowers it, so downsampling resolves first. The manager hands out new
 * targets without images, so a resize has to come before drawing. The framebuffer cache keeps
 * plain target pointers and depends on invalidation, while the scratch pool marks textures free
 * instead of destroying them.
 */
#include "renderer/framebuffers/render_target.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <xxhash.h>

#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

// Describes a single-mip, single-layer image. The clear value is kept as a pointer, so it has to
// stay alive until the texture is created; the storage images pass null because they are written
// by compute and not cleared as attachments.
tarnel::RenderTextureDesc texture2D(uint32_t width, uint32_t height, const tarnel::RenderMultisampling &ms,
                                    tarnel::RenderFormat format, uint32_t flags,
                                    const tarnel::RenderClearValue *clear) {
    tarnel::RenderTextureDesc desc;
    desc.dimension = tarnel::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = ms;
    desc.format = format;
    desc.flags = flags;
    desc.optimizedClearValue = clear;
    return desc;
}

tarnel::RenderTextureViewDesc view2D(tarnel::RenderFormat format) {
    tarnel::RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = tarnel::RenderTextureViewDimension::TEXTURE_2D;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    return desc;
}

// Opaque black, the same value clearColorTarget writes. The two should stay equal, because drivers
// can use a faster clear when the value matches the one given at creation.
tarnel::RenderClearValue colorClear(tarnel::RenderFormat format) {
    tarnel::RenderClearValue value;
    value.format = format;
    value.color = {0.0f, 0.0f, 0.0f, 1.0f};
    return value;
}

// The clamp works on the signed value before the cast, so a negative or zero size becomes 1
// instead of wrapping to a huge unsigned number.
uint32_t clampSize(long value) { return static_cast<uint32_t>(std::clamp<long>(value, 1, 16384)); }

} // namespace

// Hashes the raw bytes, which works because four 32-bit fields leave no padding. The manager's
// maps store just this hash and never compare the keys themselves.
uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// Creates no images: the texture stays null and the format unknown until resize runs, and the
// passes return early in that state.
RenderTarget::RenderTarget(uint32_t address_, uint32_t kind_, const tarnel::RenderMultisampling &multisampling_,
                           bool usesHDR_)
    : multisampling(multisampling_), address(address_), kind(kind_), usesHDR(usesHDR_) {}

RenderTarget::~RenderTarget() { destroyImages(); }

// Views and descriptor sets are dropped before the textures they refer to. Every lazily made
// object has to be listed here, because the passes create one only when its pointer is null; one
// left over would keep pointing at the old image after a rebuild.
void RenderTarget::destroyImages() {
    textureView.reset();
    resolvedTextureView.reset();
    copySourceSet.reset();
    resolveSet.reset();
    downsampleSet.reset();
    textureSet.reset();
    readbackSet.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
    framebuffer.reset();
    resolvedFramebuffer.reset();
}

bool RenderTarget::resize(RenderWorker *worker, uint32_t newWidth, uint32_t newHeight) {
    newWidth = std::max(newWidth, 1u);
    newHeight = std::max(newHeight, 1u);
    // The null check also makes a resize retry after a failed creation, since width and height
    // already hold the requested size by then.
    if (newWidth <= width && newHeight <= height && texture != nullptr) {
        return false;
    }
    // Each axis keeps its larger value, so a 320x240 target asked for 200x480 becomes 320x480 and
    // not 200x480.
    const uint32_t w = std::max(newWidth, width);
    const uint32_t h = std::max(newHeight, height);
    if (kind == KindDepth) {
        setupDepth(worker, w, h);
    } else {
        setupColor(worker, w, h);
    }
    return true;
}

// Rebuilds everything at exactly the given size, with no check against the current one; resize is
// the caller that keeps a target from shrinking.
void RenderTarget::setupColor(RenderWorker *worker, uint32_t newWidth, uint32_t newHeight) {
    destroyImages();
    width = newWidth;
    height = newHeight;
    // Downsampling uses a factor of at least 1, so 0 never matches and marks that no downsampled
    // image exists.
    downsampledFactor = 0;
    format = colorBufferFormat(usesHDR);
    tarnel::RenderDevice *device = worker->device;
    const tarnel::RenderClearValue clear = colorClear(format);
    texture = device->createTexture(
        texture2D(width, height, multisampling, format, tarnel::RenderTextureFlag::RENDER_TARGET, &clear));
    if (texture != nullptr) {
        textureView = texture->createTextureView(view2D(format));
        texture->setName("Render Target Color #" + std::to_string(address));
    }
    // Rises even when creation failed, since the previous image is gone either way and
    // framebuffers built on it are out of date.
    changeCounter++;
    // A single-sample target gets no resolved image. resolve then has nothing to do, and
    // resolvedOrMainTexture falls back to the main image.
    if (multisampling.sampleCount >= 2) {
        tarnel::RenderMultisampling single;
        resolvedTexture = device->createTexture(
            texture2D(width, height, single, format, tarnel::RenderTextureFlag::RENDER_TARGET, &clear));
        if (resolvedTexture != nullptr) {
            resolvedTextureView = resolvedTexture->createTextureView(view2D(format));
            resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
        }
    }
}

// Works like setupColor but never makes a resolved image, so resolve and resolveWithHardware
// return at once for depth targets.
void RenderTarget::setupDepth(RenderWorker *worker, uint32_t newWidth, uint32_t newHeight) {
    destroyImages();
    width = newWidth;
    height = newHeight;
    downsampledFactor = 0;
    format = depthBufferFormat();
    tarnel::RenderClearValue clear;
    clear.format = format;
    // The far plane, matching the value clearDepthTarget writes.
    clear.depth = 1.0f;
    clear.stencil = 0;
    texture = worker->device->createTexture(
        texture2D(width, height, multisampling, format, tarnel::RenderTextureFlag::DEPTH_TARGET, &clear));
    if (texture != nullptr) {
        textureView = texture->createTextureView(view2D(format));
        texture->setName("Render Target Depth #" + std::to_string(address));
    }
    changeCounter++;
}

// Takes the size and sample count of the depth image, because attachments of one framebuffer must
// agree on the sample count and the dummy has to cover the same area. setupDepth must therefore
// have set width and height first.
void RenderTarget::setupDummy(RenderWorker *worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    const tarnel::RenderFormat dummyFormat = colorBufferFormat(usesHDR);
    const tarnel::RenderClearValue clear = colorClear(dummyFormat);
    dummyTexture = worker->device->createTexture(
        texture2D(width, height, multisampling, dummyFormat, tarnel::RenderTextureFlag::RENDER_TARGET, &clear));
    if (dummyTexture != nullptr) {
        dummyTexture->setName("Render Target Dummy");
    }
}

// Keeps an existing framebuffer and makes none while the texture is missing, so callers that can
// run before setup test the pointer afterwards.
void RenderTarget::makeFramebuffer(RenderWorker *worker) {
    if (framebuffer != nullptr || texture == nullptr) {
        return;
    }
    tarnel::RenderFramebufferDesc desc;
    const tarnel::RenderTexture *color = nullptr;
    if (kind == KindDepth) {
        // Must run before the pointer is read on the next line, as this call is what creates the
        // dummy. If its creation fails, the framebuffer is made with depth alone and a colour
        // count of 0.
        setupDummy(worker);
        color = dummyTexture.get();
        desc.depthAttachment = texture.get();
    } else {
        color = texture.get();
    }
    desc.colorAttachments = &color;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    framebuffer = worker->device->createFramebuffer(desc);
}

// Clears the whole main image. The resolved image isn't touched here; raising the dirty flag makes
// the next resolve carry the black over to it.
void RenderTarget::clearColorTarget(RenderWorker *worker) {
    makeFramebuffer(worker);
    if (framebuffer == nullptr) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    const tarnel::RenderTextureBarrier barrier{texture.get(), tarnel::RenderTextureLayout::COLOR_WRITE};
    // The layout change has to be recorded before the clear, which needs the image in a writable
    // attachment layout.
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    dirty = true;
}

void RenderTarget::clearDepthTarget(RenderWorker *worker) {
    makeFramebuffer(worker);
    if (framebuffer == nullptr) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    // The dummy is bound as the colour attachment of the same framebuffer, so it needs its own
    // layout change although nothing of interest is drawn into it.
    const tarnel::RenderTextureBarrier barriers[] = {
        {texture.get(), tarnel::RenderTextureLayout::DEPTH_WRITE},
        {dummyTexture.get(), tarnel::RenderTextureLayout::COLOR_WRITE},
    };
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    // The two flags clear depth and leave stencil alone; the depth format used here has no stencil
    // part.
    list->clearDepthStencil(true, false, 1.0f, 0);
    dirty = true;
}

void RenderTarget::resolveWithHardware(RenderWorker *worker) {
    // The dirty flag saves repeated work: a second resolve with no drawing in between records
    // nothing.
    if (!dirty || resolvedTexture == nullptr) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    const tarnel::RenderTextureBarrier barriers[] = {
        {texture.get(), tarnel::RenderTextureLayout::RESOLVE_SOURCE},
        {resolvedTexture.get(), tarnel::RenderTextureLayout::RESOLVE_DEST},
    };
    // Both images leave their drawing layouts here, so a later pass that draws to or samples them
    // has to issue its own barrier, as the passes in this class do.
    list->barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
    list->resolveTexture(resolvedTexture.get(), texture.get());
    dirty = false;
}

namespace {

// The library's full-screen triangle: no vertex buffers, three vertices.
void drawFullScreen(tarnel::RenderCommandList *list) {
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
}

void setViewportAndScissor(tarnel::RenderCommandList *list, float x, float y, float w, float h) {
    const tarnel::RenderViewport viewport{x, y, w, h, 0.0f, 1.0f};
    const tarnel::RenderRect scissor{static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y)),
                                     static_cast<int32_t>(std::ceil(x + w)), static_cast<int32_t>(std::ceil(y + h))};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
}

} // namespace

// Chooses between the device resolve and a full-screen draw that reads the multisampled image as a
// shader input. Both paths lower the dirty flag, so callers needn't know which one ran.
void RenderTarget::resolve(RenderWorker *worker, const ShaderLibrary &library) {
    if (!dirty || resolvedTexture == nullptr) {
        return;
    }
    if (library.usesHardwareResolve) {
        resolveWithHardware(worker);
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    const tarnel::RenderTextureBarrier barriers[] = {
        {texture.get(), tarnel::RenderTextureLayout::SHADER_READ},
        {resolvedTexture.get(), tarnel::RenderTextureLayout::COLOR_WRITE},
    };
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    // The set belongs to the image being read and lasts until that image is rebuilt. resolveInto
    // fills the same member when this target is its source, so both must bind the texture the same
    // way.
    if (resolveSet == nullptr) {
        resolveSet = std::make_unique<TextureDescriptorSet>(worker->device);
        if (resolveSet->get() != nullptr) {
            resolveSet->get()->setTexture(resolveSet->gInput, texture.get(), tarnel::RenderTextureLayout::SHADER_READ,
                                          textureView.get());
        }
    }
    // Holds the single-sample image alone, separate from the framebuffer that draws into the
    // multisampled one.
    if (resolvedFramebuffer == nullptr) {
        const tarnel::RenderTexture *color = resolvedTexture.get();
        tarnel::RenderFramebufferDesc desc;
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        resolvedFramebuffer = worker->device->createFramebuffer(desc);
    }
    list->setFramebuffer(resolvedFramebuffer.get());
    list->setPipeline(library.textureCopyResolvePipeline.get());
    list->setGraphicsPipelineLayout(library.textureCopyResolveLayout.get());
    setViewportAndScissor(list, 0, 0, static_cast<float>(width), static_cast<float>(height));
    list->setGraphicsDescriptorSet(resolveSet->get(), 0);
    // Pixel p reads texel 0 + p x 1.
    const TextureCopyCB constants{{0.0f, 0.0f}, {1.0f, 1.0f}};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    drawFullScreen(list);
    dirty = false;
}

// Resolves another target's multisampled image into this one, starting at the top left corner of
// both. If either image is missing it returns before the scale fields change, so this target keeps
// describing what it already holds.
void RenderTarget::resolveInto(RenderWorker *worker, RenderTarget &source, const ShaderLibrary &library) {
    if (texture == nullptr || source.texture == nullptr) {
        return;
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    // Limits the copy to the area both images have: a 1280x480 source and a 640x960 target share
    // 640x480.
    const uint32_t w = std::min(width, source.width);
    const uint32_t h = std::min(height, source.height);
    // A region resolve with an explicit mode needs a separate device capability, so a library set
    // to hardware resolve can still end up in the shader path.
    if (library.usesHardwareResolve && worker->device->getCapabilities().resolveModes) {
        const tarnel::RenderTextureBarrier barriers[] = {
            {source.texture.get(), tarnel::RenderTextureLayout::RESOLVE_SOURCE},
            {texture.get(), tarnel::RenderTextureLayout::RESOLVE_DEST},
        };
        list->barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        const tarnel::RenderRect rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
        list->resolveTextureRegion(texture.get(), 0, 0, source.texture.get(), &rect, tarnel::RenderResolveMode::AVERAGE);
    } else {
        // The set is stored on the source because it describes the source's texture, and it has to
        // go when that texture is rebuilt.
        if (source.resolveSet == nullptr) {
            source.resolveSet = std::make_unique<TextureDescriptorSet>(worker->device);
            if (source.resolveSet->get() != nullptr) {
                source.resolveSet->get()->setTexture(source.resolveSet->gInput, source.texture.get(),
                                                     tarnel::RenderTextureLayout::SHADER_READ, source.textureView.get());
            }
        }
        makeFramebuffer(worker);
        tarnel::RenderFramebuffer *target = resolvedFramebuffer != nullptr ? resolvedFramebuffer.get() : framebuffer.get();
        const tarnel::RenderTextureBarrier barriers[] = {
            {source.texture.get(), tarnel::RenderTextureLayout::SHADER_READ},
            {resolvedOrMainTexture(), tarnel::RenderTextureLayout::COLOR_WRITE},
        };
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        list->setFramebuffer(target);
        list->setPipeline(library.textureCopyResolvePipeline.get());
        list->setGraphicsPipelineLayout(library.textureCopyResolveLayout.get());
        setViewportAndScissor(list, 0, 0, static_cast<float>(w), static_cast<float>(h));
        list->setGraphicsDescriptorSet(source.resolveSet->get(), 0);
        const TextureCopyCB constants{{0.0f, 0.0f}, {1.0f, 1.0f}};
        list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        drawFullScreen(list);
    }
    // The pixels now have the source's scale and alignment, so these four values must travel with
    // them. downsample reads the multiplier and the inverse misalignment, and copyFromRAM reads
    // the scale.
    resolutionScale = source.resolutionScale;
    downsampleMultiplier = source.downsampleMultiplier;
    misalignX = source.misalignX;
    invMisalignX = source.invMisalignX;
}

// Draws the converted pixels as a full-screen triangle whose viewport places them in the scaled
// image. The format decides between the colour and the depth pass, and it matches neither before
// setup has run.
void RenderTarget::copyFromRAM(RenderWorker *worker, TemporaryTargetPool::PooledTexture &pooled, uint32_t copyWidth,
                               uint32_t copyHeight, uint32_t firstRow, const ShaderLibrary &library) {
    const bool isColor = format == colorBufferFormat(usesHDR);
    const bool isDepth = format == depthBufferFormat();
    // Only colour and depth targets that are set up have a pass.
    if ((!isColor && !isDepth) || texture == nullptr || pooled.readSet == nullptr) {
        return;
    }
    makeFramebuffer(worker);
    tarnel::RenderCommandList *list = worker->commandList.get();
    // Four is the largest case: the target, both pooled textures and, for depth, the dummy. An
    // added barrier needs a larger array.
    tarnel::RenderTextureBarrier barriers[4];
    uint32_t count = 0;
    barriers[count++] = {texture.get(),
                         isColor ? tarnel::RenderTextureLayout::COLOR_WRITE : tarnel::RenderTextureLayout::DEPTH_WRITE};
    if (pooled.textureA != nullptr) {
        barriers[count++] = {pooled.textureA.get(), tarnel::RenderTextureLayout::SHADER_READ};
    }
    if (pooled.textureB != nullptr) {
        barriers[count++] = {pooled.textureB.get(), tarnel::RenderTextureLayout::SHADER_READ};
    }
    if (isDepth && dummyTexture != nullptr) {
        barriers[count++] = {dummyTexture.get(), tarnel::RenderTextureLayout::COLOR_WRITE};
    }
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, count);

    // The picture is drawn with one scale on both axes, the smaller of the two, so it keeps its
    // proportions and is centred along the axis with room to spare.
    const float sx = resolutionScale.x, sy = resolutionScale.y;
    const float w = static_cast<float>(copyWidth), h = static_cast<float>(copyHeight);
    float vx, vy, vw, vh;
    if (sx > sy) {
        // Scales 3 and 2 with a 320x240 copy give a target area 960 wide and a picture 640 wide,
        // so it starts at (960 - 640) / 2 = 160 and is 480 high.
        vx = (sx * w - sy * w) / 2.0f;
        vy = sy * static_cast<float>(firstRow);
        vw = sy * w;
        vh = sy * h;
    } else {
        vx = 0.0f;
        vw = sx * w;
        vh = sx * h;
        // The start row follows the vertical scale and the picture is centred in the remaining
        // height. Scales 2 and 3 with 240 rows from row 10 give 30 + 360 - 240 = 150. With equal
        // scales the last two terms cancel and leave the scaled row.
        vy = sy * static_cast<float>(firstRow) + (sy * h) / 2.0f - (sx * h) / 2.0f;
    }
    list->setFramebuffer(framebuffer.get());
    setViewportAndScissor(list, vx, vy, vw, vh);
    list->setPipeline(isColor ? library.fbChangesDrawColorPipeline.get() : library.fbChangesDrawDepthPipeline.get());
    list->setGraphicsPipelineLayout(isColor ? library.fbChangesDrawColorLayout.get()
                                            : library.fbChangesDrawDepthLayout.get());
    // Passes the unscaled size of the copy, while the viewport above carries the scaled one.
    const FbChangesDrawCommonCB constants{{copyWidth, copyHeight}};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->setGraphicsDescriptorSet(pooled.readSet->get(), 0);
    drawFullScreen(list);
    dirty = true;
}

// Reinterprets a framebuffer that was drawn as one kind and is now used as the other. The
// rectangle is in pixels of the scaled image and goes straight to the viewport, with no resolution
// scale applied.
void RenderTarget::copyFromTarget(RenderWorker *worker, RenderTarget &source, uint32_t left, uint32_t top,
                                  uint32_t copyWidth, uint32_t copyHeight, const ShaderLibrary &library) {
    const bool toColor = kind == KindColor && source.kind == KindDepth;
    const bool toDepth = kind == KindDepth && source.kind == KindColor;
    // Only colour from depth and depth from colour have a pass.
    if ((!toColor && !toDepth) || texture == nullptr || source.texture == nullptr) {
        return;
    }
    makeFramebuffer(worker);
    // The source's sample count decides, not this target's, because a shader reads a multisampled
    // texture through a different resource type. Pipeline and layout must be picked as a pair.
    const bool multisampled = source.multisampling.sampleCount >= 2;
    const tarnel::RenderPipeline *pipeline;
    const tarnel::RenderPipelineLayout *layout;
    if (toColor) {
        pipeline = multisampled ? library.renderTargetCopyColorMSPipeline.get() : library.renderTargetCopyColorPipeline.get();
        layout = multisampled ? library.renderTargetCopyColorMSLayout.get() : library.renderTargetCopyColorLayout.get();
    } else {
        pipeline = multisampled ? library.renderTargetCopyDepthMSPipeline.get() : library.renderTargetCopyDepthPipeline.get();
        layout = multisampled ? library.renderTargetCopyDepthMSLayout.get() : library.renderTargetCopyDepthLayout.get();
    }
    // Stored on the source, so repeated copies from it share one set, whichever target receives
    // them.
    if (source.copySourceSet == nullptr) {
        source.copySourceSet = std::make_unique<TextureDescriptorSet>(worker->device);
        if (source.copySourceSet->get() != nullptr) {
            source.copySourceSet->get()->setTexture(source.copySourceSet->gInput, source.texture.get(),
                                                    tarnel::RenderTextureLayout::SHADER_READ, source.textureView.get());
        }
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    tarnel::RenderTextureBarrier barriers[3];
    uint32_t count = 0;
    barriers[count++] = {texture.get(),
                         toColor ? tarnel::RenderTextureLayout::COLOR_WRITE : tarnel::RenderTextureLayout::DEPTH_WRITE};
    barriers[count++] = {source.texture.get(), tarnel::RenderTextureLayout::SHADER_READ};
    // makeFramebuffer above has already made the dummy for a depth target, so this test sees it
    // when creation succeeded.
    if (toDepth && dummyTexture != nullptr) {
        barriers[count++] = {dummyTexture.get(), tarnel::RenderTextureLayout::COLOR_WRITE};
    }
    list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, count);
    list->setFramebuffer(framebuffer.get());
    setViewportAndScissor(list, static_cast<float>(left), static_cast<float>(top), static_cast<float>(copyWidth),
                          static_cast<float>(copyHeight));
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsDescriptorSet(source.copySourceSet->get(), 0);
    // Tells the shader the colour precision of this target, not of the source.
    const RenderTargetCopyCB constants{usesHDR ? 1u : 0u};
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    drawFullScreen(list);
    dirty = true;
}

// Shrinks the image with a compute pass into a separate storage texture that is kept between
// calls. The steps are ordered: resolve first, then drop outputs of another factor, then make the
// output, then the set that binds input and output together.
void RenderTarget::downsample(RenderWorker *worker, const ShaderLibrary &library) {
    if (texture == nullptr) {
        return;
    }
    // A multiplier of 0 counts as 1, which also protects the divisions below.
    const uint32_t f = std::max(downsampleMultiplier, 1u);
    // The filter reads the resolved image when there is one, so drawing that hasn't been resolved
    // yet would be absent from the result.
    if (dirty && resolvedTexture != nullptr) {
        resolve(worker, library);
    }
    // The set goes together with the texture because it binds that texture as its output.
    if (f != downsampledFactor) {
        downsampleSet.reset();
        downsampledTexture.reset();
    }
    // Integer division drops a partial last block, so 1285 pixels at factor 2 give 642. The lower
    // bound of 1 covers a factor larger than the image.
    const uint32_t outWidth = std::max(width / f, 1u);
    const uint32_t outHeight = std::max(height / f, 1u);
    if (downsampledTexture == nullptr) {
        downsampledTexture = worker->device->createTexture(
            texture2D(outWidth, outHeight, {}, colorBufferFormat(usesHDR),
                      tarnel::RenderTextureFlag::STORAGE | tarnel::RenderTextureFlag::UNORDERED_ACCESS, nullptr));
        if (downsampledTexture == nullptr) {
            return;
        }
        downsampledTexture->setName("Render Target Downsampled");
        // Recorded only after creation succeeded; a failed attempt leaves the texture null, and
        // the next call tries again.
        downsampledFactor = f;
    }
    if (downsampleSet == nullptr) {
        downsampleSet = std::make_unique<TextureImageDescriptorSet>(worker->device);
        if (downsampleSet->get() != nullptr) {
            downsampleSet->get()->setTexture(downsampleSet->gInput, resolvedOrMainTexture(),
                                             tarnel::RenderTextureLayout::SHADER_READ, resolvedOrMainView());
            downsampleSet->get()->setTexture(downsampleSet->gOutput, downsampledTexture.get(),
                                             tarnel::RenderTextureLayout::GENERAL);
        }
    }
    tarnel::RenderCommandList *list = worker->commandList.get();
    const tarnel::RenderTextureBarrier barriers[] = {
        {resolvedOrMainTexture(), tarnel::RenderTextureLayout::SHADER_READ},
        {downsampledTexture.get(), tarnel::RenderTextureLayout::GENERAL},
    };
    list->barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    list->setPipeline(library.boxFilterPipeline.get());
    list->setComputePipelineLayout(library.boxFilterLayout.get());
    // The library's box filter bounds its writes by the output size.
    const BoxFilterCB constants{{static_cast<int32_t>(outWidth), static_cast<int32_t>(outHeight)},
                                {static_cast<int32_t>(f), static_cast<int32_t>(f)},
                                {static_cast<int32_t>(invMisalignX), 0}};
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleSet->get(), 0);
    // One group is dispatched per 8 output pixels on each axis, rounded up: a width of 645 needs
    // (645 + 7) / 8 = 81 groups, which reach 648 columns.
    list->dispatch((width / f + 7) / 8, (height / f + 7) / 8, 1);
}

// Returns a reference that survives growth of the map, since each target lives behind its own
// pointer; destroyAll ends its life. An override stored as null is treated as absent.
RenderTarget &RenderTargetManager::get(const RenderTargetKey &key, bool ignoreOverride) {
    const uint64_t hash = key.hash();
    if (!ignoreOverride) {
        auto o = overrides.find(hash);
        if (o != overrides.end() && o->second != nullptr) {
            return *o->second;
        }
    }
    std::unique_ptr<RenderTarget> &slot = targets[hash];
    if (slot == nullptr) {
        // The sample count and HDR setting are fixed at creation. Changing them on the manager
        // affects targets made later, so existing ones have to be destroyed to pick them up.
        slot = std::make_unique<RenderTarget>(key.address, key.kind, multisampling, usesHDR);
    }
    return *slot;
}

// The manager doesn't own the override, so the target must outlive it or be removed with
// clearOverride first. Setting a second one for the same key replaces the first.
void RenderTargetManager::setOverride(const RenderTargetKey &key, RenderTarget *target) {
    overrides[key.hash()] = target;
}

void RenderTargetManager::clearOverride(const RenderTargetKey &key) { overrides.erase(key.hash()); }

// A hit returns the stored entry and ignores the targets passed in. The change counters are
// recorded but not compared here, so a target whose images were rebuilt has to go through
// invalidate before the next lookup.
RenderFramebufferCache::Entry &RenderFramebufferCache::get(const Description &description, RenderTarget *color,
                                                           RenderTarget *depth) {
    const uint64_t hash = XXH3_64bits(&description, sizeof(description));
    Entry &entry = entries[hash];
    // The map lookup creates an empty entry for a new hash; an entry with either target set has
    // been filled before.
    if (entry.colorTarget != nullptr || entry.depthTarget != nullptr) {
        return entry;
    }
    entry.description = description;
    entry.colorTarget = color;
    entry.depthTarget = depth;
    entry.colorChangeCounter = color != nullptr ? color->changeCounter : 0;
    entry.depthChangeCounter = depth != nullptr ? depth->changeCounter : 0;
    const tarnel::RenderTexture *colorTexture = color != nullptr ? color->texture.get() : nullptr;
    tarnel::RenderFramebufferDesc desc;
    desc.colorAttachments = &colorTexture;
    desc.colorAttachmentsCount = colorTexture != nullptr ? 1 : 0;
    desc.depthAttachment = depth != nullptr ? depth->texture.get() : nullptr;
    entry.framebuffer = device->createFramebuffer(desc);
    if (depth != nullptr) {
        // Reuses the same attachments with depth writes off, for draws that test against depth
        // without changing it. An entry without a depth target leaves this framebuffer null.
        desc.depthWritesDisabled = true;
        entry.readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
    return entry;
}

// Has to visit all entries, because one target can appear in several pairs and on either side of
// them.
void RenderFramebufferCache::invalidate(const RenderTarget *target) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) {
            // Erasing returns the following iterator; stepping from the erased one would be
            // undefined.
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t TemporaryTargetPool::roundSize(uint32_t value) {
    // 0xFFFFFFE0 is the largest multiple of 32 that fits, and one more would wrap to 0 after
    // adding 31. In the normal range 32 stays 32 and 33 becomes 64.
    if (value == 0 || value > 0xFFFFFFE0u) {
        return 32;
    }
    return (value + 31) & ~31u;
}

// Hands out a free texture pair of the same kind and rounded size, or makes one. The pair stays
// taken until release or releaseAll, and its old contents aren't cleared. References stay valid as
// the pool grows, because map nodes don't move.
TemporaryTargetPool::PooledTexture &TemporaryTargetPool::get(RenderWorker *worker, uint32_t kind, uint32_t width,
                                                             uint32_t height, bool usesHDR) {
    const uint32_t w = roundSize(width);
    const uint32_t h = roundSize(height);
    for (auto &[id, pooled] : textures) {
        if (!pooled.inUse && pooled.kind == kind && pooled.width == w && pooled.height == h) {
            pooled.inUse = true;
            return pooled;
        }
    }
    // Ids start at 1 and aren't reused, so 0 never names a pooled texture.
    const uint64_t id = nextId++;
    PooledTexture &pooled = textures[id];
    pooled.id = id;
    pooled.kind = kind;
    pooled.width = w;
    pooled.height = h;
    pooled.inUse = true;
    const uint32_t flags = tarnel::RenderTextureFlag::STORAGE | tarnel::RenderTextureFlag::UNORDERED_ACCESS;
    // Depth is kept in a float colour format because compute shaders write it as a storage image,
    // which depth formats generally don't permit.
    const tarnel::RenderFormat formatA =
        kind == KindDepth ? tarnel::RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(usesHDR);
    pooled.textureA = worker->device->createTexture(texture2D(w, h, {}, formatA, flags, nullptr));
    pooled.textureB = worker->device->createTexture(texture2D(w, h, {}, tarnel::RenderFormat::R8_UINT, flags, nullptr));
    pooled.readSet = std::make_unique<PooledReadDescriptorSet>(worker->device);
    pooled.writeSet = std::make_unique<PooledWriteDescriptorSet>(worker->device);
    // The bindings are written once, here, and stay right for the life of the pair because its
    // textures are never replaced.
    if (pooled.readSet->get() != nullptr && pooled.textureA != nullptr && pooled.textureB != nullptr) {
        tarnel::RenderDescriptorSet *read = pooled.readSet->get();
        read->setTexture(pooled.readSet->gColor, pooled.textureA.get(), tarnel::RenderTextureLayout::SHADER_READ);
        read->setTexture(pooled.readSet->gDepth, pooled.textureA.get(), tarnel::RenderTextureLayout::SHADER_READ);
        read->setTexture(pooled.readSet->gBoolean, pooled.textureB.get(), tarnel::RenderTextureLayout::SHADER_READ);
    }
    if (pooled.writeSet->get() != nullptr && pooled.textureA != nullptr && pooled.textureB != nullptr) {
        tarnel::RenderDescriptorSet *write = pooled.writeSet->get();
        write->setTexture(pooled.writeSet->gOutputChangeColor, pooled.textureA.get(), tarnel::RenderTextureLayout::GENERAL);
        write->setTexture(pooled.writeSet->gOutputChangeDepth, pooled.textureA.get(), tarnel::RenderTextureLayout::GENERAL);
        write->setTexture(pooled.writeSet->gOutputChangeBoolean, pooled.textureB.get(),
                          tarnel::RenderTextureLayout::GENERAL);
    }
    return pooled;
}

TemporaryTargetPool::PooledTexture *TemporaryTargetPool::find(uint64_t id) {
    auto it = textures.find(id);
    return it != textures.end() ? &it->second : nullptr;
}

// Keeps the textures for reuse and ignores an unknown id. The next get may return the pair at
// once, so its contents should no longer be needed.
void TemporaryTargetPool::release(uint64_t id) {
    if (PooledTexture *pooled = find(id)) {
        pooled->inUse = false;
    }
}

void TemporaryTargetPool::releaseAll() {
    for (auto &entry : textures) {
        entry.second.inUse = false;
    }
}

// Rounds the scaled width, makes it even and derives the scale back from it. A width of 320 at
// 2.003 gives 641, then 642, and the scale becomes 2.00625. The upper clamp limit is even, so
// adding 1 can't pass it. The width must not be 0, as it is the divisor.
Float4 computeEvenWidthScale(uint32_t width, Float4 &scale) {
    uint32_t n = clampSize(std::lroundf(static_cast<float>(width) * scale.x));
    if ((n & 1) != 0) {
        n++;
    }
    scale.x = static_cast<float>(n) / static_cast<float>(width);
    return scale;
}

void computeTargetSize(uint32_t width, uint32_t height, const Float4 &scale, uint32_t &targetWidth,
                       uint32_t &targetHeight, int32_t &misalignX) {
    const int32_t wx = static_cast<int32_t>(clampSize(std::lroundf(scale.x * static_cast<float>(width))));
    const int32_t hy = static_cast<int32_t>(clampSize(std::lroundf(scale.y * static_cast<float>(height))));
    // The width the image would have at the vertical scale, that is, without widening.
    const int32_t wy = static_cast<int32_t>(clampSize(std::lroundf(scale.y * static_cast<float>(width))));
    const int32_t o = std::max<int32_t>(static_cast<int32_t>(std::lroundf(scale.y)), 1);
    targetWidth = static_cast<uint32_t>(wx);
    targetHeight = static_cast<uint32_t>(hy);
    // Half the difference between the two widths is the side margin, and the result is what brings
    // it up to a multiple of the rounded vertical scale. Width 320 at scales 5.00625 and 4 gives
    // 1602 and 1280, a margin of 161, and (4 - 1) % 4 = 3, since 164 divides by 4. The outer
    // remainder turns a full step into 0 when the margin is already aligned.
    misalignX = (o - (std::abs(wx - wy) / 2) % o) % o;
}

} // namespace Zaph
