// An encoder of BPS patches for tests, written from the published format's description: the
// header numbers, the four actions and the three checksums (wrong on purpose: they are not
// compared).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zovi::mods::testing {

struct BpsWriter {
    BpsWriter() {
        static const char magic[] = "BPS1";
        bytes.assign(magic, magic + 4);
    }
    std::vector<std::uint8_t> bytes;
    void number(std::uint64_t v) {
        for (;;) {
            const std::uint8_t x = v & 0x7F;
            v >>= 7;
            if (v == 0) {
                bytes.push_back(0x80 | x);
                return;
            }
            bytes.push_back(x);
            --v;
        }
    }
    void header(std::uint64_t source, std::uint64_t target, std::string metadata = "") {
        number(source);
        number(target);
        number(metadata.size());
        bytes.insert(bytes.end(), metadata.begin(), metadata.end());
    }
    void action(int mode, std::uint64_t length) { number(((length - 1) << 2) | static_cast<unsigned>(mode)); }
    void relative(std::int64_t offset) { number((static_cast<std::uint64_t>(offset < 0 ? -offset : offset) << 1) | (offset < 0 ? 1u : 0u)); }
    void crcs() { bytes.insert(bytes.end(), 12, 0xEE); }
};

// A patch of `source_size` bytes that replaces the bytes at `at` with `replacement`.
inline std::vector<std::uint8_t> replacing_patch(std::uint64_t source_size, std::uint64_t at, const std::string& replacement) {
    BpsWriter w;
    w.header(source_size, source_size);
    if (at > 0) w.action(0, at);
    w.action(1, replacement.size());
    w.bytes.insert(w.bytes.end(), replacement.begin(), replacement.end());
    const std::uint64_t rest = source_size - at - replacement.size();
    if (rest > 0) w.action(0, rest);
    w.crcs();
    return w.bytes;
}

}  // namespace zovi::mods::testing
