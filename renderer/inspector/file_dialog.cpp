/*
 * Routes each dialog request to the current back end and holds the dialogOpen flag up while it
 * runs. The back end is created on first use or set by setBackend, with a mutex guarding the
 * shared pointer. Picks work on their own reference, so the mutex is not held while a dialog
 * blocks.
 */
#include "renderer/inspector/file_dialog.h"

#include <mutex>

#include "platform/file_dialog.h"

#include "renderer/core/utf8_to_utf16.h"

namespace Zaph {

std::atomic<bool> FileDialog::dialogOpen{false};

namespace {

std::mutex backendMutex;
std::shared_ptr<FileDialogBackend> currentBackend;

// Returns a copy of the pointer made under the lock: a dialog in progress keeps its back end alive
// even if setBackend replaces it meanwhile.
std::shared_ptr<FileDialogBackend> backend() {
    std::lock_guard lock(backendMutex);
    if (!currentBackend) {
        currentBackend = makeDefaultFileDialogBackend();
    }
    return currentBackend;
}

// Raises the flag for the duration of one dialog, also when the back end throws.
class OpenDialogScope {
public:
    OpenDialogScope() { FileDialog::dialogOpen.store(true, std::memory_order_seq_cst); }
    ~OpenDialogScope() { FileDialog::dialogOpen.store(false, std::memory_order_seq_cst); }
    OpenDialogScope(const OpenDialogScope &) = delete;
    OpenDialogScope &operator=(const OpenDialogScope &) = delete;
};

} // namespace

FileFilter::FileFilter(std::string_view description, std::string_view extensions)
    : description(win32::Utf8ToUtf16(description)), extensions(win32::Utf8ToUtf16(extensions)) {}

bool FileDialog::startup() { return platform::begin_file_dialogs(); }

void FileDialog::shutdown() { platform::end_file_dialogs(); }

// The back end is fetched before the flag is raised, so creating it does not count as an open
// dialog. The three pick functions follow the same order.
std::filesystem::path FileDialog::pickFolder() {
    auto b = backend();
    OpenDialogScope scope;
    return b ? b->pickFolder() : std::filesystem::path();
}

std::filesystem::path FileDialog::pickOpenFile(const std::vector<FileFilter> &filters) {
    auto b = backend();
    OpenDialogScope scope;
    return b ? b->pickOpenFile(filters) : std::filesystem::path();
}

std::filesystem::path FileDialog::pickSaveFile(const std::vector<FileFilter> &filters) {
    auto b = backend();
    OpenDialogScope scope;
    return b ? b->pickSaveFile(filters) : std::filesystem::path();
}

// Affects later picks only; one already running finishes on the back end it started with.
void FileDialog::setBackend(std::shared_ptr<FileDialogBackend> b) {
    std::lock_guard lock(backendMutex);
    currentBackend = b ? std::move(b) : makeDefaultFileDialogBackend();
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one makes a single code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80. The extra i++
        // skips the low half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace Zaph
