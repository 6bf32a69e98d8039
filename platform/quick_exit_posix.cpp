/*
 * Hands both calls to the C library, which keeps the handlers.
 */
#include "platform/quick_exit.h"

#include <cstdlib>

namespace platform {

bool at_quick_exit(void (*handler)()) { return std::at_quick_exit(handler) == 0; }

void quick_exit(int status) { std::quick_exit(status); }

}  // namespace platform
