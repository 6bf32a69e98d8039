#version 450
// UI geometry: pixel positions moved by the call's translation and the combined transform.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inColor;
layout(location = 2) in vec2 inTexCoord;

layout(push_constant) uniform Input {
    mat4 transform;
    vec2 translation;
};

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexCoord;

void main() {
    gl_Position = transform * vec4(inPosition + translation, 0.0, 1.0);
    // The projection puts +y at the top; Vulkan's clip space has +y at the bottom.
    gl_Position.y = -gl_Position.y;
    outColor = inColor;
    outTexCoord = inTexCoord;
}
