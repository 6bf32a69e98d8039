// Where the game's live console-OS objects lie in guest memory, for quick load: every guest thread
// the runtime creates and every message queue the game creates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelvo {

struct GuestThreadRecord {
    std::uint32_t address;
    std::uint32_t stack_top;
};

struct GuestQueueRecord {
    std::uint32_t address;
    std::uint32_t capacity;
};

inline constexpr std::size_t kMaxRecordedThreads = 32;
inline constexpr std::size_t kMaxRecordedQueues = 64;

// Only addresses in 0x80000000-0x807FFFFF are kept; a known address gets its second word updated,
// a new one is dropped when the registry is full. Entries are never removed.
void record_guest_thread(std::uint32_t thread, std::uint32_t stack_top);
void record_guest_message_queue(std::uint32_t queue, std::uint32_t capacity);

// Copy at most max_count entries (into entries, when not null) and report how many were copied
// (into count, when not null).
void snapshot_thread_registry(GuestThreadRecord* entries, std::size_t* count, std::size_t max_count);
void snapshot_queue_registry(GuestQueueRecord* entries, std::size_t* count, std::size_t max_count);

// Tests only.
void reset_guest_registries_for_tests();

}  // namespace quelvo
