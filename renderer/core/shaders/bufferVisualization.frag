#version 460
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_shader_image_load_formatted : require
// Shows the G-buffer image that visualizationMode selects: 1 diffuse, 2 normal, 3 position,
// 4 specular, 5 direct light, 6 indirect light, 7 reflection, 8 refraction, 9 transparent,
// 10 flow, 11 depth; any other value shows the diffuse image.
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
#include "raytracingParams.glsl"
layout(set = 0, binding = 25) uniform RtParamsBuffer { RaytracingParams RtParams; };
layout(set = 0, binding = 46) readonly uniform image2D gShadingPosition;
layout(set = 0, binding = 47) readonly uniform image2D gShadingNormal;
layout(set = 0, binding = 48) readonly uniform image2D gShadingSpecular;
layout(set = 0, binding = 49) readonly uniform image2D gDiffuse;
layout(set = 0, binding = 51) readonly uniform image2D gDirectLightAccum;
layout(set = 0, binding = 52) readonly uniform image2D gIndirectLightAccum;
layout(set = 0, binding = 53) readonly uniform image2D gReflection;
layout(set = 0, binding = 54) readonly uniform image2D gRefraction;
layout(set = 0, binding = 55) readonly uniform image2D gTransparent;
layout(set = 0, binding = 56) readonly uniform image2D gFlow;
layout(set = 0, binding = 60) readonly uniform image2D gDepth;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c;
    switch (RtParams.visualizationMode) {
    case 2: c = vec4(imageLoad(gShadingNormal, p).xyz * 0.5 + 0.5, 1.0); break;
    case 3: c = vec4(fract(imageLoad(gShadingPosition, p).xyz / 100.0), 1.0); break;
    case 4: c = imageLoad(gShadingSpecular, p); break;
    case 5: c = imageLoad(gDirectLightAccum, p); break;
    case 6: c = imageLoad(gIndirectLightAccum, p); break;
    case 7: c = imageLoad(gReflection, p); break;
    case 8: c = imageLoad(gRefraction, p); break;
    case 9: c = imageLoad(gTransparent, p); break;
    case 10: c = vec4(abs(imageLoad(gFlow, p).xy), 0.0, 1.0); break;
    case 11: c = vec4(imageLoad(gDepth, p).rrr, 1.0); break;
    default: c = imageLoad(gDiffuse, p); break;
    }
    oColor = vec4(c.rgb, 1.0);
}
