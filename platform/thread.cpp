/*
 * Polls the process's thread names until none starts with the prefix or the limit has passed.
 */
#include "platform/thread.h"

#include <thread>

namespace platform {

bool wait_threads_gone(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!thread_names(prefix).empty()) {
        // Tested after the listing, so even a zero limit looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace platform
