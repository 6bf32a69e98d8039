// Reports about what the game draws and how often: the graphics tasks it routes, the display lists
// inside them (walked in the console's F3DEX2 command format), the VI ticks and the frame-buffer
// swaps. Everything is off unless its environment switch is set, goes to standard error, and never
// changes what is rendered.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "libzovi/src/base/os_task.h"
#include "quelvo/src/renderer_context.h"
#include "quelvo/src/vi_state.h"

namespace quelvo {

// VORNAK2_GFX_DIAGNOSTICS, read at every use.
bool gfx_diagnostics_on();

struct TileDescriptor {
    std::uint32_t format = 0, size = 0, line = 0, tmem = 0, palette = 0;
    std::uint32_t mask_t = 0, shift_t = 0, mask_s = 0, shift_s = 0;
    std::uint32_t uls = 0, ult = 0, lrs = 0, lrt = 0;
    bool tile_set = false;
    bool size_set = false;
};

struct TextureImage {
    std::uint32_t address = 0, format = 0, size = 0, width = 0;
};

struct GlyphGroup {
    std::uint32_t prim, env, combine_high, combine_low, cycle, othermode_high, tile, count;
};

struct TextureLoad {
    std::uint32_t tmem, size, lrs, dxt, bytes, source;
    bool block;
    std::uint32_t count;
};

struct RectCapture {
    bool valid = false;
    TileDescriptor tiles[2];  // the rectangle's tile and the next one
    TextureImage image;
    std::uint32_t width = 0, height = 0, prim = 0, env = 0, combine_high = 0, combine_low = 0, othermode_high = 0,
                  tile = 0;
    bool halves = false;  // s, t, dsdx and dtdy arrived
    std::uint32_t s = 0, t = 0, dsdx = 0, dtdy = 0;
};

struct DisplayListStats {
    std::uint32_t commands = 0, triangles = 0, vertices = 0, texrects = 0, glyphs = 0, fillrects = 0;
    GlyphGroup groups[8] = {};
    std::uint32_t group_count = 0;
    std::uint32_t tiles_mask = 0;
    RectCapture glyph, blit;
    TextureLoad loads[8] = {};
    std::uint32_t load_count = 0;
    TextureImage color_image;
    std::uint32_t min_x = 0xFFFFFFFFu, min_y = 0xFFFFFFFFu, max_x = 0, max_y = 0;
    std::uint32_t scissor_ulx = 0, scissor_uly = 0, scissor_lrx = 0, scissor_lry = 0;
    std::uint32_t vertex_dumps = 0, matrix_dumps = 0;
};

void clear_display_list_stats(DisplayListStats& stats);
// Walks one display list; with `dump` also prints the dump and the final reports.
void walk_display_list(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint32_t task,
                       bool dump, DisplayListStats& stats);
void dump_texture_ascii(const std::uint8_t* rdram, std::uint32_t task, const char* label, std::uint32_t address,
                        std::uint32_t texel_size, std::uint32_t stride, std::uint32_t width, std::uint32_t height);
void report_first_blit(const std::uint8_t* rdram, std::uint32_t task, const DisplayListStats& stats);
void report_text_tiles(const std::uint8_t* rdram, std::uint32_t task, const DisplayListStats& stats);

const char* combiner_rgb_a_name(std::uint32_t code);
const char* combiner_rgb_b_name(std::uint32_t code);
const char* combiner_rgb_c_name(std::uint32_t code);
const char* combiner_rgb_d_name(std::uint32_t code);
const char* combiner_alpha_name(std::uint32_t code);
const char* combiner_alpha_c_name(std::uint32_t code);
const char* gbi_command_name(std::uint32_t command);

// The reports of quelvo::submit_rsp_task: every task, and the graphics tasks' rate, walks, dumps,
// frame trace and text report.
void report_task_submission(const std::uint8_t* rdram, std::uint32_t number, std::uint32_t address, const OSTask& task);
void report_graphics_task(const std::uint8_t* rdram, const OSTask& task);

// The VI Thread's counters for its reports.
struct ViReportState {
    std::uint32_t retraces = 0;
    bool clock_started = false;
    std::chrono::steady_clock::time_point clock_start{};
};
// One counted retrace of a started game (under the VI state mutex).
void report_vi_tick(ViReportState& state, std::int32_t remaining, const ViSlot& current, std::size_t current_index,
                    const ViRegisters& registers);
// One buffer swap (on the guest thread that swaps).
void report_swap(std::uint32_t framebuffer);


}  // namespace quelvo
