// The system file dialog here: the desktop's dialog tool (platform/file_dialog.h), its answer
// parted into paths.
#include "zoviui/src/core/file_dialogs.h"

#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace zoviui {

std::optional<std::list<std::filesystem::path>> run_system_file_dialog(bool multiple) {
    // Zenity separates several choices with the separator; a newline cannot be typed into the
    // dialog's name field, so it parts names unambiguously.
    std::vector<std::string> args = {"--file-selection"};
    if (multiple) {
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    const platform::ChildResult dialog = platform::run_desktop_file_dialog(args);
    if (!dialog.exited || dialog.exitCode != 0) return std::nullopt;
    const std::string& out = dialog.output;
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
