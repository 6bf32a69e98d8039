// The system's own modal file dialogs (open one or several files, save, pick a folder), shown on
// the calling thread, and the desktop's dialog tool where the system has none.
#pragma once
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace platform {

enum class FileDialogKind { OpenFile, OpenFiles, SaveFile, PickFolder };

// One entry of the dialog's type list: the description shown and the extensions, UTF-8, without
// dots and separated by commas ("png,dds"). The open and save dialogs list them in order.
struct FileDialogFilter {
    std::string description;
    std::string extensions;
};

// Whether the system has dialogs of its own (Windows' dialog interface); where it has none, the
// callers start the desktop's dialog tool instead.
bool has_system_file_dialogs();

// Readies the calling thread for dialogs for as long as the caller keeps it (COM in a
// single-threaded apartment on Windows; a thread whose COM already runs in another mode keeps it
// and is not uninitialised by `end_file_dialogs`). False when the thread cannot show them.
bool begin_file_dialogs();
void end_file_dialogs();

// Why the last dialog of the calling thread gave no choice although the user did not cancel it, in
// the dialogs' own texts: "Failed to initialize COM.", "Could not create dialog.", "File dialog box
// show failed." or "Could not set up or read the dialog."; empty after a choice or a cancel (and
// where the system has no dialogs).
enum class FileDialogFailure { None, Com, Create, Show, Other };
const char* file_dialog_failure_text(FileDialogFailure failure);
std::string last_file_dialog_error();

// Blocks until the user closes the dialog. The chosen paths (one for every kind but OpenFiles),
// or nothing on cancel, on failure and where the system has no dialogs. The thread needs no
// `begin_file_dialogs` first: one made for the call is undone after it.
std::optional<std::vector<std::filesystem::path>> show_file_dialog(FileDialogKind kind,
                                                                   const std::vector<FileDialogFilter>& filters = {});

// The desktop's dialog tool where the system has no dialogs of its own: zenity started with
// `arguments` after its name (an argument vector, never through a shell), blocking until it ends.
// The user chose when it exited with status 0; its answer is what it printed, without the final
// line feed. While it is on screen, `runningPid` (when given) holds its process id. Windows has
// no such tool: startError is ENOENT there.
ChildResult run_desktop_file_dialog(const std::vector<std::string>& arguments, std::atomic<int>* runningPid = nullptr);

}  // namespace platform
