// The lock of the input and settings state.
//
// One recursive mutex guards everything the main thread (start-up, SDL event routing, the host's
// input update), the renderer thread and the UI thread share here: the profile registry and the
// default mappings, the player tables and the assignment state, the controller records and the
// pending controllers, the capture state (whose flags are also atomic, so a plain query needs no
// lock), and the settings tabs' graphics configuration. Every entry point that touches them takes it.
//
// Lock order, outermost first:
//   1. the UI mutex (recursive; held by every UI hook)
//   2. a UI context's own mutex
//   3. this state mutex
//   4. the input layer's controller mutex or its accumulator mutex (never both at once)
//   5. the UI context registry mutex; the runtime's graphics-config mutex
// The input layer never calls into the UI (prompts, modals, pages, the drop handler) while it holds
// this mutex; queuing an event for the UI is lock-free and may happen under it.
#pragma once

#include <mutex>

namespace zoviinput {

std::recursive_mutex& state_mutex();

}  // namespace zoviinput
