// The stream the TMEM hash feeds: small pieces are gathered and the whole string hashed in one
// call when it fits; pieces of at least `directBytes` (and a string that outgrows the buffer) go
// through XXH3-64's streaming interface straight from TMEM. Both give the same value for the same
// bytes. The including file includes <xxhash.h> first, in the form it is built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zaph {
namespace {

class TMEMStream {
public:
    explicit TMEMStream(size_t directBytes) : directBytes(directBytes) {}

    void update(const void *data, size_t size) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        if (size >= directBytes) {
            spill();
            XXH3_64bits_update(&state, bytes, size);
            return;
        }
        while (size > 0) {
            if (filled == sizeof(buffer)) {
                spill();
            }
            const size_t n = size < sizeof(buffer) - filled ? size : sizeof(buffer) - filled;
            std::memcpy(buffer + filled, bytes, n);
            filled += n;
            bytes += n;
            size -= n;
        }
    }

    uint64_t digest() {
        if (!streaming) {
            return XXH3_64bits(buffer, filled);
        }
        XXH3_64bits_update(&state, buffer, filled);
        return XXH3_64bits_digest(&state);
    }

private:
    // Moves the gathered bytes into the streaming state.
    void spill() {
        if (!streaming) {
            XXH3_64bits_reset(&state);
            streaming = true;
        }
        if (filled > 0) {
            XXH3_64bits_update(&state, buffer, filled);
            filled = 0;
        }
    }

    // Two halves of 2048 bytes, a 2048-byte palette and the parameters fit.
    alignas(64) uint8_t buffer[8192];
    size_t filled = 0;
    size_t directBytes;
    bool streaming = false;
    XXH3_state_t state;
};

} // namespace
} // namespace Zaph
