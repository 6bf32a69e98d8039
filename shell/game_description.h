// The one game this program runs, as it is described to the runtime: its game entry with the
// entry, thread-creation and on-init hooks, the entry-address getter, and the registration of the
// translated game's code sections.
#pragma once

#include <cstdint>

#include "libzovi/src/runtime/game_entry.h"

namespace zovi::shell {

// The game's entry record, ready for zovi::register_game.
GameEntry make_game_entry();

}  // namespace zovi::shell

std::uint64_t game_get_entrypoint();
// Switches the odd-float register mode on, sets the boot stack pointer and runs the game's boot
// function; returns when it does.
void game_entry(std::uint8_t* rdram, GuestContext* ctx);
// For every new guest thread before its entry runs: the float register mode, and the thread's
// first crash context.
void game_thread_create_hook(std::uint8_t* rdram, GuestContext* ctx);
// Copies the game's three boot regions from the ROM and loads the code sections inside them.
void game_on_init(std::uint8_t* rdram, GuestContext* ctx);
void game_register_sections();
