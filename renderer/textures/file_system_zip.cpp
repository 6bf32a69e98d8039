// Zip packs over the shared zip reader: the archive mapped once, a name map from the central
// directory in which a later duplicate wins, and members decoded from the mapping straight into
// the caller's bytes (loads on several threads run side by side).
#include <algorithm>
#include <unordered_map>

#include "libzovi/src/zip/zip_reader.h"
#include "renderer/core/mapped_file.h"
#include "renderer/textures/file_system.h"

namespace Zaph {

// Maps a zip archive once and serves its members by path. create opens the mapping, starts the
// reader on it, then filters the central directory into the entries map; begin, end, load, getSize
// and exists all work from that map. A lookup gives the member's index in the reader, which load
// uses to decode into the caller's buffer. The map must stay unchanged once create has returned,
// because iterators point into it and loads share it without a lock.
struct FileSystemZip::State {
    // The reader reads the mapping: it goes first.
    MappedFile mapping;
    std::unique_ptr<zovi::zip::ZipReader> reader;
    // Keys use forward slashes and have the base folder cut off, and lookups match them exactly,
    // including case.
    std::unordered_map<std::string, Entry> entries;
    std::shared_ptr<FileSystemIteratorImplementation> endIterator;
    std::filesystem::path archivePath;
    std::string basePrefix;
};

namespace {

class ZipIterator : public FileSystemIteratorImplementation {
public:
    using Position = std::unordered_map<std::string, FileSystemZip::Entry>::const_iterator;
    explicit ZipIterator(Position position) : position(position) {}
    const std::string &value() override { return position->first; }
    void increment() override { ++position; }
    bool equals(const FileSystemIteratorImplementation &other) const override {
        // An iterator of another file system's kind fails the cast and compares unequal.
        const auto *o = dynamic_cast<const ZipIterator *>(&other);
        return o != nullptr && o->position == position;
    }

private:
    Position position;
};

} // namespace

FileSystemZip::FileSystemZip() : state(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State.
FileSystemZip::~FileSystemZip() = default;

// Returns null when the archive cannot be mapped or the reader does not accept it.
std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path &archive,
                                                     const std::string &baseFolder) {
    std::unique_ptr<FileSystemZip> zip(new FileSystemZip());
    State &s = *zip->state;
    s.archivePath = archive;
    if (!s.mapping.open(archive)) {
        return nullptr;
    }
    zovi::zip::OpenError error;
    s.reader = zovi::zip::ZipReader::open_memory(std::span<const uint8_t>(s.mapping.data(), s.mapping.size()), error);
    if (s.reader == nullptr) {
        return nullptr;
    }
    // The added slash keeps sibling folders out: base "ui" gives "ui/", which "ui2/a.png" does not
    // start with.
    s.basePrefix = baseFolder.empty() ? std::string() : baseFolder + "/";
    const auto &entries = s.reader->entries();
    for (size_t i = 0; i < entries.size(); i++) {
        const zovi::zip::ZipEntry &e = entries[i];
        if (e.is_directory() || e.is_encrypted()) {
            continue;
        }
        uint32_t method;
        switch (e.method) {
        case zovi::zip::kMethodStored: method = 0; break;
        case zovi::zip::kMethodDeflate: method = 1; break;
        case zovi::zip::kMethodZstd: method = 2; break;
        // This continue belongs to the for loop, so a member with another compression method is
        // left out of the map.
        default: continue;
        }
        std::string name = e.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!s.basePrefix.empty()) {
            if (name.compare(0, s.basePrefix.size(), s.basePrefix) != 0) {
                continue;
            }
            // With prefix "pack/", the member "pack/ui/a.png" is stored as "ui/a.png".
            name.erase(0, s.basePrefix.size());
        }
        if (name.empty() || name.back() == '/') {
            continue;
        }
        s.entries[name] = {i, e.compressed_size, e.uncompressed_size, e.crc32, method};
    }
    // Made after the last insertion, since a rehash while filling the map would invalidate the
    // stored iterator.
    s.endIterator = std::make_shared<ZipIterator>(s.entries.cend());
    return zip;
}

FileSystem::Iterator FileSystemZip::begin() { return Iterator(std::make_shared<ZipIterator>(state->entries.cbegin())); }

FileSystem::Iterator FileSystemZip::end() { return Iterator(state->endIterator); }

bool FileSystemZip::load(const std::string &path, uint8_t *destination, size_t capacity) {
    auto found = state->entries.find(path);
    // The size is checked before decoding, so a short buffer fails without being written.
    if (found == state->entries.end() || capacity < found->second.uncompressedSize) {
        return false;
    }
    const size_t size = static_cast<size_t>(found->second.uncompressedSize);
    return state->reader->read(found->second.readerIndex, std::span<uint8_t>(destination, size)) ==
           zovi::zip::ReadStatus::Ok;
}

uint64_t FileSystemZip::getSize(const std::string &path) {
    auto found = state->entries.find(path);
    // A member the reader would refuse as too large reads as empty, so nobody allocates for it.
    if (found == state->entries.end() || found->second.uncompressedSize > zovi::zip::kDefaultMaxMemberSize) {
        // Zero also stands for a missing or an empty member; exists tells whether the path is
        // present.
        return 0;
    }
    return found->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string &path) { return state->entries.count(path) != 0; }

} // namespace Zaph
