#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "input/motion_filter.h"

using namespace zoviinput;

namespace {

constexpr float dt = 0.01f;
constexpr float deg = 3.14159265358979f / 180.0f;

void expect_vec(const Vec3& v, float x, float y, float z, float tolerance, const char* what) {
    EXPECT_NEAR(v.x, x, tolerance) << what;
    EXPECT_NEAR(v.y, y, tolerance) << what;
    EXPECT_NEAR(v.z, z, tolerance) << what;
}

// Feeds samples until the first one that calibrates; returns its 1-based number (0: none in max).
int feed_until_calibrated(MotionFilter& filter, const Vec3& gyro, const Vec3& accel, int max) {
    for (int n = 1; n <= max; n++) {
        filter.update(gyro.x, gyro.y, gyro.z, accel.x, accel.y, accel.z, dt);
        if (filter.calibrator.calibrated) {
            return n;
        }
    }
    return 0;
}

}  // namespace

TEST(Quaternions, ProductRotationAndAxisAngle) {
    Quat i{0, 1, 0, 0};
    quat_multiply(i, Quat{0, 0, 1, 0});  // i * j = k
    EXPECT_FLOAT_EQ(i.w, 0);
    EXPECT_FLOAT_EQ(i.z, 1);

    Quat quarter_turn_z = quat_from_axis_angle(90 * deg, Vec3{0, 0, 5});  // the axis is normalized
    EXPECT_NEAR(quarter_turn_z.w, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(quarter_turn_z.z, std::sqrt(0.5f), 1e-6);
    Vec3 v{1, 0, 0};
    quat_rotate(v, quarter_turn_z);
    expect_vec(v, 0, 1, 0, 1e-6f, "x turned a quarter about z");

    Quat none = quat_from_axis_angle(1.0f, Vec3{0, 0, 0});
    EXPECT_NEAR(none.w, std::cos(0.5f), 1e-6);
    EXPECT_EQ(none.x, 0.0f);
}

TEST(MotionFilter, AllZeroSampleChangesNothing) {
    MotionFilter filter;
    filter.update(1, 2, 3, 0, 1, 0, dt);
    MotionFilter before = filter;
    filter.update(0, 0, 0, 0, 0, 0, 0.5f);
    EXPECT_EQ(std::memcmp(&before, &filter, sizeof(filter)), 0);
}

TEST(MotionFilter, UncalibratedRatesPassThrough) {
    MotionFilter filter;
    filter.update(1.5f, -2.0f, 3.0f, 0, 1, 0, dt);
    expect_vec(filter.calibrated_gyro, 1.5f, -2.0f, 3.0f, 0, "no offset before calibration");
    EXPECT_EQ(filter.calibration.sample_count, 0);
    // Adaptive thresholds grow by threshold_growth * dt per sample while confidence < 1.
    EXPECT_NEAR(filter.calibrator.gyro_thresholds.x, 1.0f + 0.2f * dt, 1e-6);
    EXPECT_NEAR(filter.calibrator.accel_thresholds.y, 0.25f + 0.2f * dt, 1e-6);
}

TEST(MotionFilter, StillControllerLearnsItsBiasAfterTwoSeconds) {
    MotionFilter filter;
    const Vec3 bias{0.5f, -0.3f, 0.2f};
    const Vec3 resting{0, 1.02f, 0};
    int first = feed_until_calibrated(filter, bias, resting, 1000);
    // 10 samples and 0.5 s to judge, then 2 s of window before calibrating.
    EXPECT_GE(first, 199);
    EXPECT_LE(first, 201);
    EXPECT_EQ(filter.calibration.sample_count, 1);
    // Confidence was 0, so the offset jumps to the window mean.
    expect_vec(filter.calibration.offset_sum, bias.x, bias.y, bias.z, 1e-5f, "offset");
    EXPECT_NEAR(filter.calibration.accel_magnitude_sum, 1.02f, 1e-5);
    expect_vec(filter.calibrated_gyro, 0, 0, 0, 1e-5f, "calibrated rates");
    EXPECT_NEAR(filter.calibrator.confidence, dt, 1e-6);
    // Every sample before calibrating grew the multiplier by multiplier_growth * dt.
    float multiplier = filter.calibrator.threshold_multiplier;
    EXPECT_NEAR(multiplier, 1.0f + 0.1f * dt * static_cast<float>(first - 1), 1e-4);

    // Motion ends the calibration: the multiplier drops, the learned offset stays.
    filter.update(40, 0, 0, 0, 1.02f, 0, dt);
    EXPECT_FALSE(filter.calibrator.calibrated);
    EXPECT_NEAR(filter.calibrator.threshold_multiplier, multiplier - 0.1f, 1e-5);
    EXPECT_EQ(filter.calibrator.calibrating_time, 0.0f);
    EXPECT_EQ(filter.calibrator.window.count, 0);
    expect_vec(filter.calibration.offset_sum, bias.x, bias.y, bias.z, 1e-5f, "offset after motion");
    EXPECT_NEAR(filter.calibrated_gyro.x, 40 - bias.x, 1e-4);
}

TEST(MotionFilter, CalibrationRemovesTheRotationTheAccelerometerSaw) {
    // The controller turns slowly about z at 1 deg/s; its gyroscope reports that turn plus a bias.
    MotionFilter filter;
    const float rate = 1.0f;
    const float bias_z = 0.5f;
    int first = 0;
    for (int n = 1; n <= 400 && !first; n++) {
        float theta = rate * deg * dt * static_cast<float>(n);
        filter.update(0, 0, rate + bias_z, std::sin(theta), std::cos(theta), 0, dt);
        if (filter.calibrator.calibrated) {
            first = n;
        }
    }
    ASSERT_GT(first, 0);
    // The window saw (n - 1) steps of the turn over n samples of time.
    float seen = rate * static_cast<float>(first - 1) / static_cast<float>(first);
    EXPECT_NEAR(filter.calibration.offset_sum.z, rate + bias_z - seen, 2e-3);
    EXPECT_NEAR(filter.calibration.offset_sum.x, 0.0f, 1e-5);
}

TEST(MotionFilter, GravityConvergesAndOrientationAligns) {
    MotionFilter filter;
    for (int n = 0; n < 1000; n++) {
        filter.update(0.01f, 0.02f, -0.01f, 0.0f, 1.0f, 0.0f, dt);
    }
    expect_vec(filter.estimator.gravity, 0, -1, 0, 1e-3f, "gravity opposes the reading");
    expect_vec(filter.estimator.linear_accel, 0, 0, 0, 1e-3f, "no linear acceleration at rest");
    Vec3 down = filter.estimator.gravity;
    float length = std::sqrt(down.x * down.x + down.y * down.y + down.z * down.z);
    down = {down.x / length, down.y / length, down.z / length};
    Quat q = filter.estimator.orientation;
    quat_rotate(down, Quat{q.w, -q.x, -q.y, -q.z});
    // acos in float resolves angles near 0 only to about 3.5e-4 rad.
    expect_vec(down, 0, -1, 0, 1e-3f, "gravity in the world frame");
    float q_length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    EXPECT_NEAR(q_length, 1.0f, 1e-5);
}

TEST(MotionFilter, WithoutAccelerometerTheGyroscopeIsIntegrated) {
    MotionFilter filter;
    for (int n = 0; n < 100; n++) {
        filter.update(0, 0, 90, 0, 0, 0, dt);  // 90 deg/s about z for 1 s
    }
    Quat q = filter.estimator.orientation;
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(q.x, 0.0f, 1e-6);
    expect_vec(filter.estimator.gravity, 0, 0, 0, 0, "no gravity without readings");
}

TEST(MotionFilter, FixedThresholdsReplaceAdaptiveOnes) {
    MotionFilter filter;
    filter.settings.gyro_threshold = 0.3f;
    filter.settings.accel_threshold = 0.05f;
    filter.update(1, 1, 1, 0, 1, 0, dt);
    expect_vec(filter.calibrator.gyro_thresholds, 0.3f, 0.3f, 0.3f, 0, "gyro thresholds");
    expect_vec(filter.calibrator.accel_thresholds, 0.05f, 0.05f, 0.05f, 0, "accel thresholds");
}
