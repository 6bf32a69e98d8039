// Repairs of the game's faults in place: the indirect-call watch (a thread-local trace of the
// callee-saved registers around calls through a register, and a full report before a call to an
// address without translated code ends the program), stale state routines, a particle pointer
// left in translated form, the smashed resource table, a runaway countdown, bad animation times,
// the controller-pak screen, and the serial traffic no device answers.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

namespace patches {

inline constexpr std::uint32_t kResourceTable = 0x800AD080;
inline constexpr std::uint32_t kResourceEntries = 16;
// The table as the game image stores it: value and flags of each entry.
inline constexpr std::uint32_t kResourceTableContents[kResourceEntries][2] = {
    {0x0023801C, 0},    {0x00238134, 0},    {0x0023870C, 4}, {0x0023876C, 6}, {0x002387C4, 6}, {0x0023881C, 0xA},
    {0x00238824, 0x10}, {0x00238858, 0x10}, {0x00238134, 0}, {0x00238888, 0}, {0x0023890C, 0}, {0x00238914, 0},
    {0x00238958, 0},    {0x002389EC, 0},    {0x00238A7C, 0}, {0x00238B2C, 6},
};

// This thread's trace of indirect calls: twelve entries are recorded; deeper calls are counted.
inline constexpr std::uint32_t kTraceEntries = 12;
struct CallTraceEntry {
    std::uint32_t words[10];  // s0-s6, target, sp, call type
    bool skipped;             // a call the game skipped (its register was 0): its check compares nothing
};
std::uint32_t indirect_call_depth();  // calls open on this thread, recorded or not
const CallTraceEntry& indirect_call_entry(std::uint32_t index);

}  // namespace patches

// Pushes an entry for this thread when fewer than twelve are recorded; the count always rises.
void push_indirect_call_trace(const GuestContext* ctx, std::uint32_t target);

void hook_check_indirect_call(std::uint8_t* rdram, GuestContext* ctx);
void hook_record_call_via_v0(std::uint8_t* rdram, GuestContext* ctx);
void hook_record_call_via_v1(std::uint8_t* rdram, GuestContext* ctx);
void hook_check_call_abi(std::uint8_t* rdram, GuestContext* ctx);
void hook_repair_stale_function_pointer(std::uint8_t* rdram, GuestContext* ctx);
void hook_relocate_particle(std::uint8_t* rdram, GuestContext* ctx);
void hook_repair_resource_table(std::uint8_t* rdram, GuestContext* ctx);
void hook_clamp_v0_below_two(std::uint8_t* rdram, GuestContext* ctx);
void hook_sanitize_anim_time(std::uint8_t* rdram, GuestContext* ctx);
void hook_skip_pak_screen(std::uint8_t* rdram, GuestContext* ctx);
void hook_replace_si_dma(std::uint8_t* rdram, GuestContext* ctx);
