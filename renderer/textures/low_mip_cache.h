// The low-mip cache file of a texture pack ("zaph-low-mip-cache.bin"): the smallest mips of its
// replacements, made into textures at once as stand-ins while the full files stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "renderer/textures/replacement_map.h"
#include "rhi/render_interface.h"

namespace Zaph {

struct LowMipCacheHeader {
    static constexpr uint32_t Magic = 0x434D4F4C; // "LOMC"
    static constexpr uint32_t MaxVersion = 3;
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0; // DXGI
    uint32_t mipCount = 0;
    uint32_t pathLength = 0;
};
static_assert(sizeof(LowMipCacheHeader) == 28);

// Copies the file into a new upload buffer and records, for every entry whose path the table
// does not hold yet, a texture and its mip copies on the (begun) command list; the new textures
// join the table and their bytes the total. One bad entry rejects the whole file: nothing is
// recorded or added, and the result is false.
bool loadLowMipCache(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                     size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer,
                     std::unordered_map<std::string, ReplacementMap::LowMipTexture> &table, uint64_t &byteTotal);

} // namespace Zaph
