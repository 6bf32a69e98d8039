/*
 * Checks how display lists and raw RDP ranges are walked: calls, jumps, segments, list ends, the
 * 100000-command limit, the edge of RAM and commands cut between ranges. The tests place lists in
 * the RAM of a Harness, run them, then read the interpreter state or the text captured from
 * stderr. A list that ends properly prints nothing, so an empty capture is the sign of success.
 * Fill colour 0xBAD stands behind a point that execution must not pass. Bad lists can dump RAM to
 * a file, and since the dump path and flag belong to the process, the fixture sets both before
 * each test.
 */
#include "renderer/dl/display_list_processor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "harness.h"

namespace Zaph {
namespace {

using ZaphTest::Harness;
using ZaphTest::List;
using ZaphTest::Ucode;

class ProcessorTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from sharing a dump file.
        dumpPath_ = testing::TempDir() + "zaph-dump-" + std::to_string(::getpid()) + ".bin";
        std::remove(dumpPath_.c_str());
        DisplayListProcessor::setDumpPathForTesting(dumpPath_.c_str());
        // An earlier test in the same process may already have used up the single dump, so the
        // flag is cleared for each test.
        DisplayListProcessor::resetDumpFlag();
    }
    void TearDown() override {
        std::remove(dumpPath_.c_str());
        DisplayListProcessor::setDumpPathForTesting(nullptr);
    }
    // Held as a member so that the pointer passed in SetUp stays valid until TearDown replaces it
    // with null.
    std::string dumpPath_;
};

// Runs the list and returns what it wrote to stderr. GoogleTest allows one stderr capture at a
// time, so a caller must not have one open.
std::string runCapturing(Harness &h, const List &list, uint32_t address = 0x10000) {
    testing::internal::CaptureStderr();
    h.run(list, address);
    return testing::internal::GetCapturedStderr();
}

TEST_F(ProcessorTest, FirstEndDLEndsQuietly) {
    Harness h;
    h.install(Ucode::F3DEX2);
    List l;
    l.ex2EndDisplayList().setFillColor(0x12345678);
    EXPECT_EQ(runCapturing(h, l), "");
    // The fill command sits behind the end command, so the colour keeps its initial 0.
    EXPECT_EQ(h.state->rdp->fillColor.top(), 0u);
    EXPECT_EQ(h.state->displayListCounter, 1u);
}

TEST_F(ProcessorTest, NestedCallsReturnAndJumpsDoNot) {
    Harness h;
    h.install(Ucode::F3DEX2);
    // main: call A, set fill 1, end.  A: jump to B.  B: set env, end (returns to main).
    List main, a, b;
    main.ex2DisplayList(0x20000).setFillColor(1).ex2EndDisplayList();
    // The second argument makes this a jump, which pushes no return address. The end of B
    // therefore pops the one pushed by main, and the 0xBAD fill is skipped.
    a.ex2DisplayList(0x30000, true).setFillColor(0xBAD);
    b.setEnvColor(0xFF000000).ex2EndDisplayList();
    a.place(h.ram, 0x20000);
    b.place(h.ram, 0x30000);
    EXPECT_EQ(runCapturing(h, main), "");
    EXPECT_EQ(h.state->rdp->fillColor.top(), 1u);
    EXPECT_FLOAT_EQ(h.state->rdp->envColor.top().x, 1.0f);
    EXPECT_TRUE(h.state->returnStack.empty());
}

TEST_F(ProcessorTest, SegmentedCalls) {
    Harness h;
    h.install(Ucode::F3DEX2);
    List main, sub;
    // Segment 6 is based at 0x40000, so 0x06000100 resolves to 0x40000 + 0x100 = 0x40100, where
    // the sub-list is placed.
    main.ex2Segment(6, 0x40000).ex2DisplayList(0x06000100).ex2EndDisplayList();
    sub.setFillColor(7).ex2EndDisplayList();
    sub.place(h.ram, 0x40100);
    h.run(main);
    EXPECT_EQ(h.state->rdp->fillColor.top(), 7u);
}

TEST_F(ProcessorTest, RunawayLimit) {
    Harness h(0x200000);
    h.install(Ucode::F3DEX2);
    const uint32_t start = 0x10000;
    List endless;
    for (int i = 0; i < 100000; i++) {
        endless.pipeSync();
    }
    endless.setFillColor(0xBAD);
    std::string err = runCapturing(h, endless, start);
    // Searching backwards from position 0 can match only at the start, so this demands that the
    // report is the first thing printed.
    EXPECT_EQ(err.rfind("[zaph:bad-dl] reason=runaway start=00010000", 0), 0u) << err.substr(0, 200);
    EXPECT_NE(err.find(" commands=100000 "), std::string::npos);
    // The fill is command number 100001, one past the limit, and must not have run.
    EXPECT_EQ(h.state->rdp->fillColor.top(), 0u);

    // The limit is inclusive: 99999 syncs and the end command make exactly 100000 commands, which
    // is still accepted.
    List exact;
    for (int i = 0; i < 99999; i++) {
        exact.pipeSync();
    }
    exact.ex2EndDisplayList();
    EXPECT_EQ(runCapturing(h, exact, start), "");
}

TEST_F(ProcessorTest, SelfCallReportsFlowAndDepth) {
    Harness h;
    h.install(Ucode::F3DEX2);
    List self;
    // The list calls its own address, so each command pushes another return until the runaway
    // limit stops it with 100000 entries on the stack.
    self.ex2DisplayList(0x10000);
    const std::string err = runCapturing(h, self);
    EXPECT_NE(err.find("reason=runaway"), std::string::npos);
    EXPECT_NE(err.find("returns=100000 "), std::string::npos);
    // Oldest first, the last 64 entries.
    EXPECT_NE(err.find("[zaph:dl-flow] #99936 "), std::string::npos);
    // With 100000 flow entries numbered from 0, the last 64 are #99936 to #99999, so #99935 must
    // be gone.
    EXPECT_EQ(err.find("[zaph:dl-flow] #99935 "), std::string::npos);
    EXPECT_NE(err.find("returns=99999->100000\n"), std::string::npos);
    h.state->returnStack.clear();
}

TEST_F(ProcessorTest, AddressWindowEdge) {
    Harness h(0x800000);
    h.install(Ucode::F3DEX2);
    List jump;
    // RAM ends at 0x800000, so 0x7FFFF8 is the last slot that can hold an 8-byte command. An end
    // command there is still read and obeyed.
    jump.ex2DisplayList(0x7FFFF8, true);
    List last;
    last.ex2EndDisplayList();
    last.place(h.ram, 0x7FFFF8);
    EXPECT_EQ(runCapturing(h, jump), "");

    // A list that runs over the end of the window.
    List tail;
    // The fill overwrites the end command in the last slot. It still runs, setting colour 3, and
    // only the step to 0x800000 is reported.
    tail.setFillColor(3);
    tail.place(h.ram, 0x7FFFF8);
    const std::string err = runCapturing(h, jump);
    EXPECT_NE(err.find("reason=address"), std::string::npos);
    EXPECT_EQ(h.state->rdp->fillColor.top(), 3u);
}

TEST_F(ProcessorTest, ZeroRunIsReported) {
    Harness h;
    h.install(Ucode::Unknown);
    // Unknown microcode: no ENDDL handler, the list of zeros runs into the runaway limit.
    h.ram.word(0x10000, 0xF7000000);
    h.ram.word(0x10004, 5);
    testing::internal::CaptureStderr();
    h.processor->runDisplayList(0x10000, h.state->commandPointer(0x10000));
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[128];
    // One fill command uses up the first of the 100000 steps, which leaves 99999 zeros starting at
    // 0x10008. The report prints a host pointer, so the expected text has to be built at run time.
    std::snprintf(expected, sizeof(expected), "zero_start=%p zero_count=99999 ",
                  static_cast<void *>(h.state->commandPointer(0x10008)));
    EXPECT_NE(err.find(expected), std::string::npos) << err.substr(0, 300);
    // The command before the zeros must still show in the report, since it hints at where the list
    // went wrong.
    EXPECT_NE(err.find("/F7000000:00000005 "), std::string::npos);
}

TEST_F(ProcessorTest, DumpOncePrivatelyAndNeverOverAnotherFile) {
    Harness h;
    List bad;
    // The default RAM has 0x100000 bytes, so this jump lands outside it and makes the list bad.
    // The dump then covers the whole RAM, 1048576 bytes.
    bad.ex2DisplayList(0x7FFFF0, true);
    h.install(Ucode::F3DEX2);
    std::string err = runCapturing(h, bad);
    EXPECT_NE(err.find("[zaph:bad-dl] dumped 1048576 bytes to " + dumpPath_), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(dumpPath_.c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read or write the dump.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1048576);
    // Only the first bad list of the process dumps.
    std::remove(dumpPath_.c_str());
    err = runCapturing(h, bad);
    EXPECT_EQ(err.find("dumped"), std::string::npos);
    // The file was removed before the second run, so a failing stat shows that nothing wrote it
    // again.
    EXPECT_NE(::stat(dumpPath_.c_str(), &st), 0);

    // Something already at the path is left alone.
    DisplayListProcessor::resetDumpFlag();
    { std::ofstream(dumpPath_) << "keep"; }
    // With the flag reset, only the existing file can be what prevents this dump.
    err = runCapturing(h, bad);
    EXPECT_EQ(err.find("dumped"), std::string::npos);
    std::ifstream in(dumpPath_);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST_F(ProcessorTest, NoMicrocodeSkipsEverything) {
    Harness h;
    List l;
    // Without an installed microcode even the end command is skipped, so the run goes on until the
    // runaway limit.
    l.setFillColor(9).ex2EndDisplayList();
    const std::string err = runCapturing(h, l);
    EXPECT_NE(err.find("reason=runaway"), std::string::npos);
    EXPECT_EQ(h.state->rdp->fillColor.top(), 0u);
}

TEST_F(ProcessorTest, RawRDPCommandSplitAcrossRanges) {
    Harness h;
    // Fill colour, then a 16-byte texture rectangle split after its first word and a scissor.
    List l;
    // Raw RDP opcodes lack the top two bits of the display list form: 0x37 here is 0xF7 there.
    l.add(0x37000000, 0x11223344);                       // fill colour (op 0x37)
    l.add(0x24000000 | (40 << 12) | 40, (1 << 24));      // texture rectangle, first word
    l.add(0, 0);                                         // its second word
    l.add(0x2D000000, (0 << 24) | (160 << 12) | 120);    // scissor
    l.place(h.ram, 0x10000);
    auto at = [&](uint32_t o) { return h.state->commandPointer(0x10000 + o); };
    // Twelve bytes hold the 8-byte fill and 4 bytes of the rectangle, so 4 of its 16 bytes are
    // pending and 12 are missing. The next range supplies those 12, then the scissor.
    h.processor->runRDPCommands(0x10000, at(0), at(12));
    EXPECT_EQ(h.state->rdp->fillColor.top(), 0x11223344u);
    EXPECT_EQ(h.state->rdp->pendingFilled, 4u);
    EXPECT_EQ(h.state->rdp->pendingMissing, 12u);
    h.processor->runRDPCommands(0x1000C, at(12), at(32));
    EXPECT_EQ(h.state->rdp->pendingMissing, 0u);
    EXPECT_EQ(h.state->rdp->scissor.top(), FixedRect(0, 0, 160, 120));
    // A null end runs nothing; a range past the window is clamped to it.
    h.processor->runRDPCommands(0, at(0), nullptr);
    h.processor->runRDPCommands(0, at(0x100000 - 0x10000 - 8), at(0x100000 - 0x10000 + 0x1000));
}

TEST_F(ProcessorTest, RawRDPTailsShorterThanAWordAreCarriedOver) {
    // A fill colour, then a texture rectangle whose first 1, 2 or 3 bytes end the first range.
    for (uint32_t tail = 1; tail <= 3; tail++) {
        SCOPED_TRACE(tail);
        // A fresh Harness per pass keeps pending bytes and drawn rectangles from adding up across
        // tails.
        Harness h;
        List l;
        l.add(0x37000000, 0x11223344);                     // fill colour (op 0x37)
        l.add(0x24000000 | (40 << 12) | 40, (1 << 24));    // texture rectangle, 16 bytes
        l.add(0, 0);
        l.add(0x37000000, 0x55667788);                     // fill colour
        l.place(h.ram, 0x10000);
        auto at = [&](uint32_t o) { return h.state->commandPointer(0x10000 + o); };
        h.processor->runRDPCommands(0x10000, at(0), at(8 + tail));
        EXPECT_EQ(h.state->rdp->fillColor.top(), 0x11223344u);
        EXPECT_EQ(h.state->rdp->pendingFilled, tail);
        // The next range completes the first word, learns the length and runs the rectangle.
        h.processor->runRDPCommands(0x10008 + tail, at(8 + tail), at(32));
        EXPECT_EQ(h.state->rdp->pendingMissing, 0u);
        EXPECT_EQ(h.state->rdp->pendingFilled, 0u);
        // The second fill gets through only if the reader is back in step after the rectangle.
        EXPECT_EQ(h.state->rdp->fillColor.top(), 0x55667788u);
        EXPECT_EQ(h.state->workload->drawData.rectTexcoords.size(), 12u);  // the rectangle was drawn
    }
    // A tail that spans three ranges of a few bytes each.
    Harness h;
    List l;
    l.add(0x2D000000, (0 << 24) | (160 << 12) | 120);  // scissor
    l.place(h.ram, 0x10000);
    auto at = [&](uint32_t o) { return h.state->commandPointer(0x10000 + o); };
    // The ranges bring 2, 3 and 3 bytes: 5 are pending after the second, and the third completes
    // the 8-byte scissor.
    h.processor->runRDPCommands(0x10000, at(0), at(2));
    h.processor->runRDPCommands(0x10002, at(2), at(5));
    EXPECT_EQ(h.state->rdp->pendingFilled, 5u);
    h.processor->runRDPCommands(0x10005, at(5), at(8));
    EXPECT_EQ(h.state->rdp->scissor.top(), FixedRect(0, 0, 160, 120));
}

} // namespace
} // namespace Zaph
