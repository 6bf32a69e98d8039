// The threads that stand in for the console's signal processor and video hardware: the SP Task
// Thread runs non-graphics RSP tasks, the VI Thread paces retraces and turns the game's video
// settings into the VI registers, and the Timer Thread keeps the console's OS timers. Also the
// routing of RSP tasks and the VI setters the game calls.
#pragma once

#include <chrono>
#include <cstdint>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/base/os_task.h"
#include "quelvo/src/vi_state.h"

namespace quelvo {

// Routes a task (direct-mapped address): graphics tasks to the Gfx Thread as a copy, every other
// task to the SP Task Thread.
void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task_address);
void task_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready);
// A null task ends the SP Task Thread.
void push_sp_task(const OSTask* task);

void vi_thread_func();
void timer_thread_func(std::uint8_t* rdram);

void vi_set_mode(std::uint8_t* rdram, std::uint32_t mode_address);
void vi_set_special_features(std::uint32_t features);
void vi_set_x_scale(float scale);
void vi_swap_buffer(std::uint32_t framebuffer);
void vi_set_event(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count);

std::uint32_t translate_framebuffer_address(std::uint32_t address);
// The VI registers computed at the last retrace, read under the VI state mutex.
ViRegisters copy_vi_registers();

// Sleeps the whole milliseconds (rounded up) until the time point; returns at once when it passed.
void sleep_until(std::chrono::steady_clock::time_point time);

// Retrace pacing. After a rate change the retrace number is rescaled so that the deadline stays
// where it was; the deadline of retrace n is start + n / rate seconds.
std::uint64_t rescale_retrace_number(std::uint64_t n, std::uint32_t last_rate, std::uint32_t rate);
std::chrono::nanoseconds retrace_deadline(std::uint64_t n, std::uint32_t rate);

// The control word after applying special-feature bits; `mode_control` is the next slot's mode
// record's control word, or null when the slot has no mode.
std::uint32_t apply_special_features(std::uint32_t control, std::uint32_t features, const std::uint32_t* mode_control);
// The registers for a slot with a video mode record (words m[0]..m[19]) and framebuffer.
void compute_vi_registers(ViRegisters& regs, std::uint32_t control, const std::uint8_t* mode,
                          std::uint32_t framebuffer);

// The built-in video mode shown until the game is started.
const std::uint8_t* default_video_mode();

// An entry of the timer action queue: add or remove the timer record at a direct-mapped address.
struct TimerAction {
    std::uint32_t timer;
    std::uint8_t kind;  // 0 add, 1 remove
};
void queue_timer_action(TimerAction action);

// Timer record fields (guest offsets); the 64-bit values keep their low half at the lower offset.
namespace timer_record {
inline constexpr std::uint32_t kInterval = 0x08;
inline constexpr std::uint32_t kValue = 0x10;
inline constexpr std::uint32_t kQueue = 0x18;
inline constexpr std::uint32_t kMessage = 0x1C;
inline constexpr std::uint32_t kSize = 0x20;
}  // namespace timer_record

// Video mode record size (20 words).
inline constexpr std::uint32_t kVideoModeSize = 80;

}  // namespace quelvo
