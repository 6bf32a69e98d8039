// What must happen to framebuffers on the GPU around a framebuffer pair: RDRAM written by the CPU
// drawn into a target, a rendered rectangle copied into a texture, or such a copy reinterpreted.
#pragma once

#include <cstdint>

#include "renderer/framebuffers/framebuffer_tile.h"

namespace Zaph {

struct FramebufferOperation {
    enum class Type : uint32_t { None = 0, WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };

    struct WriteChanges {
        uint32_t address;
        uint64_t id; // pooled texture with the converted RDRAM contents
    };
    struct CreateTileCopy {
        uint32_t address;
        uint64_t id;
        FramebufferTile tile;
    };
    struct ReinterpretTile {
        uint64_t srcId;
        uint8_t srcSiz;
        uint8_t srcFmt;
        uint64_t dstId;
        uint8_t dstSiz;
        uint8_t dstFmt;
        uint8_t ulScaleS;
        uint8_t ulScaleT;
        int32_t texelShift[2];
        int32_t texelMask[2];
        uint64_t tlutHash;
        int32_t tlutMode;
    };

    Type type = Type::None;
    union {
        WriteChanges writeChanges;
        CreateTileCopy createTileCopy;
        ReinterpretTile reinterpretTile;
    };

    FramebufferOperation() : reinterpretTile{} {}

    static FramebufferOperation makeWriteChanges(uint32_t address, uint64_t id);
    static FramebufferOperation makeCreateTileCopy(uint64_t id, const FramebufferTile &tile);
    static FramebufferOperation makeReinterpretTile(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt, uint64_t dstId,
                                                    uint8_t dstSiz, uint8_t dstFmt, bool ulScaleS, bool ulScaleT,
                                                    const int32_t texelShift[2], const int32_t texelMask[2],
                                                    uint64_t tlutHash, int32_t tlutMode);
};

} // namespace Zaph
