// No dialogs of the system here: the desktop's dialog tool, zenity, is a program the callers start.
#include "platform/file_dialog.h"

namespace platform {

bool has_system_file_dialogs() { return false; }

bool begin_file_dialogs() { return true; }

std::string last_file_dialog_error() { return {}; }

void end_file_dialogs() {}

std::optional<std::vector<std::filesystem::path>> show_file_dialog(FileDialogKind, const std::vector<FileDialogFilter>&) {
    return std::nullopt;
}

ChildResult run_desktop_file_dialog(const std::vector<std::string>& arguments, std::atomic<int>* runningPid) {
    std::vector<std::string> args{"zenity"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ChildResult dialog = run_child_for_output(args, runningPid);
    if (!dialog.output.empty() && dialog.output.back() == '\n') dialog.output.pop_back();
    return dialog;
}

}  // namespace platform
