// The theme: the named colour table, the typography table, the border radii and the pulsing
// focus colour, plus the UI's replaceable clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zoviui {

// Four bytes r, g, b, a: the layout of every colour the UI hands around.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

enum class FontStyle : int { Normal = 0, Italic = 1 };

// The clock of pulses and animations (nanoseconds since the program started). The default is the
// runtime's clock; tests install their own. An empty function restores the default.
void set_ui_clock(std::function<std::chrono::nanoseconds()> clock);
std::chrono::nanoseconds ui_time();

// The pulsing focus colour packed as R | G << 8 | B << 16 | A << 24: a triangle wave between
// SecondaryL (at 0 and at the full period) and Secondary (at half the period).
std::uint32_t get_pulse_color(std::uint32_t period_ms);
// A colour packed as R | G << 8 | B << 16 | A << 24 (the pulse's form), unpacked.
Color unpack(std::uint32_t packed);

namespace theme {

enum class color : int {
    Background1, Background2, Background3, BGOverlay, ModalOverlay, BGShadow, BGShadow2,
    Text, TextActive, TextDim, TextInactive, TextA5, TextA20, TextA30, TextA50, TextA80,
    Primary, PrimaryL, PrimaryD, PrimaryA5, PrimaryA20, PrimaryA30, PrimaryA50, PrimaryA80,
    Secondary, SecondaryL, SecondaryD, SecondaryA5, SecondaryA20, SecondaryA30, SecondaryA50, SecondaryA80,
    Warning, WarningL, WarningD, WarningA5, WarningA20, WarningA30, WarningA50, WarningA80,
    Danger, DangerL, DangerD, DangerA5, DangerA20, DangerA30, DangerA50, DangerA80,
    Success, SuccessL, SuccessD, SuccessA5, SuccessA20, SuccessA30, SuccessA50, SuccessA80,
    Border, BorderSoft, BorderHard, BorderSolid, Elevated, ElevatedSoft, ElevatedBorder, ElevatedBorderHard,
    Transparent, A, AL, AD, AA5, AA20, AA30, AA50, AA80,
    White, WhiteA5, WhiteA20, WhiteA30, WhiteA50, WhiteA80,
    BW05, BW10, BW25, BW50, BW75, BW90,
    Player1, Player2, Player3, Player4, Player5, Player6, Player7, Player8,
    size
};
inline constexpr int color_count = static_cast<int>(color::size);
static_assert(color_count == 93);

enum class Typography : int { Header1, Header2, Header3, Header3Wide, Header4, Header5, LabelSM, Body, size };
inline constexpr int typography_count = static_cast<int>(Typography::size);

struct TypographyEntry {
    float size;
    float line_height;
    float letter_spacing;
    int weight;
    FontStyle style;
};

// Index out of range: the first entry (the tables are never indexed from outside input).
const Color* get_theme_color(color c);
void set_theme_color(color c, Color value);
const std::string& get_theme_color_name(color c);

const TypographyEntry* get_typography(Typography t);
void set_typography(Typography t, float size, float letter_spacing_factor, int weight, FontStyle style);

inline constexpr float border_width = 1.1f;
extern float border_radius_small;
extern float border_radius_medium;
extern float border_radius_large;
void set_border_radius_small(float value);
void set_border_radius_medium(float value);
void set_border_radius_large(float value);

}  // namespace theme
}  // namespace zoviui
