// Folder packs: iteration over the regular files below the root and file operations confined to
// the root by the host's resolution below a folder.
#include <atomic>
#include <optional>
#include <system_error>

#include "platform/open_beneath.h"
#include "renderer/textures/file_system.h"

namespace Zaph {

namespace fs = std::filesystem;

std::filesystem::path pathFromUTF8(const std::string &text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t *>(text.data()), text.size()));
}

std::string pathToUTF8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

namespace {

using platform::Beneath;

// A path's own text as UTF-8: as it is where paths are byte strings, converted where they are
// UTF-16 (Windows).
[[maybe_unused]] std::string nativeToUTF8(const std::string &text) { return text; }
[[maybe_unused]] std::string nativeToUTF8(const std::wstring &text) { return pathToUTF8(fs::path(text)); }

// A path given relative to the root as a host path, or false when it is empty or absolute.
bool relativeHostPath(const std::string &path, fs::path &relative) {
    if (path.empty()) {
        return false;
    }
    relative = pathFromUTF8(path);
    return !relative.is_absolute() && !relative.has_root_name() && !relative.has_root_directory();
}

// The last makeCanonical on this thread whose answer holds for its result, for an exists of it that
// follows at once (how packs are resolved): the resolution just made answers it, with no second
// lookup. Any other call on the thread drops it.
struct LastCanonical {
    uint64_t owner = 0;
    std::string path;
    bool found = false;
};
thread_local LastCanonical lastCanonical;
std::atomic<uint64_t> nextOwner{1};

class DirectoryIterator : public FileSystemIteratorImplementation {
public:
    // An exhausted iterator (the end).
    DirectoryIterator() = default;

    DirectoryIterator(const fs::path &walkRoot, const fs::path &canonicalRoot,
                      std::shared_ptr<const platform::BeneathFolder> folder)
        : walkRoot(walkRoot.native()), canonicalRoot(canonicalRoot), folder(std::move(folder)) {
        std::error_code ec;
        iterator = std::make_shared<fs::recursive_directory_iterator>(walkRoot, ec);
        if (ec) {
            throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", walkRoot, ec);
        }
        skipToFile();
    }

    const std::string &value() override {
        if (!valid) {
            // The walk runs over the canonical root and does not enter linked folders, so any entry
            // but a link (resolved when it was reached) is already in canonical form.
            cached = linkValue ? *linkValue : relativeText((*iterator)->path());
            valid = true;
        }
        return cached;
    }

    void increment() override {
        valid = false;
        advance();
        skipToFile();
    }

    bool equals(const FileSystemIteratorImplementation &other) const override {
        const auto *o = dynamic_cast<const DirectoryIterator *>(&other);
        if (o == nullptr) {
            return false;
        }
        const bool atEnd = iterator == nullptr || *iterator == fs::recursive_directory_iterator();
        const bool otherAtEnd = o->iterator == nullptr || *o->iterator == fs::recursive_directory_iterator();
        if (atEnd || otherAtEnd) {
            return atEnd == otherAtEnd;
        }
        return iterator == o->iterator;
    }

    // A walk that met only regular files and folders lists every file by its plain path: it
    // entered every folder, and no link can make a second name for a file. A host whose names
    // ignore letter case gives a file other spellings as well, so there it vouches for nothing.
    bool listedEveryFile() const override {
#if defined(_WIN32)
        return false;
#else
        return iterator != nullptr && *iterator == fs::recursive_directory_iterator() && !metOther;
#endif
    }

private:
    // An entry's path relative to the root, as UTF-8 text.
    std::string relativeText(const fs::path &path) const {
        const fs::path::string_type &text = path.native();
        if (text.size() > walkRoot.size() && text.compare(0, walkRoot.size(), walkRoot) == 0 &&
            text[walkRoot.size()] == fs::path::preferred_separator) {
            return nativeToUTF8(text.substr(walkRoot.size() + 1));
        }
        return pathToUTF8(path.lexically_relative(canonicalRoot));
    }

    // An entry's path relative to the root.
    fs::path relative(const fs::path &path) const { return pathFromUTF8(relativeText(path)); }

    void advance() {
        std::error_code ec;
        iterator->increment(ec);
        if (ec) {
            throw fs::filesystem_error("recursive_directory_iterator::operator++", ec);
        }
    }

    // Moves to the first regular file at or after the position: an entry whose type the walk
    // already knows, or a link that resolves below the root to a regular file.
    void skipToFile() {
        linkValue.reset();
        const fs::recursive_directory_iterator endPosition;
        while (*iterator != endPosition) {
            const fs::directory_entry &entry = **iterator;
            std::error_code ec;
            if (entry.is_symlink(ec)) {
                metOther = true;
                const fs::path path = relative(entry.path());
                if (folder->stat(path).regular_file) {
                    fs::path form;
                    std::error_code formError;
                    if (folder->canonical(path, form, formError) == Beneath::found) {
                        linkValue = pathToUTF8(form);
                        return;
                    }
                }
            } else {
                const bool regular = entry.is_regular_file(ec);
                if (ec) {
                    metOther = true;
                    const fs::file_status status = entry.status(ec);
                    if (ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) {
                        throw fs::filesystem_error("directory_entry::status", entry.path(), ec);
                    }
                } else if (regular) {
                    return;
                } else {
                    std::error_code folderError;
                    if (!entry.is_directory(folderError)) {
                        metOther = true;
                    }
                }
            }
            advance();
        }
    }

    std::shared_ptr<fs::recursive_directory_iterator> iterator;
    fs::path::string_type walkRoot;
    fs::path canonicalRoot;
    std::shared_ptr<const platform::BeneathFolder> folder;
    // The canonical form of the link at the position.
    std::optional<std::string> linkValue;
    std::string cached;
    bool valid = false;
    // Whether the walk met a link or an entry that is neither a regular file nor a folder.
    bool metOther = false;
};

} // namespace

std::unique_ptr<FileSystemDirectory> FileSystemDirectory::create(const std::filesystem::path &folder) {
    return std::unique_ptr<FileSystemDirectory>(new FileSystemDirectory(folder));
}

FileSystemDirectory::FileSystemDirectory(const std::filesystem::path &path)
    : root(path), owner(nextOwner.fetch_add(1)) {
    std::error_code ec;
    canonicalRoot = fs::weakly_canonical(fs::absolute(path, ec), ec);
    folder = std::make_shared<const platform::BeneathFolder>(canonicalRoot.empty() ? root : canonicalRoot);
    endIterator = std::make_shared<DirectoryIterator>();
}

FileSystemDirectory::~FileSystemDirectory() = default;

FileSystem::Iterator FileSystemDirectory::begin() {
    return Iterator(
        std::make_shared<DirectoryIterator>(canonicalRoot.empty() ? root : canonicalRoot, canonicalRoot, folder));
}

FileSystem::Iterator FileSystemDirectory::end() { return Iterator(endIterator); }

bool FileSystemDirectory::load(const std::string &path, uint8_t *destination, size_t capacity) {
    lastCanonical.owner = 0;
    fs::path relative;
    if (!relativeHostPath(path, relative) || !folder->is_open()) {
        return false;
    }
    size_t count = 0;
    return folder->read(relative, destination, capacity, count).outcome == Beneath::found;
}

uint64_t FileSystemDirectory::getSize(const std::string &path) {
    lastCanonical.owner = 0;
    fs::path relative;
    if (!relativeHostPath(path, relative) || !folder->is_open()) {
        return 0;
    }
    const platform::BeneathEntry entry = folder->stat(relative);
    return entry.outcome == Beneath::found && entry.regular_file ? entry.size : 0;
}

bool FileSystemDirectory::exists(const std::string &path) {
    if (lastCanonical.owner == owner && lastCanonical.path == path) {
        lastCanonical.owner = 0;
        return lastCanonical.found;
    }
    lastCanonical.owner = 0;
    fs::path relative;
    if (!relativeHostPath(path, relative) || !folder->is_open()) {
        return false;
    }
    const platform::BeneathEntry entry = folder->stat(relative);
    if (entry.outcome == Beneath::failed) {
        throw fs::filesystem_error("exists", root / relative, entry.error);
    }
    return entry.outcome == Beneath::found;
}

std::string FileSystemDirectory::makeCanonical(const std::string &path) {
    lastCanonical.owner = 0;
    fs::path relative;
    if (!relativeHostPath(path, relative) || !folder->is_open()) {
        return {};
    }
    fs::path form;
    std::error_code ec;
    const Beneath outcome = folder->canonical(relative, form, ec);
    if (outcome != Beneath::found && outcome != Beneath::missing) {
        return {};
    }
    std::string canonical = form.empty() ? std::string(".") : pathToUTF8(form);
    // A path that resolved says its form exists; a missing one only says so of itself ("x/../y"
    // with no x is missing, y may not be).
    if (outcome == Beneath::found || canonical == path) {
        lastCanonical.owner = owner;
        lastCanonical.path = canonical;
        lastCanonical.found = outcome == Beneath::found;
    }
    return canonical;
}

} // namespace Zaph
