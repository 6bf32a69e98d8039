/*
 * Reads members out of a zip archive that lies in memory or in a file. Opening loads the central
 * directory, checks each local header against it and records where each member's data starts; a
 * reader is returned once all of that has passed. A member is then decoded whole into memory or
 * streamed in chunks to a sink. Both ways go through check_member first, compare length and CRC-32
 * before they report Ok, and share one optional output budget that successful reads reduce.
 */
#include "libzovi/src/zip/zip_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>

namespace zovi::zip {

namespace {

// Signatures as le32 reads them: the bytes 50 4b 05 06 in the archive give 0x06054b50.
constexpr std::uint32_t kEndOfDirectorySig = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectorySig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDirectoryEntrySig = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;

// Sizes of the fixed part of each record. Once that many bytes are known to be present, the fixed
// offsets used below are in bounds: the last directory field, at 42, is 4 bytes long and ends at
// 46.
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndOfDirectorySize = 56;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The comment length is a 16-bit field, which bounds how far from the end of the archive the end
// record can start.
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraUnicodePath = 0x7075;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

// Values are put together byte by byte, so they may sit at any alignment and the host's byte order
// does not matter. The caller has to make sure the bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

// True when [offset, offset + size) lies within [0, limit).
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    // The sum offset + size is avoided because it can wrap. With offset 10, size 2^64 - 5 and
    // limit 100 the sum would be 5 and seem to fit, whereas here the size is compared with 90 and
    // refused.
    return offset <= limit && size <= limit - offset;
}

// Borrows the caller's bytes, which must stay alive and unchanged for as long as the reader is
// used.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, void* out, std::size_t size) override {
        if (!fits(offset, size, bytes_.size())) return false;
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }
    // Lets extract_into decode straight from the archive without a copy. A range outside the bytes
    // gives nullptr.
    const std::uint8_t* view(std::uint64_t offset, std::size_t size) const override {
        return fits(offset, size, bytes_.size()) ? bytes_.data() + offset : nullptr;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Serves reads from one file stream with one position, which the mutex guards. The size is taken
// once at opening, and later ranges are checked against that value.
class FileSource final : public ByteSource {
public:
    bool open(const std::filesystem::path& path) {
        stream_.open(path, std::ios::binary);
        if (!stream_) return false;
        stream_.seekg(0, std::ios::end);
        const std::streamoff end = stream_.tellg();
        // tellg reports failure as -1, which must not be turned into a huge unsigned size.
        if (!stream_ || end < 0) return false;
        size_ = static_cast<std::uint64_t>(end);
        return true;
    }
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, void* out, std::size_t size) override {
        if (!fits(offset, size, size_)) return false;
        if (size == 0) return true;
        // Seek and read have to happen as one step, or another thread could move the position
        // between them.
        std::lock_guard lock(mutex_);
        // A short read leaves the fail bit set, and seekg does nothing while it is set. Without
        // clearing it, one failed read would make the following ones fail too.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        // If the file has shrunk since it was opened, fewer bytes arrive and the read counts as
        // failed; out may then be partly filled.
        return stream_.gcount() == static_cast<std::streamsize>(size);
    }

private:
    std::mutex mutex_;
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

// Takes the 64-bit values that a Zip64 extra field holds for the fields whose 32-bit form is
// saturated, in the order the format fixes.
bool apply_zip64_extra(const std::uint8_t* data, std::size_t size, bool need_uncompressed,
                       bool need_compressed, bool need_offset, ZipEntry& entry) {
    std::size_t pos = 0;
    // Takes the next 8 bytes for one field, or fails when the extra field is too short to hold
    // them.
    auto take = [&](std::uint64_t& field) {
        if (pos + 8 > size) return false;
        field = le64(data + pos);
        pos += 8;
        return true;
    };
    // Only saturated fields take up room, so the position of a value depends on those before it.
    // If just the header offset is saturated, it is read from byte 0; if all three are, from byte
    // 16.
    if (need_uncompressed && !take(entry.uncompressed_size)) return false;
    if (need_compressed && !take(entry.compressed_size)) return false;
    if (need_offset && !take(entry.local_header_offset)) return false;
    return true;
}

// Decodes a whole raw deflate stream into dst. It gives Ok in one case: the stream reaches its end
// marker with exactly dst_size bytes written.
ReadStatus inflate_raw(const std::uint8_t* src, std::size_t src_size, std::uint8_t* dst, std::size_t dst_size) {
    z_stream zs{};
    // Negative window bits select raw deflate without a zlib header, which is how zip stores it. A
    // failed set-up is reported like a lack of memory.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return ReadStatus::TooLarge;
    // Corrupt is the starting value, so the early exits from the loop need not set it.
    ReadStatus status = ReadStatus::Corrupt;
    // zlib counts in 32-bit units: both buffers are handed over in slices.
    constexpr std::size_t kSlice = 1u << 30;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    for (;;) {
        // zlib moves next_in and avail_in itself, so a new slice is handed over only after the
        // last one is used up.
        if (zs.avail_in == 0 && in_pos < src_size) {
            zs.next_in = const_cast<Bytef*>(src + in_pos);
            zs.avail_in = static_cast<uInt>(std::min(kSlice, src_size - in_pos));
            in_pos += zs.avail_in;
        }
        // Past the declared size one spare byte is offered: output landing there means the data
        // runs longer than its record says.
        std::uint8_t spare = 0;
        const bool past_end = out_pos == dst_size;
        // For an empty member this holds from the first round, so dst, which may then be null, is
        // not written to. The stream still has to be run to reach its end marker.
        zs.next_out = past_end ? &spare : dst + out_pos;
        zs.avail_out = past_end ? 1u : static_cast<uInt>(std::min(kSlice, dst_size - out_pos));
        const uInt offered = zs.avail_out;
        const uInt in_before = zs.avail_in;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = offered - zs.avail_out;
        if (past_end && made != 0) break;
        out_pos += made;
        if (rc == Z_STREAM_END) {
            if (out_pos == dst_size) status = ReadStatus::Ok;
            break;
        }
        // Z_BUF_ERROR means that this call could make no progress, not that the data is damaged;
        // the next round may bring more input or room.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // Nothing was produced or consumed and no slice is left, so another round would repeat
        // this one forever. The stream was cut short and stays Corrupt.
        if (made == 0 && zs.avail_in == in_before && in_pos == src_size) break;  // input ends early
    }
    inflateEnd(&zs);
    return status;
}

// A zstd block yields at most 128 KiB and costs at least 4 bytes (an RLE block): a declared size
// past that ratio cannot be true.
constexpr std::uint64_t kZstdMaxRatio = (std::uint64_t{128} << 10) / 4;

// Checks a zstd member's own frame header against its declared size before memory is set aside.
bool zstd_size_plausible(const std::uint8_t* src, std::size_t src_size, std::uint64_t declared) {
    // Dividing avoids an overflow that multiplying the packed size could cause. The ratio is
    // 32768, so 10 packed bytes may declare up to 360447 bytes, and 360448 is refused.
    if (declared / kZstdMaxRatio > src_size) return false;
    const unsigned long long content = ZSTD_getFrameContentSize(src, src_size);
    if (content == ZSTD_CONTENTSIZE_ERROR) return false;
    // A frame may leave its size out. The length is then settled by the decoding itself.
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) return true;
    // This is the size of the first frame alone. More frames may follow, so a smaller value is no
    // contradiction, but a larger one is.
    if (content > declared) return false;
    // A single frame says exactly how much it holds.
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(src, src_size);
    // When the first frame takes up all the packed bytes, no later frame can add to it, so the
    // sizes must be equal.
    if (!ZSTD_isError(frame_size) && frame_size == src_size && content != declared) return false;
    return true;
}

// Decodes all frames in src back to back. dst_size caps the output, so longer data gives an error,
// and shorter data is caught by comparing the returned length.
ReadStatus decompress_zstd(const std::uint8_t* src, std::size_t src_size, std::uint8_t* dst, std::size_t dst_size) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (ctx == nullptr) return ReadStatus::TooLarge;
    const std::size_t rc = ZSTD_decompressDCtx(ctx, dst, dst_size, src, src_size);
    ZSTD_freeDCtx(ctx);
    if (ZSTD_isError(rc) || rc != dst_size) return ReadStatus::Corrupt;
    return ReadStatus::Ok;
}

// The name an Info-ZIP Unicode path field in these extra fields gives a member whose header names it
// header_name, when the field is there and its CRC of that name matches.
std::optional<std::string_view> unicode_path(const std::uint8_t* extra, std::size_t extra_len, std::string_view header_name) {
    // Each extra field is a 2-byte id, a 2-byte length and a body. The returned name points into
    // extra, so it is valid only as long as that buffer.
    for (std::size_t x = 0; x + 4 <= extra_len;) {
        const std::uint16_t id = le16(extra + x);
        const std::size_t len = le16(extra + x + 2);
        // A field that claims to run past the block ends the search, and the header name stays in
        // use.
        if (x + 4 + len > extra_len) break;
        const std::uint8_t* body = extra + x + 4;
        // The body holds a version byte, which must be 1, then the 4-byte CRC of the header name
        // and the UTF-8 name: hence the 5. If the member was renamed without updating this field,
        // the CRC no longer matches and the field is ignored.
        if (id == kExtraUnicodePath && len >= 5 && body[0] == 1 &&
            le32(body + 1) == static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(header_name.data()),
                                                               static_cast<uInt>(header_name.size())))) {
            return std::string_view(reinterpret_cast<const char*>(body + 5), len - 5);
        }
        x += 4 + len;
    }
    return std::nullopt;
}

// Well-formed UTF-8 (a Unicode path field must hold it).
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes that must follow the lead byte, and cp collects
        // the bits of the code point.
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The bytes left include the lead byte, so there must be more than n of them. E2 82 at the
        // end of the string leaves 2 where n is 2, and is refused.
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs n continuation bytes; anything lower is an overlong form.
        // C0 AF decodes to 0x2F, which is below 0x80, and is refused. Surrogates and values past
        // 0x10FFFF are not valid UTF-8 either.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The name printed in a reason: control bytes shown as escapes.
std::string quote_name(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        // char may be signed. Without the cast, a byte such as 0xC3 would be negative and count as
        // a control byte.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            // A newline in a name comes out as \x0a, so a reason stays on one line.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

// The strings are literals and need no freeing. A value outside the enumeration falls through to
// "unknown".
const char* describe(ReadStatus status) {
    switch (status) {
        case ReadStatus::Ok: return "ok";
        case ReadStatus::NotFound: return "not found";
        case ReadStatus::Unsupported: return "encrypted or compressed in an unsupported way";
        case ReadStatus::TooLarge: return "too large";
        case ReadStatus::Corrupt: return "corrupt";
        case ReadStatus::ReadError: return "could not be read";
        case ReadStatus::SinkFailed: return "could not be written";
    }
    return "unknown";
}

// The overloads without a reason run the full ones and drop the text.
std::unique_ptr<ZipReader> ZipReader::open_file(const std::filesystem::path& path, OpenError& error) {
    std::string reason;
    return open_file(path, error, reason);
}

std::unique_ptr<ZipReader> ZipReader::open_memory(std::span<const std::uint8_t> bytes, OpenError& error) {
    std::string reason;
    return open_memory(bytes, error, reason);
}

std::unique_ptr<ZipReader> ZipReader::open(std::unique_ptr<ByteSource> source, OpenError& error) {
    std::string reason;
    return open(std::move(source), error, reason);
}

// FileError covers a file that cannot be opened or measured. Once the source exists, a failure,
// even a failed read, is reported by open as InvalidArchive.
std::unique_ptr<ZipReader> ZipReader::open_file(const std::filesystem::path& path, OpenError& error,
                                                std::string& reason, const OpenOptions& options) {
    auto source = std::make_unique<FileSource>();
    if (!source->open(path)) {
        error = OpenError::FileError;
        reason = "the file could not be opened";
        return nullptr;
    }
    return open(std::move(source), error, reason, options);
}

// The bytes are not copied; they must outlive the returned reader.
std::unique_ptr<ZipReader> ZipReader::open_memory(std::span<const std::uint8_t> bytes, OpenError& error,
                                                  std::string& reason, const OpenOptions& options) {
    return open(std::make_unique<MemorySource>(bytes), error, reason, options);
}

// The other ways of opening end here. On failure the half-built reader is destroyed together with
// its source, so a caller gets either a fully checked reader or nullptr with error and reason set.
std::unique_ptr<ZipReader> ZipReader::open(std::unique_ptr<ByteSource> source, OpenError& error,
                                           std::string& reason, const OpenOptions& options) {
    std::unique_ptr<ZipReader> reader(new ZipReader(std::move(source)));
    reason.clear();
    try {
        if (!reader->read_directory(options, reason)) {
            // Many checks in read_directory return false without a text of their own; this one
            // stands in for them.
            if (reason.empty()) reason = "the central directory is damaged";
            error = OpenError::InvalidArchive;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        // The buffers are sized from values in the archive, so running out of memory counts as a
        // refusal of the archive and the exception does not reach the caller.
        reason = "the central directory is too large";
        error = OpenError::InvalidArchive;
        return nullptr;
    }
    error = OpenError::None;
    return reader;
}

// Works from the back of the archive to the front: end record, Zip64 end record if there is one,
// directory, then local headers. Each step supplies the limits for the next, so the order matters.
bool ZipReader::read_directory(const OpenOptions& options, std::string& reason) {
    const std::uint64_t archive_size = source_->size();
    if (archive_size < kEndOfDirectorySize) {
        reason = "too short to be a zip archive";
        return false;
    }

    // The end record sits in the last 22 + 65535 bytes; search backwards for a signature whose
    // comment ends within the archive.
    const std::uint64_t tail_size = std::min<std::uint64_t>(archive_size, kEndOfDirectorySize + kMaxCommentSize);
    const std::uint64_t tail_offset = archive_size - tail_size;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    if (!source_->read_at(tail_offset, tail.data(), tail.size())) return false;
    std::optional<std::size_t> eocd;
    // Starts one past the last possible position and steps down inside the condition, so position
    // 0 is tried and the unsigned index does not wrap. For a tail of 22 bytes, i starts at 1 and
    // the body runs once with 0.
    for (std::size_t i = tail.size() - kEndOfDirectorySize + 1; i-- > 0;) {
        if (le32(&tail[i]) != kEndOfDirectorySig) continue;
        // Signature bytes can also occur by chance inside a comment or other data. Such a hit is
        // passed over when the comment length read there would run beyond the archive.
        if (i + kEndOfDirectorySize + le16(&tail[i + 20]) <= tail.size()) {
            eocd = i;
            break;
        }
    }
    if (!eocd) {
        reason = "no end of central directory record";
        return false;
    }
    const std::uint8_t* e = &tail[*eocd];
    const std::uint64_t eocd_offset = tail_offset + *eocd;
    std::uint64_t entry_count = le16(e + 10);
    std::uint64_t dir_size = le32(e + 12);
    std::uint64_t dir_offset = le32(e + 16);
    std::uint64_t dir_limit = eocd_offset;  // the directory ends before the record that describes it

    // Zip64: a locator right before the end record points at the 64-bit end record.
    if (eocd_offset >= kZip64LocatorSize) {
        std::uint8_t loc[kZip64LocatorSize];
        if (!source_->read_at(eocd_offset - kZip64LocatorSize, loc, sizeof loc)) return false;
        if (le32(loc) == kZip64LocatorSig) {
            const std::uint64_t z64_offset = le64(loc + 8);
            std::uint8_t z[kZip64EndOfDirectorySize];
            // The Zip64 end record has to lie wholly before its locator.
            if (!fits(z64_offset, sizeof z, eocd_offset - kZip64LocatorSize)) return false;
            if (!source_->read_at(z64_offset, z, sizeof z) || le32(z) != kZip64EndOfDirectorySig) return false;
            // The 64-bit values replace all three of the smaller ones, whether or not those were
            // saturated.
            entry_count = le64(z + 32);
            dir_size = le64(z + 40);
            dir_offset = le64(z + 48);
            // The directory now has to end before the Zip64 record, which comes earlier than the
            // end record.
            dir_limit = z64_offset;
        }
    }
    if (!fits(dir_offset, dir_size, dir_limit)) return false;
    // A record takes at least 46 bytes, so a directory of 460 bytes can hold at most 10 members.
    // This also keeps the reserve below in proportion to the real directory size.
    if (entry_count > dir_size / kDirectoryEntrySize) return false;

    // The range check above has bounded dir_size by the archive's own size, so a false value
    // cannot ask for more than that.
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(dir_size));
    if (!source_->read_at(dir_offset, dir.data(), dir.size())) return false;
    entries_.reserve(static_cast<std::size_t>(entry_count));
    std::size_t pos = 0;
    for (std::uint64_t n = 0; n < entry_count; ++n) {
        // pos stays at or below dir.size(), because a record is skipped only after its full length
        // was checked. The subtraction therefore cannot wrap.
        if (dir.size() - pos < kDirectoryEntrySize) return false;
        const std::uint8_t* h = &dir[pos];
        if (le32(h) != kDirectoryEntrySig) return false;
        const std::size_t name_len = le16(h + 28);
        const std::size_t extra_len = le16(h + 30);
        const std::size_t comment_len = le16(h + 32);
        const std::size_t record_len = kDirectoryEntrySize + name_len + extra_len + comment_len;
        // Covers name, extra fields and comment at once; the pointers taken below rely on it.
        if (dir.size() - pos < record_len) return false;

        ZipEntry entry;
        // The header name is kept as written even when a Unicode path replaces entry.name, because
        // the local header is compared with these bytes. One is added per member, so raw_names_
        // and entries_ share their indices.
        raw_names_.emplace_back(reinterpret_cast<const char*>(h + kDirectoryEntrySize), name_len);
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        entry.compressed_size = le32(h + 20);
        entry.uncompressed_size = le32(h + 24);
        entry.local_header_offset = le32(h + 42);
        const std::uint8_t* name = h + kDirectoryEntrySize;
        entry.name.assign(reinterpret_cast<const char*>(name), name_len);

        // All bits set means that the real value is in the Zip64 extra field. The three flags are
        // taken before that field overwrites the entry.
        const bool need_u = entry.uncompressed_size == 0xFFFFFFFFu;
        const bool need_c = entry.compressed_size == 0xFFFFFFFFu;
        const bool need_o = entry.local_header_offset == 0xFFFFFFFFu;
        // True from the start when nothing is saturated, in which case a Zip64 field is ignored.
        // Otherwise the first such field is used and later ones are skipped.
        bool zip64_done = !(need_u || need_c || need_o);
        const std::uint8_t* extra = name + name_len;
        for (std::size_t x = 0; x + 4 <= extra_len;) {
            const std::uint16_t id = le16(extra + x);
            const std::size_t len = le16(extra + x + 2);
            if (x + 4 + len > extra_len) break;
            const std::uint8_t* body = extra + x + 4;
            if (id == kExtraZip64 && !zip64_done) {
                if (!apply_zip64_extra(body, len, need_u, need_c, need_o, entry)) return false;
                zip64_done = true;
            }
            x += 4 + len;
        }
        // A Unicode path field counts only when its CRC says it was written for this very name.
        if ((entry.flags & kFlagUtf8) == 0) {
            if (auto unicode = unicode_path(extra, extra_len, raw_names_.back())) {
                if (!valid_utf8(*unicode)) {
                    reason = "the Unicode path of " + quote_name(raw_names_.back()) + " is not UTF-8";
                    return false;
                }
                entry.name.assign(*unicode);
            }
        }
        // A saturated value without a Zip64 field leaves a size or offset unknown, so the archive
        // is refused.
        if (!zip64_done) return false;
        // Code that treats names as C strings would cut this one at the NUL. The check comes after
        // the Unicode path is applied, so it covers whichever name was chosen.
        if (entry.name.find('\0') != std::string::npos) {
            reason = "the name " + quote_name(entry.name) + " holds a NUL";
            return false;
        }
        entries_.push_back(std::move(entry));
        pos += record_len;
    }
    // Readers that walk the directory by its size would see members the count leaves out.
    if (pos != dir.size()) {
        reason = "the end record counts fewer members than the directory holds";
        return false;
    }
    // Has to be set before check_local_headers, which uses it as the upper limit for headers and
    // data.
    directory_offset_ = dir_offset;
    index_by_name_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // emplace keeps the index already stored, so when duplicates are allowed, find gives the
        // first member of that name and the others can be reached by index. The insertion runs
        // whatever the option says, as it stands left of the &&.
        if (!index_by_name_.emplace(entries_[i].name, i).second && options.refuse_duplicate_names) {
            reason = "two members named " + quote_name(entries_[i].name);
            return false;
        }
    }
    return check_local_headers(reason);
}

// Every member's local header must be there and name it as the directory does, and no member's
// header or data may reach into another's: one shared stream read as many members is how a small
// archive turns into an endless output.
bool ZipReader::check_local_headers(std::string& reason) {
    // Filled in here and used by extract_into and stream_member, which therefore need no second
    // look at the local header.
    data_offsets_.assign(entries_.size(), 0);
    std::vector<std::size_t> order(entries_.size());
    std::vector<std::uint64_t> ends(entries_.size(), 0);
    std::string local_name;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        order[i] = i;
        const ZipEntry& entry = entries_[i];
        std::uint8_t local[kLocalHeaderSize];
        // The order of the three tests matters: the range is checked before the read, and the
        // signature is looked at only once the bytes are there.
        if (!fits(entry.local_header_offset, kLocalHeaderSize, directory_offset_) ||
            !source_->read_at(entry.local_header_offset, local, sizeof local) || le32(local) != kLocalHeaderSig) {
            reason = "the local header of " + quote_name(entry.name) + " is missing";
            return false;
        }
        // The length comes from the local header and may differ from the directory's; the
        // comparison with the raw name then fails.
        const std::size_t name_len = le16(local + 26);
        local_name.resize(name_len);
        if (!fits(entry.local_header_offset + kLocalHeaderSize, name_len, directory_offset_) ||
            !source_->read_at(entry.local_header_offset + kLocalHeaderSize, local_name.data(), name_len) ||
            local_name != raw_names_[i]) {
            reason = "the local header of " + quote_name(entry.name) + " names it differently";
            return false;
        }
        const std::size_t extra_len = le16(local + 28);
        // A name taken from the directory's Unicode path field must be the local header's too, or
        // readers that look only there list another name.
        if (entry.name != raw_names_[i]) {
            std::vector<std::uint8_t> extra(extra_len);
            const std::uint64_t extra_offset = entry.local_header_offset + kLocalHeaderSize + name_len;
            std::optional<std::string_view> local_unicode;
            // A range outside the archive or a failed read leaves local_unicode empty, which ends
            // in the same refusal as a missing field.
            if (fits(extra_offset, extra_len, directory_offset_) && source_->read_at(extra_offset, extra.data(), extra_len))
                local_unicode = unicode_path(extra.data(), extra_len, raw_names_[i]);
            if (!local_unicode || *local_unicode != entry.name) {
                reason = "the Unicode path of " + quote_name(raw_names_[i]) + " is not in its local header";
                return false;
            }
        }
        // The local extra field may differ in length from the directory's, so the local value
        // counts here. A header at 100 with a 5-byte name and no extra field puts the data at 135.
        data_offsets_[i] = entry.local_header_offset + kLocalHeaderSize + name_len + extra_len;
        if (!fits(data_offsets_[i], entry.compressed_size, directory_offset_)) {
            reason = "the data of " + quote_name(entry.name) + " runs past the directory";
            return false;
        }
        // Cannot wrap, since the check above has shown that the data ends at or before the
        // directory.
        ends[i] = data_offsets_[i] + entry.compressed_size;
    }
    // Indices are sorted and not the entries, because a member's index is what callers use and
    // what ties entries_, raw_names_ and data_offsets_ together.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries_[a].local_header_offset < entries_[b].local_header_offset;
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
        // Checking neighbours is enough: if each member ends before the next begins, no two can
        // meet. A member ending at 200 may be followed by a header at 200. Two records that share
        // one header are caught, as the end lies at least 30 bytes past it.
        if (ends[order[k - 1]] > entries_[order[k]].local_header_offset) {
            reason = "the members " + quote_name(entries_[order[k - 1]].name) + " and " + quote_name(entries_[order[k]].name) +
                     " overlap";
            return false;
        }
    }
    return true;
}

// Folds ASCII letters only; other bytes must be equal. The search is linear, and the first match
// in directory order wins.
std::optional<std::size_t> ZipReader::find_ignore_case(std::string_view name) const {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& n = entries_[i].name;
        // The lengths are compared first because std::equal would otherwise read past the end of a
        // shorter name.
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    auto it = index_by_name_.find(name);
    if (it == index_by_name_.end()) return std::nullopt;
    return it->second;
}

ReadStatus ZipReader::read(std::string_view name, std::vector<std::uint8_t>& out, std::uint64_t max_size) {
    auto index = find(name);
    if (!index) {
        // Emptied here as well, so the caller does not find an earlier member's bytes after a
        // failed look-up.
        out.clear();
        return ReadStatus::NotFound;
    }
    return read(*index, out, max_size);
}

// Replaces the contents of out with the decoded member. On any failure out is empty, so bytes that
// did not pass the checks are not handed over.
ReadStatus ZipReader::read(std::size_t index, std::vector<std::uint8_t>& out, std::uint64_t max_size) {
    out.clear();
    if (index >= entries_.size()) return ReadStatus::NotFound;
    ReadStatus status;
    try {
        // The tighter of the caller's limit and the remaining budget applies, which is why the
        // subtraction below cannot go under zero.
        status = extract(index, out, budget_ ? std::min(max_size, *budget_) : max_size);
    } catch (const std::bad_alloc&) {
        status = ReadStatus::TooLarge;
    }
    if (status != ReadStatus::Ok) {
        // Swapping with a fresh vector also gives the memory back; clear would keep the capacity.
        std::vector<std::uint8_t>().swap(out);
    } else if (budget_) {
        *budget_ -= out.size();
    }
    return status;
}

// Decodes into the caller's memory, which must hold at least the declared size; bytes beyond that
// size are left alone. After a failure the buffer may hold part of the member.
ReadStatus ZipReader::read(std::size_t index, std::span<std::uint8_t> out, std::uint64_t max_size) {
    if (index >= entries_.size()) return ReadStatus::NotFound;
    const std::uint64_t cap = budget_ ? std::min(max_size, *budget_) : max_size;
    ReadStatus status = check_member(index, cap);
    if (status != ReadStatus::Ok) return status;
    if (entries_[index].uncompressed_size > out.size()) return ReadStatus::TooLarge;
    try {
        // This can still allocate, for instance to copy the packed bytes of a file, so bad_alloc
        // is caught here too.
        status = extract_into(index, out.data());
    } catch (const std::bad_alloc&) {
        status = ReadStatus::TooLarge;
    }
    if (status == ReadStatus::Ok && budget_) *budget_ -= entries_[index].uncompressed_size;
    return status;
}

// The checks come before the resize, so a declared size they refuse costs no memory.
ReadStatus ZipReader::extract(std::size_t index, std::vector<std::uint8_t>& out, std::uint64_t max_size) {
    const ReadStatus status = check_member(index, max_size);
    if (status != ReadStatus::Ok) return status;
    out.resize(static_cast<std::size_t>(entries_[index].uncompressed_size));
    return extract_into(index, out.data());
}

// Judges a member by its directory record alone, without reading its data. The index must already
// be in range; the public reads see to that.
ReadStatus ZipReader::check_member(std::size_t index, std::uint64_t max_size) const {
    const ZipEntry& entry = entries_[index];
    if (entry.is_encrypted()) return ReadStatus::Unsupported;
    if (entry.method != kMethodStored && entry.method != kMethodDeflate && entry.method != kMethodZstd)
        return ReadStatus::Unsupported;
    // The second test matters where size_t has 32 bits: a larger size would be cut short by the
    // later casts.
    if (entry.uncompressed_size > max_size ||
        entry.uncompressed_size > std::numeric_limits<std::size_t>::max())
        return ReadStatus::TooLarge;
    // Reading a stored member uses its uncompressed size, while opening checked the range of its
    // compressed size. They must be equal for that check to hold.
    if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) return ReadStatus::Corrupt;
    // Deflate expands at most 1032 to 1: a larger declared size cannot be true, and is refused
    // before memory is set aside for it.
    if (entry.method == kMethodDeflate && entry.uncompressed_size / 1032 > entry.compressed_size)
        return ReadStatus::Corrupt;
    return ReadStatus::Ok;
}

// Decodes a member that check_member accepted into `out` (its uncompressed size).
ReadStatus ZipReader::extract_into(std::size_t index, std::uint8_t* out) {
    const ZipEntry& entry = entries_[index];
    // The member's data: after its local header, wholly before the central directory (checked at opening).
    const std::uint64_t data_offset = data_offsets_[index];
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    if (entry.method == kMethodStored) {
        if (!source_->read_at(data_offset, out, size)) return ReadStatus::ReadError;
    } else {
        // Decoded in place from a source in memory; any other source's bytes are read first.
        const auto packed_size = static_cast<std::size_t>(entry.compressed_size);
        const std::uint8_t* packed = source_->view(data_offset, packed_size);
        std::vector<std::uint8_t> copy;
        if (packed == nullptr) {
            copy.resize(packed_size);
            if (!source_->read_at(data_offset, copy.data(), copy.size())) return ReadStatus::ReadError;
            packed = copy.data();
        }
        // The frame header is compared with the declared size before any decoding work is done.
        if (entry.method == kMethodZstd && !zstd_size_plausible(packed, packed_size, size)) return ReadStatus::Corrupt;
        const ReadStatus status = entry.method == kMethodDeflate ? inflate_raw(packed, packed_size, out, size)
                                                                 : decompress_zstd(packed, packed_size, out, size);
        if (status != ReadStatus::Ok) return status;
    }

    // By now exactly the declared number of bytes has been written. For an empty member the loop
    // does not run and the CRC stays 0, which the record must then state.
    uLong crc = crc32(0, nullptr, 0);
    constexpr std::size_t kSlice = 1u << 30;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kSlice, size - done);
        crc = crc32(crc, out + done, static_cast<uInt>(n));
        done += n;
    }
    if (static_cast<std::uint32_t>(crc) != entry.crc32) return ReadStatus::Corrupt;
    return ReadStatus::Ok;
}

// Streams a member without holding it whole in memory. Length and CRC are known only at the end,
// so the sink may have taken bytes by the time the read fails; the caller should keep them only
// when the status is Ok.
ReadStatus ZipReader::read_to(std::size_t index, const MemberSink& sink, std::uint64_t max_size) {
    if (index >= entries_.size()) return ReadStatus::NotFound;
    const std::uint64_t cap = budget_ ? std::min(max_size, *budget_) : max_size;
    ReadStatus status = check_member(index, cap);
    if (status != ReadStatus::Ok) return status;
    try {
        status = stream_member(index, sink);
    } catch (const std::bad_alloc&) {
        status = ReadStatus::TooLarge;
    }
    if (status == ReadStatus::Ok && budget_) *budget_ -= entries_[index].uncompressed_size;
    return status;
}

namespace {

// Hands decoded bytes to a sink, never past the member's declared size, and keeps their CRC-32.
class SinkWriter {
public:
    // Keeps a reference to the sink, which must outlive the writer.
    SinkWriter(const MemberSink& sink, std::uint64_t declared) : sink_(sink), declared_(declared) {}
    ReadStatus put(const std::uint8_t* data, std::size_t size) {
        // A decoder call can consume input without producing anything; the sink is not called for
        // that.
        if (size == 0) return ReadStatus::Ok;
        // written_ stays at or below declared_, so the subtraction cannot wrap. A chunk that is
        // too long is refused whole: with 1000 declared and 900 written, none of a 200-byte chunk
        // reaches the sink.
        if (size > declared_ - written_) return ReadStatus::Corrupt;  // runs longer than its record says
        // Any count other than the size offered ends the read. The CRC and the running total move
        // on only after the sink has taken the chunk.
        if (sink_(written_, data, size) != size) return ReadStatus::SinkFailed;
        crc_ = crc32(crc_, data, static_cast<uInt>(size));
        written_ += size;
        return ReadStatus::Ok;
    }
    // To be called after the last put. It catches data that ends too soon, which put cannot see,
    // and then the wrong CRC.
    ReadStatus finish(std::uint32_t expected_crc) const {
        if (written_ != declared_) return ReadStatus::Corrupt;
        return static_cast<std::uint32_t>(crc_) == expected_crc ? ReadStatus::Ok : ReadStatus::Corrupt;
    }

private:
    const MemberSink& sink_;
    std::uint64_t declared_;
    std::uint64_t written_ = 0;
    uLong crc_ = crc32(0, nullptr, 0);
};

// Reads a member's packed bytes slice by slice.
class PackedReader {
public:
    PackedReader(ByteSource& source, std::uint64_t offset, std::uint64_t size)
        : source_(source), offset_(offset), left_(size), buffer_(kStreamChunkSize) {}
    // The next slice (empty at the end); false when the archive cannot be read.
    bool next(const std::uint8_t*& data, std::size_t& size) {
        size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
        data = buffer_.data();
        if (size == 0) return true;
        // On failure the position and the count left stay as they were.
        if (!source_.read_at(offset_, buffer_.data(), size)) return false;
        offset_ += size;
        left_ -= size;
        return true;
    }
    // Zero means that the last slice has been handed out, not that a decoder has finished with it.
    std::uint64_t left() const { return left_; }

private:
    ByteSource& source_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buffer_;
};

// Decodes raw deflate one chunk at a time. Ok means that the stream reached its end marker;
// whether the length and CRC are right is left to SinkWriter::finish.
ReadStatus stream_inflate(PackedReader& in, SinkWriter& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return ReadStatus::TooLarge;
    std::vector<std::uint8_t> chunk(kStreamChunkSize);
    ReadStatus status = ReadStatus::Corrupt;
    for (;;) {
        // Refilled only when the input is used up, since next overwrites the buffer that next_in
        // points into.
        if (zs.avail_in == 0 && in.left() > 0) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!in.next(data, size)) {
                status = ReadStatus::ReadError;
                break;
            }
            zs.next_in = const_cast<Bytef*>(data);
            zs.avail_in = static_cast<uInt>(size);
        }
        // The same chunk is offered afresh in each round. That works because put has already
        // passed the earlier bytes on and zlib keeps its own window for back-references.
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        const uInt in_before = zs.avail_in;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = chunk.size() - zs.avail_out;
        // Output is passed on before rc is looked at, as the call that returns Z_STREAM_END may
        // also have produced the last bytes.
        const ReadStatus put = out.put(chunk.data(), made);
        if (put != ReadStatus::Ok) {
            status = put;
            break;
        }
        if (rc == Z_STREAM_END) {
            status = ReadStatus::Ok;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // With no progress and no packed bytes left, the loop would otherwise spin without end.
        if (made == 0 && zs.avail_in == in_before && in.left() == 0) break;  // input ends early
    }
    inflateEnd(&zs);
    return status;
}

// Decodes one or more zstd frames in a row. The packed bytes must run out exactly at the end of a
// frame for the result to be Ok.
ReadStatus stream_zstd(PackedReader& in, SinkWriter& out) {
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (ds == nullptr) return ReadStatus::TooLarge;
    std::vector<std::uint8_t> chunk(kStreamChunkSize);
    ReadStatus status = ReadStatus::Corrupt;
    // Starts above zero so that a member with no packed bytes at all ends as Corrupt.
    std::size_t last = 1;  // 0 once a frame has ended with nothing pending
    bool flushing = false;  // the last call filled its output: it may hold more without new input
    ZSTD_inBuffer input{nullptr, 0, 0};
    for (;;) {
        // A small input can expand to more than one chunk. While output is pending, the decoder is
        // called again with the used-up input before a new slice is fetched.
        if (input.pos == input.size && !flushing) {
            if (in.left() == 0) {
                if (last == 0) status = ReadStatus::Ok;
                break;
            }
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!in.next(data, size)) {
                status = ReadStatus::ReadError;
                break;
            }
            input = {data, size, 0};
        }
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        last = ZSTD_decompressStream(ds, &output, &input);
        if (ZSTD_isError(last)) break;
        const ReadStatus put = out.put(chunk.data(), output.pos);
        if (put != ReadStatus::Ok) {
            status = put;
            break;
        }
        // A full chunk with last at 0 needs no further call: the frame is finished and flushed.
        // Calling again without input would start on a new frame and make last nonzero, so a
        // complete member would look cut short.
        flushing = output.pos == output.size && last != 0;
    }
    ZSTD_freeDStream(ds);
    return status;
}

}  // namespace

// Expects a member that check_member has accepted. The method decides how the packed bytes are
// turned into chunks, while length and CRC are judged in one place at the end.
ReadStatus ZipReader::stream_member(std::size_t index, const MemberSink& sink) {
    const ZipEntry& entry = entries_[index];
    PackedReader in(*source_, data_offsets_[index], entry.compressed_size);
    SinkWriter out(sink, entry.uncompressed_size);
    ReadStatus status = ReadStatus::Ok;
    if (entry.method == kMethodStored) {
        // The slices go to the sink as they are read, and the loop stops as soon as put reports a
        // failure.
        while (in.left() > 0 && status == ReadStatus::Ok) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!in.next(data, size)) return ReadStatus::ReadError;
            status = out.put(data, size);
        }
    } else if (entry.method == kMethodDeflate) {
        status = stream_inflate(in, out);
    } else {
        // The frame header states its content size: checked before anything is decoded.
        std::uint8_t header[18];  // the largest frame header
        // A member shorter than 18 bytes is read only as far as it goes. This read is separate
        // from the PackedReader, which still starts at the first byte.
        const auto header_size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof header, entry.compressed_size));
        if (!source_->read_at(data_offsets_[index], header, header_size)) return ReadStatus::ReadError;
        // The same bound as in zstd_size_plausible, applied here without having the packed bytes
        // in memory.
        if (entry.uncompressed_size / kZstdMaxRatio > entry.compressed_size) return ReadStatus::Corrupt;
        const unsigned long long content = ZSTD_getFrameContentSize(header, header_size);
        // A first frame smaller than the declared size is let through, since more frames may
        // follow; finish compares the total.
        if (content == ZSTD_CONTENTSIZE_ERROR || (content != ZSTD_CONTENTSIZE_UNKNOWN && content > entry.uncompressed_size))
            return ReadStatus::Corrupt;
        status = stream_zstd(in, out);
    }
    if (status != ReadStatus::Ok) return status;
    return out.finish(entry.crc32);
}

}  // namespace zovi::zip
