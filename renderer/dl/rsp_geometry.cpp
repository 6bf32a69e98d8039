/*
 * Loads vertex records from guest memory into slots, records them in the workload's draw data and
 * adds triangles that refer to them. The three loaders fill slots and then call processVertices,
 * which writes out pending transforms, lights and fog before appending the vertices to parallel
 * arrays. One position serves all those arrays, so they must grow in step. Vertex edits, branches
 * and triangles find a vertex through its slot and do nothing when the slot is empty. Before a
 * triangle joins the draw call, the call collected so far is submitted if the projection or draw
 * state differs.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/core/switches.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/rsp.h"
#include "renderer/dl/state.h"

namespace Zaph {

namespace {

// Shared by all RSP objects in the process, hence atomic. This one also limits the strip message
// to its first three triangles.
std::atomic<uint64_t> stripCount{0};
std::atomic<uint64_t> screenCount{0};
std::atomic<uint64_t> screenEmpty{0};

bool stripTriangles() { return rendererSwitches().stripTriangles; }

// The per-triangle screen diagnostic.
bool screenDiagnostic() { return rendererSwitches().triangleScreen; }

// Quarter-pixel edge of a screen coordinate, or nothing when it cannot be represented.
bool quarterPixels(float v, bool ceil, int32_t &out) {
    // Rounding up happens before scaling, so it reaches a whole pixel: 10.3 gives 44 with ceil and
    // 41 without.
    const float scaled = ceil ? std::ceil(v) * 4.0f : v * 4.0f;
    // Converting a float outside the int32_t range is undefined, so such values are refused first.
    // 2147483520 is the largest float below 2^31, and NaN and infinity fail isfinite.
    if (!std::isfinite(scaled) || scaled <= -2147483648.0f || scaled >= 2147483520.0f) {
        return false;
    }
    out = static_cast<int32_t>(scaled);
    return true;
}

// Whether both quarter-pixel edges of a screen coordinate can be represented. Rounding up moves
// only coordinates below 2^23 (floats above it are whole), far inside the range, so the edge
// rounded up fits whenever the plain one does.
bool quarterPixelsRepresentable(float v) {
    const float scaled = v * 4.0f;
    return std::isfinite(scaled) && scaled > -2147483648.0f && scaled < 2147483520.0f;
}

} // namespace

void RSP::resetDiagnostics() {
    rereadRendererSwitches();
    // Without this reset the three-message limit would carry over from an earlier run.
    stripCount = 0;
    screenCount = 0;
    screenEmpty = 0;
}

// Callers must have checked the slot range already, since bitset::reset throws beyond 255.
// Emptying the slots on refusal keeps later triangles from picking up the vertices that were there
// before.
bool RSP::admitVertices(uint32_t first, uint32_t count) {
    // The product is formed in 64 bits so that a large count cannot wrap to a small charge.
    if (state->chargeListWork(uint64_t(count) * State::WorkPerVertex)) {
        return true;
    }
    // Past the list's budget the slots hold no vertex.
    for (uint32_t i = first; i < first + count; i++) {
        vertexLoaded.reset(i);
    }
    return false;
}

void RSP::loadVertices(uint32_t address, uint32_t count, uint32_t first) {
    // A load that does not fit is dropped whole, before any budget is charged: first = 250 with
    // count = 6 just fits, while count = 7 loads nothing.
    if (first >= 256 || first + count > 256 || !admitVertices(first, count)) {
        return;
    }
    const uint32_t offset = fromSegmented(address);
    for (uint32_t i = 0; i < count; i++) {
        state->rdram.copyOut(uint64_t(offset) + i * 16, vertices[first + i], 16);
    }
    processVertices(offset, first, first + count, 16);
}

void RSP::loadIndexedColorVertices(uint32_t address, uint32_t count, uint32_t first) {
    if (first >= 256 || first + count > 256 || !admitVertices(first, count)) {
        return;
    }
    // Keeps a 24-bit address and clears its low two bits, so the records start on a word boundary.
    const uint32_t offset = (fromSegmentedUnmasked(address) & 0xFFFFFC);
    const RDRAM &r = state->rdram;
    for (uint32_t i = 0; i < count; i++) {
        const uint64_t rec = uint64_t(offset) + i * 12;
        uint8_t *v = reinterpret_cast<uint8_t *>(vertices[first + i]);
        // Pairs of source and slot offsets that spread the 12-byte record over the 16-byte layout:
        // position at 0, 2 and 4, texture coordinates at 8 and 10. Halfword 6 of the slot is not
        // written.
        const uint32_t fields[5][2] = {{0, 0}, {2, 2}, {4, 4}, {8, 8}, {10, 10}};
        for (const auto &f : fields) {
            const uint16_t h = r.u16(rec + f[0]);
            // The exclusive or puts each halfword where vertexS16 will look for it.
            std::memcpy(v + (f[1] ^ 2), &h, 2);
        }
        // Used as a byte offset from the colour base, not multiplied by the colour size: a value
        // of 8 selects the third four-byte colour.
        const uint8_t colorIndex = r.u8(rec + 7);
        r.copyOut(uint64_t(vertexColorBase) + colorIndex, v + 12, 4);
    }
    processVertices(offset, first, first + count, 12);
}

void RSP::loadVerticesWithPrevious(uint32_t address, uint32_t count, uint32_t first) {
    if (first >= 256 || first + count > 256 || !admitVertices(first, count)) {
        return;
    }
    const uint32_t offset = fromSegmented(address);
    const RDRAM &r = state->rdram;
    DrawData &d = state->workload->drawData;
    for (uint32_t i = 0; i < count; i++) {
        // Each 24-byte record is an ordinary 16-byte vertex followed by the previous position at
        // byte 16.
        const uint64_t rec = uint64_t(offset) + i * 24;
        for (uint32_t c = 0; c < 3; c++) {
            const int32_t now = r.s16(rec + c * 2);
            const int32_t previous = r.s16(rec + 16 + c * 2);
            // The movement since the previous position, so x = 100 after 90 records 10. It is
            // pushed here because processVertices adds zero velocities only when the stride is not
            // 24; doing both would put the arrays out of step.
            d.srcVel.push_back(static_cast<float>(now - previous));
        }
        d.srcTcVel.push_back(0.0f);
        d.srcTcVel.push_back(0.0f);
        r.copyOut(rec, vertices[first + i], 16);
    }
    processVertices(offset, first, first + count, 24);
}

void RSP::recordLights(bool pointLighting) {
    DrawData &d = state->workload->drawData;
    // Taken before anything is appended, so it names the first record of this group.
    lightsWorkloadIndex = static_cast<int32_t>(d.rspLightVector.size());
    lightRecordCount = static_cast<int32_t>(lightCount + 1);
    // The bound is inclusive: with lightCount = 2 three records are written, matching
    // lightRecordCount.
    for (uint32_t i = 0; i <= lightCount; i++) {
        RSPLight l;
        for (int c = 0; c < 3; c++) {
            l.col[c] = lightByte(i, c) / 255.0f;
            l.colc[c] = lightByte(i, 4 + c) / 255.0f;
        }
        const uint8_t kc = lightByte(i, 3);
        // A light is positional only if the mode asks for it and byte 3 is not zero; otherwise the
        // same record is read as a direction.
        if (pointLighting && kc != 0) {
            for (int c = 0; c < 3; c++) {
                const uint32_t hi = lightByte(i, 8 + c * 2), lo = lightByte(i, 9 + c * 2);
                // The bytes are joined high first and then taken as signed, so FF and 38 become
                // -200.
                l.posDir[c] = static_cast<float>(static_cast<int16_t>((hi << 8) | lo));
            }
            l.kc = kc;
            l.kl = lightByte(i, 7);
            l.kq = lightByte(i, 14);
        } else {
            const float dx = static_cast<int8_t>(lightByte(i, 8));
            const float dy = static_cast<int8_t>(lightByte(i, 9));
            const float dz = static_cast<int8_t>(lightByte(i, 10));
            for (int c = 0; c < 3; c++) {
                // The direction's components weight the rows of the extended direction matrix. The
                // result is not normalised here.
                l.posDir[c] = dx * extendedDirectionMatrix[0][c] + dy * extendedDirectionMatrix[1][c] +
                              dz * extendedDirectionMatrix[2][c];
            }
        }
        d.rspLightVector.push_back(l);
    }
    state->markChanged(ChangeLights);
}

// Expects slots first to end - 1 to be filled already. State is settled before the vertex loop
// because each vertex takes copies of the current indexes; address and stride serve only to locate
// override entries and to tell whether velocities were pushed by the caller.
void RSP::processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride) {
    Workload &w = *state->workload;
    DrawData &d = w.drawData;
    // Must precede the world transform below, which stores this group's index.
    if (modelViewGroups.changed) {
        modelViewGroups.workloadIndex = static_cast<uint32_t>(d.transformGroups.size());
        d.transformGroups.push_back(modelViewGroups.top());
        modelViewGroups.changed = false;
    }
    bool newWorld = false;
    const Matrix4 &topModelView = modelViewStack[modelViewCount - 1];
    // The usual case: the matrix stack changed, so the world transform comes straight from its
    // top.
    if (modelViewProjectionChanged) {
        computeModelViewProjection();
        worldIndex = static_cast<uint16_t>(d.worldTransforms.size());
        d.worldTransforms.push_back(topModelView * extendedWorldMatrix);
        newWorld = true;
    } else if (modelViewProjectionForced) {
        modelViewProjectionForced = false;
        const int32_t slot = projectionCount - 1;
        if (!inverseValid) {
            // A forced matrix already contains view and projection. Multiplying it by the inverse
            // of the merged matrix removes them and leaves the world part; the inverse is kept
            // until it is marked invalid.
            inverseStack[slot] = inverseMatrix(mergedStack[slot]);
            inverseValid = true;
        }
        worldIndex = static_cast<uint16_t>(d.worldTransforms.size());
        d.worldTransforms.push_back(modelViewProjection * inverseStack[slot] * extendedWorldMatrix);
        newWorld = true;
    }
    if (newWorld) {
        // The size read here is the index the new transform is about to get, so this must run
        // before the push that follows.
        w.transformAddressMap.emplace(modelViewAddresses[modelViewCount - 1],
                                      static_cast<uint32_t>(d.worldTransformGroupIndices.size()));
        d.worldTransformGroupIndices.push_back(modelViewGroups.workloadIndex);
        d.worldTransformSegmentedAddresses.push_back(modelViewSegmentedAddresses[modelViewCount - 1]);
        d.worldTransformAddresses.push_back(modelViewAddresses[modelViewCount - 1]);
        // Notes the first vertex that will use this transform, as no vertex of this load has been
        // appended yet.
        d.worldTransformVertexIndices.push_back(static_cast<uint32_t>(d.srcWorldIndices.size()));
    }
    if (currentProjectionIndex < 0 || projectionChanged || viewportChanged) {
        // Triangles collected so far belong to the old projection and have to be submitted before
        // a new one is added.
        state->submitDrawCall();
        addProjection(projectionKind());
    }
    const uint32_t gm = geometryMode();
    const GBI *gbi = state->displayListProcessor != nullptr ? state->displayListProcessor->currentGBI : nullptr;
    // Needs both a microcode that supports it and the mode bit; without a display-list processor
    // it stays off.
    const bool pointLighting = gbi != nullptr && gbi->pointLighting && (gm & 0x400000) != 0;
    if (gm & 0x20000) {
        if (lightsChanged) {
            recordLights(pointLighting);
            lightsChanged = false;
        }
        // When nothing changed, the group recorded earlier is used again, so many loads can share
        // one set of lights.
        lightsIndex = static_cast<uint16_t>(lightsWorkloadIndex);
        currentLightCount = static_cast<uint8_t>(lightRecordCount);
    } else {
        lightsIndex = 0;
        currentLightCount = 0;
    }
    if (gm & 0x10000) {
        if (fogChanged) {
            fogWorkloadIndex = static_cast<int32_t>(d.rspFogVector.size());
            d.rspFogVector.push_back({fogMultiplier, fogOffset});
            fogChanged = false;
        }
        fogIndex = static_cast<uint16_t>(fogWorkloadIndex + 1);
    } else {
        fogIndex = 0;
    }
    // Look-at needs lighting (0x20000) and texture generation (0x40000) together; either one alone
    // leaves the word zero.
    if ((gm & 0x60000) == 0x60000) {
        if (lookAtChanged) {
            lookAtWorkloadIndex = static_cast<int32_t>(d.rspLookAtVector.size());
            auto turn = [this](const Float3 &v) {
                Float3 r;
                r.x = v.x * extendedDirectionMatrix[0].x + v.y * extendedDirectionMatrix[1].x + v.z * extendedDirectionMatrix[2].x;
                r.y = v.x * extendedDirectionMatrix[0].y + v.y * extendedDirectionMatrix[1].y + v.z * extendedDirectionMatrix[2].y;
                r.z = v.x * extendedDirectionMatrix[0].z + v.y * extendedDirectionMatrix[1].z + v.z * extendedDirectionMatrix[2].z;
                return r;
            };
            d.rspLookAtVector.push_back({turn(lookAtX), turn(lookAtY)});
            lookAtChanged = false;
        }
        // For example, record 3 with mode bit 0x80000 set gives 1 + 2 + 12 = 15.
        lookAtWord = static_cast<uint16_t>(1 | ((gm >> 18) & 2) | (static_cast<uint32_t>(lookAtWorkloadIndex) << 2));
    } else {
        lookAtWord = 0;
    }

    // The number of vertices before this load. With n = 100 and first = 4, slot 6 maps to position
    // 102.
    const size_t n = d.srcWorldIndices.size();
    for (uint32_t i = first; i < end; i++) {
        d.srcPos.push_back(vertexS16(i, 0));
        d.srcPos.push_back(vertexS16(i, 2));
        d.srcPos.push_back(vertexS16(i, 4));
        for (uint32_t c = 12; c < 16; c++) {
            d.srcCol.push_back(vertexU8(i, c));
        }
        d.srcViewProjIndices.push_back(viewProjIndex);
        d.srcWorldIndices.push_back(worldIndex);
        d.srcFogIndices.push_back(fogIndex);
        d.srcLightIndices.push_back(lightsIndex);
        d.srcLightCounts.push_back(currentLightCount);
        d.srcLookAtIndices.push_back(lookAtWord);
        vertexIndices[i] = static_cast<uint32_t>(n + (i - first));
        // The slot now names a fresh entry that no triangle uses, so it may be edited in place.
        vertexUsed.reset(i);
        vertexLoaded.set(i);
        if (stride != 24) {
            for (int k = 0; k < 3; k++) {
                d.srcVel.push_back(0.0f);
            }
            d.srcTcVel.push_back(0.0f);
            d.srcTcVel.push_back(0.0f);
        }
    }
    // Runs after the record's own values are pushed, since it overwrites them, and before the
    // transform below, which must see the replaced positions.
    applyVertexOverride(0, address, first, end, stride, n);
    applyVertexOverride(1, address, first, end, stride, n);

    const ViewportTransform &vp = viewportStack[viewportCount - 1];
    for (uint32_t i = first; i < end; i++) {
        const size_t v = n + (i - first);
        const Float4 clip =
            transformPoint({d.srcPos[v * 3], d.srcPos[v * 3 + 1], d.srcPos[v * 3 + 2], 1.0f}, modelViewProjection);
        d.posTransformed.push_back(clip.x);
        d.posTransformed.push_back(clip.y);
        d.posTransformed.push_back(clip.z);
        d.posTransformed.push_back(clip.w);
        // With clip.x = 1, w = 2 and a scale and translation of 160, x becomes 240. The y line
        // divides by -w to flip the axis. A w of zero gives infinity or NaN, which drawTriangle
        // leaves out of its bounds.
        d.posScreen.push_back(clip.x / clip.w * vp.scale.x + vp.translate.x);
        d.posScreen.push_back(clip.y / -clip.w * vp.scale.y + vp.translate.y);
        d.posScreen.push_back(clip.z / clip.w * vp.scale.z + vp.translate.z);
        // Pads the entry to four floats, so position v starts at v * 4 here as in posTransformed.
        d.posScreen.push_back(0.0f);
    }
    const bool generated = (gm & 0x60000) == 0x60000;
    for (uint32_t i = first; i < end; i++) {
        if (generated) {
            // With generated coordinates the record's own are not read; the plain scales are
            // stored in their place.
            d.srcTc.push_back(static_cast<float>(texture.scaleS));
            d.srcTc.push_back(static_cast<float>(texture.scaleT));
        } else {
            // A signed 16-bit value times an unsigned 16-bit scale still fits in 32 signed bits.
            // Dividing by 2^21 removes five fraction bits and the 16-bit scale: 1024 at scale
            // 0x8000 gives 16.
            const int32_t s = static_cast<int32_t>(vertexS16(i, 8)) * static_cast<int32_t>(texture.scaleS);
            const int32_t t = static_cast<int32_t>(vertexS16(i, 10)) * static_cast<int32_t>(texture.scaleT);
            d.srcTc.push_back(static_cast<float>(s * (1.0 / 2097152.0)));
            d.srcTc.push_back(static_cast<float>(t * (1.0 / 2097152.0)));
        }
    }
}

void RSP::applyVertexOverride(uint32_t kind, uint32_t address, uint32_t first, uint32_t end, uint32_t stride,
                              size_t firstRecorded) {
    if (!vertexOverrideEnabled[kind]) {
        return;
    }
    const uint32_t buffer = fromSegmented(vertexOverrideBuffers[kind]);
    const uint32_t base = fromSegmented(vertexOverrideBases[kind]);
    if (address < base) {
        // A vertex below the base has no entry in the override buffer.
        return;
    }
    // Counts vertices from the base to the first one loaded: 0x40 bytes at stride 16 is vertex 4,
    // whose three floats start at byte 48 of the buffer.
    const uint64_t k = (address - base) / stride;
    std::vector<float> &target = kind == 0 ? state->workload->drawData.srcPos : state->workload->drawData.srcVel;
    for (uint32_t i = first; i < end; i++) {
        const uint64_t offset = uint64_t(buffer) + 4 * 3 * (k + (i - first));
        // An entry outside guest memory is skipped, and that vertex keeps the value recorded for
        // it.
        if (!state->rdram.contains(offset, 12)) {
            continue;
        }
        const size_t v = firstRecorded + (i - first);
        if (v * 3 + 2 >= target.size()) {
            continue;
        }
        for (uint32_t c = 0; c < 3; c++) {
            const uint32_t word = state->rdram.word(offset + 4 * c);
            // The word holds the bits of a float, so they are copied unchanged; a cast would
            // convert the number.
            std::memcpy(&target[v * 3 + c], &word, 4);
        }
    }
}

void RSP::modifyVertex(uint32_t index, uint32_t where, uint32_t value) {
    if (!vertexReady(index)) {
        return;
    }
    DrawData &d = state->workload->drawData;
    // Recorded triangles refer to the vertex by position, so editing it would change them too. A
    // copy is appended and the slot moved to it, and triangles drawn later use the copy.
    if (vertexUsed.test(index)) {
        const size_t p = vertexIndices[index];
        auto dup = [p](auto &list, size_t width) {
            for (size_t c = 0; c < width; c++) {
                list.push_back(list[p * width + c]);
            }
        };
        // Covers each per-vertex array with its number of values per vertex. An array left out
        // would fall behind, and the shared position would then read the wrong vertex from it.
        dup(d.srcPos, 3);
        dup(d.srcVel, 3);
        dup(d.srcTc, 2);
        dup(d.srcTcVel, 2);
        dup(d.srcCol, 4);
        dup(d.srcViewProjIndices, 1);
        dup(d.srcWorldIndices, 1);
        dup(d.srcFogIndices, 1);
        dup(d.srcLightIndices, 1);
        dup(d.srcLightCounts, 1);
        dup(d.srcLookAtIndices, 1);
        dup(d.posTransformed, 4);
        dup(d.posScreen, 4);
        vertexIndices[index] = static_cast<uint32_t>(d.srcWorldIndices.size() - 1);
        // Nothing uses the copy yet, so further edits before the next triangle change it in place.
        vertexUsed.reset(index);
    }
    const size_t p = vertexIndices[index];
    switch (where) {
    case 16:
        d.srcCol[p * 4 + 0] = static_cast<uint8_t>(value >> 24);
        d.srcCol[p * 4 + 1] = static_cast<uint8_t>(value >> 16);
        d.srcCol[p * 4 + 2] = static_cast<uint8_t>(value >> 8);
        d.srcCol[p * 4 + 3] = static_cast<uint8_t>(value);
        // Gives the vertex the values it would have with fog and lighting off, so the written
        // colour no longer depends on either.
        d.srcFogIndices[p] = 0;
        d.srcLightIndices[p] = 0;
        d.srcLightCounts[p] = 0;
        break;
    case 20:
        d.srcTc[p * 2] = static_cast<float>(value >> 16) / 32.0f;
        d.srcTc[p * 2 + 1] = static_cast<float>(static_cast<int16_t>(value)) / 32.0f;
        // Drops the look-at word so that the coordinates just written are not treated as generated
        // ones.
        d.srcLookAtIndices[p] = 0;
        break;
    case 24:
        // Each edit is a target and a value: twice the position for x and y, one more for z, so
        // vertex 5 uses 10 and 11. The screen copy is in quarter pixels, where 0x00500028 means
        // (20, 10).
        d.modifyPosUints.insert(d.modifyPosUints.end(), {static_cast<uint32_t>(p * 2), value});
        // Both halves are signed, as the GPU modification pass reads them.
        d.posScreen[p * 4] = static_cast<float>(static_cast<int16_t>(value >> 16)) / 4.0f;
        d.posScreen[p * 4 + 1] = static_cast<float>(static_cast<int16_t>(value)) / 4.0f;
        break;
    case 28:
        d.modifyPosUints.insert(d.modifyPosUints.end(), {static_cast<uint32_t>(p * 2 + 1), value});
        // A signed number with 16 fraction bits: 0x00018000 becomes 1.5. Only the screen position
        // changes, so branchW still compares the w from the load.
        d.posScreen[p * 4 + 2] = static_cast<float>(static_cast<int32_t>(value)) / 65536.0f;
        break;
    default:
        break;
    }
}

void RSP::branchIf(bool condition, uint32_t address, DisplayListCommand **cursor) {
    // The cursor is left one command before the target, so that its next step forward lands on it.
    if (condition || forceBranch || state->settings.forceBranch) {
        *cursor = state->commandPointer(fromSegmented(address)) - 1;
    }
}

void RSP::branchW(uint32_t address, uint32_t vertex, uint32_t value, DisplayListCommand **cursor) {
    if (!vertexReady(vertex)) {
        return;
    }
    const float w = state->workload->drawData.posTransformed[vertexIndices[vertex] * 4 + 3];
    // Compares clip-space w with the value as a whole number; an equal w does not branch.
    branchIf(w < static_cast<float>(value), address, cursor);
}

void RSP::branchZ(uint32_t address, uint32_t vertex, uint32_t value, DisplayListCommand **cursor) {
    if (!vertexReady(vertex)) {
        return;
    }
    const float z = state->workload->drawData.posScreen[vertexIndices[vertex] * 4 + 2];
    // The value has 16 fraction bits and screen z is scaled by 1024. For z = 0.5 the limit is 512,
    // so 0x02010000 (513) branches and 0x01FF0000 (511) does not. A z changed by modifyVertex is
    // the one used.
    branchIf(static_cast<float>(value) / 65536.0f > z * 1024.0f, address, cursor);
}

// The reference points into the cache, and a later call rewrites it if the viewport or ratios have
// changed by then.
const FixedRect &RSP::clipRectangle() {
    const ViewportTransform &vp = viewportStack[viewportCount - 1];
    if (!(clipCache.viewport == vp) || std::memcmp(clipCache.ratios, clipRatios, sizeof(clipRatios)) != 0 ||
        !clipCache.valid) {
        clipCache.viewport = vp;
        std::memcpy(clipCache.ratios, clipRatios, sizeof(clipRatios));
        clipCache.rect = vp.transformRect(clipRatios);
        clipCache.valid = true;
    }
    return clipCache.rect;
}

// Callers submit the pending draw call first, because this replaces the projection that call was
// collected under.
void RSP::addProjection(uint32_t kind) {
    Workload &w = *state->workload;
    DrawData &d = w.drawData;
    if (projectionGroups.changed) {
        projectionGroups.workloadIndex = static_cast<uint32_t>(d.transformGroups.size());
        d.transformGroups.push_back(projectionGroups.top());
        projectionGroups.changed = false;
    }
    // Matrices and viewport share one record, so a change to either appends both. If neither
    // changed, the last record is reused and only the framebuffer pair gets an entry.
    if (projectionChanged || viewportChanged) {
        const int32_t slot = projectionCount - 1;
        viewProjIndex = static_cast<uint16_t>(d.viewTransforms.size());
        w.transformAddressMap.emplace(projectionAddresses[slot],
                                      static_cast<uint32_t>(d.viewProjTransformGroupIndices.size()));
        // The inverse of each extended matrix goes on the left, here and in the two lines after
        // it.
        d.viewTransforms.push_back(inverseExtendedViewMatrix * viewStack[slot]);
        d.projTransforms.push_back(inverseExtendedProjectionMatrix * projectionStack[slot]);
        d.viewProjTransforms.push_back(inverseExtendedWorldMatrix * mergedStack[slot]);
        d.viewProjTransformGroupIndices.push_back(projectionGroups.workloadIndex);
        d.rspViewportVector.push_back(viewportStack[viewportCount - 1]);
        d.viewportOrigins.push_back(viewportOrigins[viewportCount - 1]);
        // Four ratios per record, so those of record i start at i * 4.
        d.clipRatios.insert(d.clipRatios.end(), clipRatios, clipRatios + 4);
        projectionChanged = false;
        viewportChanged = false;
    }
    currentProjectionIndex = static_cast<int32_t>(w.currentPair().addProjection(viewProjIndex, kind));
}

void RSP::drawTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    if (stripTriangles()) {
        if (++stripCount <= 3) {
            std::fprintf(stderr, "[zaph:strip] skipping RSP triangles\n");
        }
        return;
    }
    const uint32_t gm = geometryMode();
    // The zero test matters: with an empty mask the comparison would be 0 == 0 and drop every
    // triangle.
    if (cullBothMask != 0 && (gm & cullBothMask) == cullBothMask) {
        return;
    }
    State &s = *state;
    if (!s.admitTriangles()) {
        return;
    }
    DrawData &d = s.workload->drawData;
    // A vertex number that names no vertex of this workload draws nothing.
    if (raw) {
        const size_t count = d.srcWorldIndices.size();
        if (a >= count || b >= count || c >= count) {
            return;
        }
    } else if (!vertexReady(a) || !vertexReady(b) || !vertexReady(c)) {
        return;
    }
    s.checkImageChanges();
    const uint32_t kind = projectionKind();
    // The projection can have changed since the vertices were loaded, or the framebuffer pair can
    // be a new one that has no such projection yet.
    if (!s.workload->currentPair().isCurrentProjection(viewProjIndex, kind)) {
        s.submitDrawCall();
        addProjection(kind);
    }
    DrawCall &call = s.drawCall;
    // Copied into the call and marked before the change check below, so a new texture setting can
    // split the draw call.
    if (call.textureOn != texture.on || call.textureTile != texture.tile || call.textureLevels != texture.levels) {
        call.textureOn = texture.on;
        call.textureTile = texture.tile;
        call.textureLevels = texture.levels;
        s.markChanged(ChangeTexture);
    }
    // Has to come before any index is added, so that this triangle is counted in the call that
    // carries its state.
    if (s.submitDrawCallIfChanged()) {
        s.updateDrawState();
    }
    // When only front faces are culled, swapping two corners reverses the winding, and the single
    // area test below then serves both culling modes.
    if ((gm & cullBothMask) == cullFrontMask && cullFrontMask != 0) {
        std::swap(a, c);
    }
    if (!raw) {
        // The slots are marked before a, b and c are overwritten with positions, after which the
        // slot numbers are gone.
        vertexUsed.set(a);
        vertexUsed.set(b);
        vertexUsed.set(c);
        a = vertexIndices[a];
        b = vertexIndices[b];
        c = vertexIndices[c];
    }
    const uint32_t tri[3] = {a, b, c};
    // The texture-coordinate box of the triangle's corners that are finite, widened once.
    float minS = INFINITY, minT = INFINITY, maxS = -INFINITY, maxT = -INFINITY;
    for (uint32_t v : tri) {
        const float ts = d.srcTc[v * 2], tt = d.srcTc[v * 2 + 1];
        if (std::isfinite(ts) && std::isfinite(tt)) {
            minS = std::min(minS, ts);
            minT = std::min(minT, tt);
            maxS = std::max(maxS, ts);
            maxT = std::max(maxT, tt);
        }
    }
    // False when no corner was finite, as the box then still has its infinite starting values.
    if (minS <= maxS) {
        s.rdp->updateTexcoordBounds(minS, minT, maxS, maxT);
    }
    for (uint32_t v : tri) {
        d.faceIndices.push_back(v);
        const uint16_t world = d.srcWorldIndices[v];
        // Keeps the range of world transforms used by the call, widened with each corner.
        call.minWorldIndex = std::min(call.minWorldIndex, world);
        call.maxWorldIndex = std::max(call.maxWorldIndex, world);
    }
    const float *p0 = &d.posScreen[a * 4];
    const float *p1 = &d.posScreen[b * 4];
    const float *p2 = &d.posScreen[c * 4];
    bool visible = true;
    if (gm & cullBothMask) {
        // Twice the signed area on screen. Corners (0,0), (0,10), (10,0) give 100 and count as
        // visible; the reverse order gives -100. Zero area passes, and NaN counts as hidden. The
        // indices are already stored, so this affects only the areas tracked below.
        visible = (p1[1] - p0[1]) * (p2[0] - p0[0]) - (p2[1] - p0[1]) * (p1[0] - p0[0]) >= 0.0f;
    }
    const FixedRect &scissor = s.rdp->scissor.top();
    if (visible && !scissor.isNull()) {
        FramebufferPair &pair = s.workload->currentPair();
        pair.scissorArea.merge(scissor);
        FixedRect triRect;
        // Positions that cannot be represented (behind the eye, degenerate w) add no bounds. The
        // quarter-pixel edges grow with the position, so those of the extreme corners are the
        // triangle's.
        float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (const float *p : {p0, p1, p2}) {
            if (quarterPixelsRepresentable(p[0]) && quarterPixelsRepresentable(p[1])) {
                minX = std::min(minX, p[0]);
                minY = std::min(minY, p[1]);
                maxX = std::max(maxX, p[0]);
                maxY = std::max(maxY, p[1]);
            }
        }
        if (minX <= maxX) {
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            // The results need no check, as each kept coordinate passed the range test. An x span
            // of 10.3 to 20.1 becomes 41 to 84.
            quarterPixels(minX, false, left);
            quarterPixels(minY, false, top);
            quarterPixels(maxX, true, right);
            quarterPixels(maxY, true, bottom);
            triRect.ulx = std::min(triRect.ulx, left);
            triRect.uly = std::min(triRect.uly, top);
            triRect.lrx = std::max(triRect.lrx, right);
            triRect.lry = std::max(triRect.lry, bottom);
        }
        const ViewportTransform &vp = viewportStack[viewportCount - 1];
        // Only the part inside the clip bounds, the scissor and the triangle's own box can be
        // drawn, so only that part widens the pair's areas.
        const FixedRect rect = clipRectangle().intersection(scissor.intersection(triRect));
        if (!rect.isNull()) {
            pair.colorArea.merge(rect);
            // The depth area grows only when the other mode's depth update bit is set.
            if (otherModeStack[otherModeCount - 1].low & 0x20) {
                pair.depthArea.merge(rect);
            }
        }
        if (screenDiagnostic()) {
            const uint64_t count = ++screenCount;
            if (rect.isNull()) {
                screenEmpty++;
            }
            // Prints at a few chosen counts, so a long run gives four samples instead of a line
            // per triangle.
            if (count == 1 || count == 200 || count == 2000 || count == 20000) {
                const bool null = rect.isNull();
                std::fprintf(stderr,
                             "[tri:screen] n=%llu empty=%llu vis=%d null=%d p0=(%.1f,%.1f) w0=%.3f vp.s=(%.1f,%.1f) "
                             "vp.t=(%.1f,%.1f) rect=(%d,%d)-(%d,%d)\n",
                             static_cast<unsigned long long>(count), static_cast<unsigned long long>(screenEmpty.load()), 1,
                             null ? 1 : 0, p0[0], p0[1], d.posTransformed[a * 4 + 3], vp.scale.x, vp.scale.y,
                             vp.translate.x, vp.translate.y, null ? 0 : rect.left(false), null ? 0 : rect.top(false),
                             null ? 0 : rect.right(true), null ? 0 : rect.bottom(true));
            }
        }
    }
    // Counts triangles judged hidden as well, in step with the three indices stored for each.
    call.triangleCount++;
}

void RSP::vertexTestZ(uint32_t vertex) {
    if (!vertexReady(vertex)) {
        return;
    }
    // The test travels as a triangle with all three corners on one vertex. The mode is marked
    // changed before and after the draw, so the neighbouring triangles do not share its state.
    // Drawing also marks the slot used, which makes a later modifyVertex copy the vertex and leave
    // the tested one as it was.
    vertexTestZMode = 1;
    vertexTestZVertex = vertexIndices[vertex];
    state->markChanged(ChangeExtended);
    drawTriangle(vertex, vertex, vertex, false);
    vertexTestZMode = 0;
    state->markChanged(ChangeExtended);
}

void RSP::endVertexTestZ() {
    const uint32_t w = vertexTestZVertex;
    vertexTestZMode = 2;
    state->markChanged(ChangeExtended);
    // Passes the stored position with raw set, because the slot may hold another vertex by now. If
    // the position lies beyond the workload's vertices, drawTriangle returns without drawing.
    drawTriangle(w, w, w, true);
    vertexTestZMode = 0;
    state->markChanged(ChangeExtended);
}

} // namespace Zaph
