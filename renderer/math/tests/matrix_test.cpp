/*
 * Checks the matrix product order, the inverse, the classification tests and the split of a merged
 * projection. Inputs are built from small translation and scale matrices, and the results are
 * compared with hand-worked points or multiplied back together. The split is tested both on a
 * matrix it can factor and on one that forces its fallback.
 */
#include "renderer/math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Zaph {
namespace {

Matrix4 translation(float x, float y, float z) {
    Matrix4 m = Matrix4::identity();
    m[3] = {x, y, z, 1.0f};
    return m;
}

Matrix4 scale(float x, float y, float z) {
    Matrix4 m = Matrix4::identity();
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
    return m;
}

TEST(Matrix4, ProductAppliesLeftFactorFirst) {
    // Scale then translate: a point at (1, 0, 0) becomes (2, 0, 0) and then (7, 0, 0).
    const Matrix4 m = scale(2, 2, 2) * translation(5, 0, 0);
    const Float4 p = transformPoint({1, 0, 0, 1}, m);
    EXPECT_EQ(p, (Float4{7, 0, 0, 1}));
    // In the opposite order the point moves to (6, 0, 0) first and is then doubled.
    const Float4 q = transformPoint({1, 0, 0, 1}, translation(5, 0, 0) * scale(2, 2, 2));
    EXPECT_EQ(q, (Float4{12, 0, 0, 1}));
}

TEST(Matrix4, InverseUndoesTheTransform) {
    Matrix4 m = scale(2, 4, 8) * translation(3, -1, 2);
    // Takes the matrix beyond scale and translation, so cofactors that would otherwise be zero
    // take part.
    m[0][1] = 0.5f;
    const Matrix4 r = m * inverseMatrix(m);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            EXPECT_NEAR(r[i][j], i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
        }
    }
}

TEST(Matrix4, Classification) {
    Matrix4 persp = Matrix4::identity();
    persp[2][3] = -1;
    persp[3][3] = 0;
    // Differs from persp only in [3][3], the one element that decides whether a projection counts
    // as merged.
    Matrix4 merged = persp;
    merged[3][3] = 0.5f;
    Matrix4 nanM = Matrix4::identity();
    nanM[3][3] = NAN;
    struct Case {
        const char *name;
        Matrix4 m;
        bool affine, identity, mergedProj;
    } cases[] = {
        {"identity", Matrix4::identity(), true, true, false},
        {"translation", translation(1, 2, 3), true, false, false},
        {"perspective", persp, false, false, false},
        {"merged", merged, false, false, true},
        {"nan", nanM, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isAffineMatrix(c.m), c.affine) << c.name;
        EXPECT_EQ(isIdentityMatrix(c.m), c.identity) << c.name;
        EXPECT_EQ(isMergedProjection(c.m), c.mergedProj) << c.name;
    }
}

TEST(Matrix4, SplitMergedProjectionRebuildsTheProduct) {
    Matrix4 proj = Matrix4::identity();
    proj[0][0] = 1.5f;
    proj[1][1] = 2.0f;
    proj[2][2] = -1.2f;
    proj[2][3] = -1.0f;
    proj[3][2] = -3.0f;
    proj[3][3] = 0.0f;
    Matrix4 view = translation(1, 2, -5);
    // The turn about Y makes view[0][2] equal to -sn. Without it the split would divide by zero
    // when it derives projection[2][2].
    const float c = std::cos(0.5f), sn = std::sin(0.5f);
    view[0] = {c, 0, -sn, 0};
    view[2] = {sn, 0, c, 0};
    const Matrix4 m = view * proj;
    // Element [3][3] is 5 here, the negated view z translation.
    ASSERT_TRUE(isMergedProjection(m));
    Matrix4 v, p;
    splitMergedProjection(m, v, p);
    // Rules out the fallback, whose identity times m would also rebuild m and pass the loop below.
    EXPECT_FALSE(isIdentityMatrix(v));
    const Matrix4 back = v * p;
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(back.data()[i], m.data()[i], 1e-4f) << i;
    }
}

TEST(Matrix4, SplitFallsBackOnNaN) {
    Matrix4 m = Matrix4::identity();
    // Both elements are already 0 in the identity; they are the operands of the 0 / 0 that
    // produces the NaN.
    m[0][3] = 0;
    m[0][2] = 0;
    m[3][3] = 0.5f;
    Matrix4 v, p;
    splitMergedProjection(m, v, p);
    EXPECT_TRUE(isIdentityMatrix(v));
    EXPECT_EQ(p, m);
}

} // namespace
} // namespace Zaph
