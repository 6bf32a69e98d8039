#version 460
#extension GL_GOOGLE_include_directive : require
// The vertex stage of every raster pipeline. FLAT_OUTPUT adds the flat colour output; SPECIALIZED
// takes the render state from the specialisation constants instead of DynamicRenderParams.
#include "rasterRecords.glsl"

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;
layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
#ifdef FLAT_OUTPUT
layout(location = 2) flat out vec4 oFlatColor;
#endif

void RasterVS(RenderParams rp, RDPParams rdp, vec4 position, vec2 uv, vec4 color, out vec4 oPos, out vec2 oTex,
              out vec4 oSmooth, out vec4 oFlat) {
    oPos = position;
    if ((rp.flags & 1u) == 0u) {
        // Screen positions: x and y in pixels, z the screen depth. All three are taken back to clip
        // space by w, so that the divide leaves z as it is and the depth test orders by it.
        oPos.x = (position.x / (FbParams.resolution.x / 2.0) - 1.0) * position.w;
        oPos.y = (1.0 - position.y / (FbParams.resolution.y / 2.0)) * position.w;
        oPos.z = position.z * position.w;
    }
    oPos.xy = oPos.xy * gConstants.screenScale + gConstants.screenOffset * oPos.w;
    if (cycleType(rp) != CYCLE_COPY && (rp.omL & 4u) != 0u) {
        oPos.z = rdp.primDepth.x * oPos.w;
    }
    oTex = uv;
    oSmooth = color;
    oFlat = color;
}

void main() {
    uint instanceIndex = instanceRenderIndices[gConstants.renderIndex].instanceIndex;
    RenderParams rp = loadRenderParams(instanceIndex);
    vec4 flatColor;
    RasterVS(rp, instanceRDPParams[instanceIndex], iPosition, iUV, iColor, gl_Position, oUV, oSmoothColor, flatColor);
#ifdef FLAT_OUTPUT
    oFlatColor = flatColor;
#endif
#ifdef ZOVI_INVERT_Y
    gl_Position.y = -gl_Position.y;
#endif
}
