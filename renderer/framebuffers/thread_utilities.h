// Naming and prioritising renderer threads, and elapsed time on the steady clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/thread.h"
#include "renderer/core/timer.h"

namespace Zaph::Thread {

// Names the calling thread. The name must be valid UTF-8 (win32::Utf8ConversionException
// otherwise); the platform may cut a long name.
void setCurrentThreadName(std::string_view name);

// Levels 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above normal, 5 highest; any other level
// is normal.
platform::ThreadPriority priorityForLevel(int32_t level);
// Sets the calling thread's priority from the level; a refusal by the system is ignored.
void setCurrentThreadPriority(int32_t level);

} // namespace Zaph::Thread

namespace Zaph::Timer {

// Microseconds from `then` to now, truncated toward zero.
int64_t elapsedMicroseconds(int64_t then);
int64_t elapsedMicroseconds(int64_t then, Clock &clock);

} // namespace Zaph::Timer
