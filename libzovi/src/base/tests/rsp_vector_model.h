// A plain scalar model of the vector-unit routines, element by element in the RSP's own numbering,
// with the accumulator as one 64-bit integer per element. The tests run the vector routines
// against it.
#pragma once

#include <cstdint>

#include "libzovi/src/base/rsp_vector.h"

namespace model {

// Element 0 sits in lane[7] and element 7 in lane[0]. e must stay in 0..7, since a larger one
// makes the unsigned index wrap.
inline std::uint16_t el(const RspVector& v, unsigned e) { return v.lane[7 - e]; }
inline void set_el(RspVector& v, unsigned e, std::uint16_t x) { v.lane[7 - e] = x; }
inline bool flag(const RspVector& v, unsigned e) { return el(v, e) != 0; }
inline void set_flag(RspVector& v, unsigned e, bool b) { set_el(v, e, b ? 0xFFFF : 0); }

// Gives the element of vt that element i is paired with. Selectors 0 and 1 pair like with like,
// 2-3 repeat one of each two, 4-7 one of each four, and 8-15 use a single element throughout. With
// sel 6 and i 5, (5 & ~3) | (6 & 3) gives element 6.
inline unsigned selected(unsigned sel, unsigned i) {
    if (sel < 2) return i;
    if (sel < 4) return (i & ~1u) | (sel & 1u);
    if (sel < 8) return (i & ~3u) | (sel & 3u);
    return sel & 7u;
}

inline std::int64_t acc(const RspVectorState& s, unsigned e) {
    std::uint64_t v = (std::uint64_t{el(s.acc_high, e)} << 32) | (std::uint64_t{el(s.acc_mid, e)} << 16) | el(s.acc_low, e);
    if (v & 0x800000000000ull) v |= 0xFFFF000000000000ull;  // sign-extend 48 bits
    return static_cast<std::int64_t>(v);
}
// Bits 48 and up are dropped here, so the accumulating cases wrap their sum first and clamp from
// that wrapped value, the same one that gets stored.
inline void set_acc(RspVectorState& s, unsigned e, std::int64_t a) {
    const auto v = static_cast<std::uint64_t>(a);
    set_el(s.acc_high, e, static_cast<std::uint16_t>(v >> 32));
    set_el(s.acc_mid, e, static_cast<std::uint16_t>(v >> 16));
    set_el(s.acc_low, e, static_cast<std::uint16_t>(v));
}
inline std::int64_t wrap48(std::int64_t a) {
    std::uint64_t v = static_cast<std::uint64_t>(a) & 0xFFFFFFFFFFFFull;
    if (v & 0x800000000000ull) v |= 0xFFFF000000000000ull;
    return static_cast<std::int64_t>(v);
}
// Expects a value already sign-extended from 48 bits. For example 0x80008000 shifts down to 32768,
// one past the largest signed 16-bit value, and becomes 0x7FFF.
inline std::uint16_t clamp_high(std::int64_t a) {
    const std::int64_t h = a >> 16;  // bits 47..16, a signed 32-bit value
    if (h > 32767) return 0x7FFF;
    if (h < -32768) return 0x8000;
    return static_cast<std::uint16_t>(h);
}
inline std::int32_t s16(std::uint16_t x) { return static_cast<std::int16_t>(x); }

enum class Op { And, Xor, Clip, Ge, MacF, MadH, MadM, MadN, MudL, MudM, MulF };

inline void run(Op op, unsigned sel, RspVectorState& s, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    RspVector out{};
    // Flag decisions read this copy, so they do not depend on the order in which a case updates s.
    RspVectorState before = s;
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint16_t a = el(vs, i);
        const std::uint16_t b = el(vt, selected(sel, i));
        std::uint16_t r = 0;
        switch (op) {
            case Op::And: r = a & b; set_el(s.acc_low, i, r); break;
            case Op::Xor: r = a ^ b; set_el(s.acc_low, i, r); break;
            case Op::Clip: {
                if (flag(before.vco_carry, i)) {
                    bool le;
                    if (flag(before.vco_ne, i)) {
                        le = flag(before.vcc_compare, i);
                    } else {
                        // The carry is whatever leaves the low 16 bits. With a = 0xFFFF and b = 1
                        // the sum is 0x10000, zero and carry both hold, and le is true even with
                        // vce clear. With a = b = 0 there is no carry, and le is true only if vce
                        // is set.
                        const std::uint32_t sum = std::uint32_t{a} + b;
                        const bool zero = (sum & 0xFFFF) == 0, carry = sum > 0xFFFF;
                        le = flag(before.vce, i) ? (zero || !carry) : (zero && carry);
                    }
                    set_flag(s.vcc_compare, i, le);
                    r = le ? static_cast<std::uint16_t>(-b) : a;
                } else {
                    const bool ge = flag(before.vco_ne, i) ? flag(before.vcc_clip, i) : a >= b;
                    set_flag(s.vcc_clip, i, ge);
                    r = ge ? b : a;
                }
                set_flag(s.vco_ne, i, false);
                set_flag(s.vco_carry, i, false);
                set_flag(s.vce, i, false);
                set_el(s.acc_low, i, r);
                break;
            }
            case Op::Ge: {
                // Equal operands pass unless both flags are set. The value picked is the same
                // either way, so a tie shows up in vcc_compare alone.
                const bool both = flag(before.vco_ne, i) && flag(before.vco_carry, i);
                const bool f = s16(a) > s16(b) || (a == b && !both);
                set_flag(s.vcc_compare, i, f);
                set_flag(s.vcc_clip, i, false);
                set_flag(s.vco_ne, i, false);
                set_flag(s.vco_carry, i, false);
                r = f ? a : b;
                set_el(s.acc_low, i, r);
                break;
            }
            case Op::MacF: {
                const std::int64_t x = wrap48(acc(s, i) + 2 * std::int64_t{s16(a)} * s16(b));
                set_acc(s, i, x);
                r = clamp_high(x);
                break;
            }
            case Op::MadH: {
                // The factor 65536 places the product in the high and mid planes and leaves the
                // low plane as it was, without left-shifting a negative number.
                const std::int64_t x = wrap48(acc(s, i) + (std::int64_t{s16(a)} * s16(b)) * 65536);
                set_acc(s, i, x);
                r = clamp_high(x);
                break;
            }
            case Op::MadM: {
                const std::int64_t x = wrap48(acc(s, i) + std::int64_t{s16(a)} * b);
                set_acc(s, i, x);
                r = clamp_high(x);
                break;
            }
            case Op::MadN: {
                const std::int64_t x = wrap48(acc(s, i) + std::int64_t{a} * s16(b));
                set_acc(s, i, x);
                // The low plane is the result while bits 47..16 fit a signed 16-bit value; beyond
                // that the sign alone picks 0 or 0xFFFF.
                const std::int64_t h = x >> 16;
                if (h >= -32768 && h <= 32767) r = static_cast<std::uint16_t>(x);
                else r = x < 0 ? 0 : 0xFFFF;
                break;
            }
            case Op::MudL: {
                const std::int64_t x = (std::int64_t{a} * b) >> 16;
                set_acc(s, i, x);
                r = static_cast<std::uint16_t>(x);
                break;
            }
            case Op::MudM: {
                // The extremes, -32768 x 65535 and 32767 x 65535, fit 32 signed bits, so the upper
                // half fits a lane and needs no clamp.
                const std::int64_t x = std::int64_t{s16(a)} * b;
                set_acc(s, i, x);
                r = static_cast<std::uint16_t>(x >> 16);
                break;
            }
            case Op::MulF: {
                // 0x8000 is half a unit of the mid plane, so the result is rounded; the added half
                // also stays in the stored accumulator.
                const std::int64_t x = 2 * std::int64_t{s16(a)} * s16(b) + 0x8000;
                set_acc(s, i, x);
                r = clamp_high(x);
                break;
            }
        }
        set_el(out, i, r);
    }
    // Assigned after the loop, so vd may be the same object as vs or vt.
    vd = out;
}

}  // namespace model
