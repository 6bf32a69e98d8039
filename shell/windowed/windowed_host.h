// The windowed host for the stand-in game: an SDL window, the real renderer context on the Gfx
// Thread, scripted controllers and SDL audio (the disk driver under tests), running a number of
// display lists, taking window screenshots after chosen ones, and reporting its checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zovi::shell {

struct WindowedOptions {
    std::uint32_t display_lists = 300;
    // Screenshots (`import -window`) after these display lists, as <prefix><n>.png.
    std::vector<std::uint32_t> screenshot_after = {60, 240};
    std::string screenshot_prefix;
    bool developer_mode = false;
    // Display frames per second asked of the renderer (its manual refresh rate); 0 keeps the
    // game's own rate. Above the game's rate, with interpolation allowed, frames are interpolated.
    std::uint32_t refresh_target = 0;
    // The graphics setting "High Precision Framebuffer": 0 automatic, 1 high, 2 standard.
    std::int32_t colour_format = 2;
};

// Runs the game until the display lists have been drawn; the report is printed on standard output
// as the process ends, whose status is 0 when the runtime shut down cleanly and every check held.
[[noreturn]] void run_windowed(const WindowedOptions& options);

}  // namespace zovi::shell
