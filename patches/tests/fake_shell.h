// Test support for the game patches: fakes of the host shell's services that record their calls
// and return scripted values, synthetic guest memory with the two fixed camera records, and a
// register record builder in the game's float mode.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "patches/guest_access.h"

namespace patches::testing {

struct ShellScript {
    // Calls seen.
    int crash_records = 0;
    std::uint32_t last_crash_pc = 0xFFFFFFFF;
    int overlay_dispatches = 0;
    bool last_overlay_cinema = false;
    int mouse_takes = 0;
    // Values returned.
    float mouse_dx = 0, mouse_dy = 0;
    bool mouse_active = false;
    float look_x = 0, look_y = 0;
    bool q_held = false, e_held = false;
};
ShellScript& shell();

// A fake clock the patches read; set_fake_time installs it.
void set_fake_time_ns(std::uint64_t ns);
void advance_fake_time_s(double seconds);

// A plain 16 MiB block: every translated address of these tests lies below 16 MiB.
class SyntheticMemory {
public:
    static constexpr std::size_t kSize = 16u << 20;
    SyntheticMemory() : bytes_(new std::uint8_t[kSize]()) {}
    std::uint8_t* rdram() const { return bytes_.get(); }
    void w32(std::uint32_t address, std::uint32_t v) { guest::write_u32(rdram(), address, v); }
    void wf(std::uint32_t address, float v) { put_real(rdram(), address, v); }
    void w16(std::uint32_t address, std::uint16_t v) { guest::write_u16(rdram(), address, v); }
    void w8(std::uint32_t address, std::uint8_t v) { guest::write_u8(rdram(), address, v); }
    std::uint32_t r32(std::uint32_t address) const { return guest::read_u32(rdram(), address); }
    float rf(std::uint32_t address) const { return real(rdram(), address); }
    std::uint8_t r8(std::uint32_t address) const { return guest::read_u8(rdram(), address); }
    // A copy of the whole block, kept in one buffer that the next copy overwrites.
    const std::vector<std::uint8_t>& copy() const {
        copy_.resize(kSize);
        std::memcpy(copy_.data(), rdram(), kSize);
        return copy_;
    }
    bool same_as(const std::vector<std::uint8_t>& before) const {
        return std::memcmp(before.data(), rdram(), kSize) == 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    mutable std::vector<std::uint8_t> copy_;
};

inline constexpr std::uint32_t kCameraBytes = 3776;
inline constexpr std::uint32_t kPlayer = 0x80200000;       // player object
inline constexpr std::uint32_t kPlayerView = 0x80202000;   // its view record
inline constexpr std::uint32_t kPlayerInput = 0x80203000;  // its input record
inline constexpr std::uint32_t kSecondInput = 0x80203400;  // the record +16 of the input names

// A register record with Status.FR set.
struct Regs {
    GuestContext ctx{};
    Regs() {
        init_guest_context(&ctx);
        ctx.status = kStatusFR;
        set_odd_float_base(&ctx, true);
        ctx.r29 = 0xFFFFFFFF80360000ull;
    }
    Regs(const Regs& o) : ctx(o.ctx) { set_odd_float_base(&ctx, true); }
    Regs& operator=(const Regs& o) {
        ctx = o.ctx;
        set_odd_float_base(&ctx, true);
        return *this;
    }
    Regs& set(std::uint64_t GuestContext::*r, std::uint32_t v) {
        set_reg(ctx.*r, v);
        return *this;
    }
    Regs& setf(unsigned n, float v) {
        set_freg(&ctx, n, v);
        return *this;
    }
    GuestContext* operator->() { return &ctx; }
    GuestContext* get() { return &ctx; }
    // Every register, hi, lo, Status and the float mode (the odd-float base points into each record).
    bool same_as(const Regs& o) const {
        return std::memcmp(&ctx, &o.ctx, offsetof(GuestContext, odd_float_base)) == 0 && ctx.status == o.ctx.status &&
               ctx.float64_mode == o.ctx.float64_mode;
    }
};

}  // namespace patches::testing
