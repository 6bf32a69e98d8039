#include "shell/headless/headless_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/zovi.h"
#include "quelvo/src/renderer_context.h"
#include "quelvo/src/rsp_support.h"
#include "quelvo/src/service_threads.h"
#include "quelvo/testing/recording_renderer.h"
#include "shell/audio_task.h"
#include "patches/cadence.h"
#include "patches/camera_snapshot.h"
#include "platform/paths.h"
#include "platform/quick_exit.h"
#include "platform/temp_dir.h"
#include "shell/game_description.h"
#include "shell/guest_crash.h"
#include "shell/runtime_setup.h"
#include "standin/patch_sites.h"
#include "standin/rom_functions.h"
#include "standin/rom_layout.h"
#include "standin/shell_recorders.h"
#include "shell/headless/tests/mods/gmod_native.h"
#include "shell/headless/tests/mods/mod_results.h"
#include "standin/standin_rom.h"

// The game-using mod writes its word by address while the report reads it by index; both must name
// the same slot of the results.
static_assert(GAME_USE_WORD_ADDRESS == MOD_RESULTS_ADDRESS + 4 * RESULT_GAME_USE_WORD);
// The mod results must end before the ROM-routine record begins, or a mod's writes would spoil the
// words that record_routines copies.
static_assert(MOD_RESULTS_ADDRESS + 4 * RESULT_WORDS <= standin::kRomFunctionRecord);

namespace zovi::shell {
namespace {

using namespace ::standin;

namespace fs = std::filesystem;

struct ControllerScript {
    bool present;
    std::uint16_t buttons;
    float x, y;
    std::uint64_t device;
};
// The report holds the matching guest values. A stick at 1.0 arrives as 0x52, which is 82, and one
// at -0.5 as 0xD7, which is -41, so entries 0 and 2 become the words A55A5200 and 0F0F00D7. Change
// an entry here and those constants must follow.
constexpr ControllerScript kScript[4] = {
    {true, 0xA55A, 1.0f, 0.0f, 1},
    {false, 0, 0, 0, 0},
    {true, 0x0F0F, 0.0f, -0.5f, 1 | (std::uint64_t{1} << 32)},
    {false, 0, 0, 0, 0},
};

struct DisplayListSeen {
    std::uint32_t data, data_size, fill, prim, env;
};

// What the game's own records held at its latest controller read.
struct GameSnapshot {
    // Stays false when the game never polled its controllers; the controller check then fails
    // instead of judging zeros.
    bool taken = false;
    std::uint8_t controllers[24] = {};
    std::uint8_t status[16] = {};
    std::uint8_t pattern = 0;
    std::uint32_t dma_blocks = 0;
    // Starts true and is only ever cleared, so it also holds when no block was fetched. The report
    // therefore asks for dma_blocks above zero as well.
    bool dma_equal = true;
    std::uint32_t checks = 0;
    // The game patches at the stand-in's sites.
    std::uint64_t sites = 0;
    std::uint32_t frames = 0, wall_clock_frames = 0, dispatches = 0, mouse_takes = 0;
    std::uint32_t snapshot_valid = 0, snapshot_camera = 0, crash_pc = 0;
    // What patches left that only some switches change.
    std::uint32_t emits = 0, forced_passes = 0, pak_elapsed = 0, attract_idle = 0, presentation = 0;
};

// The stand-in's ROM-routine record and what the test mods left, read on the game's own thread as
// soon as the routines have written them: later in the frame a patch may hold clock-like words of
// the record back (the clock governor does), and at the report guest threads may still be writing.
struct RoutineRecord {
    // The record's word names are byte offsets, so kMixResult / 4 is the index of the last word
    // wanted and one more is the array's length.
    std::uint32_t rom_record[RomFunctionWords::kMixResult / 4 + 1] = {};
    std::uint32_t mod_results[RESULT_WORDS] = {};
};

// The state of one run, shared by the runtime's threads. The recorded counts, lists and snapshots
// are guarded by mutex, the error text and its retry flag by error_mutex, and the renderer record
// by a mutex of its own. The fields marked with a thread are used without a lock and must stay on
// that thread.
struct Host {
    HeadlessOptions options;
    fs::path app;
    quelvo::testing::RendererRecord renderer;

    std::mutex mutex;
    std::vector<DisplayListSeen> display_lists;
    std::uint32_t audio_tasks = 0, dmem_mismatches = 0;
    std::uint32_t audio_buffers = 0, audio_samples = 0, sample_mismatches = 0;
    std::vector<std::uint32_t> frequencies;
    GameSnapshot snapshot;
    RoutineRecord routines;
    std::uint32_t vi_ticks = 0;
    // Both times are meaningful only when vi_ticks is above zero.
    std::chrono::steady_clock::time_point first_tick{}, last_tick{};

    // Set when the microcode is chosen and read when it runs. The pointer is borrowed, so the task
    // must stay in place between the two.
    const OSTask* current_audio_task = nullptr;  // SP Task Thread only
    bool started = false;                        // main thread only
    // A load of the mods failed: the host switches off the mods its error lines name (all of them
    // when a line names none) and starts the game again without them, as a user would from the
    // launcher, until a load succeeds.
    std::atomic<bool> mods_failed{false};
    std::mutex error_mutex;
    std::string mod_errors;             // the last "Error loading mods" text
    bool retry_pending = false;         // under error_mutex
    std::vector<std::string> switched_off;  // main thread only until the report
};

// The callbacks and the exit report reach the run's state through this pointer. It is not freed,
// because the report still reads it while the process is ending.
Host* host = nullptr;

// ---- renderer -----------------------------------------------------------------------------------

void on_display_list(const OSTask& task) {
    const std::uint8_t* rdram = quelvo::get_rdram();
    // Display list commands are eight bytes long with the colour in the second word, hence the 4
    // added to the command's offset.
    auto word = [&](std::uint32_t offset) { return guest::read_u32(rdram, task.data + offset + 4); };
    std::size_t seen;
    {
        std::lock_guard lock(host->mutex);
        host->display_lists.push_back({task.data, task.data_size, word(kFillColourCommand), word(kPrimColourCommand),
                                       word(kEnvColourCommand)});
        // The count is taken under the lock, so it belongs to the list just added, and is compared
        // after the lock is released.
        seen = host->display_lists.size();
    }
    // Equality makes the request happen once, at the list that completes the count. A requested
    // count of 0 is not reached, as the first list already gives 1.
    if (seen == host->options.display_lists) zovi::quit_game();
}

// ---- RSP ------------------------------------------------------------------------------------------

RspExitReason recording_microcode(std::uint8_t* rdram, std::uint32_t ucode_address) {
    const OSTask* task = host->current_audio_task;
    bool same = std::memcmp(zovi::rsp_dmem() + 0xFC0, task, sizeof(OSTask)) == 0;
    const std::uint32_t image = zovi::rsp_data_image_address(task->ucode_data);
    // The loop stops at the first difference; a wrong header skips it altogether.
    for (std::uint32_t i = 0; i < 0xF80 && same; ++i) {
        same = zovi::rsp_dmem_byte(i) == guest::read_u8(rdram, image + i) && zovi::rsp_dmem_byte(i) == ucode_data_byte(i);
    }
    {
        std::lock_guard lock(host->mutex);
        ++host->audio_tasks;
        if (!same) ++host->dmem_mismatches;
    }
    return aspMain(rdram, ucode_address);
}

RspMicrocodeFunction* get_rsp_microcode(const OSTask* task) {
    // Only type 2, the audio task, gets a function here; for other types the answer is null.
    if (task->type != 2) return nullptr;
    host->current_audio_task = task;
    return recording_microcode;
}

// ---- audio ----------------------------------------------------------------------------------------

void queue_samples(std::int16_t* samples, std::size_t count) {
    std::uint32_t wrong = 0;
    // The two samples of each pair arrive exchanged: position 0 must hold pcm_sample(1) and
    // position 1 pcm_sample(0). The index starts again at 0 for each buffer, so each one is
    // expected to carry the same sequence. The comparison uses local data and finishes before the
    // lock is taken.
    for (std::size_t j = 0; j < count; ++j) wrong += samples[j] != pcm_sample(static_cast<std::uint32_t>(j ^ 1));
    std::lock_guard lock(host->mutex);
    ++host->audio_buffers;
    host->audio_samples += static_cast<std::uint32_t>(count);
    host->sample_mismatches += wrong;
}

// A constant answer: the game sees the same amount of queued audio however many buffers it has
// sent.
std::size_t get_frames_remaining() { return 100; }

void set_frequency(std::uint32_t hz) {
    std::lock_guard lock(host->mutex);
    // Kept in order of arrival, because the report expects exactly two calls, 48000 and then
    // 32000.
    host->frequencies.push_back(hz);
}

// ---- input ----------------------------------------------------------------------------------------

// On the game's main thread, between two controller reads: what the game's records hold now.
void poll_input() {
    // The snapshot is built in a local and published in one assignment at the end. The report thus
    // sees values from a single poll, and the mutex is not held during the long ROM comparison.
    // Each poll replaces the one before.
    GameSnapshot s;
    s.taken = true;
    const std::uint8_t* rdram = quelvo::get_rdram();
    for (std::uint32_t i = 0; i < 24; ++i) s.controllers[i] = guest::read_u8(rdram, kControllerData + i);
    for (std::uint32_t i = 0; i < 16; ++i) s.status[i] = guest::read_u8(rdram, kControllerStatus + i);
    s.pattern = guest::read_u8(rdram, kControllerPattern);
    s.dma_blocks = guest::read_u32(rdram, kDmaCount);
    s.checks = guest::read_u32(rdram, kChecks);
    const std::span<const std::uint8_t> rom = zovi::get_rom();
    // The guest's block count is limited by kDataBlockCount, so a wild count cannot lead the
    // comparison past the known blocks. The first differing byte leaves the inner loop, and the
    // cleared flag then ends the outer one.
    for (std::uint32_t b = 0; b < s.dma_blocks && b < kDataBlockCount && s.dma_equal; ++b) {
        for (std::uint32_t k = 0; k < kDataBlockSize; ++k) {
            if (guest::read_u8(rdram, kDmaBuffer + b * kDataBlockSize + k) != rom[kDataBlockOffset + b * kDataBlockSize + k]) {
                s.dma_equal = false;
                break;
            }
        }
    }
    s.frames = guest::read_u32(rdram, kGameFrames);
    // The site mask is kept in two guest words. The high one is widened to 64 bits before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    s.sites = (std::uint64_t{guest::read_u32(rdram, kSitesReachedHigh)} << 32) | guest::read_u32(rdram, kSitesReached);
    s.wall_clock_frames = guest::read_u32(rdram, kWallClockFrames);
    // These two counters live on the host side and not in guest memory. The report expects two
    // dispatches and one mouse take for each game frame.
    s.dispatches = shell_service_record().overlay_dispatches.load();
    s.mouse_takes = shell_service_record().mouse_takes.load();
    CameraStateSnapshot camera;
    get_camera_state_snapshot(&camera);
    // For the run to pass, word 32 must be 1 and word 6 must not be zero.
    s.snapshot_valid = camera.words[32];
    s.snapshot_camera = camera.words[6];
    s.emits = guest::read_u32(rdram, kSceneEmits);
    s.forced_passes = guest::read_u32(rdram, kForcedPasses);
    s.pak_elapsed = guest::read_u32(rdram, kPakScreen + 0x23FD0);
    s.attract_idle = guest::read_u32(rdram, kAttractIdle);
    s.presentation = camera.words[31];  // the cameras the presentation trace looked at
    const GuestCrashContext& crash = current_guest_crash_context();
    // Without a valid context the pc is recorded as 0, which cannot match the address the report
    // expects.
    s.crash_pc = crash.valid ? crash.pc : 0;
    std::lock_guard lock(host->mutex);
    host->snapshot = s;
}

// ---- the ROM routines -----------------------------------------------------------------------------

// On the game's main thread, right after the frame's ROM routines wrote their record.
void record_routines(const std::uint8_t* rdram) {
    // Both tables are copied in one go, so the mods' call counts can be compared with the
    // routine's count from the same frame. The mod words are copied whether or not mods are
    // present; check_mods decides if they mean something. The last frame's copy is the one
    // reported.
    RoutineRecord r;
    for (std::uint32_t k = 0; k < std::size(r.rom_record); ++k) r.rom_record[k] = guest::read_u32(rdram, kRomFunctionRecord + 4 * k);
    for (std::uint32_t k = 0; k < RESULT_WORDS; ++k) r.mod_results[k] = guest::read_u32(rdram, MOD_RESULTS_ADDRESS + 4 * k);
    std::lock_guard lock(host->mutex);
    host->routines = r;
}

bool get_input(int controller, std::uint16_t* buttons, float* x, float* y) {
    // The mask keeps the index inside the four entries; controller 4 would read entry 0.
    const ControllerScript& c = kScript[controller & 3];
    // For an absent controller the three outputs are left as the caller had them.
    if (!c.present) return false;
    *buttons = c.buttons;
    *x = c.x;
    *y = c.y;
    return true;
}

// Absent controllers report device 0. Entry 2 is the only one with bit 32 set.
std::uint64_t get_connected_device_info(int controller) { return kScript[controller & 3].device; }

// ---- events and main loop -------------------------------------------------------------------------

void vi_callback() {
    // Ticks before the game starts are left out, so that the rate covers the running game only.
    if (!zovi::is_game_started()) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(host->mutex);
    // The old count is tested, so first_tick is set by the first tick alone while last_tick moves
    // with each one.
    if (host->vi_ticks++ == 0) host->first_tick = now;
    host->last_tick = now;
}

// Whether the mod was switched off after a failed load.
bool switched_off(const std::string& id) {
    return std::find(host->switched_off.begin(), host->switched_off.end(), id) != host->switched_off.end();
}

// The first call starts the game. Later calls do nothing unless the game is back in its waiting
// state and a failed mod load is pending; then the failing mods are switched off and the game is
// started once more.
void update_gfx(void*) {
    if (host->started) {
        if (zovi::game_status().load() != zovi::kGameWaiting) return;
        std::string errors;
        {
            // The text is taken and the flag cleared under one lock, so one failure leads to one
            // restart. Another failure sets the flag again.
            std::lock_guard lock(host->error_mutex);
            if (!host->retry_pending) return;
            host->retry_pending = false;
            errors = host->mod_errors;
        }
        // Each error line starts with the failing mod's display name.
        std::vector<std::string> named;
        for (const std::string& id : host->options.mod_order) {
            const auto details = zovi::mods::get_details_for_mod(id);
            // The newline before the name and the colon after it tie the match to the start of a
            // line: a mod called Mix is not blamed for a line that begins with Remix. Mods already
            // switched off are skipped, so they are not listed twice.
            if (details && !switched_off(id) && errors.find("\n" + details->display_name + ": ") != std::string::npos)
                named.push_back(id);
        }
        // With no name recognised, the mods still on are all switched off, which leaves the next
        // start with none from the mod order.
        if (named.empty())
            for (const std::string& id : host->options.mod_order)
                if (!switched_off(id)) named.push_back(id);
        // The mods must be disabled before start_game below, or the same load would be tried
        // again. The ids are also remembered, because mod_ran and the report need to know which
        // mods took no part.
        for (const std::string& id : named) {
            zovi::mods::enable_mod(id, false);
            host->switched_off.push_back(id);
        }
        zovi::start_game("vornak2.n64.us.1.0", "");
        return;
    }
    host->started = true;
    zovi::start_game("vornak2.n64.us.1.0", "");
}

// The runtime prints every error itself; the host notes a failed mod load.
void show_error(const std::string& text) {
    // Only a text that begins with this prefix counts; other errors change nothing here.
    if (text.rfind("Error loading mods:", 0) != 0) return;
    // This flag stays set for the report, while retry_pending is cleared by each retry.
    host->mods_failed.store(true);
    std::lock_guard lock(host->error_mutex);
    host->mod_errors = text;
    host->retry_pending = true;
}

// ---- the report -----------------------------------------------------------------------------------

quelvo::ViRegisters expected_registers(std::uint32_t framebuffer) {
    // The expected values come from the game's own video mode through the renderer library's
    // functions, so the report compares whole register sets and needs no table of constants. Only
    // the framebuffer address differs between calls.
    const std::uint32_t control = quelvo::apply_special_features(kGameVideoMode[1], 0x42, &kGameVideoMode[1]);
    quelvo::ViRegisters regs{};
    quelvo::compute_vi_registers(regs, control, reinterpret_cast<const std::uint8_t*>(kGameVideoMode), framebuffer);
    return regs;
}

std::uint32_t controller_word(const std::uint8_t* bytes, std::uint32_t index) {
    // The game's record in guest byte order: buttons, stick x, stick y.
    const std::uint8_t* r = bytes + 6 * index;
    auto byte = [&](std::uint32_t k) { return r[k]; };
    return (std::uint32_t{byte(0)} << 24) | (std::uint32_t{byte(1)} << 16) | (std::uint32_t{byte(2)} << 8) | byte(3);
}

const char* yes(bool v) { return v ? "yes" : "no"; }

// The stand-in's ROM routines (replaced and hooked by the test mods when they run) and what the
// test mods left in guest memory. Without mods the routines compute their own results.
struct ModChecks {
    // The defaults let a run without mods pass: mods and game_use begin true and are replaced only
    // when the mod concerned ran. routines begins false, as it is computed in each case.
    bool routines = false, mods = true, game_use = true;
    std::uint32_t words[RESULT_WORDS] = {};
    std::uint32_t score_argument = 0, score = 0, mix_calls = 0, mix = 0;
    std::uint32_t native_value = 0, native_word = 0;  // the game-using mod's C built for the host
};

// The mods that ran: those of the mod order that no failed load switched off.
bool mod_ran(const HeadlessOptions& options, const std::string& id) {
    // Without a mods folder no mod counts as run, even when the order names some.
    return !options.mods_folder.empty() && std::find(options.mod_order.begin(), options.mod_order.end(), id) != options.mod_order.end() &&
           !switched_off(id);
}

ModChecks check_mods(const RoutineRecord& routines, const HeadlessOptions& options) {
    ModChecks c;
    // The record's names are byte offsets, so they are divided by 4 to index the words.
    auto record = [&](std::uint32_t word) { return routines.rom_record[word / 4]; };
    c.score_argument = record(RomFunctionWords::kScoreArgument);
    c.score = record(RomFunctionWords::kScoreResult);
    c.mix_calls = record(RomFunctionWords::kMixCalls);
    c.mix = record(RomFunctionWords::kMixResult);
    // The C mod's results are there when it is among the mods that ran.
    const bool with_mods = mod_ran(options, "cmod");
    const std::uint32_t expected_score = with_mods ? c.score_argument * 100 + 1 : score_step(c.score_argument);
    // Requiring a mix call keeps an untouched, all-zero record from passing.
    c.routines = c.mix_calls > 0 && c.score == expected_score &&
                 c.mix == mix_bits(record(RomFunctionWords::kMixA), record(RomFunctionWords::kMixB));
    if (!with_mods) return c;  // nothing of the mods ran

    std::copy(std::begin(routines.mod_results), std::end(routines.mod_results), c.words);
    const std::uint32_t* w = c.words;
    // Each callback of the tick event shifts in its mod's digit (the C mod 1, the offline mod 2,
    // the game-using mod 3), in the mod order.
    std::uint32_t log = 0;
    // With the order cmod, offmod, gmod the log is 0x123; if offmod was switched off it is 0x13.
    // The order matters as much as the set of mods.
    for (const std::string& id : options.mod_order)
        if (mod_ran(options, id)) log = (log << 4) | (id == "cmod" ? 1u : id == "offmod" ? 2u : 3u);
    const bool offline = mod_ran(options, "offmod");
    // The call counters must equal the routine's own mix count, so a hook that was missed or ran
    // twice in some call is noticed. The offline mod's words must be zero when that mod did not
    // run. The third block address must equal the first, and the second must lie above it.
    c.mods = w[RESULT_MAGIC] == MOD_RESULTS_MAGIC && w[RESULT_SCORE_CALLS] == c.mix_calls &&
             w[RESULT_HOOK_ENTRIES] == c.mix_calls && w[RESULT_HOOK_RETURNS] == c.mix_calls && w[RESULT_HOOK_RESULT] == c.mix &&
             w[RESULT_CONFIG_U32] == 3 && w[RESULT_VERSION_MAJOR] == 1 && w[RESULT_VERSION_MINOR] == 2 &&
             w[RESULT_VERSION_PATCH] == 3 && w[RESULT_DEP_ABSENT] == 2 && w[RESULT_DEP_UNDECLARED] == 1 &&
             w[RESULT_ALLOC_FIRST] > 0x81000000u && w[RESULT_ALLOC_SECOND] > w[RESULT_ALLOC_FIRST] &&
             w[RESULT_ALLOC_AGAIN] == w[RESULT_ALLOC_FIRST] && w[RESULT_NATIVE_MIX] == 81 && w[RESULT_EVENT_LOG_LAST] == log &&
             w[RESULT_OFFLINE_CALLS] == (offline ? c.mix_calls : 0u) &&
             w[RESULT_OFFLINE_FRAME] == (offline ? c.score_argument : 0u);
    // The game-using mod's value for the frame it saw, against the same C built for the host.
    if (mod_ran(options, "gmod")) {
        // The native build is given the frame number the mod itself recorded, so both calculate
        // from the same input. That this frame is also the routine's argument is checked
        // separately below.
        c.native_value = gmod_native_step(static_cast<int>(w[RESULT_GAME_USE_FRAME]), &c.native_word);
        c.game_use = w[RESULT_GAME_USE_CALLS] == c.mix_calls && w[RESULT_GAME_USE_FRAME] == c.score_argument &&
                     w[RESULT_GAME_USE_VALUE] == c.native_value && w[RESULT_GAME_USE_WORD] == c.native_word;
    }
    return c;
}

// Runs at quick exit, and once more from run_headless if the runtime returns.
void print_report() {
    // A fault that ends the process says so itself; the report belongs to the host's quit.
    if (!zovi::exit_requested()) return;
    Host& h = *host;
    // Both locks are held until the function ends, so late callbacks cannot change the records
    // between the checks and the printed text.
    std::lock_guard renderer_lock(h.renderer.mutex);
    std::lock_guard lock(h.mutex);
    const bool detailed = h.options.detailed;

    const bool on_gfx_thread = h.renderer.created_on == "Gfx Thread";
    bool addresses = h.renderer.tasks.size() == h.display_lists.size();
    bool colours = true;
    for (std::size_t k = 0; k < h.display_lists.size(); ++k) {
        const DisplayListSeen& d = h.display_lists[k];
        addresses &= d.data == display_list_address(static_cast<std::uint32_t>(k)) && d.data_size == kDisplayListBytes &&
                     h.renderer.tasks[k].data == d.data && h.renderer.tasks[k].type == 1;
        // The game draws with its input: the fill colour is controller 0's word, the primitive
        // colour controller 2's, and the environment colour a fixed value.
        colours &= d.fill == 0xA55A5200u && d.prim == 0x0F0F00D7u && d.env == 0xEEEEEEEEu;
    }
    const quelvo::ViRegisters fb0 = expected_registers(kFramebuffers[0]);
    const quelvo::ViRegisters fb1 = expected_registers(kFramebuffers[1]);
    bool saw0 = false, saw1 = false;
    for (const auto& regs : h.renderer.screens) {
        saw0 |= regs == fb0;
        saw1 |= regs == fb1;
    }
    // Besides both framebuffers having been shown, the last update must still show one of them.
    const bool last_screen = !h.renderer.screens.empty() && (h.renderer.screens.back() == fb0 || h.renderer.screens.back() == fb1);
    const double seconds = std::chrono::duration<double>(h.last_tick - h.first_tick).count();
    // Ticks enclose one interval fewer than their number: 61 ticks over one second are 60.0 per
    // second. With a single tick or no elapsed time the rate is 0, which avoids a division by
    // zero.
    const double rate = h.vi_ticks > 1 && seconds > 0 ? (h.vi_ticks - 1) / seconds : 0.0;

    const GameSnapshot& s = h.snapshot;
    const std::uint32_t c0 = controller_word(s.controllers, 0), c1 = controller_word(s.controllers, 1);
    const std::uint32_t c2 = controller_word(s.controllers, 2), c3 = controller_word(s.controllers, 3);
    // For absent controllers only the button half must still hold its untouched value. Bytes 4 and
    // 16 are the fifth bytes of records 0 and 2 and must be zero. Pattern 0x05 has bits 0 and 2
    // set, the two controllers present.
    const bool controllers = s.taken && c0 == 0xA55A5200u && c2 == 0x0F0F00D7u && (c1 >> 16) == kUntouchedButtons &&
                             (c3 >> 16) == kUntouchedButtons && s.controllers[4] == 0 && s.controllers[16] == 0 &&
                             s.pattern == 0x05;
    // Four bytes belong to each controller. Those present show 5 in their second byte and 0 in
    // their fourth, and the absent ones show 8 in their fourth. The third byte is 0 for controller
    // 0 and 1 for controller 2.
    const bool status = s.status[0] == 0 && s.status[1] == 5 && s.status[2] == 0 && s.status[3] == 0 && s.status[7] == 8 &&
                        s.status[9] == 5 && s.status[10] == 1 && s.status[11] == 0 && s.status[15] == 8;
    const bool audio = h.audio_tasks > 0 && h.dmem_mismatches == 0 && h.audio_buffers > 0 && h.sample_mismatches == 0;
    const bool dma = s.dma_blocks > 0 && s.dma_equal;
    const bool frequencies = h.frequencies.size() == 2 && h.frequencies[0] == 48000 && h.frequencies[1] == 32000;
    // After the writer's last cycle the save file holds the game's last record (none: no file).
    // Guest memory outlives the runtime's shutdown while guest threads exist.
    const std::uint32_t records = guest::read_u32(quelvo::get_rdram(), kSaveCount);
    std::vector<std::uint8_t> save_file;
    {
        // A file that does not exist leaves the vector empty, which is the right result when the
        // game saved nothing.
        std::ifstream in(zovi::get_save_file_path(), std::ios::binary);
        save_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The save type must be the one make_game_entry registers, as it sets the size of the file.
    bool saved = save_file.size() == (records == 0 ? 0 : zovi::save_size(zovi::SaveType::AllowAll));
    // The record's words are compared highest byte first: byte 5 is in word 1, shifted down by 16.
    // Bytes after the record must be zero.
    for (std::uint32_t k = 0; saved && k < save_file.size(); ++k) {
        const std::uint8_t expected =
            k < kSaveRecordBytes ? static_cast<std::uint8_t>(save_record_word(records, k / 4) >> (24 - 8 * (k % 4))) : 0;
        saved = save_file[k] == expected;
    }
    // Every patch site reached, the overlay dispatched twice per frame, the increment replaced in
    // every frame under a unique cadence (never under the game's own), the snapshot valid, the
    // crash context last recorded at the frame's indirect call.
    const bool patched = s.frames > kCinematicStart && s.sites == kAllSites && s.dispatches == 2 * s.frames &&
                         s.mouse_takes == s.frames && s.wall_clock_frames == (get_cadence_mode() != 0 ? s.frames : 0u) &&
                         s.snapshot_valid == 1 && s.snapshot_camera != 0 && s.crash_pc == 0x002949A4;
    const ModChecks mods = check_mods(h.routines, h.options);
    // The complete verdict; the detailed output below only explains it and has no influence on it.
    const bool ok = on_gfx_thread && addresses && colours && h.display_lists.size() == h.options.display_lists && saw0 &&
                    saw1 && last_screen && h.vi_ticks > 0 && audio && frequencies && controllers && status && dma &&
                    s.checks == kAllChecks && h.renderer.shutdowns == 1 && saved && patched && mods.routines && mods.mods &&
                    mods.game_use;

    if (detailed) {
        std::printf("renderer context created on: %s\n", h.renderer.created_on.c_str());
        std::printf("display lists: %zu, addresses as built: %s, colours follow the controllers: %s\n",
                    h.display_lists.size(), yes(addresses), yes(colours));
        std::printf("screen updates: %zu, both framebuffers shown with the game's VI registers: %s, last one: %s\n",
                    h.renderer.screens.size(), yes(saw0 && saw1), yes(last_screen));
        std::printf("vi ticks: %u\n", h.vi_ticks);
        std::printf("vi rate: %.1f\n", rate);
        std::printf("audio tasks: %u, DMEM laid out as loaded: %s\n", h.audio_tasks, yes(h.audio_tasks > 0 && h.dmem_mismatches == 0));
        std::printf("audio buffers: %u, samples as the microcode wrote them: %s\n", h.audio_buffers,
                    yes(h.audio_buffers > 0 && h.sample_mismatches == 0));
        std::printf("audio frequencies: %s\n", yes(frequencies));
        std::printf("controllers: %08X %08X %08X %08X pattern %02X, records as scripted: %s, status as reported: %s\n", c0,
                    c1, c2, c3, s.pattern, yes(controllers), yes(status));
        std::printf("rom blocks fetched: %u, equal to the ROM: %s, block 0 begins %08X\n", s.dma_blocks, yes(dma),
                    guest::read_u32(quelvo::get_rdram(), kDmaBuffer));
        std::printf("once-each checks: %X\n", s.checks);
        std::printf("renderer shut down: %d\n", h.renderer.shutdowns.load());
        std::printf("save file: %zu bytes, record %u as the game saved it: %s\n", save_file.size(), records, yes(saved));
        std::printf("patch sites: %llX of %llX, game frames: %u, overlay dispatches: %u, wall-clock increments: %u, snapshot "
                    "valid: %u camera %08X, crash context pc: %08X, cadence: %s: %s\n",
                    static_cast<unsigned long long>(s.sites), static_cast<unsigned long long>(kAllSites), s.frames, s.dispatches, s.wall_clock_frames, s.snapshot_valid, s.snapshot_camera,
                    s.crash_pc, patches::cadence_mode_name(get_cadence_mode()), yes(patched));
        std::printf("patch effects: emits %u, forced passes %u, pak screen %08X, attract idle %08X, presentation cameras %u\n",
                    s.emits, s.forced_passes, s.pak_elapsed, s.attract_idle, s.presentation);
        std::printf("rom routines: score(%u) = %u, mix calls %u = %08X, as computed: %s\n", mods.score_argument, mods.score,
                    mods.mix_calls, mods.mix, yes(mods.routines));
        if (h.mods_failed.load()) {
            std::string ids;
            for (const std::string& id : h.switched_off) ids += " " + id;
            std::printf("mods: failed to load:%s, the game started without them\n", ids.c_str());
        }
        // check_mods leaves these words at zero when the C mod did not run, and the mod lines are
        // then omitted.
        if (mods.words[RESULT_MAGIC] != 0) {
            const std::uint32_t* w = mods.words;
            std::printf("mods: replaced %u, hooks %u/%u read %08X, config %u, version %u.%u.%u, dependencies %u %u, "
                        "blocks %08X %08X %08X, native %u, events %X, offline %u at %u: %s\n",
                        w[RESULT_SCORE_CALLS], w[RESULT_HOOK_ENTRIES], w[RESULT_HOOK_RETURNS], w[RESULT_HOOK_RESULT],
                        w[RESULT_CONFIG_U32], w[RESULT_VERSION_MAJOR], w[RESULT_VERSION_MINOR], w[RESULT_VERSION_PATCH],
                        w[RESULT_DEP_ABSENT], w[RESULT_DEP_UNDECLARED], w[RESULT_ALLOC_FIRST], w[RESULT_ALLOC_SECOND],
                        w[RESULT_ALLOC_AGAIN], w[RESULT_NATIVE_MIX], w[RESULT_EVENT_LOG_LAST], w[RESULT_OFFLINE_CALLS],
                        w[RESULT_OFFLINE_FRAME], yes(mods.mods));
            if (mod_ran(h.options, "gmod"))
                std::printf("game use: calls %u, frame %u, value %08X (native %08X), word %u (native %u): %s\n",
                            w[RESULT_GAME_USE_CALLS], w[RESULT_GAME_USE_FRAME], w[RESULT_GAME_USE_VALUE], mods.native_value,
                            w[RESULT_GAME_USE_WORD], mods.native_word, yes(mods.game_use));
        }
    }
    std::printf("stand-in headless run: %zu display lists, %zu screen updates, %u VI ticks at %.1f/s, %u audio tasks, "
                "%u audio buffers, %u ROM blocks, checks %X: %s\n",
                h.display_lists.size(), h.renderer.screens.size(), h.vi_ticks, rate, h.audio_tasks, h.audio_buffers,
                s.dma_blocks, s.checks, ok ? "ok" : "FAILED");
    // The process may end through _Exit, which need not flush stdio, so the text is pushed out
    // here.
    std::fflush(stdout);
    std::error_code ec;
    // With an error code the removal does not throw, and a folder that cannot be removed does not
    // affect the verdict.
    fs::remove_all(h.app, ec);
    // The runtime ends the process with status 0 after a clean shutdown; a failed check says so too.
    if (!ok) std::_Exit(1);
}

}  // namespace

void run_headless(const HeadlessOptions& options) {
    // Created first, because the setup below and each callback use it.
    host = new Host();
    host->options = options;
    const fs::path folder = platform::create_temp_dir("standin-headless-");
    if (folder.empty()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        std::exit(1);
    }
    host->app = folder;
    // The mods are copied into the scratch folder, so the run works on copies. The same id list is
    // written as the enabled set and as the order; two ids become "cmod", "offmod" between the
    // brackets.
    if (!options.mods_folder.empty()) {
        std::error_code ec;
        fs::create_directories(host->app / "mods", ec);
        fs::copy(options.mods_folder, host->app / "mods", fs::copy_options::recursive, ec);
        std::ofstream config(host->app / "mods.json");
        std::string ids;
        for (const std::string& id : options.mod_order) ids += (ids.empty() ? "\"" : ", \"") + id + "\"";
        config << "{\"enabled_mods\": [" << ids << "], \"mod_order\": [" << ids << "]}\n";
        if (ec || !config) {
            std::fprintf(stderr, "cannot set up the mods folder from %s\n", platform::path_to_utf8(options.mods_folder).c_str());
            std::exit(1);
        }
    }
    host->renderer.on_display_list = on_display_list;
    // The recording renderer writes to whatever record this points at, so it must be set before
    // the runtime creates a context.
    quelvo::testing::renderer_record() = &host->renderer;
    set_fault(options.fault);
    set_rom_record_hook(record_routines);

    zovi::set_app_folder_path(host->app);
    zovi::register_game(zovi::shell::make_game_entry());
    game_register_sections();
    // The id must equal the game_id from make_game_entry, and so must the one passed to
    // start_game.
    if (zovi::select_rom(kRomPath, "vornak2.n64.us.1.0") != zovi::RomValidationError::Good) {
        std::fprintf(stderr, "the stand-in ROM at %s was not accepted\n", kRomPath);
        std::exit(1);
    }

    // Starts from the shell's usual configuration and replaces only what follows; other callbacks
    // stay as the shell sets them.
    zovi::RuntimeConfig config = make_runtime_config();
    config.rsp_callbacks.get_rsp_microcode = get_rsp_microcode;
    config.renderer_callbacks.create_render_context = quelvo::testing::create_recording_context;
    config.audio_callbacks = {queue_samples, get_frames_remaining, set_frequency};
    config.input_callbacks.poll_input = poll_input;
    config.input_callbacks.get_input = get_input;
    config.input_callbacks.get_connected_device_info = get_connected_device_info;
    config.gfx_callbacks.update_gfx = update_gfx;
    config.events_callbacks.vi_callback = vi_callback;
    config.error_handling_callbacks.show_error_message = show_error;

    // With guest threads the runtime ends the process after its joins; the report comes then.
    platform::at_quick_exit(print_report);
    zovi::start(config);
    // The runtime returns only when no guest thread was ever created: the game did not run.
    print_report();
    // Reaching this line means failure, whatever the report printed.
    std::exit(1);
}

}  // namespace zovi::shell
