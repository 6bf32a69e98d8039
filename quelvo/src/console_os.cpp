#include "quelvo/src/console_os.h"

#include <atomic>

#include "quelvo/src/callbacks.h"
#include "quelvo/src/threads.h"

namespace quelvo {
namespace {
std::atomic<std::uint32_t> audio_frequency{0};
}

void init(std::uint8_t* /*rdram*/, zovi::WindowHandle /*window*/) {
    set_main_thread();
    // The graphics, SP task, VI and timer threads join here once they exist.
    init_audio();
    start_thread_cleaner();
}

void join_event_threads() {
    // The graphics, VI and SP task threads are joined here once they exist.
}

void init_audio() {
    if (audio_callbacks().set_frequency != nullptr) audio_callbacks().set_frequency(48000);
    audio_frequency = 48000;
}

std::uint32_t get_audio_frequency() { return audio_frequency; }

}  // namespace quelvo
