#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "zoviui/src/screens/mod_menu.h"

extern char** environ;

namespace zoviui {

bool open_folder_in_file_browser(const std::filesystem::path& folder) {
    // One argument vector, no shell: the folder's name is never read as a command.
    std::string program = "xdg-open";
    std::string path = folder.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // The opener hands the folder to the desktop and ends; it is reaped off the UI thread.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace zoviui
