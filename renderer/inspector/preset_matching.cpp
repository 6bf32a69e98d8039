/*
 * Finds the material presets that apply to a draw call. A call and its tiles are reduced to a
 * DrawCallKey, which matchDrawCall hashes and, the first time that hash appears, compares with
 * every draw-call preset. The resulting material indices are kept by hash, so a repeated call
 * costs only lookups, and a changed preset does not affect a key already recorded in matchedKeys.
 * PresetEditor goes the other way and starts a new preset from a key.
 */
#include "renderer/inspector/preset_matching.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <imgui.h>
#include <xxhash.h>

namespace Zaph {

namespace {

// True when every non-zero hash of `from` occurs in `in`. A zero is an empty slot (a tile
// without a texture hash, such as a framebuffer tile), not the end of the list, so hashes after
// it still count.
bool hashesContained(const uint64_t (&from)[8], const uint64_t (&in)[8]) {
    for (uint64_t h : from) {
        if (h != 0 && std::find(std::begin(in), std::end(in), h) == std::end(in)) {
            return false;
        }
    }
    return true;
}

} // namespace

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall &call, std::span<const CallTile> tiles) {
    // Both the start and the length are clamped to the span: with 10 tiles, index 8 and count 4,
    // only tiles 8 and 9 are used.
    const size_t first = std::min<size_t>(call.rdpTileIndex, tiles.size());
    return fromCallTiles(call, tiles.subspan(first, std::min<size_t>(call.rdpTileCount, tiles.size() - first)));
}

DrawCallKey DrawCallKey::fromCallTiles(const DrawCall &call, std::span<const CallTile> callTiles) {
    // Starts all zero, so slots without a texture hash compare as empty and do not disturb the
    // key's hash.
    DrawCallKey key{};
    // The call keeps the command's high word in the low half of its combine value.
    key.combineL = uint32_t(call.combine);
    key.combineH = uint32_t(call.combine >> 32);
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    // The key has eight hash slots; further tiles are ignored.
    const size_t count = std::min<size_t>({call.rdpTileCount, callTiles.size(), 8});
    for (size_t i = 0; i < count; i++) {
        // A framebuffer tile's hash is the key of its tile copy, not of TMEM contents.
        const CallTile &tile = callTiles[i];
        // A skipped tile leaves its own slot zero, and later hashes keep their positions.
        if (tile.usesTileCopy == 0 && tile.hash != 0) {
            key.tmemHashes[i] = tile.hash;
        }
    }
    return key;
}

// Hashes the key's raw bytes, so slot order counts here although presetMatchesKey ignores it: the
// same textures in other slots make a separate cache entry.
uint64_t hashDrawCallKey(const DrawCallKey &key) { return XXH3_64bits(&key, sizeof(key)); }

// A criterion the mask does not select is skipped, so an enabled preset that selects none matches
// every key.
bool presetMatchesKey(const PresetDrawCall &preset, const DrawCallKey &key) {
    if (!preset.enabled) {
        return false;
    }
    const DrawCallMask &m = preset.mask;
    const DrawCallKey &p = preset.key;
    // Containment both ways means the same set of textures, whatever their order or repeats: A, 0,
    // B matches B, A, but A alone does not match A, B.
    if (m.compares(MaskTexture) && (!hashesContained(p.tmemHashes, key.tmemHashes) ||
                                    !hashesContained(key.tmemHashes, p.tmemHashes))) {
        return false;
    }
    if (m.compares(MaskCombine) && (key.combineL != p.combineL || key.combineH != p.combineH)) {
        return false;
    }
    // Only bits set in the mask must agree: under mask 0xF0 the values 0x12 and 0x1F are equal.
    if (m.compares(MaskOtherMode) && ((key.otherModeL & m.otherModeL) != (p.otherModeL & m.otherModeL) ||
                                      (key.otherModeH & m.otherModeH) != (p.otherModeH & m.otherModeH))) {
        return false;
    }
    if (m.compares(MaskGeometryMode) && (key.geometryMode & m.geometryMode) != (p.geometryMode & m.geometryMode)) {
        return false;
    }
    return true;
}

PresetLibrary::PresetLibrary() {
    materialIndices.max_load_factor(1.0f);
    materialIndices.rehash(8);
    matches.max_load_factor(1.0f);
    matches.rehash(8);
    matchedKeys.max_load_factor(1.0f);
    matchedKeys.rehash(8);
}

PresetLibrary::MatchRange PresetLibrary::matchDrawCall(const DrawCallKey &key,
                                                       const std::map<std::string, PresetMaterial> &materialPresets) {
    const uint64_t h = hashDrawCallKey(key);
    // A new key is inserted as false. Marking it before the loop also remembers keys that match
    // nothing, which are then not compared again.
    bool &compared = matchedKeys[h];
    if (!compared) {
        compared = true;
        for (const auto &[name, preset] : drawCallPresets) {
            if (!presetMatchesKey(preset, key)) {
                continue;
            }
            auto material = materialPresets.find(preset.materialPresetName);
            // A preset naming an absent material adds no match, and the key still counts as
            // compared.
            if (material == materialPresets.end()) {
                continue;
            }
            uint32_t index;
            // Presets that share a material name share one entry in materials, added on its first
            // match; the index is the size before the push.
            auto known = materialIndices.find(preset.materialPresetName);
            if (known != materialIndices.end()) {
                index = known->second;
            } else {
                index = uint32_t(materials.size());
                materials.push_back(material->second);
                materialIndices.emplace(preset.materialPresetName, index);
            }
            matches[h].emplace_back(h, index);
        }
    }
    // Uses find rather than the subscript operator, so keys without matches leave no empty
    // entries.
    auto it = matches.find(h);
    if (it == matches.end()) {
        return {};
    }
    return MatchRange(it->second);
}

PresetEditor::PresetEditor() {
    std::strcpy(newPresetName, "New preset name");
    std::strcpy(deletePresetName, "Delete preset");
    std::strcpy(libraryWindowTitle, "Draw call library");
    preset.enabled = true;
}

void PresetEditor::setDrawCallKey(const DrawCallKey &key) {
    preset.key = key;
    // With every bit set the comparison starts exact; clearing bits later widens what the preset
    // matches.
    preset.mask.otherModeL = 0xFFFFFFFFu;
    preset.mask.otherModeH = 0xFFFFFFFFu;
    preset.mask.geometryMode = 0xFFFFFFFFu;
    preset.mask.attribute = ~uint64_t(0);
    showLibrary = true;
    focusPresetLibraryWindow(libraryWindowTitle);
}

void focusPresetLibraryWindow(const char *title) {
    // The ImGui window calls need a current context, so without one this does nothing and
    // setDrawCallKey still fills the preset.
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    ImGui::SetWindowCollapsed(title, false);
    ImGui::SetWindowFocus(title);
}

} // namespace Zaph
