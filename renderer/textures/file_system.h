// Read-only file systems of texture packs: a host folder or a zip archive, addressed by UTF-8
// paths relative to the pack's root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {
class BeneathFolder;
}

namespace Zaph {

// One position of an iteration over a pack's files.
class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current file's relative path.
    virtual const std::string &value() = 0;
    virtual void increment() = 0;
    virtual bool equals(const FileSystemIteratorImplementation &other) const = 0;
    // At the end of a walk: whether the walk met every file that a plain relative path (parts
    // neither empty, "." nor "..") can name, under that same path, so that a path it did not list
    // is missing. False unless the file system knows.
    virtual bool listedEveryFile() const { return false; }
};

class FileSystem {
public:
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
            : implementation(std::move(implementation)) {}
        const std::string &operator*() const { return implementation->value(); }
        Iterator &operator++() {
            implementation->increment();
            return *this;
        }
        bool operator==(const Iterator &other) const { return implementation->equals(*other.implementation); }
        bool operator!=(const Iterator &other) const { return !(*this == other); }
        bool listedEveryFile() const { return implementation && implementation->listedEveryFile(); }

    private:
        std::shared_ptr<FileSystemIteratorImplementation> implementation;
    };

    virtual ~FileSystem() = default;
    virtual Iterator begin() = 0;
    virtual Iterator end() = 0;
    // Writes the file's bytes (at most capacity) to destination.
    virtual bool load(const std::string &path, uint8_t *destination, size_t capacity) = 0;
    // The file's size, 0 when it cannot be read.
    virtual uint64_t getSize(const std::string &path) = 0;
    virtual bool exists(const std::string &path) = 0;
    // The path in its canonical relative form, or an empty string.
    virtual std::string makeCanonical(const std::string &path) = 0;
};

// A host folder. Paths that are absolute or leave the folder (through "..", or a link whose target
// is absolute or climbs out) count as missing; the host resolves them below the folder.
class FileSystemDirectory : public FileSystem {
public:
    static std::unique_ptr<FileSystemDirectory> create(const std::filesystem::path &folder);
    ~FileSystemDirectory() override;

    Iterator begin() override;
    Iterator end() override;
    bool load(const std::string &path, uint8_t *destination, size_t capacity) override;
    uint64_t getSize(const std::string &path) override;
    bool exists(const std::string &path) override;
    std::string makeCanonical(const std::string &path) override;

private:
    explicit FileSystemDirectory(const std::filesystem::path &folder);

    std::filesystem::path root;
    std::filesystem::path canonicalRoot;
    // Tells this object's answers apart in a thread's last-lookup memory.
    uint64_t owner;
    std::shared_ptr<const platform::BeneathFolder> folder;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
};

// A zip archive (stored, deflate and zstd members), read through the shared zip reader. A
// non-empty base folder exposes only that folder of the archive, as the root.
class FileSystemZip : public FileSystem {
public:
    struct Entry {
        size_t readerIndex = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc32 = 0;
        // 0 stored, 1 deflate, 2 zstd.
        uint32_t method = 0;
    };

    // Null when the archive cannot be opened or its directory read.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path &archive, const std::string &baseFolder);
    ~FileSystemZip() override;

    Iterator begin() override;
    Iterator end() override;
    bool load(const std::string &path, uint8_t *destination, size_t capacity) override;
    uint64_t getSize(const std::string &path) override;
    bool exists(const std::string &path) override;
    std::string makeCanonical(const std::string &path) override { return path; }

private:
    FileSystemZip();
    struct State;
    std::unique_ptr<State> state;
};

// UTF-8 strings and host paths, without the locale.
std::filesystem::path pathFromUTF8(const std::string &text);
std::string pathToUTF8(const std::filesystem::path &path);

} // namespace Zaph
