/*
 * Manages the arrays a workload gathers, the ranges of them that need uploading and the output
 * buffers for processed vertices. A reset empties the arrays and seeds default entries,
 * framebuffer pairs are then opened as targets change, and the upload ranges follow the arrays as
 * they grow. Updating the ends and committing them belong together: the first exposes the new
 * elements, the second marks them as done. Buffers and grown storage survive a reset, so a reused
 * workload allocates less.
 */
#include "renderer/dl/draw_data.h"

namespace Zaph {

bool CallTile::samplesBeyondTMEM(uint32_t width, uint32_t height, uint32_t tlutMode) const {
    // 32-bit RGBA texels are split between the two halves of the 4096-byte TMEM, and a palette
    // occupies the upper half, so either leaves 2048 bytes for one row layout.
    const uint64_t limit = ((tile.siz == 3 && tile.fmt == 0) || tlutMode != 0) ? 2048 : 4096;
    // Size 3 is treated like size 2 because each half holds two bytes of a 32-bit texel. The shift
    // down by one below turns the 4-bit units into bytes: 32 texels of siz 0 take 16 bytes.
    const uint32_t shift = tile.siz < 3 ? tile.siz : 2;
    const uint64_t rows = height == 0 ? 0 : height - 1;
    const uint64_t used = static_cast<uint64_t>(tile.line) * 8 * rows + ((static_cast<uint64_t>(width) << shift) >> 1);
    return used > limit;
}

void DrawData::clear() {
    srcPos.clear();
    srcVel.clear();
    srcTc.clear();
    srcTcVel.clear();
    srcCol.clear();
    srcViewProjIndices.clear();
    srcWorldIndices.clear();
    srcFogIndices.clear();
    srcLightIndices.clear();
    srcLightCounts.clear();
    srcLookAtIndices.clear();
    faceIndices.clear();
    modifyPosUints.clear();
    posTransformed.clear();
    posScreen.clear();
    rdpParams.clear();
    materialAttributes.clear();
    shaderDescriptions.clear();
    viewTransforms.clear();
    projTransforms.clear();
    viewProjTransforms.clear();
    worldTransforms.clear();
    rdpTiles.clear();
    callTiles.clear();
    rspViewportVector.clear();
    clipRatios.clear();
    viewportOrigins.clear();
    rspFogVector.clear();
    rspLightVector.clear();
    rspLookAtVector.clear();
    loadOperations.clear();
    rectPositions.clear();
    rectTexcoords.clear();
    rectColors.clear();
    transformGroups.clear();
    worldTransformGroupIndices.clear();
    viewProjTransformGroupIndices.clear();
    worldTransformSegmentedAddresses.clear();
    worldTransformAddresses.clear();
    worldTransformVertexIndices.clear();

    // Seeds entry 0 of the transform, viewport and group arrays, so an index of zero refers to an
    // identity or default before the list loads anything. The parallel world-transform arrays each
    // get one entry to stay in step.
    viewTransforms.push_back(Matrix4::identity());
    projTransforms.push_back(Matrix4::identity());
    viewProjTransforms.push_back(Matrix4::identity());
    worldTransforms.push_back(Matrix4::identity());
    rspViewportVector.push_back({{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
    clipRatios.insert(clipRatios.end(), {1, 1, -1, -1});
    transformGroups.push_back(TransformGroup());
    worldTransformGroupIndices.push_back(0);
    viewProjTransformGroupIndices.push_back(0);
    worldTransformSegmentedAddresses.push_back(0);
    worldTransformAddresses.push_back(0);
    worldTransformVertexIndices.push_back(0);
    viewportOrigins.push_back(0);
}

void Workload::reset() {
    workloadNumber = 0;
    workloadId = 0;
    framebufferPairCount = 0;
    closedPairCount = 0;
    drawCallCount = 0;
    rectangleCount = 0;
    extendedIndexCount = 0;
    overWorkCap = false;
    held = 0;
    sourceRate = 0;
    viewSize = {480, 360, 0, 0};
    ditherNoiseStrength = 1.0f;
    renderedToRAM = false;
    fastPaths.clear();
    messages.clear();
    extraLights.clear();
    groupTransforms.clear();
    ungroupedTransforms.clear();
    transformAddressMap.clear();
    ramStorage.reset();
    tempTargets.releaseAll();
    // Keeps pairs from earlier use and guarantees that index 0 exists. The others are reset as
    // openFramebufferPair() reaches them.
    if (framebufferPairs.empty()) {
        framebufferPairs.resize(1);
    }
    framebufferPairs[0].reset();
    drawData.clear();
    for (UploadRange &r : uploadRanges) {
        r = {};
    }
    for (size_t i = 0; i < 6; i++) {
        rspOutputs[i].bytesUsed = 0;
    }
}

bool Workload::openFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t width,
                                   uint32_t depthAddress) {
    bool added = false;
    // An empty last pair is taken over instead of leaving a pair without work behind; the result
    // is then false. A pair that holds operations but no draws is not empty and is kept.
    if (framebufferPairCount == 0 || !framebufferPairs[framebufferPairCount - 1].isEmpty()) {
        framebufferPairCount++;
        growFor(framebufferPairs, framebufferPairCount);
        added = true;
    }
    FramebufferPair &pair = framebufferPairs[framebufferPairCount - 1];
    pair.reset();
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.width = width;
    pair.depthAddress = depthAddress;
    return added;
}

void Workload::updateUploadEnds() {
    const DrawData &d = drawData;
    // The order defines which upload range belongs to which array, so a new array must be placed
    // at its range's index. Range 19 has no array here and its end stays 0.
    const size_t ends[UploadRangeCount] = {
        d.srcPos.size(), d.srcVel.size(), d.srcTc.size(), d.srcTcVel.size(), d.srcCol.size(),
        d.srcViewProjIndices.size(), d.srcWorldIndices.size(), d.srcFogIndices.size(), d.srcLightIndices.size(),
        d.srcLightCounts.size(), d.srcLookAtIndices.size(), d.faceIndices.size(), d.modifyPosUints.size(),
        d.rdpParams.size(), d.materialAttributes.size(), d.shaderDescriptions.size(), d.viewProjTransforms.size(),
        d.worldTransforms.size(), d.rdpTiles.size(), 0, d.callTiles.size(), d.rspViewportVector.size(),
        d.rspFogVector.size(), d.rspLightVector.size(), d.rspLookAtVector.size(), d.loadOperations.size(),
        d.rectPositions.size(), d.rectTexcoords.size(), d.rectColors.size()};
    for (size_t i = 0; i < UploadRangeCount; i++) {
        uploadRanges[i].end = ends[i];
    }
}

// Called once the ranges have been uploaded. If 100 elements were committed and the array grows to
// 150, the next update yields 100 to 150 and the earlier part is not sent again.
void Workload::commitUploadRanges() {
    for (UploadRange &r : uploadRanges) {
        r.first = r.end;
    }
}

void Workload::resetVertexOutputs() {
    for (size_t i = 0; i < 3; i++) {
        rspOutputs[i].bytesUsed = 0;
    }
}

void Workload::resetWorldOutputs() {
    for (size_t i = 3; i < 6; i++) {
        rspOutputs[i].bytesUsed = 0;
    }
}

// Grows each output that is too small for the current vertex and index counts. One failed
// allocation leaves that output's old buffer in place and does not stop the others, but the result
// is false.
bool Workload::ensureVertexOutputs(DrawBufferAllocator &allocator) {
    const uint64_t n = drawData.srcWorldIndices.size();
    const uint64_t needed[VertexOutputCount] = {16 * n, 8 * n, 16 * n, 16 * n, 16 * n, 16 * n, 4ull * extendedIndexCount};
    const uint32_t flags[VertexOutputCount] = {1, 1, 1, allocator.supportsRaytracingInputs() ? 64u : 0u, 0, 0, 6};
    bool ok = true;
    for (size_t i = 0; i < VertexOutputCount; i++) {
        VertexOutput &out = rspOutputs[i];
        if (out.capacity >= needed[i]) {
            continue;
        }
        // Adds half again as headroom and rounds up to 256 bytes: a need of 1000 becomes 1500 and
        // then 1536.
        const uint64_t size = (needed[i] * 3 / 2 + 255) & ~uint64_t(0xFF);
        std::shared_ptr<void> buffer = allocator.createBuffer(size, 1, flags[i] | 0x204);
        if (!buffer) {
            ok = false;
            continue;
        }
        out.buffer = std::move(buffer);
        out.capacity = size;
        // The old contents are not copied into the new buffer, so its fill count starts over.
        out.bytesUsed = 0;
    }
    return ok;
}

} // namespace Zaph
