/*
 * Starts an archive tool directly, waits for it and reduces the outcome to success or failure; the
 * temporary input file is kept until the tool has ended.
 */
#include "libzovi/src/zip/tests/tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zovi::zip::testing {

bool tools_available() { return true; }

bool run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const std::string& stdin_text) {
    // The tool's standard input comes from a file so that no pipe can fill up.
    std::string input_name = (std::filesystem::temp_directory_path() / "zovi-tool-stdin-XXXXXX").string();
    // mkstemp writes the chosen name over the X characters, so the string must be modifiable.
    const int fd = mkstemp(input_name.data());
    if (fd < 0) return false;
    ::close(fd);
    const std::filesystem::path input = input_name;
    write_file(input, stdin_text);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; the others point into argv's own strings.
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    // The folder changes in the child only, so the test program keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    bool ok = false;
    if (rc == 0) {
        int status = 0;
        // A tool killed by a signal has no exit status and counts as failed.
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::filesystem::remove(input);
    return ok;
}

}  // namespace zovi::zip::testing
