/*
 * Holds the runtime's shared state in one process-wide object, built on first use and reached
 * through small functions. A start request fills in the selection, raises the status word and
 * wakes its waiters; a quit sets the exit flag and drops the selection. The started game's entry
 * is published once behind an atomic flag, so guest threads read it without a lock and use its
 * hook when they begin to run.
 */
#include "libzovi/src/runtime/runtime_state.h"

#include "libzovi/src/base/code_registry.h"
#include "platform/word_wait.h"

namespace zovi {
namespace {

struct RuntimeState {
    Version project_version;
    std::atomic<std::uint32_t> game_status{kGameWaiting};
    std::atomic<bool> exit_flag{false};
    moodycamel::LightweightSemaphore renderer_shutdown{0, 10000};

    std::mutex selection_mutex;
    std::optional<std::string> selected_game;
    std::string game_mode_id;

    // Written by the Game Start Thread before the game's entry runs, read by guest threads.
    std::atomic<bool> started_valid{false};
    GameEntry started_game;
    std::atomic<SaveType> save_type{SaveType::None};
};

RuntimeState& state() {
    static RuntimeState* s = new RuntimeState();  // lives for the process; guest threads outlive main
    return *s;
}

}  // namespace

std::atomic<std::uint32_t>& game_status() { return state().game_status; }
bool exit_requested() { return state().exit_flag.load(std::memory_order_acquire); }
moodycamel::LightweightSemaphore& renderer_shutdown_semaphore() { return state().renderer_shutdown; }

// Plain storage without a lock, so the version must be set before other threads read it.
void set_project_version(const Version& version) { state().project_version = version; }
const Version& get_project_version() { return state().project_version; }

void request_game_start(const std::string& game_id, const std::string& game_mode_id,
                        void (*record_game_mode)(const std::string& game_mode_id)) {
    RuntimeState& s = state();
    std::lock_guard lock(s.selection_mutex);
    s.game_mode_id = game_mode_id;
    s.selected_game = game_id;
    // Selection and mode are filled in before the status changes, so a waiter that sees
    // kGameStartRequested and then takes the mutex does not read values from before the request.
    s.game_status.store(kGameStartRequested);
    platform::wake_word_waiters(s.game_status);
    if (record_game_mode != nullptr) record_game_mode(game_mode_id);
}

void quit_game() {
    RuntimeState& s = state();
    s.exit_flag.store(true, std::memory_order_release);
    // Only a status still at kGameWaiting turns into kGameQuitRequested. After a start request the
    // word stays at 1, and the loops learn of the quit from the exit flag set above.
    std::uint32_t expected = kGameWaiting;
    s.game_status.compare_exchange_strong(expected, kGameQuitRequested);
    platform::wake_word_waiters(s.game_status);
    std::lock_guard lock(s.selection_mutex);
    s.selected_game.reset();
}

bool is_game_started() { return state().game_status.load() != kGameWaiting; }

std::string get_current_game_id() {
    if (const GameEntry* started = get_started_game()) return started->game_id;
    RuntimeState& s = state();
    std::lock_guard lock(s.selection_mutex);
    return s.selected_game.value_or(std::string{});
}

std::string get_current_game_mode_id() {
    RuntimeState& s = state();
    std::lock_guard lock(s.selection_mutex);
    return s.game_mode_id;
}

std::optional<std::string> get_selected_game_id() {
    RuntimeState& s = state();
    std::lock_guard lock(s.selection_mutex);
    return s.selected_game;
}

void set_started_game(const GameEntry& entry) {
    RuntimeState& s = state();
    // A game starts at most once per process; the entry stays fixed once published.
    if (s.started_valid.load(std::memory_order_acquire)) return;
    s.started_game = entry;
    // The release store comes after the copy, so a thread whose acquire load sees true also sees
    // the complete entry.
    s.started_valid.store(true, std::memory_order_release);
}

const GameEntry* get_started_game() {
    RuntimeState& s = state();
    return s.started_valid.load(std::memory_order_acquire) ? &s.started_game : nullptr;
}

void set_save_type(SaveType type) { state().save_type.store(type); }
SaveType get_save_type() { return state().save_type.load(); }

void run_guest_thread(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_top, std::uint32_t argument) {
    GuestContext ctx;
    init_guest_context(&ctx);
    // The cast through int32 copies bit 31 into the upper half: 0x80100000 becomes
    // 0xFFFFFFFF80100000, while 0x00400000 stays as it is.
    ctx.r29 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(stack_top)));
    ctx.r4 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(argument)));
    const GameEntry* game = get_started_game();
    // The hook runs once sp and a0 are set and before the entry function, so it can read or change
    // both.
    if (game != nullptr && game->thread_create_hook != nullptr) game->thread_create_hook(rdram, &ctx);
    get_function(entry)(rdram, &ctx);
}

void reset_runtime_state_for_tests() {
    RuntimeState& s = state();
    s.game_status.store(kGameWaiting);
    s.exit_flag.store(false);
    {
        std::lock_guard lock(s.selection_mutex);
        s.selected_game.reset();
        s.game_mode_id.clear();
    }
    s.started_valid.store(false);
    s.started_game = GameEntry{};
    s.save_type.store(SaveType::None);
    // Each tryWait takes one signal, so the loop drains what an earlier test left.
    while (s.renderer_shutdown.tryWait()) {
    }
}

}  // namespace zovi
