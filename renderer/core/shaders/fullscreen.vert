#version 460
// The full-screen triangle of the library's graphics pipelines: three vertices, no vertex input.
layout(location = 0) out vec2 oUV;
void main() {
    vec2 uv = vec2(gl_VertexIndex == 2 ? 2.0 : 0.0, gl_VertexIndex == 1 ? 2.0 : 0.0);
    oUV = uv;
    gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 1.0, 1.0);
#ifdef ZOVI_INVERT_Y
    gl_Position.y = -gl_Position.y;
#endif
}
