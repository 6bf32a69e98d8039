// A row-major 4x4 float matrix with the products, inverse and projection tests the renderer uses.
#pragma once

#include "renderer/math/vector.h"

namespace Zaph {

// A 4x4 float matrix stored as four rows. Points are row vectors (p' = p x M), the translation
// lives in row 3, and A * B applies A first.
struct Matrix4 {
    Float4 rows[4];

    Float4 &operator[](int r) { return rows[r]; }
    const Float4 &operator[](int r) const { return rows[r]; }
    float *data() { return &rows[0].x; }
    const float *data() const { return &rows[0].x; }

    static Matrix4 identity();
    static Matrix4 zero() { return Matrix4{}; }

    Matrix4 operator*(const Matrix4 &b) const;
    bool operator==(const Matrix4 &o) const;
};

static_assert(sizeof(Matrix4) == 64);

// Row vector times matrix.
Float4 transformPoint(const Float4 &p, const Matrix4 &m);

// The general inverse by cofactors over the determinant, without a singularity test.
Matrix4 inverseMatrix(const Matrix4 &m);

// Last column (0, 0, 0, 1), compared exactly (a NaN element gives false).
bool isAffineMatrix(const Matrix4 &m);
bool isIdentityMatrix(const Matrix4 &m);
// A projection that also carries a view: element [3][3] is neither 0 nor 1.
bool isMergedProjection(const Matrix4 &m);
// Estimates a view and a perspective projection whose product is m. Never fails: a degenerate
// input gives the identity view and m itself as the projection.
void splitMergedProjection(const Matrix4 &m, Matrix4 &view, Matrix4 &projection);

} // namespace Zaph
