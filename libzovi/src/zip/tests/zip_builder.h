// Zip archives built in memory, member by member, for tests: any compression the reader knows,
// and fields that can be set to what a damaged or hostile archive would hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zovi::zip::testing {

struct BuildMember {
    std::string name;
    std::vector<std::uint8_t> data;
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 93 zstd; others are written as stored bytes
    std::uint16_t flags = 0;
    // Overrides of what the central directory declares.
    std::optional<std::uint64_t> declared_size;
    std::optional<std::uint32_t> declared_crc;
    bool zip64 = false;  // sizes and offset through a Zip64 extra field
    std::optional<std::string> local_name;    // the local header's name, when it differs
    std::vector<std::uint8_t> central_extra;  // extra fields of the directory record
    std::vector<std::uint8_t> local_extra;    // extra fields of the local header
    // Only a directory record, pointing at this offset (no local header or data is written).
    std::optional<std::uint64_t> directory_only_offset;
};

// declared_count: the member count the end record states, when it differs.
std::vector<std::uint8_t> build_zip(const std::vector<BuildMember>& members, const std::string& comment = {},
                                    std::optional<std::uint16_t> declared_count = std::nullopt);

// An Info-ZIP Unicode path extra field naming a member whose directory name is header_name.
std::vector<std::uint8_t> unicode_path_extra(const std::string& header_name, const std::string& unicode_name,
                                             bool right_crc = true);

std::vector<std::uint8_t> bytes_of(const std::string& text);

}  // namespace zovi::zip::testing
