// The display-list walker and the task, VI and swap reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "platform/testing/env.h"
#include "platform/testing/child_process.h"
#include "quelvo/src/dl_diagnostics.h"

namespace {

using namespace quelvo;
using Command = std::pair<std::uint32_t, std::uint32_t>;

// Gives each test its own guest memory, in which it builds display lists by RDRAM offset and then
// walks them. Words a test does not write are expected to read as zero.
struct Walk : ::testing::Test {
    GuestMemory memory;
    std::uint8_t* rdram = nullptr;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test sees a null rdram.
        ASSERT_TRUE(memory.allocate());
        rdram = memory.rdram();
    }

    // Writes each command as two 32-bit words, 8 bytes per command: three commands put at 0x100000
    // start at 0x100000, 0x100008 and 0x100010.
    void put(std::uint32_t at, const std::vector<Command>& commands) {
        for (const Command& c : commands) {
            guest::write_u32_at(rdram, at, c.first);
            guest::write_u32_at(rdram, at + 4, c.second);
            at += 8;
        }
    }

    // Walks the list as task 0 with the dump switched on and returns what went to stderr, while
    // the counters go to the caller's stats. googletest allows one stderr capture at a time, so it
    // must not be called inside another capture.
    std::string dump(std::uint32_t at, std::uint32_t size, DisplayListStats& stats) {
        ::testing::internal::CaptureStderr();
        walk_display_list(rdram, at, size, 0, true, stats);
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(Walk, TheNineteenthNestedCallIsSkippedAsAnOverflow) {
    // List k calls list k + 1 and then ends, for k = 0 to 18. The calls of lists 0 to 17 fill the
    // 18 stack entries and enter lists 1 to 18. The call in list 18 finds the stack full and is
    // skipped, and the walk goes on with the G_ENDDL behind it. That makes 19 lists of 2 commands,
    // 38 in all; entering list 19 would have made it 39.
    for (std::uint32_t k = 0; k < 19; ++k) put(0x100000 + 0x100 * k, {{0xDE000000, 0x100000 + 0x100 * (k + 1)}, {0xDF000000, 0}});
    put(0x100000 + 0x100 * 19, {{0xDF000000, 0}});
    DisplayListStats stats;
    const std::string out = dump(0x100000, 16, stats);
    EXPECT_NE(out.find("[dl:mix] task #0: 38 commands walked, 18 sub-lists entered, 0 branches, max depth 18\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[dl:mix] task #0: 1 G_DL calls exceeded the 18 entry stack\n"), std::string::npos) << out;
    EXPECT_EQ(stats.commands, 38u);
}

TEST_F(Walk, ACyclicListStopsAtTheCommandBudget) {
    // The second command is a G_DL in its branch form, which jumps back to the start without using
    // a stack entry. Depth therefore stays 0 and only the command budget ends the walk. Each lap
    // is 2 commands, so 500000 commands contain 250000 branches.
    put(0x100000, {{0xE7000000, 0}, {0xDE010000, 0x100000}});
    DisplayListStats stats;
    walk_display_list(rdram, 0x100000, 16, 0, false, stats);
    EXPECT_EQ(stats.commands, 500000u);
    DisplayListStats dumped;
    const std::string out = dump(0x100000, 16, dumped);
    EXPECT_NE(out.find("[dl:mix] task #0: stopped at the 500000 command budget; the list may be cyclic\n"), std::string::npos);
    EXPECT_NE(out.find("[dl:mix] task #0: 500000 commands walked, 0 sub-lists entered, 250000 branches, max depth 0\n"),
              std::string::npos);
}

TEST_F(Walk, ReadsOutsideRdramAndTheDeclaredEndStopTheWalk) {
    // 0x7FFFF8 holds the last 8 bytes of the 8 MiB of RDRAM. The declared 64 bytes allow more, but
    // the next fetch would be at 0x800000, so the walk stops with one command counted; the refused
    // read does not count.
    put(0x7FFFF8, {{0xE7000000, 0}});
    DisplayListStats stats;
    std::string out = dump(0x7FFFF8, 64, stats);
    EXPECT_NE(out.find("[dl:dump]   <read outside RDRAM at 00800000, stopping>\n"), std::string::npos) << out;
    EXPECT_EQ(stats.commands, 1u);
    // Three commands are written but only 16 bytes are declared, so the walk ends after two and
    // never reaches the G_ENDDL at 0x100010.
    put(0x100000, {{0xE7000000, 0}, {0xE7000000, 0}, {0xDF000000, 0}});
    // The assignment inside the call resets the counters left by the first walk and passes the
    // same object on.
    out = dump(0x100000, 16, stats = DisplayListStats{});
    EXPECT_NE(out.find("[dl:dump]   <reached declared end of top level without G_ENDDL>\n"), std::string::npos) << out;
    EXPECT_EQ(stats.commands, 2u);
}

TEST_F(Walk, GlyphSizedRectanglesAreBelow33TexelsBothWays) {
    const struct {
        std::uint32_t width, height;
        bool glyph;
    } cases[] = {{16, 16, true}, {33, 8, false}, {32, 32, true}, {8, 33, false}, {1, 1, true}};
    for (const auto& c : cases) {
        // Rectangle corners are fixed point with two fraction bits, x in the upper 12 bits and y
        // in the lower 12. The upper left corner is 40, which is 10.0. For a width of 16 the right
        // edge is 16 * 4 + 40 = 104, or 26.0, which is the 10 + 16 expected of max_x below.
        put(0x100000, {{0xE4000000 | (c.width * 4 + 40) << 12 | (c.height * 4 + 40), (40u << 12) | 40u}, {0xDF000000, 0}});
        DisplayListStats stats;
        walk_display_list(rdram, 0x100000, 16, 0, false, stats);
        EXPECT_EQ(stats.texrects, 1u);
        EXPECT_EQ(stats.glyphs, c.glyph ? 1u : 0u) << c.width << "x" << c.height;
        // A rectangle that is too large for a glyph is remembered as the blit instead, so one
        // rectangle sets either the glyph count or the blit, not both.
        EXPECT_EQ(stats.blit.valid, !c.glyph);
        EXPECT_EQ(stats.max_x, 10 + c.width);
    }
}

TEST_F(Walk, TexelsOnTheIntensityRamp) {
    // 16-bit texels: white first, then the darkest value, then a mid grey.
    guest::write_u32_at(rdram, 0x200000, 0xFFFF0001);
    // With the word before it this makes the row FFFF, 0001, 8421, 0001. In 5-5-5-1 texels, 8421
    // has 16 of 31 in each colour, the mid grey. The row comes out as \"@ = \" with blanks for the
    // two dark texels. The change count is 4 because the first texel counts as a change too.
    guest::write_u32_at(rdram, 0x200004, 0x84210001);
    ::testing::internal::CaptureStderr();
    dump_texture_ascii(rdram, 5, "color, TEXEL0", 0x200000, 2, 8, 4, 1);
    // Four rows of 8 bytes need 32 bytes, but only 16 are left from 0x7FFFF0 to the end of RDRAM,
    // so one line says so and no picture follows.
    dump_texture_ascii(rdram, 5, "far", 0x7FFFF0, 2, 8, 4, 4);
    // Address 0 stands for no texture: nothing is printed, not even the out-of-range line.
    dump_texture_ascii(rdram, 5, "none", 0, 2, 8, 4, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[dl:img] task #5: color, TEXEL0, 4x1 at 200000, stride 8 bytes\n"
              "[dl:img]   |@ = |\n"
              "[dl:img] task #5: color, TEXEL0 changed value 4 times while scanning\n"
              "[dl:img] task #5: far at 7FFFF0 reaches outside RDRAM\n");
}

// The stand-in's kind of frame: colour image, scissor, fill rectangle, a textured glyph-sized
// rectangle with its tile set-up, one triangle.
const std::vector<Command> kFrame = {
    {0xFF10013F, 0x80380000}, {0xED000000, 0x005003C0}, {0xF7000000, 0xA55A5200}, {0xF64FC3BC, 0x00000000},
    {0xFD10000F, 0x80320000}, {0xFA000000, 0x0F0F00D7}, {0xFB000000, 0xEEEEEEEE}, {0xFC121824, 0xFF33FFFF},
    {0xF5100800, 0x00000000}, {0xF3000000, 0x000FF200}, {0xF2000000, 0x0003C03C}, {0xE40C00C0, 0x00080080},
    {0xE1000000, 0x00000000}, {0xF1000000, 0x04000400}, {0x01003006, 0x80312000}, {0x05000204, 0x00000000},
    {0xDF000000, 0x00000000},
};

TEST_F(Walk, DumpOfAFrame) {
    // The list is written at its physical offset but walked from 0x80310000, so the dump also
    // shows that the segment address is resolved to 00310000.
    put(0x310000, kFrame);
    // The texture is 16 texels wide, and each row is 8 white texels followed by 8 dark ones. A row
    // takes 32 bytes, so the \"first 32 bytes\" line shows exactly one: sixteen FF, then 00 01
    // eight times.
    for (std::uint32_t i = 0; i < 256; ++i) guest::write_u16_at(rdram, 0x320000 + 2 * i, (i % 16) < 8 ? 0xFFFF : 0x0001);
    // A vertex takes 16 bytes and starts with signed 16-bit coordinates: FFD8 is -40 and FFE2 is
    // -30. The word at offset 12 is what the dump prints as cn. The other vertices are left
    // unwritten, which is why v1 shows zeros; the dump prints two of the three.
    guest::write_u32_at(rdram, 0x312000, 0xFFD8FFE2);
    guest::write_u32_at(rdram, 0x312004, 0x00000000);
    guest::write_u32_at(rdram, 0x31200C, 0xFF00FFFF);
    DisplayListStats stats;
    const std::string out = dump(0x80310000, 0x88, stats);
    std::string expected =
        "\n[dl:dump] task #0: display list at 00310000, 136 bytes (17 commands at top level)\n"
        "[dl:dump]   310000: FF10013F 80380000  FF G_SETCIMG\n";
    // The heading and the first command line are compared on their own. The command lines between
    // them and the vertex report are not compared.
    ASSERT_EQ(out.substr(0, expected.size()), expected) << out;
    const std::string tail = out.substr(out.find("[dl:vtx]"));
    // Some numbers follow from kFrame. The rectangle runs from 0x080 to 0x0C0 in quarter pixels,
    // 32 to 48, so it is 16x16 and a glyph; the full-screen fill does not widen the drawn extents.
    // The scissor's 0x500 by 0x3C0 gives 320 by 240. The block load ends at texel 255, so it is
    // 256 texels of 2 bytes, 512 bytes. Tile sizes are printed raw: 60 quarter texels is 15.0, the
    // last texel of 16.
    EXPECT_EQ(tail,
              "[dl:vtx] task #0: n=3 v0=3 seg=80312000 phys=00312000\n"
              "[dl:vtx]   v0 xyz=(-40,-30,0) flag=0000 tc=00000000 cn=FF00FFFF\n"
              "[dl:vtx]   v1 xyz=(0,0,0) flag=0000 tc=00000000 cn=00000000\n"
              "[dl:dump]   310078: 05000204 00000000  05 G_TRI1\n"
              "[dl:dump]   310080: DF000000 00000000  DF G_ENDDL\n"
              "[dl:mix] task #0: 17 commands walked, 0 sub-lists entered, 0 branches, max depth 0\n"
              "[dl:mix] task #0: 1 triangles, 3 vertices loaded\n"
              "[dl:mix] task #0: 1 textured rectangles, 1 of them glyph sized\n"
              "[dl:text] task #0: tiles configured mask=01\n"
              "[dl:text] task #0: 1 glyphs prim=0F0F00D7 env=EEEEEEEE 1CYCLE tile=0 othermode_h=000000 textLOD=G_TL_TILE\n"
              "[dl:text] task #0:   cycle0 rgb = (TEXEL0 - 0) * SHADE + 0\n"
              "[dl:text] task #0:   cycle1 rgb = (TEXEL0 - 0) * SHADE + 0\n"
              "[dl:text] task #0:   cycle0 alpha = (TEXEL0_ALPHA - 0) * SHADE_ALPHA + 0\n"
              "[dl:text] task #0:   cycle1 alpha = (TEXEL0_ALPHA - 0) * SHADE_ALPHA + 0\n"
              "[dl:tile] task #0: texture image in effect: RGBA16b width=16 at 320000\n"
              "[dl:tile] task #0:   render tile, TEXEL0: RGBA16b line=4 tmem=000 pal=0 mask=0/0 shift=0/0 rect=(0,0)-(60,60)\n"
              "[dl:tile] task #0:   next tile, TEXEL1  : RGBA4b line=0 tmem=000 pal=0 mask=0/0 shift=0/0 rect=(0,0)-(0,0)  <- never received G_SETTILE  <- never received G_SETTILESIZE\n"
              "[dl:load] task #0:   LOADBLOCK -> tmem=000 siz=16b lrs=255 dxt=512 = 512 bytes from 320000, x1\n"
              "[dl:load] task #0:     first 32 bytes: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01\n"
              "[dl:cimg] task #0: color image 0 raw=80380000 resolved=00380000 (compare against [vi:swap] framebuffer)\n"
              "[dl:cimg] task #0: drawn extents (32,32)-(48,48)\n"
              "[dl:cimg] task #0: render target RGBA16b width=320, scissor (0,0)-(320,240)\n"
              "[dl:mix]   01 G_VTX              1\n"
              "[dl:mix]   05 G_TRI1             1\n"
              "[dl:mix]   DF G_ENDDL            1\n"
              "[dl:mix]   E1 G_RDPHALF_1        1\n"
              "[dl:mix]   E4 G_TEXRECT          1\n"
              "[dl:mix]   ED G_SETSCISSOR       1\n"
              "[dl:mix]   F1 G_RDPHALF_2        1\n"
              "[dl:mix]   F2 G_SETTILESIZE      1\n"
              "[dl:mix]   F3 G_LOADBLOCK        1\n"
              "[dl:mix]   F5 G_SETTILE          1\n"
              "[dl:mix]   F6 G_FILLRECT         1\n"
              "[dl:mix]   F7 G_SETFILLCOLOR     1\n"
              "[dl:mix]   FA G_SETPRIMCOLOR     1\n"
              "[dl:mix]   FB G_SETENVCOLOR      1\n"
              "[dl:mix]   FC G_SETCOMBINE       1\n"
              "[dl:mix]   FD G_SETTIMG          1\n"
              "[dl:mix]   FF G_SETCIMG          1\n");
    // The summary above has no total for fill rectangles, only the F6 opcode line, so the counter
    // is checked directly.
    EXPECT_EQ(stats.fillrects, 1u);
}

TEST_F(Walk, TheFirstNonGlyphRectangleIsReportedAsABlit) {
    put(0x310000, {
                      {0xE3000A01, 0x00100000},  // othermode high: cycle type bits 20-21 = 2CYCLE
                      {0xFD10003F, 0x80330000},  // texture image RGBA16, 64 wide
                      {0xF5101000, 0x01000000},  // tile 1: RGBA16, line 8, TMEM 0
                      {0xF3000000, 0x017FF100},  // load block into tile 1
                      {0xF2000000, 0x010FC07C},  // tile 1 size 64x32
                      {0xFA000000, 0x11223344},
                      {0xFC121824, 0xFF33FFFF},
                      {0xE4140080, 0x01000000},  // 80x32 rectangle at (0,0) on tile 1
                      {0xE1000000, 0x00200040},  // s = 1.0, t = 2.0
                      {0xF1000000, 0x02000800},  // dsdx = 0.5, dtdy = 2.0
                      {0xDF000000, 0},
                  });
    // All texels are white, so the picture is one repeated character and the change count stays at
    // 1, for the first texel.
    for (std::uint32_t i = 0; i < 64 * 32; ++i) guest::write_u16_at(rdram, 0x330000 + 2 * i, 0xFFFF);
    DisplayListStats stats;
    // 88 bytes are the 11 commands of 8 bytes. The walk only remembers the rectangle; printing it
    // is left to report_first_blit, which needs these stats and the same task number.
    walk_display_list(rdram, 0x310000, 88, 7, false, stats);
    ASSERT_TRUE(stats.blit.valid);
    EXPECT_EQ(stats.glyphs, 0u);
    ::testing::internal::CaptureStderr();
    report_first_blit(rdram, 7, stats);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // Everything before the picture is compared as a whole. Coordinates s and t have 5 fraction
    // bits, so 0x20 is 1.0 and 0x40 is 2.0; the steps have 10, so 0x200 is 0.5 and 0x800 is 2.0.
    // Over 80x32 pixels that covers 80 * 0.5 = 40 by 32 * 2 = 64 texels. The tile's raw corner
    // (252,124) is (63,31), hence 64x32.
    EXPECT_EQ(out.substr(0, out.find("[dl:img]")),
              "[dl:blit] task #7: first non glyph rect 80x32 tile=1 2CYCLE textLOD=G_TL_TILE othermode_h=100000\n"
              "[dl:blit] task #7:   prim=11223344 env=00000000\n"
              "[dl:blit] task #7:   s=1.00 t=2.00 dsdx=0200 (0.5000) dtdy=0800 (2.0000)\n"
              "[dl:blit] task #7:   steps cover 40.0x64.0 texels of the 64x32 tile\n"
              "[dl:blit] task #7:   cycle0 rgb   = (TEXEL0 - 0) * SHADE + 0\n"
              "[dl:blit] task #7:   cycle0 alpha = (TEXEL0_ALPHA - 0) * SHADE_ALPHA + 0\n"
              "[dl:blit] task #7:   texture image RGBA16b width=64 at 330000\n"
              "[dl:blit] task #7:   render tile, TEXEL0: RGBA16b line=8 tmem=000 pal=0 mask=0/0 shift=0/0 rect=(0,0)-(252,124)\n"
              "[dl:blit] task #7:   next tile, TEXEL1  : RGBA4b line=0 tmem=000 pal=0 mask=0/0 shift=0/0 rect=(0,0)-(0,0)  <- never received G_SETTILE\n");
    EXPECT_NE(out.find("[dl:img] task #7: color, TEXEL0, 64x32 at 330000, stride 64 bytes\n"
                       "[dl:img]   |@@@@"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[dl:img] task #7: color, TEXEL0 changed value 1 times while scanning\n"), std::string::npos);
}

// The reports that depend on process-wide counters and switches run in a child each.
std::string child_stderr(void (*body)()) {
    // Takes a plain function pointer, so the bodies below are lambdas without captures and set up
    // all they need in the child. EXPECT is used because googletest's fatal assertions work only
    // in functions that return void.
    const auto r = platform::testing::run_in_child(body);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.err;
}

// The memory is never freed: the body keeps only the rdram pointer, and the memory must last until
// the child ends.
GuestMemory* child_memory() {
    auto* m = new GuestMemory();
    if (!m->allocate()) std::abort();
    return m;
}

TEST(TaskReports, TheDumpFrameSwitchDumpsThatTaskBesidesTheFirst) {
    const std::string err = child_stderr([] {
        // The switches are set inside the child before its first report, which keeps them out of
        // the parent and the other tests.
        platform::testing::set_env("VORNAK2_GFX_DIAGNOSTICS", "1");
        platform::testing::set_env("VORNAK2_DL_DUMP_FRAME", "12");
        std::uint8_t* rdram = child_memory()->rdram();
        // A lone G_ENDDL is the shortest complete list, 8 bytes.
        guest::write_u32_at(rdram, 0x100000, 0xDF000000);
        OSTask task{};
        task.type = 1;
        task.data = 0x80100000;
        task.data_size = 8;
        // The same task is passed each time, so the task numbers come from the reporter's own
        // counter. Fourteen calls give numbers 0 to 13, which passes 12 and shows that 13 is not
        // dumped.
        for (int i = 0; i < 14; ++i) report_graphics_task(rdram, task);
    });
    std::vector<std::string> dumped;
    const std::string header = "[dl:dump] task #";
    // Collects the text between '#' and ':' of each dump heading. The 15 characters compared are
    // \": display list \", so another line with the same prefix would not count as a dumped task.
    for (std::size_t at = err.find(header); at != std::string::npos; at = err.find(header, at + 1)) {
        const std::size_t number = at + header.size(), colon = err.find(':', number);
        if (err.compare(colon, 15, ": display list ") == 0) dumped.push_back(err.substr(number, colon - number));
    }
    EXPECT_EQ(dumped, (std::vector<std::string>{"0", "12"})) << err;
}

TEST(TaskReports, SubmissionFrameTraceAndTextReport) {
    const std::string err = child_stderr([] {
        platform::testing::set_env("VORNAK2_GFX_DIAGNOSTICS", "1");
        platform::testing::set_env("VORNAK2_GFX_FRAME_TRACE", "1");
        std::uint8_t* rdram = child_memory()->rdram();
        std::uint32_t at = 0x310000;
        // Writes the frame the way Walk::put does, which a test without that fixture cannot call.
        for (const Command& c : kFrame) {
            guest::write_u32_at(rdram, at, c.first);
            guest::write_u32_at(rdram, at + 4, c.second);
            at += 8;
        }
        OSTask task{};
        task.type = 1;
        task.data = 0x80310000;
        task.data_size = 0x88;
        task.ucode = 0x80324000;
        // Here the caller supplies the submission number, unlike report_graphics_task, which
        // counts by itself.
        report_task_submission(rdram, 0, 0x80115000, task);
        report_task_submission(rdram, 9, 0x80115000, task);  // neither among the first 8 nor a multiple of 300
        report_graphics_task(rdram, task);
        // The second task shows which reports repeat: the frame trace has a line for each of the
        // two tasks, the text report only for the first.
        report_graphics_task(rdram, task);
    });
    EXPECT_NE(err.find("[rsp submit] #0 task=80115000 type=1 flags=00000000 ucode=80324000 data=80310000 data_size=136 "
                       "output=00000000 output_size=00000000\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("[rsp submit] #9"), std::string::npos);
    // The trace condenses the same frame as DumpOfAFrame: 17 commands in 136 bytes, with the
    // colour image address resolved to 00380000.
    EXPECT_NE(err.find("[gfx:frame] #0 target=00380000 bytes=136 commands=17 fill=1 texrect=1 tri=1 glyph=1 "
                       "extent=(32,32)-(48,48)\n"),
              std::string::npos);
    EXPECT_NE(err.find("[gfx:frame] #1 target=00380000"), std::string::npos);
    // The text report comes once (not again before task 300).
    const std::string text = "[dl:text] task #0: 1 of 1 rectangles glyph sized, tiles configured mask=01\n"
                             "[dl:text] task #0:   x1 prim=0F0F00D7 env=EEEEEEEE 1CYCLE tile=0 othermode_h=000000 textLOD=G_TL_TILE\n"
                             "[dl:text] task #0:     cycle0 rgb = (TEXEL0 - 0) * SHADE + 0\n"
                             "[dl:text] task #0:     cycle1 rgb = (TEXEL0 - 0) * SHADE + 0\n"
                             "[dl:tile] task #0: texture image in effect: RGBA16b width=16 at 320000\n";
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_EQ(err.find("[dl:text] task #1: 1 of 1"), std::string::npos);
}

TEST(TaskReports, NothingWithoutTheSwitch) {
    const std::string err = child_stderr([] {
        // The child could inherit the switch from the environment of the test run, so it is
        // removed explicitly. The frame trace switch stays on to show that it prints nothing by
        // itself.
        platform::testing::unset_env("VORNAK2_GFX_DIAGNOSTICS");
        platform::testing::set_env("VORNAK2_GFX_FRAME_TRACE", "1");
        std::uint8_t* rdram = child_memory()->rdram();
        guest::write_u32_at(rdram, 0x100000, 0xDF000000);
        OSTask task{};
        task.type = 1;
        task.data = 0x80100000;
        task.data_size = 8;
        report_task_submission(rdram, 0, 0x80100000, task);
        report_graphics_task(rdram, task);
        report_swap(0x80380000);
        ViReportState vi;
        // The reporter's state belongs to the caller, so a fresh one makes this a first tick,
        // which would be printed if the switch were on.
        report_vi_tick(vi, 0, ViSlot{}, 0, ViRegisters{});
    });
    EXPECT_EQ(err, "");
}

TEST(ViReports, TicksAndSwaps) {
    const std::string err = child_stderr([] {
        platform::testing::set_env("VORNAK2_GFX_DIAGNOSTICS", "1");
        ViReportState vi;
        ViSlot slot;
        slot.queue = 0x8011AD28;
        slot.message = 1;
        slot.framebuffer = 0x80380000;
        ViRegisters regs{};
        // Register 1 is printed as origin and register 9 as hstart; the rest stay zero.
        regs[1] = 0x380280;
        regs[9] = 0x6C02EC;
        // The ticks are numbered 0 to 120. The first 20 are printed, so 19 appears and 20 does
        // not, and 120 is printed again.
        for (int i = 0; i < 121; ++i) report_vi_tick(vi, 0, slot, 1, regs);
        // Swaps 0 to 300 alternate between two buffers, starting with 80380000. The even numbers
        // give it 151 swaps and the odd ones give 803A5800 150. The two add up to 301 although the
        // rate line says 300, since the swap that prints the line is counted as well.
        for (std::uint32_t i = 0; i < 301; ++i) report_swap(i % 2 ? 0x803A5800 : 0x80380000);
    });
    // The mode pointer is the host's; mask it.
    std::string masked = err;
    for (std::size_t at = masked.find("mode="); at != std::string::npos; at = masked.find("mode=", at + 1)) {
        // Replaces what stands between \"mode=\" and the next blank with a star. The search
        // resumes one character further on, so each line is masked once and the loop ends.
        masked.replace(at + 5, masked.find(' ', at) - at - 5, "*");
    }
    EXPECT_NE(masked.find("[vi:tick] n=0 remain=0 q=8011AD28 msg=00000001 retraces=1 mode=* cur=1 fb=80380000 "
                          "origin=00380280 hstart=006C02EC\n"),
              std::string::npos)
        << masked;
    EXPECT_NE(masked.find("[vi:tick] n=19 "), std::string::npos);
    EXPECT_EQ(masked.find("[vi:tick] n=20 "), std::string::npos);
    EXPECT_NE(masked.find("[vi:tick] n=120 "), std::string::npos);
    // Both lines are looked for as one string, so they must follow each other directly.
    EXPECT_NE(err.find("[vi:swap] #0 framebuffer=80380000\n[vi:swap] #1 framebuffer=803A5800\n"), std::string::npos);
    EXPECT_NE(err.find("[vi:swap] #39 framebuffer=803A5800\n"), std::string::npos);
    EXPECT_EQ(err.find("[vi:swap] #40 framebuffer"), std::string::npos);  // 40 lines at most
    // The rate line's times depend on the clock; the rest is fixed.
    const std::size_t rate = err.find("[vi:swap] 300 swaps in ");
    // Must be fatal: with npos as the start, the substr below would throw.
    ASSERT_NE(rate, std::string::npos) << err;
    const std::string rate_line = err.substr(rate, err.find('\n', rate) + 1 - rate);
    EXPECT_NE(rate_line.find("/s, 2 distinct buffers: 80380000=151 803A5800=150\n"), std::string::npos) << rate_line;
}

}  // namespace
