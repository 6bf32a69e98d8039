// Folder packs: iteration over the regular files below the root and file operations confined to
// the root.
#include <fstream>
#include <system_error>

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

// Whether a path relative to the root stays inside it.
bool staysInside(const fs::path &relative) {
    if (relative.empty() || relative.is_absolute()) {
        return false;
    }
    const auto first = relative.begin();
    return first != relative.end() && *first != "..";
}

class DirectoryIterator : public FileSystemIteratorImplementation {
public:
    // An exhausted iterator (the end).
    DirectoryIterator() = default;

    DirectoryIterator(const fs::path &root, const fs::path &canonicalRoot) : canonicalRoot(canonicalRoot) {
        std::error_code ec;
        iterator = std::make_shared<fs::recursive_directory_iterator>(root, ec);
        if (ec) {
            throw fs::filesystem_error("recursive_directory_iterator::recursive_directory_iterator", root, ec);
        }
        skipToFile();
    }

    const std::string &value() override {
        if (!valid) {
            // The walk runs over the canonical root and does not enter linked folders, so only a
            // link itself needs resolving; any other entry is already in canonical form.
            fs::path canonical = (*iterator)->path();
            std::error_code ec;
            if ((*iterator)->is_symlink(ec)) {
                canonical = fs::weakly_canonical(canonical, ec);
                if (ec) {
                    throw fs::filesystem_error("weakly_canonical", (*iterator)->path(), ec);
                }
            }
            cached = pathToUTF8(canonical.lexically_relative(canonicalRoot));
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

private:
    void advance() {
        std::error_code ec;
        iterator->increment(ec);
        if (ec) {
            throw fs::filesystem_error("recursive_directory_iterator::operator++", ec);
        }
    }

    // Moves to the first regular file (links followed) at or after the position whose path stays
    // inside the root.
    void skipToFile() {
        const fs::recursive_directory_iterator endPosition;
        while (*iterator != endPosition) {
            std::error_code ec;
            const fs::file_status status = (*iterator)->status(ec);
            if (ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) {
                throw fs::filesystem_error("directory_entry::status", (*iterator)->path(), ec);
            }
            if (!ec && fs::is_regular_file(status)) {
                std::error_code linkError;
                if (!(*iterator)->is_symlink(linkError)) {
                    return;
                }
                // A link is listed only when it resolves inside the root.
                std::error_code canonicalError;
                const fs::path canonical = fs::weakly_canonical((*iterator)->path(), canonicalError);
                if (!canonicalError && staysInside(canonical.lexically_relative(canonicalRoot))) {
                    return;
                }
            }
            advance();
        }
    }

    std::shared_ptr<fs::recursive_directory_iterator> iterator;
    fs::path canonicalRoot;
    std::string cached;
    bool valid = false;
};

} // namespace

std::unique_ptr<FileSystemDirectory> FileSystemDirectory::create(const std::filesystem::path &folder) {
    return std::unique_ptr<FileSystemDirectory>(new FileSystemDirectory(folder));
}

FileSystemDirectory::FileSystemDirectory(const std::filesystem::path &folder) : root(folder) {
    std::error_code ec;
    canonicalRoot = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    endIterator = std::make_shared<DirectoryIterator>();
}

FileSystemDirectory::~FileSystemDirectory() = default;

FileSystem::Iterator FileSystemDirectory::begin() {
    return Iterator(std::make_shared<DirectoryIterator>(canonicalRoot.empty() ? root : canonicalRoot, canonicalRoot));
}

FileSystem::Iterator FileSystemDirectory::end() { return Iterator(endIterator); }

std::filesystem::path FileSystemDirectory::inside(const std::string &path) const {
    if (path.empty()) {
        return {};
    }
    const fs::path relative = pathFromUTF8(path);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
        return {};
    }
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(root / relative, ec), ec);
    if (ec || !staysInside(canonical.lexically_relative(canonicalRoot))) {
        return {};
    }
    return canonical;
}

bool FileSystemDirectory::load(const std::string &path, uint8_t *destination, size_t capacity) {
    const fs::path file = inside(path);
    if (file.empty()) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    in.read(reinterpret_cast<char *>(destination), static_cast<std::streamsize>(capacity));
    return !in.bad();
}

uint64_t FileSystemDirectory::getSize(const std::string &path) {
    const fs::path file = inside(path);
    if (file.empty()) {
        return 0;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

bool FileSystemDirectory::exists(const std::string &path) {
    const fs::path file = inside(path);
    if (file.empty()) {
        return false;
    }
    std::error_code ec;
    const bool found = fs::exists(file, ec);
    if (ec) {
        throw fs::filesystem_error("exists", file, ec);
    }
    return found;
}

std::string FileSystemDirectory::makeCanonical(const std::string &path) {
    const fs::path file = inside(path);
    if (file.empty()) {
        return {};
    }
    return pathToUTF8(file.lexically_relative(canonicalRoot));
}

} // namespace Zaph
