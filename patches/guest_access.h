// What every game patch shares: reading and writing the registers of the translated code (general
// registers as 32-bit values written back sign-extended, single-precision registers in the low
// half of their slot and, for odd ones, through the odd-float base as well), the guest pointer
// tests, and float access to guest records through the game's address translation.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "libzovi/src/base/guest_memory.h"

namespace patches {

inline constexpr std::uint32_t kMainCamera = 0x801198F0;
inline constexpr std::uint32_t kCinemaCamera = 0x806FF120;

// KSEG0 below 0x80800000.
inline constexpr bool valid_guest_pointer(std::uint32_t p) { return p >= 0x80000000u && p <= 0x807FFFFFu; }
// Room for a whole camera record below 0x80800000.
inline constexpr bool valid_camera_pointer(std::uint32_t p) { return p >= 0x80000000u && p <= 0x807FF13Fu; }
inline bool finite_bits(std::uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

inline std::uint32_t reg(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
inline void set_reg(std::uint64_t& slot, std::uint32_t value) {
    slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Single-precision register n as its bit pattern.
inline std::uint32_t freg_bits(const GuestContext* ctx, unsigned n) {
    return static_cast<std::uint32_t>((&ctx->f0)[n]);
}
inline float freg(const GuestContext* ctx, unsigned n) { return std::bit_cast<float>(freg_bits(ctx, n)); }
inline void set_freg_bits(GuestContext* ctx, unsigned n, std::uint32_t bits) {
    std::uint64_t& slot = (&ctx->f0)[n];
    slot = (slot & 0xFFFFFFFF00000000ull) | bits;
    if ((n & 1u) != 0 && ctx->odd_float_base != nullptr) *single_float_register(ctx, n) = bits;
}
inline void set_freg(GuestContext* ctx, unsigned n, float value) {
    set_freg_bits(ctx, n, std::bit_cast<std::uint32_t>(value));
}

// Guest records by guest address.
inline std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address) { return guest::read_u32(rdram, address); }
inline void put_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    guest::write_u32(rdram, address, value);
}
inline float real(const std::uint8_t* rdram, std::uint32_t address) {
    return std::bit_cast<float>(word(rdram, address));
}
inline void put_real(std::uint8_t* rdram, std::uint32_t address, float value) {
    put_word(rdram, address, std::bit_cast<std::uint32_t>(value));
}
// A float of a record, or 0 when it is not finite.
inline float finite_real_or_zero(const std::uint8_t* rdram, std::uint32_t address) {
    const float v = real(rdram, address);
    return std::isfinite(v) ? v : 0.0f;
}

// The game's fixed globals at 0x80xxxxxx lie at offset (address AND 0x7FFFFF).
inline std::uint32_t global_word(const std::uint8_t* rdram, std::uint32_t address) {
    return guest::read_u32_at(rdram, address & 0x7FFFFFu);
}
inline void put_global_word(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    guest::write_u32_at(rdram, address & 0x7FFFFFu, value);
}
inline float global_real(const std::uint8_t* rdram, std::uint32_t address) {
    return std::bit_cast<float>(global_word(rdram, address));
}

// Copies of consecutive guest words, each word's address translated on its own.
void read_guest_words(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t* out, std::uint32_t count);
void write_guest_words(std::uint8_t* rdram, std::uint32_t address, const std::uint32_t* in, std::uint32_t count);

// Diagnostic lines of the patches (VORNAK2_FPS_DIAGNOSTICS).
bool diagnostics_on();

}  // namespace patches
