#version 460
// An empty program that keeps the device busy when dispatched.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
void main() {
}
