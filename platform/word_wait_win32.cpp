// Windows: the system's address wait. (The C++ library's own wait, as this toolchain builds it
// here, keeps its waiters on a condition variable and can miss a wake-up that arrives while a
// waiter is entering its wait, which then lasts for ever.)
#include "platform/word_wait.h"

#include <windows.h>

namespace platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the word is waited on at its own address");

void wait_while_word_is(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    // A wake-up without a change (or a change back) waits again.
    while (word.load() == value) {
        WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &value, sizeof value, INFINITE);
    }
}

void wake_word_waiters(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }

}  // namespace platform
