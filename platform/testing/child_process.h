// Test support: runs a function in a child process and captures what it printed on standard
// output and standard error and how it ended. For testing paths that end the process.
#pragma once

#include <string>

namespace platform::testing {

struct ChildResult {
    int exit_code = -1;    // exit status, or -1 when the child died by a signal
    int signal = 0;        // the signal that ended it, if any (Windows has none: abort exits with 3)
    std::string out;       // standard output
    std::string err;       // standard error
};

}  // namespace platform::testing

// ChildResult run_in_child(const std::function<void()>& body): the child runs `body` and then
// exits 0 unless `body` ended the process itself.
#if defined(_WIN32)
#include "platform/testing/child_process_win32.h"
#else
#include "platform/testing/child_process_posix.h"
#endif
