// The State's end-of-frame flush: tile checks, shader descriptions, uploads, texture replay,
// render-to-RAM, materials and lights, the hand-over to the workload queue and early present.
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/core/raster_shader.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/blender_analysis.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/state.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph {

namespace {

// Takes the recorded draw calls of one workload and completes them for rendering, driven by flush.
// The passes share the Workload slot and walk its pairs, projections and calls in recorded order,
// so their outputs and cursors line up. Their sequence matters: the tile checks settle the copy
// and TMEM flags that the shader flags and the texture replay read, and the shader pass sets the
// pair barriers that decide when earlier pairs are rendered into RDRAM. The free functions do the
// arithmetic on tiles, modes and VI addresses without touching the State. Once the write cursor
// has advanced, the filled slot is no longer this thread's, and the remaining steps reset state
// for the next one.
constexpr int64_t Unbounded = INT64_MAX;

// The scale a tile's shift applies to texel coordinates.
double shiftScaleOf(uint8_t shift) {
    // Only the low four bits count. Shifts 0 to 10 divide by a power of two and 11 to 15 multiply:
    // 1 gives 0.5, 11 gives 32 and 15 gives 2.
    shift &= 15;
    if (shift <= 10) {
        return 1.0 / static_cast<double>(1u << shift);
    }
    return static_cast<double>(1u << (16 - shift));
}

// A negative extent becomes 0 and an unbounded axis becomes 65535, so callers compare plain 16-bit
// sizes and need no special case for "no limit".
uint16_t saturate16(int64_t v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

// One axis of the sampled extent (see sampledTileExtent).
int64_t axisExtent(int32_t minCoord, int32_t maxCoord, uint8_t shift, uint16_t ul, uint16_t lr, uint32_t mode,
                   uint8_t mask) {
    // Both ends start unbounded and stay so when the minimum lies above the maximum. The clamp and
    // the mask below can then still give a finite extent.
    int64_t maxV = Unbounded;
    int64_t minV = INT64_MIN;
    if (minCoord <= maxCoord) {
        const double scale = shiftScaleOf(shift);
        // The tile origin is in quarter texels, hence the division by 4. The far end is rounded up
        // so that a partly covered texel counts: a maximum of 101 with shift 1 and an origin of 40
        // gives 51 - 10 = 41.
        maxV = static_cast<int64_t>(std::ceil(static_cast<double>(maxCoord) * scale)) - ul / 4;
        minV = static_cast<int64_t>(std::trunc(static_cast<double>(minCoord) * scale)) - ul / 4;
    }
    // Clamping cuts the extent to the tile's own span, rounded up from quarter texels: 0 to 124
    // gives 127 >> 2 = 31. With lr far enough below ul the limit is negative, which saturate16
    // later turns into 0. Raising the minimum to 0 matters for the mask step, which would
    // otherwise see a wrap to the left.
    if ((mode & 2) != 0) {
        const int64_t limit = (static_cast<int64_t>(lr) - static_cast<int64_t>(ul) + 3) >> 2;
        maxV = std::min(maxV, limit);
        minV = std::max<int64_t>(minV, 0);
    }
    // A masked axis repeats after 2^mask texels, so no more than that is read. A negative minimum
    // wraps round to the far end, so the whole period counts: with mask 5, -3 to 10 gives 32,
    // while 0 to 10 gives 10.
    if (mask != 0) {
        const int64_t size = int64_t(1) << std::min<uint32_t>(mask, 15);
        maxV = minV < 0 ? size : std::min(maxV, size);
    }
    return maxV;
}

} // namespace

MaterialAttributes MaterialAttributes::defaultsFor(uint32_t otherModeL) {
    MaterialAttributes m;
    // These two bits select the depth mode, and 3 is the decal mode; such surfaces lie on others
    // and get both biases.
    if (((otherModeL >> 10) & 3) == 3) {
        m.depthOrderBias = 0.02f;
        m.depthDecalBias = 0.02f;
    }
    // Neither depth compare nor depth update is set, as for flat overlays and backgrounds. They
    // are given full self light and no light groups, so scene lights don't change them.
    if ((otherModeL & 0x30) == 0) {
        m.selfLight[0] = m.selfLight[1] = m.selfLight[2] = 1.0f;
        m.lightGroupMaskBits = 0;
    }
    return m;
}

// Merges another block into this one, taking just the attributes whose bit is set in the other's
// enabledAttributes. The rest keep their values, so applying several materials in turn lets the
// later one win per attribute. This block's own enabledAttributes is not updated.
void MaterialAttributes::apply(const MaterialAttributes &from) {
    const uint32_t e = from.enabledAttributes;
    auto on = [e](MaterialAttributeBit bit) { return (e & bit) != 0; };
    if (on(MaterialIgnoreNormalFactor)) ignoreNormalFactor = from.ignoreNormalFactor;
    if (on(MaterialUVDetailScale)) uvDetailScale = from.uvDetailScale;
    if (on(MaterialReflectionFactor)) reflectionFactor = from.reflectionFactor;
    if (on(MaterialReflectionFresnelFactor)) reflectionFresnelFactor = from.reflectionFresnelFactor;
    if (on(MaterialRoughnessFactor)) roughnessFactor = from.roughnessFactor;
    if (on(MaterialRefractionFactor)) refractionFactor = from.refractionFactor;
    if (on(MaterialShadowCatcherFactor)) shadowCatcherFactor = from.shadowCatcherFactor;
    if (on(MaterialSpecularColor)) std::copy(std::begin(from.specularColor), std::end(from.specularColor), specularColor);
    if (on(MaterialSpecularExponent)) specularExponent = from.specularExponent;
    if (on(MaterialSolidAlphaMultiplier)) solidAlphaMultiplier = from.solidAlphaMultiplier;
    if (on(MaterialShadowAlphaMultiplier)) shadowAlphaMultiplier = from.shadowAlphaMultiplier;
    if (on(MaterialDepthOrderBias)) depthOrderBias = from.depthOrderBias;
    if (on(MaterialShadowRayBias)) shadowRayBias = from.shadowRayBias;
    if (on(MaterialSelfLight)) std::copy(std::begin(from.selfLight), std::end(from.selfLight), selfLight);
    if (on(MaterialLightGroupMaskBits)) lightGroupMaskBits = from.lightGroupMaskBits;
    if (on(MaterialDiffuseColorMix)) std::copy(std::begin(from.diffuseColorMix), std::end(from.diffuseColorMix), diffuseColorMix);
    if (on(MaterialRspLightDiffuseMix)) rspLightDiffuseMix = from.rspLightDiffuseMix;
    if (on(MaterialDepthDecalBias)) depthDecalBias = from.depthDecalBias;
}

// When the analysis says simple emulation is enough, the flags keep their defaults. Otherwise the
// approximation mode is passed on, and a mode of 0 means there is no approximation, which
// describeDrawCalls reports in developer mode.
BlenderFlags blenderFlags(uint32_t otherModeL, uint32_t otherModeH) {
    const BlenderAnalysis a = analyzeBlender(otherModeL, otherModeH);
    BlenderFlags f;
    if (!a.simpleEmulation) {
        f.mode = a.approximationMode;
        f.unsupported = a.approximationMode == 0;
    }
    return f;
}

// Without a mask there is no period to wrap or mirror over, so the clamp bit is forced on: cms 0
// with masks 0 gives 2, while cms 1 with masks 5 stays 1.
uint32_t tileAddressModeS(const TileDescriptor &tile) {
    return (tile.cms & 3) | (tile.masks == 0 ? 2u : 0u);
}

uint32_t tileAddressModeT(const TileDescriptor &tile) {
    return (tile.cmt & 3) | (tile.maskt == 0 ? 2u : 0u);
}

// Packs what the shader must know about a call into 32 bits, which become the last word of its
// description. The two tile vectors are read in parallel with the same index. pairBarrier may be
// null; it is set when needed and never cleared here, so the caller must initialise it.
uint32_t shaderFlags(const DrawCall &call, uint32_t projectionKind, const std::vector<CallTile> &callTiles,
                     const std::vector<RDPTile> &rdpTiles, const ShaderFlagSettings &settings, bool *pairBarrier) {
    const bool sceneProjection = projectionKind == ProjectionPerspective || projectionKind == ProjectionOrthographic;
    const uint32_t omL = call.otherModeL;
    const uint32_t omH = call.otherModeH;
    uint32_t flags = 0;
    if (projectionKind == ProjectionRectangle) {
        flags |= 1u << 0;
    }
    if (sceneProjection) {
        flags |= (call.noNearClipping != 0 ? 1u : 0u) << 1;
        flags |= ((call.geometryMode & call.cullBothMask) != 0 ? 1u : 0u) << 2;
        flags |= ((call.geometryMode & call.shadingSmoothMask) != 0 ? 1u : 0u) << 3;
    } else {
        // Other projections have no clipping, culling or shading choice of their own: bits 1 and 3
        // are fixed on and the culling bit 2 stays off.
        flags |= (1u << 1) | (1u << 3);
    }
    // Two bits of the extended flags can override the filter setting for one call: 4 sets bit 4
    // outright, and 2 sets it when the call's own filter mode is bilinear. With three-point
    // filtering switched off, bit 4 is set whatever they say.
    const uint32_t callKind = call.extendedFlags & 6;
    const bool bilinear = ((omH >> 12) & 3) == 2;
    if (!settings.threePointFiltering || callKind == 4 || (callKind == 2 && bilinear)) {
        flags |= 1u << 4;
    }
    flags |= (blenderFlags(omL, omH).mode & 3) << 5;

    const uint32_t first = call.rdpTileIndex;
    const uint32_t count = call.rdpTileCount;
    // A range that runs past either vector is cut, not rejected: index 6 with count 4 and 8 tiles
    // gives n = 2. A call without usable tiles leaves the tile bits at 0.
    if (count > 0 && first < callTiles.size() && first < rdpTiles.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(
            count, std::min(callTiles.size(), rdpTiles.size()) - first));
        bool beyond = false;
        for (uint32_t k = 0; k < n; k++) {
            const CallTile &t = callTiles[first + k];
            beyond = beyond || t.samplesBeyondTMEMFlag != 0;
            // The tile takes its texels from a framebuffer but has no GPU copy, so they must come
            // from RDRAM through TMEM. The barrier makes replayTextures render the earlier pairs
            // there before this pair's loads are replayed.
            if (t.fromFramebuffer != 0 && t.usesTileCopy == 0 && pairBarrier != nullptr) {
                *pairBarrier = true;
            }
        }
        if (beyond) {
            flags |= 1u << 8;
        }
        const bool lod = ((omH >> 16) & 1) != 0;
        const TileDescriptor &t0 = callTiles[first].tile;
        bool dynamic = false;
        // The second texture is the next tile, or the first one again when the call has just one.
        uint32_t secondIndex = n > 1 ? first + 1 : first;
        // With LOD the shader picks among the tiles as levels. If they agree in address modes,
        // format and size, the first tile's values stand for both textures; a single difference
        // makes the choice dynamic.
        if (lod && n > 1) {
            for (uint32_t k = 1; k < n; k++) {
                const TileDescriptor &tk = callTiles[first + k].tile;
                if (tileAddressModeS(tk) != tileAddressModeS(t0) || tileAddressModeT(tk) != tileAddressModeT(t0) ||
                    tk.fmt != t0.fmt || tk.siz != t0.siz) {
                    dynamic = true;
                }
            }
            secondIndex = first;
        }
        // In the dynamic case the address and sampling bits are left at 0 instead of holding
        // values that fit just one level.
        if (dynamic) {
            flags |= 1u << 7;
        } else {
            const TileDescriptor &t1 = callTiles[secondIndex].tile;
            // Each address mode takes two bits, S then T, first tile then second, filling bits 9
            // to 16: mode 2 on the first tile's S axis adds 2 << 9 = 1024. The native sampling
            // fields take four bits each from 19 and 23, leaving 17 and 18 for the texel use
            // below.
            flags |= tileAddressModeS(t0) << 9;
            flags |= tileAddressModeT(t0) << 11;
            flags |= tileAddressModeS(t1) << 13;
            flags |= tileAddressModeT(t1) << 15;
            flags |= (rdpTiles[first].nativeSampling & 15) << 19;
            flags |= (rdpTiles[secondIndex].nativeSampling & 15) << 23;
        }
    }
    const bool oneCycle = ((omH >> 20) & 3) == 0;
    if (combinerUsesTexel(call.combine, omH, 0, oneCycle)) {
        flags |= 1u << 17;
    }
    if (combinerUsesTexel(call.combine, omH, 1, oneCycle)) {
        flags |= 1u << 18;
    }
    // Bit 27 stays clear just for rectangles without extended flag 1 and with upscale2D other than
    // 2; when upscale2D is 1 they must also step exactly one texel per pixel. So with a setting of
    // 1, an unscaled sprite keeps the bit clear and a stretched one sets it.
    if (projectionKind != ProjectionRectangle || settings.upscale2D == 2 || (call.extendedFlags & 1) != 0 ||
        (settings.upscale2D == 1 && !call.hasUnitTexelSteps())) {
        flags |= 1u << 27;
    }
    if (((omH >> 16) & 1) != 0 && (settings.scaleLOD || (call.extendedFlags & 8) != 0)) {
        flags |= 1u << 28;
    }
    if (settings.usesHDR) {
        flags |= 1u << 29;
    }
    // The sample index fills the top two bits, so the same call gets a different description when
    // the multisampling changes.
    flags |= (settings.msaaIndex & 3) << 30;
    return flags;
}

// Gives the width and height in texels that the call can reach from the tile's origin, from its
// recorded coordinates, clamp and mask. validateCallTiles compares it with the size of a tile
// copy.
TileExtent sampledTileExtent(const CallTile &tile) {
    const TileDescriptor &t = tile.tile;
    // Only the clamp bit limits the extent here: an axis without clamp or mask stays unbounded.
    const int64_t s = axisExtent(tile.minU, tile.maxU, t.shifts, t.uls, t.lrs, t.cms, t.masks);
    const int64_t u = axisExtent(tile.minT, tile.maxT, t.shiftt, t.ult, t.lrt, t.cmt, t.maskt);
    return {saturate16(s), saturate16(u)};
}

// Besides an exact address match, it accepts a VI that starts one row before the pair's image: for
// width 320 and siz 2 a row is 16 * 320 / 8 = 640 bytes. Width and pixel size must match too. The
// sum is made in 64 bits so that it cannot wrap round to a false match.
bool viMatchesPair(const VI &vi, uint32_t viewWidth, uint32_t colorAddress, uint16_t width, uint8_t siz) {
    const uint32_t rowBytes = ((4u << (siz & 3)) * width + 7) / 8;
    const uint32_t address = vi.fbAddress();
    const bool addressMatches = address == colorAddress || uint64_t(address) + rowBytes == colorAddress;
    return addressMatches && viewWidth == width && vi.fbSiz() == siz;
}

uint32_t State::msaaIndexFor(uint32_t sampleCount, uint32_t current) {
    switch (sampleCount) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return current;
    }
}

void State::updateMultisampling(uint32_t sampleCount, bool sampleLocations) {
    multisampling = computeMultisampling(sampleCount, sampleLocations);
    msaaIndex = msaaIndexFor(sampleCount, msaaIndex);
    // Told last, so a listener that reads the State back finds the new multisampling and index
    // already in place.
    if (linked.multisamplingChanged) {
        linked.multisamplingChanged();
    }
}

// The meaning of a, b and c depends on the kind: tile messages (1) carry the call tile index in a,
// and blender messages (2) carry the pair, projection and call indices.
void State::addMessage(uint32_t kind, const char *text, uint32_t a, uint32_t b, uint32_t c) {
    workload->messages.push_back({kind, text, a, b, c});
}

// Settles, per enabled call tile, whether its tile copy can be used and whether it still reads
// beyond TMEM. It must run before describeDrawCalls and replayTextures, since both choose their
// path by these two flags.
void State::validateCallTiles() {
    DrawData &d = workload->drawData;
    const bool developer = settings.developerMode;
    char text[256];
    for (size_t i = 0; i < d.callTiles.size(); i++) {
        CallTile &ct = d.callTiles[i];
        if (ct.enabled == 0) {
            continue;
        }
        const TileDescriptor &t = ct.tile;
        const uint32_t index = static_cast<uint32_t>(i);
        if (developer) {
            // The helper also reports clamping for a tile without a mask, so the warning covers
            // tiles whose own clamp bit is off.
            if ((tileAddressModeS(t) & 2) != 0 && t.lrs < t.uls) {
                std::snprintf(text, sizeof(text),
                              "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher "
                              "value than the right coordinate. Only one column of pixels can be used.",
                              index);
                addMessage(1, text, index, 0, 0);
            }
            if ((tileAddressModeT(t) & 2) != 0 && t.lrt < t.ult) {
                std::snprintf(text, sizeof(text),
                              "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value "
                              "than the bottom coordinate. Only one row of pixels can be used.",
                              index);
                addMessage(1, text, index, 0, 0);
            }
        }
        // Only a tile copy or an overrun needs the extent; ordinary tiles keep their flags as
        // recorded.
        if (ct.usesTileCopy == 0 && ct.samplesBeyondTMEMFlag == 0) {
            continue;
        }
        const TileExtent extent = sampledTileExtent(ct);
        if (ct.usesTileCopy != 0) {
            // The copy must cover both axes of the extent. If it does, TMEM isn't sampled and the
            // overrun no longer matters. If not, the tile falls back to TMEM: a 64 by 32 copy is
            // dropped for a 64 by 33 extent. An unbounded axis counts as 65535 here.
            if (ct.copyWidth >= extent.width && ct.copyHeight >= extent.height) {
                ct.samplesBeyondTMEMFlag = 0;
            } else {
                ct.usesTileCopy = 0;
            }
        }
        // If either side exceeds 4096, both are replaced by the extent and the overrun is checked
        // again. A sample width of 8192 on an axis with mask 5, for example, shrinks to at most
        // 32, and the tile may then fit in TMEM.
        if (ct.samplesBeyondTMEMFlag != 0 && (ct.sampleWidth > 4096 || ct.sampleHeight > 4096)) {
            ct.sampleWidth = static_cast<uint16_t>(extent.width);
            ct.sampleHeight = static_cast<uint16_t>(extent.height);
            ct.samplesBeyondTMEMFlag = ct.samplesBeyondTMEM(ct.sampleWidth, ct.sampleHeight, ct.tlut) ? 1 : 0;
        }
        if (developer && ct.samplesBeyondTMEMFlag != 0) {
            std::snprintf(text, sizeof(text),
                          "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big "
                          "mask or big clamp coordinates. Unable to provide a fast path for texture sampling.",
                          index);
            addMessage(1, text, index, 0, 0);
        }
    }
}

// Gives each call its start in the index streams and its shader description. One entry per call is
// appended to shaderDescriptions and rdpParams in walking order, the same order in which
// applyMaterialsAndLights later appends the material blocks, so one index serves the three arrays.
void State::describeDrawCalls() {
    Workload &w = *workload;
    DrawData &d = w.drawData;
    const ShaderFlagSettings flagSettings{settings.threePointFiltering, settings.scaleLOD, settings.upscale2D,
                                          settings.usesHDR, msaaIndex};
    // Triangles and rectangles have separate index streams that run on across pairs, with three
    // indices per triangle. Triangle calls of 2 and 5 triangles start at 0 and 6, and the next
    // starts at 21; rectangle calls in between don't move these numbers.
    uint32_t triangleStream = 0;
    uint32_t rectangleStream = 0;
    for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
        FramebufferPair &pair = w.framebufferPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection &projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                DrawCall &call = projection.drawCalls[k];
                // Defaults that hold unless changed later; a matching material overwrites the
                // interpolation switch in applyMaterialsAndLights.
                call.interpolationEnabled = 1;
                call.highlightColor = 0;
                if (projection.drawsTriangles()) {
                    call.faceIndicesStart = triangleStream;
                    triangleStream += 3 * call.triangleCount;
                } else {
                    call.rectIndicesStart = rectangleStream;
                    rectangleStream += 3 * call.triangleCount;
                }
                bool barrier = false;
                const uint32_t flags = shaderFlags(call, projection.kind, d.callTiles, d.rdpTiles, flagSettings, &barrier);
                // One such call is enough for the whole pair, and a barrier already set on the
                // pair is kept.
                if (barrier) {
                    pair.barrier = 1;
                }
                if (settings.developerMode && blenderFlags(call.otherModeL, call.otherModeH).unsupported) {
                    addMessage(2,
                               "Unable to provide a fast rendering path for blender with non-standard behavior. The "
                               "render mode might not be intentional.",
                               p, j, k);
                }
                ShaderDescription description;
                // The command's low word is ccL and its high word ccH (the call keeps the high word
                // in the low half).
                description.ccL = static_cast<uint32_t>(call.combine >> 32);
                description.ccH = static_cast<uint32_t>(call.combine);
                description.omL = call.otherModeL;
                description.omH = call.otherModeH;
                description.flags = flags;
                call.shaderDescription[0] = description.ccL;
                call.shaderDescription[1] = description.ccH;
                call.shaderDescription[2] = description.omL;
                call.shaderDescription[3] = description.omH;
                call.shaderDescription[4] = description.flags;
                // Cycle type 3 is fill mode, which draws without the combiner, so no shader is
                // requested. Its description is still appended below to keep one entry per call.
                if (description.cycleType() != 3 && linked.flush.submitShader) {
                    linked.flush.submitShader(description);
                }
                d.shaderDescriptions.push_back({description.ccL, description.ccH, description.omL, description.omH,
                                                description.flags});
                d.rdpParams.push_back(call.rdpParams);
            }
        }
    }
}

// Decides which texture a call tile ends up with and leaves its key in ct.hash. A tile read from
// TMEM is hashed, a tile copy keeps its id, and a copy whose format differs gets the id of a
// reinterpreted copy. TMEM must hold the state right after the call's loads, which replayLoads
// ensures.
void State::resolveCallTileTexture(uint32_t pairIndex, uint32_t callTileIndex, const DrawCall &call) {
    DrawData &d = workload->drawData;
    CallTile &ct = d.callTiles[callTileIndex];
    if (ct.enabled == 0) {
        return;
    }
    const uint64_t frame = workload->workloadNumber;
    if (ct.usesTileCopy == 0) {
        // A hash that is already known is handed over without reading TMEM. Otherwise a tile that
        // overruns TMEM is keyed by its whole contents, and an ordinary one by what its descriptor
        // covers.
        if (ct.hash != 0) {
            uploadByHash(ct.hash, ct, frame);
        } else if (ct.samplesBeyondTMEMFlag != 0) {
            ct.hash = uploadTMEMRange(0, RDP::TMEMBytes, ct, frame);
        } else {
            ct.hash = uploadTMEM(ct, frame);
        }
        return;
    }
    // The copy can be sampled as it is, so ct.hash already names the right texture.
    if (ct.needsReinterpretation == 0) {
        return;
    }
    const TileDescriptor &t = ct.tile;
    bool ulScaleS = true;
    bool ulScaleT = true;
    int32_t texelShift[2] = {0, 0};
    int32_t texelMask[2] = {-1, -1};
    const int32_t step = call.rectDsdx;
    // Handles a rectangle that skips texels while reading a wider source format as a narrower one.
    // 1024 is a step of one texel, so this asks for a whole step of at least 2 from a whole-texel
    // origin. Other calls keep shift 0 and mask -1, which change nothing.
    if ((t.siz & 3) < (ct.sourceSiz & 3) && step >= 2048 && step % 1024 == 0 && (t.uls % 4) == 0) {
        const int32_t c = step / 1024;
        // Just powers of two can be written as a bit mask. A step of 4096 gives c = 4 and mask -4,
        // which clears the low two bits, and uls 24 is texel 6, so the shift is 6 % 4 = 2. A step
        // of 3072 gives c = 3 and is left alone.
        if ((c & (c - 1)) == 0) {
            texelMask[0] = -c;
            texelShift[0] = (t.uls / 4) % c;
            if (settings.reinterpretationFixULS) {
                // The left side is the number of narrow texels in one source texel. For a 16-bit
                // source read as 8-bit it is 2, so the S origin is scaled from texel 3 on, but not
                // at texel 2 or below.
                ulScaleS = (1u << ((ct.sourceSiz & 3) - (t.siz & 3))) < static_cast<uint32_t>(t.uls / 4);
            }
        }
    }
    uint64_t tlutHash = 0;
    // Palettes lie in the upper half of TMEM. A 4-bit tile uses just its own, 128 bytes apart, so
    // palette 3 starts at 2048 + 384 = 2432; other sizes hash the full half. As the hash is part
    // of the key, a changed palette doesn't reuse an old result.
    if (ct.tlut != 0) {
        uint32_t offset = 2048;
        uint32_t size = 2048;
        if ((t.siz & 3) == 0) {
            offset = 2048 + (t.palette & 15) * 128u;
            // The last palettes of a 4-bit texture would reach past TMEM: only its bytes count.
            size = std::min<uint32_t>(256, RDP::TMEMBytes - offset);
        }
        tlutHash = uploadTMEMRange(offset, size, ct, workload->workloadNumber);
    }
    // Hashed whole: every byte is a named member (the word before the TLUT hash stays 0), so
    // equal parameters give equal keys.
    struct ReinterpretKey {
        uint64_t srcId;
        uint8_t srcSiz, srcFmt, ulScaleS, ulScaleT;
        int32_t shift[2];
        int32_t mask[2];
        uint32_t unused;
        uint64_t tlutHash;
    };
    static_assert(sizeof(ReinterpretKey) == 40, "no padding in the reinterpretation key");
    ReinterpretKey key = {};
    key.unused = 0;
    // At this point ct.hash is still the id of the source copy; it is replaced at the end of the
    // method.
    key.srcId = ct.hash;
    key.srcSiz = ct.sourceSiz;
    key.srcFmt = ct.sourceFmt;
    key.ulScaleS = ulScaleS ? 1 : 0;
    key.ulScaleT = ulScaleT ? 1 : 0;
    key.shift[0] = texelShift[0];
    key.shift[1] = texelShift[1];
    key.mask[0] = texelMask[0];
    key.mask[1] = texelMask[1];
    key.tlutHash = tlutHash;
    const uint64_t keyHash = XXH3_64bits(&key, sizeof(key));
    auto found = framebufferManager.reinterpretMap.find(keyHash);
    // Tiles with the same key share one reinterpreted copy, and no second operation is recorded.
    if (found != framebufferManager.reinterpretMap.end()) {
        ct.hash = found->second;
        return;
    }
    const uint64_t id = framebufferManager.findTileCopyId(ct.copyWidth, ct.copyHeight);
    FramebufferPair &pair = workload->framebufferPairs[pairIndex];
    // The operation reads from the old ct.hash and writes to id, so it must be built before
    // ct.hash is replaced. Entering id in the map lets later tiles with the same key take the path
    // above.
    pair.startOperations.push_back(FramebufferOperation::makeReinterpretTile(
        ct.hash, ct.sourceSiz, ct.sourceFmt, id, t.siz, t.fmt, ulScaleS, ulScaleT, texelShift, texelMask, tlutHash,
        static_cast<int32_t>(ct.tlut)));
    framebufferManager.reinterpretMap[keyHash] = id;
    ct.hash = id;
}

uint64_t State::uploadTMEM(const CallTile &tile, uint64_t frame) {
    if (linked.textures != nullptr) {
        return textureManager.uploadTMEM(textureSource(), tile.tile, *linked.textures, frame, tile.sampleWidth,
                                         tile.sampleHeight, tile.tlut);
    }
    return 0;
}

uint64_t State::uploadTMEMRange(uint32_t offset, uint32_t size, const CallTile &tile, uint64_t frame) {
    if (linked.textures != nullptr) {
        return textureManager.uploadTMEMRange(textureSource(), tile.tile, *linked.textures, frame,
                                              static_cast<uint16_t>(offset), static_cast<uint16_t>(size),
                                              tile.sampleWidth, tile.sampleHeight, tile.tlut);
    }
    return 0;
}

void State::uploadByHash(uint64_t hash, const CallTile &tile, uint64_t frame) {
    if (linked.textures != nullptr) {
        textureManager.uploadByHash(*linked.textures, frame, tile.sampleWidth, tile.sampleHeight, hash);
    }
}

// Replays one pair's loads and resolves its tiles. The cursors belong to the caller and run on
// across pairs, so they must start at 0 and the pairs must come in order: TMEM at a given call
// depends on the loads before it.
void State::replayLoads(uint32_t pairIndex, uint32_t &loadCursor, uint32_t &tileCursor) {
    DrawData &d = workload->drawData;
    FramebufferPair &pair = workload->framebufferPairs[pairIndex];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
        Projection &projection = pair.projections[j];
        for (uint32_t k = 0; k < projection.drawCallCount; k++) {
            const DrawCall &call = projection.drawCalls[k];
            // Index and count are added in 64 bits and cut to the recorded loads, so a large count
            // can't wrap or read past the end.
            const uint64_t loadEnd = std::min<uint64_t>(uint64_t(call.loadIndex) + call.loadCount, d.loadOperations.size());
            // The cursor never moves back, so a load shared by calls is replayed once. If two
            // calls both use loads 0 and 1 and a third uses load 2, the second call replays
            // nothing and the third just load 2.
            while (loadCursor < loadEnd) {
                rdp->replayLoad(d.loadOperations[loadCursor]);
                loadCursor++;
            }
            const uint64_t tileEnd =
                std::min<uint64_t>(uint64_t(call.rdpTileIndex) + call.rdpTileCount, d.callTiles.size());
            // Runs after the call's loads because hashing reads TMEM as they left it. A tile
            // shared by several calls is resolved once, with the first call that reaches it.
            while (tileCursor < tileEnd) {
                resolveCallTileTexture(pairIndex, tileCursor, call);
                tileCursor++;
            }
        }
    }
}

void State::replayTextures(bool toRAM) {
    Workload &w = *workload;
    uint32_t loadCursor = 0;
    uint32_t tileCursor = 0;
    // Without render-to-RAM nothing writes RDRAM between pairs, so the replay runs in one go and
    // the uploads are waited for once at the end.
    if (!toRAM) {
        for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
            replayLoads(p, loadCursor, tileCursor);
        }
        if (linked.flush.finishTextureUploads) {
            linked.flush.finishTextureUploads();
        } else if (linked.textures != nullptr) {
            linked.textures->waitForUploads();
        }
        return;
    }
    renderedPairCount = 0;
    if (linked.flush.beginRenderToRAM) {
        linked.flush.beginRenderToRAM(*this);
    }
    // Renders the pairs from renderedPairCount up to end, excluding end, and does nothing if they
    // are done. With five pairs and barriers on 2 and 4 the ranges are 0 to 2, 2 to 4 and, from
    // the last call, 4 to 5.
    auto renderUpTo = [this](uint32_t end) {
        if (end > renderedPairCount) {
            if (linked.flush.renderPairsToRAM) {
                linked.flush.renderPairsToRAM(*this, renderedPairCount, end);
            }
            renderedPairCount = end;
        }
    };
    for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
        FramebufferPair &pair = w.framebufferPairs[p];
        // Without GPU copies a pair may need the RDRAM result of any earlier one, so each pair
        // after the first becomes a barrier. The first has nothing before it to wait for.
        if (!settings.copyWithGPU && p > 0) {
            pair.barrier = 1;
        }
        // This must come before the pair's loads are replayed, or they would copy RDRAM from
        // before the earlier pairs were drawn.
        if (pair.barrier != 0) {
            renderUpTo(p);
        }
        replayLoads(p, loadCursor, tileCursor);
    }
    renderUpTo(w.framebufferPairCount);
    w.renderedToRAM = true;
}

// Builds the final material block of each call and gathers the extra lights. Switched-on presets
// add their enabled lights once per workload; materials add lights placed relative to the calls
// they match.
void State::applyMaterialsAndLights() {
    Workload &w = *workload;
    DrawData &d = w.drawData;
    for (const auto &[name, preset] : lightPresets) {
        if (!preset.on) {
            continue;
        }
        for (const auto &[lightName, light] : preset.lights) {
            if (light.enabled) {
                w.extraLights.push_back(light.light);
            }
        }
    }
    for (uint32_t p = 0; p < w.framebufferPairCount; p++) {
        FramebufferPair &pair = w.framebufferPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection &projection = pair.projections[j];
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                DrawCall &call = projection.drawCalls[k];
                MaterialAttributes attributes = MaterialAttributes::defaultsFor(call.otherModeL);
                // The vector is reused between calls, so without this the matches of the previous
                // call would apply to this one.
                matchedMaterials.clear();
                if (linked.flush.matchMaterials) {
                    // A tile index past the end passes a null pointer with count 0, so the matcher
                    // must look at the count before reading tiles.
                    const bool inRange = call.rdpTileIndex < d.callTiles.size();
                    const uint32_t count =
                        inRange ? static_cast<uint32_t>(std::min<size_t>(call.rdpTileCount,
                                                                         d.callTiles.size() - call.rdpTileIndex))
                                : 0;
                    linked.flush.matchMaterials(call, inRange ? &d.callTiles[call.rdpTileIndex] : nullptr, count,
                                         matchedMaterials);
                }
                // The translation of the call's first world transform serves as the origin for
                // material lights; a call without a valid index uses the world origin.
                const Float4 origin = call.minWorldIndex < d.worldTransforms.size()
                                          ? d.worldTransforms[call.minWorldIndex][3]
                                          : Float4{0.0f, 0.0f, 0.0f, 1.0f};
                // Materials apply in match order: the last one decides the interpolation switch,
                // and each may bring its own light preset.
                for (const FlushMaterial &material : matchedMaterials) {
                    attributes.apply(material.attributes);
                    call.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
                    if (material.lightPresetName.empty()) {
                        continue;
                    }
                    // The preset's own switch isn't checked here, so a material can use a preset
                    // that is off for the workload as a whole. An unknown name adds no lights.
                    auto preset = lightPresets.find(material.lightPresetName);
                    if (preset == lightPresets.end()) {
                        continue;
                    }
                    for (const auto &[lightName, light] : preset->second.lights) {
                        if (!light.enabled) {
                            continue;
                        }
                        // Works on a copy, so the preset stays as it is for the next call. The
                        // position is scaled first and then moved: a value of 2 with scale 3 and
                        // origin 10 gives 16.
                        ProjectionLight l = light.light;
                        const float s = material.lightScale;
                        l.values[0] = s * l.values[0] + origin.x;
                        l.values[1] = s * l.values[1] + origin.y;
                        l.values[2] = s * l.values[2] + origin.z;
                        l.values[9] *= s;
                        // Each factor runs from 1 at weight 0 to the colour itself at weight 1:
                        // colour 0.5 with weight 0.5 multiplies by 0.75. A weight of 0 or less
                        // changes nothing. The primitive and environment colours are applied in
                        // turn, so their factors multiply.
                        auto tint = [&l](const Float4 &color, float t, float a) {
                            if (t > 0.0f) {
                                const float f[3] = {1.0f + (color.x - 1.0f) * t, 1.0f + (color.y - 1.0f) * t,
                                                    1.0f + (color.z - 1.0f) * t};
                                for (int c = 0; c < 3; c++) {
                                    l.values[6 + c] *= f[c];
                                    l.values[13 + c] *= f[c];
                                }
                            }
                            if (a > 0.0f) {
                                l.values[9] *= 1.0f + (color.w - 1.0f) * a;
                            }
                        };
                        tint(call.rdpParams.primColor, material.lightPrimColorTint, material.lightPrimAlphaAttenuation);
                        tint(call.rdpParams.envColor, material.lightEnvColorTint, material.lightEnvAlphaAttenuation);
                        w.extraLights.push_back(l);
                    }
                }
                std::memcpy(call.materialAttributes, &attributes, sizeof(attributes));
                std::array<uint8_t, MaterialAttributesSize> block;
                std::memcpy(block.data(), &attributes, sizeof(attributes));
                d.materialAttributes.push_back(block);
            }
            if (lightEstimateOn && projection.kind == ProjectionPerspective) {
                projection.addLight(projection.lightEstimator.estimate(lightEstimateIntensity, lightEstimateDistance));
            }
        }
    }
}

void State::flush() {
    // 1-2: close the open call and pair; operations recorded after it go to the last pair.
    submitDrawCall();
    closeFramebufferPair(5);
    // This reference stays on the slot being finished, while the workload member may move to
    // another slot at the hand-over below.
    Workload &w = *workload;
    if (!pendingOperations.empty() || !discardedFramebuffers.empty()) {
        // Operations or discards can be pending although nothing was drawn. They need a pair to
        // travel in, so an empty one is opened on the current images.
        if (w.framebufferPairCount == 0) {
            w.openFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                  rdp->colorImage.width, rdp->depthAddress);
        }
        movePendingOperations(w.framebufferPairs[w.framebufferPairCount - 1]);
    }

    // 3: per-workload values and the render-to-RAM decision.
    w.ditherNoiseStrength = ditherNoiseStrength;
    w.texcoordWrap[0] = texcoordWrap[0];
    w.texcoordWrap[1] = texcoordWrap[1];
    w.texcoordWrapWords[0] = texcoordWrapWords[0];
    w.texcoordWrapWords[1] = texcoordWrapWords[1];
    // 0xFF means that the list asked for nothing, so the setting decides; any other value
    // overrides it, with 0 forcing render-to-RAM off.
    const bool toRAM = renderToRAMOverride != 0xFF ? renderToRAMOverride != 0 : settings.renderToRAM;

    // 4-5: tile checks and shader descriptions.
    validateCallTiles();
    describeDrawCalls();

    // 6-8: GPU tile records, uploads, texture replay and render-to-RAM.
    if (linked.flush.queueDrawDataUploads) {
        w.updateUploadEnds();
        linked.flush.queueDrawDataUploads(w);
    }
    if (linked.flush.waitForBuiltinPipelines) {
        linked.flush.waitForBuiltinPipelines();
    }
    replayTextures(toRAM);

    // 9-10: eviction and the end of the flush's rendering.
    evictedHashes.clear();
    // The texture manager must forget evicted hashes as well, or it would go on treating them as
    // present in the cache.
    if (linked.textures != nullptr && linked.textures->evict(flushCounter, evictedHashes)) {
        textureManager.removeEvicted(evictedHashes);
    }
    if (toRAM) {
        if (linked.flush.endRenderToRAM) {
            linked.flush.endRenderToRAM(*this);
        }
        // The rendering has just changed framebuffer bytes in RDRAM. Hashing them again keeps the
        // next detectFramebufferWrites from taking these changes for CPU writes.
        framebufferManager.updateRAMHashes(rdram);
        checkFramebufferWrites = true;
    }

    // 11-12: source rate and view rectangle.
    w.sourceRate = sourceRateOverride != 0xFFFF ? sourceRateOverride : viHistory.rate();
    const VI &current = viHistory.current().vi;
    w.viewSize = current.isVideoActive() ? current.viewRectangle() : std::array<uint32_t, 4>{480, 360, 0, 0};

    // 13-14: the timers (the screen updates' time since the last flush becomes one sample) and
    // the inspector.
    if (displayListTimerStarted) {
        displayListTimer.end();
        displayListTimer.log();
        displayListTimerStarted = false;
    }
    updateScreenTimer.log();
    updateScreenTimer.reset();
    // Read before the cursor advances, so it names the slot filled by this flush and not the next
    // one.
    if (linked.flush.writeCursor) {
        lastWorkloadIndex = linked.flush.writeCursor();
    }
    if (settings.developerMode && linked.flush.drawInspector) {
        linked.flush.drawInspector(*this);
    }

    // 15: materials and lights.
    applyMaterialsAndLights();

    // 17 is decided before the hand-over, while the slot is still this thread's.
    const VI *presentVI = nullptr;
    if (w.framebufferPairCount > 0 && earlyPresentActive()) {
        earlyPresentAddresses.clear();
        // Searches from the newest pair back. Each colour address is judged by its latest pair
        // alone: if that one doesn't allow an early present, older pairs on the same address are
        // skipped too, since their image has been drawn over.
        for (uint32_t p = w.framebufferPairCount; p-- > 0 && presentVI == nullptr;) {
            const FramebufferPair &pair = w.framebufferPairs[p];
            if (std::find(earlyPresentAddresses.begin(), earlyPresentAddresses.end(), pair.colorAddress) !=
                earlyPresentAddresses.end()) {
                continue;
            }
            earlyPresentAddresses.push_back(pair.colorAddress);
            if (!pair.allowsEarlyPresent()) {
                continue;
            }
            for (const VIHistory::Entry &entry : viHistory.entries) {
                if (viMatchesPair(entry.vi, entry.width, pair.colorAddress, pair.width,
                                  pair.colorSiz)) {
                    presentVI = &entry.vi;
                    break;
                }
            }
        }
    }

    // 16: the hand-over.
    if (linked.flush.queueDrawDataUploads) {
        w.commitUploadRanges();
    }
    // Ids and debugger view must be in the slot before the sink or the queue receives it.
    stampWorkload(w, false);
    if (flushSink) {
        flushSink(w);
    }
    if (linked.flush.advanceWriteCursor) {
        Workload *next = linked.flush.advanceWriteCursor();
        // Without a next slot the same one stays current and is prepared again below, so the sink
        // must be done with it when it returns.
        if (next != nullptr) {
            workload = next;
        }
    }
    displayListTimer.reset();
    displayListTimer.start();
    displayListTimerStarted = true;

    // 17: early present.
    if (presentVI != nullptr) {
        // Copied because the pointer leads into the VI history, which then may change during the
        // update without affecting the value in use.
        const VI vi = *presentVI;
        updateScreen(vi, true);
    }

    // 18: the next slot.
    workload->prepare(static_cast<uint32_t>(flushCounter));
    // Counted up after prepare, so the eviction above and the new slot's preparation see the same
    // number.
    flushCounter++;
    framebufferManager.resetForNextWorkload();
    framebufferManager.resetWorkloadUsage();
    // The new slot holds none of the old indices: record transforms, lights and vertices again.
    rsp->markWorkloadChanged();
    // The load range restarts with the new slot's empty list, and marking everything changed makes
    // its first draw call record the full state instead of relying on entries of the old slot.
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
    changeMask = AllChanges;
    extendedVertexCounting = false;
    resetPerFrameSettings();
    rdp->resetExtendedState();
    rsp->resetExtended();
}

} // namespace Zaph
