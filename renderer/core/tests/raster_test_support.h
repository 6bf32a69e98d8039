// Shared pieces of the raster shader tests: the table of keys, the forced multisampling
// description of the software device and the parsed specialisation modules.
#pragma once

#include <string>
#include <vector>

#include "renderer/core/raster_shader.h"
#include "renderer/core/spirv/spirv_module.h"
#include "rasterSpecPSFlatMS_frag.h"
#include "rasterSpecPSFlat_frag.h"
#include "rasterSpecPSMS_frag.h"
#include "rasterSpecPS_frag.h"
#include "rasterSpecVSFlat_vert.h"
#include "rasterSpecVS_vert.h"

namespace Zaph::test {

// The software device has no programmable sample locations: {count, locations off}.
inline tarnel::RenderMultisampling forcedMultisampling(uint32_t sampleCount) {
    tarnel::RenderMultisampling m;
    m.sampleCount = sampleCount;
    return m;
}

struct SpecializationModules {
    SpirvModule modules[SpecializationSlot::Count];
    SpecializationModules() {
        modules[SpecializationSlot::VertexSmooth].parse(rasterSpecVSVertSPIRV, rasterSpecVSVertSPIRVSize);
        modules[SpecializationSlot::VertexFlat].parse(rasterSpecVSFlatVertSPIRV, rasterSpecVSFlatVertSPIRVSize);
        modules[SpecializationSlot::PixelSmooth].parse(rasterSpecPSFragSPIRV, rasterSpecPSFragSPIRVSize);
        modules[SpecializationSlot::PixelSmoothMS].parse(rasterSpecPSMSFragSPIRV, rasterSpecPSMSFragSPIRVSize);
        modules[SpecializationSlot::PixelFlat].parse(rasterSpecPSFlatFragSPIRV, rasterSpecPSFlatFragSPIRVSize);
        modules[SpecializationSlot::PixelFlatMS].parse(rasterSpecPSFlatMSFragSPIRV, rasterSpecPSFlatMSFragSPIRVSize);
    }
    bool parsedAll() const {
        for (uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u}) {
            if (!modules[slot].parsed()) return false;
        }
        return true;
    }
};

// Records as the raster shaders read them.
struct FrameParamsRecord {
    uint32_t frameCount, viewUbershaders;
    float ditherNoiseStrength;
    uint32_t pad;
};
struct RDPParamsRecord {
    float primColor[4], primLOD[2], primDepth[2], envColor[4], fogColor[4], blendColor[4], keyCenter[3], keyScale[3];
    int32_t convertK[6];
};
static_assert(sizeof(RDPParamsRecord) == 128);
struct RDPTileRecord {
    int32_t fmt, siz, stride, address, palette, masks, maskt;
    float shifts, shiftt, uls, ult, lrs, lrt;
    int32_t cms, cmt;
    uint32_t nativeSampler;
};
static_assert(sizeof(RDPTileRecord) == 64);
struct GPUTileRecord {
    float ulScale[2], tcScale[2];
    uint32_t texelShift[2], texelMask[2], textureIndex;
    float textureDimensions[3];
    uint32_t flags;
};
static_assert(sizeof(GPUTileRecord) == 52);
struct RenderIndicesRecord {
    uint32_t instanceIndex, faceIndicesStart, rdpTileIndex, rdpTileCount, highlightColor;
};
struct FramebufferParamsRecord {
    float resolution[2], resolutionScale[2], horizontalMisalignment;
    uint32_t pad[3];
};
struct RasterParamsRecord {
    uint32_t renderIndex, padding[3];
    float screenScale[2], screenOffset[2];
};

// The call parameters of the table's draws (the LOD fraction 0.25 and the minimum level 0.75).
inline const RDPParamsRecord tableRDPParams = {{0.8f, 0.3f, 0.2f, 0.6f}, {0.25f, 0.75f}, {0.3f, 0.0f},
                                               {0.1f, 0.6f, 0.9f, 0.4f}, {0.5f, 0.45f, 0.1f, 0.7f},
                                               {0.2f, 0.9f, 0.4f, 0.5f}, {0.5f, 0.25f, 0.75f},
                                               {0.4f, 0.6f, 0.2f}, {0, 0, 0, 0, 96, 160}};

// Two tiles: 8 x 8 RGBA16 at byte 0 and 8 x 8 I8 at byte 0x400, both wrapping every 8 texels
// (masks hold the wrap size in texels, the corners are in quarter texels).
inline const RDPTileRecord tableTiles[2] = {{0, 2, 16, 0, 0, 8, 8, 1.0f, 1.0f, 0, 0, 28, 28, 0, 0, 0},
                                            {4, 1, 8, 0x400, 0, 8, 8, 1.0f, 1.0f, 0, 0, 28, 28, 0, 0, 0}};

struct KeyCase {
    std::string name;
    ShaderDescription description;
};

// Combiner words: `ccH` holds the first cycle's colour a, c and alpha a, c and the second
// cycle's colour a, c; `ccL` the rest.
inline uint32_t combinerHigh(uint32_t a0, uint32_t c0, uint32_t aa0, uint32_t ac0, uint32_t a1, uint32_t c1) {
    return (a0 << 20) | (c0 << 15) | (aa0 << 12) | (ac0 << 9) | (a1 << 5) | c1;
}
inline uint32_t combinerLow(uint32_t b0, uint32_t b1, uint32_t aa1, uint32_t ac1, uint32_t d0, uint32_t ab0,
                            uint32_t ad0, uint32_t d1, uint32_t ab1, uint32_t ad1) {
    return (b0 << 28) | (b1 << 24) | (aa1 << 21) | (ac1 << 18) | (d0 << 15) | (ab0 << 12) | (ad0 << 9) | (d1 << 6) |
           (ab1 << 3) | ad1;
}
// Blender selectors of both cycles into other-mode low.
inline uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                        uint32_t b1) {
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}

// About fifty keys over cycle types, combiner inputs, alpha compare, blender and fog, depth modes,
// coverage, flat and smooth shading and textured tiles.
std::vector<KeyCase> keyTable();

// Why a specialised module is not acceptable, or nothing: spirv-val must accept its words (written
// to `pathStem` with suffixes) and no specialisation constant or SpecId may be left.
std::string specializationProblem(const std::vector<uint8_t>& words, const std::string& pathStem);

}  // namespace Zaph::test
