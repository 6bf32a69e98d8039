/*
 * Splits a 4x4 matrix into rotation, scale, skew, translation and perspective, blends two such
 * sets and multiplies a set back into a matrix, with small camera, random-number and triangle
 * helpers beside them. Vectors are rows, so translation sits in row 3 and perspective in column 3.
 * DecomposedTransform's constructor runs decomposeMatrix and keeps the outcome in valid; when that
 * is true, interpolateDecomposed and then composeMatrix can follow, otherwise lerpMatrixComponents
 * blends the raw matrices. decomposeMatrix and composeMatrix share one factor order and one skew
 * scaling, so a change to either needs its counterpart in the other.
 */
#include "renderer/math/transform.h"

#include <algorithm>
#include <cmath>

namespace Zaph {

namespace {

struct Vec3 {
    float v[3];
    float &operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

float dot3(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length3(const Vec3 &a) { return std::sqrt(dot3(a, a)); }
Vec3 cross3(const Vec3 &a, const Vec3 &b) {
    return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
void scale3(Vec3 &a, float s) {
    for (int i = 0; i < 3; i++) {
        a[i] *= s;
    }
}
void divide3(Vec3 &a, float s) {
    for (int i = 0; i < 3; i++) {
        a[i] /= s;
    }
}
// a -= s * b
void subtractScaled3(Vec3 &a, const Vec3 &b, float s) {
    for (int i = 0; i < 3; i++) {
        a[i] -= s * b[i];
    }
}

// Expands along the first row; a to f are the 2x2 minors of the last two rows, shared between the
// four cofactors.
float determinant(const Matrix4 &mat) {
    const float *m = mat.data();
    const float a = m[10] * m[15] - m[11] * m[14];
    const float b = m[9] * m[15] - m[11] * m[13];
    const float c = m[9] * m[14] - m[10] * m[13];
    const float d = m[8] * m[15] - m[11] * m[12];
    const float e = m[8] * m[14] - m[10] * m[12];
    const float f = m[8] * m[13] - m[9] * m[12];
    return m[0] * (m[5] * a - m[6] * b + m[7] * c) - m[1] * (m[4] * a - m[6] * d + m[7] * e) +
           m[2] * (m[4] * b - m[5] * d + m[7] * f) - m[3] * (m[4] * c - m[5] * e + m[6] * f);
}

float dot4(const Float4 &a, const Float4 &b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// A zero-length input divides 0 by 0 and gives NaN, so interpolateDecomposed makes the signs of
// its two quaternions agree before blending them.
Float4 normalize4(const Float4 &a) {
    const float len = std::sqrt(dot4(a, a));
    return {a.x / len, a.y / len, a.z / len, a.w / len};
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// w is carried over from "from" unblended, which keeps the 1 of a translation and the 0 of a scale
// or skew.
Float4 lerpXYZ(const Float4 &from, const Float4 &to, float t) {
    return {lerp(from.x, to.x, t), lerp(from.y, to.y, t), lerp(from.z, to.z, t), from.w};
}

} // namespace

// When the decomposition fails the vectors stay at their zero defaults, which is no usable
// transform (even the quaternion is zero), so valid has to be tested before the parts are used.
DecomposedTransform::DecomposedTransform(const Matrix4 &matrix) {
    valid = decomposeMatrix(matrix, rotation, scale, skew, translation, perspective, flipped);
}

bool decomposeMatrix(const Matrix4 &matrix, Float4 &rotation, Float4 &scale, Float4 &skew, Float4 &translation,
                     Float4 &perspective, bool &flipped) {
    const float eps = DecomposeEpsilon;
    Matrix4 m = matrix;
    if (std::fabs(m[3][3]) < eps) {
        return false;
    }
    // Dividing by m[3][3] makes that element 1. The factor is not stored, so composeMatrix
    // rebuilds the matrix up to this scale: the same projected points, not the same 16 numbers.
    const float w = m[3][3];
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            m[r][c] /= w;
        }
    }
    // p is the matrix with its perspective column replaced by that of an affine matrix; it serves
    // for the invertibility test and for solving the perspective part.
    Matrix4 p = m;
    p[0][3] = 0.0f;
    p[1][3] = 0.0f;
    p[2][3] = 0.0f;
    p[3][3] = 1.0f;
    // A singular matrix would lead to divisions by a zero row length below. The limit applies to
    // the product of the scales, so small ones fail too: a uniform 0.004 gives 6.4e-8 and is
    // refused, 0.005 gives 1.25e-7 and passes.
    if (std::fabs(determinant(p)) < eps) {
        return false;
    }

    if (std::fabs(m[0][3]) >= eps || std::fabs(m[1][3]) >= eps || std::fabs(m[2][3]) >= eps) {
        // The matrix equals p times a matrix that is identity except for its fourth column, so
        // that column is the inverse of p times the fourth column of m. The first three columns of
        // m are unaffected and can be read as they are afterwards.
        const Matrix4 inv = inverseMatrix(p);
        const Float4 column = {m[0][3], m[1][3], m[2][3], m[3][3]};
        for (int i = 0; i < 4; i++) {
            perspective[i] = dot4(inv[i], column);
        }
        m[0][3] = 0.0f;
        m[1][3] = 0.0f;
        m[2][3] = 0.0f;
        m[3][3] = 1.0f;
    } else {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    }

    translation = {m[3][0], m[3][1], m[3][2], m[3][3]};

    Vec3 row[3];
    for (int r = 0; r < 3; r++) {
        row[r] = {{m[r][0], m[r][1], m[r][2]}};
    }

    scale = {};
    skew = {};
    scale.x = length3(row[0]);
    divide3(row[0], scale.x);
    // Gram-Schmidt: the part of row 1 along the unit row 0 is the xy skew, and what is left gives
    // the y scale. Rows (2,0,0) and (3,4,0) give scale.x 2, a projection of 3, a remainder (0,4,0)
    // and scale.y 4.
    skew.z = dot3(row[0], row[1]);
    subtractScaled3(row[1], row[0], skew.z);
    scale.y = length3(row[1]);
    divide3(row[1], scale.y);
    // composeMatrix applies the scale outside the skew, so the projection is stored relative to
    // the row's own scale: 3 / 4 = 0.75 in the example, and 4 * 0.75 restores the 3.
    skew.z /= scale.y;

    skew.y = dot3(row[0], row[2]);
    subtractScaled3(row[2], row[0], skew.y);
    skew.x = dot3(row[1], row[2]);
    subtractScaled3(row[2], row[1], skew.x);
    scale.z = length3(row[2]);
    divide3(row[2], scale.z);
    skew.y /= scale.z;
    skew.x /= scale.z;

    // A negative triple product means the rows form a mirrored basis, which no quaternion can
    // express. Negating the three rows and the three scales together leaves their products, and so
    // the skews, unchanged. For diag(-1,1,1) the scale becomes (-1,-1,-1) and the rows
    // diag(1,-1,-1), a half turn about x.
    flipped = dot3(row[0], cross3(row[1], row[2])) < 0.0f;
    if (flipped) {
        scale.x = -scale.x;
        scale.y = -scale.y;
        scale.z = -scale.z;
        for (Vec3 &r : row) {
            scale3(r, -1.0f);
        }
    }

    const float trace = row[0][0] + row[1][1] + row[2][2];
    float q[4];
    // Here w is above 0.5, so dividing by it is well conditioned. The differences of opposite
    // elements equal 4w times x, y or z, and root is by then 1 / (4w).
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        q[3] = root * 0.5f;
        root = 0.5f / root;
        q[0] = root * (row[1][2] - row[2][1]);
        q[1] = root * (row[2][0] - row[0][2]);
        q[2] = root * (row[0][1] - row[1][0]);
    } else {
        // Near a half turn w approaches 0, so the component with the largest diagonal element is
        // solved first and divides the others; next gives the cyclic successor of an axis. For
        // diag(1,-1,-1), i is 0, root is 2 and the quaternion comes out as (1,0,0,0).
        static const int next[3] = {1, 2, 0};
        int i = 0;
        if (row[1][1] > row[0][0]) {
            i = 1;
        }
        if (row[2][2] > row[i][i]) {
            i = 2;
        }
        const int j = next[i];
        const int k = next[j];
        float root = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
        q[i] = root * 0.5f;
        root = 0.5f / root;
        q[j] = root * (row[i][j] + row[j][i]);
        q[k] = root * (row[i][k] + row[k][i]);
        q[3] = root * (row[j][k] - row[k][j]);
    }
    rotation = {q[0], q[1], q[2], q[3]};
    return true;
}

// Starts from the perspective matrix and multiplies further factors on the left, so the last one,
// the scale, acts first on a row vector. The rotation must be a unit quaternion, or its rows are
// no longer orthonormal.
Matrix4 composeMatrix(const Float4 &rotation, const Float4 &scale, const Float4 &skew, const Float4 &translation,
                      const Float4 &perspective) {
    Matrix4 m = Matrix4::identity();
    m[0][3] = perspective.x;
    m[1][3] = perspective.y;
    m[2][3] = perspective.z;
    m[3][3] = perspective.w;

    Matrix4 t = Matrix4::identity();
    t[3] = {translation.x, translation.y, translation.z, 1.0f};
    m = t * m;

    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    Matrix4 r = Matrix4::identity();
    r[0] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f};
    r[1] = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f};
    r[2] = {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f};
    m = r * m;

    // The order x, y, z yields Kz x Ky x Kx, whose third row is (skew.y, skew.x, 1), matching the
    // projections taken in decomposeMatrix. A zero skew would multiply by identity and is skipped.
    if (std::fabs(skew.x) > 0.0f) {
        Matrix4 k = Matrix4::identity();
        k[2][1] = skew.x;
        m = k * m;
    }
    if (std::fabs(skew.y) > 0.0f) {
        Matrix4 k = Matrix4::identity();
        k[2][0] = skew.y;
        m = k * m;
    }
    if (std::fabs(skew.z) > 0.0f) {
        Matrix4 k = Matrix4::identity();
        k[1][0] = skew.z;
        m = k * m;
    }

    Matrix4 s = Matrix4::identity();
    s[0][0] = scale.x;
    s[1][1] = scale.y;
    s[2][2] = scale.z;
    return s * m;
}

DecomposedTransform interpolateDecomposed(const DecomposedTransform &from, const DecomposedTransform &to, float t,
                                          bool position, bool rotation, bool scale, bool skew, bool perspective,
                                          bool sineWeighted) {
    // Starting from "to" is what gives a switched-off part its value.
    DecomposedTransform out = to;
    if (position) {
        out.translation = lerpXYZ(from.translation, to.translation, t);
    }
    if (rotation) {
        Float4 target = to.rotation;
        float d = dot4(from.rotation, target);
        // q and -q are the same rotation; flipping the sign picks the shorter arc. It also keeps
        // the blend away from zero: (0,0,0,1) and (0,0,0,-1) at t = 0.5 would otherwise cancel
        // out.
        if (!(d > 0.0f)) {
            target = {-target.x, -target.y, -target.z, -target.w};
            d = dot4(from.rotation, target);
        }
        const Float4 &a = from.rotation;
        auto linear = [&]() {
            return normalize4({lerp(a.x, target.x, t), lerp(a.y, target.y, t), lerp(a.z, target.z, t),
                               lerp(a.w, target.w, t)});
        };
        if (!sineWeighted) {
            out.rotation = linear();
        } else {
            // Rounding can push the dot product of two unit quaternions just above 1, where acos
            // returns NaN.
            const float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
            const float s = std::sin(theta);
            // Equal rotations give an angle of 0 and would divide by zero in the weights; the
            // linear blend gives the right result there.
            if (s == 0.0f) {
                out.rotation = linear();
            } else {
                const float wa = std::sin((1.0f - t) * theta) / s;
                const float wb = std::sin(t * theta) / s;
                out.rotation = normalize4({wa * a.x + wb * target.x, wa * a.y + wb * target.y,
                                           wa * a.z + wb * target.z, wa * a.w + wb * target.w});
            }
        }
    }
    if (scale) {
        out.scale = lerpXYZ(from.scale, to.scale, t);
    }
    if (skew) {
        out.skew = lerpXYZ(from.skew, to.skew, t);
    }
    if (perspective) {
        const Float4 &a = from.perspective;
        const Float4 &b = to.perspective;
        out.perspective = {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t), lerp(a.w, b.w, t)};
    }
    // The valid flags of the inputs are not read here, so both must have been checked beforehand.
    // A mirrored input still carries its sign in the scale.
    out.valid = true;
    out.flipped = false;
    return out;
}

// The three switches cover separate elements (9, 3 and 4 of the 16), so their order does not
// matter. Basis rows are not renormalised: (1,0,0) and (-1,0,0) meet at zero length halfway.
Matrix4 lerpMatrixComponents(const Matrix4 &from, const Matrix4 &to, bool position, bool rotation, bool perspective,
                             float t) {
    Matrix4 m = to;
    if (rotation) {
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                m[r][c] = lerp(from[r][c], to[r][c], t);
            }
        }
    }
    if (position) {
        for (int c = 0; c < 3; c++) {
            m[3][c] = lerp(from[3][c], to[3][c], t);
        }
    }
    if (perspective) {
        for (int r = 0; r < 4; r++) {
            m[r][3] = lerp(from[r][3], to[r][3], t);
        }
    }
    return m;
}

Matrix4 lerpMatrix(const Matrix4 &from, const Matrix4 &to, float t) {
    Matrix4 m;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            m[r][c] = from[r][c] + (to[r][c] - from[r][c]) * t;
        }
    }
    return m;
}

float matrixDistance(const Matrix4 &a, const Matrix4 &b) {
    float sum = 0.0f;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            sum += std::fabs(a[r][c] - b[r][c]);
        }
    }
    return sum;
}

Matrix3 upper3x3(const Matrix4 &m) {
    Matrix3 out;
    for (int r = 0; r < 3; r++) {
        out[r] = {m[r][0], m[r][1], m[r][2], 0.0f};
    }
    return out;
}

// The length comes from x, y and z, and a zero row turns into NaN.
Matrix3 normalizeRows3x3(const Matrix3 &a) {
    Matrix3 out;
    for (int r = 0; r < 3; r++) {
        const float len = std::sqrt(a[r].x * a[r].x + a[r].y * a[r].y + a[r].z * a[r].z);
        out[r] = {a[r].x / len, a[r].y / len, a[r].z / len, a[r].w / len};
    }
    return out;
}

float trace3x3(const Matrix3 &a) { return a[0][0] + a[1][1] + a[2][2]; }

// As a row vector, +y goes to -z at a quarter turn, the opposite sense to a positive x quaternion
// in composeMatrix; rotationY3x3 differs in the same way.
Matrix3 rotationX3x3(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    Matrix3 m;
    m[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    m[1] = {0.0f, c, -s, 0.0f};
    m[2] = {0.0f, s, c, 0.0f};
    return m;
}

Matrix3 rotationY3x3(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    Matrix3 m;
    m[0] = {c, 0.0f, s, 0.0f};
    m[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    m[2] = {-s, 0.0f, c, 0.0f};
    return m;
}

Matrix4 translationMatrix(const Float4 &v) {
    Matrix4 m = Matrix4::identity();
    m[3] = {v.x, v.y, v.z, 1.0f};
    return m;
}

// Solves clip z = w for the distance along -z; projectionNear solves z = -w. With p[2][2] = -2,
// p[3][2] = -3, p[2][3] = -1 and p[3][3] = 0 they give 3 and 1. The floor stands first in
// std::max, so a NaN quotient also yields it.
float projectionFar(const Matrix4 &p) { return std::max(1e-4f, (p[3][2] - p[3][3]) / (p[2][2] - p[2][3])); }

float projectionNear(const Matrix4 &p) { return std::max(1e-5f, (p[3][3] + p[3][2]) / (p[2][3] + p[2][2])); }

float projectionFieldOfView(const Matrix4 &p) { return std::max(0.01f, 2.0f * std::atan(-p[2][3] / p[1][1])); }

// The multiplication wraps modulo 2^32. The 24 bits kept fit a float exactly, so the largest
// result is 16777215 / 16777216 and rounding cannot reach 1.
float nextRandom(uint32_t &state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// Ratios of signed areas, so the winding cancels out; the weight of a is 1 - u - v. With a (0,0),
// b (4,0), c (0,2) and p (1,1), den is 8, u 0.25 and v 0.5. Collinear corners make den 0 and the
// weights non-finite.
Float4 barycentric2D(const Float4 &p, const Float4 &a, const Float4 &b, const Float4 &c) {
    const float den = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    const float u = ((p.x - a.x) * (c.y - a.y) - (p.y - a.y) * (c.x - a.x)) / den;
    const float v = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / den;
    return {u, v, 0.0f, 0.0f};
}

} // namespace Zaph
