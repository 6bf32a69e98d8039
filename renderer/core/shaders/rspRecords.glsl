// Records of the RSP vertex passes, tightly packed as the display-list interpreter writes them.
#extension GL_EXT_scalar_block_layout : require
struct RSPViewport {
    vec3 scale;
    vec3 translate;
};
struct RSPFog {
    float mul;
    float offset;
};
struct RSPLight {
    vec3 posDir;
    vec3 col;
    vec3 colc;
    uint kc;
    uint kl;
    uint kq;
};
struct RSPLookAt {
    vec3 x;
    vec3 y;
};
