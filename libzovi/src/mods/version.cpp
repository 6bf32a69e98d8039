/*
 * Parses and prints versions: from_string reads three numbers in turn through parse_part, which
 * advances a shared position, and takes whatever follows as the suffix.
 */
#include "libzovi/src/mods/version.h"

#include <charconv>

namespace zovi {

namespace {

// Parses a decimal number 0-65535 starting at text[pos]; pos moves past it.
bool parse_part(std::string_view text, std::size_t& pos, std::int32_t& value) {
    std::uint16_t v = 0;
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    // The end is tested before the character is read; "1..3" stops here at its second part.
    if (begin == end || *begin < '0' || *begin > '9') return false;
    auto [ptr, ec] = std::from_chars(begin, end, v);
    // The 16-bit target sets the limit: 65536 is reported as out of range.
    if (ec != std::errc()) return false;
    value = v;
    pos = static_cast<std::size_t>(ptr - text.data());
    return true;
}

}  // namespace

bool Version::from_string(std::string_view text, Version& out) {
    Version v;
    std::size_t pos = 0;
    if (!parse_part(text, pos, v.major) || pos >= text.size() || text[pos] != '.') return false;
    ++pos;
    if (!parse_part(text, pos, v.minor) || pos >= text.size() || text[pos] != '.') return false;
    ++pos;
    if (!parse_part(text, pos, v.patch)) return false;
    if (pos < text.size()) {
        if (text[pos] != '+' && text[pos] != '-') return false;
        v.suffix = std::string(text.substr(pos));
    }
    // Assigned only after everything has parsed, so no failure leaves a half-filled result.
    out = std::move(v);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

}  // namespace zovi
