/*
 * Builds zip archives in memory for tests, including ones whose headers disagree with their
 * contents. Each member is compressed and appended to the output while its central directory
 * record collects in a second buffer, which is added after the last member and followed by the end
 * record. The optional declared values replace the computed ones in the headers only, so the
 * stored data stays intact.
 */
#include "libzovi/src/zip/tests/zip_builder.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace zovi::zip::testing {

namespace {

// Zip fields are little-endian, so the low byte goes first: 0x7075 becomes 75 70. The wider
// writers build on this one and keep the order.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
void put_bytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Handles deflate (8) and Zstandard (93); for any other method the data is returned unchanged,
// while the headers still carry the method number given.
std::vector<std::uint8_t> compress(const BuildMember& m) {
    if (m.method == 8) {
        z_stream zs{};
        // Negative window bits select raw deflate, without the zlib header and checksum, which is
        // the form zip members use.
        if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
        std::vector<std::uint8_t> out(deflateBound(&zs, m.data.size()));
        zs.next_in = const_cast<Bytef*>(m.data.data());
        zs.avail_in = static_cast<uInt>(m.data.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        // The output buffer has the size deflateBound gives, so a single call with Z_FINISH can
        // complete the stream; anything but Z_STREAM_END is therefore an error.
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }
    if (m.method == 93) {
        std::vector<std::uint8_t> out(ZSTD_compressBound(m.data.size()));
        const std::size_t n = ZSTD_compress(out.data(), out.size(), m.data.data(), m.data.size(), 3);
        if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
        out.resize(n);
        return out;
    }
    return m.data;
}

}  // namespace

std::vector<std::uint8_t> unicode_path_extra(const std::string& header_name, const std::string& unicode_name,
                                             bool right_crc) {
    std::vector<std::uint8_t> out;
    put16(out, 0x7075);
    // The size leaves out the 4-byte id and size header and counts a version byte, a 4-byte CRC
    // and the name: for "a.txt" it is 5 + 5 = 10.
    put16(out, static_cast<std::uint32_t>(5 + unicode_name.size()));
    out.push_back(1);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(header_name.data()), static_cast<uInt>(header_name.size())));
    // The CRC covers the header name and ties this field to it. Flipping one bit guarantees a
    // mismatch, for testing a field that no longer belongs to its name.
    put32(out, right_crc ? crc : crc ^ 1u);
    put_bytes(out, unicode_name.data(), unicode_name.size());
    return out;
}

// One stored member "a" holding "hi", without extras or comment, gives 30 + 1 + 2 = 33 bytes of
// local data, a 46 + 1 = 47 byte directory at offset 33 and a 22-byte end record, 102 bytes in
// total.
std::vector<std::uint8_t> build_zip(const std::vector<BuildMember>& members, const std::string& comment,
                                    std::optional<std::uint16_t> declared_count) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> dir;
    for (const auto& m : members) {
        const std::vector<std::uint8_t> packed = compress(m);
        const std::uint32_t crc = m.declared_crc.value_or(
            static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size()))));
        const std::uint64_t size = m.declared_size.value_or(m.data.size());
        // Taken before the local header is written, so it is the position where that header will
        // start.
        const std::uint64_t offset = m.directory_only_offset.value_or(out.size());
        const std::string& local_name = m.local_name ? *m.local_name : m.name;

        // A member with a directory-only offset adds nothing to the local part; its directory
        // record points wherever the test says, for example at another member's header.
        if (!m.directory_only_offset) {
        put32(out, 0x04034b50);
        put16(out, m.zip64 ? 45 : 20);
        put16(out, m.flags);
        put16(out, m.method);
        put32(out, 0);
        put32(out, crc);
        // 0xFFFFFFFF tells a reader to take the real value from the zip64 extra field written
        // after the name.
        put32(out, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packed.size()));
        put32(out, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        // The zip64 field takes 20 bytes here: 2 for the id, 2 for the size and two 8-byte values,
        // the uncompressed size first.
        put16(out, static_cast<std::uint32_t>((m.zip64 ? 20 : 0) + m.local_extra.size()));
        put_bytes(out, local_name.data(), local_name.size());
        if (m.zip64) {
            put16(out, 1);
            put16(out, 16);
            put64(out, size);
            put64(out, packed.size());
        }
        put_bytes(out, m.local_extra.data(), m.local_extra.size());
        put_bytes(out, packed.data(), packed.size());
        }

        // 28 is 8 more than in the local header, because the directory's zip64 field also carries
        // the 64-bit offset.
        const std::size_t extra_size = (m.zip64 ? 28 : 0) + m.central_extra.size();
        put32(dir, 0x02014b50);
        put16(dir, m.zip64 ? 45 : 20);
        put16(dir, m.zip64 ? 45 : 20);
        put16(dir, m.flags);
        put16(dir, m.method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packed.size()));
        put32(dir, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        put16(dir, static_cast<std::uint32_t>(m.name.size()));
        put16(dir, static_cast<std::uint32_t>(extra_size));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, m.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
        put_bytes(dir, m.name.data(), m.name.size());
        if (m.zip64) {
            put16(dir, 1);
            put16(dir, 24);
            put64(dir, size);
            put64(dir, packed.size());
            put64(dir, offset);
        }
        put_bytes(dir, m.central_extra.data(), m.central_extra.size());
    }
    const std::uint64_t dir_offset = out.size();
    put_bytes(out, dir.data(), dir.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Both entry counts, for this disk and in total, take the declared value, so they agree with
    // each other even when they are wrong about the directory.
    put16(out, declared_count.value_or(static_cast<std::uint16_t>(members.size())));
    put16(out, declared_count.value_or(static_cast<std::uint16_t>(members.size())));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, static_cast<std::uint32_t>(dir_offset));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    put_bytes(out, comment.data(), comment.size());
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace zovi::zip::testing
