/*
 * Parks threads on a 32-bit word and wakes them, through C++20 atomic wait and notify.
 */
#include "platform/word_wait.h"

namespace platform {

void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    while (word.load() == value) word.wait(value);
}

void wake_word_waiters(std::atomic<std::uint32_t>& word) { word.notify_all(); }

}  // namespace platform
