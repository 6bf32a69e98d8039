/*
 * Converts draw-call, material and scene presets to and from JSON objects. Each readJson fills the
 * base's enabled flag first and then its own members through the small readers below, which supply
 * a default for an absent member and let the JSON library throw on a value of the wrong type.
 * Draw-call presets are accepted in two layouts, one with a "filter" object and one with "key" and
 * "mask" objects, and are written in the second. The writers set members on the object they are
 * given, so members it already holds under other names stay.
 */
#include "renderer/inspector/presets.h"

#include <nlohmann/json.hpp>

namespace Zaph {

namespace {

using json = nlohmann::json;

// Callers that pass a plain 0 must name T, since it would otherwise be deduced as int and a mask
// such as 0xFFFFFFFF would be read as a signed number. The fallback covers only an absent member:
// a present null or string still throws.
template <typename T> T member(const json &obj, const char *name, T fallback) {
    return obj.value(name, fallback);
}

// Reads an array of n numbers by index; a missing member keeps the defaults, a short array
// raises the library's out_of_range error.
template <size_t N> void readArray(const json &obj, const char *name, float *out, const float (&fallback)[N]) {
    auto it = obj.find(name);
    if (it == obj.end()) {
        for (size_t i = 0; i < N; i++) out[i] = fallback[i];
        return;
    }
    // Elements past N are ignored. The output is written one by one, so a short array throws with
    // its leading elements already stored in out.
    for (size_t i = 0; i < N; i++) {
        out[i] = it->at(i).template get<float>();
    }
}

// N has to be given by the caller because the pointer carries no length; v must point at no fewer
// than N floats.
template <size_t N> json writeArray(const float *v) {
    json a = json::array();
    for (size_t i = 0; i < N; i++) a.push_back(v[i]);
    return a;
}

void readKey(const json &obj, DrawCallKey &key) {
    // Starts from a zeroed key so that positions the JSON leaves out, and the padding word that is
    // part of the key's 88 bytes, do not keep values from an earlier read.
    key = DrawCallKey{};
    if (obj.contains("textureHashes")) {
        // The contents of textureHashes are not looked at: its presence alone sets all eight
        // positions to all ones, and a tmemHashes member beside it is then ignored.
        for (uint64_t &h : key.tmemHashes) h = 0xFFFFFFFFFFFFFFFFull;
    } else if (auto it = obj.find("tmemHashes"); it != obj.end()) {
        const json &hashes = *it;
        if (!hashes.is_array()) {
            // Raises the library's type error for a value that is not an array.
            (void)hashes.get<std::vector<uint64_t>>();
        }
        // The key has eight positions: of ten hashes the last two are dropped, and with three
        // hashes positions 3 to 7 stay zero.
        const size_t n = hashes.size() < 8 ? hashes.size() : 8;
        for (size_t i = 0; i < n; i++) key.tmemHashes[i] = hashes.at(i).get<uint64_t>();
    }
    if (obj.contains("combine")) {
        // One 64-bit number can carry both words and then wins over combineL and combineH. For
        // example 0x0000000200000001 gives combineL 1 and combineH 2.
        const uint64_t combine = obj.at("combine").get<uint64_t>();
        key.combineL = uint32_t(combine);
        key.combineH = uint32_t(combine >> 32);
    } else {
        key.combineL = member<uint32_t>(obj, "combineL", 0);
        key.combineH = member<uint32_t>(obj, "combineH", 0);
    }
    key.otherModeL = member<uint32_t>(obj, "otherModeL", 0);
    key.otherModeH = member<uint32_t>(obj, "otherModeH", 0);
    key.geometryMode = member<uint32_t>(obj, "geometryMode", 0);
}

// An absent member becomes zero. With attribute at zero, DrawCallMask::compares is false for every
// kind.
void readMask(const json &obj, DrawCallMask &mask) {
    mask.otherModeL = member<uint32_t>(obj, "otherModeL", 0);
    mask.otherModeH = member<uint32_t>(obj, "otherModeH", 0);
    mask.geometryMode = member<uint32_t>(obj, "geometryMode", 0);
    mask.attribute = member<uint64_t>(obj, "attribute", 0);
}

const json &objectOrEmpty(const json &obj, const char *name) {
    // Static because a reference to it is returned and must outlive the call. With an absent "key"
    // or "mask" the readers see an empty object and use their defaults.
    static const json empty = json::object();
    auto it = obj.find(name);
    return it == obj.end() ? empty : *it;
}

} // namespace

bool PresetBase::readJson(const json &jsonObj) {
    // A preset without this member is read as disabled, which replaces the true set by the
    // PresetDrawCall and PresetScene constructors.
    enabled = jsonObj.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(json &jsonObj) const {
    jsonObj["enabled"] = enabled;
    return true;
}

bool PresetDrawCall::readJson(const json &jsonObj) {
    PresetBase::readJson(jsonObj);
    if (auto it = jsonObj.find("filter"); it != jsonObj.end()) {
        readKey(*it, key);
        // No bit masks are read from a filter: the three masks are set to all ones, and
        // enabledAttributes supplies the kinds to compare.
        mask.otherModeL = 0xFFFFFFFFu;
        mask.otherModeH = 0xFFFFFFFFu;
        mask.geometryMode = 0xFFFFFFFFu;
        // Read as a signed 32-bit number and sign-extended: 384 sets bits 7 and 8 (MaskCombine and
        // MaskTexture), while -1 sets all 64 bits.
        mask.attribute = uint64_t(int64_t(it->value("enabledAttributes", int32_t(0))));
    } else {
        readKey(objectOrEmpty(jsonObj, "key"), key);
        mask = DrawCallMask{};
        readMask(objectOrEmpty(jsonObj, "mask"), mask);
    }
    materialPresetName = jsonObj.value("materialPresetName", std::string());
    return true;
}

// A preset that was read from a filter is written as key and mask, so saving it changes its layout
// but keeps the values it was read into.
bool PresetDrawCall::writeJson(json &jsonObj) const {
    PresetBase::writeJson(jsonObj);
    json k = json::object();
    json hashes = json::array();
    for (uint64_t h : key.tmemHashes) hashes.push_back(h);
    k["tmemHashes"] = hashes;
    k["combineL"] = key.combineL;
    k["combineH"] = key.combineH;
    k["otherModeL"] = key.otherModeL;
    k["otherModeH"] = key.otherModeH;
    k["geometryMode"] = key.geometryMode;
    jsonObj["key"] = k;
    json m = json::object();
    m["otherModeL"] = mask.otherModeL;
    m["otherModeH"] = mask.otherModeH;
    m["geometryMode"] = mask.geometryMode;
    m["attribute"] = mask.attribute;
    jsonObj["mask"] = m;
    jsonObj["materialPresetName"] = materialPresetName;
    return true;
}

bool PresetMaterial::readJson(const json &jsonObj) {
    PresetBase::readJson(jsonObj);
    auto it = jsonObj.find("description");
    if (it == jsonObj.end()) {
        // The enabled flag has already been changed here. readPresetInto reads into a fresh object
        // and drops it on false, so a map of presets does not see this half-read state.
        return false;
    }
    const json &d = *it;
    // Everything is gathered in locals first: a value that throws further down leaves the old
    // description and light settings untouched.
    MaterialAttributes desc{};
    desc.rspLightDiffuseMix = member<float>(d, "rspLightDiffuseMix", 0.0f);
    desc.ignoreNormalFactor = member<float>(d, "ignoreNormalFactor", 0.0f);
    desc.uvDetailScale = member<float>(d, "uvDetailScale", 0.0f);
    desc.reflectionFactor = member<float>(d, "reflectionFactor", 0.0f);
    desc.reflectionFresnelFactor = member<float>(d, "reflectionFresnelFactor", 0.0f);
    desc.roughnessFactor = member<float>(d, "roughnessFactor", 0.0f);
    desc.refractionFactor = member<float>(d, "refractionFactor", 0.0f);
    desc.shadowCatcherFactor = member<float>(d, "shadowCatcherFactor", 0.0f);
    // N is deduced from the braced fallback list, so the list needs as many values as the member
    // array has; a shorter one would leave the tail unread.
    readArray(d, "specularColor", desc.specularColor, {1.0f, 1.0f, 1.0f});
    desc.specularExponent = member<float>(d, "specularExponent", 1.0f);
    desc.solidAlphaMultiplier = member<float>(d, "solidAlphaMultiplier", 1.0f);
    desc.shadowAlphaMultiplier = member<float>(d, "shadowAlphaMultiplier", 1.0f);
    desc.depthOrderBias = member<float>(d, "depthOrderBias", 0.0f);
    desc.depthDecalBias = member<float>(d, "depthDecalBias", 0.0f);
    desc.shadowRayBias = member<float>(d, "shadowRayBias", 0.0f);
    readArray(d, "selfLight", desc.selfLight, {0.0f, 0.0f, 0.0f});
    desc.lightGroupMaskBits = member<uint32_t>(d, "lightGroupMaskBits", 0);
    readArray(d, "diffuseColorMix", desc.diffuseColorMix, {0.0f, 0.0f, 0.0f, 0.0f});
    desc.enabledAttributes = member<uint32_t>(d, "enabledAttributes", 0);

    const std::string light = jsonObj.value("lightPresetName", std::string());
    const float primTint = member<float>(jsonObj, "lightPrimColorTint", 0.0f);
    const float primAtt = member<float>(jsonObj, "lightPrimAlphaAttenuation", 0.0f);
    const float envTint = member<float>(jsonObj, "lightEnvColorTint", 0.0f);
    const float envAtt = member<float>(jsonObj, "lightEnvAlphaAttenuation", 0.0f);
    const float scale = member<float>(jsonObj, "lightScale", 1.0f);
    const bool interpolation = jsonObj.value("interpolationEnabled", true);

    // All parsing is done at this point; from here on the values are only copied into the members.
    description = desc;
    lightPresetName = light;
    lightPrimColorTint = primTint;
    lightPrimAlphaAttenuation = primAtt;
    lightEnvColorTint = envTint;
    lightEnvAlphaAttenuation = envAtt;
    lightScale = scale;
    interpolationEnabled = interpolation;
    return true;
}

bool PresetMaterial::writeJson(json &jsonObj) const {
    PresetBase::writeJson(jsonObj);
    const MaterialAttributes &d = description;
    json o = json::object();
    o["ignoreNormalFactor"] = d.ignoreNormalFactor;
    o["uvDetailScale"] = d.uvDetailScale;
    o["reflectionFactor"] = d.reflectionFactor;
    o["reflectionFresnelFactor"] = d.reflectionFresnelFactor;
    o["roughnessFactor"] = d.roughnessFactor;
    o["refractionFactor"] = d.refractionFactor;
    o["shadowCatcherFactor"] = d.shadowCatcherFactor;
    o["specularColor"] = writeArray<3>(d.specularColor);
    o["specularExponent"] = d.specularExponent;
    o["solidAlphaMultiplier"] = d.solidAlphaMultiplier;
    o["shadowAlphaMultiplier"] = d.shadowAlphaMultiplier;
    o["depthOrderBias"] = d.depthOrderBias;
    o["depthDecalBias"] = d.depthDecalBias;
    o["shadowRayBias"] = d.shadowRayBias;
    o["selfLight"] = writeArray<3>(d.selfLight);
    o["lightGroupMaskBits"] = d.lightGroupMaskBits;
    o["diffuseColorMix"] = writeArray<4>(d.diffuseColorMix);
    o["rspLightDiffuseMix"] = d.rspLightDiffuseMix;
    o["enabledAttributes"] = d.enabledAttributes;
    jsonObj["description"] = o;
    jsonObj["lightPresetName"] = lightPresetName;
    jsonObj["lightPrimColorTint"] = lightPrimColorTint;
    jsonObj["lightPrimAlphaAttenuation"] = lightPrimAlphaAttenuation;
    jsonObj["lightEnvColorTint"] = lightEnvColorTint;
    jsonObj["lightEnvAlphaAttenuation"] = lightEnvAlphaAttenuation;
    jsonObj["lightScale"] = lightScale;
    jsonObj["interpolationEnabled"] = interpolationEnabled;
    return true;
}

PresetScene::PresetScene() { enabled = true; }

bool PresetScene::readJson(const json &jsonObj) {
    PresetBase::readJson(jsonObj);
    static constexpr float zero3[3] = {0.0f, 0.0f, 0.0f};
    // Unlike the material, the scene reads straight into its members, so an error midway leaves
    // the earlier ones changed. This flag and the ambient intensity of 0.03 are the only defaults
    // here that are not zero.
    estimateAmbientLight = jsonObj.value("estimateAmbientLight", true);
    ambientLightIntensity = member<float>(jsonObj, "ambientLightIntensity", 0.03f);
    readArray(jsonObj, "ambientBaseColor", ambientBaseColor, zero3);
    readArray(jsonObj, "ambientNoGIColor", ambientNoGIColor, zero3);
    readArray(jsonObj, "eyeLightDiffuseColor", eyeLightDiffuseColor, zero3);
    readArray(jsonObj, "eyeLightSpecularColor", eyeLightSpecularColor, zero3);
    giDiffuseStrength = member<float>(jsonObj, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = member<float>(jsonObj, "giBackgroundStrength", 0.0f);
    tonemapExposure = member<float>(jsonObj, "tonemapExposure", 0.0f);
    tonemapWhite = member<float>(jsonObj, "tonemapWhite", 0.0f);
    tonemapBlack = member<float>(jsonObj, "tonemapBlack", 0.0f);
    minLuminance = member<float>(jsonObj, "minLuminance", 0.0f);
    luminanceRange = member<float>(jsonObj, "luminanceRange", 0.0f);
    lumaUpdateTime = member<float>(jsonObj, "lumaUpdateTime", 0.0f);
    return true;
}

bool PresetScene::writeJson(json &jsonObj) const {
    PresetBase::writeJson(jsonObj);
    jsonObj["estimateAmbientLight"] = estimateAmbientLight;
    jsonObj["ambientLightIntensity"] = ambientLightIntensity;
    jsonObj["ambientBaseColor"] = writeArray<3>(ambientBaseColor);
    jsonObj["ambientNoGIColor"] = writeArray<3>(ambientNoGIColor);
    jsonObj["eyeLightDiffuseColor"] = writeArray<3>(eyeLightDiffuseColor);
    jsonObj["eyeLightSpecularColor"] = writeArray<3>(eyeLightSpecularColor);
    jsonObj["giDiffuseStrength"] = giDiffuseStrength;
    jsonObj["giBackgroundStrength"] = giBackgroundStrength;
    jsonObj["tonemapExposure"] = tonemapExposure;
    jsonObj["tonemapWhite"] = tonemapWhite;
    jsonObj["tonemapBlack"] = tonemapBlack;
    jsonObj["minLuminance"] = minLuminance;
    jsonObj["luminanceRange"] = luminanceRange;
    jsonObj["lumaUpdateTime"] = lumaUpdateTime;
    return true;
}

} // namespace Zaph
