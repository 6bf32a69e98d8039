/*
 * Runs the console's background services on host threads: one executes non-graphics RSP tasks, one
 * keeps the video retrace and one fires timers. Game calls reach the task and timer threads
 * through blocking queues, while graphics tasks go to the Gfx Thread. Video settings go into the
 * pending one of two slots under the VI state mutex, and the VI Thread makes that slot current at
 * the next retrace. Each service reports back to the game by posting messages to guest queues.
 */
#include "quelvo/src/service_threads.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "patches/cadence.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/dl_diagnostics.h"
#include "quelvo/src/events.h"
#include "quelvo/src/gfx_thread.h"
#include "quelvo/src/guest_record.h"
#include "quelvo/src/threads.h"
#include "quelvo/src/vi_state.h"

namespace quelvo {
namespace {

// Words m[0]..m[19] of the built-in video mode, in host order like a record in guest memory.
const std::uint32_t kDefaultMode[20] = {0x02000000, 0x311E,    0x140,    0x3E52239, 0x20D,     0xC15,    0xC150C15,
                                        0x6C02EC,   0x200,     0x0,      0x280,     0x400,     0x2501FF, 0xE0204,
                                        0x2,        0x280,     0x400,    0x2501FF,  0xE0204,   0x2};

struct Services {
    moodycamel::BlockingConcurrentQueue<const OSTask*> sp_tasks;
    moodycamel::BlockingConcurrentQueue<TimerAction> timer_actions;
    std::atomic<std::uint32_t> submissions{0};
    // Written by the VI Thread under the VI state mutex.
    ViRegisters vi_registers{};
    // The last video mode width and horizontal scale reported (under the VI state mutex).
    std::uint32_t seen_width = 0;
    std::uint32_t seen_x_scale = 0;
    std::atomic<int> x_scale_lines{0};
};

// Never destroyed, so the service threads can still use the queues while the process shuts down.
Services& services() {
    static Services* s = new Services();
    return *s;
}

std::uint32_t mode_word(const std::uint8_t* mode, unsigned i) {
    std::uint32_t v;
    std::memcpy(&v, mode + 4 * i, 4);
    return v;
}

}  // namespace

// Points to static data, so a video slot can hold on to it without owning it.
const std::uint8_t* default_video_mode() { return reinterpret_cast<const std::uint8_t*>(kDefaultMode); }

// ---- RSP tasks ---------------------------------------------------------------------------------

void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task_address) {
    Services& s = services();
    const std::uint32_t number = s.submissions.fetch_add(1);
    // The record is read in place as an OSTask, which needs word alignment.
    if ((task_address & 3u) != 0) fatal_error("[rsp] task at %08X is not word aligned\n", task_address);
    const std::uint32_t offset = record_offset(task_address, sizeof(OSTask));
    const auto* task = reinterpret_cast<const OSTask*>(rdram + offset);
    report_task_submission(rdram, number, task_address, *task);

    if (task->type != kGraphicsTask) {
        // Only the pointer is queued, so the guest's record has to stay unchanged until the SP
        // Task Thread has run it.
        push_sp_task(task);
        return;
    }
    // Graphics tasks are copied, so the correction below does not reach guest memory and later
    // guest writes do not reach the queued task.
    SpTaskAction action{*task};
    if (static_cast<std::int32_t>(action.task.data_size) < 0) {
        // A size with its top bit set loses its upper three bits: 0x80001000 becomes 0x1000.
        action.task.data_size &= 0x1FFFFFFFu;
        if (gfx_diagnostics_on() && number < 32) std::fprintf(stderr, "[rsp normalize] data_size=%u\n", action.task.data_size);
    }
    report_graphics_task(rdram, action.task);
    queue_gfx_action(action);
}

// A null task is the request for task_thread_func to return.
void push_sp_task(const OSTask* task) { services().sp_tasks.enqueue(task); }

void task_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready) {
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(1);
    ready->signal();
    for (;;) {
        const OSTask* task = nullptr;
        services().sp_tasks.wait_dequeue(task);
        if (task == nullptr) return;
        const auto run = rsp_callbacks().run_task;
        // A task that cannot be run is fatal, since the completion message below would otherwise
        // never be sent and the game could wait for it forever.
        if (run == nullptr || !run(rdram, task)) {
            std::fprintf(stderr, "Failed to execute task type: %u\n", task->type);
            fatal_exit("quelvo/src/events", __LINE__, "task_thread_func", 1);
        }
        send_sp_message();
    }
}

// ---- VI ----------------------------------------------------------------------------------------

std::uint32_t translate_framebuffer_address(std::uint32_t address) {
    // Direct-mapped addresses lose their top three bits: 0x80700000 becomes 0x700000.
    if (address >= 0x80000000u && address <= 0xBFFFFFFFu) return address & 0x1FFFFFFFu;
    // Moves 0x400000-0x8FFFFF up to 0xB00000-0xFFFFFF, the reverse of the shift in
    // rsp_data_image_address.
    if (address >= 0x400000u && address <= 0x8FFFFFu) return address + 0x700000u;
    return address;
}

void compute_vi_registers(ViRegisters& regs, std::uint32_t control, const std::uint8_t* m,
                          std::uint32_t framebuffer) {
    regs[0] = control;
    // The mode's offset is added to the buffer's start: with the built-in mode, 0x80700000 gives
    // 0x700280. Mode words 15 to 19 are not used.
    regs[1] = translate_framebuffer_address(framebuffer) + mode_word(m, 10);
    regs[2] = mode_word(m, 2);
    regs[3] = mode_word(m, 14);
    // regs[4], the current line, is never written.
    regs[5] = mode_word(m, 3);
    regs[6] = mode_word(m, 4);
    regs[7] = mode_word(m, 5);
    regs[8] = mode_word(m, 6);
    regs[9] = mode_word(m, 7);
    regs[10] = mode_word(m, 12);
    regs[11] = mode_word(m, 13);
    regs[12] = mode_word(m, 8);
    regs[13] = mode_word(m, 11);
}

ViRegisters copy_vi_registers() {
    std::lock_guard lock(vi_state_mutex());
    return services().vi_registers;
}

// Keeps the same moment in time when the rate changes, rounding to the nearest retrace: number 601
// at 120 Hz becomes 301 at 60 Hz. A last_rate of 0 marks the first pass.
std::uint64_t rescale_retrace_number(std::uint64_t n, std::uint32_t last_rate, std::uint32_t rate) {
    if (last_rate == 0 || last_rate == rate || n == 0) return n;
    return (rate * n + last_rate / 2) / last_rate;
}

std::chrono::nanoseconds retrace_deadline(std::uint64_t n, std::uint32_t rate) {
    // Multiplying before dividing keeps rounding errors from adding up: at 60 Hz retrace 1 is due
    // at 16666 microseconds and retrace 60 at exactly one second. The rate must not be 0.
    return std::chrono::microseconds(n * 1000000 / rate);
}

void sleep_until(std::chrono::steady_clock::time_point time) {
    const auto now = std::chrono::steady_clock::now();
    if (time <= now) return;
    // Rounded up to whole milliseconds, so the wait never ends before the given time: 16.2 ms
    // becomes 17.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(time - now);
    std::this_thread::sleep_for(wait);
}

void vi_thread_func() {
    set_native_thread_name("VI Thread");
    set_native_thread_priority(4);
    Services& s = services();
    const auto start = get_start_time();
    std::uint64_t n = 0;
    std::uint32_t last_rate = 0;
    std::int32_t remaining = 1;
    std::uint32_t ai_ticks = 0;
    ViReportState report;

    while (!zovi::exit_requested()) {
        const std::uint32_t rate = get_cadence_rate_hz();
        n = rescale_retrace_number(n, last_rate, rate);
        last_rate = rate;

        auto deadline = start + retrace_deadline(n, rate);
        const auto now = std::chrono::steady_clock::now();
        // Read as unsigned, a deadline already past becomes a huge distance. The one test below
        // therefore catches both late deadlines and those two seconds or more ahead, and runs the
        // retrace now.
        const auto distance = static_cast<std::uint64_t>((deadline - now).count());
        if (distance >= static_cast<std::uint64_t>(std::chrono::nanoseconds(std::chrono::seconds(2)).count())) {
            deadline = now;
        }
        sleep_until(deadline);
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        // The next number comes from the clock, not from adding 1, so missed retraces are skipped
        // instead of made up in a burst. At 60 Hz, 17 ms after the start gives 2.
        n = rate * static_cast<std::uint64_t>(elapsed.count()) / 1000000000u + 1;

        const bool started = zovi::is_game_started();
        if (!started) {
            std::lock_guard lock(vi_state_mutex());
            ViState& vi = vi_state();
            ViSlot& next = vi.slots[vi.current ^ 1];
            // Until the game starts, the built-in mode is set on each pass and the buffer
            // alternates with the retrace number.
            next.mode = default_video_mode();
            next.control = 0x311E;
            next.framebuffer = (n % 2 == 0) ? 0x80700000u : 0x80725800u;
        }

        // Queued before the slots change below, so the action carries the registers computed at
        // the previous retrace. This thread writes that block, so it can read it here without the
        // mutex.
        if (!present_after_display_list()) queue_gfx_action(ScreenUpdateAction{s.vi_registers});

        {
            std::lock_guard lock(vi_state_mutex());
            ViState& vi = vi_state();
            const std::size_t next_index = vi.current ^ 1;
            // Until a mode has been set there is nothing to show, and the slots stay as they are.
            if (vi.slots[next_index].mode != nullptr) {
                const ViSlot& next = vi.slots[next_index];
                compute_vi_registers(s.vi_registers, next.control, next.mode, next.framebuffer);
                vi.current = next_index;
                // The new pending slot starts as a copy, so settings the game does not change
                // carry over to the next retrace.
                vi.slots[vi.current ^ 1] = vi.slots[vi.current];
            }
        }

        if (started) {
            std::lock_guard lock(vi_state_mutex());
            const ViState& vi = vi_state();
            const ViSlot& current = vi.slots[vi.current];
            --remaining;
            report_vi_tick(report, remaining, current, vi.current, s.vi_registers);
            // The countdown starts at 1, so the first retrace after the game starts can post. A
            // retrace count of 2 then posts on every second one.
            if (remaining == 0) {
                if (current.queue != 0) enqueue_external_message(current.queue, current.message, false, EventIndex::Vi);
                remaining = static_cast<std::int32_t>(current.retrace_count);
            }
            const EventRegistration ai = event_registrations().ai;
            if (ai.queue != 0) {
                // Below 120 Hz the audio message goes out on each retrace; from 120 Hz up only on
                // every other one, so 120 Hz still gives 60 a second.
                const bool post = rate < 120 || (ai_ticks & 1u) == 1u;
                ++ai_ticks;
                if (post) enqueue_external_message(ai.queue, ai.message, false, EventIndex::Ai);
            }
        }

        // Called without the mutex held, and also before the game has started.
        if (event_callbacks().vi_callback != nullptr) event_callbacks().vi_callback();
    }
}

// Bits come in on and off pairs, tested in order, so when both are set the off bit wins. With
// 0x40, 0x311E becomes 0x1301E; 0x80 with that mode word brings back 0x311E.
std::uint32_t apply_special_features(std::uint32_t control, std::uint32_t features, const std::uint32_t* mode_control) {
    if (features & 0x01u) control |= 0x8u;
    if (features & 0x02u) control &= ~0x8u;
    if (features & 0x04u) control |= 0x4u;
    if (features & 0x08u) control &= ~0x4u;
    if (features & 0x10u) control |= 0x10u;
    if (features & 0x20u) control &= ~0x10u;
    if (features & 0x40u) {
        control &= ~0x300u;
        control |= 0x10000u;
    }
    if (features & 0x80u) {
        control &= ~0x10000u;
        if (mode_control != nullptr) control |= *mode_control & 0x300u;
    }
    return control;
}

void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode_address) {
    const std::uint8_t* mode = rdram + record_offset(mode_address, kVideoModeSize);
    Services& s = services();
    std::lock_guard lock(vi_state_mutex());
    const std::uint32_t width = mode_word(mode, 2), x_scale = mode_word(mode, 8);
    // Games may set the same mode repeatedly, so a line is printed only when the width or
    // horizontal scale differs from the last one.
    if (width != s.seen_width || x_scale != s.seen_x_scale) {
        std::fprintf(stderr, "[vi:mode] width=%u xScale=%08X hStart=%08X vSync=%08X ctrl=%08X\n", width, x_scale,
                     mode_word(mode, 7), mode_word(mode, 4), mode_word(mode, 1));
        std::fflush(stderr);
        s.seen_width = width;
        s.seen_x_scale = x_scale;
    }
    ViState& vi = vi_state();
    ViSlot& next = vi.slots[vi.current ^ 1];
    // The slot keeps a pointer into guest memory, so later writes to the mode record show up in
    // the registers. Control is a copy and starts afresh, dropping earlier special features.
    next.mode = mode;
    next.control = mode_word(mode, 1);
}

void vi_set_special_features(std::uint32_t features) {
    std::lock_guard lock(vi_state_mutex());
    ViState& vi = vi_state();
    ViSlot& next = vi.slots[vi.current ^ 1];
    std::uint32_t mode_control = 0;
    // The mode's own control word supplies the bits that feature 0x80 restores, as next.control
    // may have lost them.
    if (next.mode != nullptr) mode_control = mode_word(next.mode, 1);
    next.control = apply_special_features(next.control, features, next.mode != nullptr ? &mode_control : nullptr);
}

void vi_set_x_scale(float scale) {
    if (services().x_scale_lines.fetch_add(1) < 8) {
        std::fprintf(stderr, "[vi:xscale] requested %f (ignored, stub)\n", static_cast<double>(scale));
        std::fflush(stderr);
    }
}

void vi_swap_buffer(std::uint32_t framebuffer) {
    report_swap(framebuffer);
    std::lock_guard lock(vi_state_mutex());
    ViState& vi = vi_state();
    // Only the pending slot changes, so of several swaps between two retraces the last one is
    // shown.
    vi.slots[vi.current ^ 1].framebuffer = framebuffer;
}

void vi_set_event(std::uint8_t* /*rdram*/, std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count) {
    std::lock_guard lock(vi_state_mutex());
    // Both slots are written, so the registration holds at once instead of waiting for the next
    // slot change.
    for (ViSlot& slot : vi_state().slots) {
        slot.queue = queue;
        slot.message = message;
        slot.retrace_count = retrace_count;
    }
}

// ---- timers ------------------------------------------------------------------------------------

void queue_timer_action(TimerAction action) { services().timer_actions.enqueue(action); }

namespace {

// The low word comes first, unlike the usual big-endian guest order, so it must be paired with
// write_u64_low_first.
std::uint64_t read_u64_low_first(const std::uint8_t* rdram, std::uint32_t offset) {
    return guest::read_u32_at(rdram, offset) | (std::uint64_t{guest::read_u32_at(rdram, offset + 4)} << 32);
}

void write_u64_low_first(std::uint8_t* rdram, std::uint32_t offset, std::uint64_t value) {
    guest::write_u32_at(rdram, offset, static_cast<std::uint32_t>(value));
    guest::write_u32_at(rdram, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

using ActiveTimers = std::set<std::pair<std::uint64_t, std::uint32_t>>;  // (value, address)

void apply(const std::uint8_t* rdram, ActiveTimers& active, const TimerAction& action) {
    const std::uint32_t offset = record_offset(action.timer, timer_record::kSize);
    const std::uint64_t value = read_u64_low_first(rdram, offset + timer_record::kValue);
    if (action.kind == 0) {
        active.insert({value, action.timer});
    } else {
        // Searches by address, because the value in the record may have changed since the timer
        // was inserted. A timer that is not active is ignored.
        for (auto it = active.begin(); it != active.end(); ++it) {
            if (it->second == action.timer) {
                active.erase(it);
                break;
            }
        }
    }
}

}  // namespace

void timer_thread_func(std::uint8_t* rdram) {
    set_native_thread_name("Timer Thread");
    set_native_thread_priority(3);
    Services& s = services();
    ActiveTimers active;
    TimerAction action{};
    for (;;) {
        while (s.timer_actions.try_dequeue(action)) apply(rdram, active, action);
        while (active.empty()) {
            s.timer_actions.wait_dequeue(action);
            apply(rdram, active, action);
        }
        const auto earliest = *active.begin();
        // The earliest timer is taken out while it is waited for, so it has to be put back if the
        // wait is interrupted.
        active.erase(active.begin());
        const std::uint32_t offset = record_offset(earliest.second, timer_record::kSize);
        // Turns ticks since the start time into nanoseconds by way of microseconds: 46,875 ticks
        // give 1000 microseconds, or 1 ms.
        const auto due = get_start_time() + std::chrono::nanoseconds(earliest.first * 1000 / 46875 * 1000);
        const auto remaining = due - std::chrono::steady_clock::now();
        if (remaining >= std::chrono::nanoseconds(0)) {
            // Cut to whole milliseconds, so a timer can fire up to 1 ms early: 5.9 ms left waits
            // for 5.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(remaining);
            if (s.timer_actions.wait_dequeue_timed(action, wait)) {
                // Reinserted before the action is applied, so that an action removing this very
                // timer finds it. The loop then picks the earliest again, which may be a new one.
                active.insert(earliest);
                apply(rdram, active, action);
                continue;
            }
        }
        enqueue_external_message(guest::read_u32_at(rdram, offset + timer_record::kQueue),
                                 guest::read_u32_at(rdram, offset + timer_record::kMessage), false, EventIndex::Timer);
        const std::uint64_t interval = read_u64_low_first(rdram, offset + timer_record::kInterval);
        // An interval of 0 means a one-shot timer, which is already out of the set.
        if (interval != 0) {
            // The next due time counts from now, not from the old due time, so a late firing moves
            // the later ones too.
            const std::uint64_t value = get_cpu_count() + interval;
            write_u64_low_first(rdram, offset + timer_record::kValue, value);
            active.insert({value, earliest.second});
        }
    }
}

}  // namespace quelvo
