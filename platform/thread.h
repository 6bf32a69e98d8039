// Thread names and priorities, and how many processors the process may use. On every platform an ending thread destroys its thread_local
// objects before their storage is released (the Windows half sees to the order at start-up).
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Names the calling thread. Names longer than the platform allows (15 bytes on Linux) are cut,
// at a UTF-8 character boundary.
void set_current_thread_name(std::string_view name);
// Best effort: raising a priority may need rights the process lacks; returns false then.
bool set_current_thread_priority(ThreadPriority priority);
// The calling thread's name (empty when it has none).
std::string current_thread_name();
// The longest name set_current_thread_name keeps.
std::size_t max_thread_name_length();
// The names of the process's threads that start with `prefix` (all of them for an empty one).
std::vector<std::string> thread_names(std::string_view prefix = {});
// How many processors this process may run on (its CPU affinity), at least 1. Falls back to the
// count the system reports where the affinity cannot be read.
unsigned available_processor_count();
// Waits until no thread whose name starts with `prefix` is listed, for at most `limit`; true when
// none is. A thread already joined can stay listed for a moment while the system finishes its exit.
bool wait_threads_gone(std::string_view prefix, std::chrono::milliseconds limit);

}  // namespace platform
