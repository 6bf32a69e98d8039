// Helpers of the menu host's display tests: a command's output, and the colours of screenshots
// read back with ImageMagick.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zoviui::test {

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

inline std::array<int, 3> rgb(const std::string& shot, int x, int y) {
    const std::string s = run("convert '" + shot + "' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                              "}]' info:");
    std::array<int, 3> c{-1, -1, -1};
    std::sscanf(s.c_str(), "srgb(%d,%d,%d)", &c[0], &c[1], &c[2]);
    return c;
}

// The brightest red value in a box of a screenshot: a drawn glyph or icon is bright, an empty
// button or frame is not.
inline double brightest(const std::string& shot, int x, int y, int w, int h) {
    const std::string s = run("convert '" + shot + "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                              std::to_string(x) + "+" + std::to_string(y) + " -format '%[fx:maxima.r*255]' info:");
    return std::atof(s.c_str());
}

}  // namespace zoviui::test
