// The stand-in scene: its microcode fingerprints against `xxhsum -H3`, and its display list run
// through the interpreter under the record the stand-in build adds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/state.h"
#include "standin/game.h"
#include "standin/scene.h"
#include "standin/scene_ucode_record.h"
#include "standin/standin_scene_ucode.h"

namespace {

// Runs the tool on the file and cuts the hash from the first line it prints. When the pipe can't
// be opened, nothing is printed or the line has no "= ", the result is empty; that can't equal the
// 16 digits of hex(), so a missing tool fails the test instead of passing it.
std::string reference_hash(const char* path) {
    const std::string command = std::string("xxhsum -H3 '") + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[512] = {};
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    if (!read) return {};
    const std::string text(line);
    // The search runs from the end because the path is printed before the hash and may itself
    // contain "= ".
    const size_t eq = text.rfind("= ");
    return eq == std::string::npos ? std::string() : text.substr(eq + 2, 16);
}

// Pads to 16 lower-case digits, the form the tool prints, so leading zeros compare equal: 0x1A
// becomes 000000000000001a. The buffer has one more byte for the terminator.
std::string hex(std::uint64_t v) {
    char buffer[17];
    std::snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

TEST(SceneMicrocode, FingerprintsMatchTheReferenceTool) {
    EXPECT_EQ(reference_hash(STANDIN_UCODE_TEXT), hex(standin::kSceneUcodeTextHash));
    EXPECT_EQ(reference_hash(STANDIN_UCODE_DATA), hex(standin::kSceneUcodeDataHash));
}

// Totals over all the flushes of one frame, starting at zero.
struct Recorded {
    std::uint32_t triangles = 0;
    std::uint32_t rectangles = 0;
    std::uint32_t drawCalls = 0;
    std::uint32_t pairs = 0;
    std::uint32_t loads = 0;
};

// Interprets one frame without a renderer: the flush sink receives the workloads and only counts
// what they hold. The checks in here are EXPECT ones, since gtest's ASSERT macros can't be used in
// a function that returns a value.
Recorded run_frame(std::uint32_t frame) {
    standin::add_scene_microcode_record();
    std::vector<std::uint8_t> memory(0x800000);
    std::uint8_t* rdram = memory.data();
    const std::uint32_t list = standin::display_list_address(frame);
    const std::uint32_t bytes = standin::build_scene_display_list(rdram, list, frame, standin::kFramebuffers[frame % 2],
                                                                  0xF801F801, 0x0F0F00D7, 0xEEEEEEEE);
    EXPECT_EQ(bytes, standin::kDisplayListBytes);
    std::uint32_t interrupts = 0;
    Zaph::State state(rdram, memory.size(), &interrupts, nullptr);
    Zaph::DisplayListProcessor processor(&state);
    state.displayListProcessor = &processor;
    state.rdp->setRDPCommandGBI(processor.gbiManager.getRDPCommandGBI());
    Recorded recorded;
    // The counts are added up, not assigned, so a list that flushes more than once still gives the
    // totals of the frame.
    state.flushSink = [&](Zaph::Workload& w) {
        // Three indices make one triangle.
        recorded.triangles += static_cast<std::uint32_t>(w.drawData.faceIndices.size() / 3);
        recorded.rectangles += w.rectangleCount;
        recorded.drawCalls += w.drawCallCount;
        recorded.pairs += w.framebufferPairCount;
        recorded.loads += static_cast<std::uint32_t>(w.drawData.loadOperations.size());
    };
    processor.loadUCode(standin::kSceneUcodeText & 0x3FFFFFF, standin::kSceneUcodeData & 0x3FFFFFF, true);
    EXPECT_NE(processor.currentGBI, nullptr);
    // EXPECT_NE lets the test go on after a failure, so the pointer is tested again before it is
    // read.
    if (processor.currentGBI != nullptr) {
        EXPECT_EQ(processor.currentGBI->ucodeId, static_cast<std::uint32_t>(Zaph::GBIUCode::F3DEX2));
    }
    processor.runDisplayList(list & 0x3FFFFFF, state.commandPointer(list & 0x3FFFFFF));
    return recorded;
}

TEST(SceneList, DrawsTheMeshTheFillsAndTheHud) {
    const Recorded r = run_frame(60);
    // The triangle count must match the mesh exactly. The other counts are lower bounds, so the
    // list may gain draws or loads without breaking the test.
    EXPECT_EQ(r.triangles, standin::kSceneTriangles);
    EXPECT_GE(r.drawCalls, 2u);
    EXPECT_GE(r.rectangles, 1u);
    EXPECT_GE(r.loads, 1u);
    EXPECT_GE(r.pairs, 1u);
}

// Three different colours are passed in, so a swap of two commands would show. Each colour is the
// second word of its command, hence the + 4; the first word of the fill command is checked too, to
// show that the offset points at the start of a command.
TEST(SceneList, TheColourCommandsKeepTheirOffsets) {
    std::vector<std::uint8_t> memory(0x800000);
    const std::uint32_t list = standin::display_list_address(3);
    standin::build_scene_display_list(memory.data(), list, 3, standin::kFramebuffers[1], 0x11112222, 0x33334444, 0x55556666);
    EXPECT_EQ(guest::read_u32(memory.data(), list + standin::kFillColourCommand), 0xF7000000u);
    EXPECT_EQ(guest::read_u32(memory.data(), list + standin::kFillColourCommand + 4), 0x11112222u);
    EXPECT_EQ(guest::read_u32(memory.data(), list + standin::kPrimColourCommand + 4), 0x33334444u);
    EXPECT_EQ(guest::read_u32(memory.data(), list + standin::kEnvColourCommand + 4), 0x55556666u);
}

}  // namespace
