/*
 * Shows the dialogs by running zenity as a child process. Each pick builds an argument vector, and
 * run starts the process, waits for its result and turns the output into a path. The child's
 * process id is shared through runningPid, which runningProcess reads.
 */
#include "renderer/inspector/file_dialog_zenity.h"

#include <cstdio>
#include <cstring>

#include "platform/file_dialog.h"

namespace Zaph {

namespace {

std::atomic<int> runningPid{0};

// Adds one argument per filter: the description "Images" with "png,dds" becomes
// "--file-filter=Images | *.png *.dds". Empty pieces between commas are dropped.
void addFilters(std::vector<std::string> &args, const std::vector<FileFilter> &filters) {
    for (const FileFilter &filter : filters) {
        std::string arg = "--file-filter=" + utf16ToUtf8(filter.description) + " |";
        const std::string extensions = utf16ToUtf8(filter.extensions);
        size_t start = 0;
        // The last piece has no comma, so its end is set to the string's size and start then moves
        // one past it, which ends the loop. An empty list runs once and adds nothing.
        while (start <= extensions.size()) {
            size_t comma = extensions.find(',', start);
            if (comma == std::string::npos) {
                comma = extensions.size();
            }
            const std::string ext = extensions.substr(start, comma - start);
            if (!ext.empty()) {
                arg += " *." + ext;
            }
            start = comma + 1;
        }
        args.push_back(std::move(arg));
    }
}

} // namespace

std::shared_ptr<FileDialogBackend> makeDefaultFileDialogBackend() { return std::make_shared<ZenityFileDialogBackend>(); }

std::vector<std::string> ZenityFileDialogBackend::folderArguments() { return {"--file-selection", "--directory"}; }

std::vector<std::string> ZenityFileDialogBackend::openArguments(const std::vector<FileFilter> &filters) {
    std::vector<std::string> args{"--file-selection"};
    addFilters(args, filters);
    return args;
}

std::vector<std::string> ZenityFileDialogBackend::saveArguments(const std::vector<FileFilter> &filters) {
    std::vector<std::string> args{"--file-selection", "--save", "--confirm-overwrite"};
    addFilters(args, filters);
    return args;
}

std::filesystem::path ZenityFileDialogBackend::pickFolder() { return run(folderArguments()); }

std::filesystem::path ZenityFileDialogBackend::pickOpenFile(const std::vector<FileFilter> &filters) {
    return run(openArguments(filters));
}

std::filesystem::path ZenityFileDialogBackend::pickSaveFile(const std::vector<FileFilter> &filters) {
    return run(saveArguments(filters));
}

int ZenityFileDialogBackend::runningProcess() { return runningPid.load(); }

// Each argument stays a separate string, so spaces in a description need no quoting. A failed
// start is logged with its errno text; a child that did not exit normally or returned a nonzero
// code, as zenity does on cancel, gives an empty path without a message.
std::filesystem::path ZenityFileDialogBackend::run(const std::vector<std::string> &arguments) {
    const platform::ChildResult dialog = platform::run_desktop_file_dialog(arguments, &runningPid);
    if (dialog.startError != 0) {
        std::fprintf(stderr, "[inspector] File dialog: could not start zenity: %s\n", std::strerror(dialog.startError));
        return {};
    }
    if (!dialog.exited || dialog.exitCode != 0) {
        return {};
    }
    // The printed bytes are the path, as they are.
    return std::filesystem::path(dialog.output);
}

} // namespace Zaph
