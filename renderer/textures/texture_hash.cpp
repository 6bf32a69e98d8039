// The versioned TMEM hash and the range hash: XXH3-64 (seed 0, default secret) over the byte
// string that the tile's layout picks from TMEM. This build calls the library (with its run-time
// choice of vector unit where it offers one); on x86-64 the hash runs instead as built for AVX2 or
// AVX-512 when the processor has them, streaming straight from TMEM.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>

#include "renderer/textures/texture_cache.h"
#include "renderer/textures/tmem_hash_layout.h"
#include "renderer/textures/tmem_hash_stream.h"

namespace Zaph {

namespace {

using HashFunction = uint64_t (*)(const uint8_t *, const TMEMHashTile &, uint16_t, uint16_t, uint32_t, uint32_t);

HashFunction chooseHash() {
#if defined(ZAPH_TMEM_HASH_WIDE)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return hashTMEMAVX512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return hashTMEMAVX2;
    }
#endif
    return hashTMEMLibrary;
}

} // namespace

uint64_t hashTMEMLibrary(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height,
                         uint32_t tlut, uint32_t version) {
    // Copying a piece costs about what the library's streaming interface adds over one call, so
    // everything is gathered.
    TMEMStream stream(~size_t(0));
    return hashTMEMInto(stream, tmem, loadTile, width, height, tlut, version);
}

uint64_t TextureCache::hashTMEM(const uint8_t *tmem, const LoadTile &loadTile, uint16_t width, uint16_t height,
                                uint32_t tlut, uint32_t version) {
    static const HashFunction hash = chooseHash();
    return hash(tmem, hashTileOf(loadTile), width, height, tlut, version);
}

uint64_t TextureCache::hashTMEMRange(const uint8_t *tmem, uint16_t offset, uint16_t size) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    if (offset < TMEMBytes) {
        const size_t inside = std::min<size_t>(size, TMEMBytes - offset);
        XXH3_64bits_update(&state, tmem + offset, inside);
    }
    const uint8_t tail[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(size), uint8_t(size >> 8)};
    XXH3_64bits_update(&state, tail, sizeof(tail));
    return XXH3_64bits_digest(&state);
}

} // namespace Zaph
