/*
 * Starts a program, collects its standard output through a pipe and then waits for it to end. The
 * output is read before the wait because a program that fills the pipe would otherwise block
 * forever. A failed start returns early with the error number in the result.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

ChildResult run_child_for_output(const std::vector<std::string>& args, std::atomic<int>* runningPid) {
    ChildResult result;
    if (args.empty()) {
        result.startError = EINVAL;
        return result;
    }
    // argv needs writable strings, so the pointers refer to this copy, which must not change until
    // the spawn is done.
    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // This has to follow the dup2 step, which still needs the pipe's original descriptor.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close the pipe would keep a writer and the read loop would never see the end.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        result.startError = spawned;
        return result;
    }
    if (runningPid != nullptr) runningPid->store(pid);

    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            result.output.append(buffer, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (runningPid != nullptr) runningPid->store(0);
    result.exited = WIFEXITED(status);
    // A program ended by a signal has no exit code and keeps -1.
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace platform
