// Start-up and shutdown of the console-OS layer.
#pragma once

#include <cstdint>

#include "libzovi/src/runtime/runtime_config.h"

namespace quelvo {

// On the Game Start Thread, once, before the game is started: the calling thread becomes a game
// thread, the service threads start and the audio frequency is set.
void init(std::uint8_t* rdram, zovi::WindowHandle window);
// At shutdown, after the exit flag: joins the service threads.
void join_event_threads();
void init_audio();
std::uint32_t get_audio_frequency();

}  // namespace quelvo
