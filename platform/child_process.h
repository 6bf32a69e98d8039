// Child programs started from an argument vector (never through a shell), with their standard
// output read to the end.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace platform {

struct ChildResult {
    int startError = 0;  // the system's error number when the program could not be started, else 0
    bool exited = false;  // ended by returning or exiting (not by a signal)
    int exitCode = -1;
    std::string output;  // its standard output, byte for byte
};

// Starts `args[0]` (looked up on the search path) with `args`: standard input from the null
// device, standard output into a pipe, no other descriptor of this process. Reads the output to
// its end and waits for the program. While it runs, `runningPid` (when given) holds its process id.
ChildResult run_child_for_output(const std::vector<std::string>& args, std::atomic<int>* runningPid = nullptr);

}  // namespace platform
