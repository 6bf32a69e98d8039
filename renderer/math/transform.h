// Decomposition, composition and blending of 4x4 transforms, and the camera, colour and picking
// helpers built on the same row-vector convention as matrix.h.
#pragma once

#include <cstdint>

#include "renderer/math/matrix.h"

namespace Zaph {

// A 3x3 matrix: three rows of four floats whose fourth lane is 0.
struct Matrix3 {
    Float4 rows[3];

    Float4 &operator[](int r) { return rows[r]; }
    const Float4 &operator[](int r) const { return rows[r]; }
};

// The parts of a transform. The matrix is rebuilt as S x Kz x Ky x Kx x R x T x P.
struct DecomposedTransform {
    Float4 rotation;    // unit quaternion (x, y, z, w)
    Float4 scale;       // along the three basis rows; w is 0
    Float4 skew;        // x = yz, y = xz, z = xy; w is 0
    Float4 translation; // (x, y, z, 1)
    Float4 perspective; // the fourth column, (0, 0, 0, 1) for an affine matrix
    bool flipped = false;
    bool valid = false;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Matrix4 &matrix);
};

// The tolerance of the decomposition (single-precision epsilon).
constexpr float DecomposeEpsilon = 1.1920929e-7f;

// Takes a matrix apart. Returns false (writing nothing) when m[3][3] or the determinant of the
// affine part is below the tolerance.
bool decomposeMatrix(const Matrix4 &matrix, Float4 &rotation, Float4 &scale, Float4 &skew, Float4 &translation,
                     Float4 &perspective, bool &flipped);
Matrix4 composeMatrix(const Float4 &rotation, const Float4 &scale, const Float4 &skew, const Float4 &translation,
                      const Float4 &perspective);
inline Matrix4 composeMatrix(const DecomposedTransform &d) {
    return composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
}

// Blends part by part from "from" (t = 0) to "to" (t = 1); a part whose switch is off is taken from
// "to". The result is valid and not flipped.
DecomposedTransform interpolateDecomposed(const DecomposedTransform &from, const DecomposedTransform &to, float t,
                                          bool position, bool rotation, bool scale, bool skew, bool perspective,
                                          bool sineWeighted);
// Blend of the basis rows, the translation row and the perspective column, for matrices that do
// not decompose.
Matrix4 lerpMatrixComponents(const Matrix4 &from, const Matrix4 &to, bool position, bool rotation, bool perspective,
                             float t);
Matrix4 lerpMatrix(const Matrix4 &from, const Matrix4 &to, float t);
// Sum of the absolute element differences.
float matrixDistance(const Matrix4 &a, const Matrix4 &b);

Matrix3 upper3x3(const Matrix4 &m);
Matrix3 normalizeRows3x3(const Matrix3 &a);
float trace3x3(const Matrix3 &a);
Matrix3 rotationX3x3(float angle);
Matrix3 rotationY3x3(float angle);
Matrix4 translationMatrix(const Float4 &v);

// Far and near distances and vertical field of view (rad) of a right-handed perspective projection.
float projectionFar(const Matrix4 &p);
float projectionNear(const Matrix4 &p);
float projectionFieldOfView(const Matrix4 &p);

// Linear congruential generator: advances the state and returns a float in [0, 1).
float nextRandom(uint32_t &state);
// The weights (u, v, 0, 0) of b and c for the 2D point p in triangle a, b, c.
Float4 barycentric2D(const Float4 &p, const Float4 &a, const Float4 &b, const Float4 &c);

} // namespace Zaph
