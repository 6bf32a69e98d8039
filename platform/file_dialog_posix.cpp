// No dialogs of the system here: the desktop's dialog tool is a program the callers start.
#include "platform/file_dialog.h"

namespace platform {

bool has_system_file_dialogs() { return false; }

bool begin_file_dialogs() { return true; }

void end_file_dialogs() {}

std::optional<std::vector<std::filesystem::path>> show_file_dialog(FileDialogKind, const std::vector<FileDialogFilter>&) {
    return std::nullopt;
}

}  // namespace platform
