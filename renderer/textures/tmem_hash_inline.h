// XXH3-64 streaming from the library's header, compiled into the including file for the vector
// unit that file is built for. Included only by the per-unit files of the TMEM hash.
#pragma once

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "renderer/textures/tmem_hash_layout.h"
#include "renderer/textures/tmem_hash_stream.h"

namespace Zaph {
namespace {

uint64_t hashTMEMInline(const uint8_t *tmem, const TMEMHashTile &loadTile, uint16_t width, uint16_t height, uint32_t tlut,
                        uint32_t version) {
    // Pieces of a kilobyte or more stream straight from TMEM; smaller ones are gathered.
    TMEMStream stream(1024);
    return hashTMEMInto(stream, tmem, loadTile, width, height, tlut, version);
}

} // namespace
} // namespace Zaph
