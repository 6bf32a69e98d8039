// The inspector's dialogs on Windows: the system's own dialogs through the platform layer, COM
// readied on the thread that starts the application (the one that builds the inspector's frames).
#include "renderer/inspector/file_dialog.h"

#include "platform/file_dialog.h"

namespace Zaph {

namespace {

class SystemFileDialogBackend : public FileDialogBackend {
public:
    std::filesystem::path pickFolder() override { return first(platform::FileDialogKind::PickFolder, {}); }
    std::filesystem::path pickOpenFile(const std::vector<FileFilter> &filters) override {
        return first(platform::FileDialogKind::OpenFile, filters);
    }
    std::filesystem::path pickSaveFile(const std::vector<FileFilter> &filters) override {
        return first(platform::FileDialogKind::SaveFile, filters);
    }

private:
    static std::filesystem::path first(platform::FileDialogKind kind, const std::vector<FileFilter> &filters) {
        std::vector<platform::FileDialogFilter> types;
        for (const FileFilter &filter : filters) {
            types.push_back({utf16ToUtf8(filter.description), utf16ToUtf8(filter.extensions)});
        }
        const auto chosen = platform::show_file_dialog(kind, types);
        return chosen && !chosen->empty() ? chosen->front() : std::filesystem::path();
    }
};

} // namespace

std::shared_ptr<FileDialogBackend> makeDefaultFileDialogBackend() { return std::make_shared<SystemFileDialogBackend>(); }

} // namespace Zaph
