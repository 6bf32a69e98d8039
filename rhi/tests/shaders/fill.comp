#version 460
// Writes two buffers of one binding array, so that both elements must be bound by flat index.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint SECOND_OFFSET = 0;
layout(set = 0, binding = 0) uniform Params {
    uint multiplier;
    uint count;
};
layout(set = 0, binding = 1) buffer Output {
    uint data[];
} outputs[2];
layout(push_constant) uniform Constants {
    uint base;
};
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= count) return;
    outputs[0].data[i] = i * multiplier + base;
    outputs[1].data[i] = i + SECOND_OFFSET;
}
