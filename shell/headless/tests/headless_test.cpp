// The stand-in game end to end: booted by the runtime, run on guest threads with the service
// threads, drawn through a recording renderer context, and ended by the host after N display
// lists. Each run is a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "shell/headless/headless_host.h"

namespace {

using platform::testing::run_in_child;
using standin::Fault;

std::string line_starting(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find("\n" + prefix);
    const std::size_t from = text.rfind(prefix, 0) == 0 ? 0 : (at == std::string::npos ? std::string::npos : at + 1);
    if (from == std::string::npos) return {};
    return text.substr(from, text.find('\n', from) - from);
}

TEST(StandinHeadless, RunsNFramesThroughEveryServiceAndQuitsCleanly) {
    const auto r = run_in_child([] { zovi::shell::run_headless({24, Fault::None, true}); });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;

    EXPECT_EQ(line_starting(r.out, "renderer context created on:"), "renderer context created on: Gfx Thread");
    EXPECT_EQ(line_starting(r.out, "display lists:"),
              "display lists: 24, addresses as built: yes, colours follow the controllers: yes");
    EXPECT_NE(line_starting(r.out, "screen updates:").find("both framebuffers shown with the game's VI registers: yes, last one: yes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(line_starting(r.out, "audio tasks:").find("DMEM laid out as loaded: yes"), std::string::npos) << r.out;
    EXPECT_NE(line_starting(r.out, "audio buffers:").find("samples as the microcode wrote them: yes"), std::string::npos)
        << r.out;
    EXPECT_EQ(line_starting(r.out, "audio frequencies:"), "audio frequencies: yes");
    EXPECT_EQ(line_starting(r.out, "controllers:"),
              "controllers: A55A5200 EEEE0000 0F0F00D7 EEEE0000 pattern 05, records as scripted: yes, status as "
              "reported: yes");
    EXPECT_NE(line_starting(r.out, "rom blocks fetched:").find("equal to the ROM: yes"), std::string::npos) << r.out;
    EXPECT_EQ(line_starting(r.out, "once-each checks:"), "once-each checks: F");
    EXPECT_EQ(line_starting(r.out, "renderer shut down:"), "renderer shut down: 1");

    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
}

TEST(StandinHeadless, TheRetraceRateFollowsTheCadenceMode) {
    // Retraces are paced by absolute deadlines: never faster than the rate (plus the first tick's
    // slack), and on a loaded machine not much slower.
    const struct {
        const char* name;
        double low, high;
    } cases[] = {{nullptr, 40.0, 135.0}, {"VORNAK2_UNIQUE_60", 20.0, 70.0}, {"VORNAK2_AUTHORED_CADENCE", 20.0, 70.0}};
    for (const auto& c : cases) {
        const auto r = run_in_child([&] {
            if (c.name) setenv(c.name, "1", 1);
            zovi::shell::run_headless({24, Fault::None, true});
        });
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const double rate = std::atof(line_starting(r.out, "vi rate: ").substr(9).c_str());
        EXPECT_GT(rate, c.low) << (c.name ? c.name : "no switch") << "\n" << r.out;
        EXPECT_LT(rate, c.high) << (c.name ? c.name : "no switch") << "\n" << r.out;
        EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
    }
}

TEST(StandinHeadless, DiagnosticSwitchesPrintTheirLinesAndChangeNothingElse) {
    const struct {
        std::vector<const char*> switches;
        std::vector<const char*> lines;  // each appears on standard error
    } cases[] = {
        {{"VORNAK2_GFX_DIAGNOSTICS"},
         {"[rsp submit] #0 task=80115", "[dl:dump] task #0: display list at 00310000, 136 bytes",
          "[dl:text] task #0: 1 of 1 rectangles glyph sized", "[vi:tick] n=0 remain=0 ",
          "[vi:swap] #0 framebuffer=80380000\n", "[vi:swap] #1 framebuffer=803A5800\n"}},
        {{"VORNAK2_GFX_DIAGNOSTICS", "VORNAK2_GFX_FRAME_TRACE"},
         {"[gfx:frame] #0 target=00380000 bytes=136 commands=17 fill=1 texrect=1 tri=1 glyph=1 extent=(32,32)-(48,48)\n",
          "[gfx:frame] #1 target=003A5800"}},
        {{"VORNAK2_RUNTIME_DIAGNOSTICS"},
         {"[mesg:create] q=8011AD28 buf=80118000 count=8 ra=00202040\n",
          "[thread:create] thread=80110200 id=4 entry=00203000 arg=00000000 stack=80366000 pri=11\n",
          "[mesg:event] event=4 q=80119080 msg=00000004 ra=00202040\n",
          "[mesg:vi-event] q=8011AD28 msg=00000001 retraces=1 ra=00202040\n", "[timing] osTvType=1 ",
          "[mesg:main-result] msg=00000001 type=0 game=00000000 state=0"}},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child([&] {
            for (const char* name : c.switches) setenv(name, "1", 1);
            zovi::shell::run_headless({24, Fault::None, true});
        });
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
        for (const char* line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err.substr(0, 4000);
    }
}

TEST(StandinHeadless, PresentingAfterEachDisplayListLeavesTheRetraceOutOfIt) {
    const auto r = run_in_child([] {
        setenv("VORNAK2_PRESENT_AFTER_DL", "1", 1);
        zovi::shell::run_headless({24, Fault::None, true});
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
    EXPECT_EQ(line_starting(r.out, "screen updates:").rfind("screen updates: 24,", 0), 0u) << r.out;
}

TEST(StandinHeadless, EachGuestFaultPrintsItsLineAndEndsWithStatus1) {
    const struct {
        Fault fault;
        bool on_stdout;
        const char* line;
    } cases[] = {
        {Fault::UnregisteredCall, false, "Failed to find function at 0x80000490\n"},
        {Fault::JumpTableOutOfRange, true,
         "Switch-case out of bounds in func_00205000 at 0x00205010 for jump table at 0x80123400\n"},
        {Fault::Break, false, "Encountered break at original vram 0x00202040\n"},
        {Fault::StatusChange, true, "Unhandled status register bits changed: 0x00000001\n"},
        {Fault::NoIdleThread, false, "No threads left to run!\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child([&] { zovi::shell::run_headless({24, c.fault, false}); });
        EXPECT_EQ(r.exit_code, 1) << c.line << r.out << r.err;
        const std::string& stream = c.on_stdout ? r.out : r.err;
        EXPECT_NE(stream.find(c.line), std::string::npos) << c.line << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
        // The run ended at the fault: no report.
        EXPECT_EQ(r.out.find("stand-in headless run:"), std::string::npos) << r.out;
    }
}

}  // namespace
