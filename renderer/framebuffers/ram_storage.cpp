/*
 * Appends byte blocks to one growing buffer and records where each landed, so a backward search
 * meets the newest block first; resetting rewinds the write position.
 */
#include "renderer/framebuffers/ram_storage.h"

#include <cstring>

namespace Zaph {

void RAMStorage::add(uint32_t id, uint32_t address, const uint8_t *bytes, uint32_t length) {
    const uint32_t offset = bytesUsed;
    bytesUsed += length;
    if (buffer.size() < bytesUsed) {
        // Tripling in 64 bits can't wrap: offset 60 with length 40 gives 150 bytes.
        buffer.resize((static_cast<uint64_t>(offset) * 3 + static_cast<uint64_t>(length) * 3) / 2, 0);
    }
    if (length > 0 && bytes != nullptr) {
        std::memcpy(buffer.data() + offset, bytes, length);
    }
    entries.push_back({id, address, offset, length});
}

const RAMStorage::Entry *RAMStorage::find(uint32_t id, uint32_t address) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->id <= id && it->address == address) {
            return &*it;
        }
    }
    return nullptr;
}

void RAMStorage::reset() {
    bytesUsed = 0;
    entries.clear();
}

} // namespace Zaph
