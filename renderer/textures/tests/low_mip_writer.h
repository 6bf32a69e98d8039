// Writes low-mip cache entries the way the file's layout describes them, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zaph::test {

struct Mip {
    uint32_t size, pitch;
};

inline void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// Appends one entry: header, sizes, pitches, path, then each mip at the next multiple of 512
// from the start of the file.
inline void writeEntry(std::vector<uint8_t> &file, const std::string &path, uint32_t width, uint32_t height, uint32_t format,
                const std::vector<Mip> &mips, uint32_t version = 3, uint32_t magic = 0x434D4F4C,
                int64_t pathLength = -1) {
    put32(file, magic);
    put32(file, version);
    put32(file, width);
    put32(file, height);
    put32(file, format);
    put32(file, uint32_t(mips.size()));
    put32(file, pathLength < 0 ? uint32_t(path.size()) : uint32_t(pathLength));
    for (const Mip &m : mips) put32(file, m.size);
    for (const Mip &m : mips) put32(file, m.pitch);
    file.insert(file.end(), path.begin(), path.end());
    for (const Mip &m : mips) {
        file.resize((file.size() + 511) / 512 * 512);
        for (uint32_t i = 0; i < m.size; i++) file.push_back(uint8_t(i + m.size));
    }
}

} // namespace Zaph::test
