/*
 * Opens a file dialog through a replaceable back end and reports the outcome to the caller's
 * callback before returning. Both entry points go through run_dialog, which prefers an installed
 * back end over the system's.
 */
#include "zoviui/src/core/file_dialogs.h"

#include <mutex>

namespace zoviui {

namespace {
std::mutex backend_mutex;
FileDialogBackend backend_override;

std::optional<std::list<std::filesystem::path>> run_dialog(bool multiple) {
    FileDialogBackend backend;
    {
        // The lock covers only the copy, so a dialog left open does not block a thread that
        // replaces the back end.
        std::lock_guard lock(backend_mutex);
        backend = backend_override;
    }
    return backend ? backend(multiple) : run_system_file_dialog(multiple);
}
}  // namespace

void set_file_dialog_backend(FileDialogBackend backend) {
    std::lock_guard lock(backend_mutex);
    backend_override = std::move(backend);
}

void open_file_dialog(std::function<void(bool, const std::filesystem::path&)> callback) {
    auto chosen = run_dialog(false);
    if (chosen && !chosen->empty())
        callback(true, chosen->front());
    else
        callback(false, std::filesystem::path());
}

void open_file_dialog_multiple(std::function<void(bool, const std::list<std::filesystem::path>&)> callback) {
    auto chosen = run_dialog(true);
    if (chosen && !chosen->empty())
        callback(true, *chosen);
    else
        callback(false, std::list<std::filesystem::path>());
}

}  // namespace zoviui
