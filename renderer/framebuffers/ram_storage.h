// RDRAM bytes of framebuffers carried from the graphics thread to the thread that draws them into
// render targets, keyed by framebuffer-pair index and address.
#pragma once

#include <cstdint>
#include <vector>

namespace Zaph {

class RAMStorage {
public:
    struct Entry {
        uint32_t id = 0;
        uint32_t address = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
    };

    uint32_t bytesUsed = 0;
    std::vector<uint8_t> buffer;
    std::vector<Entry> entries;

    // Appends a copy of `length` bytes; the buffer grows to 1.5 times the need when too small.
    void add(uint32_t id, uint32_t address, const uint8_t *bytes, uint32_t length);
    // The last entry for the address stored at or before pair `id`, or null.
    const Entry *find(uint32_t id, uint32_t address) const;
    const uint8_t *data(const Entry &entry) const { return buffer.data() + entry.offset; }
    // Forgets the entries; the buffer keeps its size.
    void reset();
};

} // namespace Zaph
