// A small, bounds-checked reader of zip archives: the central directory (with Zip64 records) is read
// once at opening; members are extracted whole, stored, deflated or zstd-compressed, and checked
// against their CRC-32. Every offset and size taken from the archive is checked against the
// archive's own size before it is used, and a member's declared size is capped before anything is
// allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zovi::zip {

// Compression methods the reader extracts.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodZstd = 93;

// Largest member the reader extracts unless told otherwise.
inline constexpr std::uint64_t kDefaultMaxMemberSize = std::uint64_t{512} << 20;

struct ZipEntry {
    std::string name;  // full path inside the archive, '/' separated, as stored (UTF-8 when marked)
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;

    bool is_encrypted() const { return (flags & 1u) != 0; }
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

enum class OpenError {
    None,
    FileError,      // the file could not be opened or read
    InvalidArchive  // not a zip archive, or its directory is damaged
};

enum class ReadStatus {
    Ok,
    NotFound,
    Unsupported,  // encrypted, or a compression method the reader does not extract
    TooLarge,     // the declared size is over the cap, or memory for it could not be had
    Corrupt,      // the member's data does not match its directory record
    ReadError     // the archive file could not be read
};

// Random-access bytes of an archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly size bytes at offset; false when they are not all there.
    virtual bool read_at(std::uint64_t offset, void* out, std::size_t size) = 0;
};

class ZipReader {
public:
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens an archive file; it stays open for the reader's life.
    static std::unique_ptr<ZipReader> open_file(const std::filesystem::path& path, OpenError& error);
    // Reads an archive held in memory; the bytes must outlive the reader.
    static std::unique_ptr<ZipReader> open_memory(std::span<const std::uint8_t> bytes, OpenError& error);
    // Reads an archive from any source.
    static std::unique_ptr<ZipReader> open(std::unique_ptr<ByteSource> source, OpenError& error);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // Index of the member with exactly this name (case-sensitive, full path); the first one when
    // the directory names a member twice.
    std::optional<std::size_t> find(std::string_view name) const;

    // Extracts a member whole. On anything but Ok, out is empty.
    ReadStatus read(std::size_t index, std::vector<std::uint8_t>& out,
                    std::uint64_t max_size = kDefaultMaxMemberSize);
    ReadStatus read(std::string_view name, std::vector<std::uint8_t>& out,
                    std::uint64_t max_size = kDefaultMaxMemberSize);

private:
    explicit ZipReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    bool read_directory();
    ReadStatus extract(const ZipEntry& entry, std::vector<std::uint8_t>& out, std::uint64_t max_size);

    std::unique_ptr<ByteSource> source_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string_view, std::size_t> index_by_name_;
    std::uint64_t directory_offset_ = 0;
};

}  // namespace zovi::zip
