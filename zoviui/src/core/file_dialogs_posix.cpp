// The system file dialog here: zenity, started with an argument vector (never through a shell),
// its standard output read through a pipe.
#include "zoviui/src/core/file_dialogs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace zoviui {

std::optional<std::list<std::filesystem::path>> run_system_file_dialog(bool multiple) {
    // Zenity separates several choices with the separator; a newline cannot be typed into the
    // dialog's name field, so it parts names unambiguously.
    std::vector<std::string> args = {"zenity", "--file-selection"};
    if (multiple) {
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return std::nullopt;
    std::list<std::filesystem::path> paths;
    if (multiple) {
        size_t start = 0;
        while (start <= out.size()) {
            size_t nl = out.find('\n', start);
            std::string item = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!item.empty()) paths.emplace_back(item);
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    } else {
        paths.emplace_back(out);
    }
    return paths;
}

}  // namespace zoviui
