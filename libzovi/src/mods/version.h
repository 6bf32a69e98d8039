// Version numbers of mods, of their dependencies and of the program itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zovi {

struct Version {
    std::int32_t major = -1;
    std::int32_t minor = -1;
    std::int32_t patch = -1;
    std::string suffix;  // empty, or beginning with '+' or '-'

    // "major.minor.patch" with an optional suffix that begins with '+' or '-'; each number is
    // decimal, 0-65535, leading zeros allowed. Leaves out untouched and returns false otherwise.
    static bool from_string(std::string_view text, Version& out);
    std::string to_string() const;

    // Orders by major, minor, then patch; the suffix takes no part.
    friend bool older_than(const Version& a, const Version& b) {
        if (a.major != b.major) return a.major < b.major;
        if (a.minor != b.minor) return a.minor < b.minor;
        return a.patch < b.patch;
    }
    friend bool operator==(const Version&, const Version&) = default;
};

}  // namespace zovi
