/*
 * Runs switchable traces of guest memory and prints them to stderr. Two of them also write to the
 * game: the governor puts counter words back between hold ticks, and the attract switch lowers an
 * idle value. The frame hook runs the four per-draw passes in a fixed order, the governor first,
 * so the others see memory after its rewinds. The remaining reporters are called from the camera
 * hooks and keep their own history in statics. The presentation trace also starts the shared
 * camera record afresh on each draw.
 */
#include "patches/diagnostics.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <memory>
#include <string>

#include "patches/cadence_holds.h"
#include "patches/clock.h"
#include "patches/frame_cadence.h"
#include "patches/guest_access.h"
#include "platform/env.h"

namespace patches {
namespace {

constexpr std::uint32_t kWords = 0x200000;  // the first 8 MiB
constexpr std::uint32_t kReportCap = 400;

// ---- timer finder and clock governor --------------------------------------------------------------

struct TimerFinder {
    // The arrays are indexed by guest word and cost 18 bytes for each, 36 MiB in all, so they are
    // allocated only once a switch is on.
    std::unique_ptr<std::uint32_t[]> previous, step;
    std::unique_ptr<float[]> fstep;
    // Passes in a row with the same step, held at 65535 so that a long run can't wrap to 0 and
    // drop below the threshold of 12.
    std::unique_ptr<std::uint16_t[]> int_run, float_run;
    std::unique_ptr<std::uint8_t[]> reported, counted;
    // Per block of 16 words: the last pass found every word unchanged, so all their steps and runs
    // are 0; an unchanged quiet block needs no work.
    std::unique_ptr<std::uint8_t[]> quiet;
    std::uint32_t draws = 0, reports = 0, clocks = 0, dumps = 0;
    unsigned long long rewinds = 0, rewinds_at_line = 0;
    std::uint64_t start = 0;
    bool stopped = false;
    TickAccumulator governor;
};

// Ranges that the governor leaves alone; the finder still reports them. The idle value at
// 0x8011AD40 and the gate at 0x800B6D64, both read by the attract trace, lie inside.
bool excluded(std::uint32_t address) {
    return (address >= 0x800B6C00u && address <= 0x800B6DFFu) || (address >= 0x800C7000u && address <= 0x800D9FFFu) ||
           (address >= 0x80120000u && address <= 0x80122FFFu) || (address >= 0x8011AD00u && address <= 0x8011AD5Fu);
}

// Prints 64 bytes from 32 before the address, so the word itself opens the third line: for
// 0x80150000 the lines start at 0x8014FFE0, 0x8014FFF0, 0x80150000 and 0x80150010.
void dump_words(const std::uint8_t* rdram, std::uint32_t address) {
    for (std::uint32_t line = 0; line < 4; ++line) {
        const std::uint32_t at = address - 32 + 16 * line;
        std::fprintf(stderr, "[timer:mem] %08X %08X %08X %08X %08X\n", at, global_word(rdram, at),
                     global_word(rdram, at + 4), global_word(rdram, at + 8), global_word(rdram, at + 12));
    }
}

// ---- boot timeline ------------------------------------------------------------------------------

constexpr std::uint32_t kBootBase = 0x800B0000, kBootWords = 0x24000;

// ---- presentation trace -------------------------------------------------------------------------

const char* flash_name(std::uint32_t state) {
    switch (state) {
        case 0: return "OFF";
        case 1: return "ATTACK";
        case 2: return "SUSTAIN";
        case 3: return "DECAY";
        default: return "?";
    }
}

std::uint32_t fade_level_bits(const std::uint8_t* rdram) {
    const std::uint32_t bits = global_word(rdram, 0x8011AC94);
    return finite_bits(bits) ? bits : 0u;
}

std::uint32_t fog_of(const std::uint8_t* rdram, std::uint32_t camera) {
    return (std::uint32_t{guest::read_u8(rdram, camera + 1288)} << 16) |
           (std::uint32_t{guest::read_u8(rdram, camera + 1289)} << 8) | guest::read_u8(rdram, camera + 1290);
}

}  // namespace

void run_timer_finder_and_governor(std::uint8_t* rdram) {
    static const bool finder_on = platform::env_is_on("VORNAK2_FIND_TIMERS");
    static const bool governor_on = platform::env_is_on("VORNAK2_CLOCK_GOVERNOR") && unique_cadence();
    if (!finder_on && !governor_on) return;
    static TimerFinder t;
    if (!t.previous) {
        t.previous.reset(new std::uint32_t[kWords]());
        t.step.reset(new std::uint32_t[kWords]());
        t.fstep.reset(new float[kWords]());
        t.int_run.reset(new std::uint16_t[kWords]());
        t.float_run.reset(new std::uint16_t[kWords]());
        t.reported.reset(new std::uint8_t[kWords]());
        t.counted.reset(new std::uint8_t[kWords]());
        t.quiet.reset(new std::uint8_t[kWords / 16]());
        t.start = clock_ns();
    }
    // Advanced on each draw before the returns below, so the tick clock sees no gaps. Without the
    // governor each draw counts as a tick and nothing is rewound.
    const bool tick = governor_on ? t.governor.advance(hold_rate(), true) : true;
    ++t.draws;
    if (t.stopped || (t.reports >= kReportCap && !governor_on)) return;
    const float elapsed = seconds_between(t.start, clock_ns());
    const float rate = elapsed > 0.5f ? static_cast<float>(t.draws) / elapsed : 60.0f;
    const float g = global_real(rdram, kFrameIncrement);
    const float tolerance = 0.001f * g;
    const std::uint32_t frame = global_word(rdram, kFrameCounter);

    if (t.draws == 1) {
        for (std::uint32_t i = 0; i < kWords; ++i) t.previous[i] = guest::read_u32_at(rdram, 4 * i);
        return;
    }
    for (std::uint32_t block = 0; block < kWords / 16; ++block) {
        const std::uint32_t first = block * 16;
        const bool unchanged = std::memcmp(rdram + 4 * first, &t.previous[first], 64) == 0;
        // The first unchanged pass still goes through the loop to clear steps and runs; only from
        // the second on is the block skipped. Skipping at once would leave an old run standing,
        // and a counter that had paused would carry it on.
        if (unchanged && t.quiet[block]) continue;
        t.quiet[block] = unchanged;
        for (std::uint32_t i = first; i < first + 16; ++i) {
            const std::uint32_t now = guest::read_u32_at(rdram, 4 * i);
            const std::uint32_t old = t.previous[i];
            const std::uint32_t step = now - old;
            const std::int32_t signed_step = static_cast<std::int32_t>(step);
            // The first change only records a step, so a run of 12 takes 13 equal changes. The
            // unsigned difference wraps, so 0 to 0xFFFFFFFF counts as a step of -1.
            if (now != old && step == t.step[i] && signed_step >= -16 && signed_step <= 16) {
                if (t.int_run[i] < 65535) ++t.int_run[i];
            } else {
                t.int_run[i] = 0;
            }
            t.step[i] = step;
            const float fnew = std::bit_cast<float>(now), fold = std::bit_cast<float>(old);
            const float fstep = fnew - fold;
            const float afstep = std::fabs(fstep);
            // A float clock must repeat its step to within 0.1 percent: after 0.0333, a step of
            // 0.03331 goes on and 0.034 starts over. Small integers read as floats differ by far
            // less than 1e-5 and so don't pass as float clocks.
            if (std::isfinite(fnew) && std::isfinite(fold) && std::fabs(fnew) < 1e7f && fstep != 0.0f &&
                afstep > 1e-5f && afstep < 10000.0f && std::fabs(fstep - t.fstep[i]) <= 0.001f * afstep) {
                if (t.float_run[i] < 65535) ++t.float_run[i];
            } else {
                t.float_run[i] = 0;
            }
            t.fstep[i] = fstep;
            const bool int_clock = t.int_run[i] >= 12, float_clock = t.float_run[i] >= 12;
            if (!int_clock && !float_clock) {
                t.previous[i] = now;
                continue;
            }
            const std::uint32_t address = 0x80000000u + 4 * i;
            // The frame counter's own value and the one before it are spared wherever they turn
            // up, which covers copies of the counter as well.
            bool rewind = governor_on && !tick && !excluded(address) && now != frame && now != frame - 1;
            // A float step that is 1 to 8 times the frame increment already follows the frame
            // rate, and a rewind would slow it twice. With an increment of 0.5 a step of 1.0
            // matches at 2 and stays, while 0.8 matches none and is rewound.
            if (rewind && float_clock && !int_clock && g > 0.0f) {
                for (int k = 1; k <= 8 && rewind; ++k)
                    rewind = std::fabs(afstep - g * static_cast<float>(k)) > tolerance;
            }
            if (rewind) {
                put_word(rdram, address, old);
                ++t.rewinds;
                if (!t.counted[i]) {
                    t.counted[i] = 1;
                    ++t.clocks;
                }
                // The baseline goes back together with memory: a counter put back from 101 to 100
                // shows the same step of 1 on the next draw and keeps its run. With 101 as the
                // baseline that step would read 0 and end it.
                t.previous[i] = old;
            } else {
                t.previous[i] = now;
            }
            // The printed values are those the game wrote, even where the word has just been put
            // back. Each address is reported once.
            if (finder_on && !t.reported[i] && t.reports < kReportCap) {
                t.reported[i] = 1;
                ++t.reports;
                const bool float_only = float_clock && !int_clock;
                std::fprintf(stderr, "[timer] addr=%08X %s int=%d step=%d float=%.5f fstep=%.5f perSec=%.3f draw=%u\n",
                             address, float_only ? "FLT " : "INT ", static_cast<std::int32_t>(now), signed_step,
                             double(fnew), double(fstep),
                             double((float_only ? fstep : static_cast<float>(signed_step)) * rate), t.draws);
                if (platform::env_is_on("VORNAK2_TIMER_DUMP") && address > 0x80149FFCu && t.dumps < 16) {
                    ++t.dumps;
                    dump_words(rdram, address);
                }
                if (t.reports == kReportCap) {
                    std::fprintf(stderr, "[timer] report cap reached\n");
                    // The cap ends the finder for good, even halfway through a pass, as stopped
                    // blocks any later one. The governor needs the whole pass and goes on without
                    // reports.
                    if (!governor_on) {
                        t.stopped = true;
                        return;
                    }
                }
            }
        }
    }
    if (governor_on && t.draws % 300 == 0) {
        std::fprintf(stderr, "[gov] clocks=%u rewindsPerDraw=%.1f cinema=%d\n", t.clocks,
                     static_cast<double>(t.rewinds - t.rewinds_at_line) / 300.0, cinema_active() ? 1 : 0);
        t.rewinds_at_line = t.rewinds;
    }
}

void trace_boot_timeline(const std::uint8_t* rdram) {
    static const bool on = platform::env_is_on("VORNAK2_BOOT_TIMELINE");
    if (!on) return;
    static std::unique_ptr<std::uint32_t[]> copy;
    static std::unique_ptr<std::uint8_t[]> reported;
    static std::uint32_t draws = 0, lines = 0;
    static std::uint64_t start = 0;
    // Turns the guest address into an offset in the 8 MiB, 0x800B0000 into 0x0B0000. The 0x24000
    // words reach up to 0x8013FFFF.
    const std::uint32_t base = kBootBase & 0x7FFFFFu;
    if (!copy) {
        copy.reset(new std::uint32_t[kBootWords]);
        reported.reset(new std::uint8_t[kBootWords]());
        for (std::uint32_t i = 0; i < kBootWords; ++i) copy[i] = guest::read_u32_at(rdram, base + 4 * i);
        start = clock_ns();
        return;
    }
    ++draws;
    if (draws > 2500 || lines >= 1500) return;
    const double seconds = static_cast<double>(seconds_between(start, clock_ns()));
    for (std::uint32_t i = 0; i < kBootWords; ++i) {
        const std::uint32_t now = guest::read_u32_at(rdram, base + 4 * i);
        if (now == copy[i]) continue;
        // Each word gets one line, for its first change, so the old value shown is the one from
        // the first call.
        if (!reported[i]) {
            reported[i] = 1;
            ++lines;
            std::fprintf(stderr, "[boot] addr=%08X draw=%u t=%.2f %08X->%08X\n", kBootBase + 4 * i, draws, seconds,
                         copy[i], now);
        }
        copy[i] = now;
    }
}

void trace_demo_attract(std::uint8_t* rdram) {
    static const bool trace = platform::env_is_on("VORNAK2_DEMO_TRACE");
    // Unset gives 0, which turns the shortening off; a value that is zero, negative or not finite
    // gives 3 instead.
    static const float fast = [] {
        const std::optional<float> v = platform::env_float("VORNAK2_ATTRACT_FAST");
        if (!v) return 0.0f;
        return std::isfinite(*v) && *v > 0.0f ? *v : 3.0f;
    }();
    if (!trace && !(fast > 0.0f)) return;
    static std::uint32_t draws = 0;
    static std::uint64_t start = 0;
    static std::int32_t last[3] = {};
    static bool primed = false;
    if (draws++ == 0) start = clock_ns();
    const std::int32_t gate = static_cast<std::int32_t>(global_word(rdram, 0x800B6D64));
    const std::int32_t state = static_cast<std::int32_t>(global_word(rdram, 0x8011B110));
    const std::int32_t opening = static_cast<std::int32_t>(global_word(rdram, 0x8011B118));
    const float idle = global_real(rdram, 0x8011AD40);
    // The idle value is only ever lowered: with 3 asked for, 30 becomes 3, while 2.5 stays as it
    // is. A gate of 0 blocks the write.
    if (fast > 0.0f && gate != 0 && fast < idle) put_global_word(rdram, 0x8011AD40, std::bit_cast<std::uint32_t>(fast));
    if (!trace) return;
    const double t = static_cast<double>(seconds_between(start, clock_ns()));
    const double shown_idle = static_cast<double>(global_real(rdram, 0x8011AD40));
    if (draws % 120 == 0) {
        std::fprintf(stderr, "[demo] sample  draw=%u t=%.2f gate=%d state=%d open=%d idle=%.2f\n", draws, t, gate,
                     state, opening, shown_idle);
    }
    const std::int32_t now[3] = {gate, state, opening};
    static const char* const names[3] = {"gate", "state", "opening"};
    if (primed) {
        for (int k = 0; k < 3; ++k) {
            if (now[k] != last[k]) {
                std::fprintf(stderr, "[demo] %-7s draw=%u t=%.2f %d -> %d  idle=%.2f\n", names[k], draws, t, last[k],
                             now[k], shown_idle);
            }
        }
    }
    primed = true;
    std::memcpy(last, now, sizeof last);
}

void trace_brevo_presentation(const std::uint8_t* rdram) {
    static const bool cover = platform::env_is_on("VORNAK2_BREVO_COVER");
    // The record is built for any presentation switch; cover only decides whether lines are
    // printed.
    static const bool on = presentation_capture_on();
    if (!on) return;
    static const bool draw_mode_value = [] {
        const std::string v = platform::env_text("VORNAK2_BREVO_COVER").value_or("");
        return !v.empty() && (v[0] == '2' || v == "all");
    }();
    static std::uint32_t draws = 0;
    static CameraStateSnapshot previous{};
    static bool primed = false;
    static bool printed = false;
    static std::uint64_t first_line = 0;

    // Starting from zeros drops the flashing camera of the last draw; loaded from the snapshot, a
    // strong flash would keep its slot against weaker cameras after it ended.
    CameraStateSnapshot r{};
    std::uint32_t* w = r.words;
    w[0] = ++draws;
    w[1] = global_word(rdram, kFrameCounter);
    w[2] = cinema_active() ? 1 : 0;
    w[3] = guest::read_u8(rdram, 0x8011AC90);
    w[4] = guest::read_u8(rdram, 0x8011AC91);
    w[5] = fade_level_bits(rdram);
    w[32] = 1;

    CameraFlash set[8];
    std::uint32_t size = 0;
    auto add = [&](std::uint32_t camera) {
        if (size >= 8) return;
        for (std::uint32_t k = 0; k < size; ++k) {
            if (set[k].camera == camera) return;
        }
        if (read_camera_flash(rdram, camera, &set[size])) ++size;
    };
    add(kMainCamera);
    std::uint32_t next = global_word(rdram, 0x801198D0);
    // At most 8 links are followed, so a list that loops back still ends; add drops the repeats.
    for (int k = 0; k < 8 && valid_guest_pointer(next); ++k) {
        add(next);
        next = word(rdram, next + 4);
    }
    const CameraFlash* flashing = nullptr;
    bool cinema_in_set = false;
    for (std::uint32_t k = 0; k < size; ++k) {
        const CameraFlash& f = set[k];
        if (f.camera == kCinemaCamera) cinema_in_set = true;
        // State ranks first and b1328 breaks a tie: state 2 with 0 beats state 1 with 255. At full
        // equality the earlier entry stays, and the main camera is added first.
        if (!flashing || f.state > flashing->state || (f.state == flashing->state && f.b1328 > flashing->b1328))
            flashing = &f;
    }
    if (flashing) {
        w[6] = flashing->camera;
        w[7] = flashing->state;
        w[8] = flashing->timer_bits;
        w[9] = flashing->b1328;
        w[10] = flashing->b1329;
        for (int i = 0; i < 4; ++i) w[11 + i] = flashing->colour[i];
        for (int i = 0; i < 3; ++i) w[15 + i] = flashing->fog[i];
    }
    if (cinema_in_set) {
        for (std::uint32_t i = 0; i < 3; ++i) w[15 + i] = guest::read_u8(rdram, kCinemaCamera + 1288 + i);
    }
    w[29] = take_cinema_skip_count();
    w[30] = take_cinema_rebuild_count();
    w[31] = size;
    std::uint32_t view;
    if (cinema_active()) {
        view = cinema_in_set ? kCinemaCamera : kMainCamera;
    } else {
        view = flashing ? flashing->camera : kMainCamera;
    }
    // Words 15 to 17 are written again here, so the fog in the record is that of the view camera,
    // whichever camera holds the flash slot.
    read_camera_view_state(rdram, view, &r);
    store_camera_state_snapshot(r);

    if (!cover) return;
    bool edge = !primed;
    for (int i : {2, 3, 4, 6, 7, 9, 11, 12, 13, 15, 16, 17}) edge |= primed && w[i] != previous.words[i];
    // The fade is compared with the previous draw, not with the last printed line, so a fade that
    // moves by 0.001 or less per draw makes no edge.
    edge |= primed && std::fabs(std::bit_cast<float>(w[5]) - std::bit_cast<float>(previous.words[5])) > 0.001f;
    previous = r;
    primed = true;
    const bool beat = cinema_active() && draws % 60 == 0;
    const bool draw_mode = draw_mode_value && cinema_active();
    if (!edge && !beat && !draw_mode) return;
    const std::uint64_t now = clock_ns();
    if (!printed) {
        printed = true;
        first_line = now;
    }
    std::fprintf(stderr,
                 "[brevo] %s draw=%u t=%.3f fc=%u cinema=%u fade=%.3f fst=%u ffast=%u cam=%08X flash=%s/%u timer=%.3f "
                 "rgb=%02X%02X%02X a=%u fog=%02X%02X%02X skip=%u rebuild=%u cams=%u\n",
                 edge        ? "edge"
                 : draw_mode ? "draw"
                             : "beat",
                 w[0], double(seconds_between(first_line, now)), w[1], w[2], double(std::bit_cast<float>(w[5])), w[4],
                 w[3], w[6], flash_name(w[7]), w[9], double(std::bit_cast<float>(w[8])), w[11], w[12], w[13], w[14],
                 w[15], w[16], w[17], w[29], w[30], w[31]);
    if (edge || draw_mode) {
        for (std::uint32_t k = 0; k < size; ++k) {
            const CameraFlash& f = set[k];
            std::fprintf(stderr, "[brevo]   cam=%08X flash=%s/%u timer=%.3f rgb=%02X%02X%02X fog=%02X%02X%02X\n",
                         f.camera, flash_name(f.state), f.b1328, double(std::bit_cast<float>(f.timer_bits)),
                         f.colour[0], f.colour[1], f.colour[2], f.fog[0], f.fog[1], f.fog[2]);
        }
    }
}

void trace_cinema_fill(const std::uint8_t* rdram, std::uint32_t camera) {
    if (camera != kCinemaCamera) return;
    static unsigned long long count = 0;
    static bool primed = false;
    static std::uint32_t last_fog = 0, last_region = 0, last_vis = 0, last_sky = 0;
    const std::uint32_t fog = fog_of(rdram, camera), region = word(rdram, camera + 88), vis = word(rdram, camera + 100);
    const std::uint32_t sky = guest::read_u16(rdram, camera + 3616);
    const float a = finite_real_or_zero(rdram, camera + 1888);
    const std::uint32_t aux = global_word(rdram, kAuxCounter);
    const bool edge = !primed || fog != last_fog || region != last_region || vis != last_vis || sky != last_sky;
    const bool beat = count % 32 == 0;
    ++count;
    // The values for the edge test are kept only when a line is printed, so the first line after
    // diagnostics come on is compared with the last one shown.
    if (!diagnostics_on() || !(edge || beat)) return;
    // fill5 and fill3 keep the top 5 and 3 bits of each channel: fog 4A6B9C shows as 486898 and
    // 406080.
    std::fprintf(stderr,
                 "[cin:fill] %s fog=%06X fill5=%06X fill3=%06X preg=%08X vis=%08X sky=%d a=%.2f aux=%u n=%llu\n",
                 edge ? "edge" : "hb", fog, fog & 0xF8F8F8u, fog & 0xE0E0E0u, region, vis, static_cast<int>(sky),
                 double(a), aux, count);
    primed = true;
    last_fog = fog;
    last_region = region;
    last_vis = vis;
    last_sky = sky;
}

void report_scene_sectors(const std::uint8_t* rdram) {
    static unsigned long long n = 0, empty = 0;
    static double average = 0;
    const std::int32_t nsec = static_cast<std::int32_t>(global_word(rdram, 0x800F8520));
    ++n;
    if (nsec <= 0) ++empty;
    average = n == 1 ? nsec : 0.05 * nsec + 0.95 * average;
    // The average already includes this count: at 40, a count of 8 makes it 38.4, a quarter of
    // that is 9.6, and 8 is a DROP. The first 30 calls and averages up to 4 are passed over as too
    // thin to judge.
    const bool drop = n > 30 && nsec < 0.25 * average && average > 4;
    const char* kind = nsec <= 0 ? "EMPTY" : drop ? "DROP" : n % 256 == 0 ? "hb" : nullptr;
    if (kind)
        std::fprintf(stderr, "[scene:nsec] %s n=%llu nsec=%d avg=%.1f empty=%llu\n", kind, n, nsec, average, empty);
}

void report_view(const CameraStateSnapshot& r, std::uint32_t camera) {
    static bool primed = false;
    static std::uint32_t last[33];
    const std::uint32_t* w = r.words;
    bool differ = !primed;
    for (int i : {15, 16, 17, 19, 23, 24, 25, 27}) differ |= w[i] != last[i];
    // The comparison is with the last accepted record, so slow changes of word 20 add up until
    // they pass 5.
    differ |= std::fabs(std::bit_cast<float>(w[20]) - std::bit_cast<float>(last[20])) > 5.0f;
    if (!differ) return;
    primed = true;
    // Kept even when nothing is printed, so a change made during a cinematic isn't reported once
    // it ends.
    std::memcpy(last, w, sizeof last);
    if (cinema_active() || !diagnostics_on()) return;
    std::fprintf(
        stderr,
        "[view] cam=%08X fogMin=%u->%u rgb=%02X%02X%02X far=%.1f pitch=%.2f yaw=%.2f region=%d vis=%08X preg=%08X "
        "sky=%d a=%.2f\n",
        camera, w[19], w[18], w[15], w[16], w[17], double(std::bit_cast<float>(w[20])),
        double(std::bit_cast<float>(w[21])), double(std::bit_cast<float>(w[22])), static_cast<std::int32_t>(w[23]),
        w[24], w[25], static_cast<int>(w[27]), double(std::bit_cast<float>(w[28])));
}

}  // namespace patches

void hook_frame_diagnostics(std::uint8_t* rdram, GuestContext*) {
    patches::run_timer_finder_and_governor(rdram);
    patches::trace_boot_timeline(rdram);
    patches::trace_demo_attract(rdram);
    patches::trace_brevo_presentation(rdram);
}
