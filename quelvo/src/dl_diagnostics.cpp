/*
 * Walks a console display list in guest memory without drawing it and prints to stderr what the
 * list asks for. walk_display_list drives a Walker, whose step decodes one 8-byte command, follows
 * calls and branches, tracks the render state and fills a DisplayListStats; the report functions
 * print from those statistics. With the diagnostics switch on, report_graphics_task walks a task
 * silently first and a few chosen tasks again with a full dump. Running totals live in one
 * process-wide Counters object or, for retraces, in the caller's ViReportState.
 */
#include "quelvo/src/dl_diagnostics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libzovi/src/base/guest_memory.h"
#include "platform/env.h"

namespace quelvo {
namespace {

// 8 MiB; the checked reads below treat an access that ends past this as outside memory.
constexpr std::uint32_t kRdramSize = 0x800000;
constexpr std::uint32_t kStackDepth = 18;
// Ends the walk of a list that loops back on itself, which would otherwise go on for ever.
constexpr std::uint32_t kCommandBudget = 500000;
// Commands past this many are still walked and counted, just not printed one by one.
constexpr std::uint32_t kDumpedCommands = 400;
// A rectangle counts as a glyph when both sides are below this, so 32x32 is one and 33x10 is not.
constexpr std::uint32_t kGlyphLimit = 33;

// The 64-bit parameters keep the sum from wrapping for 32-bit offsets near the top. Offset
// 0x7FFFFC with size 4 just fits; 0x7FFFFD does not.
bool inside_rdram(std::uint64_t address, std::uint64_t size) { return address + size <= kRdramSize; }

// Reads 0 outside RDRAM, so a report on a bad address prints zeros instead of reading past the
// buffer.
std::uint32_t word_at(const std::uint8_t* rdram, std::uint32_t offset) {
    return inside_rdram(offset, 4) ? guest::read_u32_at(rdram, offset) : 0;
}

std::uint8_t byte_at(const std::uint8_t* rdram, std::uint32_t offset) {
    return inside_rdram(offset, 1) ? guest::read_u8_at(rdram, offset) : 0;
}

// The cycle type sits in bits 20 and 21 of the high mode word: 0x200000 gives 2, COPY.
const char* cycle_name(std::uint32_t othermode_high) {
    static const char* const names[] = {"1CYCLE", "2CYCLE", "COPY", "FILL"};
    return names[(othermode_high >> 20) & 3u];
}

const char* lod_name(std::uint32_t othermode_high) { return (othermode_high & 0x10000u) ? "G_TL_LOD" : "G_TL_TILE"; }

const char* format_name(std::uint32_t format) {
    static const char* const names[] = {"RGBA", "YUV", "CI", "IA", "I"};
    return format < 5 ? names[format] : "?";
}

const char* size_name(std::uint32_t size) {
    static const char* const names[] = {"4b", "8b", "16b", "32b"};
    return names[size & 3u];
}

// Takes count bits starting at bit low: bits(0x121824, 15, 5) is 4. The count must stay below 32,
// or the shift that builds the mask is undefined.
std::uint32_t bits(std::uint32_t value, unsigned low, unsigned count) { return (value >> low) & ((1u << count) - 1u); }

// The four inputs of one combiner stage, which computes (a - b) * c + d. The pointers lead to
// string literals and need no freeing.
struct Formula {
    const char *a, *b, *c, *d;
};

// Picks the colour inputs of one cycle out of the two combine words; high holds the command's low
// 24 bits. With high 0x121824 and low 0xFF33FFFF, cycle 0 has a=1, b=15, c=4, d=7, which reads
// (TEXEL0 - 0) * SHADE + 0.
Formula cycle_rgb(std::uint32_t high, std::uint32_t low, int cycle) {
    if (cycle == 0) {
        return {combiner_rgb_a_name(bits(high, 20, 4)), combiner_rgb_b_name(bits(low, 28, 4)),
                combiner_rgb_c_name(bits(high, 15, 5)), combiner_rgb_d_name(bits(low, 15, 3))};
    }
    return {combiner_rgb_a_name(bits(high, 5, 4)), combiner_rgb_b_name(bits(low, 24, 4)),
            combiner_rgb_c_name(bits(high, 0, 5)), combiner_rgb_d_name(bits(low, 6, 3))};
}

// The alpha fields are 3 bits wide. In cycle 0 they are split over both words, in cycle 1 they
// come from the low word alone. The words 0x121824 and 0xFF33FFFF give (TEXEL0_ALPHA - 0) *
// SHADE_ALPHA + 0 in both cycles.
Formula cycle_alpha(std::uint32_t high, std::uint32_t low, int cycle) {
    if (cycle == 0) {
        return {combiner_alpha_name(bits(high, 12, 3)), combiner_alpha_name(bits(low, 12, 3)),
                combiner_alpha_c_name(bits(high, 9, 3)), combiner_alpha_name(bits(low, 9, 3))};
    }
    return {combiner_alpha_name(bits(low, 21, 3)), combiner_alpha_name(bits(low, 3, 3)),
            combiner_alpha_c_name(bits(low, 18, 3)), combiner_alpha_name(bits(low, 0, 3))};
}

// The walker's state besides the statistics.
struct Walker {
    // The first four members have no defaults and are filled by position from the braces at the
    // places that build a Walker, so their order matters.
    const std::uint8_t* rdram;
    std::uint32_t task;
    bool dump;
    // The caller's object, held by reference: it must outlive the walker, and counts already in it
    // carry on, including those that limit the dumps and the command budget.
    DisplayListStats& stats;

    // Base addresses set by G_MOVEWORD during the walk; a segment not set yet has base 0.
    std::uint32_t segments[16] = {};
    // Return addresses of the open G_DL calls; depth is the number in use, and 0 means the walk is
    // in the top-level list.
    std::uint32_t stack[kStackDepth] = {};
    std::uint32_t depth = 0, max_depth = 0, sub_lists = 0, branches = 0, overflows = 0;
    bool budget_hit = false;
    // The render state as the last commands left it. Rectangles are described with the values in
    // force when they are met.
    std::uint32_t othermode_high = 0, prim = 0, env = 0, combine_high = 0, combine_low = 0;
    TextureImage texture_image;
    TileDescriptor tiles[8];
    std::uint32_t histogram[256] = {};
    // Distinct render targets: [0] is the address word as the command gave it, [1] the same
    // address resolved.
    std::uint32_t color_images[16][2] = {};
    std::uint32_t color_image_count = 0;
    // True from the first captured blit until its G_RDPHALF_2 arrives, so that the texture
    // coordinates of later rectangles do not overwrite it.
    bool halves_armed = false;

    // Turns a segmented address into an RDRAM offset: bits 24 to 27 choose the base that is added.
    // With segment 6 at 0x80200000, 0x06001234 becomes 0x201234 and, rounded down to 8 bytes,
    // 0x201230. The result can be as high as 0xFFFFF8, beyond RDRAM, so readers still have to
    // check it.
    std::uint32_t resolve(std::uint32_t address) const {
        return ((address + segments[(address >> 24) & 0xFu]) & 0xFFFFFFu) & ~7u;
    }

    // Copies the descriptors by value, as the list may set the tiles anew before the report is
    // printed. The second tile is the one after the render tile, wrapping from 7 to 0.
    void capture_tiles(RectCapture& capture, std::uint32_t tile) const {
        capture.tile = tile;
        capture.tiles[0] = tiles[tile & 7u];
        capture.tiles[1] = tiles[(tile + 1) & 7u];
        capture.image = texture_image;
    }

    void vertex(std::uint32_t w0, std::uint32_t w1) {
        const std::uint32_t n = (w0 >> 12) & 0xFFu;
        // Counted before the dump limit is tested, so the total covers the commands that are not
        // printed.
        stats.vertices += n;
        if (!dump || stats.vertex_dumps >= 3) return;
        ++stats.vertex_dumps;
        const std::uint32_t phys = resolve(w1);
        std::fprintf(stderr, "[dl:vtx] task #%u: n=%u v0=%u seg=%08X phys=%08X\n", task, n, (w0 >> 1) & 0x7Fu, w1, phys);
        // Two vertices of 16 bytes are enough to recognise the data; the loop ends early where a
        // record would leave RDRAM.
        for (std::uint32_t v = 0; v < n && v < 2; ++v) {
            const std::uint32_t at = phys + 16 * v;
            if (!inside_rdram(at, 16)) break;
            const std::uint32_t xy = word_at(rdram, at), zf = word_at(rdram, at + 4);
            std::fprintf(stderr, "[dl:vtx]   v%u xyz=(%d,%d,%d) flag=%04X tc=%08X cn=%08X\n", v,
                         static_cast<std::int16_t>(xy >> 16), static_cast<std::int16_t>(xy & 0xFFFFu),
                         static_cast<std::int16_t>(zf >> 16), zf & 0xFFFFu, word_at(rdram, at + 8),
                         word_at(rdram, at + 12));
        }
    }

    // Prints the first four matrices of a dump. The 64 bytes hold sixteen signed 16-bit integer
    // parts followed by sixteen 16-bit fractions, two to a word.
    void matrix(std::uint32_t w0, std::uint32_t w1) {
        if (!dump || stats.matrix_dumps >= 4) return;
        ++stats.matrix_dumps;
        const std::uint32_t phys = resolve(w1);
        std::fprintf(stderr, "[dl:mtx] task #%u: w0=%08X seg=%08X phys=%08X\n", task, w0, w1, phys);
        std::uint32_t words[16];
        for (std::uint32_t i = 0; i < 16; ++i) words[i] = word_at(rdram, phys + 4 * i);
        std::fprintf(stderr, "[dl:mtx]   raw");
        for (std::uint32_t w : words) std::fprintf(stderr, " %08X", w);
        std::fprintf(stderr, "\n[dl:mtx]   ");
        for (std::uint32_t i = 0; i < 16; ++i) {
            // Even elements are in the upper half of their word, odd ones in the lower half.
            const std::uint32_t shift = (i & 1u) ? 0 : 16;
            const auto integer = static_cast<std::int16_t>((words[i / 2] >> shift) & 0xFFFFu);
            const std::uint32_t fraction = (words[8 + i / 2] >> shift) & 0xFFFFu;
            // The sign is carried by the integer part alone and the fraction is added: 0xFFFF with
            // fraction 0x8000 is -1 + 0.5 = -0.5.
            std::fprintf(stderr, "%8.3f ", integer + fraction / 65536.0);
            if (i % 4 == 3) std::fprintf(stderr, i == 15 ? "\n" : "\n[dl:mtx]   ");
        }
    }

    void other_mode_high(std::uint32_t w0, std::uint32_t w1) {
        // The command stores the field's length minus one, and its position counted from the top
        // bit down.
        const std::uint32_t shift = (w0 >> 8) & 0xFFu, length = (w0 & 0xFFu) + 1;
        // A field that would reach past the word is ignored; this also keeps the shift counts
        // below within range.
        if (shift + length - 1 >= 32) return;
        // Handled apart because shifting a 32-bit one by 32 is undefined.
        if (length == 32) {
            othermode_high = w1;
            return;
        }
        // For w0 = 0xE3000A01 the position is 10 and the length 2, so the mask is 3 << 20: the
        // cycle type changes and the other bits stay.
        const std::uint32_t mask = ((1u << length) - 1u) << (32 - shift - length);
        othermode_high = (othermode_high & ~mask) | (w1 & mask);
    }

    // Counts the rectangle, widens the drawn extents, and sorts it into glyphs, which are grouped
    // by state, or blits, of which the first is kept in detail.
    void texture_rectangle(std::uint32_t w0, std::uint32_t w1) {
        ++stats.texrects;
        const std::uint32_t lrx = (w0 >> 12) & 0xFFFu, lry = w0 & 0xFFFu;
        const std::uint32_t ulx = (w1 >> 12) & 0xFFFu, uly = w1 & 0xFFFu, tile = (w1 >> 24) & 7u;
        // The edges are in quarter pixels: lrx 1280 and ulx 0 give a width of 320. Reversed edges
        // give 0 instead of wrapping to a huge unsigned number.
        const std::uint32_t width = lrx > ulx ? (lrx - ulx) / 4 : 0;
        const std::uint32_t height = lry > uly ? (lry - uly) / 4 : 0;
        const bool glyph_sized = width < kGlyphLimit && height < kGlyphLimit;
        // A rectangle narrower or lower than one pixel stays in the texrects count but affects
        // neither the extents nor the captures.
        if (width != 0 && height != 0) {
            if (ulx / 4 < stats.min_x) stats.min_x = ulx / 4;
            if (uly / 4 < stats.min_y) stats.min_y = uly / 4;
            if (lrx / 4 > stats.max_x) stats.max_x = lrx / 4;
            if (lry / 4 > stats.max_y) stats.max_y = lry / 4;
            if (glyph_sized) {
                ++stats.glyphs;
                count_glyph(tile);
                if (!stats.glyph.valid) {
                    stats.glyph.valid = true;
                    capture_tiles(stats.glyph, tile);
                }
            } else if (!stats.blit.valid) {
                RectCapture& b = stats.blit;
                b.valid = true;
                capture_tiles(b, tile);
                b.width = width;
                b.height = height;
                b.prim = prim;
                b.env = env;
                b.combine_high = combine_high;
                b.combine_low = combine_low;
                b.othermode_high = othermode_high;
                // The coordinates of this rectangle follow in the next two half commands, so the
                // capture is completed there.
                halves_armed = true;
            }
        }
        if (dump) {
            std::fprintf(stderr, "[dl:rect]   %*s%ux%u at (%u,%u) prim=%08X env=%08X%s\n", static_cast<int>(2 * depth), "",
                         width, height, ulx / 4, uly / 4, prim, env, glyph_sized ? "  <- glyph sized" : "");
        }
    }

    // Adds the glyph to the group drawn with exactly the same colours, combiner, mode and tile, or
    // opens a new group. Text drawn in two colours therefore shows up as two groups.
    void count_glyph(std::uint32_t tile) {
        for (std::uint32_t i = 0; i < stats.group_count; ++i) {
            GlyphGroup& g = stats.groups[i];
            if (g.prim == prim && g.env == env && g.combine_high == combine_high && g.combine_low == combine_low &&
                g.othermode_high == othermode_high && g.tile == tile) {
                ++g.count;
                return;
            }
        }
        // Once eight groups exist, a glyph with a new state joins none; it remains in
        // stats.glyphs, so the group counts can add up to less than that total.
        if (stats.group_count < 8) {
            stats.groups[stats.group_count++] = {prim,           env, combine_high, combine_low, (othermode_high >> 20) & 3u,
                                                 othermode_high, tile, 1};
        }
    }

    // Records a texture load under the tile's current settings, merging repeats into one entry
    // with a count.
    void load(std::uint32_t w0, std::uint32_t w1, bool block) {
        const std::uint32_t tile = (w1 >> 24) & 7u, lrs = (w1 >> 12) & 0xFFFu, dxt = w1 & 0xFFFu;
        const std::uint32_t uls = (w0 >> 12) & 0xFFFu;
        // A block load gives its last texel index, so 1023 means 1024 texels. A tile load gives
        // quarter-texel edges: 0 to 124 is 124 / 4 + 1 = 32 texels, one row.
        const std::uint32_t texels = block ? lrs + 1 : (lrs > uls ? (lrs - uls) / 4 : 0) + 1;
        const TileDescriptor& d = tiles[tile];
        // Size code 0 means 4 bits a texel and each step doubles that. 1024 texels of size 2 are
        // 1024 << 4 = 16384 bits, or 2048 bytes.
        const std::uint32_t bytes = (texels << (d.size + 2)) / 8;
        for (std::uint32_t i = 0; i < stats.load_count; ++i) {
            TextureLoad& l = stats.loads[i];
            // The source address is not compared: loads that differ in nothing else share an
            // entry, which keeps the address of the first one.
            if (l.tmem == d.tmem && l.size == d.size && l.lrs == lrs && l.dxt == dxt && l.block == block) {
                ++l.count;
                return;
            }
        }
        if (stats.load_count < 8) {
            stats.loads[stats.load_count++] = {d.tmem, d.size, lrs, dxt, bytes, texture_image.address, block, 1};
        }
    }

    void set_image(TextureImage& image, std::uint32_t w0, std::uint32_t w1) const {
        image.format = (w0 >> 21) & 7u;
        image.size = (w0 >> 19) & 3u;
        // The command stores the width minus one.
        image.width = (w0 & 0xFFFu) + 1;
        image.address = resolve(w1);
    }

    // Returns false when the walk ends at this command.
    bool step(std::uint32_t& address, std::uint32_t top_end) {
        // Tested before both words are read, which also catches a call or branch that led to an
        // address beyond memory.
        if (!inside_rdram(address, 8)) {
            if (dump) std::fprintf(stderr, "[dl:dump]   <read outside RDRAM at %08X, stopping>\n", address);
            return false;
        }
        // Counts commands over the whole walk, sub-lists included; final_reports mentions the
        // stop.
        if (stats.commands >= kCommandBudget) {
            budget_hit = true;
            return false;
        }
        const std::uint32_t w0 = guest::read_u32_at(rdram, address), w1 = guest::read_u32_at(rdram, address + 4);
        const std::uint32_t command = w0 >> 24;
        ++stats.commands;
        ++histogram[command];
        // Indented by two columns for each open call, so the nesting shows in the dump.
        if (dump && stats.commands <= kDumpedCommands) {
            std::fprintf(stderr, "[dl:dump]   %*s%06X: %08X %08X  %02X %s\n", static_cast<int>(2 * depth), "", address, w0,
                         w1, command, gbi_command_name(command));
        }

        // Commands without a case here change nothing the reports use; they are counted in the
        // histogram and stepped over.
        switch (command) {
            case 0x01: vertex(w0, w1); break;
            case 0x05: stats.triangles += 1; break;
            case 0x06:
            case 0x07: stats.triangles += 2; break;
            case 0xDA: matrix(w0, w1); break;
            case 0xDB:
                // Index 6 selects the segment table, and the offset counts bytes: w0 = 0xDB060018
                // sets segment 0x18 / 4 = 6.
                if (((w0 >> 16) & 0xFFu) == 6) segments[((w0 & 0x3Cu) / 4) & 0xFu] = w1;
                break;
            case 0xDE:
                // A branch replaces the current list: nothing is pushed, so the end command of the
                // target returns to the caller of this list, if there is one.
                if ((w0 >> 16) & 0xFFu) {
                    ++branches;
                    address = resolve(w1);
                    return true;
                }
                if (depth < kStackDepth) {
                    // The return address is the command after the call; address itself is only
                    // then moved to the sub-list.
                    stack[depth++] = address + 8;
                    if (depth > max_depth) max_depth = depth;
                    ++sub_lists;
                    address = resolve(w1);
                    return true;
                }
                // With the stack full the call is not entered. The walk goes on behind it, so the
                // contents of that sub-list are absent from the statistics.
                ++overflows;
                break;
            case 0xDF:
                // An end command with no open call closes the top-level list and with it the walk.
                if (depth == 0) return false;
                address = stack[--depth];
                return true;
            case 0xE3: other_mode_high(w0, w1); break;
            // Replaces the whole high mode word at once, where G_SETOTHERMODE_H changes one field.
            case 0xEF: othermode_high = w0 & 0xFFFFFFu; break;
            case 0xE4:
            case 0xE5: texture_rectangle(w0, w1); break;
            case 0xE1:
                // Stays armed here, since the steps of the same rectangle are still to come in
                // G_RDPHALF_2.
                if (halves_armed) {
                    stats.blit.s = w1 >> 16;
                    stats.blit.t = w1 & 0xFFFFu;
                }
                break;
            case 0xF1:
                if (halves_armed) {
                    stats.blit.dsdx = w1 >> 16;
                    stats.blit.dtdy = w1 & 0xFFFFu;
                    stats.blit.halves = true;
                    halves_armed = false;
                }
                break;
            case 0xED:
                // Kept in quarter pixels, as given; final_reports divides by 4. The last scissor
                // of the list is the one reported.
                stats.scissor_ulx = (w0 >> 12) & 0xFFFu;
                stats.scissor_uly = w0 & 0xFFFu;
                stats.scissor_lrx = (w1 >> 12) & 0xFFFu;
                stats.scissor_lry = w1 & 0xFFFu;
                break;
            case 0xF5: {
                TileDescriptor& t = tiles[(w1 >> 24) & 7u];
                t.format = (w0 >> 21) & 7u;
                t.size = (w0 >> 19) & 3u;
                t.line = (w0 >> 9) & 0x1FFu;
                t.tmem = w0 & 0x1FFu;
                t.palette = (w1 >> 20) & 0xFu;
                t.mask_t = (w1 >> 14) & 0xFu;
                t.shift_t = (w1 >> 10) & 0xFu;
                t.mask_s = (w1 >> 4) & 0xFu;
                t.shift_s = w1 & 0xFu;
                // Lets print_tile_line tell a tile that was never set up from one whose fields are
                // really zero.
                t.tile_set = true;
                stats.tiles_mask |= 1u << ((w1 >> 24) & 7u);
                break;
            }
            // Sets the tile's extent alone. The format fields come from G_SETTILE, and either
            // command may come first.
            case 0xF2: {
                TileDescriptor& t = tiles[(w1 >> 24) & 7u];
                t.uls = (w0 >> 12) & 0xFFFu;
                t.ult = w0 & 0xFFFu;
                t.lrs = (w1 >> 12) & 0xFFFu;
                t.lrt = w1 & 0xFFFu;
                t.size_set = true;
                break;
            }
            case 0xF3: load(w0, w1, true); break;
            case 0xF4: load(w0, w1, false); break;
            case 0xFA: prim = w1; break;
            case 0xFB: env = w1; break;
            case 0xFC:
                // The top byte is the command code, so 24 bits of the first word belong to the
                // formula.
                combine_high = w0 & 0xFFFFFFu;
                combine_low = w1;
                break;
            case 0xFD: set_image(texture_image, w0, w1); break;
            case 0xFF: {
                set_image(stats.color_image, w0, w1);
                bool known = false;
                // Compared by resolved address, so one buffer reached through two segments is
                // listed once.
                for (std::uint32_t i = 0; i < color_image_count; ++i) known |= color_images[i][1] == stats.color_image.address;
                if (!known && color_image_count < 16) {
                    color_images[color_image_count][0] = w1;
                    color_images[color_image_count][1] = stats.color_image.address;
                    ++color_image_count;
                }
                break;
            }
            default: break;
        }
        address += 8;
        // Stops a top-level list without an end command from running into whatever lies behind it.
        // Sub-lists have no declared size and are not tested here.
        if (depth == 0 && address >= top_end) {
            if (dump) std::fprintf(stderr, "[dl:dump]   <reached declared end of top level without G_ENDDL>\n");
            return false;
        }
        return true;
    }

    // Prints the glyph groups with their combiner formulas. dump_form picks the wording for a full
    // dump and adds the alpha formulas, which the periodic report leaves out.
    void print_groups(const char* indent, bool dump_form) const {
        for (std::uint32_t i = 0; i < stats.group_count; ++i) {
            const GlyphGroup& g = stats.groups[i];
            if (dump_form) {
                std::fprintf(stderr, "[dl:text] task #%u: %u glyphs prim=%08X env=%08X %s tile=%u othermode_h=%06X textLOD=%s\n",
                             task, g.count, g.prim, g.env, cycle_name(g.othermode_high), g.tile, g.othermode_high,
                             lod_name(g.othermode_high));
            } else {
                std::fprintf(stderr, "[dl:text] task #%u:   x%u prim=%08X env=%08X %s tile=%u othermode_h=%06X textLOD=%s\n",
                             task, g.count, g.prim, g.env, cycle_name(g.othermode_high), g.tile, g.othermode_high,
                             lod_name(g.othermode_high));
            }
            // Both cycles are printed whatever the cycle type, which stands in the line above.
            for (int cycle = 0; cycle < 2; ++cycle) {
                const Formula f = cycle_rgb(g.combine_high, g.combine_low, cycle);
                std::fprintf(stderr, "[dl:text] task #%u:%scycle%d rgb = (%s - %s) * %s + %s\n", task, indent, cycle, f.a,
                             f.b, f.c, f.d);
            }
            if (!dump_form) continue;
            for (int cycle = 0; cycle < 2; ++cycle) {
                const Formula f = cycle_alpha(g.combine_high, g.combine_low, cycle);
                std::fprintf(stderr, "[dl:text] task #%u:%scycle%d alpha = (%s - %s) * %s + %s\n", task, indent, cycle,
                             f.a, f.b, f.c, f.d);
            }
        }
    }

    // Prints the summary of a dump once the walk has ended. It reads the walker's own counters as
    // well as the statistics, so it needs the walker that did the walk.
    void final_reports() const {
        std::fprintf(stderr, "[dl:mix] task #%u: %u commands walked, %u sub-lists entered, %u branches, max depth %u\n",
                     task, stats.commands, sub_lists, branches, max_depth);
        std::fprintf(stderr, "[dl:mix] task #%u: %u triangles, %u vertices loaded\n", task, stats.triangles,
                     stats.vertices);
        std::fprintf(stderr, "[dl:mix] task #%u: %u textured rectangles, %u of them glyph sized\n", task, stats.texrects,
                     stats.glyphs);
        std::fprintf(stderr, "[dl:text] task #%u: tiles configured mask=%02X\n", task, stats.tiles_mask);
        print_groups("   ", true);
        if (stats.blit.valid) report_first_blit(rdram, task, stats);
        if (stats.glyph.valid) report_text_tiles(rdram, task, stats);
        if (overflows != 0) {
            std::fprintf(stderr, "[dl:mix] task #%u: %u G_DL calls exceeded the %u entry stack\n", task, overflows,
                         kStackDepth);
        }
        if (budget_hit) {
            std::fprintf(stderr, "[dl:mix] task #%u: stopped at the %u command budget; the list may be cyclic\n", task,
                         kCommandBudget);
        }
        for (std::uint32_t i = 0; i < color_image_count; ++i) {
            std::fprintf(stderr,
                         "[dl:cimg] task #%u: color image %u raw=%08X resolved=%08X (compare against [vi:swap] "
                         "framebuffer)\n",
                         task, i, color_images[i][0], color_images[i][1]);
        }
        // A rectangle at least one pixel wide ends at column 1 or further right, so 0 means none
        // was seen.
        if (stats.max_x != 0) {
            std::fprintf(stderr, "[dl:cimg] task #%u: drawn extents (%u,%u)-(%u,%u)\n", task, stats.min_x, stats.min_y,
                         stats.max_x, stats.max_y);
        }
        std::fprintf(stderr, "[dl:cimg] task #%u: render target %s%s width=%u, scissor (%u,%u)-(%u,%u)\n", task,
                     format_name(stats.color_image.format), size_name(stats.color_image.size), stats.color_image.width,
                     stats.scissor_ulx / 4, stats.scissor_uly / 4, stats.scissor_lrx / 4, stats.scissor_lry / 4);
        for (std::uint32_t c = 0; c < 256; ++c) {
            if (histogram[c] != 0) std::fprintf(stderr, "[dl:mix]   %02X %-18s %u\n", c, gbi_command_name(c), histogram[c]);
        }
        std::fflush(stderr);
    }
};

// Prints the rectangle edges as stored, in quarter texels. size_note adds the remark about a
// missing G_SETTILESIZE.
void print_tile_line(const char* tag, std::uint32_t task, const char* label, const TileDescriptor& t, bool size_note) {
    std::fprintf(stderr, "[%s] task #%u:   %s: %s%s line=%u tmem=%03X pal=%u mask=%u/%u shift=%u/%u rect=(%u,%u)-(%u,%u)%s%s\n",
                 tag, task, label, format_name(t.format), size_name(t.size), t.line, t.tmem, t.palette, t.mask_s,
                 t.mask_t, t.shift_s, t.shift_t, t.uls, t.ult, t.lrs, t.lrt,
                 t.tile_set ? "" : "  <- never received G_SETTILE",
                 size_note && !t.size_set ? "  <- never received G_SETTILESIZE" : "");
}

// Finds the memory a tile's texels came from through the recorded loads: the first one with the
// same tmem and a non-zero source is drawn as text.
void picture_of_tile(const std::uint8_t* rdram, std::uint32_t task, const char* label, const TileDescriptor& t,
                     const DisplayListStats& stats) {
    for (std::uint32_t i = 0; i < stats.load_count; ++i) {
        const TextureLoad& l = stats.loads[i];
        if (l.tmem == t.tmem && l.source != 0) {
            dump_texture_ascii(rdram, task, label, l.source, t.size, t.line * 8, t.lrs / 4 + 1, t.lrt / 4 + 1);
            return;
        }
    }
    std::fprintf(stderr, "[dl:img] task #%u: no recorded load targets tmem=%03X\n", task, t.tmem);
}

// Process-wide counters of the task, VI and swap reports.
struct Counters {
    std::atomic<std::uint32_t> graphics_tasks{0};
    std::chrono::steady_clock::time_point gfx_clock{};
    bool dump_frame_read = false;
    // The largest number stands for no chosen frame.
    std::uint32_t dump_frame = 0xFFFFFFFFu;
    bool large_dumped = false;
    bool text_reported = false;

    std::uint32_t swaps = 0;
    std::uint32_t swap_table[8][2] = {};
    // The number of rows in use; a row holds a framebuffer address and how often it was swapped
    // in.
    std::uint32_t swap_table_size = 0;
    std::uint32_t swap_lines = 0;
    std::uint32_t last_framebuffer = 0;
    std::chrono::steady_clock::time_point swap_clock{};
};

Counters& counters() {
    // Never destroyed, so a thread that still reports while the process exits finds the object
    // alive.
    static Counters* c = new Counters();
    return *c;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool gfx_diagnostics_on() { return platform::env_is_on("VORNAK2_GFX_DIAGNOSTICS"); }

// Assigning a fresh object restores the defaults of the members, the capture flags and table sizes
// among them.
void clear_display_list_stats(DisplayListStats& stats) { stats = DisplayListStats{}; }

// Walks the list from its first command until step says stop. The statistics should come in
// cleared, since the walk adds to them.
void walk_display_list(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint32_t task,
                       bool dump, DisplayListStats& stats) {
    Walker w{rdram, task, dump, stats};
    // Drops the top address byte and aligns to a command: 0x80123456 becomes 0x123450.
    std::uint32_t at = address & 0xFFFFF8u;
    const std::uint32_t top_end = at + size;
    if (dump) {
        std::fprintf(stderr, "\n[dl:dump] task #%u: display list at %08X, %u bytes (%u commands at top level)\n", task, at,
                     size, size / 8);
    }
    // step moves the address itself, so the body is empty. The declared end is tested after a
    // command, so even a size of 0 reads one.
    while (w.step(at, top_end)) {
    }
    // step has no case for fill rectangles, so their number is taken from the histogram.
    stats.fillrects = w.histogram[0xF6];
    if (dump) w.final_reports();
}

// Draws a texture as rows of characters, darker to brighter along the ramp. The texel size code
// selects how bytes become a brightness from 0 to 255.
void dump_texture_ascii(const std::uint8_t* rdram, std::uint32_t task, const char* label, std::uint32_t address,
                        std::uint32_t texel_size, std::uint32_t stride, std::uint32_t width, std::uint32_t height) {
    // Address 0 is treated as no texture.
    if (width == 0 || height == 0 || address == 0) return;
    // Computed in 64 bits, as stride times height could wrap in 32. It covers the rows by their
    // stride; a row wider than the stride is caught by byte_at.
    if (std::uint64_t{address} + std::uint64_t{stride} * height > kRdramSize) {
        std::fprintf(stderr, "[dl:img] task #%u: %s at %06X reaches outside RDRAM\n", task, label, address);
        return;
    }
    std::fprintf(stderr, "[dl:img] task #%u: %s, %ux%u at %06X, stride %u bytes\n", task, label, width, height, address,
                 stride);
    static const char kRamp[] = " .:-=+*#%@";
    std::uint32_t changes = 0;
    std::uint32_t previous = 0;
    bool first = true;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::string row;
        const std::uint32_t row_at = address + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t value, intensity;
            switch (texel_size & 3u) {
                case 2: {
                    const std::uint32_t at = row_at + 2 * x;
                    value = (std::uint32_t{byte_at(rdram, at)} << 8) | byte_at(rdram, at + 1);
                    // Adds the three 5-bit colour channels and leaves out the alpha bit. Their sum
                    // is at most 93, so white gives 93 * 255 / 93 = 255.
                    intensity = (((value >> 11) & 31u) + ((value >> 6) & 31u) + ((value >> 1) & 31u)) * 255 / 93;
                    break;
                }
                case 0: {
                    const std::uint8_t b = byte_at(rdram, row_at + x / 2);
                    // Two texels share a byte, and the even one is in the upper half.
                    value = (x & 1u) ? (b & 0xFu) : (b >> 4);
                    // 17 stretches 0..15 to exactly 0..255, as 15 * 17 = 255.
                    intensity = 17 * value;
                    break;
                }
                default:
                    // For 32-bit texels the first of the four bytes stands for the whole texel.
                    value = byte_at(rdram, row_at + x * ((texel_size & 3u) == 3 ? 4 : 1));
                    intensity = value;
                    break;
            }
            // The first texel counts as a change, so a picture of one value gives 1 and a higher
            // number shows that the data varies.
            if (first || value != previous) ++changes;
            first = false;
            previous = value;
            // Ten characters, index 0 to 9: brightness 128 gives 128 * 9 / 255 = 4, the equals
            // sign. Columns past 128 are not printed but still count as changes.
            if (x < 128) row += kRamp[intensity * 9 / 255];
        }
        std::fprintf(stderr, "[dl:img]   |%s|\n", row.c_str());
    }
    std::fprintf(stderr, "[dl:img] task #%u: %s changed value %u times while scanning\n", task, label, changes);
}

// Describes the first rectangle too large to be a glyph, using the state captured when it was met,
// then draws its two tiles from the recorded loads.
void report_first_blit(const std::uint8_t* rdram, std::uint32_t task, const DisplayListStats& stats) {
    const RectCapture& b = stats.blit;
    if (!b.valid) return;
    std::fprintf(stderr, "[dl:blit] task #%u: first non glyph rect %ux%u tile=%u %s textLOD=%s othermode_h=%06X\n", task,
                 b.width, b.height, b.tile, cycle_name(b.othermode_high), lod_name(b.othermode_high), b.othermode_high);
    std::fprintf(stderr, "[dl:blit] task #%u:   prim=%08X env=%08X\n", task, b.prim, b.env);
    const TileDescriptor& tile = b.tiles[0];
    // The coordinates exist once G_RDPHALF_2 has been seen; without it this part is left out.
    if (b.halves) {
        // Steps are signed with 10 fraction bits and positions with 5, so dsdx 0x0400 is 1.0 and s
        // 0x0020 is 1.0.
        const double dsdx = static_cast<std::int16_t>(b.dsdx) / 1024.0, dtdy = static_cast<std::int16_t>(b.dtdy) / 1024.0;
        std::fprintf(stderr, "[dl:blit] task #%u:   s=%.2f t=%.2f dsdx=%04X (%.4f) dtdy=%04X (%.4f)\n", task,
                     static_cast<std::int16_t>(b.s) / 32.0, static_cast<std::int16_t>(b.t) / 32.0, b.dsdx, dsdx, b.dtdy,
                     dtdy);
        // Step times pixels gives the texels crossed: 1.0 over 320 pixels covers 320. A figure far
        // from the tile's size points to scaling or repetition.
        std::fprintf(stderr, "[dl:blit] task #%u:   steps cover %.1fx%.1f texels of the %ux%u tile\n", task, dsdx * b.width,
                     dtdy * b.height, tile.lrs / 4 + 1, tile.lrt / 4 + 1);
    }
    const Formula rgb = cycle_rgb(b.combine_high, b.combine_low, 0);
    const Formula alpha = cycle_alpha(b.combine_high, b.combine_low, 0);
    std::fprintf(stderr, "[dl:blit] task #%u:   cycle0 rgb   = (%s - %s) * %s + %s\n", task, rgb.a, rgb.b, rgb.c, rgb.d);
    std::fprintf(stderr, "[dl:blit] task #%u:   cycle0 alpha = (%s - %s) * %s + %s\n", task, alpha.a, alpha.b, alpha.c,
                 alpha.d);
    std::fprintf(stderr, "[dl:blit] task #%u:   texture image %s%s width=%u at %06X\n", task, format_name(b.image.format),
                 size_name(b.image.size), b.image.width, b.image.address);
    print_tile_line("dl:blit", task, "render tile, TEXEL0", b.tiles[0], false);
    print_tile_line("dl:blit", task, "next tile, TEXEL1  ", b.tiles[1], false);
    picture_of_tile(rdram, task, "color, TEXEL0", b.tiles[0], stats);
    picture_of_tile(rdram, task, "alpha mask, TEXEL1", b.tiles[1], stats);
}

// Shows the tiles behind the first glyph and the recorded loads, so that a glyph's tmem can be
// matched with the load that filled it.
void report_text_tiles(const std::uint8_t* rdram, std::uint32_t task, const DisplayListStats& stats) {
    const RectCapture& g = stats.glyph;
    if (!g.valid) return;
    std::fprintf(stderr, "[dl:tile] task #%u: texture image in effect: %s%s width=%u at %06X\n", task,
                 format_name(g.image.format), size_name(g.image.size), g.image.width, g.image.address);
    print_tile_line("dl:tile", task, "render tile, TEXEL0", g.tiles[0], true);
    print_tile_line("dl:tile", task, "next tile, TEXEL1  ", g.tiles[1], true);
    for (std::uint32_t i = 0; i < stats.load_count; ++i) {
        const TextureLoad& l = stats.loads[i];
        std::fprintf(stderr, "[dl:load] task #%u:   %s -> tmem=%03X siz=%s lrs=%u dxt=%u = %u bytes from %06X, x%u\n", task,
                     l.block ? "LOADBLOCK" : "LOADTILE ", l.tmem, size_name(l.size), l.lrs, l.dxt, l.bytes, l.source,
                     l.count);
        // The sample is skipped when its 32 bytes would not lie wholly in RDRAM.
        if (inside_rdram(l.source, 32)) {
            std::fprintf(stderr, "[dl:load] task #%u:     first 32 bytes:", task);
            for (std::uint32_t k = 0; k < 32; k += 4) {
                std::fprintf(stderr, " %02X %02X %02X %02X", byte_at(rdram, l.source + k), byte_at(rdram, l.source + k + 1),
                             byte_at(rdram, l.source + k + 2), byte_at(rdram, l.source + k + 3));
            }
            std::fprintf(stderr, "\n");
        }
    }
}

// The same code can mean different inputs in different slots: 6 is 1 here, CENTER in slot b and
// SCALE in slot c. The field has 4 bits, and codes 8 to 15 read as 0.
const char* combiner_rgb_a_name(std::uint32_t code) {
    static const char* const names[] = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "NOISE"};
    return code < 8 ? names[code] : "0";
}

const char* combiner_rgb_b_name(std::uint32_t code) {
    static const char* const names[] = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "CENTER", "K4"};
    return code < 8 ? names[code] : "0";
}

// The multiplier field has 5 bits and alone offers the alpha inputs to the colour formula; codes
// from 16 up read as 0.
const char* combiner_rgb_c_name(std::uint32_t code) {
    static const char* const names[] = {"COMBINED",      "TEXEL0",        "TEXEL1",          "PRIMITIVE",
                                        "SHADE",         "ENVIRONMENT",   "SCALE",           "COMBINED_ALPHA",
                                        "TEXEL0_ALPHA",  "TEXEL1_ALPHA",  "PRIMITIVE_ALPHA", "SHADE_ALPHA",
                                        "ENV_ALPHA",     "LOD_FRACTION",  "PRIM_LOD_FRAC",   "K5"};
    return code < 16 ? names[code] : "0";
}

const char* combiner_rgb_d_name(std::uint32_t code) {
    static const char* const names[] = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "0"};
    return code < 8 ? names[code] : "0";
}

// Serves the a, b and d slots of the alpha formula, which share one table.
const char* combiner_alpha_name(std::uint32_t code) {
    static const char* const names[] = {"COMBINED_ALPHA", "TEXEL0_ALPHA", "TEXEL1_ALPHA", "PRIMITIVE_ALPHA",
                                        "SHADE_ALPHA",    "ENV_ALPHA",    "1",            "0"};
    return code < 8 ? names[code] : "0";
}

// The multiplier has its own table: code 0 is the LOD fraction instead of the combined alpha, and
// 6 is PRIM_LOD_FRAC instead of 1.
const char* combiner_alpha_c_name(std::uint32_t code) {
    static const char* const names[] = {"LOD_FRACTION", "TEXEL0_ALPHA", "TEXEL1_ALPHA", "PRIMITIVE_ALPHA",
                                        "SHADE_ALPHA",  "ENV_ALPHA",    "PRIM_LOD_FRAC", "0"};
    return code < 8 ? names[code] : "0";
}

// Returns a literal for any value, "?" for an unlisted code, so the result can go straight into a
// format string argument.
const char* gbi_command_name(std::uint32_t command) {
    switch (command) {
        case 0x00: return "G_NOOP";
        case 0x01: return "G_VTX";
        case 0x02: return "G_MODIFYVTX";
        case 0x03: return "G_CULLDL";
        case 0x04: return "G_BRANCH_Z";
        case 0x05: return "G_TRI1";
        case 0x06: return "G_TRI2";
        case 0x07: return "G_QUAD";
        case 0x08: return "G_LINE3D";
        case 0xD3: return "G_SPECIAL_3";
        case 0xD4: return "G_SPECIAL_2";
        case 0xD5: return "G_SPECIAL_1";
        case 0xD6: return "G_DMA_IO";
        case 0xD7: return "G_TEXTURE";
        case 0xD8: return "G_POPMTX";
        case 0xD9: return "G_GEOMETRYMODE";
        case 0xDA: return "G_MTX";
        case 0xDB: return "G_MOVEWORD";
        case 0xDC: return "G_MOVEMEM";
        case 0xDD: return "G_LOAD_UCODE";
        case 0xDE: return "G_DL";
        case 0xDF: return "G_ENDDL";
        case 0xE0: return "G_SPNOOP";
        case 0xE1: return "G_RDPHALF_1";
        case 0xE2: return "G_SETOTHERMODE_L";
        case 0xE3: return "G_SETOTHERMODE_H";
        case 0xE4: return "G_TEXRECT";
        case 0xE5: return "G_TEXRECTFLIP";
        case 0xE6: return "G_RDPLOADSYNC";
        case 0xE7: return "G_RDPPIPESYNC";
        case 0xE8: return "G_RDPTILESYNC";
        case 0xE9: return "G_RDPFULLSYNC";
        case 0xEA: return "G_SETKEYGB";
        case 0xEB: return "G_SETKEYR";
        case 0xEC: return "G_SETCONVERT";
        case 0xED: return "G_SETSCISSOR";
        case 0xEE: return "G_SETPRIMDEPTH";
        case 0xEF: return "G_RDPSETOTHERMODE";
        case 0xF0: return "G_LOADTLUT";
        case 0xF1: return "G_RDPHALF_2";
        case 0xF2: return "G_SETTILESIZE";
        case 0xF3: return "G_LOADBLOCK";
        case 0xF4: return "G_LOADTILE";
        case 0xF5: return "G_SETTILE";
        case 0xF6: return "G_FILLRECT";
        case 0xF7: return "G_SETFILLCOLOR";
        case 0xF8: return "G_SETFOGCOLOR";
        case 0xF9: return "G_SETBLENDCOLOR";
        case 0xFA: return "G_SETPRIMCOLOR";
        case 0xFB: return "G_SETENVCOLOR";
        case 0xFC: return "G_SETCOMBINE";
        case 0xFD: return "G_SETTIMG";
        case 0xFE: return "G_SETZIMG";
        case 0xFF: return "G_SETCIMG";
        default: return "?";
    }
}

void report_task_submission(const std::uint8_t* /*rdram*/, std::uint32_t number, std::uint32_t address,
                            const OSTask& task) {
    if (!gfx_diagnostics_on()) return;
    // The first eight tasks show the start-up; after that one line in 300 keeps the log short.
    if (number < 8 || number % 300 == 0) {
        std::fprintf(stderr,
                     "[rsp submit] #%u task=%08X type=%u flags=%08X ucode=%08X data=%08X data_size=%u output=%08X "
                     "output_size=%08X\n",
                     number, address, task.type, task.flags, task.ucode, task.data, task.data_size, task.output,
                     task.output_size);
    }
}

void report_graphics_task(const std::uint8_t* rdram, const OSTask& task) {
    if (!gfx_diagnostics_on()) return;
    Counters& c = counters();
    // The value before the addition, so the first task is number 0.
    const std::uint32_t number = c.graphics_tasks.fetch_add(1);
    // The clock starts with task 0, so at number 600 after 10 seconds the rate is 600 / 10 = 60 a
    // second.
    if (number == 0) c.gfx_clock = std::chrono::steady_clock::now();
    if (number != 0 && number % 300 == 0) {
        const double seconds = seconds_since(c.gfx_clock);
        std::fprintf(stderr, "[gfx:rate] %u display lists in %.1fs = %.1f/s\n", number, seconds,
                     seconds > 0 ? number / seconds : 0.0);
        std::fflush(stderr);
    }
    // The variable is looked up on the first reported task and not again; a later change to it has
    // no effect.
    if (!c.dump_frame_read) {
        c.dump_frame_read = true;
        if (const auto frame = platform::env_unsigned("VORNAK2_DL_DUMP_FRAME")) c.dump_frame = *frame;
    }

    const std::uint32_t size = task.data_size & 0x1FFFFFFFu;
    DisplayListStats stats;
    // The silent walk comes first because its triangle count decides whether the task deserves a
    // dump.
    walk_display_list(rdram, task.data, size, number, false, stats);
    // True for the first task with 80 triangles or more; the flag set below keeps later ones from
    // being dumped for that reason.
    const bool large = stats.triangles >= 80 && !c.large_dumped;
    if (number == 0 || number == 400 || number == c.dump_frame || large) {
        if (large) c.large_dumped = true;
        // The second walk gets statistics of its own, so that the figures printed further down are
        // not counted twice.
        DisplayListStats dumped;
        walk_display_list(rdram, task.data, size, number, true, dumped);
    }
    if (platform::env_is_on("VORNAK2_GFX_FRAME_TRACE")) {
        // A minimum still at 0xFFFFFFFF means no rectangle was measured and is shown as 0.
        std::fprintf(stderr,
                     "[gfx:frame] #%u target=%08X bytes=%u commands=%u fill=%u texrect=%u tri=%u glyph=%u "
                     "extent=(%u,%u)-(%u,%u)\n",
                     number, stats.color_image.address, size, stats.commands, stats.fillrects, stats.texrects,
                     stats.triangles, stats.glyphs, stats.min_x == 0xFFFFFFFFu ? 0 : stats.min_x,
                     stats.min_y == 0xFFFFFFFFu ? 0 : stats.min_y, stats.max_x, stats.max_y);
        std::fflush(stderr);
    }
    // Reports the first task that draws glyphs, then those whose number is a multiple of 300 and
    // that contain glyphs.
    if (stats.glyphs != 0 && (!c.text_reported || number % 300 == 0)) {
        c.text_reported = true;
        std::fprintf(stderr, "[dl:text] task #%u: %u of %u rectangles glyph sized, tiles configured mask=%02X\n", number,
                     stats.glyphs, stats.texrects, stats.tiles_mask);
        // No walk happens here: this walker just lends print_groups the statistics already
        // gathered.
        Walker w{rdram, number, false, stats};
        w.print_groups("     ", false);
        report_first_blit(rdram, number, stats);
        report_text_tiles(rdram, number, stats);
        std::fflush(stderr);
    }
}

void report_vi_tick(ViReportState& state, std::int32_t remaining, const ViSlot& current, std::size_t current_index,
                    const ViRegisters& registers) {
    // Counted even with diagnostics off, so the number stays the true retrace number if they are
    // on later.
    const std::uint32_t counter = state.retraces++;
    if (!gfx_diagnostics_on()) return;
    if (!state.clock_started) {
        state.clock_started = true;
        state.clock_start = std::chrono::steady_clock::now();
    }
    if (counter != 0 && counter % 600 == 0) {
        const double seconds = seconds_since(state.clock_start);
        std::fprintf(stderr, "[vi:rate] %u retraces in %.1fs = %.1f/s\n", counter, seconds,
                     seconds > 0 ? counter / seconds : 0.0);
        std::fflush(stderr);
    }
    // The first 20 ticks are printed in full, then one in 120.
    if (counter < 20 || counter % 120 == 0) {
        std::fprintf(stderr,
                     "[vi:tick] n=%u remain=%d q=%08X msg=%08X retraces=%d mode=%p cur=%d fb=%08X origin=%08X "
                     "hstart=%08X\n",
                     counter, remaining, current.queue, current.message, static_cast<int>(current.retrace_count),
                     static_cast<const void*>(current.mode), static_cast<int>(current_index), current.framebuffer,
                     registers[1], registers[9]);
    }
}

void report_swap(std::uint32_t framebuffer) {
    if (!gfx_diagnostics_on()) return;
    Counters& c = counters();
    const std::uint32_t number = c.swaps++;
    if (number == 0) c.swap_clock = std::chrono::steady_clock::now();
    // Tallies swaps by framebuffer address, which shows whether the buffers take turns evenly.
    bool counted = false;
    for (std::uint32_t i = 0; i < c.swap_table_size; ++i) {
        if (c.swap_table[i][0] == framebuffer) {
            ++c.swap_table[i][1];
            counted = true;
        }
    }
    // A ninth address finds no room and is not tallied, so the distinct buffer count printed below
    // stops at 8.
    if (!counted && c.swap_table_size < 8) {
        c.swap_table[c.swap_table_size][0] = framebuffer;
        c.swap_table[c.swap_table_size][1] = 1;
        ++c.swap_table_size;
    }
    // Prints changes of buffer, not repeats, and at most 40 of them in the life of the process.
    if (framebuffer != c.last_framebuffer && c.swap_lines < 40) {
        ++c.swap_lines;
        std::fprintf(stderr, "[vi:swap] #%u framebuffer=%08X\n", number, framebuffer);
    }
    c.last_framebuffer = framebuffer;
    // Swap 0 started the clock, so the swap number divided by the elapsed seconds is the average
    // rate since then.
    if (number != 0 && number % 300 == 0) {
        const double seconds = seconds_since(c.swap_clock);
        std::fprintf(stderr, "[vi:swap] %u swaps in %.1fs = %.1f/s, %u distinct buffers:", number, seconds,
                     seconds > 0 ? number / seconds : 0.0, c.swap_table_size);
        for (std::uint32_t i = 0; i < c.swap_table_size; ++i) {
            std::fprintf(stderr, " %08X=%u", c.swap_table[i][0], c.swap_table[i][1]);
        }
        std::fprintf(stderr, "\n");
    }
    std::fflush(stderr);
}

}  // namespace quelvo
