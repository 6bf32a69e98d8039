/*
 * Serves each pick from a queue of prepared answers, logging the request and running an optional
 * callback before returning. One mutex guards the queue, the log and the callback, so they can be
 * set or read from another thread.
 */
#include "renderer/inspector/file_dialog_scripted.h"

namespace Zaph {

void ScriptedFileDialogBackend::pushAnswer(std::filesystem::path answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void ScriptedFileDialogBackend::setWhileOpen(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    whileOpen_ = std::move(callback);
}

std::vector<ScriptedFileDialogBackend::Request> ScriptedFileDialogBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::filesystem::path ScriptedFileDialogBackend::answer(Kind kind, const std::vector<FileFilter> &filters) {
    std::function<void()> whileOpen;
    std::filesystem::path result;
    {
        // The lock covers only the bookkeeping. The callback runs after it is released, so it may
        // call pushAnswer or requests without deadlock; an answer pushed there serves the next
        // dialog, as this one is already taken.
        std::lock_guard lock(mutex_);
        requests_.push_back({kind, filters});
        whileOpen = whileOpen_;
        if (!answers_.empty()) {
            result = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    if (whileOpen) {
        whileOpen();
    }
    return result;
}

std::filesystem::path ScriptedFileDialogBackend::pickFolder() { return answer(Kind::Folder, {}); }

std::filesystem::path ScriptedFileDialogBackend::pickOpenFile(const std::vector<FileFilter> &filters) {
    return answer(Kind::Open, filters);
}

std::filesystem::path ScriptedFileDialogBackend::pickSaveFile(const std::vector<FileFilter> &filters) {
    return answer(Kind::Save, filters);
}

} // namespace Zaph
