// Render presets: draw-call, material and scene presets with their JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "renderer/dl/draw_call.h"
#include "renderer/dl/draw_data.h"
#include "renderer/dl/flush.h"
#include "renderer/dl/scene_values.h"

namespace Zaph {

class PresetBase {
public:
    virtual ~PresetBase() = default;
    // Fills the preset from a JSON object; true when the preset was read. A value of the wrong
    // JSON type raises the JSON library's error to the caller.
    virtual bool readJson(const nlohmann::json &jsonObj);
    // Sets the preset's members on the given JSON object; always true.
    virtual bool writeJson(nlohmann::json &jsonObj) const;

    bool enabled = false;
};

// What identifies a draw call for matching; hashed as its raw bytes, so always zero-initialised.
struct DrawCallKey {
    uint64_t tmemHashes[8] = {};
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t padding = 0;

    // The key of a draw call, from the call and the workload's tile records: framebuffer tiles
    // (drawn from a tile copy) and tiles without a hash leave their position zero.
    static DrawCallKey fromDrawCall(const DrawCall &call, std::span<const CallTile> tiles);
    // The same from the call's own tile records, the call's first tile first.
    static DrawCallKey fromCallTiles(const DrawCall &call, std::span<const CallTile> callTiles);

    bool operator==(const DrawCallKey &o) const = default;
};

static_assert(sizeof(DrawCallKey) == 88);
static_assert(offsetof(DrawCallKey, combineL) == 64 && offsetof(DrawCallKey, combineH) == 68 &&
              offsetof(DrawCallKey, otherModeL) == 72 && offsetof(DrawCallKey, otherModeH) == 76 &&
              offsetof(DrawCallKey, geometryMode) == 80 && offsetof(DrawCallKey, padding) == 84);

// Draw attribute kinds a draw-call preset can compare (bit n of the mask's attribute set).
enum DrawCallMaskAttribute : uint32_t {
    MaskCombine = 7,
    MaskTexture = 8,
    MaskOtherMode = 9,
    MaskGeometryMode = 11,
};

struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;

    bool compares(uint32_t kind) const { return ((attribute >> kind) & 1) != 0; }
    bool operator==(const DrawCallMask &o) const = default;
};

class PresetDrawCall : public PresetBase {
public:
    PresetDrawCall() { enabled = true; }
    bool readJson(const nlohmann::json &jsonObj) override;
    bool writeJson(nlohmann::json &jsonObj) const override;

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;
};

class PresetMaterial : public PresetBase, public MaterialLighting {
public:
    bool readJson(const nlohmann::json &jsonObj) override;
    bool writeJson(nlohmann::json &jsonObj) const override;

    // Every attribute is read from the preset file; its bits say which ones the flush applies.
    MaterialAttributes description;
};

class PresetScene : public PresetBase, public SceneValues {
public:
    PresetScene();
    bool readJson(const nlohmann::json &jsonObj) override;
    bool writeJson(nlohmann::json &jsonObj) const override;
};

// Reads a preset from JSON into a fresh object and stores it under the name only when reading
// succeeded: a read that fails or throws leaves the map as it was. Returns whether it was stored.
template <typename Preset>
bool readPresetInto(std::map<std::string, Preset> &presets, const std::string &name, const nlohmann::json &jsonObj) {
    Preset preset;
    if (!preset.readJson(jsonObj)) {
        return false;
    }
    presets.insert_or_assign(name, std::move(preset));
    return true;
}

} // namespace Zaph
