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
};

std::vector<std::uint8_t> build_zip(const std::vector<BuildMember>& members, const std::string& comment = {});

std::vector<std::uint8_t> bytes_of(const std::string& text);

}  // namespace zovi::zip::testing
