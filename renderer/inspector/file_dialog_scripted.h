// A file-dialog back end that answers from a queue and logs each request, for tests and
// unattended runs.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "renderer/inspector/file_dialog.h"

namespace Zaph {

class ScriptedFileDialogBackend : public FileDialogBackend {
public:
    enum class Kind { Folder, Open, Save };

    struct Request {
        Kind kind;
        std::vector<FileFilter> filters;
    };

    // Queues the answer of the next dialog (an empty path is a cancel). With no answer queued a
    // dialog is cancelled.
    void pushAnswer(std::filesystem::path answer);
    // Runs while a dialog is "on screen", before it answers (for tests that watch the flag).
    void setWhileOpen(std::function<void()> callback);

    std::vector<Request> requests() const;

    std::filesystem::path pickFolder() override;
    std::filesystem::path pickOpenFile(const std::vector<FileFilter> &filters) override;
    std::filesystem::path pickSaveFile(const std::vector<FileFilter> &filters) override;

private:
    std::filesystem::path answer(Kind kind, const std::vector<FileFilter> &filters);

    mutable std::mutex mutex_;
    std::deque<std::filesystem::path> answers_;
    std::vector<Request> requests_;
    std::function<void()> whileOpen_;
};

} // namespace Zaph
