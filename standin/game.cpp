// The stand-in game's translated-style functions: each takes guest memory and the register record,
// passes arguments in a0-a3 (and on the guest stack), and calls the console-OS routines directly
// as the translated code calls the size-0 entries of its function table.
#include "standin/game.h"

#include <atomic>
#include <vector>

#include "libzovi/src/runtime/saves.h"

#include "patches/fault_repairs.h"
#include "quelvo/src/guest_routines.h"
#include "quelvo/src/threads.h"
#include "standin/patch_sites.h"
#include "standin/rom_functions.h"
#include "standin/rom_layout.h"
#include "standin/scene.h"

namespace standin {
namespace {

// Plays a whole game in miniature through guest memory: boot starts an idle thread, which starts
// the main thread, which creates the queues and then the graphics and audio threads. Each retrace
// message drives one pass of the main loop, which polls controllers, runs the frame's work and
// posts a frame message to graphics. Audio runs on its own queue, so the two meet only at the RSP,
// which a one-message token queue hands to one of them at a time. The chosen fault is read once by
// boot and once by main, so it has to be set before the runtime starts the game.
std::atomic<Fault> fault{Fault::None};

constexpr std::int32_t kBlock = 1;
constexpr std::int32_t kNoBlock = 0;

// Threads: record, id, entry, stack top, priority.
struct ThreadSpec {
    std::uint32_t record;
    std::int32_t id;
    std::uint32_t entry;
    // The guest stack grows downwards, so this is the high end. The four tops below lie 0x2000
    // bytes apart, and a thread using more than that would run into its neighbour's stack.
    std::uint32_t stack_top;
    std::int32_t priority;
};
constexpr ThreadSpec kIdle{0x80110000, 1, kIdleThreadEntry, 0x80362000, 0};
constexpr ThreadSpec kMain{0x80110100, 3, kMainThreadEntry, 0x80364000, 10};
constexpr ThreadSpec kGfx{0x80110200, 4, kGfxThreadEntry, 0x80366000, 11};
// Audio has the highest priority, above graphics at 11, main at 10 and idle at 0, so a due audio
// buffer is served before frame work.
constexpr ThreadSpec kAudio{0x80110300, 5, kAudioThreadEntry, 0x80368000, 12};

// Message queues and their buffers.
struct QueueSpec {
    std::uint32_t queue;
    std::uint32_t buffer;
    // Capacity in messages of 4 bytes each. The buffers from 0x80119800 on are 0x20 bytes apart,
    // so a count above 8 there would overrun the next queue's buffer.
    std::uint32_t count;
};
constexpr QueueSpec kMainQ{kMainQueue, 0x80118000, 8};
constexpr QueueSpec kSiQ{0x80119000, 0x80119800, 1};
constexpr QueueSpec kPiQ{0x80119040, 0x80119820, 1};
constexpr QueueSpec kSpQ{0x80119080, 0x80119840, 2};
constexpr QueueSpec kDpQ{0x801190C0, 0x80119860, 2};
constexpr QueueSpec kGfxQ{0x80119100, 0x80119880, 2};
constexpr QueueSpec kAudioQ{0x80119140, 0x801198A0, 4};
constexpr QueueSpec kTokenQ{0x80119180, 0x801198C0, 1};  // whoever holds the message may use the RSP

// Where each thread receives its messages (below the game's records at 0x8011C000, clear of the
// main camera's record).
constexpr std::uint32_t kMainSlot = 0x8011C020, kGfxSlot = 0x8011C024, kAudioSlot = 0x8011C028;

// Messages.
constexpr std::uint32_t kMsgVi = 1, kMsgSi = 2, kMsgPi = 3, kMsgSp = 4, kMsgDp = 5, kMsgAi = 6, kMsgFrame = 7;

// Registers are 64 bits wide and hold 32-bit values sign-extended, as on MIPS: 0x80110000 becomes
// 0xFFFFFFFF80110000, while 0x00202000 is unchanged.
std::uint64_t sign_extend(std::uint32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }

// The calling convention of the translated code: a0-a3 in r4-r7, the return address in r31, the
// result in v0.
struct Guest {
    std::uint8_t* rdram;
    GuestContext* ctx;
    // Entry address of the running function, needed only to form a plausible return address for
    // the calls it makes.
    std::uint32_t self;

    // Writes all four argument registers on every call, so arguments left out arrive as 0 and
    // earlier values of a0-a3 are lost. Other registers pass through untouched, which lets a
    // caller preload f12 or v0. The result is the low half of v0.
    std::uint32_t call(TranslatedFunction* f, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                       std::uint32_t a3 = 0) {
        ctx->r4 = sign_extend(a0);
        ctx->r5 = sign_extend(a1);
        ctx->r6 = sign_extend(a2);
        ctx->r7 = sign_extend(a3);
        // The return address is a point 0x40 bytes into the caller, for example 0x00202040 for the
        // main thread.
        ctx->r31 = sign_extend(self + 0x40);
        f(rdram, ctx);
        return static_cast<std::uint32_t>(ctx->r2);
    }

    std::uint32_t sp() const { return static_cast<std::uint32_t>(ctx->r29); }
    void w32(std::uint32_t address, std::uint32_t value) { guest::write_u32(rdram, address, value); }
    void w16(std::uint32_t address, std::uint16_t value) { guest::write_u16(rdram, address, value); }
    std::uint32_t r32(std::uint32_t address) const { return guest::read_u32(rdram, address); }
    std::uint16_t r16(std::uint32_t address) const { return guest::read_u16(rdram, address); }
    std::uint8_t r8(std::uint32_t address) const { return guest::read_u8(rdram, address); }

    // The convention has room for four register arguments, so the stack top and priority travel as
    // the fifth and sixth at sp+16 and sp+20, above the 16 bytes kept for a0-a3. The stack pointer
    // is lowered first so that these words don't overwrite the caller's frame.
    void create_thread(const ThreadSpec& t) {
        ctx->r29 -= 0x20;
        w32(sp() + 16, t.stack_top);
        w32(sp() + 20, static_cast<std::uint32_t>(t.priority));
        call(guest_create_thread, t.record, static_cast<std::uint32_t>(t.id), t.entry, 0);
        ctx->r29 += 0x20;
    }
    void start_thread(const ThreadSpec& t) { call(guest_start_thread, t.record); }
    void create_queue(const QueueSpec& q) { call(guest_create_message_queue, q.queue, q.buffer, q.count); }
    // Waits for a message, which the OS routine stores at the slot in guest memory, and reads it
    // back from there. Each thread passes its own slot, because a shared one could be overwritten
    // by another thread between the store and the read.
    std::uint32_t recv(const QueueSpec& q, std::uint32_t slot) {
        call(guest_recv_message, q.queue, slot, kBlock);
        return r32(slot);
    }
    std::int32_t send(const QueueSpec& q, std::uint32_t message, std::int32_t flags) {
        return static_cast<std::int32_t>(call(guest_send_message, q.queue, message, static_cast<std::uint32_t>(flags)));
    }
};

// ---- functions of the other sections ------------------------------------------------------------

void func_80000480(std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4 * 3; }
// The sum is cut to 32 bits before it is extended, as a 32-bit MIPS add does; the call check
// passes 40 and 2 and expects 42.
void func_002C22D8(std::uint8_t*, GuestContext* ctx) { ctx->r2 = sign_extend(static_cast<std::uint32_t>(ctx->r4 + ctx->r5)); }
void func_00400000(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 0x77; }
void func_0043C000(std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4 ^ 0x5A; }

// A guest jump table: four cases and the range check of the translated switch.
void func_00205000(std::uint8_t*, GuestContext* ctx) {
    // Only the low 32 bits select the case, so a negative index counts as a huge one and lands in
    // the default. Index 2 gives 0x30; the out-of-range fault passes 9.
    switch (static_cast<std::uint32_t>(ctx->r4)) {
        case 0: ctx->r2 = 0x10; break;
        case 1: ctx->r2 = 0x20; break;
        case 2: ctx->r2 = 0x30; break;
        case 3: ctx->r2 = 0x40; break;
        default: switch_error("func_00205000", 0x00205010, 0x80123400);
    }
}

// ---- the main thread -----------------------------------------------------------------------------

void write_records(Guest& g) {
    for (std::uint32_t i = 0; i < 20; ++i) g.w32(kVideoMode + 4 * i, kGameVideoMode[i]);
    // Controller records are 6 bytes long, so this marks the button halfwords at offsets 6 and 18.
    // The marker stays visible in the display list's colour until something writes those records.
    for (std::uint32_t i : {1u, 3u}) g.w16(kControllerData + 6 * i, kUntouchedButtons);
    for (std::uint32_t i = 0; i < kAudioBufferBytes / 2; ++i) g.w16(kAudioSource + 2 * i, static_cast<std::uint16_t>(pcm_sample(i)));
    for (std::uint32_t i = 0; i < 0xF80; ++i) guest::write_u8(g.rdram, kAudioUcodeData + i, ucode_data_byte(i));
    // Both words are read back later as a running count and a result, so they must start from 0
    // before the main loop begins.
    g.w32(kDmaCount, 0);
    g.w32(kChecks, 0);
    write_patch_records(g.rdram);
}

// Runs once, in the fourth retrace. Each check that holds sets its own bit, and the word is stored
// only at the end, so a run that stops midway leaves 0 there.
void once_each_checks(Guest& g) {
    std::uint32_t passed = 0;
    // Indirect calls through the lookup, into the boot section and into another section.
    g.call(get_function(kIndirectTarget), 14);
    const std::uint32_t tripled = static_cast<std::uint32_t>(g.ctx->r2);
    // The first call turned 14 into 42 in the boot section; the second must find its function in a
    // different section by guest address.
    if (tripled == 42 && g.call(get_function(0x2C22D8), 40, 2) == 42) passed |= kCheckIndirectCall;
    if (g.call(func_00205000, 2) == 0x30) passed |= kCheckJumpTable;

    // A page of the game's page table: guard word set, virtual page pair 0x12 -> pool page 5.
    g.w32(0x80121318, 0x001205FF);
    // The guard word has to be set for the entry to take effect, and the check below clears it
    // again to prove that.
    g.w32(0x80121374, 0xFFFFFFFF);
    g.w32(0x00012344, 0xC0FFEE01);
    // The word was written at virtual 0x12344 and must turn up at RDRAM offset 0x137344, both in
    // raw memory and through the cached segment. The low 12 bits, 0x344, are the same on both
    // sides.
    const bool mapped = guest::read_u32_at(g.rdram, 0x137344) == 0xC0FFEE01 && g.r32(0x80137344) == 0xC0FFEE01;
    g.w32(0x80121374, 0);
    // With the guard word cleared, the same virtual address must no longer lead to the stored
    // word. Without this second half, a translation that ignored the guard would pass.
    if (mapped && g.r32(0x00012344) != 0xC0FFEE01) passed |= kCheckPageTable;

    // The mapped window and the code that runs in it.
    g.w32(0x00450010, 0xB10CB10C);
    // The word stored at 0x00450010 must lie at RDRAM offset 0xB50010, that is 0x700000 higher.
    // Then one function from each overlay is called: the first returns 0x77, the second returns
    // 0x5A ^ 0x5A = 0.
    if (guest::read_u32_at(g.rdram, 0xB50010) == 0xB10CB10C && g.call(get_function(kWindowFunction)) == 0x77 &&
        g.call(get_function(0x43C000), 0x5A) == 0) {
        passed |= kCheckWindow;
    }
    g.w32(kChecks, passed);
}

// None and NoIdleThread fall to the default and do nothing here; the latter takes effect in the
// boot function and in the main thread's start-up.
void commit_fault(Guest& g, Fault f) {
    switch (f) {
        case Fault::UnregisteredCall:
            // A call through v0, watched by the indirect-call check before the lookup ends the run.
            g.ctx->r2 = sign_extend(kUnregistered);
            // The hook looks at the target in v0, so the register is loaded first, just as
            // translated code would have it before an indirect call.
            hook_check_indirect_call(g.rdram, g.ctx);
            g.call(get_function(kUnregistered));
            break;
        case Fault::JumpTableOutOfRange: g.call(func_00205000, 9); break;
        case Fault::Break: do_break(0x00202040);
        // Bit 0 is added to the current status and the other bits are kept, so this bit is the
        // only difference the runtime sees.
        case Fault::StatusChange: cop0_status_write(g.ctx, g.ctx->status | 1u); break;
        default: break;
    }
}

// Copies the next ROM data block to its own slot of the buffer and wraps round after the last one.
// The count is raised only after the PI message has arrived, so a reader that sees n knows n
// transfers have finished.
void fetch_rom_block(Guest& g) {
    const std::uint32_t n = g.r32(kDmaCount);
    const std::uint32_t block = n % kDataBlockCount;
    // Cartridge ROM starts at 0x10000000 on the PI bus, so the block's ROM offset is added to that
    // base.
    g.call(guest_pi_raw_dma, 0, 0x10000000u + kDataBlockOffset + block * kDataBlockSize, kDmaBuffer + block * kDataBlockSize,
           kDataBlockSize);
    g.recv(kPiQ, kMainSlot);
    g.w32(kDmaCount, n + 1);
}

// Builds the record in guest memory, then has the save routine copy it to offset 0, replacing the
// previous record. Record 2, for example, is 0x56534156, 2, 0x5A5A0002, 0xC0DE0002. The count is
// written last, once the save call has returned.
void save_progress(Guest& g, std::uint32_t record) {
    for (std::uint32_t w = 0; w < kSaveRecordBytes / 4; ++w) g.w32(kSaveRecord + 4 * w, save_record_word(record, w));
    g.call(func_00206000, kSaveRecord, 0, kSaveRecordBytes);
    g.w32(kSaveCount, record);
}

void func_00202000(std::uint8_t* rdram, GuestContext* ctx) {
    Guest g{rdram, ctx, kMainThreadEntry};
    ctx->r29 -= 0x40;
    // Done before any worker thread exists, because audio reads the PCM source and graphics reads
    // the controller records as soon as they run.
    write_records(g);
    // Queues must exist before events are bound to them and before the workers wait on them.
    for (const QueueSpec& q : {kMainQ, kSiQ, kPiQ, kSpQ, kDpQ, kGfxQ, kAudioQ, kTokenQ}) g.create_queue(q);
    // Puts the single token into circulation. Without it, the first task of either worker would
    // wait forever.
    g.send(kTokenQ, 0, kNoBlock);
    // Numbers 4, 5, 6, 8 and 9 are the console OS events for SP, SI, AI, PI and DP. Each goes to
    // the queue of whoever waits for that device.
    g.call(guest_set_event_message, 4, kSpQ.queue, kMsgSp);
    g.call(guest_set_event_message, 5, kSiQ.queue, kMsgSi);
    g.call(guest_set_event_message, 6, kAudioQ.queue, kMsgAi);
    g.call(guest_set_event_message, 8, kPiQ.queue, kMsgPi);
    g.call(guest_set_event_message, 9, kDpQ.queue, kMsgDp);
    g.call(guest_vi_set_mode, kVideoMode);
    g.call(guest_vi_set_special_features, 0x42);
    const float scale = 1.0f;
    // The scale is a float argument and goes in f12. The call helper leaves floating-point
    // registers alone, so setting it just beforehand is enough.
    __builtin_memcpy(&ctx->f12, &scale, 4);
    g.call(guest_vi_set_x_scale);
    // The interval of 1 asks for a message on every retrace; this message paces the loop below.
    g.call(guest_vi_set_event, kMainQueue, kMsgVi, 1);
    g.call(guest_controller_init, kSiQ.queue, kControllerPattern, kControllerStatus);

    const Fault f = fault.load();
    // Without an idle thread, the main thread runs alone. Frame messages are then posted to a
    // queue nobody empties, which is harmless to the loop because those sends don't block.
    if (f != Fault::NoIdleThread) {
        g.create_thread(kGfx);
        g.start_thread(kGfx);
        g.create_thread(kAudio);
        g.start_thread(kAudio);
    }

    for (std::uint32_t retrace = 0;; ++retrace) {
        g.recv(kMainQ, kMainSlot);
        g.call(guest_controller_start_read);
        // The read runs in the background, so its data may be fetched only after the SI message.
        // Taking the message also empties the one-slot queue for the next transfer.
        g.recv(kSiQ, kMainSlot);
        g.call(guest_controller_get_read_data, kControllerData);
        // True at retraces 0, 30, 60 and so on. The query starts only after the read above has
        // completed, since both report on the same queue.
        if (retrace % 30 == 0) {
            g.call(guest_controller_start_query);
            g.recv(kSiQ, kMainSlot);
            g.call(guest_controller_get_status, kControllerStatus);
        }
        // Fetches at retraces 5, 25, 45 and so on, one block each time.
        if (retrace % 20 == 5) fetch_rom_block(g);
        if (retrace == 7) {
            // One serial transfer of the game's own: a block with one command, answered on the SI queue.
            const std::uint8_t block[8] = {0xFF, 0x01, 0x04, 0x01, 0, 0, 0, 0xFE};
            // The block is 64 bytes long; the bytes after the eight of the command are cleared so
            // that nothing left in memory is taken as a further command.
            for (std::uint32_t i = 0; i < 64; ++i) guest::write_u8(rdram, 0x8011C240 + i, i < 8 ? block[i] : 0);
            g.call(func_0029A080, 0, 0x8011C240);
            // This message must be consumed here. If it were left in the queue, the next
            // controller read would take it for its own completion and fetch its data too early.
            g.recv(kSiQ, kMainSlot);
        }
        // Called directly rather than through the helper, so it sees the registers as the last OS
        // call left them and loads the ones it needs itself.
        func_00288C80(rdram, ctx);
        if (retrace == 3) {
            // Comes before the checks, so a fault that ends the process leaves the checks word at
            // 0.
            if (f != Fault::None) commit_fault(g, f);
            once_each_checks(g);
        }
        if (retrace == 6) save_progress(g, 1);
        if (retrace == 12) save_progress(g, 2);
        // Doesn't block: when graphics is two frames behind and its queue is full, this frame is
        // dropped rather than stalling the retrace loop.
        g.send(kGfxQ, kMsgFrame, kNoBlock);
    }
}

// ---- the graphics thread -------------------------------------------------------------------------

std::uint32_t controller_colour(const Guest& g, std::uint32_t index) {
    const std::uint32_t record = kControllerData + 6 * index;
    // Packs the buttons into the upper half and the two stick bytes below them: buttons 0x8000
    // with stick bytes 0x10 and 0xF0 give 0x800010F0.
    return (std::uint32_t{g.r16(record)} << 16) | (std::uint32_t{g.r8(record + 2)} << 8) | g.r8(record + 3);
}

void build_display_list(Guest& g, std::uint32_t frame) {
    const std::uint32_t bytes = build_scene_display_list(
        g.rdram, display_list_address(frame), frame, kFramebuffers[frame % 2], controller_colour(g, 0), controller_colour(g, 2),
        (std::uint32_t{g.r16(kControllerData + 6)} << 16) | g.r16(kControllerData + 18));
    // Stops the build if one of the header's colour offsets is changed alone, since readers use
    // them to find the commands in the list.
    static_assert(kFillColourCommand == 0x10 && kPrimColourCommand == 0x28 && kEnvColourCommand == 0x30);
    (void)bytes;
}

// Fills the 64-byte OS task record. The microcode text and its size are words 4 and 5, the
// microcode data and its size words 6 and 7, and the command list and its size words 12 and 13;
// type 1 is graphics and 2 is audio.
void write_task(Guest& g, std::uint32_t task, std::uint32_t type, std::uint32_t ucode, std::uint32_t ucode_data,
                std::uint32_t data, std::uint32_t data_size) {
    const std::uint32_t words[16] = {type, 0, 0, 0, ucode, 0x1000, ucode_data, 0x800, 0, 0, 0, 0, data, data_size, 0, 0};
    for (std::uint32_t i = 0; i < 16; ++i) g.w32(task + 4 * i, words[i]);
}

// Takes the RSP, runs the task and waits for its SP event.
void run_rsp_task(Guest& g, std::uint32_t task, std::uint32_t slot) {
    // Waits while the other thread holds the token. Both threads receive SP events from the same
    // queue, so without the token one could take the other's completion. The token is not given
    // back here: the caller must send it when it is done.
    g.recv(kTokenQ, slot);
    g.call(guest_sp_task_start, task);
    g.recv(kSpQ, slot);
}

void func_00203000(std::uint8_t* rdram, GuestContext* ctx) {
    Guest g{rdram, ctx, kGfxThreadEntry};
    ctx->r29 -= 0x40;
    for (std::uint32_t frame = 0;; ++frame) {
        g.recv(kGfxQ, kGfxSlot);
        build_display_list(g, frame);
        // The list address and the framebuffer both follow the frame's parity, so the task draws
        // from the list just built, not from the previous frame's.
        write_task(g, kGfxTask, 1, kSceneUcodeText, kSceneUcodeData, display_list_address(frame), kDisplayListBytes);
        run_rsp_task(g, kGfxTask, kGfxSlot);
        // The token is kept until the DP event too, so no audio task starts while this frame is
        // still being drawn.
        g.recv(kDpQ, kGfxSlot);
        // Doesn't actually have to wait, since the only token is in this thread's hands and the
        // queue is therefore empty.
        g.send(kTokenQ, 0, kBlock);
        // Shown only after the DP event, so an unfinished picture is not displayed. The index
        // matches the one the display list was built with.
        g.call(guest_vi_swap_buffer, kFramebuffers[frame % 2]);
    }
}

// ---- the audio thread ----------------------------------------------------------------------------

void func_00204000(std::uint8_t* rdram, GuestContext* ctx) {
    Guest g{rdram, ctx, kAudioThreadEntry};
    ctx->r29 -= 0x40;
    g.call(guest_ai_set_frequency, 32000);
    for (std::uint32_t buffer = 0;; ++buffer) {
        g.recv(kAudioQ, kAudioSlot);
        // The two halves alternate, so the buffer being filled is not the one handed to the AI in
        // the previous pass.
        const std::uint32_t output = kAudioOutput + (buffer % 2) * kAudioBufferBytes;
        // The same buffer held identical samples two passes ago; clearing it means that correct
        // output can only come from this task.
        for (std::uint32_t i = 0; i < kAudioBufferBytes; i += 4) g.w32(output + i, 0);
        // The microcode's command list: buffers, LOAD the source, SAVE to the output, end.
        const std::uint32_t commands[8] = {0x08000000, kAudioBufferBytes, 0x04000000, kAudioSource & 0xFFFFFFu,
                                           0x06000000, output & 0xFFFFFFu,  0x00000000, 0};
        // The set-up command gives DMEM address 0 for both input and output, so SAVE writes out
        // exactly what LOAD brought in and the task is a copy of 0x200 bytes. Masking leaves the
        // top byte 0, which selects segment 0.
        for (std::uint32_t i = 0; i < 8; ++i) g.w32(kAudioCommands + 4 * i, commands[i]);
        write_task(g, kAudioTask, 2, kAudioUcode, kAudioUcodeData, kAudioCommands, sizeof(commands));
        run_rsp_task(g, kAudioTask, kAudioSlot);
        g.send(kTokenQ, 0, kBlock);
        // Queued only after the SP event, when the samples are complete. At 32000 Hz, 0x200 bytes
        // of 16-bit stereo are 128 frames, or 4 ms of sound.
        g.call(guest_ai_set_next_buffer, output, kAudioBufferBytes);
        if (buffer % 60 == 0) g.call(guest_ai_get_status);
    }
}

// ---- the idle thread -----------------------------------------------------------------------------

void func_00201000(std::uint8_t* rdram, GuestContext* ctx) {
    Guest g{rdram, ctx, kIdleThreadEntry};
    ctx->r29 -= 0x20;
    g.create_thread(kMain);
    g.start_thread(kMain);
    // The thread stays behind at priority 0, so it runs only when the other threads are all
    // waiting.
    guest_idle_loop(rdram, ctx);
}

// ---- the tables ----------------------------------------------------------------------------------

constexpr std::uint32_t kMainVram = 0x200500;
// Table entries hold offsets from the section's start, not addresses: 0x00201000 becomes 0xB00. An
// address below the base would wrap to a huge offset.
constexpr std::uint32_t at(std::uint32_t address) { return address - kMainVram; }

// Offset 0x80 from the section's base 0x80000400 gives 0x80000480. The unregistered address
// 0x80000490 lies inside this function's 0x20 bytes but is not the start of an entry.
FunctionEntry boot_section[] = {{func_80000480, 0x80, 0x20}};
FunctionEntry main_section[] = {
    {func_00201000, at(kIdleThreadEntry), 0x100},
    {func_00202000, at(kMainThreadEntry), 0x400},
    {func_00203000, at(kGfxThreadEntry), 0x400},
    {func_00204000, at(kAudioThreadEntry), 0x400},
    {func_00205000, at(kJumpTableFunction), 0x80},
    {guest_ai_get_status, at(0x298480), 0},
    {guest_ai_set_frequency, at(0x2984A0), 0},
    {guest_ai_set_next_buffer, at(0x2985C0), 0},
    {guest_controller_start_query, at(0x298670), 0},
    {guest_controller_get_status, at(0x2986F8), 0},
    {guest_controller_start_read, at(0x298720), 0},
    {guest_controller_get_read_data, at(0x2987B4), 0},
    {guest_controller_init, at(0x298A40), 0},
    {guest_no_operation, at(0x298D50), 0},
    {guest_no_operation, at(0x29A248), 0},
    {guest_sp_task_start, at(0x29A34C), 0},
    {guest_no_operation, at(0x29A4F0), 0},
    {guest_return_zero, at(0x29A510), 0},
    {guest_vi_set_event, at(0x29AA20), 0},
    {guest_vi_set_mode, at(0x29AA80), 0},
    {guest_vi_set_special_features, at(0x29AAD0), 0},
    {guest_vi_set_x_scale, at(0x29AC40), 0},
    {guest_vi_swap_buffer, at(0x29AC90), 0},
    {guest_create_message_queue, at(0x29B030), 0},
    {guest_create_thread, at(0x29B060), 0},
    {guest_jam_message, at(0x29B5B0), 0},
    {guest_recv_message, at(0x29B6F0), 0},
    {guest_send_message, at(0x29B820), 0},
    {guest_set_event_message, at(0x29B950), 0},
    {guest_start_thread, at(0x29BB10), 0},
    {func_0028D380, at(kBootFunction), 0x200},
    // The routines with patch sites.
    {func_00204DE0, at(0x204DE0), 0x100},
    {func_00213E90, at(0x213E90), 0x40},
    {func_00214F68, at(0x214F68), 0x40},
    {func_002152AC, at(0x2152AC), 0x40},
    {func_0021B59C, at(0x21B59C), 0x40},
    {func_00220A1C, at(0x220A1C), 0x40},
    {func_0022AFB4, at(0x22AFB4), 0x80},
    {func_00230CB4, at(0x230CB4), 0x80},
    {func_00235FF4, at(0x235FF4), 0x40},
    {func_002367A0, at(0x2367A0), 0x40},
    {func_00243170, at(0x243170), 0x40},
    {func_0021B95C, at(0x21B95C), 0x40},
    {func_0021F7F4, at(0x21F7F4), 0x40},
    {func_00245848, at(0x245848), 0x40},
    {func_00272EC4, at(0x272EC4), 0x40},
    {func_0025C5F8, at(0x25C5F8), 0x40},
    {func_00233BD4, at(0x233BD4), 0x40},
    {func_00246BC0, at(0x246BC0), 0x80},
    {func_0024EF70, at(0x24EF70), 0x40},
    {func_00277328, at(0x277328), 0x80},
    {func_0027BC68, at(0x27BC68), 0x40},
    {func_0027D160, at(0x27D160), 0x200},
    {func_00284188, at(0x284188), 0x20},
    {func_00286B58, at(0x286B58), 0x80},
    {func_00287ABC, at(0x287ABC), 0x200},
    {func_00288C80, at(0x288C80), 0x80},
    {func_002097AC, at(0x2097AC), 0x40},
    {func_002216DC, at(0x2216DC), 0x40},
    {func_002222E0, at(0x2222E0), 0x200},
    {func_0026F080, at(0x26F080), 0x40},
    {func_0027E000, at(0x27E000), 0x40},
    {func_0027F2C4, at(0x27F2C4), 0x40},
    {func_00282340, at(0x282340), 0x80},
    {func_00289494, at(0x289494), 0x40},
    {func_002949A4, at(0x2949A4), 0x80},
    {func_00294D60, at(0x294D60), 0x40},
    {func_0029A080, at(0x29A080), 0x40},
    // The routines with machine code in the ROM image, for mods to replace and hook.
    {func_00207000, at(kScoreStep), rom_function_size(kScoreStep)},
    {func_00207100, at(kMixBits), rom_function_size(kMixBits)},
    {func_00265200, at(0x265200), 0x40},
    {func_00236EA0, at(0x236EA0), 0x80},
    {func_0022C488, at(0x22C488), 0x40},
};
FunctionEntry small_section[] = {{func_002C22D8, 0, 0x10}};
// The second entry resolves to 0x414EA8, the address at which the world update looks it up.
FunctionEntry overlay_a[] = {{func_00400000, 0, 0x10}, {func_00414EA8, 0x14EA8, 0x80}};
FunctionEntry overlay_b[] = {{func_0043C000, 0, 0x10}};

// Each row gives ROM offset, guest address, size, function table and its length, and ends with the
// section's number. The overlays adjoin: 0x14A000 + 0x3C000 is 0x186000 in ROM, and 0x400000 +
// 0x3C000 is 0x43C000 in guest space. The array isn't const because the runtime sorts it in place.
CodeSection sections[] = {
    {0x1000, 0x80000400, 0x100, boot_section, std::size(boot_section), nullptr, 0, 3},
    {0x1100, kMainVram, 0xA4D00, main_section, std::size(main_section), nullptr, 0, 4},
    {0xC2ED8, 0x2C22D8, 0x1A0, small_section, std::size(small_section), nullptr, 0, 11},
    {0x14A000, 0x400000, 0x3C000, overlay_a, std::size(overlay_a), nullptr, 0, 17},
    {0x186000, 0x43C000, 0x39A00, overlay_b, std::size(overlay_b), nullptr, 0, 18},
};
const std::uint32_t always_loaded[] = {0xFFFFFFFFu};

}  // namespace

void set_fault(Fault f) { fault.store(f); }
std::span<CodeSection> code_sections() { return sections; }
std::span<const std::uint32_t> section_numbers() { return always_loaded; }

}  // namespace standin

// The save memory is written in the order of the guest's bytes.
void func_00206000(std::uint8_t* rdram, GuestContext* ctx) {
    const auto source = static_cast<std::uint32_t>(ctx->r4);
    const auto offset = static_cast<std::uint32_t>(ctx->r5);
    const auto size = static_cast<std::uint32_t>(ctx->r6);
    std::vector<std::uint8_t> bytes(size);
    // Goes byte by byte through the guest accessor, so the order in which the host keeps guest
    // words doesn't reach the save data.
    for (std::uint32_t k = 0; k < size; ++k) bytes[k] = guest::read_u8(rdram, source + k);
    zovi::write_save_data(offset, bytes);
    ctx->r2 = 0;
}

// The boot code: starts the lowest-priority idle thread, which starts the main thread.
void func_0028D380(std::uint8_t* rdram, GuestContext* ctx) {
    using namespace standin;
    Guest g{rdram, ctx, kBootFunction};
    ctx->r29 -= 0x20;
    // In this case the main thread is started straight from boot and nothing of priority 0 exists
    // for the scheduler to fall back on.
    if (fault.load() == Fault::NoIdleThread) {
        g.create_thread(kMain);
        g.start_thread(kMain);
    } else {
        g.create_thread(kIdle);
        g.start_thread(kIdle);
    }
    // Unlike the thread functions, which loop for good, this one returns to its caller and so must
    // give back the stack it took.
    ctx->r29 += 0x20;
}
