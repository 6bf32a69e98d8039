/*
 * Implements the 4x4 matrix product, inverse and classification tests, and the split of a combined
 * view-projection into its two factors. All of it follows the row-vector convention, so element
 * [i][j] sits at data()[4 * i + j] and a product reads left to right. isMergedProjection
 * recognises the matrices that splitMergedProjection is meant for, but the split does not check
 * this itself. The functions share no state, and numeric trouble shows up as NaN or infinity, not
 * as an error.
 */
#include "renderer/math/matrix.h"

#include <cmath>

namespace Zaph {

// Only the diagonal is written; the other twelve elements rely on Float4 starting at zero.
Matrix4 Matrix4::identity() {
    Matrix4 m;
    for (int i = 0; i < 4; i++) {
        m[i][i] = 1.0f;
    }
    return m;
}

Matrix4 Matrix4::operator*(const Matrix4 &b) const {
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            // Row i of this matrix times column j of b. With a scale by 2 on the left and a
            // translation by 5 on the right, r[3][0] is 5; with the factors swapped it is 5 * 2 =
            // 10.
            r[i][j] = rows[i].x * b[0][j] + rows[i].y * b[1][j] + rows[i].z * b[2][j] + rows[i].w * b[3][j];
        }
    }
    return r;
}

bool Matrix4::operator==(const Matrix4 &o) const {
    for (int i = 0; i < 4; i++) {
        if (!(rows[i] == o.rows[i])) {
            return false;
        }
    }
    return true;
}

// There is no perspective divide: w is returned as computed.
Float4 transformPoint(const Float4 &p, const Matrix4 &m) {
    Float4 r;
    for (int j = 0; j < 4; j++) {
        r[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + p.w * m[3][j];
    }
    return r;
}

Matrix4 inverseMatrix(const Matrix4 &mat) {
    const float *m = mat.data();
    // Holds the cofactors already transposed, so dividing by the determinant is all that remains.
    // For a scale of (2, 4, 8), inv[0] is 4 * 8 = 32, the determinant is 2 * 32 = 64 and the
    // result's first element is 0.5.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expansion along row 0, whose cofactors lie in the first column of inv. A zero determinant
    // makes the divisions below yield infinities or NaN.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    Matrix4 r;
    float *out = r.data();
    for (int i = 0; i < 16; i++) {
        out[i] = inv[i] / det;
    }
    return r;
}

bool isAffineMatrix(const Matrix4 &m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isIdentityMatrix(const Matrix4 &m) {
    return m == Matrix4::identity();
}

// A NaN in [3][3] fails both comparisons and gives false.
bool isMergedProjection(const Matrix4 &m) {
    return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f;
}

// Solves m = view * projection for a projection with only [0][0], [1][1], [2][2], [3][2] and a -1
// at [2][3]. The outputs are written while m is still being read, so neither may be the same
// object as m.
void splitMergedProjection(const Matrix4 &m, Matrix4 &view, Matrix4 &projection) {
    view = Matrix4::identity();
    projection = Matrix4::identity();
    projection[2][3] = -1.0f;
    projection[3][3] = 0.0f;
    for (int i = 0; i < 4; i++) {
        // The -1 at [2][3] copies the negated view z column into m's last column; this reverses
        // it.
        view[i][2] = -m[i][3];
    }
    // With m[0][2] = 0.6 and m[0][3] = 0.5, view[0][2] is -0.5 and the quotient is -1.2. If both
    // elements are 0 the quotient is NaN, which the check at the end catches.
    projection[2][2] = m[0][2] / view[0][2];
    projection[3][2] = m[3][2] - projection[2][2] * view[3][2];
    // Assumes the view's rotation columns have unit length, so the length of m's column is the
    // projection scale. The root is never negative, which leaves any mirroring in the view.
    projection[0][0] = std::sqrt(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0]);
    projection[1][1] = std::sqrt(m[0][1] * m[0][1] + m[1][1] * m[1][1] + m[2][1] * m[2][1]);
    for (int i = 0; i < 4; i++) {
        view[i][0] = m[i][0] / projection[0][0];
        view[i][1] = m[i][1] / projection[1][1];
    }
    bool nan = false;
    for (int i = 0; i < 16; i++) {
        nan = nan || std::isnan(view.data()[i]) || std::isnan(projection.data()[i]);
    }
    if (nan) {
        view = Matrix4::identity();
        projection = m;
    }
}

} // namespace Zaph
