// The system file dialog on Windows: the shell's open dialog, through the platform layer.
#include "zoviui/src/core/file_dialogs.h"

#include "platform/file_dialog.h"

namespace zoviui {

std::optional<std::list<std::filesystem::path>> run_system_file_dialog(bool multiple) {
    const auto chosen =
        platform::show_file_dialog(multiple ? platform::FileDialogKind::OpenFiles : platform::FileDialogKind::OpenFile);
    if (!chosen || chosen->empty()) return std::nullopt;
    return std::list<std::filesystem::path>(chosen->begin(), chosen->end());
}

}  // namespace zoviui
