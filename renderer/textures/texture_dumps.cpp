// Texture dumps: the TMEM bytes, the tile and load descriptions and the RDRAM bytes of the loads
// of each texture hash, written once per start of dumping.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "renderer/guest/tile.h"
#include "renderer/textures/texture_cache.h"
#include "renderer/textures/texture_manager.h"

namespace Zaph {

namespace {

// The default nlohmann object type sorts its keys, so the fields come out in alphabetical order
// whatever the order here.
nlohmann::json tileObject(const LoadTile &t) {
    return {{"cms", t.cms},       {"cmt", t.cmt},       {"fmt", t.fmt},     {"line", t.line},     {"lrs", t.lrs},
            {"lrt", t.lrt},       {"masks", t.masks},   {"maskt", t.maskt}, {"palette", t.palette},
            {"shifts", t.shifts}, {"shiftt", t.shiftt}, {"siz", t.siz},     {"tmem", t.tmem},     {"uls", t.uls},
            {"ult", t.ult}};
}

// Anything that is neither a block nor a palette load is written as "Tile", a default-constructed
// load with another type value included.
nlohmann::json loadDescription(const LoadOperation &op) {
    const char *type = op.type == LoadOperation::Block ? "Block" : op.type == LoadOperation::TLUT ? "TLUT" : "Tile";
    return {{"texture",
             {{"address", op.texture.address},
              {"fmt", op.texture.fmt},
              {"siz", op.texture.siz},
              {"width", op.texture.width}}},
            {"tile", tileObject(op.tile)},
            {"type", type}};
}

// Replaces an existing file. One that cannot be opened is skipped silently, so a failed dump
// leaves the caller running.
void writeBytes(const std::filesystem::path &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return;
    }
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
}

// Text goes through the binary writer, so the line ends stay single newlines on every platform.
void writeJSON(const std::filesystem::path &path, const nlohmann::json &value) {
    const std::string text = value.dump(4) + "\n";
    writeBytes(path, text.data(), text.size());
}

// Writes the guest bytes of [start, start + length) that lie inside RDRAM; nothing when none do.
void writeRDRAM(const std::filesystem::path &path, const RDRAM &rdram, uint32_t start, uint32_t length) {
    const uint64_t begin = start;
    // The sum is taken in 64 bits so that a start near the top of the 32-bit range cannot wrap.
    // With 0x800000 bytes of RDRAM, start 0x7FFFF0 and length 0x20 write 16 bytes.
    const uint64_t end = std::min<uint64_t>(uint64_t(start) + length, rdram.size());
    if (rdram.base() == nullptr || begin >= end) {
        return;
    }
    writeBytes(path, rdram.base() + begin, static_cast<size_t>(end - begin));
}

// The modulo keeps the index inside the table; without a table the caller gets a default load.
LoadOperation loadEntry(const TextureSource &source, uint32_t index) {
    return source.loadTable != nullptr ? source.loadTable[index % TextureManager::LoadTableEntries] : LoadOperation{};
}

// A right shift of a signed 32-bit value keeps its sign.
int32_t arithmeticShift(int32_t value, uint32_t shift) { return value >> shift; }

} // namespace

void TextureManager::dumpTexture(uint64_t hash, const TextureSource &source, const LoadTile &loadTile, uint16_t width,
                                 uint16_t height, uint32_t tlut) {
    // The insert both tests and records the hash, so a repeated texture costs one lookup.
    if (!dumpedHashes.insert(hash).second || source.dumpFolder == nullptr || source.dumpFolder->empty()) {
        return;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "%016llx.v%u", static_cast<unsigned long long>(hash),
                  TextureCache::CurrentHashVersion);
    const std::filesystem::path base = *source.dumpFolder / name;
    auto file = [&](const char *suffix) {
        // += appends to the file name itself, where / would add a directory level.
        std::filesystem::path p = base;
        p += suffix;
        return p;
    };

    writeBytes(file(".tmem"), source.tmem, TextureCache::TMEMBytes);

    // The texture's load (lengths in 32-bit arithmetic; an inverted record makes them wrap, and
    // the bytes are clipped to guest memory when written).
    {
        const LoadOperation load = loadEntry(source, loadTile.tmem);
        const ImageRecord &t = load.texture;
        const LoadTile &g = load.tile;
        const uint32_t tsiz = t.siz & 3;
        // Coordinates carry two fraction bits. Shifting by the size code and halving turns texels
        // into bytes: 10 texels are 5, 10, 20 or 40 bytes for sizes 0 to 3.
        const uint32_t u = ((uint32_t(g.uls) >> 2) << tsiz) >> 1;
        uint32_t w = (uint32_t(t.width) << tsiz) >> 1;
        uint32_t start = t.address;
        uint32_t e = 0;
        if (load.type == LoadOperation::Tile) {
            start = t.address + (uint32_t(g.ult) >> 2) * w + u;
            // Both edges are inclusive, hence the + 1: ult 0 and lrt 124 are 32 rows.
            e = uint32_t((int32_t(g.lrt >> 2) - int32_t(g.ult >> 2) + 1)) * w;
        } else if (load.type == LoadOperation::Block) {
            start = t.address + uint32_t(g.ult) * w + u;
            // A block counts texels along one run, rounded to 8-byte words: at size 2, texels 0 to
            // 1023 give 255 * 8 + 8 = 2048 bytes.
            e = uint32_t(arithmeticShift(int32_t(g.lrs) - int32_t(g.uls), 4 - (g.siz & 3))) * 8 + 8;
            // The tile's line, in 8-byte words, can be a wider stride than the image record gives.
            w = std::max(w, uint32_t(loadTile.line) * 8);
        }
        // The size the sampled texture spans; the larger of this and the load is dumped.
        const uint32_t f = std::max((uint32_t(width) << (loadTile.siz & 3)) >> 1, w) * height;
        const uint32_t length = std::max(e, f);
        if (length != 0) {
            writeRDRAM(file(".rice.rdram"), source.rdram, start, length);
            writeJSON(file(".rice.json"), loadDescription(load));
        }
    }

    // The palette's load.
    if (tlut != 0) {
        // Four-bit textures pick one of 16 palettes of 16 entries: palette 3 starts at 304. Other
        // sizes start at 256.
        const uint32_t index = loadTile.siz == 0 ? 256 + uint32_t(loadTile.palette & 15) * 16 : 256;
        const LoadOperation load = loadEntry(source, index);
        const ImageRecord &t = load.texture;
        const LoadTile &g = load.tile;
        const uint32_t tsiz = t.siz & 3;
        const uint32_t w = (uint32_t(t.width) << tsiz) >> 1;
        const uint32_t q = uint32_t(int32_t(g.lrt >> 2) - int32_t(g.ult >> 2)) * w +
                           uint32_t(int32_t(g.lrs >> 2) - int32_t(g.uls >> 2)) * 8 + 8;
        const uint32_t start = t.address + (((uint32_t(g.uls) >> 2) << tsiz) >> 1) + (uint32_t(g.ult) >> 2) * w;
        if (q != 0) {
            writeRDRAM(file(".rice.palette.rdram"), source.rdram, start, q);
        }
        // Written even when the byte count above is zero.
        writeJSON(file(".rice.palette.json"), loadDescription(load));
    }

    const char *tlutName = tlut == 0x8000 ? "RGBA16" : tlut == 0xC000 ? "IA16" : "None";
    writeJSON(file(".tile.json"),
              {{"height", height}, {"tile", tileObject(loadTile)}, {"tlut", tlutName}, {"width", width}});
}

} // namespace Zaph
