/*
 * Converts the text of a colour value into a colour property for the style sheet parser. The first
 * characters choose the route: "#" leads to the hexadecimal reader, "rgb" to the function
 * notation, and anything else to a lookup in a shared name table. That table is filled once, when
 * the first parser is constructed, with common names and then the theme's colours, so the theme
 * has to be ready by then. Each route reports failure by returning false, and the property is
 * written only after success.
 */
#include "zoviui/src/core/color_parser.h"

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "zoviui/src/core/ui_theme.h"

namespace zoviui {

namespace {

// A function-local static is built on first use, so the table exists whenever a parser is
// constructed, even during static initialisation.
std::unordered_map<std::string, uie::Colourb>& name_table() {
    static std::unordered_map<std::string, uie::Colourb> table;
    return table;
}

// Changes ASCII letters only and ignores the locale, so keys and lookups are folded the same way
// everywhere.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Copies the theme's colours as they are at the first call. Later theme changes do not reach the
// table, because the flag turns further calls into no-ops.
void fill_name_table() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    auto& t = name_table();
    t = {
        {"black", {0, 0, 0, 255}},        {"silver", {192, 192, 192, 255}}, {"gray", {128, 128, 128, 255}},
        {"grey", {128, 128, 128, 255}},   {"white", {255, 255, 255, 255}},  {"maroon", {128, 0, 0, 255}},
        {"red", {255, 0, 0, 255}},        {"orange", {255, 165, 0, 255}},   {"purple", {128, 0, 128, 255}},
        {"fuchsia", {255, 0, 255, 255}},  {"green", {0, 128, 0, 255}},      {"lime", {0, 255, 0, 255}},
        {"olive", {128, 128, 0, 255}},    {"yellow", {255, 255, 0, 255}},   {"navy", {0, 0, 128, 255}},
        {"blue", {0, 0, 255, 255}},       {"teal", {0, 128, 128, 255}},     {"aqua", {0, 255, 255, 255}},
        {"transparent", {0, 0, 0, 0}},    {"whitesmoke", {245, 245, 245, 255}},
    };
    for (int i = 0; i < theme::color_count; ++i) {
        auto c = static_cast<theme::color>(i);
        const Color& v = *theme::get_theme_color(c);
        // Runs after the common names are in place, so a theme colour with the same lower-case
        // name replaces the common one. The key must be lower case because ParseValue folds the
        // name before searching.
        t[lower(theme::get_theme_color_name(c))] = uie::Colourb(v.r, v.g, v.b, v.a);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t clamp_byte(long v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A computed channel truncated as int() does, then clamped; out-of-range values and NaN saturate
// (0 for NaN) rather than overflowing the conversion.
std::uint8_t clamp_byte(double v) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends up here.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(v);
}

// The number before a "%" times 2.55, in float as the notation's rule has it.
std::uint8_t percent_channel(const std::string& item) {
    double number = std::atof(item.substr(0, item.size() - 1).c_str());
    // Limits the value before it is narrowed to float, where a huge double would not fit. The
    // result is unaffected, since anything beyond 100 already saturates at 255 and anything
    // negative at 0.
    if (number > 1000.0) number = 1000.0;
    if (number < -1000.0) number = -1000.0;
    // The float product matters: 100 * 2.55f rounds to exactly 255, while the same product in
    // double falls just short and would truncate to 254.
    return clamp_byte(static_cast<double>(static_cast<float>(number) * 2.55f));
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Blank items are dropped, so "1, ,2" yields two items. No returned item is empty, which parse_rgb
// relies on when it looks at an item's last character.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string item = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The caller has already checked the leading "#". The output is written only once all digits have
// proved valid.
bool parse_hex(const std::string& value, uie::Colourb& out) {
    // The length selects the form: #rgb, #rgba, #rrggbb or #rrggbbaa; any other fails.
    const size_t length = value.size();
    if (length != 4 && length != 5 && length != 7 && length != 9) return false;
    // Eight is enough because the longest accepted form is nine characters including the "#".
    int digits[8];
    size_t n = length - 1;
    for (size_t i = 0; i < n; ++i) {
        digits[i] = hex_digit(value[i + 1]);
        if (digits[i] < 0) return false;
    }
    // Alpha starts at 255, so the forms without an alpha part come out opaque.
    int channels[4] = {0, 0, 0, 255};
    switch (value.size()) {
        case 4:
        case 5:
            // Multiplying by 17 repeats the digit, as 17d = 16d + d. "#f80" becomes 255, 136, 0,
            // the same as "#ff8800".
            for (size_t i = 0; i < n; ++i) channels[i] = digits[i] * 17;
            break;
        case 7:
        case 9:
            for (size_t i = 0; i < n / 2; ++i) channels[i] = digits[2 * i] * 16 + digits[2 * i + 1];
            break;
        default:
            return false;
    }
    out = uie::Colourb(static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
                       static_cast<std::uint8_t>(channels[2]), static_cast<std::uint8_t>(channels[3]));
    return true;
}

bool parse_rgb(const std::string& value, uie::Colourb& out) {
    size_t open = value.find('(');
    if (open == std::string::npos) return false;
    size_t close = value.rfind(')');
    // Without a closing bracket after the opening one, everything to the end of the text is taken
    // as the list.
    std::string inner = value.substr(open + 1, close == std::string::npos || close < open ? std::string::npos
                                                                                            : close - open - 1);
    std::vector<std::string> items = split_list(inner);
    // The fourth character tells "rgba" from "rgb", and with it whether four or three items are
    // required.
    bool has_alpha = value.size() > 3 && value[3] == 'a';
    if (has_alpha) {
        if (items.size() != 4) return false;
    } else {
        if (items.size() != 3) return false;
        // Gives the three-item form an opaque alpha through the common path below: 255 * 255.0 is
        // far above the range and saturates at 255.
        items.push_back("255");
    }
    std::uint8_t channels[4];
    for (int i = 0; i < 3; ++i) {
        const std::string& item = items[i];
        // Each item chooses its own notation, so percentages and plain numbers may be mixed. For
        // plain numbers strtol reads "12.9" as 12 and text without a leading number as 0.
        if (item.back() == '%')
            channels[i] = percent_channel(item);
        else
            channels[i] = clamp_byte(std::strtol(item.c_str(), nullptr, 10));  // the leading integer, saturated
    }
    const std::string& alpha = items[3];
    if (alpha.back() == '%')
        channels[3] = percent_channel(alpha);
    else
        channels[3] = clamp_byte(std::atof(alpha.c_str()) * 255.0);
    out = uie::Colourb(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

}  // namespace

PropertyParserColorHack::PropertyParserColorHack() { fill_name_table(); }

bool PropertyParserColorHack::ParseValue(uie::Property& property, const uie::String& value,
                                         const uie::ParameterMap&) const {
    if (value.empty()) return false;
    uie::Colourb colour;
    if (value[0] == '#') {
        // compare() copes with values shorter than three characters, which simply do not match and
        // go on to the name lookup.
        if (!parse_hex(value, colour)) return false;
    } else if (value.compare(0, 3, "rgb") == 0) {
        if (!parse_rgb(value, colour)) return false;
    } else {
        // Uses find and not the index operator, which would add an entry to the shared table for
        // each unknown name.
        auto it = name_table().find(lower(value));
        if (it == name_table().end()) return false;
        colour = it->second;
    }
    property = uie::Property(colour, uie::Unit::COLOUR);
    return true;
}

void install_color_parser() {
    // Created on the first call and deliberately not deleted: the engine keeps the pointer, so the
    // parser must remain valid through shutdown. Calling again registers the same object. The
    // first call also fills the name table, so it has to follow the theme's set-up.
    static PropertyParserColorHack* parser = new PropertyParserColorHack();
    uie::StyleSheetSpecification::RegisterParser("color", parser);
}

}  // namespace zoviui
