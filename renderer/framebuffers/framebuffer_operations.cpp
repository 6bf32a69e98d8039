// Preparing and recording the framebuffer operations of a pair: WriteChanges draws, tile copies
// and reinterpretations.
#include <algorithm>
#include <cmath>

#include "renderer/core/shader_library.h"
#include "renderer/core/shader_records.h"
#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

namespace {

// One tile texture can be drawn into by a tile copy or written by the reinterpretation compute
// shader, and ensureTileTexture creates both sorts with the same flags, so render target and
// storage use are both requested.
constexpr uint32_t TileTextureFlags = tarnel::RenderTextureFlag::RENDER_TARGET | tarnel::RenderTextureFlag::STORAGE |
                                      tarnel::RenderTextureFlag::UNORDERED_ACCESS;

// Limits a scaled coordinate or size to 0..16384, so -3 becomes 0 and 20000 becomes 16384. The
// lower bound also makes the cast to unsigned harmless for negative input.
uint32_t clampSize(long value) { return static_cast<uint32_t>(std::clamp<long>(value, 0, 16384)); }

// A tile copy collected by the operation loop of performOperations and drawn after it. The
// pointers own nothing: they refer to render targets and tileCopies entries that must stay alive
// until the draw is recorded. left and top are source pixels; width and height are already clipped
// to the source.
struct TileCopyDraw {
    RenderTarget *source;
    tarnel::RenderTexture *texture;
    tarnel::RenderFramebuffer *framebuffer;
    tarnel::RenderDescriptorSet *set;
    uint32_t left, top, width, height;
};

// A reinterpretation waiting to be dispatched. The constants are held by value because they are
// pushed only after the whole operation list has been walked.
struct ReinterpretDispatch {
    tarnel::RenderTexture *source;
    tarnel::RenderTexture *destination;
    FbReinterpretCB constants;
    tarnel::RenderDescriptorSet *set;
};

// Per-thread scratch lists: recording shares no mutable state between threads.
struct Scratch {
    std::vector<TileCopyDraw> draws;
    // Holds each source target once, even when several draws read from it, so that it gets a
    // single barrier.
    std::vector<RenderTarget *> sources;
    std::vector<ReinterpretDispatch> dispatches;
    std::vector<tarnel::RenderTexture *> newTextures;
    // Shared by every barrier batch in performOperations, which is why each batch clears it before
    // filling it.
    std::vector<tarnel::RenderTextureBarrier> barriers;

    void clear() {
        draws.clear();
        sources.clear();
        dispatches.clear();
        newTextures.clear();
        barriers.clear();
    }
};

// The lists live as long as the thread and keep their contents between calls, so the user must
// clear them first. A nested use on the same thread would overwrite the lists of the outer one.
Scratch &scratch() {
    thread_local Scratch s;
    return s;
}

void setViewportAndScissor(tarnel::RenderCommandList *list, uint32_t width, uint32_t height) {
    const tarnel::RenderViewport viewport{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    const tarnel::RenderRect scissor{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
}

// Grows the target to the framebuffer's scaled size; true when it was set up again.
bool growTarget(RenderWorker *worker, RenderTarget &target, const Framebuffer &fb, const Float4 &scale) {
    uint32_t width = 0, height = 0;
    int32_t misalign = 0;
    computeTargetSize(fb.width, fb.height, scale, width, height, misalign);
    if (!target.resize(worker, width, height)) {
        return false;
    }
    // performOperations uses resolutionScale to turn the last written rectangle into target
    // pixels, so it has to change together with the size.
    target.resolutionScale = scale;
    return true;
}

} // namespace

// Makes sure the copy has a texture of at least usedWidth by usedHeight and a framebuffer for it.
// Callers must set the used size first. A texture that is large enough is kept, so the allocated
// size can exceed the used one. If creation fails, texture stays null, performOperations skips the
// tile, and the next call here tries again.
void FramebufferManager::ensureTileTexture(RenderWorker *worker, TileCopy &copy, bool usesHDR) {
    if (copy.texture != nullptr && (copy.allocatedWidth < copy.usedWidth || copy.allocatedHeight < copy.usedHeight)) {
        // The framebuffer is built on the texture, so it is released first; its null pointer also
        // makes the code below build a new one.
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (copy.texture == nullptr) {
        tarnel::RenderTextureDesc desc;
        desc.dimension = tarnel::RenderTextureDimension::TEXTURE_2D;
        // Rounds up to a multiple of 32, so that small growth does not force a new texture: 33
        // becomes 64, while 32 stays 32. A used size of 0 stays 0 here and is raised to 32 below.
        desc.width = (copy.usedWidth + 31) & ~31u;
        desc.height = (copy.usedHeight + 31) & ~31u;
        desc.width = std::max(desc.width, 32u);
        desc.height = std::max(desc.height, 32u);
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderTarget::colorBufferFormat(usesHDR);
        desc.flags = TileTextureFlags;
        copy.texture = worker->device->createTexture(desc);
        copy.allocatedWidth = desc.width;
        copy.allocatedHeight = desc.height;
        // Tells performOperations to transition and discard the texture once before its first use.
        copy.newlyCreated = copy.texture != nullptr;
        if (copy.texture != nullptr) {
            copy.texture->setName("Tile Copy");
        }
    }
    if (copy.framebuffer == nullptr && copy.texture != nullptr) {
        const tarnel::RenderTexture *color = copy.texture.get();
        tarnel::RenderFramebufferDesc desc;
        // This points at a local variable, so the description is valid only within this block.
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(desc);
    }
}

// Works out the scaled size and position of a tile copy and gets its texture and source targets
// ready, leaving the drawing to performOperations. With a scale of 2, a tile from left 16 to right
// 48 gives usedWidth 64 and left 32.
void FramebufferManager::prepareTileCopy(RenderWorker *worker, const FramebufferOperation &operation,
                                         const Float4 &scale, RenderTargetManager &targets,
                                         std::set<RenderTarget *> &resized) {
    const auto &op = operation.createTileCopy;
    // Creates the entry if the id is new, so even a copy without a framebuffer leaves an entry
    // marked missingSource, which performOperations skips.
    TileCopy &copy = tileCopies[op.id];
    Framebuffer *fb = find(op.address);
    if (fb == nullptr) {
        copy.missingSource = true;
        return;
    }
    copy.missingSource = false;
    copy.address = op.address;
    const FramebufferTile &t = op.tile;
    copy.usedWidth = clampSize(std::lroundf(static_cast<float>(t.right - t.left) * scale.x));
    copy.usedHeight = clampSize(std::lroundf(static_cast<float>(t.bottom - t.top) * scale.y));
    // left and top are stored signed but cannot be negative after the clamp, which
    // performOperations relies on when it casts them back to unsigned.
    copy.left = static_cast<int32_t>(clampSize(std::lroundf(static_cast<float>(t.left) * scale.x)));
    copy.top = static_cast<int32_t>(clampSize(std::lroundf(static_cast<float>(t.top) * scale.y)));
    // A plain copy maps texels one to one: scale 1, shift 0 and a mask with all bits set change
    // nothing. They are written each time because the entry may be reused.
    copy.texelScale[0] = copy.texelScale[1] = 1.0f;
    copy.texelShift[0] = copy.texelShift[1] = 0;
    copy.texelMask[0] = copy.texelMask[1] = -1;
    ensureTileTexture(worker, copy, targets.usesHDR);

    RenderTarget &color = targets.get({fb->address, fb->width, fb->siz, RenderTarget::KindColor});
    if (growTarget(worker, color, *fb, scale)) {
        resized.insert(&color);
        // The target was set up again, so performOperations must refill it from RAM before this
        // tile is read from it. Later copies of the same framebuffer find the size already right
        // and leave their flag alone, so the refill happens once, at the first copy in list order.
        copy.refreshColor = true;
    }
    if (fb->usedAsDepth) {
        // Depth targets are looked up with size 2 whatever fb->siz is. The same key has to be used
        // in performOperations, or it would get a different target.
        RenderTarget &depth = targets.get({fb->address, fb->width, 2, RenderTarget::KindDepth});
        if (growTarget(worker, depth, *fb, scale)) {
            resized.insert(&depth);
            copy.refreshDepth = true;
        }
    }
}

// Derives the destination's size and position from the source copy. The source must have been
// prepared before, by an earlier operation in the list or an earlier call, because its texture and
// used size are read here.
void FramebufferManager::prepareReinterpretTile(RenderWorker *worker, const FramebufferOperation &operation,
                                                bool usesHDR) {
    const auto &op = operation.reinterpretTile;
    TileCopy &source = tileCopies[op.srcId];
    if (source.texture == nullptr) {
        source.missingSource = true;
        return;
    }
    uint32_t width = source.usedWidth;
    float texelScale = 1.0f;
    // Each step of siz halves or doubles the number of texels in a row, since the row keeps the
    // same amount of data. A 64 wide source going from siz 1 to 2 becomes 32 wide with texelScale
    // 2; going from 2 to 1 it becomes 128 wide with texelScale 0.5. The height does not change.
    if (op.dstSiz > op.srcSiz) {
        const uint32_t d = op.dstSiz - op.srcSiz;
        width >>= d;
        texelScale = static_cast<float>(1u << d);
    } else if (op.dstSiz < op.srcSiz) {
        const uint32_t d = op.srcSiz - op.dstSiz;
        width <<= d;
        texelScale = 1.0f / static_cast<float>(1u << d);
    }
    // This may insert an entry while the source reference is still in use below, so tileCopies
    // must be a container that keeps references valid on insertion, as the standard maps do.
    TileCopy &destination = tileCopies[op.dstId];
    destination.ulScaleS = op.ulScaleS;
    destination.ulScaleT = op.ulScaleT;
    destination.texelShift[0] = op.texelShift[0];
    destination.texelShift[1] = op.texelShift[1];
    destination.texelMask[0] = op.texelMask[0];
    destination.texelMask[1] = op.texelMask[1];
    destination.usedWidth = std::min(width, 16384u);
    destination.usedHeight = std::min(source.usedHeight, 16384u);
    destination.texelScale[0] = texelScale;
    destination.texelScale[1] = 1.0f;
    // The position is inherited unscaled from the source copy; performOperations passes it to the
    // shader as the dither offset.
    destination.left = source.left;
    destination.top = source.top;
    destination.address = source.address;
    source.missingSource = false;
    ensureTileTexture(worker, destination, usesHDR);
}

// Prepares tiles in list order, so a ReinterpretTile can use the copy made by a CreateTileCopy
// before it. WriteChanges needs no preparation here. Targets that had to be set up again are added
// to resized for the caller.
void FramebufferManager::recordTileOperations(RenderWorker *worker, const std::vector<FramebufferOperation> &operations,
                                              const Float4 &scale, RenderTargetManager &targets,
                                              std::set<RenderTarget *> &resized) {
    for (const FramebufferOperation &op : operations) {
        if (op.type == FramebufferOperation::Type::CreateTileCopy) {
            prepareTileCopy(worker, op, scale, targets, resized);
        } else if (op.type == FramebufferOperation::Type::ReinterpretTile) {
            prepareReinterpretTile(worker, op, targets.usesHDR);
        }
    }
}

void FramebufferManager::prepareAndPerformOperations(RenderWorker *worker, TemporaryTargetPool &temporaryPool,
                                                     const RAMStorage &storage, const ShaderLibrary &library,
                                                     const PaletteLookup &palettes,
                                                     const std::vector<FramebufferOperation> &operations,
                                                     RenderTargetManager &targets, const Float4 &scale,
                                                     uint32_t pairIndex, uint64_t workloadNumber,
                                                     std::set<RenderTarget *> &resized) {
    resetReinterpretDescriptorSets();
    // Every tile is prepared before any operation is performed, so target sizes are settled and
    // the refresh flags are set by the time performOperations reads them.
    recordTileOperations(worker, operations, scale, targets, resized);
    performOperations(worker, temporaryPool, storage, library, palettes, operations, targets, scale, pairIndex,
                      workloadNumber);
}

// Works in phases. The loop carries out RAM copies, depth copies and resolves at once, but only
// collects tile draws and reinterpretations. After it come the new texture discards, then all
// draws, then all dispatches, which lets each group share its barriers and pipeline. List order
// therefore holds within a phase, not between phases.
void FramebufferManager::performOperations(RenderWorker *worker, TemporaryTargetPool &temporaryPool,
                                           const RAMStorage &storage, const ShaderLibrary &library,
                                           const PaletteLookup &palettes,
                                           const std::vector<FramebufferOperation> &operations,
                                           RenderTargetManager &targets, const Float4 &, uint32_t pairIndex,
                                           uint64_t) {
    Scratch &s = scratch();
    s.clear();
    tarnel::RenderCommandList *list = worker->commandList.get();

    // Refills a target that was set up again from RDRAM, over the full height of the framebuffer.
    // Kind 2 means depth and is uploaded with format 5 instead of the framebuffer's own. The clear
    // comes first so that the target has defined contents even if the upload yields no texture.
    auto refresh = [&](Framebuffer &fb, RenderTarget &target, int32_t kind) {
        if (kind == 2) {
            target.clearDepthTarget(worker);
        } else {
            target.clearColorTarget(worker);
        }
        TemporaryTargetPool::PooledTexture *texture =
            fb.uploadRAMToTexture(worker, storage, temporaryPool, kind, kind == 2 ? 5 : fb.format, pairIndex, 0,
                                  fb.height, library);
        if (texture != nullptr) {
            target.copyFromRAM(worker, *texture, fb.width, fb.height, 0, library);
        }
    };

    for (const FramebufferOperation &op : operations) {
        switch (op.type) {
        case FramebufferOperation::Type::WriteChanges: {
            Framebuffer *fb = find(op.writeChanges.address);
            // With lastWrittenKind 0 there is no telling whether the data belongs in the color or
            // the depth target, so the operation is dropped.
            if (fb == nullptr || fb->lastWrittenKind == 0) {
                break;
            }
            TemporaryTargetPool::PooledTexture *texture = temporaryPool.find(op.writeChanges.id);
            const uint32_t kind = fb->lastWrittenKind == 2 ? RenderTarget::KindDepth : RenderTarget::KindColor;
            RenderTarget &target = targets.get({fb->address, fb->width, kind == RenderTarget::KindDepth ? 2u : fb->siz, kind});
            // The pooled texture must already exist under this id; nothing is uploaded here. An
            // empty target is left alone.
            if (texture != nullptr && !target.isEmpty()) {
                target.copyFromRAM(worker, *texture, fb->width, fb->height, 0, library);
            }
            break;
        }
        case FramebufferOperation::Type::CreateTileCopy: {
            auto found = tileCopies.find(op.createTileCopy.id);
            Framebuffer *fb = find(op.createTileCopy.address);
            // Preparation may have found no framebuffer or failed to create the texture; such a
            // tile is skipped without affecting the others.
            if (found == tileCopies.end() || found->second.missingSource || found->second.texture == nullptr ||
                fb == nullptr) {
                break;
            }
            TileCopy &copy = found->second;
            RenderTarget &color = targets.get({fb->address, fb->width, fb->siz, RenderTarget::KindColor});
            // The flag is cleared after use, since a second refresh would overwrite later
            // rendering with RDRAM contents.
            if (copy.refreshColor) {
                refresh(*fb, color, 1);
                copy.refreshColor = false;
            }
            // Tile copies read only the color target, so when depth was written last, that area is
            // first carried over into color.
            if (fb->lastWrittenKind == 2) {
                RenderTarget &depth = targets.get({fb->address, fb->width, 2, RenderTarget::KindDepth});
                if (copy.refreshDepth) {
                    refresh(*fb, depth, 2);
                    copy.refreshDepth = false;
                }
                const FixedRect &r = fb->lastWrittenRect;
                if (!r.isEmpty()) {
                    const float sx = color.resolutionScale.x, sy = color.resolutionScale.y;
                    // Left and top round down and right and bottom round up, so partly covered
                    // pixels are included: at scale 1.5, edges 3 and 11 become 4 and 17, a width
                    // of 13. Clamping right to at least l and bottom to at least t keeps the
                    // unsigned sizes below from wrapping.
                    const int32_t l = std::clamp(static_cast<int32_t>(std::floor(r.left(false) * sx)), 0, int32_t(color.width));
                    const int32_t t = std::clamp(static_cast<int32_t>(std::floor(r.top(false) * sy)), 0, int32_t(color.height));
                    const int32_t rr = std::clamp(static_cast<int32_t>(std::ceil(r.right(true) * sx)), l, int32_t(color.width));
                    const int32_t b = std::clamp(static_cast<int32_t>(std::ceil(r.bottom(true) * sy)), t, int32_t(color.height));
                    color.copyFromTarget(worker, depth, uint32_t(l), uint32_t(t), uint32_t(rr - l), uint32_t(b - t), library);
                }
                // Done for an empty rectangle too, once the depth contents have been dealt with.
                fb->resetLastWritten();
            }
            // Has to follow the refresh and the depth copy, because the draws below sample the
            // resolved texture where there is one and would otherwise miss those changes.
            color.resolve(worker, library);
            if (std::find(s.sources.begin(), s.sources.end(), &color) == s.sources.end()) {
                s.sources.push_back(&color);
            }
            // The set is kept on the target and filled only when it is created, so several tiles
            // from one target share it and the draw loop can skip rebinding it.
            if (color.textureSet == nullptr) {
                color.textureSet = std::make_unique<TextureDescriptorSet>(worker->device);
                if (color.textureSet->get() != nullptr) {
                    color.textureSet->get()->setTexture(color.textureSet->gInput, color.resolvedOrMainTexture(),
                                                        tarnel::RenderTextureLayout::SHADER_READ,
                                                        color.resolvedOrMainView());
                }
            }
            const uint32_t left = static_cast<uint32_t>(copy.left), top = static_cast<uint32_t>(copy.top);
            // Clips the tile to the source by clamping both edges before subtracting. With a 320
            // wide target, left 300 and usedWidth 40 this gives 320 - 300 = 20; with left 400 both
            // terms are 320 and the width is 0 instead of wrapping.
            const uint32_t width = std::min(color.width, left + copy.usedWidth) - std::min(color.width, left);
            const uint32_t height = std::min(color.height, top + copy.usedHeight) - std::min(color.height, top);
            s.draws.push_back({&color, copy.texture.get(), copy.framebuffer.get(), color.textureSet->get(), left, top,
                               width, height});
            if (copy.newlyCreated) {
                s.newTextures.push_back(copy.texture.get());
                // Cleared so that a later operation does not discard the texture again and lose
                // what was drawn into it.
                copy.newlyCreated = false;
            }
            break;
        }
        case FramebufferOperation::Type::ReinterpretTile: {
            const auto &r = op.reinterpretTile;
            auto src = tileCopies.find(r.srcId);
            auto dst = tileCopies.find(r.dstId);
            if (src == tileCopies.end() || src->second.missingSource || src->second.texture == nullptr ||
                dst == tileCopies.end() || dst->second.texture == nullptr) {
                break;
            }
            // The pool grows by one set when all existing ones are taken, and keeps them for later
            // calls.
            if (reinterpretSets.size() <= reinterpretSetsInUse) {
                reinterpretSets.push_back(std::make_unique<ReinterpretDescriptorSet>(worker->device));
            }
            // Each reinterpretation in a call takes its own set. The dispatches are recorded only
            // after the loop, so rewriting a shared set would change the bindings of those
            // collected earlier.
            ReinterpretDescriptorSet &set = *reinterpretSets[reinterpretSetsInUse++];
            if (set.get() == nullptr) {
                break;
            }
            // The lookup runs only for a nonzero hash and when a lookup function was supplied.
            const tarnel::RenderTexture *palette = r.tlutHash != 0 && palettes ? palettes(r.tlutHash) : nullptr;
            if (palette == nullptr) {
                // The palette binding is filled even for tiles without a palette. This small
                // texture is created on first need, moved to a readable layout once, and then
                // reused.
                if (defaultPalette == nullptr) {
                    tarnel::RenderTextureDesc desc;
                    desc.dimension = tarnel::RenderTextureDimension::TEXTURE_1D;
                    desc.width = 4;
                    desc.height = 1;
                    desc.depth = 1;
                    desc.mipLevels = 1;
                    desc.arraySize = 1;
                    desc.format = tarnel::RenderFormat::R8_UINT;
                    defaultPalette = worker->device->createTexture(desc);
                    if (defaultPalette != nullptr) {
                        defaultPalette->setName("Default Palette");
                        const tarnel::RenderTextureBarrier barrier{defaultPalette.get(),
                                                                   tarnel::RenderTextureLayout::SHADER_READ};
                        list->barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
                    }
                }
                palette = defaultPalette.get();
            }
            TileCopy &d = dst->second;
            set.get()->setTexture(set.gInputColor, src->second.texture.get(), tarnel::RenderTextureLayout::SHADER_READ);
            set.get()->setTexture(set.gInputTLUT, palette, tarnel::RenderTextureLayout::SHADER_READ);
            set.get()->setTexture(set.gOutput, d.texture.get(), tarnel::RenderTextureLayout::GENERAL);
            // Starts zeroed, so a field not set below reaches the shader as 0.
            FbReinterpretCB c{};
            c.resolution[0] = d.usedWidth;
            c.resolution[1] = d.usedHeight;
            c.sampleScale = d.texelScale[0];
            c.srcSiz = r.srcSiz;
            c.srcFmt = r.srcFmt;
            c.dstSiz = r.dstSiz;
            c.dstFmt = r.dstFmt;
            // Zero is reserved for no palette, so the mode is shifted up by one: mode 0 is sent as
            // 1 and mode 2 as 3.
            c.tlutFormat = r.tlutHash != 0 ? static_cast<uint32_t>(r.tlutMode + 1) : 0;
            c.ditherPattern = 3;
            // Only the low 32 bits of the sum are kept. Adding the destination id gives different
            // tiles different seeds at the same counter value.
            c.ditherRandomSeed = static_cast<uint32_t>(changeIdCounter + r.dstId);
            c.ditherOffset[0] = static_cast<uint32_t>(d.left);
            c.ditherOffset[1] = static_cast<uint32_t>(d.top);
            c.usesHDR = library.usesHDR ? 1 : 0;
            c.ulScale[0] = d.ulScaleS;
            c.ulScale[1] = d.ulScaleT;
            c.texelShift[0] = d.texelShift[0];
            c.texelShift[1] = d.texelShift[1];
            c.texelMask[0] = d.texelMask[0];
            c.texelMask[1] = d.texelMask[1];
            s.dispatches.push_back({src->second.texture.get(), d.texture.get(), c, set.get()});
            if (d.newlyCreated) {
                s.newTextures.push_back(d.texture.get());
                d.newlyCreated = false;
            }
            break;
        }
        case FramebufferOperation::Type::None:
            break;
        }
    }

    // New textures: their old contents are not needed.
    if (!s.newTextures.empty()) {
        s.barriers.clear();
        for (tarnel::RenderTexture *t : s.newTextures) {
            // Reinterpretation destinations pass through this layout as well; the dispatch phase
            // moves them on to GENERAL.
            s.barriers.push_back({t, tarnel::RenderTextureLayout::COLOR_WRITE});
        }
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, s.barriers.data(),
                       static_cast<uint32_t>(s.barriers.size()));
        for (tarnel::RenderTexture *t : s.newTextures) {
            // Must come before the draws and dispatches below, as discarding afterwards would
            // throw away their results.
            list->discardTexture(t);
        }
    }

    if (!s.draws.empty()) {
        s.barriers.clear();
        for (RenderTarget *source : s.sources) {
            // This must be the same texture that was put in the target's descriptor set, resolved
            // or main, so that the one being sampled is the one in the readable layout.
            s.barriers.push_back({source->resolvedOrMainTexture(), tarnel::RenderTextureLayout::SHADER_READ});
        }
        for (const TileCopyDraw &d : s.draws) {
            s.barriers.push_back({d.texture, tarnel::RenderTextureLayout::COLOR_WRITE});
        }
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, s.barriers.data(),
                       static_cast<uint32_t>(s.barriers.size()));
        list->setPipeline(library.textureCopyPipeline.get());
        list->setGraphicsPipelineLayout(library.textureCopyLayout.get());
        // No vertex buffer is bound, so the vertex shader has to produce the three vertices of
        // each draw from the vertex index alone.
        list->setVertexBuffers(0, nullptr, 0, nullptr);
        tarnel::RenderDescriptorSet *bound = nullptr;
        for (const TileCopyDraw &d : s.draws) {
            list->setFramebuffer(d.framebuffer);
            // The viewport starts at 0, 0 because the tile lands in the corner of its own texture;
            // the offset into the source travels in the push constants.
            setViewportAndScissor(list, d.width, d.height);
            if (d.set != bound) {
                list->setGraphicsDescriptorSet(d.set, 0);
                bound = d.set;
            }
            // Pixel p of the copy reads texel (left, top) + p of the source.
            const TextureCopyCB constants{{static_cast<float>(d.left), static_cast<float>(d.top)}, {1.0f, 1.0f}};
            list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
            list->drawInstanced(3, 1, 0, 0);
        }
        s.barriers.clear();
        for (const TileCopyDraw &d : s.draws) {
            s.barriers.push_back({d.texture, tarnel::RenderTextureLayout::SHADER_READ});
        }
        // Covers compute as well as graphics because the reinterpretations below may read the
        // copies just drawn.
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, s.barriers.data(),
                       static_cast<uint32_t>(s.barriers.size()));
    }

    if (!s.dispatches.empty()) {
        s.barriers.clear();
        for (const ReinterpretDispatch &d : s.dispatches) {
            s.barriers.push_back({d.destination, tarnel::RenderTextureLayout::GENERAL});
            // The source may come from this call's draws or from an earlier call, so its readable
            // layout is requested here either way.
            s.barriers.push_back({d.source, tarnel::RenderTextureLayout::SHADER_READ});
        }
        list->barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, s.barriers.data(),
                       static_cast<uint32_t>(s.barriers.size()));
        list->setPipeline(library.fbReinterpretPipeline.get());
        list->setComputePipelineLayout(library.fbReinterpretLayout.get());
        for (const ReinterpretDispatch &d : s.dispatches) {
            list->setComputeDescriptorSet(d.set, 0);
            list->setComputePushConstants(0, &d.constants, 0, sizeof(d.constants));
            // Rounds up to whole groups of 8 by 8 pixels, so the last partial group is not lost: a
            // width of 33 needs 5 groups, which span 40 pixels. The exact size is in the
            // resolution constants.
            list->dispatch((d.constants.resolution[0] + 7) / 8, (d.constants.resolution[1] + 7) / 8, 1);
        }
        s.barriers.clear();
        for (const ReinterpretDispatch &d : s.dispatches) {
            s.barriers.push_back({d.destination, tarnel::RenderTextureLayout::SHADER_READ});
        }
        // Leaves the results readable for later draws and for later reinterpretations that use
        // them as a source.
        list->barriers(tarnel::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, s.barriers.data(),
                       static_cast<uint32_t>(s.barriers.size()));
    }
}

} // namespace Zaph
