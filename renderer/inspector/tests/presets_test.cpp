/*
 * Checks how the draw call, material and scene presets are read from JSON and written back. A read
 * fills missing members with defaults of its own, which can differ from those of a constructed
 * preset. It has two ways to fail: a material without a description returns false, while a value
 * of the wrong type or a short array raises an exception of the JSON library. readPresetInto adds
 * an entry to its map only after a read that succeeded, so both failures leave the map as it was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "renderer/inspector/presets.h"

using namespace Zaph;
using json = nlohmann::json;

// An empty object is valid input, but a missing "enabled" reads as false although a constructed
// preset is enabled.
TEST(Presets, EmptyObjectGivesDisabledDrawCallPreset) {
    PresetDrawCall p;
    EXPECT_TRUE(p.enabled);
    ASSERT_TRUE(p.readJson(json::object()));
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.key, DrawCallKey{});
    EXPECT_EQ(p.mask, DrawCallMask{});
    EXPECT_TRUE(p.materialPresetName.empty());
}

// The older layout keeps the key's values and the attribute set together under "filter". Reading
// splits them: the attributes go to the mask, the hashes and modes to the key. The mode masks,
// which this input does not give, become all ones.
TEST(Presets, OlderFilterLayoutComparesTexturesOnlyAndIsWrittenBackInTheNewLayout) {
    PresetDrawCall p;
    ASSERT_TRUE(p.readJson(json::parse(R"({"enabled": true, "materialPresetName": "m",
        "filter": {"enabledAttributes": 256, "tmemHashes": [5, 6], "otherModeL": 7}})")));
    EXPECT_EQ(p.mask.attribute, 256u);
    EXPECT_EQ(p.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(p.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(p.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(p.key.tmemHashes[0], 5u);
    EXPECT_EQ(p.key.tmemHashes[1], 6u);
    EXPECT_EQ(p.key.otherModeL, 7u);

    json out = json::object();
    ASSERT_TRUE(p.writeJson(out));
    EXPECT_FALSE(out.contains("filter"));
    ASSERT_TRUE(out.contains("key"));
    ASSERT_TRUE(out.contains("mask"));
    // The whole array is written, although the input had only two hashes.
    EXPECT_EQ(out["key"]["tmemHashes"].size(), 8u);
    EXPECT_EQ(out["mask"]["attribute"], 256u);

    // A negative attribute set widens with its sign.
    PresetDrawCall q;
    q.readJson(json::parse(R"({"filter": {"enabledAttributes": -1}})"));
    // Widening -1 without its sign from 32 bits would give 0x00000000FFFFFFFF instead.
    EXPECT_EQ(q.mask.attribute, ~uint64_t(0));
}

// The hash list is fitted to eight slots: three hashes leave five zeros, and of ten the last two
// are dropped. A "textureHashes" member sets all slots to all ones, and the "tmemHashes" beside it
// is not used. The joined "combine" goes before the halves: 4294967298 is 0x100000002, so the low
// half is 2 and the high half 1, not 9.
TEST(Presets, KeyReaderLayouts) {
    struct Case {
        const char *name;
        const char *key;
        uint64_t hashes[8];
        uint32_t combineL, combineH;
    };
    // Also the largest unsigned 64-bit number, 18446744073709551615 in the table, which a signed
    // or floating-point read would not keep.
    const uint64_t all = 0xFFFFFFFFFFFFFFFFull;
    const Case cases[] = {
        {"textureHashes", R"({"textureHashes": [1], "tmemHashes": [2]})", {all, all, all, all, all, all, all, all}, 0, 0},
        {"three hashes", R"({"tmemHashes": [1, 2, 3]})", {1, 2, 3, 0, 0, 0, 0, 0}, 0, 0},
        {"ten hashes", R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
        {"64-bit hash", R"({"tmemHashes": [18446744073709551615]})", {all, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"combine wins", R"({"combine": 4294967298, "combineL": 9, "combineH": 9})", {}, 2, 1},
        {"halves", R"({"combineL": 3, "combineH": 4})", {}, 3, 4},
    };
    for (const Case &c : cases) {
        PresetDrawCall p;
        json obj = json::object();
        obj["key"] = json::parse(c.key);
        ASSERT_TRUE(p.readJson(obj)) << c.name;
        for (int i = 0; i < 8; i++) EXPECT_EQ(p.key.tmemHashes[i], c.hashes[i]) << c.name << " " << i;
        EXPECT_EQ(p.key.combineL, c.combineL) << c.name;
        EXPECT_EQ(p.key.combineH, c.combineH) << c.name;
    }
}

// The missing description is noticed before the other values are taken over: lightScale keeps its
// 7 and does not become 2.
TEST(Presets, MaterialWithoutDescriptionReadsFalse) {
    PresetMaterial m;
    m.lightScale = 7.0f;
    EXPECT_FALSE(m.readJson(json::parse(R"({"enabled": true, "lightScale": 2})")));
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.lightScale, 7.0f);
}

// An empty description is enough for the read to succeed. Missing multipliers become 1, which
// leaves a product unchanged, and the missing bias becomes 0.
TEST(Presets, MaterialDefaultsFromAnEmptyDescription) {
    PresetMaterial m;
    ASSERT_TRUE(m.readJson(json::parse(R"({"description": {}})")));
    EXPECT_EQ(m.description.specularColor[0], 1.0f);
    EXPECT_EQ(m.description.specularColor[2], 1.0f);
    EXPECT_EQ(m.description.specularExponent, 1.0f);
    EXPECT_EQ(m.description.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(m.description.shadowAlphaMultiplier, 1.0f);
    EXPECT_EQ(m.description.depthOrderBias, 0.0f);
    EXPECT_EQ(m.lightScale, 1.0f);
    // Unlike the draw call's "enabled", this flag reads as true when it is missing.
    EXPECT_TRUE(m.interpolationEnabled);
}

TEST(Presets, SceneFromEmptyObjectDiffersFromConstructedOne) {
    const PresetScene constructed;
    EXPECT_TRUE(constructed.enabled);
    EXPECT_FLOAT_EQ(constructed.tonemapExposure, 0.35f);
    EXPECT_FLOAT_EQ(constructed.ambientBaseColor[0], 0.03f);
    PresetScene read;
    ASSERT_TRUE(read.readJson(json::object()));
    EXPECT_FALSE(read.enabled);
    EXPECT_EQ(read.tonemapExposure, 0.0f);
    EXPECT_EQ(read.tonemapWhite, 0.0f);
    EXPECT_EQ(read.minLuminance, 0.0f);
    EXPECT_EQ(read.lumaUpdateTime, 0.0f);
    EXPECT_EQ(read.giDiffuseStrength, 0.0f);
    EXPECT_EQ(read.giBackgroundStrength, 0.0f);
    EXPECT_EQ(read.ambientBaseColor[0], 0.0f);
    EXPECT_TRUE(read.estimateAmbientLight);
    EXPECT_FLOAT_EQ(read.ambientLightIntensity, 0.03f);
}

// Each preset goes through JSON text, not just a JSON object, so number formatting and parsing are
// covered as well. The values are chosen to differ from what a missing member would read as, so
// that a member left out of the writer or the reader shows.
TEST(Presets, WriteThenReadGivesEveryValueBack) {
    PresetDrawCall d;
    d.enabled = true;
    // Too large for a double to hold exactly, so a hash that passed through floating point would
    // lose its low digits. Adding i makes each slot different.
    for (int i = 0; i < 8; i++) d.key.tmemHashes[i] = 0x123456789ABCDEF0ull + i;
    d.key.combineL = 1;
    d.key.combineH = 2;
    d.key.otherModeL = 3;
    d.key.otherModeH = 4;
    d.key.geometryMode = 5;
    // The last value is the 64-bit attribute set; its top bit shows that the number stays
    // unsigned.
    d.mask = {6, 7, 8, 0x8000000000000180ull};
    d.materialPresetName = "stone";
    json dj = json::object();
    d.writeJson(dj);
    PresetDrawCall d2;
    d2.readJson(json::parse(dj.dump()));
    EXPECT_EQ(d2.key, d.key);
    EXPECT_EQ(d2.mask, d.mask);
    EXPECT_EQ(d2.materialPresetName, d.materialPresetName);
    EXPECT_EQ(d2.enabled, d.enabled);

    PresetMaterial m;
    m.enabled = true;
    float v = 0.1f;
    // Each field gets its own value, 0.1, 0.47, 0.84 and so on, so two swapped members of the
    // description would compare unequal. A float added to PresetMaterial needs a place in this
    // list to be covered.
    for (float *f : {&m.description.rspLightDiffuseMix, &m.description.ignoreNormalFactor, &m.description.uvDetailScale,
                     &m.description.reflectionFactor, &m.description.reflectionFresnelFactor,
                     &m.description.roughnessFactor, &m.description.refractionFactor,
                     &m.description.shadowCatcherFactor, &m.description.specularExponent,
                     &m.description.solidAlphaMultiplier, &m.description.shadowAlphaMultiplier,
                     &m.description.depthOrderBias, &m.description.depthDecalBias, &m.description.shadowRayBias,
                     &m.lightPrimColorTint, &m.lightPrimAlphaAttenuation, &m.lightEnvColorTint,
                     &m.lightEnvAlphaAttenuation, &m.lightScale}) {
        *f = v;
        v += 0.37f;
    }
    for (int i = 0; i < 3; i++) m.description.specularColor[i] = 0.3f * float(i), m.description.selfLight[i] = 1.7f * float(i);
    for (int i = 0; i < 4; i++) m.description.diffuseColorMix[i] = 0.01f * float(i + 1);
    m.description.lightGroupMaskBits = 0xF0F0F0F0u;
    m.description.enabledAttributes = 0x7FFFFu;
    m.lightPresetName = "sun";
    // The opposite of what a missing member reads as.
    m.interpolationEnabled = false;
    json mj = json::object();
    m.writeJson(mj);
    PresetMaterial m2;
    // Indented text has to read the same as the compact form used for the other two presets.
    ASSERT_TRUE(m2.readJson(json::parse(mj.dump(4))));
    // Exact comparison works for these floats because the library writes enough digits to restore
    // each number.
    EXPECT_EQ(m2.description, m.description);
    EXPECT_EQ(m2.lightPresetName, m.lightPresetName);
    EXPECT_EQ(m2.lightScale, m.lightScale);
    EXPECT_EQ(m2.lightEnvAlphaAttenuation, m.lightEnvAlphaAttenuation);
    EXPECT_EQ(m2.interpolationEnabled, m.interpolationEnabled);

    PresetScene s;
    s.enabled = false;
    // A missing member would read as true, so false has to come from the text.
    s.estimateAmbientLight = false;
    s.tonemapBlack = 0.125f;
    s.eyeLightSpecularColor[1] = 0.75f;
    json sj = json::object();
    s.writeJson(sj);
    PresetScene s2;
    s2.readJson(json::parse(sj.dump()));
    EXPECT_EQ(s2.enabled, s.enabled);
    EXPECT_EQ(s2.estimateAmbientLight, s.estimateAmbientLight);
    EXPECT_EQ(s2.tonemapBlack, s.tonemapBlack);
    // Never set above, but it still tests the round trip: the constructed value is 0.35, and a
    // lost member would read as 0.
    EXPECT_EQ(s2.tonemapExposure, s.tonemapExposure);
    EXPECT_EQ(s2.lumaUpdateTime, s.lumaUpdateTime);
    EXPECT_EQ(s2.eyeLightSpecularColor[1], 0.75f);
    EXPECT_EQ(s2.ambientNoGIColor[2], s.ambientNoGIColor[2]);
}

TEST(Presets, BadInputRaisesTheLibraryErrorAndLeavesTheMapUnchanged) {
    struct Case {
        const char *name;
        const char *text;
        // Picks the map, and so the preset type, that the text is read into.
        int kind; // 0 draw call, 1 material, 2 scene
    };
    const Case cases[] = {
        {"not an object", "[1, 2]", 0},
        {"number", "5", 2},
        {"enabled of the wrong type", R"({"enabled": "yes"})", 0},
        {"hash list of the wrong type", R"({"key": {"tmemHashes": 5}})", 0},
        {"hash of the wrong type", R"({"key": {"tmemHashes": ["a"]}})", 0},
        {"mask of the wrong type", R"({"mask": {"attribute": "all"}})", 0},
        {"short colour array", R"({"description": {"specularColor": [1, 2]}})", 1},
        {"colour of the wrong type", R"({"description": {"selfLight": 1}})", 1},
        {"late member of the wrong type", R"({"description": {}, "lightScale": "x"})", 1},
        {"short scene colour", R"({"ambientBaseColor": [0.5]})", 2},
    };
    for (const Case &c : cases) {
        // Outside the try block because each text is valid JSON; the error has to come from
        // reading the preset, not from parsing.
        const json obj = json::parse(c.text);
        // The entry already there shows that a failed read neither removes old entries nor adds
        // "new". The case with the bad lightScale fails after its description was read, so a
        // half-read preset is not stored either.
        std::map<std::string, PresetDrawCall> calls{{"keep", PresetDrawCall{}}};
        std::map<std::string, PresetMaterial> materials;
        std::map<std::string, PresetScene> scenes;
        try {
            if (c.kind == 0) readPresetInto(calls, "new", obj);
            if (c.kind == 1) readPresetInto(materials, "new", obj);
            if (c.kind == 2) readPresetInto(scenes, "new", obj);
            // Reached only when no exception was raised; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const json::exception &e) {
            EXPECT_NE(std::string(e.what()), "") << c.name;
        }
        EXPECT_EQ(calls.size(), 1u) << c.name;
        EXPECT_TRUE(materials.empty()) << c.name;
        EXPECT_TRUE(scenes.empty()) << c.name;
    }
    // The short array is the library's out_of_range error, wrong types its type_error.
    PresetMaterial m;
    // The list has index 0 only, so reading the second component goes past its end.
    EXPECT_THROW(m.readJson(json::parse(R"({"description": {"specularColor": [1]}})")), json::out_of_range);
    EXPECT_THROW(m.readJson(json::parse(R"({"description": {"specularExponent": "1"}})")), json::type_error);
    PresetDrawCall d;
    EXPECT_THROW(d.readJson(json::parse("[]")), json::type_error);

    // A material without description is not stored.
    std::map<std::string, PresetMaterial> materials;
    // This is the failure without an exception: the caller learns of it only from the return
    // value.
    EXPECT_FALSE(readPresetInto(materials, "m", json::parse(R"({"enabled": true})")));
    EXPECT_TRUE(materials.empty());
    EXPECT_TRUE(readPresetInto(materials, "m", json::parse(R"({"description": {}})")));
    EXPECT_EQ(materials.size(), 1u);
}
