// The zenity file-dialog back end: zenity started with an argument vector, its answer read from
// a pipe as path bytes.
#pragma once

#include <atomic>

#include "renderer/inspector/file_dialog.h"

namespace Zaph {

class ZenityFileDialogBackend : public FileDialogBackend {
public:
    // The argument vectors of the three dialogs (without the program name).
    static std::vector<std::string> folderArguments();
    static std::vector<std::string> openArguments(const std::vector<FileFilter> &filters);
    static std::vector<std::string> saveArguments(const std::vector<FileFilter> &filters);

    std::filesystem::path pickFolder() override;
    std::filesystem::path pickOpenFile(const std::vector<FileFilter> &filters) override;
    std::filesystem::path pickSaveFile(const std::vector<FileFilter> &filters) override;

    // The process id of the dialog on screen, 0 when none.
    static int runningProcess();

private:
    static std::filesystem::path run(const std::vector<std::string> &arguments);
};

} // namespace Zaph
