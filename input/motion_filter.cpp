/*
 * Turns raw gyroscope and accelerometer samples into a bias-corrected turning rate, an
 * orientation, a gravity vector and the acceleration left without gravity. A sample enters at
 * MotionFilter::update, which first lets the calibrator learn the gyroscope's resting offset, then
 * hands the corrected rate to the orientation estimator. The calibrator trusts a sample window
 * only after its readings have stayed within adaptive limits for long enough. All of this state
 * carries over between calls, so samples must come in time order, with rates in degrees per
 * second, acceleration in standard gravity and dt in seconds.
 */
#include "input/motion_filter.h"

#include <algorithm>
#include <cmath>

namespace zoviinput {

namespace {

constexpr float pi = 3.14159265358979323846f;

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 operator/(const Vec3& a, float s) { return {a.x / s, a.y / s, a.z / s}; }
Vec3 operator-(const Vec3& a) { return {-a.x, -a.y, -a.z}; }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 normalized_or_same(const Vec3& a) {
    float l = length(a);
    return l != 0.0f ? a / l : a;
}
Vec3 vmin(const Vec3& a, const Vec3& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vec3 vmax(const Vec3& a, const Vec3& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
bool all_zero(const Vec3& g, const Vec3& a) {
    return g.x == 0.0f && g.y == 0.0f && g.z == 0.0f && a.x == 0.0f && a.y == 0.0f && a.z == 0.0f;
}
// For a unit quaternion this is the inverse rotation.
Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }
float& axis(Vec3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

}  // namespace

// Computes a = a * b. The order of the operands matters, and the result is built in r because each
// component needs the old value of all four.
void quat_multiply(Quat& a, const Quat& b) {
    Quat r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    a = r;
}

// Computes q * v * conj(q), which is a pure rotation only while q has unit length.
void quat_rotate(Vec3& v, const Quat& q) {
    Quat r = q;
    quat_multiply(r, Quat{0.0f, v.x, v.y, v.z});
    quat_multiply(r, conj(q));
    v = {r.x, r.y, r.z};
}

Quat quat_from_axis_angle(float angle, const Vec3& axis_vector) {
    Vec3 a = normalized_or_same(axis_vector);
    float s = std::sin(angle * 0.5f);
    return {std::cos(angle * 0.5f), a.x * s, a.y * s, a.z * s};
}

// Extends the window's range and running mean without storing samples. The first sample seeds all
// of them; later ones move the mean by their share: 2 followed by 4 gives 2 + (4 - 2) / 2 = 3.
void SampleWindow::add_sample(const Vec3& gyro, const Vec3& accel, float dt) {
    if (count == 0) {
        time += dt;
        gyro_min = gyro_max = gyro_mean = gyro;
        accel_min = accel_max = accel_mean = accel_start = accel;
        count = 1;
        return;
    }
    count += 1;
    gyro_max = vmax(gyro_max, gyro);
    gyro_min = vmin(gyro_min, gyro);
    accel_max = vmax(accel_max, accel);
    accel_min = vmin(accel_min, accel);
    time += dt;
    gyro_mean = gyro_mean + (gyro - gyro_mean) / static_cast<float>(count);
    accel_mean = accel_mean + (accel - accel_mean) / static_cast<float>(count);
}

// Looks for a period of rest and takes the mean gyroscope reading in it as the offset. Each call
// adds a sample, adjusts the limits, tests the window's range against them and, once the rest has
// lasted still_time, blends the mean into the calibration.
void StillnessCalibrator::update(const MotionSettings& s, GyroCalibration& calibration, const Vec3& g,
                                 const Vec3& a, float dt) {
    if (all_zero(g, a)) {
        return;
    }
    float& m = threshold_multiplier;
    window.add_sample(g, a, dt);

    // A setting of zero or more fixes the limit; a negative one selects the adaptive limit, which
    // keeps growing until confidence reaches 1.
    if (s.gyro_threshold >= 0.0f) {
        gyro_thresholds = {s.gyro_threshold, s.gyro_threshold, s.gyro_threshold};
    } else if (confidence < 1.0f) {
        gyro_thresholds = gyro_thresholds + Vec3{1.0f, 1.0f, 1.0f} * (s.threshold_growth * dt);
    }
    if (s.accel_threshold >= 0.0f) {
        accel_thresholds = {s.accel_threshold, s.accel_threshold, s.accel_threshold};
    } else if (confidence < 1.0f) {
        accel_thresholds = accel_thresholds + Vec3{1.0f, 1.0f, 1.0f} * (s.threshold_growth * dt);
    }

    auto grow_multiplier = [&] { m = std::min(s.max_threshold_multiplier, m + s.multiplier_growth * dt); };

    if (window.count < s.min_window_samples || window.time < s.min_window_time) {
        grow_multiplier();
        return;
    }

    Vec3 rg = window.gyro_max - window.gyro_min;
    Vec3 ra = window.accel_max - window.accel_min;
    // Limits shrink to the smallest range seen, so the multiplier supplies the tolerance. With
    // limit 0.5, range 0.8 and multiplier 1.2, 0.8 exceeds 0.6 and counts as movement.
    gyro_thresholds = vmin(gyro_thresholds, rg);
    accel_thresholds = vmin(accel_thresholds, ra);

    bool still = true;
    for (int i = 0; i < 3; i++) {
        if (axis(rg, i) > axis(gyro_thresholds, i) * m || axis(ra, i) > axis(accel_thresholds, i) * m) {
            still = false;
        }
    }

    if (!still) {
        // Movement that ends a calibration makes the test stricter, down to a multiplier of 1.
        // Otherwise the test loosens, so a noisy sensor can pass in time. Either way the window
        // restarts, or the movement would stay in its range.
        if (calibrating_time > 0.0f) {
            m = std::max(1.0f, m - s.multiplier_drop);
            calibrating_time = 0.0f;
            window.reset();
        } else {
            window.reset();
            grow_multiplier();
        }
        calibrated = false;
        return;
    }

    if (window.time < s.still_time) {
        grow_multiplier();
        calibrated = false;
        return;
    }

    calibrating_time = std::min(s.calibration_ramp_time, calibrating_time + dt);
    float ramp = s.calibration_ramp_time > 0.0f ? calibrating_time / s.calibration_ramp_time : 1.0f;
    float tc = s.calibration_smoothing * confidence;
    // k is the share of the old offset that is kept. At confidence 0 it is 0, so the first
    // calibration takes the window mean outright.
    float k = tc > 0.0f ? std::exp2(-ramp * dt / tc) : 0.0f;
    Vec3 o = calibration.offset_sum / static_cast<float>(std::max(1, calibration.sample_count));
    Vec3 mean = window.gyro_mean;
    Vec3 candidate = mean + (o - mean) * k;
    confidence = std::min(1.0f, confidence + s.confidence_gain * dt);

    // Rotation the accelerometer saw over the window, which the gyroscope mean includes.
    Vec3 start = normalized_or_same(window.accel_start);
    Vec3 u = normalized_or_same(a);
    Vec3 c = cross(u, start);
    float c_length = length(c);
    if (c_length > 0.0f) {
        // Rounding can push the dot product just past 1, where acos would give NaN. The angle over
        // the window time is a rate: 2 degrees in 4 seconds is 0.5 degrees per second.
        float angle = std::acos(std::clamp(dot(u, start), -1.0f, 1.0f)) * 180.0f / pi;
        c = c * angle / window.time / c_length;
    }
    for (int i = 0; i < 3; i++) {
        // The accelerometer cannot see rotation about the gravity direction, so an axis lying
        // close to it keeps the plain blend.
        if (std::fabs(axis(u, i)) <= 0.7f) {
            float corrected = axis(mean, i) - axis(c, i);
            axis(candidate, i) = corrected + k * (axis(o, i) - corrected);
        }
    }

    calibration.offset_sum = candidate;
    calibration.accel_magnitude_sum = length(window.accel_mean);
    // The sums hold a finished average, so a count of 1 makes the division by readers return it
    // unchanged.
    calibration.sample_count = 1;
    calibrated = true;
}

// Integrates the turning rate, then uses the accelerometer to correct the drift of gravity and
// orientation.
void OrientationEstimator::update(const MotionSettings& s, const Vec3& w, const Vec3& a, float gravity_length,
                                  float dt) {
    float r = length(w) * pi / 180.0f;
    Quat step = quat_from_axis_angle(r * dt, w);
    quat_multiply(orientation, step);

    float a_length = length(a);
    if (a_length > 0.0f) {
        // Stored vectors are relative to the controller, so they turn opposite to its step.
        // Without this, plain turning would count as shaking.
        quat_rotate(smoothed_accel, conj(step));
        float k = accel_smoothing_time > 0.0f ? std::exp2(-dt / accel_smoothing_time) : 0.0f;
        // Shakiness jumps up at once but halves only every accel_smoothing_time.
        shakiness = std::max(length(a - smoothed_accel), k * shakiness);
        smoothed_accel = a + (smoothed_accel - a) * k;
        quat_rotate(gravity, conj(step));

        // A resting accelerometer reads opposite to gravity, hence the minus sign; adding gravity
        // to the reading later leaves about zero at rest.
        Vec3 target = -(a * (gravity_length / a_length));
        Vec3 e = target - gravity;
        float e_length = length(e);
        Vec3 e_unit = e_length != 0.0f ? e / e_length : e;

        float rate;
        if (s.shaky_high > s.shaky_low) {
            float t = std::clamp((shakiness - s.shaky_low) / (s.shaky_high - s.shaky_low), 0.0f, 1.0f);
            rate = s.still_correction_rate + (s.shaky_correction_rate - s.still_correction_rate) * t;
        } else {
            rate = shakiness < s.shaky_high ? s.still_correction_rate : s.shaky_correction_rate;
        }
        float floor = std::max(s.min_correction_rate, s.gyro_correction_factor * r);
        // Despite its name, floor never raises the rate. It holds back a faster one while the
        // error is small: with floor 0.1, rate 1 and f 0.5, the result is 0.55.
        if (rate > floor) {
            float f;
            if (s.error_high > s.error_low) {
                f = std::clamp((e_length - s.error_low) / (s.error_high - s.error_low), 0.0f, 1.0f);
            } else {
                f = e_length < s.error_high ? 0.0f : 1.0f;
            }
            rate = floor + (rate - floor) * f;
        }

        Vec3 correction = e_unit * (rate * dt);
        // A step that would reach or pass the target lands on it instead, so gravity cannot
        // oscillate around it.
        if (e_length * e_length > dot(correction, correction)) {
            gravity = gravity + correction;
        } else {
            gravity = target;
        }

        Vec3 v = normalized_or_same(gravity);
        quat_rotate(v, conj(orientation));
        float d = -v.y;  // v . (0, -1, 0)
        // Cross product of (0, -1, 0) and v, the axis between the two directions.
        Vec3 align_axis{-v.z, 0.0f, v.x};
        quat_multiply(orientation, quat_from_axis_angle(std::acos(std::clamp(d, -1.0f, 1.0f)), align_axis));

        linear_accel = a + gravity;
    } else {
        quat_rotate(gravity, conj(step));
        linear_accel = gravity;
    }

    // Rounding in the repeated products changes the length, and quat_rotate needs unit length.
    float q_length = std::sqrt(orientation.w * orientation.w + orientation.x * orientation.x +
                               orientation.y * orientation.y + orientation.z * orientation.z);
    if (q_length > 0.0f) {
        orientation = {orientation.w / q_length, orientation.x / q_length, orientation.y / q_length,
                       orientation.z / q_length};
    }
}

// Calibration runs first so that a new offset already applies to this sample. An all-zero sample
// is dropped and leaves the previous results in place.
void MotionFilter::update(float gx, float gy, float gz, float ax, float ay, float az, float dt) {
    Vec3 g{gx, gy, gz};
    Vec3 a{ax, ay, az};
    if (all_zero(g, a)) {
        return;
    }
    calibrator.update(settings, calibration, g, a, dt);
    Vec3 offset;
    // Until a calibration exists, gravity is taken as exactly 1.
    float gravity_length = 1.0f;
    if (calibration.sample_count > 0) {
        offset = calibration.offset_sum / static_cast<float>(calibration.sample_count);
        gravity_length = calibration.accel_magnitude_sum / static_cast<float>(calibration.sample_count);
    }
    estimator.update(settings, g - offset, a, gravity_length, dt);
    calibrated_gyro = g - offset;
    accel = a;
}

}  // namespace zoviinput
