// The stand-in game end to end: booted by the runtime, run on guest threads with the service
// threads, drawn through a recording renderer context, and ended by the host after N display
// lists. Each run is a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "libzovi/src/mods/tests/bps_writer.h"
#include "libzovi/src/zip/tests/tool_runner.h"
#include "platform/testing/child_process.h"
#include "shell/headless/headless_host.h"
#include "standin/rom_layout.h"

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
    EXPECT_EQ(line_starting(r.out, "save file:"), "save file: 131072 bytes, record 2 as the game saved it: yes");

    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
}

TEST(StandinHeadless, TheRetraceRateAndThePatchesFollowTheCadenceMode) {
    // Retraces are paced by absolute deadlines: never faster than the rate (plus the first tick's
    // slack), and on a loaded machine not much slower. Every patch site is reached each frame.
    const struct {
        std::vector<const char*> switches;
        const char* mode;
        double low, high;
        std::vector<const char*> lines;  // each appears on standard error
    } cases[] = {
        {{}, "unique120", 40.0, 135.0, {"[fps:engine] unique120 increment=wall-clock*15 nominal=0.125", "[cin:region] on\n"}},
        {{"VORNAK2_UNIQUE_60"}, "unique60", 20.0, 70.0, {"[cin:hold] off dist=40.0\n"}},
        {{"VORNAK2_AUTHORED_CADENCE"}, "original", 20.0, 70.0, {"[cin:cam15] off (path follows Graphics Hz)\n"}},
        {{"VORNAK2_CAM_15", "VORNAK2_CUT_HOLD", "VORNAK2_EYE_PULL", "VORNAK2_FPS_DIAGNOSTICS"},
         "unique120",
         40.0,
         135.0,
         {"[cin:cam15] path at 15 Hz; unset VORNAK2_CAM_15 to restore menu Hz (path follows Graphics Hz)\n",
          "[cin:cam15] step=1 holds=0 cam=806FF120\n", "[cin:hold] on dist=40.0\n", "[cin:lsb] skip=",
          "[cin:cam] hb cam=806FF120 ", "[cin:region] KEEP cam=806FF120 last=80250000 n=1\n", "[cam:pull] pull=1.0 "}},
    };
    for (const auto& c : cases) {
        const auto r = run_in_child([&] {
            for (const char* name : c.switches) setenv(name, "1", 1);
            zovi::shell::run_headless({24, Fault::None, true});
        });
        const std::string label = c.switches.empty() ? "no switch" : c.switches[0];
        ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
        const double rate = std::atof(line_starting(r.out, "vi rate: ").substr(9).c_str());
        EXPECT_GT(rate, c.low) << label << "\n" << r.out;
        EXPECT_LT(rate, c.high) << label << "\n" << r.out;
        const std::string patches = line_starting(r.out, "patch sites:");
        EXPECT_EQ(patches.rfind("patch sites: 3FFFFFFFFFFFFF of 3FFFFFFFFFFFFF, game frames: ", 0), 0u) << label << "\n" << r.out;
        EXPECT_NE(patches.find(std::string("crash context pc: 002949A4, cadence: ") + c.mode + ": yes"), std::string::npos)
            << label << "\n" << r.out;
        EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
        for (const char* line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << label << ": " << line << "\n" << r.err;
    }
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The value of a field ("emits 12, ...") of a report line.
std::string field_of(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name + " ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 1;
    return line.substr(from, line.find_first_of(",\n", from) - from);
}

// Every switch keeps the run's checks and does what it is for: its line appears (the patches'
// diagnostics on), a line of the run without it is gone, or a patch effect the report lists moves
// away from the run without it. The run without it must show the gone line and lack the new one,
// so that every row can fail. Where the stand-in reaches a switch's path only with another switch
// set, both runs have that one.
TEST(StandinHeadless, EachPatchSwitchKeepsTheRunsChecks) {
    using Switches = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        const char* value;
        Switches with;
        const char* appears;  // on standard error, or ""
        const char* gone;     // on standard error without the switch, not with it, or ""
        const char* effect;   // a field of the "patch effects:" line that changes, or ""
        std::uint32_t display_lists = 24;
    } cases[] = {
        {"VORNAK2_FIND_TIMERS", "1", {}, "[timer] addr=", "", ""},
        {"VORNAK2_BOOT_TIMELINE", "1", {}, "[boot] addr=", "", ""},
        {"VORNAK2_BREVO_COVER", "all", {}, "[brevo] draw draw=", "", ""},
        {"VORNAK2_DEMO_TRACE", "1", {}, "[demo] ", "", ""},
        {"VORNAK2_FOG_PUSH", "1", {}, "[fog:pos] min 800 -> 900 ", "[fog:pos] min 800 -> 800 ", ""},
        // Held visibility passes every sector test: the forcing shows once nothing is held.
        {"VORNAK2_FORCE_SEC", "1", {{"VORNAK2_NO_VIS_HOLD", "1"}}, "", "", "emits"},
        {"VORNAK2_FORCE_VIS_PASS", "1", {{"VORNAK2_NO_VIS_HOLD", "1"}}, "", "", "forced passes"},
        // The governor's holds follow the wall clock; its line comes every 300 frames.
        {"VORNAK2_CLOCK_GOVERNOR", "1", {}, "[gov] clocks=", "", "", 310},
        {"VORNAK2_ATTRACT_FAST", "5", {}, "", "", "attract idle"},
        {"VORNAK2_PRESENT_TRACE", "1", {}, "", "", "presentation cameras"},
        {"VORNAK2_PAIR_TRACE", "1", {}, "", "", "presentation cameras"},
        {"VORNAK2_NO_VIEW_BOUNDS", "1", {}, "spanxz=(0.0,0.0)", "[view:aabb] ", ""},
        // The cube shows where the grown corners leave no box: with the wider cull.
        {"VORNAK2_VIEW_BOUNDS_CUBE", "1", {{"VORNAK2_WIDE_CULL_SCALE", "2"}}, "spanxz=(2252.8,2252.8)", "spanxz=(0.0,0.0)", ""},
        {"VORNAK2_WIDE_CULL_OFF", "1", {}, "[wide:cull] camera=801198F0 scale=1.000 ", "[wide:cull] camera=801198F0 scale=1.400 ", ""},
        {"VORNAK2_WIDE_CULL_SCALE", "2", {}, "[wide:cull] camera=801198F0 scale=2.000 ", "[wide:cull] camera=801198F0 scale=1.400 ", ""},
        {"VORNAK2_NO_SKY_CORNER_FIX", "1", {}, "", "[sky:cover] ", ""},
        {"VORNAK2_NO_SEC_RELOAD", "1", {}, " nsec=0 empty=1 ", " reload=0->4 ", ""},
        {"VORNAK2_NO_VIS_HOLD", "1", {}, " geom=00000000 cvis=00000000 force=0 ", " force=3 ", ""},
        {"VORNAK2_NO_FORCE_WORLD", "1", {}, "[scene:gate] alt n=1 keep", "[scene:gate] alt n=1 FORCE", ""},
        {"VORNAK2_SHOW_PAK_SCREEN", "1", {}, "", "", "pak screen"},
    };
    auto run = [](const Switches& switches, std::uint32_t display_lists = 24) {
        return run_in_child([&] {
            setenv("VORNAK2_FPS_DIAGNOSTICS", "1", 1);
            for (const auto& [name, value] : switches) setenv(name.c_str(), value.c_str(), 1);
            zovi::shell::run_headless({display_lists, Fault::None, true});
        });
    };
    std::map<Switches, platform::testing::ChildResult> without;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!without.contains(c.with)) without.emplace(c.with, run(c.with));
        const auto& before = without.at(c.with);
        ASSERT_EQ(before.exit_code, 0) << before.out << before.err.substr(0, 3000);
        const std::string before_effects = line_starting(before.out, "patch effects:");
        if (*c.appears) {
            EXPECT_EQ(before.err.find(c.appears), std::string::npos) << c.appears;
        }
        if (*c.gone) {
            EXPECT_NE(before.err.find(c.gone), std::string::npos) << c.gone;
        }
        if (*c.effect) {
            EXPECT_NE(field_of(before_effects, c.effect), "") << before_effects;
        }

        Switches switches = c.with;
        switches.emplace_back(c.name, c.value);
        const auto r = run(switches, c.display_lists);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err.substr(0, 3000);
        EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
        if (*c.appears) {
            EXPECT_NE(r.err.find(c.appears), std::string::npos) << c.appears;
        }
        if (*c.gone) {
            EXPECT_EQ(r.err.find(c.gone), std::string::npos) << c.gone;
        }
        if (*c.effect) {
            const std::string effects = line_starting(r.out, "patch effects:");
            EXPECT_NE(field_of(effects, c.effect), field_of(before_effects, c.effect)) << effects;
        }
    }
}

// The clock governor holds clock-like words back on frames the cadence skips, the routine record's
// among them (first near frame 13, next near frame 27): a run that ends just after the second hold
// still finds the record as the routines wrote it.
TEST(StandinHeadless, TheClockGovernorsHoldsLeaveTheRoutineRecordAsWritten) {
    for (int run = 0; run < 3; ++run) {
        const auto r = run_in_child([] {
            setenv("VORNAK2_CLOCK_GOVERNOR", "1", 1);
            zovi::shell::run_headless({28, Fault::None, true});
        });
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err.substr(0, 3000);
        EXPECT_NE(line_starting(r.out, "rom routines:").find("as computed: yes"), std::string::npos) << r.out;
    }
}

TEST(StandinHeadless, TheSmashedResourceTableIsRestoredOnce) {
    const auto r = run_in_child([] { zovi::shell::run_headless({24, Fault::None, false}); });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Smashed before the frame's repair and before the repair of a routine that reads the table.
    EXPECT_EQ(count(r.err, "[res]"), 4u) << r.err;
    EXPECT_NE(r.err.find("[res] table[3] was DEADBEEF flags=00000006, ROM 0023876C flags=00000006\n"
                         "[res] restored 1 smashed D_800AD080 slot(s)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[res] table[9] was 00001234 flags=00000000, ROM 00238888 flags=00000000\n"
                         "[res] restored 1 smashed D_800AD080 slot(s)\n"),
              std::string::npos)
        << r.err;
    // The particle pointer left in translated form is moved once; the calls through registers,
    // skipped ones included, leave no ABI line.
    EXPECT_EQ(count(r.err, "[fx] relocate particle inner 00B00010 -> 00400010 object=80209000\n"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "[jalr]"), 0u) << r.err;
}

TEST(StandinHeadless, AnUnregisteredCallLeavesOneReportBeforeTheRunEnds) {
    const auto r = run_in_child([] { zovi::shell::run_headless({24, Fault::UnregisteredCall, false}); });
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::size_t unmapped = r.err.find("[jalr] unmapped 80000490 a0=");
    const std::size_t report = r.err.find("\n[guest-crash] VORNAK 2 HYBRID CRASH REPORT\n[guest-crash] reason=unmapped jalr\n"
                                          "[guest-crash] pc=002949A4 nearest=");
    const std::size_t target = r.err.find("[guest-crash] bad/target=80000490 nearest=");
    const std::size_t registers = r.err.find("[guest-crash] r00=00000000 r01=");
    const std::size_t end = r.err.find("[guest-crash] END REPORT\n\nFailed to find function at 0x80000490\n");
    ASSERT_NE(unmapped, std::string::npos) << r.err;
    ASSERT_NE(report, std::string::npos) << r.err;
    EXPECT_LT(unmapped, report);
    EXPECT_LT(report, target);
    EXPECT_LT(target, registers);
    EXPECT_LT(registers, end);
    EXPECT_NE(end, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[guest-crash] hi="), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "[guest-crash] VORNAK 2 HYBRID CRASH REPORT"), 1u) << r.err;
}

TEST(StandinHeadless, DiagnosticSwitchesPrintTheirLinesAndChangeNothingElse) {
    const struct {
        std::vector<const char*> switches;
        std::vector<const char*> lines;  // each appears on standard error
    } cases[] = {
        {{"VORNAK2_GFX_DIAGNOSTICS"},
         {"[rsp submit] #0 task=80115", "[dl:dump] task #0: display list at 00310000, 304 bytes",
          "[dl:text] task #0: 1 of 1 rectangles glyph sized", "[vi:tick] n=0 remain=0 ",
          "[vi:swap] #0 framebuffer=80380000\n", "[vi:swap] #1 framebuffer=803A5800\n"}},
        {{"VORNAK2_GFX_DIAGNOSTICS", "VORNAK2_GFX_FRAME_TRACE"},
         {"[gfx:frame] #0 target=00380000 bytes=304 commands=143 fill=2 texrect=1 tri=168 glyph=1 extent=(8,8)-(39,39)\n",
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

// ---- mods ----

namespace fs = std::filesystem;

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        if (::pclose(pipe) != 0) out += "(failed)";
    }
    return out;
}

// The packages the build made with `zip`, read back by another zip reader.
TEST(StandinHeadlessMods, ThePackagesReadBackWithPythonsZipReader) {
    for (const char* package : {"cmod.zvk", "offmod.offline.zvk", "gmod.zvk"}) {
        const std::string listing = run_command(
            "python3 -c 'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
            "print(sorted(z.namelist()), json.loads(z.read(\"mod.json\"))[\"id\"], len(z.read(\"mod_binary.bin\")) % 4)' " +
            (fs::path(ZOVI_HEADLESS_TEST_MODS) / package).string());
        const std::string id = std::string(package).substr(0, std::string(package).find('.'));
        EXPECT_EQ(listing, "['mod.json', 'mod_binary.bin', 'mod_syms.bin'] " + id + " 0\n") << package;
    }
}

std::uint32_t hex_after(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + marker.size(), nullptr, 16));
}

TEST(StandinHeadlessMods, ACModAnOfflineModAndAGameUsingModRunInTheGame) {
    // The offline mod first in the mod order: its callback of the C mod's event runs first, the
    // game-using mod's last.
    const auto r = run_in_child([] {
        zovi::shell::HeadlessOptions options{24, Fault::None, true};
        options.mods_folder = ZOVI_HEADLESS_TEST_MODS;
        options.mod_order = {"offmod", "cmod", "gmod"};
        zovi::shell::run_headless(options);
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Loading mod cmod\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading mod offmod\n"), std::string::npos) << r.out;
    // The heap follows the mods, and the C mod's first block is the heap's first.
    const std::uint32_t heap = hex_after(r.out, "Initializing zovi heap at offset 0x");
    EXPECT_GT(heap, 0x01000000u) << r.out;
    const std::string mods = line_starting(r.out, "mods:");
    EXPECT_EQ(hex_after(mods, "blocks "), 0x80000000u + heap + 0xB0u) << mods;
    EXPECT_NE(mods.find(", config 3, version 1.2.3, dependencies 2 1, "), std::string::npos) << mods;
    EXPECT_NE(mods.find(", native 81, events 213, "), std::string::npos) << mods;
    EXPECT_EQ(mods.substr(mods.size() - 5), ": yes") << mods;
    // The game-using mod called game routines of two code sections by address, read and wrote a
    // game variable and went through its pointer table and jump table: what it computed equals the
    // same C built for the host, for a frame of the run.
    const std::string game_use = line_starting(r.out, "game use:");
    EXPECT_GT(hex_after(game_use, "frame "), 0u) << game_use;
    EXPECT_EQ(game_use.substr(game_use.size() - 5), ": yes") << game_use;
    const std::string routines = line_starting(r.out, "rom routines:");
    EXPECT_EQ(routines.substr(routines.size() - 5), ": yes") << routines;
    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
}

TEST(StandinHeadlessMods, AModThatFailsToLoadLeavesTheGameToStartWithoutMods) {
    // The C mod's native library is missing.
    zovi::zip::testing::TempDir dir;
    for (const char* file : {"cmod.zvk", "offmod.offline.zvk", "offmod.offline.so"})
        fs::copy_file(fs::path(ZOVI_HEADLESS_TEST_MODS) / file, dir.path() / file);
    const auto r = run_in_child([&] {
        zovi::shell::HeadlessOptions options{24, Fault::None, true};
        options.mods_folder = dir.path();
        options.mod_order = {"cmod", "offmod"};
        zovi::shell::run_headless(options);
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Error loading mods:\n\nHeadless C Mod: Failed to load mod code (Failed to load mod "
                         "library:cmod_native.so)\n\n"),
              std::string::npos)
        << r.err;
    // The offline mod requires the C mod and so keeps it enabled: the second attempt fails alike
    // and the offline mod is switched off as well.
    const std::string line = "Error loading mods:\n\nHeadless C Mod: Failed to load mod code (Failed to load mod library:cmod_native.so)";
    EXPECT_NE(r.err.find(line, r.err.find(line) + 1), std::string::npos) << r.err;
    EXPECT_EQ(line_starting(r.out, "mods: failed"), "mods: failed to load: cmod offmod, the game started without them")
        << r.out;
    // The routines computed by the stand-in's own host functions, their bytes as they were.
    const std::string routines = line_starting(r.out, "rom routines:");
    EXPECT_EQ(routines.substr(routines.size() - 5), ": yes") << routines;
    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
}

// Malformed copies of the game-using mod's package, repacked by `zip`: the error names that mod
// and the check that refused it, the game starts without it and the other two mods run as ever.
TEST(StandinHeadlessMods, AMalformedPackageIsLeftOutAndTheOtherModsRun) {
    const fs::path mods = ZOVI_HEADLESS_TEST_MODS;
    const struct {
        const char* what;
        const char* edit;  // a shell command run in the unpacked package
        const char* line;
    } cases[] = {
        {"a truncated mod_binary.bin", "truncate -s 16 mod_binary.bin",
         "Headless Game-Using Mod: Failed to load mod code (Failed to parse mod symbol file:a function lies past the end of "
         "mod_binary.bin)"},
        {"a symbol file cut short", "truncate -s 100 mod_syms.bin",
         "Headless Game-Using Mod: Failed to load mod code (Failed to parse mod symbol file:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zovi::zip::testing::TempDir dir;
        for (const char* file : {"cmod.zvk", "cmod_native.so", "offmod.offline.zvk", "offmod.offline.so"})
            fs::copy_file(mods / file, dir.path() / file);
        const fs::path work = dir.path() / "work";
        fs::create_directories(work);
        const std::string repack = "cd '" + work.string() + "' && unzip -q '" + (mods / "gmod.zvk").string() + "' && " + c.edit +
                                   " && zip -q -X '" + (dir.path() / "gmod.zvk").string() +
                                   "' mod.json mod_syms.bin mod_binary.bin && echo packed";
        ASSERT_EQ(run_command(repack), "packed\n");
        fs::remove_all(work);
        const auto r = run_in_child([&] {
            zovi::shell::HeadlessOptions options{24, Fault::None, true};
            options.mods_folder = dir.path();
            options.mod_order = {"cmod", "offmod", "gmod"};
            zovi::shell::run_headless(options);
        });
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::size_t at = r.err.find("Error loading mods:\n\n");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string lines = r.err.substr(at + 21, r.err.find("\n\n", at + 21) - at - 21);
        EXPECT_EQ(lines.rfind(c.line, 0), 0u) << lines;
        EXPECT_EQ(lines.find('\n'), std::string::npos) << lines;  // one line, for that mod alone
        EXPECT_EQ(line_starting(r.out, "mods: failed"), "mods: failed to load: gmod, the game started without them") << r.out;
        const std::string ran = line_starting(r.out, "mods: replaced");
        EXPECT_NE(ran.find(", events 12, "), std::string::npos) << ran;
        EXPECT_EQ(ran.substr(ran.size() - 5), ": yes") << ran;
        EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
    }
}

// A ROM-patch mod made by the tests' encoder changes the first data block of the stand-in's image;
// the game's DMA of that block carries the new bytes.
TEST(StandinHeadlessMods, ARomPatchModChangesWhatTheGamesDmaReads) {
    zovi::zip::testing::TempDir dir;
    fs::create_directories(dir.path() / "patcher");
    zovi::zip::testing::write_file(dir.path() / "patcher" / "mod.json",
                                   std::string(R"({"game_id": "vornak2", "id": "patcher", "display_name": "Patcher", "version": "1.0.0",)"
                                               R"( "authors": ["Stand-in"], "minimum_zovi_version": "0.1.0", "enabled_by_default": true})"));
    const auto patch = zovi::mods::testing::replacing_patch(standin::kRomSize, standin::kDataBlockOffset, "PAT!");
    zovi::zip::testing::write_file(dir.path() / "patcher" / "patch.bps", std::vector<unsigned char>(patch.begin(), patch.end()));
    const auto r = run_in_child([&] {
        zovi::shell::HeadlessOptions options{24, Fault::None, true};
        options.mods_folder = dir.path();
        options.mod_order = {"patcher"};
        zovi::shell::run_headless(options);
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Loading mod patcher\n"), std::string::npos) << r.out;
    // The guest's word of the block's first four bytes, "PAT!".
    EXPECT_NE(line_starting(r.out, "rom blocks fetched:").find("equal to the ROM: yes, block 0 begins 50415421"), std::string::npos)
        << r.out;
    EXPECT_NE(line_starting(r.out, "stand-in headless run:").find(": ok"), std::string::npos) << r.out;
}

}  // namespace
