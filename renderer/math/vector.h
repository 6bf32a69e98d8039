// Small float vectors (2, 3 and 4 components) with their arithmetic.
#pragma once

#include <cmath>

namespace Zaph {

struct Float2 {
    float x = 0.0f, y = 0.0f;
};

struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    Float3 operator+(const Float3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Float3 operator-(const Float3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Float3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Float3 operator/(float s) const { return {x / s, y / s, z / s}; }
    bool operator==(const Float3 &o) const = default;
    float dot(const Float3 &o) const { return x * o.x + y * o.y + z * o.z; }
    float length() const { return std::sqrt(dot(*this)); }
};

// Members default to zero, so assigning {} clears a vector, as decomposeMatrix does with scale and
// skew.
struct Float4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    // Steps through memory from x, so it relies on the four members lying side by side in this
    // order; i must be 0 to 3 and is not checked.
    float &operator[](int i) { return (&x)[i]; }
    const float &operator[](int i) const { return (&x)[i]; }
    Float4 operator+(const Float4 &o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    Float4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    bool operator==(const Float4 &o) const = default;
};

// Rules out padding, which would break Float4's indexing and the tight packing of arrays of these
// types.
static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Float4) == 16);

} // namespace Zaph
