#version 460
// Draws the output image into the presented target with gamma; the image covers videoResolution
// texels of a texture of textureResolution. PIXEL_SCALING keeps texels sharp and blends only
// across their seams (anti-aliased pixel scaling).
layout(location = 0) in vec2 iUV;
layout(location = 0) out vec4 oColor;
layout(push_constant) uniform VideoInterfaceCB {
    vec2 videoResolution;
    vec2 textureResolution;
    float gamma;
};
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) uniform sampler gSampler;
void main() {
    vec2 texel = iUV * videoResolution;
#ifdef PIXEL_SCALING
    vec2 seam = floor(texel + 0.5);
    vec2 width = max(fwidth(texel), vec2(1e-5));
    texel = seam + clamp((texel - seam) / width, -0.5, 0.5);
#endif
    vec4 c = textureLod(sampler2D(gInput, gSampler), texel / textureResolution, 0.0);
    oColor = vec4(pow(max(c.rgb, vec3(0.0)), vec3(gamma)), 1.0);
}
