/*
 * Answers the translated game's console-OS calls. The guest_ entry points decode arguments from
 * the guest register context, call the runtime or a host callback, and put a result in v0 where
 * the call has one. Controller, audio and ROM requests are worked out here, while queues, threads,
 * events, video and RSP tasks are passed on to other modules. One process-wide set of atomic
 * counters holds the controller count and limits the log output. The count starts at 0, so
 * init_controllers has to run before status or stick data can be reported.
 */
#include "quelvo/src/guest_routines.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libzovi/src/base/rom_image.h"
#include "platform/env.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/console_os.h"
#include "quelvo/src/events.h"
#include "quelvo/src/guest_record.h"
#include "quelvo/src/guest_registries.h"
#include "quelvo/src/service_threads.h"
#include "quelvo/src/threads.h"

namespace quelvo {
namespace {

constexpr std::uint32_t kMainQueue = 0x8011AD28u;
// Bytes per status entry: a 16-bit type at +0, the accessory status at +2 and the error byte at
// +3.
constexpr std::uint32_t kControllerStatusSize = 4;
constexpr int kAudioWarningCap = 8;

// The line counters are compared through the old value that fetch_add returns, so a cap of 16 lets
// exactly the calls numbered 0 to 15 print, even when several threads count at once.
struct RoutineState {
    // Either 0 or kControllerCount, which keeps it within the four-entry array of
    // get_controller_read_data.
    std::atomic<std::uint32_t> controller_count{0};
    std::atomic<int> create_queue_lines{0};
    std::atomic<int> recv_lines{0};
    std::atomic<int> send_lines{0};
    std::atomic<int> null_send_lines{0};
    std::atomic<std::uint32_t> main_receives{0};
    std::atomic<bool> timing_printed{false};
    std::atomic<int> audio_warnings{0};
};

// Allocated on first use and never destroyed, so threads still running while the process exits can
// go on using it.
RoutineState& routines() {
    static RoutineState* s = new RoutineState();
    return *s;
}

// Covers a0 to a3 only, so n must be 0 to 3; later arguments lie on the guest stack, as in
// guest_create_thread. Only the low 32 bits of a register are kept.
std::uint32_t arg(const GuestContext* ctx, int n) {
    const std::uint64_t regs[4] = {ctx->r4, ctx->r5, ctx->r6, ctx->r7};
    return static_cast<std::uint32_t>(regs[n]);
}

std::uint32_t ra(const GuestContext* ctx) { return static_cast<std::uint32_t>(ctx->r31); }

// Sign-extends to the full 64-bit register, the form in which MIPS keeps 32-bit results: -1
// becomes 0xFFFFFFFFFFFFFFFF.
void set_v0(GuestContext* ctx, std::int32_t value) {
    ctx->r2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// Zero-extends instead: 0x80000000 leaves the upper half of v0 clear.
void set_v0_unsigned(GuestContext* ctx, std::uint32_t value) { ctx->r2 = value; }

// A fixed direct-mapped word of the game (inside the first 8 MiB).
std::uint32_t fixed_word(const std::uint8_t* rdram, std::uint32_t address) {
    return guest::read_u32_at(rdram, record_offset(address, 4));
}

// Reinterprets the bits without converting the number: 0x3F800000 gives 1.0.
float as_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void print_timing_line(const std::uint8_t* rdram) {
    std::fprintf(stderr,
                 "[timing] osTvType=%d  pal_const(0x800A9D5C)=%g  ntsc_const(0x800A9D60)=%g  divisor(0x8011B0A4)=%g  "
                 "ticks(0x8011AD10)=%d\n",
                 static_cast<std::int32_t>(fixed_word(rdram, 0x80000300)),
                 static_cast<double>(as_float(fixed_word(rdram, 0x800A9D5C))),
                 static_cast<double>(as_float(fixed_word(rdram, 0x800A9D60))),
                 static_cast<double>(as_float(fixed_word(rdram, 0x8011B0A4))),
                 static_cast<std::int32_t>(fixed_word(rdram, 0x8011AD10)));
    std::fflush(stderr);
}

// Must run after the receive, since it reads the delivered message back from the destination. It
// relies on s2 (r18) holding the game object at the call; when that is 0, the fields taken from
// the object are printed as 0.
void print_main_result(const std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t destination, std::int32_t result) {
    const std::uint32_t msg = destination != 0 ? fixed_word(rdram, destination) : 0;
    const std::uint32_t type = msg != 0 ? guest::read_u16(rdram, msg) : 0;
    const auto game = static_cast<std::uint32_t>(ctx->r18);
    std::uint32_t state = 0, target = 0, flag = 0, fade = 0, handler;
    float mode_time = 0.0f;
    if (game != 0) {
        state = guest::read_u32(rdram, game + 0x23FD8);
        target = guest::read_u32(rdram, game + 0x23FDC);
        flag = guest::read_u32(rdram, game + 0x23FF0);
        fade = guest::read_u8(rdram, game + 0x23FE1);
        mode_time = as_float(guest::read_u32(rdram, game + 0x23FD0));
        // Handler entries are 12 bytes apart, so state 3 reads the word at 0x800B6DA0. States of
        // 32 or more are shown with handler 0 rather than read from beyond that range.
        handler = state < 32 ? guest::read_u32(rdram, 0x800B6D7Cu + 12 * state) : 0;
    } else {
        // Without a game object the handler of entry 0 is shown.
        handler = fixed_word(rdram, 0x800B6D7C);
    }
    const std::uint32_t scene = fixed_word(rdram, 0x800C1BB0);
    const std::uint32_t cinemas = scene != 0 ? guest::read_u32(rdram, scene + 0x38) : 0;
    const std::uint32_t scene_dc = scene != 0 ? guest::read_u32(rdram, scene + 0xDC) : 0;
    std::fprintf(stderr,
                 "[mesg:main-result] msg=%08X type=%u game=%08X state=%u target=%u count=%u flag=%u handler=%08X "
                 "result=%d | gate=%u countdown=%.6f delta=%.6f opening=%u mode_time=%.6f fade=%u input=%08X "
                 "scene=%08X cinemas=%08X scene_dc=%08X\n",
                 msg, type, game, state, target, fixed_word(rdram, 0x8011B110), flag, handler, result,
                 fixed_word(rdram, 0x800B6D64), static_cast<double>(as_float(fixed_word(rdram, 0x8011AD40))),
                 static_cast<double>(as_float(fixed_word(rdram, 0x800B6D28))), fixed_word(rdram, 0x8011B118),
                 static_cast<double>(mode_time), fade, fixed_word(rdram, 0x800F5D2C), scene, cinemas, scene_dc);
}

// Error 8, or the device type and accessory status of an answering controller.
bool query_controller(int index, std::uint16_t& type, std::uint8_t& status) {
    // The callback packs two answers into 64 bits: the device in the low half and the accessory in
    // the high half. On false, type and status keep the caller's values.
    const auto info = input_callbacks().get_connected_device_info;
    if (info == nullptr) return false;
    const std::uint64_t r = info(index);
    const auto low = static_cast<std::uint32_t>(r);
    if (low == 0) return false;
    // Device 1 is reported as type 5, the standard controller; other nonzero devices still count
    // as answering, but with type 0.
    type = low == 1 ? 5 : 0;
    status = (r >> 32) != 0 ? 1 : 0;
    return true;
}

}  // namespace

bool runtime_diagnostics_enabled() {
    // The static is initialized by the first call, so changing the variable later in the process
    // has no effect.
    static const bool set = platform::env_is_on("VORNAK2_RUNTIME_DIAGNOSTICS");
    return set;
}

void get_controller_status(std::uint8_t* rdram, std::uint32_t status_array) {
    const std::uint32_t count = routines().controller_count.load();
    // Before init_controllers has run there is nothing to report, and the guest array is not
    // touched.
    if (count == 0) return;
    // The offset is taken once for the whole array, so the loop can add to it directly.
    const std::uint32_t base = record_offset(status_array, kControllerStatusSize * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = base + kControllerStatusSize * i;
        std::uint16_t type = 0;
        std::uint8_t status = 0;
        if (query_controller(static_cast<int>(i), type, status)) {
            guest::write_u16_at(rdram, at, type);
            guest::write_u8_at(rdram, at + 2, status);
            guest::write_u8_at(rdram, at + 3, 0);
        } else {
            // Only the error byte changes for an absent controller; type and status keep what the
            // array held, so readers must check the error first.
            guest::write_u8_at(rdram, at + 3, kControllerAbsent);
        }
    }
}

std::uint8_t init_controllers(std::uint8_t* rdram, std::uint32_t status_array) {
    // The count has to be stored first: with 0, get_controller_status would return at once and the
    // loop below would read error bytes that nobody had filled.
    routines().controller_count.store(kControllerCount);
    get_controller_status(rdram, status_array);
    std::uint8_t pattern = 0;
    const std::uint32_t base = record_offset(status_array, kControllerStatusSize * kControllerCount);
    for (std::uint32_t i = 0; i < kControllerCount; ++i) {
        // One bit per controller with error 0: when controllers 0 and 2 answer, the pattern is
        // 0x05.
        if (guest::read_u8_at(rdram, base + kControllerStatusSize * i + 3) == 0) pattern |= 1u << i;
    }
    return pattern;
}

// Keeps the direction and stretches the length to the edge of an octagon. The radius is about 82
// along an axis and about 98.4 on a diagonal, where each component comes to about 69.6 and is cut
// to 69.
void map_stick(float x, float y, std::int8_t& stick_x, std::int8_t& stick_y) {
    float m = std::sqrt(x * x + y * y);
    // Host readings outside the unit circle are pulled back to its edge, which also keeps the
    // results within a signed byte.
    if (m > 1.0f) m = 1.0f;
    const float theta = std::atan2(y, x);
    // Adding a full turn makes the angle positive before fmod, since atan2 can return down to
    // minus pi. The remainder is the angle within its quarter turn.
    const float e = std::fmod(theta + 6.2831855f, 1.5707964f);
    // Mirrors the quarter at 45 degrees, so that one edge formula serves all eight sides: 60
    // degrees folds to 30.
    const float folded = e <= 0.7853982f ? e : 1.5707964f - e;
    // The law of sines gives the distance to the octagon's side at the folded angle; m then scales
    // it by how far the stick is pushed.
    const float r = 82.0f * std::sin(1.3941457f) / std::sin(3.1415927f - folded - 1.3941457f) * m;
    stick_x = static_cast<std::int8_t>(static_cast<int>(std::cos(theta) * r));
    stick_y = static_cast<std::int8_t>(static_cast<int>(std::sin(theta) * r));
}

void get_controller_read_data(ControllerData (&out)[kControllerCount]) {
    const std::uint32_t count = routines().controller_count.load();
    const auto get_input = input_callbacks().get_input;
    // Entries start as absent, so a controller beyond the count, a missing callback or a failed
    // read all end with error 8 and zeroed input.
    for (std::uint32_t i = 0; i < kControllerCount; ++i) out[i] = ControllerData{0, 0, 0, kControllerAbsent, 0};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t buttons = 0;
        float x = 0.0f, y = 0.0f;
        if (get_input != nullptr && get_input(static_cast<int>(i), &buttons, &x, &y)) {
            out[i].buttons = buttons;
            map_stick(x, y, out[i].stick_x, out[i].stick_y);
            out[i].error = 0;
        }
    }
}

// There is no transfer to wait for, so the completion message goes out within the call; the status
// itself is gathered later by get_controller_status.
std::int32_t start_controller_query() {
    send_si_message();
    return 0;
}

std::int32_t start_controller_read() {
    // Polling comes before the message, so a game thread that wakes on it finds input from this
    // poll.
    if (input_callbacks().poll_input != nullptr) input_callbacks().poll_input();
    send_si_message();
    return 0;
}

std::uint32_t get_audio_remaining_bytes() {
    const auto frames = audio_callbacks().get_frames_remaining;
    // A frame is taken as 4 bytes, two 16-bit samples. With no callback a fixed 100 bytes are
    // assumed.
    const std::uint32_t queued = frames != nullptr ? static_cast<std::uint32_t>(4 * frames()) : 100;
    const auto frame = static_cast<std::uint32_t>(static_cast<float>(get_audio_frequency() / 60) * (0.5f * 2.0f));
    // The values are unsigned, so the comparison keeps a short queue at 0 instead of wrapping to a
    // huge number.
    return queued > frame ? queued - frame : 0;
}

// The rate goes to the host and is also stored, because get_audio_remaining_bytes computes with
// the stored value.
void set_audio_frequency(std::uint32_t hz) {
    if (audio_callbacks().set_frequency != nullptr) audio_callbacks().set_frequency(hz);
    set_audio_frequency_value(hz);
}

void queue_audio_samples(std::uint8_t* rdram, std::uint32_t address, std::uint32_t bytes) {
    // The host takes a count of 16-bit samples. A request of 0 or 1 bytes holds none and returns
    // before its address is checked.
    const std::uint32_t samples = bytes / 2;
    if (samples == 0) return;
    const std::uint32_t offset = address - kDirectMappedBase;
    // The length is compared with the room left after offset rather than added to it, since
    // address plus length could wrap past 32 bits and pass the test. A buffer ending exactly at
    // the limit is accepted.
    if (address < kDirectMappedBase || offset > kUsableGuestMemory || bytes > kUsableGuestMemory - offset) {
        if (routines().audio_warnings.fetch_add(1) < kAudioWarningCap) {
            std::fprintf(stderr, "[audio] buffer at %08X (%u bytes) lies outside guest memory; skipped\n", address, bytes);
        }
        return;
    }
    if (audio_callbacks().queue_samples != nullptr) {
        audio_callbacks().queue_samples(reinterpret_cast<std::int16_t*>(rdram + offset), samples);
    }
}

// The diagnostics switch is not reset, as its value is fixed by the first call.
void reset_guest_routines_for_tests() {
    RoutineState& s = routines();
    s.controller_count.store(0);
    s.create_queue_lines.store(0);
    s.recv_lines.store(0);
    s.send_lines.store(0);
    s.null_send_lines.store(0);
    s.main_receives.store(0);
    s.timing_printed.store(false);
    s.audio_warnings.store(0);
}

}  // namespace quelvo

using namespace quelvo;

void guest_pi_raw_dma(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t direction = arg(ctx, 0), size = arg(ctx, 3), ram = arg(ctx, 2);
    // Keeps the low 28 bits, so 0x00001000, 0x10001000 and 0xB0001000 all name ROM offset 0x1000;
    // the cartridge base is then added back for the copy.
    const std::uint32_t offset = arg(ctx, 1) & 0x0FFFFFFFu;
    const std::uint32_t cart = offset + 0x10000000u;
    // Only reads from the cartridge (direction 0) are carried out. Other requests return -1 with
    // no copy and no completion message.
    if (direction != 0) {
        std::fprintf(stderr, "[WARN] Unsupported raw PI DMA: direction=%u address=0x%08X size=0x%08X\n", direction, cart,
                     size);
        set_v0(ctx, -1);
        return;
    }
    if (platform::env_is_on("VORNAK2_LOG_PI")) {
        std::fprintf(stderr, "[pi:read] rom=0x%08X -> ram=0x%08X size=0x%X%s\n", offset, ram, size,
                     offset < 4096 ? "   <<< inicio da ROM" : "");
        std::fflush(stderr);
        // The request record is dumped only for unusual reads: the first 4 KiB, an empty transfer,
        // or an offset of 32 MiB and up.
        if (offset < 4096 || size == 0 || offset >= 0x2000000u) {
            // v0 still holds the caller's value here and is taken as the request's address, so
            // this has to come before set_v0.
            const auto request = static_cast<std::uint32_t>(ctx->r2);
            std::fprintf(stderr, "[pi:req] pedido=0x%08X conteudo=", request);
            for (std::uint32_t k = 0; k < 32; ++k) {
                std::fprintf(stderr, "%02X ", guest::read_u8(rdram, request + k));
                if (k % 4 == 3) std::fprintf(stderr, "| ");
            }
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
        }
    }
    // The copy finishes before the message is sent, so a thread waiting for it finds the data in
    // place.
    zovi::do_rom_dma(rdram, ram, cart, size);
    send_pi_message();
    set_v0(ctx, 0);
}

void guest_get_cpu_count(std::uint8_t*, GuestContext* ctx) {
    // v0 carries only the low 32 bits. At the 46,875 ticks per millisecond used by the timer
    // thread, they wrap after about 91.6 seconds.
    set_v0_unsigned(ctx, static_cast<std::uint32_t>(get_cpu_count()));
}

void guest_controller_get_status(std::uint8_t* rdram, GuestContext* ctx) { get_controller_status(rdram, arg(ctx, 0)); }

void guest_controller_get_read_data(std::uint8_t* rdram, GuestContext* ctx) {
    ControllerData data[kControllerCount];
    get_controller_read_data(data);
    const std::uint32_t base = arg(ctx, 0);
    for (std::uint32_t i = 0; i < kControllerCount; ++i) {
        // An absent controller's record is skipped entirely, so the guest keeps its earlier
        // contents there, error byte included.
        if (data[i].error != 0) continue;
        const std::uint32_t at = base + 6 * i;
        guest::write_u16(rdram, at, data[i].buttons);
        guest::write_u8(rdram, at + 2, static_cast<std::uint8_t>(data[i].stick_x));
        guest::write_u8(rdram, at + 3, static_cast<std::uint8_t>(data[i].stick_y));
        guest::write_u8(rdram, at + 4, 0);
    }
}

void guest_controller_init(std::uint8_t* rdram, GuestContext* ctx) {
    // a2 is the status array and a1 the address that receives the one-byte pattern; a0 is not
    // used.
    const std::uint8_t pattern = init_controllers(rdram, arg(ctx, 2));
    std::fprintf(stderr, "[cont:init] ret=%d bitpattern=%02X\n", 0, pattern);
    std::fflush(stderr);
    guest::write_u8(rdram, arg(ctx, 1), pattern);
    set_v0(ctx, 0);
}

void guest_controller_start_query(std::uint8_t*, GuestContext* ctx) { set_v0(ctx, start_controller_query()); }

void guest_controller_start_read(std::uint8_t*, GuestContext* ctx) { set_v0(ctx, start_controller_read()); }

void guest_create_message_queue(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t queue = arg(ctx, 0), buffer = arg(ctx, 1), count = arg(ctx, 2);
    // The switch is tested first, so calls made with diagnostics off do not use up the line
    // budget.
    if (runtime_diagnostics_enabled() && routines().create_queue_lines.fetch_add(1) < 128) {
        std::fprintf(stderr, "[mesg:create] q=%08X buf=%08X count=%u ra=%08X\n", queue, buffer, count, ra(ctx));
    }
    create_message_queue(rdram, queue, buffer, static_cast<std::int32_t>(count));
    record_guest_message_queue(queue, count);
}

void guest_create_thread(std::uint8_t* rdram, GuestContext* ctx) {
    const auto sp = static_cast<std::uint32_t>(ctx->r29);
    const std::uint32_t thread = arg(ctx, 0), entry = arg(ctx, 2), argument = arg(ctx, 3);
    const auto id = static_cast<std::int32_t>(arg(ctx, 1));
    // The fifth and sixth arguments are on the guest stack, above the 16 bytes that the calling
    // convention reserves for a0 to a3.
    const std::uint32_t stack_top = guest::read_u32(rdram, sp + 16);
    const auto priority = static_cast<std::int32_t>(guest::read_u32(rdram, sp + 20));
    if (runtime_diagnostics_enabled()) {
        std::fprintf(stderr, "[thread:create] thread=%08X id=%d entry=%08X arg=%08X stack=%08X pri=%d\n", thread, id,
                     entry, argument, stack_top, priority);
    }
    create_thread(rdram, thread, id, entry, argument, stack_top, priority);
}

void guest_jam_message(std::uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, jam_message(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<std::int32_t>(arg(ctx, 2))));
}

void guest_recv_message(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t queue = arg(ctx, 0), destination = arg(ctx, 1), flags = arg(ctx, 2);
    const bool diagnostics = runtime_diagnostics_enabled();
    if (diagnostics && routines().recv_lines.fetch_add(1) < 256) {
        // Printed before the receive, so a call that blocks still leaves its line in the log.
        std::fprintf(stderr, "[mesg:recv] q=%08X dst=%08X flags=%u ra=%08X\n", queue, destination, flags, ra(ctx));
    }
    const std::int32_t result = recv_message(rdram, queue, destination, static_cast<std::int32_t>(flags));
    set_v0(ctx, result);
    if (diagnostics && queue == kMainQueue) {
        const std::uint32_t k = routines().main_receives.fetch_add(1);
        // Shows the first 24 receives on the main queue (k from 0 to 23), then one in 120: k =
        // 120, 240 and so on.
        if (k <= 23 || k % 120 == 0) {
            // exchange returns the earlier value, so just one caller prints the timing line, even
            // if two arrive together.
            if (!routines().timing_printed.exchange(true)) print_timing_line(rdram);
            print_main_result(rdram, ctx, destination, result);
        }
    }
}

void guest_send_message(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t queue = arg(ctx, 0), message = arg(ctx, 1), flags = arg(ctx, 2);
    if (runtime_diagnostics_enabled() && routines().send_lines.fetch_add(1) < 256) {
        std::fprintf(stderr, "[mesg:send] q=%08X msg=%08X flags=%u ra=%08X\n", queue, message, flags, ra(ctx));
    }
    // A null queue never reaches send_message. The game gets -1, and the first 16 such sends are
    // logged even with diagnostics off.
    if (queue == 0) {
        if (routines().null_send_lines.fetch_add(1) < 16) {
            std::fprintf(stderr, "[mesg] ignored send to null queue, msg=%08X flags=%u\n", message, flags);
        }
        set_v0(ctx, -1);
        return;
    }
    set_v0(ctx, send_message(rdram, queue, message, static_cast<std::int32_t>(flags)));
}

void guest_set_event_message(std::uint8_t* rdram, GuestContext* ctx) {
    if (runtime_diagnostics_enabled()) {
        std::fprintf(stderr, "[mesg:event] event=%u q=%08X msg=%08X ra=%08X\n", arg(ctx, 0), arg(ctx, 1), arg(ctx, 2),
                     ra(ctx));
    }
    set_event_message(rdram, arg(ctx, 0), arg(ctx, 1), arg(ctx, 2));
}

void guest_start_thread(std::uint8_t* rdram, GuestContext* ctx) { start_thread(rdram, arg(ctx, 0)); }

void guest_vi_set_event(std::uint8_t* rdram, GuestContext* ctx) {
    if (runtime_diagnostics_enabled()) {
        std::fprintf(stderr, "[mesg:vi-event] q=%08X msg=%08X retraces=%u ra=%08X\n", arg(ctx, 0), arg(ctx, 1),
                     arg(ctx, 2), ra(ctx));
    }
    vi_set_event(rdram, arg(ctx, 0), arg(ctx, 1), arg(ctx, 2));
}

void guest_vi_set_mode(std::uint8_t* rdram, GuestContext* ctx) { vi_set_mode(rdram, arg(ctx, 0)); }

void guest_vi_set_special_features(std::uint8_t*, GuestContext* ctx) { vi_set_special_features(arg(ctx, 0)); }

void guest_vi_set_x_scale(std::uint8_t*, GuestContext* ctx) {
    float scale;
    // The float argument arrives in the floating-point register f12, so its bits are copied rather
    // than converted from an integer register.
    std::memcpy(&scale, &ctx->f12, 4);
    vi_set_x_scale(scale);
}

void guest_vi_swap_buffer(std::uint8_t*, GuestContext* ctx) { vi_swap_buffer(arg(ctx, 0)); }

void guest_ai_get_status(std::uint8_t*, GuestContext* ctx) {
    // Bit 31 reports a full queue: 2048 remaining bytes still give 0, and 2049 set the bit.
    set_v0_unsigned(ctx, get_audio_remaining_bytes() <= 2048 ? 0 : 0x80000000u);
}

void guest_ai_set_frequency(std::uint8_t*, GuestContext* ctx) {
    set_audio_frequency(arg(ctx, 0));
    // The game is told that it got exactly the rate it asked for.
    set_v0_unsigned(ctx, arg(ctx, 0));
}

void guest_ai_set_next_buffer(std::uint8_t* rdram, GuestContext* ctx) {
    queue_audio_samples(rdram, arg(ctx, 0), arg(ctx, 1));
    set_v0(ctx, 0);
}

void guest_sp_task_start(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint32_t task = arg(ctx, 0);
    // Addresses below 8 MiB lack the direct-mapped prefix. They are translated and get it added,
    // so submit_rsp_task receives the same form as for the others.
    if (task < 0x800000u) task = translate_guest_address(rdram, task) | 0x80000000u;
    submit_rsp_task(rdram, task);
}

void guest_no_operation(std::uint8_t*, GuestContext*) {}

void guest_return_zero(std::uint8_t*, GuestContext* ctx) { set_v0(ctx, 0); }
