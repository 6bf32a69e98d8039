// Matching of draw calls to material presets through the draw-call preset library, and the
// editing state of that library.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/draw_data.h"
#include "renderer/inspector/presets.h"

namespace Zaph {

// The XXH3-64 hash (seed 0) of a key's 88 bytes.
uint64_t hashDrawCallKey(const DrawCallKey &key);

// True when the preset compares equal to the key under its own mask.
bool presetMatchesKey(const PresetDrawCall &preset, const DrawCallKey &key);

class PresetLibrary {
public:
    // One match: the key hash and the index of the matched material in `materials`.
    using Match = std::pair<uint64_t, uint32_t>;
    using MatchRange = std::span<const Match>;

    PresetLibrary();

    // The materials that apply to a key, in the order they were found (the preset name order at
    // the key's first comparison). Each pair's second member indexes `materials`.
    MatchRange matchDrawCall(const DrawCallKey &key, const std::map<std::string, PresetMaterial> &materialPresets);

    std::map<std::string, PresetDrawCall> drawCallPresets;
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, uint32_t> materialIndices;
    // Matches by key hash; equal hashes keep their insertion order.
    std::unordered_map<uint64_t, std::vector<Match>> matches;
    std::unordered_map<uint64_t, bool> matchedKeys;
};

class PresetEditor {
public:
    PresetEditor();

    // Makes the working preset compare everything about the key and brings the library window
    // forward.
    void setDrawCallKey(const DrawCallKey &key);

    char newPresetName[32] = {};
    char deletePresetName[32] = {};
    std::string editedName;
    std::string statusText;
    char textBuffer[256] = {};
    bool textChanged = false;
    std::wstring exportPath;
    char libraryWindowTitle[32] = {};
    PresetDrawCall preset;
    bool showLibrary = false;
    bool libraryFocused = false;
};

// Un-collapses and focuses the ImGui window with the given title (applied when it is next drawn).
void focusPresetLibraryWindow(const char *title);

} // namespace Zaph

