#include "renderer/inspector/file_dialog_zenity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Zaph {

namespace {

std::atomic<int> runningPid{0};

void addFilters(std::vector<std::string> &args, const std::vector<FileFilter> &filters) {
    for (const FileFilter &filter : filters) {
        std::string arg = "--file-filter=" + utf16ToUtf8(filter.description) + " |";
        const std::string extensions = utf16ToUtf8(filter.extensions);
        size_t start = 0;
        while (start <= extensions.size()) {
            size_t comma = extensions.find(',', start);
            if (comma == std::string::npos) {
                comma = extensions.size();
            }
            const std::string ext = extensions.substr(start, comma - start);
            if (!ext.empty()) {
                arg += " *." + ext;
            }
            start = comma + 1;
        }
        args.push_back(std::move(arg));
    }
}

} // namespace

std::shared_ptr<FileDialogBackend> makeDefaultFileDialogBackend() { return std::make_shared<ZenityFileDialogBackend>(); }

std::vector<std::string> ZenityFileDialogBackend::folderArguments() { return {"--file-selection", "--directory"}; }

std::vector<std::string> ZenityFileDialogBackend::openArguments(const std::vector<FileFilter> &filters) {
    std::vector<std::string> args{"--file-selection"};
    addFilters(args, filters);
    return args;
}

std::vector<std::string> ZenityFileDialogBackend::saveArguments(const std::vector<FileFilter> &filters) {
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite"};
    addFilters(args, filters);
    return args;
}

std::filesystem::path ZenityFileDialogBackend::pickFolder() { return run(folderArguments()); }

std::filesystem::path ZenityFileDialogBackend::pickOpenFile(const std::vector<FileFilter> &filters) {
    return run(openArguments(filters));
}

std::filesystem::path ZenityFileDialogBackend::pickSaveFile(const std::vector<FileFilter> &filters) {
    return run(saveArguments(filters));
}

int ZenityFileDialogBackend::runningProcess() { return runningPid.load(); }

std::filesystem::path ZenityFileDialogBackend::run(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    static char program[] = "zenity";
    argv.push_back(program);
    std::vector<std::string> owned = arguments;
    for (std::string &a : owned) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "[inspector] File dialog: pipe failed: %s\n", std::strerror(errno));
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Nothing else of this process reaches the dialog.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        std::fprintf(stderr, "[inspector] File dialog: could not start zenity: %s\n", std::strerror(spawned));
        return {};
    }
    runningPid.store(pid);

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            output.append(buffer, size_t(n));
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
    runningPid.store(0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    // The printed bytes are the path, as they are.
    return std::filesystem::path(output);
}

} // namespace Zaph
