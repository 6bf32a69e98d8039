// The console-OS routines that the translated game calls in place of the console's OS library.
// Each has the translated-function signature: arguments come from a0-a3 (and the guest stack), the
// result goes to v0. Most lie in the game's function table with guest size 0 at the address of
// the routine they replace; the rest are called directly by the translated code.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

// The game's controller read record (guest layout, stride 6).
struct ControllerData {
    std::uint16_t buttons;
    std::int8_t stick_x;
    std::int8_t stick_y;
    std::uint8_t error;  // 0 answered, 8 no controller
    std::uint8_t unused;
};

namespace quelvo {

inline constexpr std::uint32_t kControllerCount = 4;
inline constexpr std::uint8_t kControllerAbsent = 8;

// Sets the controller count to 4, fills the status array and returns the bit pattern of the
// controllers that answered.
std::uint8_t init_controllers(std::uint8_t* rdram, std::uint32_t status_array);
void get_controller_status(std::uint8_t* rdram, std::uint32_t status_array);
void get_controller_read_data(ControllerData (&out)[kControllerCount]);
// The host's stick reading (unit circle) on the console's octagonal gate.
void map_stick(float x, float y, std::int8_t& stick_x, std::int8_t& stick_y);
std::int32_t start_controller_query();
std::int32_t start_controller_read();

std::uint32_t get_audio_remaining_bytes();
void set_audio_frequency(std::uint32_t hz);
void queue_audio_samples(std::uint8_t* rdram, std::uint32_t address, std::uint32_t bytes);

// VORNAK2_RUNTIME_DIAGNOSTICS, read once.
bool runtime_diagnostics_enabled();

// Tests only: controller count and capped counters back to their start.
void reset_guest_routines_for_tests();

}  // namespace quelvo

// Called directly by the translated code.
void guest_pi_raw_dma(std::uint8_t* rdram, GuestContext* ctx);
void guest_get_cpu_count(std::uint8_t* rdram, GuestContext* ctx);

// Entries of the game's function table.
void guest_controller_get_status(std::uint8_t* rdram, GuestContext* ctx);     // 0x2986F8
void guest_controller_get_read_data(std::uint8_t* rdram, GuestContext* ctx);  // 0x2987B4
void guest_controller_init(std::uint8_t* rdram, GuestContext* ctx);           // 0x298A40
void guest_controller_start_query(std::uint8_t* rdram, GuestContext* ctx);    // 0x298670
void guest_controller_start_read(std::uint8_t* rdram, GuestContext* ctx);     // 0x298720
void guest_create_message_queue(std::uint8_t* rdram, GuestContext* ctx);      // 0x29B030
void guest_create_thread(std::uint8_t* rdram, GuestContext* ctx);             // 0x29B060
void guest_jam_message(std::uint8_t* rdram, GuestContext* ctx);               // 0x29B5B0
void guest_recv_message(std::uint8_t* rdram, GuestContext* ctx);              // 0x29B6F0
void guest_send_message(std::uint8_t* rdram, GuestContext* ctx);              // 0x29B820
void guest_set_event_message(std::uint8_t* rdram, GuestContext* ctx);         // 0x29B950
void guest_start_thread(std::uint8_t* rdram, GuestContext* ctx);              // 0x29BB10
void guest_vi_set_event(std::uint8_t* rdram, GuestContext* ctx);              // 0x29AA20
void guest_vi_set_mode(std::uint8_t* rdram, GuestContext* ctx);               // 0x29AA80
void guest_vi_set_special_features(std::uint8_t* rdram, GuestContext* ctx);   // 0x29AAD0
void guest_vi_set_x_scale(std::uint8_t* rdram, GuestContext* ctx);            // 0x29AC40
void guest_vi_swap_buffer(std::uint8_t* rdram, GuestContext* ctx);            // 0x29AC90
void guest_ai_get_status(std::uint8_t* rdram, GuestContext* ctx);             // 0x298480
void guest_ai_set_frequency(std::uint8_t* rdram, GuestContext* ctx);          // 0x2984A0
void guest_ai_set_next_buffer(std::uint8_t* rdram, GuestContext* ctx);        // 0x2985C0
void guest_sp_task_start(std::uint8_t* rdram, GuestContext* ctx);             // 0x29A34C
// The table's routines that do nothing (0x298D50, 0x29A248, 0x29A4F0) and the one that only
// returns 0 (0x29A510).
void guest_no_operation(std::uint8_t* rdram, GuestContext* ctx);
void guest_return_zero(std::uint8_t* rdram, GuestContext* ctx);
