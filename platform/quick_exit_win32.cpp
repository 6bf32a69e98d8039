#include "platform/quick_exit.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// The C runtime this program links has no quick exit of its own: the handlers are kept here.
constexpr int kMaxHandlers = 32;

struct Handlers {
    std::mutex mutex;
    void (*list[kMaxHandlers])() = {};
    int count = 0;
};

Handlers& handlers() {
    static Handlers* registered = new Handlers();  // never destroyed: handlers may run at any time
    return *registered;
}

}  // namespace

bool at_quick_exit(void (*handler)()) {
    Handlers& h = handlers();
    std::lock_guard lock(h.mutex);
    if (h.count == kMaxHandlers) return false;
    h.list[h.count++] = handler;
    return true;
}

void quick_exit(int status) {
    Handlers& h = handlers();
    // A handler that exits again, or a second thread arriving here, takes the handlers still left.
    for (;;) {
        void (*handler)() = nullptr;
        {
            std::lock_guard lock(h.mutex);
            if (h.count == 0) break;
            handler = h.list[--h.count];
        }
        handler();
    }
    std::_Exit(status);
}

}  // namespace platform
