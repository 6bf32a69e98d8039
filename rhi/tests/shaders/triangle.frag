#version 460
layout(push_constant) uniform Constants {
    vec4 color;
};
layout(location = 0) out vec4 outColor;
void main() {
    outColor = color;
}
