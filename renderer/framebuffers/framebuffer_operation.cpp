/*
 * Builds tagged framebuffer operations, each factory setting type together with the one union
 * member that belongs to it, so code that reads an operation must check type before it touches the
 * union.
 */
#include "renderer/framebuffers/framebuffer_operation.h"

#include <xxhash.h>

namespace Zaph {

// Hashes the raw bytes of the object, any padding included, so two tiles are sure to hash alike
// only when their bytes are identical.
uint64_t FramebufferTile::hash() const { return XXH3_64bits(this, sizeof(*this)); }

FramebufferOperation FramebufferOperation::makeWriteChanges(uint32_t address, uint64_t id) {
    FramebufferOperation op;
    op.type = Type::WriteChanges;
    op.writeChanges = {address, id};
    return op;
}

FramebufferOperation FramebufferOperation::makeCreateTileCopy(uint64_t id, const FramebufferTile &tile) {
    FramebufferOperation op;
    op.type = Type::CreateTileCopy;
    // The address comes from the tile itself, so the two cannot disagree, and the tile is stored
    // by value.
    op.createTileCopy = {tile.address, id, tile};
    return op;
}

FramebufferOperation FramebufferOperation::makeReinterpretTile(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt,
                                                               uint64_t dstId, uint8_t dstSiz, uint8_t dstFmt,
                                                               bool ulScaleS, bool ulScaleT,
                                                               const int32_t texelShift[2],
                                                               const int32_t texelMask[2], uint64_t tlutHash,
                                                               int32_t tlutMode) {
    FramebufferOperation op;
    op.type = Type::ReinterpretTile;
    // Both arrays are copied element by element, so the caller's arrays need not outlive the call.
    op.reinterpretTile = {srcId,
                          srcSiz,
                          srcFmt,
                          dstId,
                          dstSiz,
                          dstFmt,
                          static_cast<uint8_t>(ulScaleS),
                          static_cast<uint8_t>(ulScaleT),
                          {texelShift[0], texelShift[1]},
                          {texelMask[0], texelMask[1]},
                          tlutHash,
                          tlutMode};
    return op;
}

} // namespace Zaph
