#include "renderer/framebuffers/thread_utilities.h"

#include "renderer/core/utf8_to_utf16.h"

namespace Zaph::Thread {

void setCurrentThreadName(std::string_view name) {
    // The conversion checks the text; the platform layer takes the UTF-8 form itself.
    (void)win32::Utf8ToUtf16(name);
    platform::set_current_thread_name(name);
}

platform::ThreadPriority priorityForLevel(int32_t level) {
    switch (level) {
    case 0:
        return platform::ThreadPriority::Idle;
    case 1:
        return platform::ThreadPriority::Lowest;
    case 2:
        return platform::ThreadPriority::BelowNormal;
    case 4:
        return platform::ThreadPriority::AboveNormal;
    case 5:
        return platform::ThreadPriority::Highest;
    default:
        return platform::ThreadPriority::Normal;
    }
}

void setCurrentThreadPriority(int32_t level) { (void)platform::set_current_thread_priority(priorityForLevel(level)); }

} // namespace Zaph::Thread

namespace Zaph::Timer {

int64_t elapsedMicroseconds(int64_t then) { return deltaMicroseconds(then, current()); }

int64_t elapsedMicroseconds(int64_t then, Clock &clock) { return deltaMicroseconds(then, clock.now()); }

} // namespace Zaph::Timer
