// Open-file dialogs. The dialog runs on the calling thread; the callback gets (true, choice) or
// (false, nothing) when the user cancels or no dialog tool is available.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <optional>

namespace zoviui {

void open_file_dialog(std::function<void(bool, const std::filesystem::path&)> callback);
void open_file_dialog_multiple(std::function<void(bool, const std::list<std::filesystem::path>&)> callback);

// What shows the dialog: given whether several files may be chosen, the chosen paths or nothing.
using FileDialogBackend = std::function<std::optional<std::list<std::filesystem::path>>(bool multiple)>;
// Replaces the back end (tests script it); an empty function restores the system's dialog tool.
void set_file_dialog_backend(FileDialogBackend backend);
// The system back end: the desktop's dialog tool started from an argument vector here, the
// shell's open dialog on Windows.
std::optional<std::list<std::filesystem::path>> run_system_file_dialog(bool multiple);

}  // namespace zoviui
