// The TMEM hash built for AVX2 (this file alone is compiled for it).
#include "renderer/textures/tmem_hash_inline.h"

namespace Zaph {

uint64_t hashTMEMAVX2(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height, uint32_t tlut,
                      uint32_t version) {
    return hashTMEMInline(tmem, loadTile, width, height, tlut, version);
}

} // namespace Zaph
