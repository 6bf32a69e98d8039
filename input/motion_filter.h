// Motion sensor filter: removes the gyroscope's bias, learned whenever the controller lies still,
// and tracks orientation and the direction of gravity. Plain float arithmetic; no allocation, no
// locks, no I/O.
#pragma once

#include <cstdint>

namespace zoviinput {

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Quat {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

// a = a (x) b (Hamilton product).
void quat_multiply(Quat& a, const Quat& b);
// v = vector part of q (x) (0, v) (x) conj(q).
void quat_rotate(Vec3& v, const Quat& q);
// (cos(angle/2), unit axis * sin(angle/2)); an axis of length 0 is used as it is.
Quat quat_from_axis_angle(float angle, const Vec3& axis);

struct MotionSettings {
    int32_t min_window_samples = 10;
    float min_window_time = 0.5f;
    float still_time = 2.0f;
    float max_threshold_multiplier = 2.0f;
    float threshold_growth = 0.2f;
    float multiplier_growth = 0.1f;
    float multiplier_drop = 0.1f;
    float calibration_ramp_time = 3.0f;
    float calibration_smoothing = 0.1f;
    float confidence_gain = 1.0f;
    float gyro_threshold = -1.0f;   // negative: adaptive
    float accel_threshold = -1.0f;  // negative: adaptive
    float shaky_high = 0.4f;
    float shaky_low = 0.01f;
    float still_correction_rate = 1.0f;
    float shaky_correction_rate = 0.1f;
    float gyro_correction_factor = 0.1f;
    float error_low = 0.05f;
    float error_high = 0.25f;
    float min_correction_rate = 0.01f;
};

struct OrientationEstimator {
    Quat orientation;
    Vec3 linear_accel;
    Vec3 gravity;  // controller frame, pointing down, about one g long
    Vec3 smoothed_accel;
    float shakiness = 0.0f;
    float accel_smoothing_time = 0.25f;

    void update(const MotionSettings& settings, const Vec3& gyro_dps, const Vec3& accel, float gravity_length,
                float dt);
};

struct GyroCalibration {
    Vec3 offset_sum;
    float accel_magnitude_sum = 0.0f;
    int32_t sample_count = 0;
};

struct SampleWindow {
    Vec3 gyro_min, gyro_max, gyro_mean;
    Vec3 accel_min, accel_max, accel_mean, accel_start;
    int32_t count = 0;
    float time = 0.0f;

    void add_sample(const Vec3& gyro, const Vec3& accel, float dt);
    void reset() {
        count = 0;
        time = 0.0f;
    }
};

struct StillnessCalibrator {
    SampleWindow window;
    float confidence = 0.0f;
    Vec3 gyro_thresholds{1.0f, 1.0f, 1.0f};
    Vec3 accel_thresholds{0.25f, 0.25f, 0.25f};
    float threshold_multiplier = 1.0f;
    float calibrating_time = 0.0f;
    bool calibrated = false;

    void update(const MotionSettings& settings, GyroCalibration& calibration, const Vec3& gyro, const Vec3& accel,
                float dt);
};

struct MotionFilter {
    MotionSettings settings;
    Vec3 calibrated_gyro;  // degrees per second, offset removed
    Vec3 accel;            // standard gravity
    OrientationEstimator estimator;
    GyroCalibration calibration;
    StillnessCalibrator calibrator;

    // gyro in degrees per second, accel in standard gravity, dt in seconds.
    void update(float gx, float gy, float gz, float ax, float ay, float az, float dt);
};

}  // namespace zoviinput
