/*
 * Holds the theme's tables and the clock that drives UI animation. Colours and typography sit in
 * arrays indexed by their enums, and the getters return pointers or references into that storage,
 * so a later change through a setter shows through a pointer already handed out. The pulse is
 * computed from the current time and two theme colours on each call and keeps no state of its own.
 * The clock is the one part guarded by a mutex.
 */
#include "zoviui/src/core/ui_theme.h"

#include <array>
#include <cmath>
#include <atomic>
#include <memory>
#include <mutex>

#include "libzovi/src/errors/run_clock.h"

namespace zoviui {

namespace {

std::mutex clock_mutex;
// Null means the runtime's clock is in use. Shared ownership lets ui_time() keep a clock alive
// while another thread replaces it.
std::shared_ptr<const std::function<std::chrono::nanoseconds()>> clock_override;

}  // namespace

void set_ui_clock(std::function<std::chrono::nanoseconds()> clock) {
    std::lock_guard lock(clock_mutex);
    // An empty std::function throws when called, so it is turned into a null pointer and not
    // stored.
    if (clock)
        clock_override = std::make_shared<const std::function<std::chrono::nanoseconds()>>(std::move(clock));
    else
        clock_override.reset();
}

std::chrono::nanoseconds ui_time() {
    std::shared_ptr<const std::function<std::chrono::nanoseconds()>> clock;
    {
        // The lock covers the pointer copy but not the call, so a clock function may itself call
        // set_ui_clock without deadlock.
        std::lock_guard lock(clock_mutex);
        clock = clock_override;
    }
    return clock ? (*clock)() : zovi::time_since_start();
}

Color unpack(std::uint32_t packed) {
    // Each cast keeps the low byte of the shifted value: 0xFF089EF7 gives r 247, g 158, b 8, a
    // 255.
    return Color{static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                 static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 24)};
}

std::uint32_t get_pulse_color(std::uint32_t period_ms) {
    // Avoids a remainder by zero. With a period of 1 the phase stays 0, which gives a steady
    // SecondaryL.
    if (period_ms == 0) period_ms = 1;
    const std::int64_t ms = ui_time().count() / 1000000;
    // In C++ the remainder of a negative number is negative; adding the period and reducing again
    // brings it into range. For a period of 750, -100 becomes 650.
    const std::int64_t phase = ((ms % period_ms) + period_ms) % period_ms;
    // Weight of SecondaryL, from 1 down to 0 and back. For a period of 750, phase 0 gives 1, phase
    // 150 gives 0.6 and phase 375 gives 0.
    const double t = std::abs(2.0 * static_cast<double>(phase) / period_ms - 1.0);
    const Color& from = *theme::get_theme_color(theme::color::Secondary);
    const Color& to = *theme::get_theme_color(theme::color::SecondaryL);
    auto lerp = [t](std::uint8_t a, std::uint8_t b) {
        // The subtraction is done in double, so a channel may fall as well as rise; the fraction
        // is cut off. With the default colours and t = 0.6, green is 158 + 57 * 0.6 = 192.2,
        // stored as 192.
        return static_cast<std::uint32_t>(a + (static_cast<double>(b) - a) * t) & 0xFF;
    };
    return lerp(from.r, to.r) | lerp(from.g, to.g) << 8 | lerp(from.b, to.b) << 16 | lerp(from.a, to.a) << 24;
}

namespace theme {

namespace {

// One row of the colour table. Rows must stand in the order of the color enum, because lookups use
// the enum value as the index; a missing row would shift later colours and leave a null name at
// the end.
struct NamedColor {
    const char* name;
    Color value;
};

// clang-format off
NamedColor colors[color_count] = {
    {"Background1", {2, 7, 18, 255}}, {"Background2", {7, 15, 34, 255}}, {"Background3", {18, 24, 38, 255}},
    {"BGOverlay", {182, 194, 221, 26}}, {"ModalOverlay", {2, 7, 18, 229}}, {"BGShadow", {0, 0, 0, 89}},
    {"BGShadow2", {2, 7, 18, 184}},
    {"Text", {242, 242, 242, 255}}, {"TextActive", {245, 245, 245, 255}}, {"TextDim", {204, 204, 204, 255}},
    {"TextInactive", {255, 255, 255, 153}}, {"TextA5", {242, 242, 242, 13}}, {"TextA20", {242, 242, 242, 51}},
    {"TextA30", {242, 242, 242, 77}}, {"TextA50", {242, 242, 242, 128}}, {"TextA80", {242, 242, 242, 204}},
    {"Primary", {29, 93, 226, 255}}, {"PrimaryL", {167, 191, 241, 255}}, {"PrimaryD", {0, 38, 117, 255}},
    {"PrimaryA5", {29, 93, 226, 13}}, {"PrimaryA20", {29, 93, 226, 51}}, {"PrimaryA30", {29, 93, 226, 77}},
    {"PrimaryA50", {29, 93, 226, 128}}, {"PrimaryA80", {29, 93, 226, 204}},
    {"Secondary", {247, 158, 8, 255}}, {"SecondaryL", {255, 215, 148, 255}}, {"SecondaryD", {224, 141, 0, 255}},
    {"SecondaryA5", {247, 158, 8, 13}}, {"SecondaryA20", {247, 158, 8, 51}}, {"SecondaryA30", {247, 158, 8, 77}},
    {"SecondaryA50", {247, 158, 8, 128}}, {"SecondaryA80", {247, 158, 8, 204}},
    {"Warning", {255, 254, 0, 255}}, {"WarningL", {255, 254, 143, 255}}, {"WarningD", {197, 163, 2, 255}},
    {"WarningA5", {255, 254, 0, 13}}, {"WarningA20", {255, 254, 0, 51}}, {"WarningA30", {255, 254, 0, 77}},
    {"WarningA50", {255, 254, 0, 128}}, {"WarningA80", {255, 254, 0, 204}},
    {"Danger", {255, 53, 31, 255}}, {"DangerL", {255, 149, 138, 255}}, {"DangerD", {163, 16, 0, 255}},
    {"DangerA5", {255, 53, 31, 13}}, {"DangerA20", {255, 53, 31, 51}}, {"DangerA30", {255, 53, 31, 77}},
    {"DangerA50", {255, 53, 31, 128}}, {"DangerA80", {255, 53, 31, 204}},
    {"Success", {40, 238, 32, 255}}, {"SuccessL", {155, 247, 151, 255}}, {"SuccessD", {18, 157, 12, 255}},
    {"SuccessA5", {40, 238, 32, 13}}, {"SuccessA20", {40, 238, 32, 51}}, {"SuccessA30", {40, 238, 32, 77}},
    {"SuccessA50", {40, 238, 32, 128}}, {"SuccessA80", {40, 238, 32, 204}},
    {"Border", {255, 255, 255, 51}}, {"BorderSoft", {255, 255, 255, 26}}, {"BorderHard", {255, 255, 255, 77}},
    {"BorderSolid", {255, 255, 255, 153}}, {"Elevated", {182, 194, 221, 26}}, {"ElevatedSoft", {182, 194, 221, 13}},
    {"ElevatedBorder", {182, 194, 221, 204}}, {"ElevatedBorderHard", {182, 194, 221, 255}},
    {"Transparent", {0, 0, 0, 0}},
    {"A", {51, 51, 255, 255}}, {"AL", {178, 178, 255, 255}}, {"AD", {32, 32, 172, 255}},
    {"AA5", {51, 51, 255, 13}}, {"AA20", {51, 51, 255, 51}}, {"AA30", {51, 51, 255, 77}},
    {"AA50", {51, 51, 255, 128}}, {"AA80", {51, 51, 255, 204}},
    {"White", {255, 255, 255, 255}}, {"WhiteA5", {255, 255, 255, 13}}, {"WhiteA20", {255, 255, 255, 51}},
    {"WhiteA30", {255, 255, 255, 77}}, {"WhiteA50", {255, 255, 255, 128}}, {"WhiteA80", {255, 255, 255, 204}},
    {"BW05", {13, 13, 13, 255}}, {"BW10", {26, 26, 26, 255}}, {"BW25", {64, 64, 64, 255}},
    {"BW50", {128, 128, 128, 255}}, {"BW75", {191, 191, 191, 255}}, {"BW90", {229, 229, 229, 255}},
    {"Player1", {0, 185, 253, 255}}, {"Player2", {253, 76, 0, 255}}, {"Player3", {253, 194, 0, 255}},
    {"Player4", {147, 253, 0, 255}}, {"Player5", {0, 253, 164, 255}}, {"Player6", {253, 0, 189, 255}},
    {"Player7", {140, 74, 255, 255}}, {"Player8", {255, 186, 118, 255}},
};

// Rows follow the Typography enum. The third number is the finished letter spacing, not a factor:
// 20 * 0.14 = 2.8 for Header5.
TypographyEntry typography[typography_count] = {
    {68, 68, 4.76f, 700, FontStyle::Normal}, {52, 52, 3.64f, 700, FontStyle::Normal},
    {36, 36, 2.52f, 700, FontStyle::Normal}, {36, 36, 3.96f, 700, FontStyle::Normal},
    {28, 28, 3.08f, 700, FontStyle::Normal}, {20, 20, 2.8f, 700, FontStyle::Normal},
    {18, 18, 2.52f, 400, FontStyle::Normal}, {20, 20, 0.0f, 400, FontStyle::Normal},
};
// clang-format on

int color_index(color c) {
    int i = static_cast<int>(c);
    return i >= 0 && i < color_count ? i : 0;
}

const std::array<std::string, color_count>& names() {
    // Built once, on the first call. It cannot go stale, since set_theme_color changes a row's
    // value and leaves its name alone.
    static const std::array<std::string, color_count> table = [] {
        std::array<std::string, color_count> t;
        for (int i = 0; i < color_count; ++i) t[i] = colors[i].name;
        return t;
    }();
    return table;
}

}  // namespace

// Variables, unlike the constant border_width, so the setters below can change them at run time;
// values are stored without a range check.
float border_radius_small = 8.0f;
float border_radius_medium = 12.0f;
float border_radius_large = 16.0f;

const Color* get_theme_color(color c) { return &colors[color_index(c)].value; }
void set_theme_color(color c, Color value) { colors[color_index(c)].value = value; }
const std::string& get_theme_color_name(color c) { return names()[color_index(c)]; }

const TypographyEntry* get_typography(Typography t) {
    int i = static_cast<int>(t);
    return &typography[i >= 0 && i < typography_count ? i : 0];
}

void set_typography(Typography t, float size, float letter_spacing_factor, int weight, FontStyle style) {
    int i = static_cast<int>(t);
    // Unlike the getter, which falls back to the first entry, a write with a bad index is dropped.
    if (i < 0 || i >= typography_count) return;
    // Line height is set equal to the size, and the factor is scaled by the size: 18 with 0.14
    // stores a spacing of 2.52.
    typography[i] = {size, size, size * letter_spacing_factor, weight, style};
}

void set_border_radius_small(float value) { border_radius_small = value; }
void set_border_radius_medium(float value) { border_radius_medium = value; }
void set_border_radius_large(float value) { border_radius_large = value; }

}  // namespace theme
}  // namespace zoviui
