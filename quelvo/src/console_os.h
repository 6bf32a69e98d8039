// Start-up and shutdown of the console-OS layer.
#pragma once

#include <cstdint>

#include "libzovi/src/runtime/runtime_config.h"

namespace quelvo {

// On the Game Start Thread, once, before the game is started: the calling thread becomes a game
// thread, the service threads start and the audio frequency is set.
void init(std::uint8_t* rdram, zovi::WindowHandle window);
// At shutdown, after the exit flag: joins the Gfx and VI threads, then ends and joins the SP Task
// Thread.
void join_event_threads();
// Starts the Timer Thread and detaches it: it is never joined.
void start_timer_thread(std::uint8_t* rdram);
// Tells the host the rate is 48000 Hz (when it takes a rate) and keeps it as the audio frequency.
void init_audio();
std::uint32_t get_audio_frequency();
// Keeps the frequency the game set (the host has been told already).
void set_audio_frequency_value(std::uint32_t hz);

}  // namespace quelvo
