// Push-constant blocks of the shader library's pipelines, laid out as the shaders read them.
#pragma once

#include <cstdint>

namespace Zaph {

struct BicubicCB {
    uint32_t InputResolution[2];
    uint32_t OutputResolution[2];
};

struct BoxFilterCB {
    int32_t Resolution[2];
    int32_t ResolutionScale[2];
    int32_t Misalignment[2];
};

// Framebuffer conversions. Framebuffer images in buffers keep the console's byte order and are
// read and written through typed views of their pixel size (R16_UINT, R32_UINT, R8_UINT); pixel
// (x, y) is element y x resolution.x + x. fmt 5 is depth. ditherPattern: 0 magic square,
// 1 Bayer, 2 noise, 3 none.
struct FbCommonCB {
    uint32_t offset[2];
    uint32_t resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t usesHDR;
};
static_assert(sizeof(FbCommonCB) == 36);

// tlutFormat: 0 without a palette, else the palette mode + 1 (an even mode is RGBA16, an odd one
// IA16); `gInputTLUT` is a texture-memory image (R8_UINT, palette at byte 0x800). Destination
// texel x reads source texel ((x & texelMask) | texelShift); ulScale is carried for the sampling
// side.
struct FbReinterpretCB {
    uint32_t resolution[2];
    float sampleScale;
    uint32_t srcSiz;
    uint32_t srcFmt;
    uint32_t dstSiz;
    uint32_t dstFmt;
    uint32_t tlutFormat;
    uint32_t ditherPattern;
    uint32_t ditherRandomSeed;
    uint32_t ditherOffset[2];
    uint32_t usesHDR;
    uint32_t ulScale[2];
    int32_t texelShift[2];
    int32_t texelMask[2];
};
static_assert(sizeof(FbReinterpretCB) == 76);

struct FbChangesDrawCommonCB {
    uint32_t Resolution[2];
};

struct TextureCB {
    uint32_t TextureSize[2];
    float TexelSize[2];
};

struct HistogramAverageCB {
    uint32_t pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

struct HistogramSetCB {
    float luminanceValue;
};

struct LuminanceHistogramCB {
    uint32_t inputWidth;
    uint32_t inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

struct RSPModifyCB {
    uint32_t modifyCount;
};

// Formatted inputs of the RSP passes: positions and velocities R32G32B32_FLOAT, coordinates
// R32G32_FLOAT, colours R8G8B8A8_UINT, normals R8G8B8A8_SINT (the colour bytes), indices
// R16_UINT, light counts R8_UINT, modifications R32_UINT (key, value pairs).
struct RSPProcessCB {
    uint32_t vertexStart;
    uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPSmoothNormalCB {
    uint32_t indexStart;
    uint32_t indexCount;
};

struct RSPWorldCB {
    uint32_t vertexStart;
    uint32_t vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPVertexTestZCB {
    float resolutionScale[2];
    uint32_t vertexIndex;
    uint32_t srcIndexStart;
    uint32_t dstIndexStart;
    uint32_t indexCount;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

struct RenderTargetCopyCB {
    uint32_t usesHDR;
};

// The pixel at p reads texel uvScroll + p x uvScale.
struct TextureCopyCB {
    float uvScroll[2];
    float uvScale[2];
};

// The texture-memory image is R8_UINT, 4096 texels; address and stride in bytes; tlut 0 none,
// 2 RGBA16, 3 IA16.
struct TextureDecodeCB {
    uint32_t Resolution[2];
    uint32_t fmt;
    uint32_t siz;
    uint32_t address;
    uint32_t stride;
    uint32_t tlut;
    uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);

struct VideoInterfaceCB {
    float videoResolution[2];
    float textureResolution[2];
    float gamma;
};

}  // namespace Zaph
