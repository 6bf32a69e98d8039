// The RDP's tile and image records and a recorded TMEM load: the vocabulary the interpreter, the
// texture code and the frame pipeline share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zaph {

struct TileDescriptor {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t line = 0;
    uint16_t tmem = 0;
    uint8_t palette = 0;
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint8_t padding = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

static_assert(sizeof(TileDescriptor) == 22);

struct ImageRecord {
    uint32_t address = 0;
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0;
};

// A recorded TMEM load (filled by the load commands, replayed by the flush).
struct LoadOperation {
    enum Type : uint32_t { Tile = 0, Block = 1, TLUT = 2 };
    uint32_t type = 0;
    TileDescriptor tile;
    uint16_t padding0 = 0;
    ImageRecord texture;
    uint8_t tileIndex = 0;
    uint8_t padding1 = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
    uint16_t padding2 = 0;
};

static_assert(sizeof(LoadOperation) == 48 && offsetof(LoadOperation, tile) == 4 &&
              offsetof(LoadOperation, texture) == 28 && offsetof(LoadOperation, tileIndex) == 36 &&
              offsetof(LoadOperation, uls) == 38 && offsetof(LoadOperation, lrt) == 44);

}  // namespace Zaph
