// Waiting on a 32-bit atomic word until it changes, and waking the threads that wait on it.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Returns once the word holds a value other than `value` (at once when it does already). A change
// followed by wake_word_waiters ends the wait of every thread waiting for the old value, however
// the change and the start of the wait meet.
void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t value);
// Wakes every thread waiting on the word; called after changing it.
void wake_word_waiters(std::atomic<std::uint32_t>& word);

}  // namespace platform
