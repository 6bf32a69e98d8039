// Ending the process at once: the handlers registered for a quick exit run (last registered
// first), then the process ends with the status; no static destructors or atexit handlers run and
// open streams are not flushed.
#pragma once

namespace platform {

// Registers a handler for quick_exit; false when no more can be registered (at least 32 can).
bool at_quick_exit(void (*handler)());
[[noreturn]] void quick_exit(int status);

}  // namespace platform
