// Reading low-mip cache files. Every length taken from the file is checked against the file's
// size in 64-bit arithmetic before it is used.
#include "renderer/textures/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "renderer/textures/texture_file.h"
#include "renderer/textures/texture_map.h"

namespace Zaph {

namespace {

// Turns a low-mip cache file into textures in two phases. The first copies the whole file into an
// upload buffer, then walks its entries, checking sizes, creating textures and collecting pending
// copies. The second, reached when the last entry has passed, records barriers and copies and
// hands the textures to the table. Because the file is copied from its first byte, an offset in
// the file is also the offset in the upload buffer. Device calls that create or map memory run
// under the shared upload mapping mutex.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Rounds up to a multiple: 513 aligned to 512 gives 1024, while 512 stays 512.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
uint64_t divideUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Holds a copy until the whole file is accepted. The texture pointer stays good when its
// unique_ptr moves, since the object itself does not.
struct PendingCopy {
    Texture *texture;
    uint32_t mip;
    uint64_t offset;
    uint32_t width, height, rowWidth;
};

} // namespace

bool loadLowMipCache(tarnel::RenderDevice *device, tarnel::RenderCommandList *commandList, const uint8_t *bytes,
                     size_t size, std::unique_ptr<tarnel::RenderBuffer> &uploadBuffer,
                     std::unordered_map<std::string, ReplacementMap::LowMipTexture> &table, uint64_t &byteTotal) {
    // An empty file is a valid cache with no entries; the caller's upload buffer is left as it
    // was.
    if (size == 0) {
        return true;
    }
    tarnel::RenderBufferDesc bufferDesc;
    bufferDesc.size = size;
    bufferDesc.heapType = tarnel::RenderHeapType::UPLOAD;
    {
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        uploadBuffer = device->createBuffer(bufferDesc);
    }
    {
        std::lock_guard<std::mutex> mapping(uploadMappingMutex());
        void *mapped = uploadBuffer != nullptr ? uploadBuffer->map() : nullptr;
        if (mapped == nullptr) {
            // Drops the buffer so that the caller does not keep one that was never filled.
            uploadBuffer.reset();
            return false;
        }
        std::memcpy(mapped, bytes, size);
        uploadBuffer->unmap();
    }

    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> created;
    std::vector<PendingCopy> copies;
    uint64_t newBytes = 0;
    uint64_t offset = 0;
    while (offset < size) {
        // The loop condition keeps offset below size, so this subtraction cannot wrap.
        if (size - offset < sizeof(LowMipCacheHeader)) return false;
        const uint8_t *h = bytes + offset;
        LowMipCacheHeader header{le32(h), le32(h + 4), le32(h + 8), le32(h + 12), le32(h + 16), le32(h + 20), le32(h + 24)};
        if (header.magic != LowMipCacheHeader::Magic || header.version > LowMipCacheHeader::MaxVersion) return false;
        const uint64_t k = header.mipCount;
        const uint64_t arrays = offset + sizeof(LowMipCacheHeader);
        // Two arrays of k 32-bit values follow the header, first the mip sizes and then the row
        // pitches, hence 8 bytes per mip.
        const uint64_t pathStart = arrays + 8 * k;
        // Passing this test also bounds the vectors below: k cannot exceed an eighth of the file's
        // size.
        if (pathStart > size || header.pathLength > size - pathStart) return false;
        std::string path(reinterpret_cast<const char *>(bytes + pathStart), header.pathLength);
        std::replace(path.begin(), path.end(), '\\', '/');
        uint64_t cursor = pathStart + header.pathLength;
        std::vector<uint32_t> mipSizes(k), pitches(k);
        for (uint64_t i = 0; i < k; i++) {
            mipSizes[i] = le32(bytes + arrays + 4 * i);
            pitches[i] = le32(bytes + arrays + 4 * (k + i));
        }
        std::vector<uint64_t> mipOffsets(k);
        for (uint64_t i = 0; i < k; i++) {
            cursor = alignUp(cursor, 512);
            // The first comparison must come first, because alignment can carry the cursor past
            // the end and size - cursor would then wrap.
            if (cursor > size || mipSizes[i] > size - cursor) return false;
            mipOffsets[i] = cursor;
            cursor += mipSizes[i];
        }

        // The first entry for a path wins, both against the table and within this file. A skipped
        // entry has still had its lengths checked, as the walk needs them to find the next one.
        if (table.count(path) == 0 &&
            std::none_of(created.begin(), created.end(), [&](const auto &entry) { return entry.first == path; })) {
            // The entry must describe a texture the renderer can make, and each mip's rows must
            // lie inside that mip's data.
            const tarnel::RenderFormat format = sampledRenderFormat(header.format);
            if (format == tarnel::RenderFormat::UNKNOWN || k == 0 || header.width == 0 || header.height == 0 ||
                header.width > MaxTextureDimension || header.height > MaxTextureDimension) {
                return false;
            }
            // Counts the levels down to one texel: a larger side of 256 gives 9.
            uint32_t maxMips = 1;
            while ((std::max(header.width, header.height) >> maxMips) != 0) maxMips++;
            if (k > maxMips) return false;
            const bool blocks = tarnel::RenderFormatIsBlockCompressed(format);
            const uint64_t blockSide = blocks ? 4 : 1;
            const uint64_t bytesPer = tarnel::RenderFormatSize(format);
            auto texture = std::make_unique<Texture>();
            for (uint64_t i = 0; i < k; i++) {
                // The shorter side reaches zero before the longer one, so it is held at 1: 256x64
                // at mip 8 is 1x1.
                const uint64_t w = std::max<uint64_t>(header.width >> i, 1);
                const uint64_t hgt = std::max<uint64_t>(header.height >> i, 1);
                const uint64_t rowBytes = divideUp(w, blockSide) * bytesPer;
                const uint64_t rows = divideUp(hgt, blockSide);
                // The last row needs its own bytes but no padding. A 16x16 mip in 4x4 blocks of 8
                // bytes has 4 rows of 32 bytes; with a pitch of 256 it needs 3 * 256 + 32 = 800
                // bytes.
                if (pitches[i] < rowBytes || (rows - 1) * pitches[i] + rowBytes > mipSizes[i]) return false;
                copies.push_back({texture.get(), uint32_t(i), mipOffsets[i], uint32_t(w), uint32_t(hgt),
                                  uint32_t(blockSide * divideUp(pitches[i], bytesPer))});
                texture->memorySize += mipSizes[i];
            }
            tarnel::RenderTextureDesc desc = tarnel::RenderTextureDesc::Texture2D(header.width, header.height, format);
            desc.mipLevels = uint32_t(k);
            {
                // Binding its memory must not meet a map of the same block on another thread.
                std::lock_guard<std::mutex> mapping(uploadMappingMutex());
                texture->texture = device->createTexture(desc);
            }
            if (texture->texture == nullptr) return false;
            texture->format = format;
            texture->width = header.width;
            texture->height = header.height;
            texture->mipmaps = uint32_t(k);
            newBytes += texture->memorySize;
            created.emplace_back(path, std::move(texture));
        }
        // The next header follows the last mip directly, without alignment. The cursor has moved
        // by at least a header, so the loop ends.
        offset = cursor;
    }

    std::vector<tarnel::RenderTextureBarrier> barriers;
    for (const auto &[path, texture] : created) {
        barriers.push_back({texture->texture.get(), tarnel::RenderTextureLayout::COPY_DEST});
    }
    if (!barriers.empty()) {
        commandList->barriers(tarnel::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    }
    // The list reads the upload buffer when it executes, so the caller must keep that buffer until
    // then.
    for (const PendingCopy &c : copies) {
        commandList->copyTextureRegion(
            tarnel::RenderTextureCopyLocation::Subresource(c.texture->texture.get(), c.mip),
            tarnel::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), c.texture->format, c.width, c.height,
                                                               1, c.rowWidth, c.offset));
    }
    for (auto &[path, texture] : created) {
        table[path] = {std::move(texture), false};
    }
    byteTotal += newBytes;
    return true;
}

} // namespace Zaph
