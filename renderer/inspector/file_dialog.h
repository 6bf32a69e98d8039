// Modal folder, open and save dialogs for the inspector's panels, with the process-wide flag that
// tells the event filters a dialog is on screen. The dialogs go through a replaceable back end.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zaph {

// One entry of a dialog's type list: the description and the extension list ("png,dds": no
// dots, separated by commas). Text that is not valid UTF-8 throws on construction.
struct FileFilter {
    FileFilter(std::string_view description, std::string_view extensions);

    std::u16string description;
    std::u16string extensions;
};

// What shows the dialogs. Each call blocks until the user closes the dialog and returns the
// chosen path, or an empty path on cancel or failure.
class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    virtual std::filesystem::path pickFolder() = 0;
    virtual std::filesystem::path pickOpenFile(const std::vector<FileFilter> &filters) = 0;
    virtual std::filesystem::path pickSaveFile(const std::vector<FileFilter> &filters) = 0;
};

class FileDialog {
public:
    // Readies the calling thread for the system's dialogs (COM on Windows; nothing here), and
    // undoes that. The application's start and end call them.
    static bool startup();
    static void shutdown();

    static std::filesystem::path pickFolder();
    static std::filesystem::path pickOpenFile(const std::vector<FileFilter> &filters);
    static std::filesystem::path pickSaveFile(const std::vector<FileFilter> &filters);

    // Replaces the back end (null restores the default one).
    static void setBackend(std::shared_ptr<FileDialogBackend> backend);

    // True only while one of the pick functions runs.
    static std::atomic<bool> dialogOpen;
};

// The default back end: the system's dialogs on Windows, zenity started with an argument vector
// elsewhere.
std::shared_ptr<FileDialogBackend> makeDefaultFileDialogBackend();

// UTF-16 text back to UTF-8 (for texts that came from valid UTF-8).
std::string utf16ToUtf8(std::u16string_view text);

} // namespace Zaph
