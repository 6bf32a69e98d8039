// The framebuffer renderer's texture slots: the batch's snapshot of the texture cache, the call
// tiles resolved to slots and the texture array that binds them.
#include <algorithm>

#include "renderer/framebuffers/framebuffer_manager.h"
#include "renderer/pipeline/framebuffer_renderer.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

// Takes a private copy of the cache's slot tables, so later steps read one fixed state. The copy
// holds raw Texture pointers, which is why lockTextures takes the cache's lock before calling
// this.
void FramebufferRenderer::updateTextureCache(TextureCache &cache) {
    TextureSlotSnapshot snapshot;
    cache.copySlots(snapshot);
    updateTextureCache(snapshot);
}

// Starts a batch: replaces the slot tables and drops the previous batch's tile copies and
// barriers. It has to run before resolveCallTiles, which takes slots out of freeTextureSlots and
// raises textureCount; the next call here undoes both.
void FramebufferRenderer::updateTextureCache(const TextureSlotSnapshot &snapshot) {
    textureVersions = snapshot.versions;
    cacheTextures = snapshot.textures;
    cacheReplacements = snapshot.replacements;
    freeTextureSlots = snapshot.freeSlots;
    // Tile copies that find no free slot are numbered from here. With 10 cache slots and an empty
    // free list, the first copy gets slot 10 and the count becomes 11.
    textureCount = static_cast<uint32_t>(cacheTextures.size());
    cacheVersion = snapshot.globalVersion;
    replacementsActive = snapshot.replacementsEnabled;
    tileCopyTextures.clear();
    pendingTextureBarriers.clear();
}

// `out` needs room for `count` records. A disabled tile's record is left as the caller made it, so
// recordUploads passes freshly defaulted ones. Run this before updateTextureDescriptors, which
// sizes the array by textureCount and binds the tileCopyTextures collected here.
void FramebufferRenderer::resolveCallTiles(const CallTile *tiles, uint32_t count, GPUTile *out,
                                           const FramebufferManager &manager, const TextureLookup &lookup) {
    for (uint32_t i = 0; i < count; i++) {
        const CallTile &t = tiles[i];
        GPUTile &g = out[i];
        if (t.enabled == 0) {
            continue;
        }
        auto missing = [&g, &t] {
            // Slot 0 (bound to a blank texture when empty), unit scales, no shifts, full masks.
            g.textureIndex = 0;
            g.tcScale[0] = g.tcScale[1] = 1.0f;
            g.ulScale[0] = g.ulScale[1] = 1.0f;
            g.textureDimensions[0] = g.textureDimensions[1] = g.textureDimensions[2] = 1.0f;
            g.texelShift[0] = g.texelShift[1] = 0;
            g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
            g.flags = (g.flags & ~0x3Fu) | (t.samplesBeyondTMEMFlag != 0 ? 8u : 0u);
        };
        if (t.usesTileCopy == 0) {
            uint32_t slot = 0;
            Float2 scale{1.0f, 1.0f};
            Float3 dimensions{1.0f, 1.0f, 1.0f};
            bool hasReplacement = false, hasMipmaps = false, shiftedByHalf = false;
            const bool found = lookup && lookup(t.hash, slot, scale, dimensions, hasReplacement, hasMipmaps, shiftedByHalf);
            if (!found) {
                missing();
                continue;
            }
            g.textureIndex = slot;
            g.tcScale[0] = scale.x;
            g.tcScale[1] = scale.y;
            g.textureDimensions[0] = dimensions.x;
            g.textureDimensions[1] = dimensions.y;
            g.textureDimensions[2] = dimensions.z;
            g.ulScale[0] = g.tcScale[0];
            g.ulScale[1] = g.tcScale[1];
            g.texelShift[0] = g.texelShift[1] = 0;
            g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
            uint32_t flags = g.flags & ~0x3Fu;
            flags |= hasReplacement ? 2u : 0u;
            // The beyond-TMEM bit gives way to a replacement: from zero flags, a replaced texture
            // with mipmaps and no half shift gets 2 + 16 = 18 whatever samplesBeyondTMEMFlag says.
            flags |= (t.samplesBeyondTMEMFlag != 0 && !hasReplacement) ? 8u : 0u;
            flags |= hasMipmaps ? 16u : 0u;
            flags |= shiftedByHalf ? 32u : 0u;
            g.flags = flags;
            continue;
        }
        auto it = manager.tileCopies.find(t.hash);
        if (it == manager.tileCopies.end() || it->second.texture == nullptr) {
            // The copy is gone: sample as a missing texture rather than whatever the slot holds now.
            missing();
            continue;
        }
        const TileCopy &c = it->second;
        // Scales from the tile's copy size to the part in use: a copy width of 64 with 128 used
        // gives 2.0. The cast keeps the fraction, and a zero size falls back to 1 instead of
        // dividing by zero.
        g.tcScale[0] = t.copyWidth != 0 ? static_cast<float>(c.usedWidth) / t.copyWidth : 1.0f;
        g.tcScale[1] = t.copyHeight != 0 ? static_cast<float>(c.usedHeight) / t.copyHeight : 1.0f;
        g.ulScale[0] = c.ulScaleS != 0 ? g.tcScale[0] : 1.0f;
        g.ulScale[1] = c.ulScaleT != 0 ? g.tcScale[1] : 1.0f;
        g.texelShift[0] = static_cast<uint32_t>(c.texelShift[0]);
        g.texelShift[1] = static_cast<uint32_t>(c.texelShift[1]);
        g.texelMask[0] = static_cast<uint32_t>(c.texelMask[0]);
        g.texelMask[1] = static_cast<uint32_t>(c.texelMask[1]);
        uint32_t slot;
        // Reuses a slot the cache left free before growing the array. Slots are not shared: two
        // call tiles with the same copy take two of them.
        if (!freeTextureSlots.empty()) {
            slot = freeTextureSlots.back();
            freeTextureSlots.pop_back();
        } else {
            slot = textureCount++;
        }
        tileCopyTextures.push_back({c.texture.get(), slot});
        // Queued for commitUploads to record, as there is no command list here.
        pendingTextureBarriers.push_back({c.texture.get(), tarnel::RenderTextureLayout::SHADER_READ});
        g.textureIndex = slot;
        g.textureDimensions[0] = static_cast<float>(c.allocatedWidth);
        g.textureDimensions[1] = static_cast<float>(c.allocatedHeight);
        g.textureDimensions[2] = 1.0f;
        // Starting from zero flags, a copy used as it is gets 1 + 2 + 4 = 7 and one that needs
        // reinterpretation gets 6.
        g.flags = (g.flags & ~0x1Fu) | (t.needsReinterpretation == 0 ? 1u : 0u) | 2u | 4u;
    }
}

// Compares the cache's global version first and then each slot's, so unchanged cache textures are
// not written again. Tile copies are written on every call, and blanks follow once it is known
// which slots hold something.
void FramebufferRenderer::updateTextureDescriptors(RenderWorker *) {
    lastTextureBindCount = 0;
    lastBlankBindCount = 0;
    bool recreated = false;
    // Keeps one slot more than the count. For 10 textures the capacity is 33 / 2 = 16, which lasts
    // up to 15; at 16 the test needs 17 and the new capacity is 51 / 2 = 25. With no textures it
    // is 1, so slot 0 still exists for missing tiles.
    if (textureSetCapacity == 0 || textureSetCapacity < textureCount + 1) {
        const uint32_t capacity =
            std::min<uint32_t>(textureCapacityFor(textureCount), TextureCacheDescriptorSet::MaxTextures);
        textureDescriptorSet.reset();
        tmemDescriptorSet.reset();
        if (device != nullptr) {
            textureDescriptorSet = std::make_unique<TextureCacheDescriptorSet>(device, capacity);
            tmemDescriptorSet = std::make_unique<TextureCacheDescriptorSet>(device, capacity);
        }
        textureSetCapacity = capacity;
        // A new set holds nothing, so the remembered versions are forgotten; otherwise unchanged
        // slots would be skipped below and stay unbound.
        boundTextureVersions.clear();
        boundCacheVersion = 0;
        boundReplacementsActive = replacementsActive;
        recreated = true;
    } else if (replacementsActive != boundReplacementsActive) {
        // A toggle changes which texture a slot should show even if the slot's version stays the
        // same, so the slots are bound again as for a new set.
        boundTextureVersions.clear();
        boundCacheVersion = 0;
        boundReplacementsActive = replacementsActive;
        recreated = true;
    }
    tarnel::RenderDescriptorSet *set = textureDescriptorSet != nullptr ? textureDescriptorSet->get() : nullptr;
    tarnel::RenderDescriptorSet *tmemSet = tmemDescriptorSet != nullptr ? tmemDescriptorSet->get() : nullptr;
    const uint32_t base = textureDescriptorSet != nullptr ? textureDescriptorSet->gTextures : 0;
    const uint32_t tmemBase = tmemDescriptorSet != nullptr ? tmemDescriptorSet->gTextures : 0;
    // Each slot: the sampled texture into set 1 and the TMEM image into set 2, the blank of the
    // same kind where the slot has none.
    auto bindBoth = [&](uint32_t slot, const tarnel::RenderTexture *sampled, const tarnel::RenderTexture *tmem) {
        if (slot >= textureSetCapacity) {
            return;
        }
        if (set != nullptr) {
            const tarnel::RenderTexture *t = sampled != nullptr ? sampled : blankTexture.get();
            if (t != nullptr) {
                set->setTexture(base + slot, t, tarnel::RenderTextureLayout::SHADER_READ);
            }
        }
        if (tmemSet != nullptr) {
            const tarnel::RenderTexture *t = tmem != nullptr ? tmem : blankTMEMTexture.get();
            if (t != nullptr) {
                tmemSet->setTexture(tmemBase + slot, t, tarnel::RenderTextureLayout::SHADER_READ);
            }
        }
    };
    auto bind = [&](uint32_t slot, const tarnel::RenderTexture *texture) { bindBoth(slot, texture, nullptr); };
    if (rasterDescriptorSet != nullptr && rasterDescriptorSet->get() != nullptr && currentWorkload != nullptr) {
        tarnel::RenderDescriptorSet *raster = rasterDescriptorSet->get();
        const Workload &w = *currentWorkload;
        auto buffer = [&](uint32_t index, uint32_t binding, uint32_t stride) {
            if (w.drawBuffers[index].gpuBuffer != nullptr) {
                const tarnel::RenderBufferStructuredView view{stride};
                raster->setBuffer(binding, w.drawBuffers[index].gpuBuffer.get(), 0, &view);
            }
        };
        buffer(13, rasterDescriptorSet->instanceRDPParams, 128);
        buffer(17, rasterDescriptorSet->RDPTiles, 64);
        // This is the buffer recordUploads fills, so the stride has to stay equal to
        // sizeof(GPUTile).
        buffer(18, rasterDescriptorSet->GPUTiles, 52);
        buffer(16, rasterDescriptorSet->DynamicRenderParams, 20);
    }
    // Slots gained since the last call start at version 0, so a cache texture with any other
    // version counts as changed.
    boundTextureVersions.resize(textureCount, 0);
    std::vector<bool> holding(textureSetCapacity, false);
    for (uint32_t s = 0; s < textureSetCapacity && s < cacheTextures.size(); s++) {
        holding[s] = cacheTextures[s] != nullptr;
    }
    if (cacheVersion != boundCacheVersion) {
        for (uint32_t s = 0; s < textureVersions.size() && s < boundTextureVersions.size(); s++) {
            if (textureVersions[s] == boundTextureVersions[s]) {
                continue;
            }
            boundTextureVersions[s] = textureVersions[s];
            const Texture *texture = s < cacheTextures.size() ? cacheTextures[s] : nullptr;
            if (texture == nullptr) {
                // The slot was emptied: it reads the blank texture again (a new set has it already).
                if (!recreated && !holding[s]) {
                    bind(s, blankTexture.get());
                    lastBlankBindCount++;
                }
                continue;
            }
            const Texture *replacement = s < cacheReplacements.size() ? cacheReplacements[s] : nullptr;
            const tarnel::RenderTexture *bound = nullptr;
            // Until a replacement has its GPU texture the original is shown. The TMEM image comes
            // from the original either way.
            if (replacementsActive && replacement != nullptr && replacement->texture != nullptr) {
                bound = replacement->texture.get();
            } else {
                bound = texture->texture.get();
            }
            bindBoth(s, bound, texture->tmem.get());
            lastTextureBindCount++;
        }
        boundCacheVersion = cacheVersion;
    }
    // Runs after the cache loop, because a copy may sit in a freed slot that the loop has just
    // given the blank texture.
    for (const TileCopyTexture &copy : tileCopyTextures) {
        bind(copy.slot, copy.texture);
        if (copy.slot < boundTextureVersions.size()) {
            // Forgets the slot's version, so a cache texture that later takes this slot is seen as
            // changed.
            boundTextureVersions[copy.slot] = 0;
        }
        if (copy.slot < holding.size()) {
            holding[copy.slot] = true;
        }
        lastTextureBindCount++;
    }
    // Every slot of a new set without a texture reads the blank texture instead of an unbound
    // descriptor (a missing texture samples slot 0).
    if (recreated) {
        for (uint32_t s = 0; s < textureSetCapacity; s++) {
            if (!holding[s]) {
                bind(s, blankTexture.get());
                lastBlankBindCount++;
            }
        }
    }
}

// A null cache gives an empty function. Otherwise the lookup keeps the raw cache pointer, so it
// must not outlive the cache. It returns null for an unknown hash, an empty slot or a texture
// without a TMEM image.
PaletteLookup texturePalettes(TextureCache *cache, uint64_t workloadNumber) {
    if (cache == nullptr) {
        return {};
    }
    return [cache, workloadNumber](uint64_t hash) -> const tarnel::RenderTexture * {
        uint32_t slot = 0;
        if (!cache->useTexture(hash, workloadNumber, slot)) {
            return nullptr;
        }
        const Texture *texture = cache->getTexture(slot);
        return texture != nullptr ? texture->tmem.get() : nullptr;
    };
}

} // namespace Zaph
