// The guest crash report: when the translated game goes astray, a report a developer can read
// against a listing of the game code (reason, pc, bad target and return address with their nearest
// registered functions, the registers, and probable return addresses on the guest stack). Game
// patches record the current guest context at interesting moments so a later report starts from a
// recent state.
#pragma once

#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

// With a null context nothing happens; otherwise fills this host thread's crash context.
void record_guest_crash_context(std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc, std::uint32_t target);
// With a null context nothing happens; otherwise records the context and prints the report to
// standard error. Reports from several threads do not interleave.
void print_guest_crash_report(const char* reason, std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t pc,
                              std::uint32_t target);
void print_nearest_function(const char* label, std::uint32_t value);
void print_guest_registers(const GuestContext& ctx);

namespace zovi {

// This host thread's crash context.
struct GuestCrashContext {
    bool valid = false;
    std::uint8_t* rdram = nullptr;
    GuestContext ctx{};
    std::uint32_t pc = 0;
    std::uint32_t target = 0;
};
const GuestCrashContext& current_guest_crash_context();

}  // namespace zovi
