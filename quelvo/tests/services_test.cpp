// The RSP task callbacks, retrace pacing and the VI setters' arithmetic, and the console-OS
// routines that need no running guest thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libzovi/src/base/guest_memory.h"
#include "platform/testing/child_process.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/console_os.h"
#include "quelvo/src/guest_routines.h"
#include "quelvo/src/rsp_support.h"
#include "quelvo/src/service_threads.h"

namespace {

using namespace quelvo;

// The constructor aborts because gtest's ASSERT macros cannot return from a constructor, and the
// tests write through rdram without checking it again.
struct Memory {
    GuestMemory memory;
    std::uint8_t* rdram;
    Memory() {
        if (!memory.allocate()) std::abort();
        rdram = memory.rdram();
    }
};

// Built on the first call and never deleted. The tests share one guest memory, so bytes written by
// one test are still there in the next, and each test must write what it later reads.
Memory& mem() {
    static Memory* m = new Memory();
    return *m;
}

TEST(RspTables, TellingValuesOfBothTables) {
    zovi::rsp_init_reciprocal_tables();
    const auto& t = zovi::rsp_reciprocal_tables();
    // The reciprocals fit 2 / (1 + entry / 512) with the leading 1 dropped: entry 256 gives
    // 1.3333, and a third of 0x10000 is 0x5555. Entry 0 would give a full 0x10000 and is held at
    // 0xFFFF. Among the inverse square roots, even and odd entries follow separate falling series,
    // 0x6A09 then 0x6955 against 0xFFFF then 0xFF00, so both parities are sampled.
    const struct {
        int entry;
        std::uint16_t reciprocal, inverse_sqrt;
    } cases[] = {{0, 0xFFFF, 0x6A09}, {1, 0xFF00, 0xFFFF}, {2, 0xFE01, 0x6955}, {3, 0xFD04, 0xFF00},
                 {256, 0x5555, 0x279A}, {510, 0x0080, 0x0040}, {511, 0x0040, 0x6A64}};
    // Both tables lie in one array, the inverse square roots 512 entries after the reciprocals, so
    // entry 1 is read at t[1] and t[513].
    for (const auto& c : cases) {
        EXPECT_EQ(t[c.entry], c.reciprocal) << c.entry;
        EXPECT_EQ(t[512 + c.entry], c.inverse_sqrt) << c.entry;
    }
}

// What the microcode saw when it ran.
std::uint8_t seen_dmem[zovi::kRspDmemSize];
// Kept at file scope, like exit_reason, because the lookup hands back a plain function pointer
// that cannot carry state of a test.
std::uint32_t seen_ucode = 0;
RspExitReason exit_reason = kRspExitFinished;

// Copies DMEM while the microcode is running, so the checks do not depend on what happens to it
// afterwards. The returned exit_reason is chosen by the test, which lets one function serve both
// the normal and the abnormal exit.
RspExitReason snapshot_microcode(std::uint8_t*, std::uint32_t ucode) {
    std::memcpy(seen_dmem, zovi::rsp_dmem(), sizeof(seen_dmem));
    seen_ucode = ucode;
    return exit_reason;
}
RspMicrocodeFunction* snapshot_lookup(const OSTask*) { return snapshot_microcode; }
RspMicrocodeFunction* no_microcode(const OSTask*) { return nullptr; }

TEST(RspTask, DataImageComesFromWhereTheConsoleReadsIt) {
    // 0x0A1234 is rounded down to 0x0A1230, and 0x450000 is read 0x700000 higher, at 0xB50000.
    // 0x780000 and 0xB21230 are read where they stand, so the move applies to part of the range
    // only.
    const struct {
        std::uint32_t ucode_data;
        std::uint32_t offset;  // where the image is read in guest memory
    } cases[] = {{0x000A1234, 0x0A1230}, {0x00B21230, 0xB21230}, {0x00450000, 0xB50000}, {0x00780000, 0x780000}};
    std::uint8_t* rdram = mem().rdram;
    zovi::set_rsp_microcode_callback(snapshot_lookup);
    for (const auto& c : cases) {
        // 13 is odd, so any 256 successive bytes are all different, and a copy that starts a few
        // bytes off fails the comparison below.
        for (std::uint32_t i = 0; i < 0xF80; ++i) guest::write_u8_at(rdram, c.offset + i, static_cast<std::uint8_t>(i * 13 + c.offset));
        // Bytes the task load leaves alone keep what the previous task left.
        std::memset(zovi::rsp_dmem() + 0xF80, 0xA5, 0x40);
        OSTask task{};
        task.type = 2;
        task.ucode = 0x80321000;
        task.ucode_data = c.ucode_data;
        task.data = 0x80123450;
        // Stops the test on failure, since the snapshot would otherwise still hold the previous
        // row's data.
        ASSERT_TRUE(zovi::run_rsp_microcode(rdram, &task));
        EXPECT_EQ(seen_ucode, 0x80321000u);
        for (std::uint32_t i = 0; i < 0xF80; ++i) {
            // DMEM is held as little-endian host words, so the console's byte i sits at i ^ 3:
            // byte 0 is found at index 3, byte 5 at index 6.
            ASSERT_EQ(seen_dmem[i ^ 3], static_cast<std::uint8_t>(i * 13 + c.offset)) << std::hex << c.ucode_data << " byte " << i;
        }
        // The task record fills the last 0x40 bytes of DMEM as a plain copy with no byte swap,
        // which is why its ucode field can be read back below as a host word at 0xFC0 + 0x10.
        EXPECT_EQ(std::memcmp(seen_dmem + 0xFC0, &task, sizeof(task)), 0);
        std::uint32_t ucode_word;
        std::memcpy(&ucode_word, seen_dmem + 0xFD0, 4);
        EXPECT_EQ(ucode_word, task.ucode);
        for (std::uint32_t i = 0xF80; i < 0xFC0; ++i) EXPECT_EQ(seen_dmem[i], 0xA5) << i;
    }
}

TEST(RspTask, MissingMicrocodeAndAbnormalExitsAreReportedAsFailures) {
    OSTask task{};
    task.type = 2;
    zovi::set_rsp_microcode_callback(no_microcode);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zovi::run_rsp_microcode(mem().rdram, &task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No registered RSP ucode for 2 (returned `nullptr`)\n");

    zovi::set_rsp_microcode_callback(snapshot_lookup);
    // The value of this exit reason is the 3 in the expected line; the 2 in both lines is the
    // task's type.
    exit_reason = kRspExitUnhandledJumpTarget;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(zovi::run_rsp_microcode(mem().rdram, &task));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 3\n");
    // exit_reason outlives the test, and the data image test needs a normal exit if it runs after
    // this one.
    exit_reason = kRspExitFinished;
}

TEST(RetracePacing, DeadlinesStayContinuousAcrossARateChange) {
    // A deadline is the retrace number divided by the rate. Number 600 at 60 Hz falls at 10
    // seconds, and so does its rescaled number 1200 at 120 Hz, so a rate change does not move the
    // clock.
    EXPECT_EQ(retrace_deadline(60, 60), std::chrono::seconds(1));
    EXPECT_EQ(rescale_retrace_number(600, 60, 120), 1200u);
    EXPECT_EQ(retrace_deadline(1200, 120), std::chrono::seconds(10));
    EXPECT_EQ(rescale_retrace_number(1200, 120, 60), 600u);
    // Nothing to rescale before the first retrace or without a change.
    EXPECT_EQ(rescale_retrace_number(0, 60, 120), 0u);
    // An old rate of 0 means that no rate was in force; the number is kept instead of being
    // divided by zero.
    EXPECT_EQ(rescale_retrace_number(7, 0, 120), 7u);
    EXPECT_EQ(rescale_retrace_number(7, 60, 60), 7u);
    // A sixtieth of a second is 16666.67 microseconds, and the fraction is cut off, not rounded.
    EXPECT_EQ(retrace_deadline(1, 60), std::chrono::microseconds(16666));
}

TEST(ViSetters, SpecialFeatureBitsEditTheControlWordInOrder) {
    // Feature 0x80 takes only the 0x0300 bits from this word, and 0x3216 & 0x0300 is 0x0200.
    // Without a mode there is nothing to bring back, so the same feature then only clears 0x10000.
    const std::uint32_t mode_control = 0x3216;
    // Features come in pairs, a set bit followed by its clear bit, applied from low to high so
    // that the clear wins: 0x03 sets 0x0008 and removes it again. With 0xC0 on 0x0300, 0x40 first
    // swaps 0x0300 for 0x10000, then 0x80 drops 0x10000 and restores the mode's 0x0200.
    const struct {
        std::uint32_t control, features;
        bool has_mode;
        std::uint32_t expected;
    } cases[] = {
        {0x0000, 0x01, true, 0x0008},  {0x0008, 0x02, true, 0x0000},    {0x0000, 0x03, true, 0x0000},
        {0x0000, 0x04, true, 0x0004},  {0x0004, 0x08, true, 0x0000},    {0x0000, 0x10, true, 0x0010},
        {0x0010, 0x20, true, 0x0000},  {0x0300, 0x40, true, 0x10000},   {0x10000, 0x80, true, 0x0200},
        {0x10000, 0x80, false, 0x0000}, {0x0300, 0xC0, true, 0x0200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_special_features(c.control, c.features, c.has_mode ? &mode_control : nullptr), c.expected)
            << std::hex << c.control << " " << c.features;
    }
}

TEST(ViSetters, FramebufferAddressesAndTheRegistersOfAMode) {
    // Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits. Those from 0x00400000 to
    // 0x008FFFFF move up by 0x700000, and the rows just outside both ends of that range,
    // 0x003FFFFF and 0x00900000, stay as they are, as does 0xC0000000.
    const struct {
        std::uint32_t address, physical;
    } cases[] = {{0x80700000, 0x700000}, {0xA0100000, 0x100000}, {0xBFFFFFFF, 0x1FFFFFFF}, {0x00400000, 0x00B00000},
                 {0x008FFFFF, 0x00FFFFFF}, {0x00900000, 0x00900000}, {0x003FFFFF, 0x003FFFFF}, {0xC0000000, 0xC0000000}};
    for (const auto& c : cases) EXPECT_EQ(translate_framebuffer_address(c.address), c.physical) << std::hex << c.address;

    // Before the game starts the two built-in framebuffers alternate behind the default mode.
    ViRegisters regs{};
    regs[4] = 0x1234;  // the current line is never written
    compute_vi_registers(regs, 0x311E, default_video_mode(), 0x80700000);
    // The whole array is compared, so a stray write to any register fails here, not only a wrong
    // origin. The origin in regs[1] is 0x700000 plus the mode's 0x280.
    EXPECT_EQ(regs, (ViRegisters{0x311E, 0x700280, 0x140, 0x2, 0x1234, 0x3E52239, 0x20D, 0xC15, 0xC150C15,
                                           0x6C02EC, 0x2501FF, 0xE0204, 0x200, 0x400}));
    compute_vi_registers(regs, 0x311E, default_video_mode(), 0x80725800);
    EXPECT_EQ(regs[1], 0x725800u + 0x280u);
}

TEST(GuestRoutines, SticksLandOnTheOctagonalGate) {
    // Full deflection on one axis gives 82 and 2.0 is clamped to it. On the diagonal, 0.7071 * 82
    // would be 58, but the gate's corner stretches it to 69. Signs are kept on both axes.
    const struct {
        float x, y;
        int stick_x, stick_y;
    } cases[] = {{1.0f, 0.0f, 82, 0}, {0.7071f, 0.7071f, 69, 69}, {0.5f, 0.0f, 41, 0}, {0.0f, -1.0f, 0, -82},
                 {-1.0f, 0.0f, -82, 0}, {2.0f, 0.0f, 82, 0}, {0.0f, 0.0f, 0, 0}};
    for (const auto& c : cases) {
        std::int8_t x = 0, y = 0;
        map_stick(c.x, c.y, x, y);
        EXPECT_EQ(x, c.stick_x) << c.x << "," << c.y;
        EXPECT_EQ(y, c.stick_y) << c.x << "," << c.y;
    }
}

// The host callbacks are plain function pointers without a context argument, so what they report
// is set through file variables.
std::size_t frames_queued = 0;
std::size_t frames_remaining() { return frames_queued; }
std::uint64_t device_info = 0;
// Answers for controller 1 only; the zero for the others reads as nothing connected.
std::uint64_t connected(int controller) { return controller == 1 ? device_info : 0; }

TEST(GuestRoutines, AudioStatusCountsTheQueueAgainstOneFrame) {
    zovi::AudioCallbacks audio{};
    audio.get_frames_remaining = frames_remaining;
    set_audio_callbacks(audio);
    set_audio_frequency(48000);
    // At 48000 Hz a sixtieth of a second is 800 frames. The rows 712 and 713 pin the point where
    // the status changes to a single frame, somewhat below that.
    const struct {
        std::size_t frames;
        std::uint64_t v0;
    } cases[] = {{600, 0}, {800, 0x80000000u}, {0, 0}, {712, 0}, {713, 0x80000000u}};
    for (const auto& c : cases) {
        frames_queued = c.frames;
        GuestContext ctx{};
        guest_ai_get_status(mem().rdram, &ctx);
        // r2 is 64 bits wide and is compared in full, so the status bit must arrive as 0x80000000
        // without sign extension.
        EXPECT_EQ(ctx.r2, c.v0) << c.frames;
    }
    set_audio_callbacks(zovi::AudioCallbacks{});
    EXPECT_EQ(get_audio_remaining_bytes(), 0u);  // 100 bytes without a host counter, less than a frame
}

TEST(GuestRoutines, ControllerStatusFollowsTheDeviceReport) {
    std::uint8_t* rdram = mem().rdram;
    // Puts the routines back to the state before initialisation, which the first check below
    // relies on if another test has already initialised the controllers.
    reset_guest_routines_for_tests();
    zovi::InputCallbacks input{};
    input.get_connected_device_info = connected;
    set_input_callbacks(input);
    const std::uint32_t status = 0x80200000;
    // Before the controllers are initialised nothing is written.
    guest::write_u32_at(rdram, 0x200004, 0xCAFEF00D);
    get_controller_status(rdram, status);
    EXPECT_EQ(guest::read_u32_at(rdram, 0x200004), 0xCAFEF00Du);

    // The low word of the report is the kind of device, and bit 32 adds the status bit. With a low
    // word of 0 only the error byte is written: 0xCAFEF00D becomes 0xCAFEF008, hence the type
    // 0xCAFE and status 0xF0 in the last row.
    const struct {
        std::uint64_t info;
        std::uint16_t type;
        std::uint8_t status, error;
    } cases[] = {{1 | (std::uint64_t{1} << 32), 5, 1, 0}, {1, 5, 0, 0}, {2, 0, 0, 0}, {std::uint64_t{1} << 32, 0xCAFE, 0xF0, 8}};
    for (const auto& c : cases) {
        device_info = c.info;
        // Each controller has four bytes, so controller 1 starts at 0x200004. The pattern is
        // written again for each row because the row before has overwritten it.
        guest::write_u32_at(rdram, 0x200004, 0xCAFEF00D);
        const std::uint8_t pattern = init_controllers(rdram, status);
        EXPECT_EQ(guest::read_u16_at(rdram, 0x200004), c.type) << c.info;
        EXPECT_EQ(guest::read_u8_at(rdram, 0x200006), c.status) << c.info;
        EXPECT_EQ(guest::read_u8_at(rdram, 0x200007), c.error) << c.info;
        EXPECT_EQ(guest::read_u8_at(rdram, 0x200003), 8) << "controller 0 never answers";
        // Bit n stands for controller n, so controller 1 alone gives 1 << 1, or 0x02.
        EXPECT_EQ(pattern, c.error == 0 ? 0x02 : 0x00);
    }
    set_input_callbacks(zovi::InputCallbacks{});
}

TEST(GuestRoutines, SendsToQueueZeroAreRefused) {
    reset_guest_routines_for_tests();
    GuestContext ctx{};
    ctx.r4 = 0;
    ctx.r5 = 0x1234;
    ctx.r6 = 1;
    ::testing::internal::CaptureStderr();
    guest_send_message(mem().rdram, &ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[mesg] ignored send to null queue, msg=00001234 flags=1\n");
    // The result is -1 sign-extended to the full 64-bit register; 0xFFFFFFFF alone would not pass.
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFFull);
}

TEST(GuestRoutines, AudioBuffersOutsideGuestMemoryAreSkipped) {
    reset_guest_routines_for_tests();
    ::testing::internal::CaptureStderr();
    // 0x9FFFFF00 + 0x200 ends at 0xA0000100, past the end of the segment. Ten calls here and one
    // at another address show that the limit of 8 lines is shared: counted per address, there
    // would be 9.
    for (int i = 0; i < 10; ++i) queue_audio_samples(mem().rdram, 0x9FFFFF00u, 0x200);
    queue_audio_samples(mem().rdram, 0x00400000u, 0x200);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // The search restarts one character after the last match, since starting at the match itself
    // would find it again for ever.
    for (std::size_t at = err.find("[audio]"); at != std::string::npos; at = err.find("[audio]", at + 1)) ++lines;
    EXPECT_EQ(lines, 8u) << err;  // capped
    EXPECT_NE(err.find("[audio] buffer at 9FFFFF00 (512 bytes) lies outside guest memory; skipped\n"), std::string::npos);
}

TEST(GuestRoutines, RecordsOutsideGuestMemoryEndWithOneLine) {
    // The lambdas capture nothing, so they convert to plain function pointers. Sizes in the record
    // lines are hexadecimal, unlike the 512 of the audio line: 9FFFFFE0 + 0x40 ends at A0000020.
    const struct {
        void (*call)(std::uint8_t* rdram);
        const char* line;
    } cases[] = {
        {[](std::uint8_t* rdram) { submit_rsp_task(rdram, 0x9FFFFFE0); },
         "[quelvo] guest record at 9FFFFFE0 (40 bytes) lies outside guest memory\n"},
        {[](std::uint8_t* rdram) { submit_rsp_task(rdram, 0x00100000); },
         "[quelvo] guest record at 00100000 (40 bytes) lies outside guest memory\n"},
        {[](std::uint8_t* rdram) { submit_rsp_task(rdram, 0x80100002); }, "[rsp] task at 80100002 is not word aligned\n"},
        {[](std::uint8_t* rdram) { vi_set_mode(rdram, 0x9FFFFFC0); },
         "[quelvo] guest record at 9FFFFFC0 (50 bytes) lies outside guest memory\n"},
        {[](std::uint8_t* rdram) {
             // Must come first: before initialisation get_controller_status returns without
             // writing, and the bad address would go unnoticed.
             init_controllers(rdram, 0x80200000);
             get_controller_status(rdram, 0x9FFFFFF8);
         },
         "[quelvo] guest record at 9FFFFFF8 (10 bytes) lies outside guest memory\n"},
    };
    for (const auto& c : cases) {
        // Each call ends its process with exit code 1, so it runs in a child to keep the test
        // program alive. The exact comparison of stderr also proves that nothing else was printed.
        const auto r = platform::testing::run_in_child([&] { c.call(mem().rdram); });
        EXPECT_EQ(r.exit_code, 1) << c.line;
        EXPECT_EQ(r.err, c.line);
    }
}

}  // namespace
