/*
 * Checks the audio task path by building command lists in guest memory, running them as the
 * runtime would and comparing memory, DMEM and printed lines with expected values. A test appends
 * commands first, then takes a task record that describes the list so far, then runs it. The
 * mixing result is compared with a scalar model fed from host copies of the same samples. Tests
 * that switch diagnostics on do so in a child process, so the environment variable, the working
 * directory and once-per-process output do not reach other tests.
 */
#include "shell/audio_task.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <vector>

#include "libzovi/src/base/rsp_dmem.h"
#include "libzovi/src/base/rom_image.h"
#include "platform/testing/child_process.h"
#include "shell/rsp_vector.h"
#include "shell/tests/rsp_vector_model.h"
#include "standin/audio_ucode.h"

namespace {

constexpr std::uint32_t kTask = 0x80300000;
constexpr std::uint32_t kList = 0x80301000;
constexpr std::uint32_t kImage = 0x80302000;
constexpr std::uint32_t kVoiceA = 0x80310000;
constexpr std::uint32_t kVoiceB = 0x00450000;  // in the game's mapped window
constexpr std::uint32_t kResult = 0x80320000;
constexpr std::uint32_t kSamples = 256;        // 16-bit samples per voice

class AudioTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("VORNAK2_AUDIO_DIAGNOSTICS");
        ASSERT_TRUE(memory.allocate());
        rdram = memory.rdram();
        zovi::shell::reset_audio_task_state();
        // The fixed seed gives the same samples on every run. Keeping the low 16 bits covers the
        // full signed range, so negative values and saturation can occur in the mix.
        std::mt19937 rng(99);
        for (std::uint32_t i = 0; i < kSamples; ++i) {
            a.push_back(static_cast<std::uint16_t>(rng()));
            b.push_back(static_cast<std::uint16_t>(rng()));
            guest::write_u16(rdram, kVoiceA + 2 * i, a.back());
            guest::write_u16(rdram, kVoiceB + 2 * i, b.back());
        }
        // Each word carries its own offset under an 0xA5 tag. The last offset is 0xF7C, so the tag
        // byte is never disturbed and a test can recognise the image in DMEM by it alone.
        for (std::uint32_t i = 0; i < 0xF80; i += 4) guest::write_u32(rdram, kImage + i, 0xA5000000u | i);
    }

    // list_size is both the write position and the length that task() reports. Each command takes
    // 8 bytes, so four commands give a data_size of 32.
    void command(std::uint32_t w0, std::uint32_t w1) {
        guest::write_u32(rdram, kList + list_size, w0);
        guest::write_u32(rdram, kList + list_size + 4, w1);
        list_size += 8;
    }

    // The mix the stand-in performs, computed with the scalar model of the same instructions.
    std::vector<std::uint16_t> model_mix(std::uint16_t gain) const {
        std::vector<std::uint16_t> out(kSamples);
        RspVectorState st{};
        RspVector g{}, k{};
        // The factors go into raw lanes while the samples go through set_el. Lanes run opposite to
        // element numbers: specifier 15 broadcasts element 7, held in lane 0, and specifier 8
        // broadcasts element 0, held in lane 7.
        g.lane[0] = gain;
        k.lane[7] = 0x7FFF;
        for (std::uint32_t c = 0; c < kSamples / 8; ++c) {
            RspVector in{}, acc_in{}, t{}, r{};
            for (unsigned e = 0; e < 8; ++e) {
                model::set_el(in, e, b[c * 8 + e]);
                model::set_el(acc_in, e, a[c * 8 + e]);
            }
            model::run(model::Op::MulF, 15, st, t, in, g);
            // Must follow the multiply, because it adds to the accumulator left in st; the value
            // in t is not used. With gain 0x4000, b = 1000 and a = 2000 the sum is 500 + 1999.94
            // plus the 0.5 rounding term, which gives 2500.
            model::run(model::Op::MacF, 8, st, r, acc_in, k);
            for (unsigned e = 0; e < 8; ++e) out[c * 8 + e] = model::el(r, e);
        }
        return out;
    }

    OSTask task() const {
        OSTask t{};
        t.type = quelvo::kAudioTask;
        t.ucode = 0x80200000;
        // The masks turn 0x80302000 and 0x80301000 into the plain offsets 0x302000 and 0x301000.
        // Commands appended after this record is taken are not covered by its data_size.
        t.ucode_data = kImage & 0x7FFFFF;
        t.data = kList & 0x7FFFFF;
        t.data_size = list_size;
        return t;
    }

    // What the runtime's RSP runner does before the microcode runs: the task record at 0xFC0.
    RspExitReason run(const OSTask& t) {
        RspMicrocodeFunction* fn = host_get_rsp_microcode(t);
        const auto* words = reinterpret_cast<const std::uint32_t*>(&t);
        // Sixteen words fill 0xFC0 to 0xFFF, the end of the 4 KB DMEM. The record has to be in
        // place before the microcode function is called.
        for (std::uint32_t i = 0; i < 16; ++i) rsp_dmem_write_u32(0xFC0, 4 * i, words[i]);
        return fn(rdram, t.ucode);
    }

    GuestMemory memory;
    std::uint8_t* rdram = nullptr;
    std::vector<std::uint16_t> a, b;
    std::uint32_t list_size = 0;
};

TEST_F(AudioTaskTest, StandInMicrocodeMixesThroughTheVectorUnit) {
    const std::uint32_t bytes = kSamples * 2;
    // The top byte of the second word is the segment number and the rest its base. A later address
    // of 0x01000000 therefore means segment 1, offset 0, which is voice A.
    command(standin::kAudioSegment << 24, 0x01000000u | (kVoiceA & 0xFFFFFF));
    command(standin::kAudioSegment << 24, 0x02000000u | (kVoiceB & 0xFFFFFF));
    command(standin::kAudioSegment << 24, 0x03000000u | (kResult & 0xFFFFFF));
    // The first word's low half is where a load goes, the second word's high half is where a save
    // reads, and its low half is the byte count. Loading voice A at 0x800 puts it where the mix
    // accumulates; the next buffer command moves only the load address to 0x400.
    command((standin::kAudioBuffers << 24) | 0x800, (0x800u << 16) | bytes);
    command(standin::kAudioLoad << 24, 0x01000000u);  // voice A into the output buffer
    command((standin::kAudioBuffers << 24) | 0x400, (0x800u << 16) | bytes);
    command(standin::kAudioLoad << 24, 0x02000000u);  // voice B into the input buffer
    command((standin::kAudioMix << 24) | 0x4000, 0);
    command(standin::kAudioSave << 24, 0x03000000u);
    command(standin::kAudioEnd << 24, 0);

    ASSERT_EQ(run(task()), kRspExitFinished);
    const auto expected = model_mix(0x4000);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        ASSERT_EQ(guest::read_u16(rdram, kResult + 2 * i), expected[i]) << "sample " << i;
    }
    // The data image was loaded into DMEM below 0xF80 before the microcode ran.
    EXPECT_EQ(rsp_dmem_read_u32(0x000, 0) & 0xFF000000u, 0xA5000000u);

    // The scan is given no task, so it has to come after run(). It should find three segment
    // commands (7), two loads (4) and one save (6); the save is the third transfer, hence index 2.
    const auto scan = zovi::shell::scan_audio_commands(rdram, false);
    EXPECT_EQ(scan.histogram[7], 3u);
    EXPECT_EQ(scan.histogram[4], 2u);
    ASSERT_EQ(scan.transfer_count, 3u);
    EXPECT_EQ(scan.transfers[2].command, 6u);
    EXPECT_EQ(scan.transfers[2].guest_address, kResult & 0x1FFFFFFF);
    EXPECT_EQ(scan.transfers[2].dmem_address, 0x800u);
    EXPECT_EQ(scan.transfers[2].size, bytes);
}

TEST_F(AudioTaskTest, OtherTaskTypesAreSkippedAsFinished) {
    auto r = platform::testing::run_in_child([&] {
        OSTask t{};
        t.type = 4;
        RspMicrocodeFunction* fn = host_get_rsp_microcode(t);
        // _Exit ends the child at once and carries the verdict in the exit code: 0 for finished, 2
        // for another reason.
        std::_Exit(fn(rdram, 0) == kRspExitFinished ? 0 : 2);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "RSP nao-grafico temporariamente ignorado (tipo 4)\n");
}

TEST_F(AudioTaskTest, UnknownCommandEndsTheTaskWithReason3) {
    command(0x0F000000u, 0);
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, so that a failure still reaches GetCapturedStdout, which ends the
    // capture.
    EXPECT_EQ(run(task()), kRspExitUnhandledJumpTarget);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unhandled jump target 0x000F in microcode aspMain"), std::string::npos);
}

TEST_F(AudioTaskTest, DiagnosticsPrintTheirLines) {
    const std::uint32_t bytes = 16;
    command(standin::kAudioSegment << 24, 0x01000000u | (kVoiceA & 0xFFFFFF));
    command((standin::kAudioBuffers << 24) | 0x400, (0x400u << 16) | bytes);
    command(standin::kAudioLoad << 24, 0x01000000u);
    // Both buffer addresses are 0x400, so this writes the 16 loaded bytes back 16 bytes further
    // on, at 0x310010.
    command(standin::kAudioSave << 24, 0x01000010u);
    auto r = platform::testing::run_in_child([&] {
        // The microcode dump is written under a relative name, so the child moves to the temporary
        // directory first.
        ASSERT_EQ(::chdir(std::filesystem::temp_directory_path().c_str()), 0);
        setenv("VORNAK2_AUDIO_DIAGNOSTICS", "1", 1);
        run(task());
        // The second, identical run separates the two kinds of output: once-per-process lines
        // still count 1, per-task lines count 2.
        run(task());
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Once per process, then per task while detailed tracing lasts.
    const std::string& o = r.out;
    auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t p = o.find(s); p != std::string::npos; p = o.find(s, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[audio] OSTask boot=00000000/0 ucode=80200000/0 data=00302000/0 commands=00301000/32\n"), 1u);
    EXPECT_EQ(count("[audio] dispatch@0010:"), 1u);
    EXPECT_EQ(count("[audio] dumped runtime ucode at 80200000 to audio-ucode-runtime.bin\n"), 1u);
    EXPECT_EQ(count("[audio] ABI histogram: 4=1 6=1 7=1 8=1\n"), 2u);
    EXPECT_EQ(count("[audio] LOAD[0] rdram=00310000 dmem=0400 size=16 nonzero_before="), 2u);
    EXPECT_EQ(count("[audio] SAVE[1] rdram=00310010 dmem=0400 size=16 nonzero_before="), 2u);
    EXPECT_EQ(count("[audio] SAVE[1] after nonzero="), 2u);
    EXPECT_EQ(count("[audio] aspMain result=1 commands_nonzero="), 1u);
    // The child's chdir did not move this process, so the full path is needed.
    std::filesystem::remove(std::filesystem::temp_directory_path() / "audio-ucode-runtime.bin");
}

TEST_F(AudioTaskTest, CountingAndHooksStayInsideGuestMemory) {
    // The bytes are 01 00 01 00, so two of the four are nonzero.
    guest::write_u32(rdram, 0x80000000, 0x01000100u);
    EXPECT_EQ(zovi::shell::count_nonzero_guest_bytes(rdram, 0x80000000, 4), 2u);
    // Past the end of the usable memory nothing is read.
    EXPECT_EQ(zovi::shell::count_nonzero_guest_bytes(rdram, 0x1FFFFFFE, 0x10000), 0u);
    GuestContext ctx;
    init_guest_context(&ctx);
    // Both registers hold addresses outside guest memory. The hooks must still print them, with
    // zeros in place of what they would have read.
    ctx.r2 = 0xFFFFFFFFu;
    ctx.r4 = 0x7FFFFFF0u;
    auto r = platform::testing::run_in_child([&] {
        setenv("VORNAK2_AUDIO_DIAGNOSTICS", "1", 1);
        hook_trace_audio_pcm(rdram, &ctx);
        hook_trace_audio_open(rdram, &ctx);
        hook_trace_audio_decompress(rdram, &ctx);
        // Ten calls but eight expected lines: the player trace stops after eight.
        for (int i = 0; i < 10; ++i) hook_trace_audio_player(rdram, &ctx);
    });
    ASSERT_EQ(r.exit_code, 0);
    std::size_t players = 0;
    for (std::size_t p = r.out.find("[rax] player="); p != std::string::npos; p = r.out.find("[rax] player=", p + 1)) ++players;
    EXPECT_EQ(players, 8u);
    EXPECT_NE(r.out.find("[rax] pcm=FFFFFFFF peak=0 remaining=0\n"), std::string::npos);
    EXPECT_NE(r.out.find("[rax] open header=7FFFFFF0 rate=0 w0=00000000"), std::string::npos);
}

TEST_F(AudioTaskTest, PagingCopiesTheRecordsRomPageIntoTheWindow) {
    std::vector<std::uint8_t> rom(0x40000);
    // The pattern makes the page's first byte 7, which differs from untouched zero memory, and any
    // 256 neighbouring bytes are all different, so a shifted copy shows.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 31 + 7);
    zovi::set_rom_contents(std::vector<std::uint8_t>(rom));
    // Record at R: +4 size, +8 pointer to a page descriptor whose +8 holds the ROM offset.
    const std::uint32_t record = 0x80100000, descriptor = 0x80100100;
    guest::write_u32(rdram, descriptor + 8, 0x1000);
    guest::write_u32(rdram, record + 8, descriptor);
    struct Case { std::uint32_t dest, size, copied; };
    // The first case fits the window. The second would run to 0x910000 and is cut at 0x900000,
    // leaving 0x10000 bytes. The third starts outside the window, so nothing may be copied.
    const Case cases[] = {{0x00500000, 0x800, 0x800}, {0x008F0000, 0x20000, 0x10000}, {0x00300000, 0x800, 0}};
    for (const Case& c : cases) {
        guest::write_u32(rdram, record + 4, c.size);
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = record;
        ctx.r5 = c.dest;
        hook_trace_audio_paging(rdram, &ctx);
        if (c.copied == 0) {
            EXPECT_EQ(guest::read_u8(rdram, c.dest), 0) << std::hex << c.dest;
            continue;
        }
        EXPECT_EQ(guest::read_u8(rdram, c.dest), rom[0x1000]) << std::hex << c.dest;
        EXPECT_EQ(guest::read_u8(rdram, c.dest + c.copied - 1), rom[0x1000 + c.copied - 1]) << std::hex << c.dest;
        // Nothing past the end of the window: guest 0x900000 would land on offset 0x100000, the record.
        EXPECT_EQ(guest::read_u32(rdram, record + 4), c.size);
        EXPECT_EQ(guest::read_u32(rdram, record + 8), descriptor);
    }
    // The ROM contents are global and would otherwise stay set for later tests.
    zovi::set_rom_contents({});
}

}  // namespace
