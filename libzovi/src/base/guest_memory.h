// Guest memory (the console's RDRAM as one host block), the register record handed to every
// translated function, and the game's own guest-address translation.
#pragma once

#include <cstddef>
#include <cstdint>

// The register record of one translated call chain.
struct GuestContext {
    std::uint64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    // A single-precision value occupies the low 4 bytes of its slot, a double the whole slot.
    std::uint64_t f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15;
    std::uint64_t f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    std::uint64_t hi, lo;
    // Odd single register fN (N odd) is the 32-bit value (N - 1) * 8 bytes past this pointer.
    std::uint32_t* odd_float_base;
    std::uint32_t status;
    std::uint8_t float64_mode;
};

static_assert(sizeof(GuestContext) == 544);
static_assert(offsetof(GuestContext, r0) == 0);
static_assert(offsetof(GuestContext, r31) == 248);
static_assert(offsetof(GuestContext, f0) == 256);
static_assert(offsetof(GuestContext, f31) == 504);
static_assert(offsetof(GuestContext, hi) == 512);
static_assert(offsetof(GuestContext, lo) == 520);
static_assert(offsetof(GuestContext, odd_float_base) == 528);
static_assert(offsetof(GuestContext, status) == 536);
static_assert(offsetof(GuestContext, float64_mode) == 540);

// Status register bit 26: 64-bit floating-point register mode.
inline constexpr std::uint32_t kStatusFR = 0x04000000u;

// Points odd_float_base at the position the FR bit selects: the start of slot f1 (FR = 1) or the
// high half of slot f0 (FR = 0). Needed after initialising or copying a record.
inline void set_odd_float_base(GuestContext* ctx, bool fr) {
    ctx->odd_float_base = fr ? reinterpret_cast<std::uint32_t*>(&ctx->f1)
                             : reinterpret_cast<std::uint32_t*>(&ctx->f0) + 1;
}

// A zeroed record in FR = 0 mode (the state of the game's entry call and of a new guest thread).
inline void init_guest_context(GuestContext* ctx) {
    *ctx = GuestContext{};
    set_odd_float_base(ctx, false);
}

// A 32-bit view that may alias the 64-bit register slots.
using guest_u32_alias = std::uint32_t __attribute__((__may_alias__));

// The 32 bits of single-precision float register n (0-31) under the current mode.
inline guest_u32_alias* single_float_register(GuestContext* ctx, unsigned n) {
    std::uint64_t* slots = &ctx->f0;
    if ((n & 1u) == 0) return reinterpret_cast<guest_u32_alias*>(&slots[n]);
    return reinterpret_cast<guest_u32_alias*>(ctx->odd_float_base) + (n - 1) * 2;
}

// The game's mapping from a 32-bit guest address to an offset in guest memory: the mapped window
// 0x400000-0x8FFFFF lives 0x700000 higher; addresses below 2 MiB go through the game's page table
// while its guard word is set; everything else keeps its low 23 bits.
std::uint32_t translate_guest_address(const std::uint8_t* rdram, std::uint32_t address);

// Byte-order rules: aligned words are in host order at their own offset, a halfword at offset XOR 2,
// a byte at offset XOR 3, a doubleword is two words with the high word first.
namespace guest {

inline std::uint32_t read_u32_at(const std::uint8_t* rdram, std::uint32_t offset) {
    std::uint32_t v;
    __builtin_memcpy(&v, rdram + offset, 4);
    return v;
}
inline void write_u32_at(std::uint8_t* rdram, std::uint32_t offset, std::uint32_t value) {
    __builtin_memcpy(rdram + offset, &value, 4);
}
inline std::uint16_t read_u16_at(const std::uint8_t* rdram, std::uint32_t offset) {
    std::uint16_t v;
    __builtin_memcpy(&v, rdram + (offset ^ 2u), 2);
    return v;
}
inline void write_u16_at(std::uint8_t* rdram, std::uint32_t offset, std::uint16_t value) {
    __builtin_memcpy(rdram + (offset ^ 2u), &value, 2);
}
inline std::uint8_t read_u8_at(const std::uint8_t* rdram, std::uint32_t offset) { return rdram[offset ^ 3u]; }
inline void write_u8_at(std::uint8_t* rdram, std::uint32_t offset, std::uint8_t value) { rdram[offset ^ 3u] = value; }

// Accesses by guest address (each word's address translated on its own).
inline std::uint32_t read_u32(const std::uint8_t* rdram, std::uint32_t address) {
    return read_u32_at(rdram, translate_guest_address(rdram, address));
}
inline void write_u32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    write_u32_at(rdram, translate_guest_address(rdram, address), value);
}
inline std::uint16_t read_u16(const std::uint8_t* rdram, std::uint32_t address) {
    return read_u16_at(rdram, translate_guest_address(rdram, address));
}
inline void write_u16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value) {
    write_u16_at(rdram, translate_guest_address(rdram, address), value);
}
inline std::uint8_t read_u8(const std::uint8_t* rdram, std::uint32_t address) {
    return read_u8_at(rdram, translate_guest_address(rdram, address));
}
inline void write_u8(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value) {
    write_u8_at(rdram, translate_guest_address(rdram, address), value);
}
inline std::uint64_t read_u64(const std::uint8_t* rdram, std::uint32_t address) {
    return (std::uint64_t{read_u32(rdram, address)} << 32) | read_u32(rdram, address + 4);
}
inline void write_u64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) {
    write_u32(rdram, address, static_cast<std::uint32_t>(value >> 32));
    write_u32(rdram, address + 4, static_cast<std::uint32_t>(value));
}

// Copies between guest memory and a big-endian byte stream (ROM, RSP data memory), byte by byte,
// translating each byte's address.
void copy_to_guest(std::uint8_t* rdram, std::uint32_t address, const std::uint8_t* src, std::size_t size);
void copy_from_guest(const std::uint8_t* rdram, std::uint32_t address, std::uint8_t* dst, std::size_t size);

}  // namespace guest

// The guest memory block: 4 GiB of address space whose first 512 MiB are readable and writable,
// followed by a no-access guard so that no access near the top of the 4 GiB leaves the block.
class GuestMemory {
public:
    static constexpr std::size_t kReservedSize = std::size_t{1} << 32;
    static constexpr std::size_t kUsableSize = 0x20000000;
    static constexpr std::size_t kGuardSize = 0x10000;

    GuestMemory() = default;
    ~GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // Reserves and commits; false when either step fails (nothing stays reserved then).
    bool allocate();
    // Gives the block back; false when the operating system refuses.
    bool release();
    std::uint8_t* rdram() const { return base_; }

private:
    std::uint8_t* base_ = nullptr;
};

// Game patch called at the end of the game's virtual-to-physical conversion: window addresses in a0
// get their backing-store offset in v0.
void hook_map_tlb_window_pointer(std::uint8_t* rdram, GuestContext* ctx);
