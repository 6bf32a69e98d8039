// The records and bindings every raster shader reads: push constants `gConstants`, set 0 (draw
// records and samplers), sets 1 and 2 (`gTextures`, `gTMEM`) and set 3 (`FbParams`).
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct RDPParams {
    vec4 primColor;
    vec2 primLOD;
    vec2 primDepth;
    vec4 envColor;
    vec4 fogColor;
    vec4 blendColor;
    vec3 keyCenter;
    vec3 keyScale;
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    vec2 ulScale;
    vec2 tcScale;
    uvec2 texelShift;
    uvec2 texelMask;
    uint textureIndex;
    vec3 textureDimensions;
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct FramebufferParams {
    vec2 resolution;
    vec2 resolutionScale;
    float horizontalMisalignment;
};

layout(push_constant, scalar) uniform RasterParams {
    uint renderIndex;
    uint padding[3];
    vec2 screenScale;
    vec2 screenOffset;
} gConstants;

layout(set = 0, binding = 1, scalar) uniform FrParamsBuffer { FrameParams FrParams; };
layout(set = 0, binding = 2, scalar) readonly buffer InstanceRDPParams { RDPParams instanceRDPParams[]; };
layout(set = 0, binding = 3, scalar) readonly buffer RDPTilesBuffer { RDPTile RDPTiles[]; };
layout(set = 0, binding = 4, scalar) readonly buffer GPUTilesBuffer { GPUTile GPUTiles[]; };
layout(set = 0, binding = 5, scalar) readonly buffer InstanceRenderIndices { RenderIndices instanceRenderIndices[]; };
layout(set = 0, binding = 6, scalar) readonly buffer DynamicRenderParamsBuffer { RenderParams DynamicRenderParams[]; };
layout(set = 0, binding = 15) uniform sampler gLinearClampClampSampler;
layout(set = 0, binding = 24) uniform sampler gNearestClampClampSampler;
layout(set = 1, binding = 0) uniform texture2D gTextures[];
layout(set = 2, binding = 0) uniform utexture1D gTMEM[];
layout(set = 3, binding = 0, scalar) uniform FbParamsBuffer { FramebufferParams FbParams; };

// Field helpers of the key.
uint cycleType(RenderParams rp) { return (rp.omH >> 20) & 3u; }
const uint CYCLE_ONE = 0u;
const uint CYCLE_TWO = 1u;
const uint CYCLE_COPY = 2u;
const uint CYCLE_FILL = 3u;

#ifdef SPECIALIZED
// Specialisation constants 0-4, copied into a local record at the entry so that no constant
// expression is built from them.
layout(constant_id = 0) const uint rpOtherModeL = 0u;
layout(constant_id = 1) const uint rpOtherModeH = 0u;
layout(constant_id = 2) const uint rpColorCombinerL = 0u;
layout(constant_id = 3) const uint rpColorCombinerH = 0u;
layout(constant_id = 4) const uint rpFlagsValue = 0u;
RenderParams loadRenderParams(uint instanceIndex) {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
    rp.flags = rpFlagsValue;
    return rp;
}
#else
RenderParams loadRenderParams(uint instanceIndex) { return DynamicRenderParams[instanceIndex]; }
#endif
