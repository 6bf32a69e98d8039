// Bounds-checked access to the console's RAM image in its byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zaph {

// Bounded view of guest RDRAM. RDRAM holds 32-bit words in host byte order: a console byte at
// offset o lies at o ^ 3, a console halfword at o ^ 2. Every guest-driven access goes through
// here: reads outside the image give 0 and writes outside are dropped.
class RDRAM {
public:
    RDRAM() = default;
    RDRAM(uint8_t *base, size_t size) : base_(base), size_(size) {}

    uint8_t *base() const { return base_; }
    size_t size() const { return size_; }

    bool contains(uint64_t offset, uint64_t length) const {
        return base_ != nullptr && offset <= size_ && length <= size_ - offset;
    }

    // Host pointer to [offset, offset + length), or null when any of it lies outside.
    uint8_t *pointer(uint64_t offset, uint64_t length) const {
        return contains(offset, length) ? base_ + offset : nullptr;
    }

    // The stored 32-bit word at a byte offset (host order, as it lies in memory).
    uint32_t word(uint64_t offset) const {
        uint32_t v = 0;
        if (contains(offset, 4)) {
            std::memcpy(&v, base_ + offset, 4);
        }
        return v;
    }
    void setWord(uint64_t offset, uint32_t value) const {
        if (contains(offset, 4)) {
            std::memcpy(base_ + offset, &value, 4);
        }
    }

    // Console-order accessors.
    uint8_t u8(uint64_t consoleOffset) const {
        const uint64_t o = consoleOffset ^ 3;
        return contains(o, 1) ? base_[o] : 0;
    }
    int8_t s8(uint64_t consoleOffset) const { return static_cast<int8_t>(u8(consoleOffset)); }
    uint16_t u16(uint64_t consoleOffset) const {
        const uint64_t o = consoleOffset ^ 2;
        uint16_t v = 0;
        if (contains(o, 2)) {
            std::memcpy(&v, base_ + o, 2);
        }
        return v;
    }
    int16_t s16(uint64_t consoleOffset) const { return static_cast<int16_t>(u16(consoleOffset)); }
    void setU8(uint64_t consoleOffset, uint8_t value) const {
        const uint64_t o = consoleOffset ^ 3;
        if (contains(o, 1)) {
            base_[o] = value;
        }
    }

    // Copies length stored bytes starting at offset; bytes outside the image read as 0.
    void copyOut(uint64_t offset, void *dst, size_t length) const {
        uint8_t *out = static_cast<uint8_t *>(dst);
        if (contains(offset, length)) {
            std::memcpy(out, base_ + offset, length);
            return;
        }
        for (size_t i = 0; i < length; i++) {
            out[i] = contains(offset + i, 1) ? base_[offset + i] : 0;
        }
    }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
};

} // namespace Zaph
