/*
 * Brings the console-OS layer up in a fixed order and keeps the audio rate as an atomic number.
 * init makes its caller a game thread before anything else is started.
 */
#include "quelvo/src/console_os.h"

#include <atomic>

#include <thread>

#include "quelvo/src/callbacks.h"
#include "quelvo/src/gfx_thread.h"
#include "quelvo/src/service_threads.h"
#include "quelvo/src/threads.h"

namespace quelvo {
namespace {
std::atomic<std::uint32_t> audio_frequency{0};
}

void init(std::uint8_t* rdram, zovi::WindowHandle window) {
    set_main_thread();
    init_graphics(rdram, window);
    start_timer_thread(rdram);
    init_audio();
    start_thread_cleaner();
}

void join_event_threads() { join_graphics_threads(); }

void start_timer_thread(std::uint8_t* rdram) { std::thread(timer_thread_func, rdram).detach(); }

void init_audio() {
    // The host callback is optional; the rate is kept as 48000 either way.
    if (audio_callbacks().set_frequency != nullptr) audio_callbacks().set_frequency(48000);
    audio_frequency = 48000;
}

std::uint32_t get_audio_frequency() { return audio_frequency; }
void set_audio_frequency_value(std::uint32_t hz) { audio_frequency = hz; }

}  // namespace quelvo
