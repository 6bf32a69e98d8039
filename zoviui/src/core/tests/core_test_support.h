// Helpers for the UI core's tests: running a piece of code in a child process with its output
// captured, a recording message-box sink, and an engine started the way the init hook does.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zoviui/src/core/ui_state.h"

namespace zoviui::test {

struct ChildResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs `body` in a forked child whose standard output and error are captured; the child exits
// with status 0 when `body` returns.
inline ChildResult run_in_child(const std::function<void()>& body) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ChildResult result;
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0) into.append(buffer, static_cast<size_t>(n));
        close(fd);
    };
    drain(out_pipe[0], result.out);
    drain(err_pipe[0], result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Collects message boxes instead of showing them.
class MessageRecorder {
public:
    MessageRecorder() {
        set_message_box_sink([this](const char* title, const char* text) {
            std::lock_guard lock(mutex_);
            titles_.emplace_back(title);
            texts_.emplace_back(text);
        });
    }
    ~MessageRecorder() { set_message_box_sink(nullptr); }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> titles() {
        std::lock_guard lock(mutex_);
        return titles_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> titles_, texts_;
};

}  // namespace zoviui::test
