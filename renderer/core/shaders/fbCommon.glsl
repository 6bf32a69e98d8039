// Push constants shared by the framebuffer conversions (36 bytes).
#extension GL_EXT_scalar_block_layout : require
layout(push_constant, scalar) uniform FbCommonCB {
    uvec2 offset;
    uvec2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};
