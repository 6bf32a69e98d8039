/*
 * Tests decomposing matrices into rotation, scale, skew, translation and perspective, composing
 * them again, and blending either the parts or whole matrices. Fixed cases pin exact parts, signs
 * and failure behaviour, while a seeded random loop compares recomposed matrices. The remaining
 * tests cover the 3x3 helpers, projection parameters, the random generator, barycentric weights
 * and the fallback of splitMergedProjection. Each test builds its own inputs, so they can run in
 * any order.
 */
#include "renderer/math/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Zaph {
namespace {

void expectFloat4(const Float4 &a, const Float4 &b, float tol = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

void expectMatrix(const Matrix4 &a, const Matrix4 &b, float tol) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(a[r][c], b[r][c], tol) << "element " << r << "," << c;
        }
    }
}

// Takes w as well, so a test can set [3][3]; elements off the diagonal rely on the zero default.
Matrix4 diag(float x, float y, float z, float w) {
    Matrix4 m;
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
    m[3][3] = w;
    return m;
}

// Exact comparison pins the fourth components too: 0 for scale and skew, 1 for translation and
// perspective.
TEST(Transform, IdentityDecomposes) {
    const DecomposedTransform d(Matrix4::identity());
    EXPECT_TRUE(d.valid);
    EXPECT_FALSE(d.flipped);
    EXPECT_EQ(d.rotation, (Float4{0, 0, 0, 1}));
    EXPECT_EQ(d.scale, (Float4{1, 1, 1, 0}));
    EXPECT_EQ(d.skew, (Float4{0, 0, 0, 0}));
    EXPECT_EQ(d.translation, (Float4{0, 0, 0, 1}));
    EXPECT_EQ(d.perspective, (Float4{0, 0, 0, 1}));
}

// The determinant is -1, which no rotation can have. Negating all three scales leaves the basis
// diag(1, -1, -1), a half turn about X, and multiplying that by -1 gives the input back.
TEST(Transform, MirroredBasisIsFlippedHalfTurnAboutX) {
    const Matrix4 m = diag(-1, 1, 1, 1);
    const DecomposedTransform d(m);
    EXPECT_TRUE(d.valid);
    EXPECT_TRUE(d.flipped);
    expectFloat4(d.scale, {-1, -1, -1, 0});
    expectFloat4(d.rotation, {1, 0, 0, 0});
    expectMatrix(composeMatrix(d), m, 1e-6f);
}

TEST(Transform, SingularMatricesDoNotDecompose) {
    Matrix4 perspective = Matrix4::identity();
    perspective[2][3] = -1;
    perspective[3][3] = 0;
    // Filled with 9, and flipped set to true, so that a write before the failure would show. This
    // matrix fails because its [3][3], by which decomposition normalises, is 0.
    Float4 r{9, 9, 9, 9}, s = r, k = r, t = r, p = r;
    bool flipped = true;
    EXPECT_FALSE(decomposeMatrix(perspective, r, s, k, t, p, flipped));
    EXPECT_EQ(r, (Float4{9, 9, 9, 9})); // nothing written
    EXPECT_TRUE(flipped);
    EXPECT_FALSE(DecomposedTransform(diag(1, 0, 1, 1)).valid); // zero determinant
}

// Taking w from the trace gives sqrt(-1 + 1) / 2 = 0, and x, y and z cannot then be found by
// dividing by w. The largest diagonal element, here the first, has to lead instead.
TEST(Transform, HalfTurnAboutXTakesTheSecondBranch) {
    // Trace -1: i = 0, rotation (1, 0, 0, 0).
    Matrix4 m = Matrix4::identity();
    m[1][1] = -1;
    m[2][2] = -1;
    const DecomposedTransform d(m);
    EXPECT_TRUE(d.valid);
    EXPECT_FALSE(d.flipped);
    expectFloat4(d.rotation, {1, 0, 0, 0});
    expectFloat4(d.scale, {1, 1, 1, 0});
}

TEST(Transform, PerspectiveColumnRoundTrips) {
    const Float4 rotation{0, 0, 0, 1}, scale{2, 3, 4, 0}, skew{}, translation{1, 2, 3, 1};
    // The bracket sums to 0.1 - 0.4 + 0.15 = -0.15, so w is 1.15. Element [3][3] is that sum plus
    // w, which makes it 1, and normalising leaves the parts unchanged.
    const Float4 perspective{0.1f, -0.2f, 0.05f, 1.0f - (0.1f * 1 - 0.2f * 2 + 0.05f * 3)};
    const Matrix4 m = composeMatrix(rotation, scale, skew, translation, perspective);
    EXPECT_NEAR(m[3][3], 1.0f, 1e-6f);
    const DecomposedTransform d(m);
    ASSERT_TRUE(d.valid);
    expectFloat4(d.perspective, perspective, 1e-5f);
    expectFloat4(d.scale, scale, 1e-5f);
    expectFloat4(d.translation, translation, 1e-5f);
}

// compose -> decompose -> compose of random translation, rotation, scale, skew and perspective.
// The perspective's w is chosen so that element [3][3] is 1 (decomposition normalises by it).
TEST(Transform, RandomComposeDecomposeCompose) {
    // The fixed seed repeats the same cases on each run with a given standard library; the
    // distributions' exact output may differ between libraries.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> scaleDist(0.5f, 2.0f);
    for (int i = 0; i < 1000; i++) {
        // Braces evaluate the calls from left to right, which keeps the sequence of draws defined.
        Float4 q{unit(rng), unit(rng), unit(rng), unit(rng)};
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // Only a unit quaternion stands for a pure rotation; any other length would mix scale into
        // it.
        q = q * (1.0f / len);
        // One case in four mirrors the x axis, so the negative-determinant path is exercised 250
        // times.
        const float flip = (i % 4 == 0) ? -1.0f : 1.0f;
        const Float4 scale{scaleDist(rng) * flip, scaleDist(rng), scaleDist(rng), 0};
        const Float4 skew{unit(rng) * 0.5f, unit(rng) * 0.5f, unit(rng) * 0.5f, 0};
        const Float4 translation{unit(rng) * 4, unit(rng) * 4, unit(rng) * 4, 1};
        Float4 perspective{unit(rng) * 0.1f, unit(rng) * 0.1f, unit(rng) * 0.1f, 0};
        perspective.w = 1.0f - (translation.x * perspective.x + translation.y * perspective.y +
                                translation.z * perspective.z);
        const Matrix4 a = composeMatrix(q, scale, skew, translation, perspective);
        const DecomposedTransform d(a);
        ASSERT_TRUE(d.valid) << i;
        // Matrices are compared, not parts, since different parts can describe the same matrix: q
        // and -q are one rotation, and a mirrored x scale may come back as three negative scales.
        const Matrix4 b = composeMatrix(d);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                ASSERT_NEAR(a[r][c], b[r][c], 1e-5f) << "case " << i << " element " << r << "," << c;
            }
        }
    }
}

// Sets a unit scale and neutral perspective; skew, valid and flipped keep the defaults of the
// type.
DecomposedTransform parts(Float4 rotation, Float4 translation) {
    DecomposedTransform d;
    d.rotation = rotation;
    d.scale = {1, 1, 1, 0};
    d.translation = translation;
    d.perspective = {0, 0, 0, 1};
    return d;
}

TEST(Transform, BlendTakesTheShorterArc) {
    const DecomposedTransform from = parts({0, 0, 0, 1}, {0, 0, 0, 1});
    // The same rotation with its sign flipped: blending must stay at the identity.
    const DecomposedTransform to = parts({0, 0, 0, -1}, {10, 20, 30, 1});
    // The quaternions' dot product is -1. Averaged without flipping one sign they sum to zero,
    // which cannot be normalised, so both blend forms must make the flip.
    for (bool sine : {false, true}) {
        const DecomposedTransform r = interpolateDecomposed(from, to, 0.5f, true, true, true, true, true, sine);
        expectFloat4(r.rotation, {0, 0, 0, 1});
        expectFloat4(r.translation, {5, 10, 15, 1});
        EXPECT_TRUE(r.valid);
        EXPECT_FALSE(r.flipped);
    }
    // A quarter turn about Z against a negated target: slerp and the normalised lerp agree at 0.5.
    const float h = std::sqrt(0.5f);
    // Negated, this is (0, 0, h, h), a turn of 90 degrees. Halfway is 45 degrees, with z = sin(pi
    // / 8), about 0.383, and w about 0.924.
    const DecomposedTransform quarter = parts({0, 0, -h, -h}, {0, 0, 0, 1});
    const DecomposedTransform a = interpolateDecomposed(from, quarter, 0.5f, false, true, false, false, false, true);
    const DecomposedTransform b = interpolateDecomposed(from, quarter, 0.5f, false, true, false, false, false, false);
    expectFloat4(a.rotation, b.rotation, 1e-6f);
    // The longer arc would end with w near 0.383, so this bound tells the two apart.
    EXPECT_GT(a.rotation.w, 0.9f);
    EXPECT_NEAR(a.rotation.z, std::sin(3.14159265f / 8), 1e-6f);
    // Equal inputs: sin(theta) is 0 and the sine-weighted form gives the normalised blend.
    const DecomposedTransform same = interpolateDecomposed(quarter, quarter, 0.3f, false, true, false, false, false, true);
    // The dot product of the inputs is 1, so no sign is flipped and the negative form is kept.
    expectFloat4(same.rotation, {0, 0, -h, -h}, 1e-6f);
}

TEST(Transform, BlendSwitchesOffTakeTheLaterPart) {
    DecomposedTransform from = parts({0, 0, 0, 1}, {0, 0, 0, 1});
    DecomposedTransform to = parts({0, 0, 0, 1}, {4, 4, 4, 1});
    from.scale = {1, 1, 1, 0};
    to.scale = {3, 3, 3, 0};
    to.skew = {1, 1, 1, 0};
    to.perspective = {1, 1, 1, 3};
    // Scale and perspective are blended, while translation and skew are switched off and must
    // equal the later input exactly, not the earlier one or a midpoint.
    const DecomposedTransform r = interpolateDecomposed(from, to, 0.5f, false, false, true, false, true, false);
    EXPECT_EQ(r.translation, to.translation);
    EXPECT_EQ(r.skew, to.skew);
    EXPECT_EQ(r.scale, (Float4{2, 2, 2, 0}));
    // Perspective blends per component, w included: halfway between 1 and 3 is 2.
    EXPECT_EQ(r.perspective, (Float4{0.5f, 0.5f, 0.5f, 2}));
}

TEST(Transform, MatrixBlends) {
    Matrix4 from, to;
    for (int i = 0; i < 16; i++) {
        from.data()[i] = static_cast<float>(i);
        to.data()[i] = static_cast<float>(2 * i + 2);
    }
    const Matrix4 all = lerpMatrix(from, to, 0.5f);
    for (int i = 0; i < 16; i++) {
        EXPECT_FLOAT_EQ(all.data()[i], (3.0f * i + 2) / 2);
    }
    // Element i differs by i + 2, so the distance is 32 + 120 = 152.
    EXPECT_FLOAT_EQ(matrixDistance(from, to), 16 * 2 + (0 + 15) * 16 / 2.0f);

    const Matrix4 none = lerpMatrixComponents(from, to, false, false, false, 0.5f);
    EXPECT_EQ(none, to);
    // The first two switches together cover columns 0 to 2 of all four rows; the third covers
    // column 3. Exact comparison works because halves of such small integers are exact in float.
    const Matrix4 rows = lerpMatrixComponents(from, to, true, true, false, 0.5f);
    const Matrix4 column = lerpMatrixComponents(from, to, false, false, true, 0.5f);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(rows[r][c], c < 3 ? all[r][c] : to[r][c]) << r << c;
            EXPECT_EQ(column[r][c], c == 3 ? all[r][c] : to[r][c]) << r << c;
        }
    }
}

TEST(Transform, ThreeByThreeHelpers) {
    Matrix4 m = Matrix4::identity();
    // The 9 in the fourth column must be dropped by upper3x3. The row (3, 0, 4) has length 5,
    // hence the normalised (0.6, 0, 0.8).
    m[0] = {3, 0, 4, 9};
    m[1] = {0, 2, 0, 9};
    const Matrix3 u = upper3x3(m);
    EXPECT_EQ(u[0], (Float4{3, 0, 4, 0}));
    EXPECT_FLOAT_EQ(trace3x3(u), 6.0f);
    const Matrix3 n = normalizeRows3x3(u);
    expectFloat4(n[0], {0.6f, 0, 0.8f, 0});
    expectFloat4(n[1], {0, 1, 0, 0});
    const float a = 0.3f;
    const Matrix3 rx = rotationX3x3(a);
    // Fixes the direction of the turn: rows are the images of the axes, so Y goes to (0, cos,
    // -sin).
    expectFloat4(rx[1], {0, std::cos(a), -std::sin(a), 0});
    expectFloat4(rx[2], {0, std::sin(a), std::cos(a), 0});
    const Matrix3 ry = rotationY3x3(a);
    expectFloat4(ry[0], {std::cos(a), 0, std::sin(a), 0});
    expectFloat4(ry[2], {-std::sin(a), 0, std::cos(a), 0});
    // The input's w of 7 must be ignored in favour of 1, or the matrix would no longer be affine.
    const Matrix4 t = translationMatrix({1, 2, 3, 7});
    EXPECT_EQ(t[3], (Float4{1, 2, 3, 1}));
    EXPECT_EQ(t[0], (Float4{1, 0, 0, 0}));
}

TEST(Transform, ProjectionParameters) {
    const float n = 0.5f, f = 100.0f, fov = 1.0f;
    Matrix4 p;
    // The extra division by 1.5 makes [0][0] differ from [1][1], so a field of view read from the
    // wrong element would fail.
    p[0][0] = 1.0f / std::tan(fov / 2) / 1.5f;
    p[1][1] = 1.0f / std::tan(fov / 2);
    p[2][2] = (f + n) / (n - f);
    p[2][3] = -1;
    p[3][2] = 2 * n * f / (n - f);
    // The far plane is [3][2] / ([2][2] + 1), about -1.005 / -0.01005 = 100. Adding 1 to a value
    // near -1 loses digits, hence the looser tolerance than for the near plane.
    EXPECT_NEAR(projectionFar(p), f, 1e-2f);
    EXPECT_NEAR(projectionNear(p), n, 1e-4f);
    EXPECT_NEAR(projectionFieldOfView(p), fov, 1e-5f);
    // The identity is no perspective projection, so it gets the fixed 0.01 and not 2 * atan(1),
    // about 1.57.
    EXPECT_FLOAT_EQ(projectionFieldOfView(Matrix4::identity()), 0.01f);
}

TEST(Transform, RandomAndBarycentric) {
    uint32_t state = 0;
    // The result is the low 24 bits of the new state over 2^24, here 7271263 / 16777216, about
    // 0.433. A float holds 24 bits exactly, so the largest quotient stays below 1.
    EXPECT_EQ(nextRandom(state), static_cast<float>(1013904223u & 0xFFFFFF) / 16777216.0f);
    EXPECT_EQ(state, 1013904223u);
    for (int i = 0; i < 1000; i++) {
        const float r = nextRandom(state);
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
    // The three weights are 0.25, 0.25 and 0.5, of which the result carries two. The 7s show that
    // the point's z and w are ignored.
    const Float4 w = barycentric2D({0.25f, 0.5f, 7, 7}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0});
    EXPECT_EQ(w, (Float4{0.25f, 0.5f, 0, 0}));
}

TEST(Transform, SplitFallsBackOnNaNOnly) {
    Matrix4 m = Matrix4::identity();
    m[0][3] = 0;
    m[0][2] = 0;
    m[3][3] = 0.5f;
    Matrix4 view, projection;
    splitMergedProjection(m, view, projection);
    EXPECT_EQ(view, Matrix4::identity());
    EXPECT_EQ(projection, m);

    // Here view[0][2] is 1 and projection[2][2] is 2, so no NaN arises. The infinity sits in row
    // 3, outside the column lengths, and only reaches view[3][0]; infinity alone does not trigger
    // the fallback.
    Matrix4 inf = Matrix4::identity();
    inf[0][3] = -1;
    inf[0][2] = 2;
    inf[3][0] = INFINITY;
    inf[3][3] = 0.5f;
    splitMergedProjection(inf, view, projection);
    EXPECT_FALSE(view == Matrix4::identity());
}

} // namespace
} // namespace Zaph
