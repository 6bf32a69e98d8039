// A small, bounds-checked reader of zip archives: the central directory (with Zip64 records) is read
// once at opening; members are extracted whole or streamed into a sink chunk by chunk, stored,
// deflated or zstd-compressed, and checked against their CRC-32. Every offset and size taken from the archive is checked against the
// archive's own size before it is used, and a member's declared size is capped before anything is
// allocated for it. Archives that other readers would list differently (names that differ between
// the directory and the local headers, NULs in names, members hidden from the end record's count,
// members sharing data) are refused at opening, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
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
    TooLarge,     // the declared size is over the cap or the archive's output budget, or memory for it could not be had
    Corrupt,      // the member's data does not match its directory record
    ReadError,    // the archive file could not be read
    SinkFailed    // a streaming read's sink took less than it was given
};

// Takes a streamed member's bytes in order: the offset of the chunk in the member, the chunk;
// returns how many bytes it took. Anything short of the chunk's size ends the read.
using MemberSink = std::function<std::size_t(std::uint64_t offset, const std::uint8_t* data, std::size_t size)>;

// Bytes a streaming read hands its sink at a time (at most).
inline constexpr std::size_t kStreamChunkSize = std::size_t{256} << 10;

// A short English phrase for a status, for error lines: "corrupt", "too large", ...
const char* describe(ReadStatus status);

struct OpenOptions {
    // Refuse an archive that names one member twice (readers differ over which one they take).
    bool refuse_duplicate_names = false;
};

// Random-access bytes of an archive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly size bytes at offset; false when they are not all there.
    virtual bool read_at(std::uint64_t offset, void* out, std::size_t size) = 0;
    // The bytes at offset in place, for a source held in memory (members are then decoded
    // straight from them); null for any other source or a range that is not all there.
    virtual const std::uint8_t* view(std::uint64_t offset, std::size_t size) const { return nullptr; }
};

class ZipReader {
public:
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens an archive file; it stays open for the reader's life.
    static std::unique_ptr<ZipReader> open_file(const std::filesystem::path& path, OpenError& error);
    // Reads an archive held in memory (a file mapping, say); the bytes must outlive the reader.
    // Reads of members change nothing in the reader and may run on several threads at once.
    static std::unique_ptr<ZipReader> open_memory(std::span<const std::uint8_t> bytes, OpenError& error);
    // Reads an archive from any source.
    static std::unique_ptr<ZipReader> open(std::unique_ptr<ByteSource> source, OpenError& error);
    // The same, with options; on failure reason says what is wrong ("two members named \"x\"", ...).
    static std::unique_ptr<ZipReader> open_file(const std::filesystem::path& path, OpenError& error,
                                                std::string& reason, const OpenOptions& options = {});
    static std::unique_ptr<ZipReader> open_memory(std::span<const std::uint8_t> bytes, OpenError& error,
                                                  std::string& reason, const OpenOptions& options = {});
    static std::unique_ptr<ZipReader> open(std::unique_ptr<ByteSource> source, OpenError& error,
                                           std::string& reason, const OpenOptions& options = {});

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // Index of the member with exactly this name (case-sensitive, full path); the first one when
    // the directory names a member twice.
    std::optional<std::size_t> find(std::string_view name) const;
    // The first member (in directory order) whose full path equals the name when ASCII letters are
    // compared without case; every other byte must be equal.
    std::optional<std::size_t> find_ignore_case(std::string_view name) const;

    // Extracts a member whole. On anything but Ok, out is empty.
    ReadStatus read(std::size_t index, std::vector<std::uint8_t>& out,
                    std::uint64_t max_size = kDefaultMaxMemberSize);
    ReadStatus read(std::string_view name, std::vector<std::uint8_t>& out,
                    std::uint64_t max_size = kDefaultMaxMemberSize);
    // Extracts a member whole into the caller's bytes, which must hold its uncompressed size
    // (TooLarge otherwise); bytes past it are left alone, and on failure out's contents are
    // unspecified.
    ReadStatus read(std::size_t index, std::span<std::uint8_t> out, std::uint64_t max_size = kDefaultMaxMemberSize);

    // Streams a member into the sink without holding it whole: at most kStreamChunkSize bytes per
    // call, in order, never past the declared size, the CRC-32 checked after the last chunk. The
    // sink may have been given bytes before a failure is found (Corrupt, ReadError, SinkFailed);
    // what it keeps of them is its own affair. Folder members give Ok with no bytes.
    ReadStatus read_to(std::size_t index, const MemberSink& sink,
                       std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max());

    // Caps the bytes that all later reads together may extract; a read that would pass what is
    // left is refused as TooLarge. Unlimited until set.
    void set_output_budget(std::uint64_t bytes) { budget_ = bytes; }
    std::optional<std::uint64_t> output_budget_left() const { return budget_; }

private:
    explicit ZipReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    bool read_directory(const OpenOptions& options, std::string& reason);
    bool check_local_headers(std::string& reason);
    ReadStatus extract(std::size_t index, std::vector<std::uint8_t>& out, std::uint64_t max_size);
    ReadStatus check_member(std::size_t index, std::uint64_t max_size) const;
    ReadStatus extract_into(std::size_t index, std::uint8_t* out);
    ReadStatus stream_member(std::size_t index, const MemberSink& sink);

    std::unique_ptr<ByteSource> source_;
    std::vector<ZipEntry> entries_;
    std::vector<std::string> raw_names_;       // as the directory stores them, before any Unicode path field
    std::vector<std::uint64_t> data_offsets_;  // where each member's data starts, from its local header
    std::unordered_map<std::string_view, std::size_t> index_by_name_;
    std::uint64_t directory_offset_ = 0;
    std::optional<std::uint64_t> budget_;
};

}  // namespace zovi::zip
