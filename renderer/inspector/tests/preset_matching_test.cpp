/*
 * Checks how presets are matched to a draw call's key and turned into indices of materials. Most
 * cases build a key, a preset and a material map with the helpers, put the preset straight into a
 * fresh PresetLibrary and look at the range matchDrawCall returns. The library remembers its
 * answer per key, so presets and materials have to be in place before a key is first asked for.
 * The remaining cases cover making a key from a call's tiles, the editor filling a preset from a
 * key, the key's hash against an external tool and the editor's effect on its ImGui window.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "renderer/inspector/preset_matching.h"

using namespace Zaph;

namespace {

// Slots without a hash keep their initial value, and the list may hold at most eight hashes
// because the index is not checked. The state words are fixed and differ from each other, so a
// test can change one of them and know that nothing else moved.
DrawCallKey keyWithHashes(std::initializer_list<uint64_t> hashes) {
    DrawCallKey k{};
    int i = 0;
    for (uint64_t h : hashes) k.tmemHashes[i++] = h;
    k.combineL = 0x11;
    k.combineH = 0x22;
    k.otherModeL = 0x33;
    k.otherModeH = 0x44;
    k.geometryMode = 0x55;
    return k;
}

// The attribute bits choose which parts of the key are compared; the full masks then make each bit
// of the mode words count. With attributes 0 nothing is compared and the preset fits whatever key
// is given.
PresetDrawCall presetFor(const DrawCallKey &key, uint64_t attributes, const std::string &material) {
    PresetDrawCall p;
    p.key = key;
    p.mask.attribute = attributes;
    p.mask.otherModeL = 0xFFFFFFFFu;
    p.mask.otherModeH = 0xFFFFFFFFu;
    p.mask.geometryMode = 0xFFFFFFFFu;
    p.materialPresetName = material;
    return p;
}

// Gives each material its own light scale, counting from 1 in list order, so a test can tell which
// material an index leads to: {"metal", "stone"} gives metal 1 and stone 2.
std::map<std::string, PresetMaterial> materialsNamed(std::initializer_list<std::string> names) {
    std::map<std::string, PresetMaterial> m;
    float scale = 1.0f;
    for (const std::string &n : names) {
        PresetMaterial p;
        p.lightScale = scale++;
        m.emplace(n, p);
    }
    return m;
}

// Sixteen digits and the terminator fill the buffer exactly. Leading zeros are kept because the
// tool this is compared with prints them too.
std::string hexOf(uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof(b), "%016llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

TEST(PresetMatching, WithoutPresetsEveryKeyIsRecordedAndNothingMatches) {
    PresetLibrary lib;
    auto materials = materialsNamed({"m"});
    for (uint64_t h : {1ull, 2ull, 3ull}) {
        EXPECT_TRUE(lib.matchDrawCall(keyWithHashes({h}), materials).empty());
    }
    EXPECT_EQ(lib.matchedKeys.size(), 3u);
    // An empty answer is recorded as well, with the flag set, so the same key is not compared
    // again.
    for (const auto &[hash, compared] : lib.matchedKeys) EXPECT_TRUE(compared);
    EXPECT_EQ(lib.matchedKeys.max_load_factor(), 1.0f);
}

// The hashes are compared as a set: order does not matter and zero slots are passed over, but both
// sides need the same members. {A} lacks B and {A, B, C} has one too many, so neither matches.
TEST(PresetMatching, TextureSets) {
    const uint64_t A = 0xA, B = 0xB, C = 0xC;
    struct Case {
        // The list only points to its elements. Initialising the array below keeps them alive as
        // long as the array itself, so a Case must not be copied to somewhere that outlives it.
        std::initializer_list<uint64_t> call;
        bool matches;
    };
    const Case cases[] = {
        {{A, B}, true},  {{B, A}, true},     {{A}, false},     {{A, B, C}, false},
        {{0, A, B}, true}, {{A, 0, B}, true}, {{0, A}, false}, {{}, false},
    };
    for (const Case &c : cases) {
        PresetLibrary lib;
        lib.drawCallPresets["p"] = presetFor(keyWithHashes({A, B}), 1u << MaskTexture, "m");
        auto materials = materialsNamed({"m"});
        DrawCallKey k = keyWithHashes(c.call);
        k.combineL = 999; // not compared
        EXPECT_EQ(lib.matchDrawCall(k, materials).size(), c.matches ? 1u : 0u) << c.call.size();
    }
}

// Each case changes the base key in at most a few fields and compares one part of it. A change
// hidden by the mask still matches: otherModeL 0x33 with bit 4 flipped is 0x37, and both give 0x33
// under ~4.
TEST(PresetMatching, EachMaskKind) {
    const DrawCallKey base = keyWithHashes({7});
    struct Case {
        const char *name;
        uint64_t attribute;
        uint32_t maskL, maskGeometry;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(DrawCallKey &);
        bool matches;
    };
    const Case cases[] = {
        {"combine equal", 1u << MaskCombine, ~0u, ~0u, [](DrawCallKey &) {}, true},
        {"combine low differs", 1u << MaskCombine, ~0u, ~0u, [](DrawCallKey &k) { k.combineL ^= 1; }, false},
        {"combine high differs", 1u << MaskCombine, ~0u, ~0u, [](DrawCallKey &k) { k.combineH ^= 1; }, false},
        {"other mode differs", 1u << MaskOtherMode, ~0u, ~0u, [](DrawCallKey &k) { k.otherModeL ^= 4; }, false},
        {"other mode differs outside mask", 1u << MaskOtherMode, ~4u, ~0u, [](DrawCallKey &k) { k.otherModeL ^= 4; },
         true},
        {"other mode high differs", 1u << MaskOtherMode, ~0u, ~0u, [](DrawCallKey &k) { k.otherModeH ^= 1; }, false},
        {"geometry differs", 1u << MaskGeometryMode, ~0u, ~0u, [](DrawCallKey &k) { k.geometryMode ^= 2; }, false},
        {"geometry differs outside mask", 1u << MaskGeometryMode, ~0u, ~2u,
         [](DrawCallKey &k) { k.geometryMode ^= 2; }, true},
        {"no comparison matches anything", 0, ~0u, ~0u,
         [](DrawCallKey &k) { k = keyWithHashes({1, 2, 3}), k.combineL = 5, k.geometryMode = 0; }, true},
        {"other bits are ignored", 1u << 3, ~0u, ~0u, [](DrawCallKey &k) { k.combineL ^= 1; }, true},
    };
    for (const Case &c : cases) {
        PresetLibrary lib;
        PresetDrawCall p = presetFor(base, c.attribute, "m");
        // Only these two masks vary by case; the one for otherModeH stays full from presetFor.
        p.mask.otherModeL = c.maskL;
        p.mask.geometryMode = c.maskGeometry;
        lib.drawCallPresets["p"] = p;
        DrawCallKey k = base;
        c.change(k);
        EXPECT_EQ(lib.matchDrawCall(k, materialsNamed({"m"})).size(), c.matches ? 1u : 0u) << c.name;
    }
    // A disabled preset matches nothing.
    PresetLibrary lib;
    // With attributes 0 this preset would match, so the empty answer can only come from the
    // enabled flag.
    PresetDrawCall p = presetFor(base, 0, "m");
    p.enabled = false;
    lib.drawCallPresets["p"] = p;
    EXPECT_TRUE(lib.matchDrawCall(base, materialsNamed({"m"})).empty());
}

// The range follows the presets, not the material names, under which metal would come first.
// Presets a and b name the same material and share one index, so three entries lead to only two
// stored materials.
TEST(PresetMatching, MaterialsInNameOrderAndSharedIndices) {
    PresetLibrary lib;
    const DrawCallKey k = keyWithHashes({1});
    lib.drawCallPresets["b"] = presetFor(k, 0, "stone");
    lib.drawCallPresets["a"] = presetFor(k, 0, "stone");
    lib.drawCallPresets["c"] = presetFor(k, 0, "metal");
    // This preset matches too, but without a material name it adds no entry: four presets give a
    // range of three.
    lib.drawCallPresets["d"] = presetFor(k, 0, "");
    auto materials = materialsNamed({"metal", "stone"});
    auto range = lib.matchDrawCall(k, materials);
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[0].second, range[1].second);
    EXPECT_EQ(lib.materials.size(), 2u);
    EXPECT_EQ(lib.materials[range[0].second].lightScale, materials["stone"].lightScale);
    EXPECT_EQ(lib.materials[range[2].second].lightScale, materials["metal"].lightScale);
    for (const auto &m : range) EXPECT_EQ(m.first, hashDrawCallKey(k));
    // Answered from the cache the second time, in the same order.
    auto again = lib.matchDrawCall(k, materials);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].second, range[2].second);
    EXPECT_EQ(lib.materials.size(), 2u);
}

// The first call finds the preset but not its material and records the key as compared. The second
// call is answered from that record, so the material added in between has no effect on this key.
TEST(PresetMatching, MaterialMissingAtFirstStaysMissing) {
    PresetLibrary lib;
    const DrawCallKey k = keyWithHashes({1});
    lib.drawCallPresets["p"] = presetFor(k, 0, "late");
    std::map<std::string, PresetMaterial> materials;
    EXPECT_TRUE(lib.matchDrawCall(k, materials).empty());
    materials = materialsNamed({"late"});
    EXPECT_TRUE(lib.matchDrawCall(k, materials).empty());
    // A key seen for the first time now finds it.
    EXPECT_EQ(lib.matchDrawCall(keyWithHashes({2}), materials).size(), 1u);
}

// The call covers tiles 1 to 4, and a tile's slot is its index less rdpTileIndex. Tile 1 gives
// 101, tile 2 is left empty as a tile copy, tile 3 has no hash and tile 4 gives 104 in slot 3.
// Tiles 0 and 5 lie outside the call.
TEST(PresetMatching, KeyFromDrawCallSkipsFramebufferAndUnhashedTiles) {
    std::vector<CallTile> tiles(6);
    for (size_t i = 0; i < tiles.size(); i++) tiles[i].hash = 100 + i;
    // Tile 2 draws from a tile copy (its hash is the copy's key); tile 4 was loaded from a
    // framebuffer without one and keeps its TMEM hash.
    tiles[2].usesTileCopy = 1;
    tiles[3].hash = 0;
    tiles[4].fromFramebuffer = 1;
    DrawCall call;
    // The low half goes to combineL and the high half to combineH; different digits show a swap.
    call.combine = 0x2222222211111111ull;
    call.otherModeL = 3;
    call.otherModeH = 4;
    call.geometryMode = 5;
    call.rdpTileIndex = 1;
    call.rdpTileCount = 4;
    const DrawCallKey k = DrawCallKey::fromDrawCall(call, tiles);
    const uint64_t expected[8] = {101, 0, 0, 104, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(k.tmemHashes[i], expected[i]) << i;
    EXPECT_EQ(k.combineL, 0x11111111u);
    EXPECT_EQ(k.combineH, 0x22222222u);
    EXPECT_EQ(k.otherModeL, 3u);
    EXPECT_EQ(k.otherModeH, 4u);
    EXPECT_EQ(k.geometryMode, 5u);
    // The padding is part of the bytes that are hashed, so it has to be zero for equal keys to
    // hash alike.
    EXPECT_EQ(k.padding, 0u);
}

// A framebuffer tile's slot stays empty, and the hashes after it still count: a preset made from
// the key matches the call, and not a call that lacks the later tile's hash.
TEST(PresetMatching, KeyCopiedFromAFramebufferTiledCallMatchesItsOwnCall) {
    std::vector<CallTile> tiles(2);
    tiles[0].hash = 55;
    tiles[0].usesTileCopy = 1;
    tiles[1].hash = 66;
    DrawCall call;
    call.rdpTileIndex = 0;
    call.rdpTileCount = 2;
    const DrawCallKey k = DrawCallKey::fromDrawCall(call, tiles);
    EXPECT_EQ(k.tmemHashes[0], 0u);
    EXPECT_EQ(k.tmemHashes[1], 66u);

    PresetEditor editor;
    editor.setDrawCallKey(k);
    editor.preset.materialPresetName = "m";
    PresetLibrary lib;
    lib.drawCallPresets["copy"] = editor.preset;
    EXPECT_EQ(lib.matchDrawCall(k, materialsNamed({"m"})).size(), 1u);
    // Slot 0 is empty in both keys, so only the later hash can make this one fail. The changed key
    // also hashes differently, so the earlier cached answer is not used for it.
    tiles[1].hash = 77;
    EXPECT_TRUE(lib.matchDrawCall(DrawCallKey::fromDrawCall(call, tiles), materialsNamed({"m"})).empty());
}

TEST(PresetMatching, EditorPresetMatchesSameStateWithTheSameHashSet) {
    PresetEditor editor;
    EXPECT_STREQ(editor.newPresetName, "New preset name");
    EXPECT_STREQ(editor.deletePresetName, "Delete preset");
    EXPECT_STREQ(editor.libraryWindowTitle, "Draw call library");
    EXPECT_TRUE(editor.preset.enabled);
    EXPECT_FALSE(editor.showLibrary);
    const DrawCallKey k = keyWithHashes({1, 2});
    editor.setDrawCallKey(k);
    EXPECT_TRUE(editor.showLibrary);
    // All bits set means that each kind of comparison is switched on, so the preset starts as
    // narrow as it can be.
    EXPECT_EQ(editor.preset.mask.attribute, ~uint64_t(0));
    // setDrawCallKey is given no material, and a preset without one adds nothing to the range even
    // when it matches.
    editor.preset.materialPresetName = "m";
    PresetLibrary lib;
    lib.drawCallPresets["p"] = editor.preset;
    auto materials = materialsNamed({"m"});
    EXPECT_EQ(lib.matchDrawCall(keyWithHashes({2, 1}), materials).size(), 1u);
    DrawCallKey other = keyWithHashes({2, 1});
    other.otherModeH ^= 0x100;
    EXPECT_TRUE(lib.matchDrawCall(other, materials).empty());
}

// Writes the raw bytes of each key to a file and lets xxhsum hash it with XXH3, so the program has
// to be installed and know -H3. The keys cover the default one, one with state but no hashes and
// one with a zero slot between hashes.
TEST(PresetMatching, KeyHashEqualsTheIndependentTool) {
    std::vector<DrawCallKey> keys{DrawCallKey{}, keyWithHashes({}), keyWithHashes({0xDEADBEEFCAFEF00Dull, 3, 0, 9})};
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("zaph-key-hash-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < keys.size(); i++) {
        const auto file = dir / ("key" + std::to_string(i) + ".bin");
        {
            // The inner scope closes the stream, which flushes the bytes before the tool opens the
            // file.
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char *>(&keys[i]), sizeof(DrawCallKey));
        }
        const std::string command = "xxhsum -H3 '" + file.string() + "'";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512] = {};
        // popen succeeds once the shell starts, so a missing xxhsum shows up here, as no line of
        // output.
        ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
        pclose(pipe);
        const std::string text(line);
        EXPECT_NE(text.find("= " + hexOf(hashDrawCallKey(keys[i]))), std::string::npos) << text;
    }
    std::filesystem::remove_all(dir);
}

// Runs ImGui with no back end, so the test supplies what NewFrame needs itself: a display size, a
// time step and a built font atlas.
TEST(PresetMatching, SetDrawCallKeyUncollapsesAndFocusesTheLibraryWindow) {
    ImGuiContext *context = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect of building the atlas; the pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    PresetEditor editor;
    // Draws one frame and returns whether the library window was collapsed in it.
    // IsWindowCollapsed asks about the current window, so it has to stand between Begin and End,
    // and End is due even when Begin returns false.
    auto frame = [&](bool drawOther) {
        ImGui::NewFrame();
        bool collapsed = false;
        // Acts only on the window's first appearance, so it does not undo the collapse set later.
        ImGui::SetNextWindowCollapsed(false, ImGuiCond_FirstUseEver);
        if (ImGui::Begin(editor.libraryWindowTitle)) {
            ImGui::TextUnformatted("presets");
        }
        collapsed = ImGui::IsWindowCollapsed();
        ImGui::End();
        if (drawOther) {
            ImGui::Begin("Other");
            ImGui::End();
        }
        ImGui::EndFrame();
        return collapsed;
    };
    // The windows must exist before they can be collapsed or focused by name.
    frame(true);
    ImGui::SetWindowCollapsed(editor.libraryWindowTitle, true);
    ImGui::SetWindowFocus("Other");
    // Confirms the window really is collapsed, with the focus elsewhere, before the editor is
    // called.
    EXPECT_TRUE(frame(true));
    editor.setDrawCallKey(keyWithHashes({1}));
    EXPECT_FALSE(frame(true));
    ImGuiWindow *focused = ImGui::GetCurrentContext()->NavWindow;
    ASSERT_NE(focused, nullptr);
    EXPECT_STREQ(focused->Name, "Draw call library");
    // Leaves no current context behind for other tests.
    ImGui::DestroyContext(context);
}
