// The runtime's shared state: the game-status word that starts the game, the exit flag that ends
// every runtime loop, the semaphore that orders the renderer's shutdown, the game selection, and
// the body every guest thread runs. It links neither the mod loader nor the translator.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/game_entry.h"
#include "libzovi/src/runtime/runtime_config.h"

namespace zovi {

// Values of the game-status word.
inline constexpr std::uint32_t kGameWaiting = 0;
inline constexpr std::uint32_t kGameStartRequested = 1;
inline constexpr std::uint32_t kGameQuitRequested = 2;

// Waitable (platform/word_wait.h): start_game, quit_game and the Game Start Thread wake all waiters
// after a change.
std::atomic<std::uint32_t>& game_status();
// Set once by quit_game; every runtime loop polls it.
bool exit_requested();
// Released once after the main loop; the Gfx Thread waits on it before ending the renderer.
moodycamel::LightweightSemaphore& renderer_shutdown_semaphore();

void set_project_version(const Version& version);
const Version& get_project_version();

// Selects a registered game and requests its start (the state part of zovi::start_game). Under
// the game-selection mutex, after the request is published, `record_game_mode` (may be null) gets
// the game mode: the runtime proper passes the mod loader's latest-mode record there.
void request_game_start(const std::string& game_id, const std::string& game_mode_id,
                        void (*record_game_mode)(const std::string& game_mode_id) = nullptr);
// Requests the end of the program.
void quit_game();
bool is_game_started();
// The started game's id once a game has started, otherwise the selected one (empty when none).
std::string get_current_game_id();
std::string get_current_game_mode_id();
// The selected game id, if any (cleared by quit_game).
std::optional<std::string> get_selected_game_id();

// The started game's entry. Stored by the game start before the game's entry function runs and
// kept for the process: a quit does not clear it, so guest threads can always read it.
void set_started_game(const GameEntry& entry);
const GameEntry* get_started_game();

void set_save_type(SaveType type);
SaveType get_save_type();

// The body of one guest thread: a fresh register record with sp and a0 set (both sign-extended
// from 32 bits), the game's thread-create hook, then the function at the entry address.
void run_guest_thread(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_top, std::uint32_t argument);

// Tests only: back to the state at process start.
void reset_runtime_state_for_tests();

}  // namespace zovi
