// The slot table: adding, looking up, evicting and replacing textures.
#include "renderer/textures/texture_map.h"

#include <algorithm>

namespace Zaph {

Texture::~Texture() {
    bytesTMEM.clear();
    bytesTMEM.shrink_to_fit();
    tmem.reset();
    texture.reset();
}

// Freed slots hold null, which delete ignores, and their textures sit in evictedTextures alone, so
// no texture is deleted twice. Replacements are not deleted here, as the slots do not own them.
TextureMap::~TextureMap() {
    for (Texture *texture : textures) {
        delete texture;
    }
    deleteEvicted();
}

// First settles on a slot (the hash's own, a new one or a freed one), then overwrites that slot's
// whole state, so all three cases end alike with no replacement and a scale of 1.
void TextureMap::add(uint64_t hash, uint64_t creationWorkload, Texture *texture) {
    uint32_t slot;
    auto held = hashMap.find(hash);
    if (held != hashMap.end()) {
        // The hash keeps its slot; the texture it had may still be read by the GPU.
        slot = held->second;
        if (textures[slot] != nullptr) {
            evictedTextures.push_back(textures[slot]);
        }
        // Only an owned replacement took a reference in replace, so only that kind is released;
        // doing it for others would unbalance the count.
        if (ownedReplacement[slot] && replacements[slot] != nullptr) {
            replacementMap.releaseTexture(replacements[slot]);
        }
        // The old entry has to go before the new one is pushed below, or the slot would stand
        // twice in the list and evict could free it while it is in use.
        if (lruIterators[slot] != lruList.end()) {
            lruList.erase(lruIterators[slot]);
            lruIterators[slot] = lruList.end();
        }
    } else if (freeSlots.empty()) {
        // Every per-slot array grows by one here, so the slot is a valid index into all of them.
        // An array added to the class must be grown here too.
        slot = static_cast<uint32_t>(textures.size());
        textures.push_back(nullptr);
        textureDimensions.push_back({});
        replacements.push_back(nullptr);
        replacementDimensions.push_back({});
        shiftedByHalf.push_back(false);
        ownedReplacement.push_back(false);
        textureScales.push_back({1.0f, 1.0f});
        hashes.push_back(0);
        versions.push_back(0);
        creationWorkloads.push_back(0);
        lruIterators.push_back(lruList.end());
    } else {
        slot = freeSlots.back();
        freeSlots.pop_back();
    }

    hashMap[hash] = slot;
    textures[slot] = texture;
    textureDimensions[slot] = {static_cast<float>(texture != nullptr ? texture->width : 0),
                               static_cast<float>(texture != nullptr ? texture->height : 0), 1.0f};
    replacements[slot] = nullptr;
    shiftedByHalf[slot] = false;
    ownedReplacement[slot] = false;
    textureScales[slot] = {1.0f, 1.0f};
    hashes[slot] = hash;
    // Counted up and never reset, even when a freed slot is reused, so a slot's new texture has a
    // different version from its last one.
    versions[slot]++;
    creationWorkloads[slot] = creationWorkload;
    globalVersion++;

    lruList.push_front({slot, creationWorkload});
    lruIterators[slot] = lruList.begin();
}

bool TextureMap::get(uint64_t hash, uint64_t workloadId, uint32_t &slot, Float2 &scale, Float3 &dimensions,
                     bool &hasReplacement, bool &hasMipmaps, bool &shiftedByHalfOut) {
    scale = {1.0f, 1.0f};
    hasMipmaps = false;
    shiftedByHalfOut = false;
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        // Slot 0 is also a real slot, so callers must go by the return value. The dimensions are
        // left untouched on a miss.
        slot = 0;
        hasReplacement = false;
        return false;
    }

    slot = found->second;
    if (replacementsEnabled && replacements[slot] != nullptr) {
        hasReplacement = true;
        scale = textureScales[slot];
        dimensions = replacementDimensions[slot];
        // The z of replacementDimensions holds the mip count, as set in replace; the slot's own
        // texture has z fixed at 1.
        hasMipmaps = replacementDimensions[slot].z > 1.0f;
        shiftedByHalfOut = shiftedByHalf[slot];
    } else {
        hasReplacement = false;
        dimensions = textureDimensions[slot];
    }

    if (lruIterators[slot] != lruList.end()) {
        lruList.erase(lruIterators[slot]);
    }
    // The front of the list is the latest use, which evict relies on. The creation workload stays
    // as it was, so a texture's lifetime grows with each later use.
    lruList.push_front({slot, workloadId});
    lruIterators[slot] = lruList.begin();
    return true;
}

// Walks from the least recently used end. A texture created at workload 100 and last used at 130
// has a lifetime of 30 and goes at 160; one used only at 100 gets the minimum of 8 and goes at
// 108; one last used at 500 is capped at 128 and goes at 628.
bool TextureMap::evict(uint64_t workloadId, std::vector<uint64_t> &evictedHashes) {
    evictedHashes.clear();
    auto it = lruList.end();
    while (it != lruList.begin()) {
        --it;
        const uint32_t slot = it->slot;
        const uint64_t age = workloadId - it->lastUseWorkload;
        const uint64_t lifetime = it->lastUseWorkload - creationWorkloads[slot];
        const uint64_t threshold = std::clamp<uint64_t>(lifetime, 8, 128);
        if (age < threshold) {
            // Entries nearer the front were used no earlier than this one, so the walk can end at
            // an age of 0. Any other survivor is only skipped, since thresholds differ: an age of
            // 50 may survive on a threshold of 128 while a newer entry aged 20 has passed its
            // threshold of 8.
            if (age == 0) {
                break;
            }
            continue;
        }

        // Copied before the slot's entry is zeroed, as the map lookup and evictedHashes below
        // still need it.
        const uint64_t hash = hashes[slot];
        // Parked, not deleted, since the GPU may still read it; deleteEvicted frees it later.
        evictedTextures.push_back(textures[slot]);
        textures[slot] = nullptr;
        textureScales[slot] = {1.0f, 1.0f};
        hashes[slot] = 0;
        creationWorkloads[slot] = 0;
        freeSlots.push_back(slot);
        lruIterators[slot] = lruList.end();
        // Only the hash's own entry: a hash re-added elsewhere keeps its slot.
        auto entry = hashMap.find(hash);
        if (entry != hashMap.end() && entry->second == slot) {
            hashMap.erase(entry);
        }
        evictedHashes.push_back(hash);
        // erase returns the entry after the removed one, and the decrement at the top of the loop
        // then steps to the next newer entry, so none is skipped.
        it = lruList.erase(it);
        if (ownedReplacement[slot] && replacements[slot] != nullptr) {
            replacementMap.releaseTexture(replacements[slot]);
        }
        replacements[slot] = nullptr;
        shiftedByHalf[slot] = false;
        ownedReplacement[slot] = false;
    }
    return !evictedHashes.empty();
}

void TextureMap::replace(uint64_t hash, Texture *replacement, bool shiftedByHalfFlag, bool owned) {
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        return;
    }
    const uint32_t slot = found->second;
    // The same replacement again changes only the shift flag: no reference is taken or released,
    // and the versions stay as they are.
    if (replacements[slot] == replacement) {
        shiftedByHalf[slot] = shiftedByHalfFlag;
        return;
    }
    if (replacements[slot] != nullptr && ownedReplacement[slot]) {
        replacementMap.releaseTexture(replacements[slot]);
    }
    replacements[slot] = replacement;
    shiftedByHalf[slot] = shiftedByHalfFlag;
    ownedReplacement[slot] = owned;
    const Texture *own = textures[slot];
    const uint32_t ownWidth = own != nullptr ? own->width : 0;
    const uint32_t ownHeight = own != nullptr ? own->height : 0;
    if (replacement != nullptr && ownWidth != 0 && ownHeight != 0) {
        // Replacement size over original size: a 256 x 128 replacement of a 64 x 64 texture gives
        // a scale of {4, 2}.
        textureScales[slot] = {static_cast<float>(replacement->width) / static_cast<float>(ownWidth),
                               static_cast<float>(replacement->height) / static_cast<float>(ownHeight)};
    } else {
        // A slot texture with a zero side has no meaningful ratio.
        textureScales[slot] = {1.0f, 1.0f};
    }
    if (replacement != nullptr) {
        replacementDimensions[slot] = {static_cast<float>(replacement->width),
                                       static_cast<float>(replacement->height),
                                       static_cast<float>(replacement->mipmaps)};
    } else {
        replacementDimensions[slot] = {};
    }
    versions[slot]++;
    globalVersion++;
    // Pairs with the releases in add, evict and this method. A null replacement uninstalls the
    // current one and has nothing to count.
    if (owned && replacement != nullptr) {
        replacementMap.addReference(replacement);
    }
}

// The caller must know that the GPU has finished with these textures; nothing here waits for it.
void TextureMap::deleteEvicted() {
    for (Texture *texture : evictedTextures) {
        delete texture;
    }
    evictedTextures.clear();
}

} // namespace Zaph
