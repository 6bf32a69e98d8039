#include "libzovi/src/base/rsp_vector.h"

#include <smmintrin.h>

#include <algorithm>
#include <cstring>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/base/rsp_dmem.h"

namespace {

using zovi::rsp_dmem_byte;
using zovi::rsp_dmem_set_byte;

// Register byte k (the RSP's big-endian byte order) of a vector is host byte 15 - k.
inline std::uint8_t& reg_byte(RspVector& v, std::uint32_t k) {
    return reinterpret_cast<std::uint8_t*>(v.lane)[15 - (k & 15u)];
}
inline std::uint8_t reg_byte(const RspVector& v, std::uint32_t k) {
    return reinterpret_cast<const std::uint8_t*>(v.lane)[15 - (k & 15u)];
}

inline __m128i load(const RspVector& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.lane)); }
inline void store(RspVector& v, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(v.lane), x); }

// pshufb patterns for each element selector. Result element i takes source element sel(e, i);
// elements live in host lanes 7 - i, two bytes each.
struct SelectorTable {
    alignas(16) std::uint8_t pattern[16][16];
    constexpr SelectorTable() : pattern{} {
        for (unsigned e = 0; e < 16; ++e) {
            for (unsigned i = 0; i < 8; ++i) {
                unsigned src;
                if (e < 2) src = i;
                else if (e < 4) src = (i & ~1u) | (e & 1u);
                else if (e < 8) src = (i & ~3u) | (e & 3u);
                else src = e & 7u;
                const unsigned dst_lane = 7 - i, src_lane = 7 - src;
                pattern[e][dst_lane * 2] = static_cast<std::uint8_t>(src_lane * 2);
                pattern[e][dst_lane * 2 + 1] = static_cast<std::uint8_t>(src_lane * 2 + 1);
            }
        }
    }
};
constexpr SelectorTable kSelectors;

template <unsigned E>
inline __m128i select(const RspVector& vt) {
    if constexpr (E < 2) {
        return load(vt);
    } else {
        return _mm_shuffle_epi8(load(vt), _mm_load_si128(reinterpret_cast<const __m128i*>(kSelectors.pattern[E])));
    }
}

// Overflow of a 16-bit unsigned add a + b, as a lane mask: the saturating sum differs from the
// wrapping one exactly then.
inline __m128i add_carry(__m128i a, __m128i b) {
    return _mm_xor_si128(_mm_cmpeq_epi16(_mm_adds_epu16(a, b), _mm_add_epi16(a, b)), _mm_set1_epi16(-1));
}

struct Acc {
    __m128i h, m, l;
};
inline Acc load_acc(const RspVectorState* st) { return {load(st->acc_high), load(st->acc_mid), load(st->acc_low)}; }
inline void store_acc(RspVectorState* st, const Acc& a) {
    store(st->acc_high, a.h);
    store(st->acc_mid, a.m);
    store(st->acc_low, a.l);
}

// acc += (ph:pm:pl), a 48-bit add in three 16-bit planes.
inline Acc add48(const Acc& a, __m128i ph, __m128i pm, __m128i pl) {
    Acc r;
    r.l = _mm_add_epi16(a.l, pl);
    const __m128i c1 = add_carry(a.l, pl);
    const __m128i m1 = _mm_add_epi16(a.m, pm);
    const __m128i c2a = add_carry(a.m, pm);
    r.m = _mm_sub_epi16(m1, c1);  // subtracting an all-ones mask adds 1
    const __m128i c2b = _mm_and_si128(c1, _mm_cmpeq_epi16(r.m, _mm_setzero_si128()));
    r.h = _mm_sub_epi16(_mm_add_epi16(a.h, ph), _mm_or_si128(c2a, c2b));
    return r;
}

// Accumulator bits 47..16 as a signed 32-bit value, saturated to signed 16 bits.
inline __m128i clamp_high(const Acc& a) {
    const __m128i lo = _mm_unpacklo_epi16(a.m, a.h);
    const __m128i hi = _mm_unpackhi_epi16(a.m, a.h);
    return _mm_packs_epi32(lo, hi);
}

// Signed x signed product as (sign extension, high, low) planes.
struct Product {
    __m128i ext, hi, lo;
};
inline Product mul_ss(__m128i s, __m128i t) {
    const __m128i hi = _mm_mulhi_epi16(s, t);
    return {_mm_srai_epi16(hi, 15), hi, _mm_mullo_epi16(s, t)};
}
// Signed s x unsigned u: s * u = s * u_signed + 65536 * s * [u < 0].
inline Product mul_su(__m128i s, __m128i u) {
    const __m128i hi = _mm_add_epi16(_mm_mulhi_epi16(s, u), _mm_and_si128(s, _mm_srai_epi16(u, 15)));
    return {_mm_srai_epi16(hi, 15), hi, _mm_mullo_epi16(s, u)};
}
// Twice a signed product. The product itself fits 32 bits, so its sign extension is taken before
// doubling (2 x -32768 x -32768 = +2^31 is positive).
inline Product twice(const Product& p) {
    return {p.ext, _mm_or_si128(_mm_slli_epi16(p.hi, 1), _mm_srli_epi16(p.lo, 15)), _mm_slli_epi16(p.lo, 1)};
}

template <unsigned E>
void vand(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i r = _mm_and_si128(load(vs), select<E>(vt));
    store(st->acc_low, r);
    store(vd, r);
}

template <unsigned E>
void vxor(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i r = _mm_xor_si128(load(vs), select<E>(vt));
    store(st->acc_low, r);
    store(vd, r);
}

// VCL, the low half of a double-precision clip, after VCH set VCO and VCE for the high halves.
// Where VCO carry is set (the operands' signs differed): with VCO not-equal the previous compare
// flag stands; otherwise the 17-bit unsigned sum vs + vt decides whether vs <= -vt for the whole
// pair: with VCE (the high halves summed to -1) when the sum is zero or did not carry, without VCE
// when it is exactly 0x10000 (zero with a carry). The result is -vt where the flag is set, else vs,
// and the compare flag is written. Where VCO carry is clear (same signs): with VCO not-equal the
// previous clip flag stands, otherwise vs >= vt unsigned; the result is vt where set, else vs, and
// the clip flag is written. VCO and VCE are cleared afterwards.
template <unsigned E>
void vcl(RspVectorState* st, RspVector& vd, const RspVector& vs_, const RspVector& vt_) {
    const __m128i vs = load(vs_);
    const __m128i vt = select<E>(vt_);
    const __m128i ne = load(st->vco_ne);
    const __m128i carry = load(st->vco_carry);
    const __m128i ce = load(st->vce);
    const __m128i ones = _mm_set1_epi16(-1);

    const __m128i sum = _mm_add_epi16(vs, vt);
    const __m128i sum_carry = add_carry(vs, vt);
    const __m128i zero = _mm_cmpeq_epi16(sum, _mm_setzero_si128());
    const __m128i le_ce = _mm_or_si128(zero, _mm_xor_si128(sum_carry, ones));
    const __m128i le_no_ce = _mm_and_si128(zero, sum_carry);
    const __m128i le_new = _mm_blendv_epi8(le_no_ce, le_ce, ce);
    const __m128i le = _mm_blendv_epi8(le_new, load(st->vcc_compare), ne);

    // vs >= vt unsigned: max(vs, vt) == vs.
    const __m128i ge_new = _mm_cmpeq_epi16(_mm_max_epu16(vs, vt), vs);
    const __m128i ge = _mm_blendv_epi8(ge_new, load(st->vcc_clip), ne);

    const __m128i neg_vt = _mm_sub_epi16(_mm_setzero_si128(), vt);
    const __m128i r_carry = _mm_blendv_epi8(vs, neg_vt, le);
    const __m128i r_same = _mm_blendv_epi8(vs, vt, ge);
    const __m128i r = _mm_blendv_epi8(r_same, r_carry, carry);

    store(st->vcc_compare, _mm_blendv_epi8(load(st->vcc_compare), le, carry));
    store(st->vcc_clip, _mm_blendv_epi8(ge, load(st->vcc_clip), carry));
    store(st->vco_ne, _mm_setzero_si128());
    store(st->vco_carry, _mm_setzero_si128());
    store(st->vce, _mm_setzero_si128());
    store(st->acc_low, r);
    store(vd, r);
}

// VGE: the compare flag is vs > vt, or vs == vt unless both VCO flags are set; the result is vs
// where it is set, else vt. The clip flags and VCO are cleared.
template <unsigned E>
void vge(RspVectorState* st, RspVector& vd, const RspVector& vs_, const RspVector& vt_) {
    const __m128i vs = load(vs_);
    const __m128i vt = select<E>(vt_);
    const __m128i both = _mm_and_si128(load(st->vco_ne), load(st->vco_carry));
    const __m128i eq = _mm_andnot_si128(both, _mm_cmpeq_epi16(vs, vt));
    const __m128i flag = _mm_or_si128(_mm_cmpgt_epi16(vs, vt), eq);
    const __m128i r = _mm_blendv_epi8(vt, vs, flag);
    store(st->vcc_compare, flag);
    store(st->vcc_clip, _mm_setzero_si128());
    store(st->vco_ne, _mm_setzero_si128());
    store(st->vco_carry, _mm_setzero_si128());
    store(st->acc_low, r);
    store(vd, r);
}

// VMACF: acc += 2 x vs x vt; result = acc bits 47..16 saturated.
template <unsigned E>
void vmacf(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = twice(mul_ss(load(vs), select<E>(vt)));
    const Acc a = add48(load_acc(st), p.ext, p.hi, p.lo);
    store_acc(st, a);
    store(vd, clamp_high(a));
}

// VMADH: acc bits 47..16 += vs x vt; result saturated as for VMACF.
template <unsigned E>
void vmadh(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = mul_ss(load(vs), select<E>(vt));
    const Acc a = add48(load_acc(st), p.hi, p.lo, _mm_setzero_si128());
    store_acc(st, a);
    store(vd, clamp_high(a));
}

// VMADM: acc += signed vs x unsigned vt; result saturated as for VMACF.
template <unsigned E>
void vmadm(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = mul_su(load(vs), select<E>(vt));
    const Acc a = add48(load_acc(st), p.ext, p.hi, p.lo);
    store_acc(st, a);
    store(vd, clamp_high(a));
}

// VMADN: acc += unsigned vs x signed vt. The result is the accumulator's low plane while bits
// 47..31 are a sign extension (acc bits 47..16 fit in signed 16 bits); otherwise 0 when the
// accumulator is negative and 0xFFFF when it is positive.
template <unsigned E>
void vmadn(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = mul_su(select<E>(vt), load(vs));
    const Acc a = add48(load_acc(st), p.ext, p.hi, p.lo);
    store_acc(st, a);
    const __m128i fits = _mm_cmpeq_epi16(a.h, _mm_srai_epi16(a.m, 15));
    const __m128i positive_out = _mm_xor_si128(_mm_srai_epi16(a.h, 15), _mm_set1_epi16(-1));
    store(vd, _mm_blendv_epi8(positive_out, a.l, fits));
}

// VMUDL: acc low = (unsigned vs x unsigned vt) >> 16, middle and high 0; result = acc low.
template <unsigned E>
void vmudl(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const __m128i r = _mm_mulhi_epu16(load(vs), select<E>(vt));
    store(st->acc_high, _mm_setzero_si128());
    store(st->acc_mid, _mm_setzero_si128());
    store(st->acc_low, r);
    store(vd, r);
}

// VMUDM: acc = signed vs x unsigned vt, sign-extended; result = acc middle.
template <unsigned E>
void vmudm(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = mul_su(load(vs), select<E>(vt));
    store(st->acc_high, p.ext);
    store(st->acc_mid, p.hi);
    store(st->acc_low, p.lo);
    store(vd, p.hi);
}

// VMULF: acc = 2 x vs x vt + 0x8000; result = acc bits 47..16 saturated (only -32768 x -32768
// saturates, to 0x7FFF).
template <unsigned E>
void vmulf(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) {
    const Product p = twice(mul_ss(load(vs), select<E>(vt)));
    const Acc zero{_mm_setzero_si128(), _mm_setzero_si128(), _mm_set1_epi16(static_cast<short>(0x8000))};
    const Acc a = add48(zero, p.ext, p.hi, p.lo);
    store_acc(st, a);
    store(vd, clamp_high(a));
}

inline std::uint32_t address(const std::uint32_t& base, std::int32_t offset, std::uint32_t scale) {
    return base + static_cast<std::uint32_t>(offset) * scale;
}

void load_bytes(RspVector& vd, std::uint32_t element, std::uint32_t addr, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count && element + i < 16; ++i) reg_byte(vd, element + i) = rsp_dmem_byte(addr + i);
}

void store_bytes(const RspVector& vs, std::uint32_t element, std::uint32_t addr, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) rsp_dmem_set_byte(addr + i, reg_byte(vs, element + i));
}

void store_lane(const RspVector& vs, unsigned lane, std::uint32_t addr) {
    rsp_dmem_set_byte(addr, static_cast<std::uint8_t>(vs.lane[lane] >> 8));
    rsp_dmem_set_byte(addr + 1, static_cast<std::uint8_t>(vs.lane[lane]));
}

}  // namespace

void rsp_load_double_low(RspVectorState*, RspVector& vd, const std::uint32_t& base, std::int32_t offset) {
    load_bytes(vd, 8, address(base, offset, 8), 8);
}
void rsp_load_double_high(RspVectorState*, RspVector& vd, const std::uint32_t& base, std::int32_t offset) {
    load_bytes(vd, 0, address(base, offset, 8), 8);
}
std::uint32_t rsp_load_quad(RspVectorState*, RspVector& vd, const std::uint32_t& base, std::int32_t offset) {
    const std::uint32_t addr = address(base, offset, 16) & 0xFFFu;
    if ((addr & 15u) == 0) {
        // Aligned: the register's host bytes are DMEM's four words in reverse order.
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(zovi::rsp_dmem() + addr));
        store(vd, _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3)));
        return 16;
    }
    const std::uint32_t count = 16 - (addr & 15u);
    load_bytes(vd, 0, addr, count);
    return count;
}
void rsp_load_rest(RspVectorState*, RspVector& vd, const std::uint32_t& base, std::int32_t offset) {
    const std::uint32_t addr = address(base, offset, 16) & 0xFFFu;
    const std::uint32_t count = addr & 15u;
    load_bytes(vd, 16 - count, addr & ~15u, count);
}
void rsp_load_short(RspVectorState*, std::uint16_t& lane, const std::uint32_t& base, std::int32_t offset) {
    const std::uint32_t addr = address(base, offset, 2);
    lane = static_cast<std::uint16_t>((rsp_dmem_byte(addr) << 8) | rsp_dmem_byte(addr + 1));
}
std::uint32_t rsp_get_lane6(RspVectorState*, const RspVector& vs) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(vs.lane[6])));
}
std::uint32_t rsp_get_lane3(RspVectorState*, const RspVector& vs) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(vs.lane[3])));
}
void rsp_set_lane2(RspVectorState*, RspVector& vd, const std::uint32_t& value) { vd.lane[2] = static_cast<std::uint16_t>(value); }
void rsp_set_lane7(RspVectorState*, RspVector& vd, const std::uint32_t& value) { vd.lane[7] = static_cast<std::uint16_t>(value); }
void rsp_store_double_low(RspVectorState*, const RspVector& vs, const std::uint32_t& base, std::int32_t offset) {
    store_bytes(vs, 8, address(base, offset, 8), 8);
}
void rsp_store_double_high(RspVectorState*, const RspVector& vs, const std::uint32_t& base, std::int32_t offset) {
    store_bytes(vs, 0, address(base, offset, 8), 8);
}
void rsp_store_long_high(RspVectorState*, const RspVector& vs, const std::uint32_t& base, std::int32_t offset) {
    store_bytes(vs, 0, address(base, offset, 4), 4);
}
void rsp_store_quad(RspVectorState*, const RspVector& vs, const std::uint32_t& base, std::int32_t offset) {
    const std::uint32_t addr = address(base, offset, 16) & 0xFFFu;
    if ((addr & 15u) == 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(zovi::rsp_dmem() + addr), _mm_shuffle_epi32(load(vs), _MM_SHUFFLE(0, 1, 2, 3)));
        return;
    }
    store_bytes(vs, 0, addr, 16 - (addr & 15u));
}

#define ZOVI_STORE_SHORT(lane)                                                                                 \
    void rsp_store_short_lane##lane(RspVectorState*, const RspVector& vs, const std::uint32_t& base,         \
                                    std::int32_t offset) {                                                   \
        store_lane(vs, lane, address(base, offset, 2));                                                      \
    }
ZOVI_STORE_SHORT(7)
ZOVI_STORE_SHORT(6)
ZOVI_STORE_SHORT(5)
ZOVI_STORE_SHORT(4)
ZOVI_STORE_SHORT(3)
ZOVI_STORE_SHORT(2)
ZOVI_STORE_SHORT(1)
ZOVI_STORE_SHORT(0)
#undef ZOVI_STORE_SHORT

#define ZOVI_VECTOR_OP(name, impl, e) \
    void name(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt) { impl<e>(st, vd, vs, vt); }
ZOVI_VECTOR_OP(rsp_vand_lane7, vand, 8)
ZOVI_VECTOR_OP(rsp_vand_lane6, vand, 9)
ZOVI_VECTOR_OP(rsp_vand_lane5, vand, 10)
ZOVI_VECTOR_OP(rsp_vand_lane4, vand, 11)
ZOVI_VECTOR_OP(rsp_vxor, vxor, 0)
ZOVI_VECTOR_OP(rsp_clip_low_lane7, vcl, 8)
ZOVI_VECTOR_OP(rsp_clip_low_lane4, vcl, 11)
ZOVI_VECTOR_OP(rsp_select_ge_lane7, vge, 8)
ZOVI_VECTOR_OP(rsp_select_ge_lane4, vge, 11)
ZOVI_VECTOR_OP(rsp_mac_fraction_lane7, vmacf, 8)
ZOVI_VECTOR_OP(rsp_mac_fraction, vmacf, 0)
ZOVI_VECTOR_OP(rsp_mac_high_lane7, vmadh, 8)
ZOVI_VECTOR_OP(rsp_mac_high_lane6, vmadh, 9)
ZOVI_VECTOR_OP(rsp_mac_high_lane5, vmadh, 10)
ZOVI_VECTOR_OP(rsp_mac_high_lane4, vmadh, 11)
ZOVI_VECTOR_OP(rsp_mac_high_lane3, vmadh, 12)
ZOVI_VECTOR_OP(rsp_mac_high_lane2, vmadh, 13)
ZOVI_VECTOR_OP(rsp_mac_high_lane1, vmadh, 14)
ZOVI_VECTOR_OP(rsp_mac_high_lane0, vmadh, 15)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane5, vmadm, 10)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane2, vmadm, 13)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane7, vmadn, 8)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane6, vmadn, 9)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane3, vmadn, 12)
ZOVI_VECTOR_OP(rsp_mac_mixed_lane0, vmadn, 15)
ZOVI_VECTOR_OP(rsp_mul_low_lane5, vmudl, 10)
ZOVI_VECTOR_OP(rsp_mul_low_lane2, vmudl, 13)
ZOVI_VECTOR_OP(rsp_mul_low_lane0, vmudl, 15)
ZOVI_VECTOR_OP(rsp_mul_mixed_lane7, vmudm, 8)
ZOVI_VECTOR_OP(rsp_mul_fraction_lane1, vmulf, 14)
ZOVI_VECTOR_OP(rsp_mul_fraction_lane0, vmulf, 15)
#undef ZOVI_VECTOR_OP

RspVector rsp_select_elements(std::uint32_t e, const RspVector& v) {
    RspVector r;
    store(r, _mm_shuffle_epi8(load(v), _mm_load_si128(reinterpret_cast<const __m128i*>(kSelectors.pattern[e & 15u]))));
    return r;
}

std::uint32_t rsp_dmem_read_u16(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t addr = a + b;
    return (std::uint32_t{rsp_dmem_byte(addr)} << 8) | rsp_dmem_byte(addr + 1);
}
std::uint32_t rsp_dmem_read_s16(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(rsp_dmem_read_u16(a, b))));
}
void rsp_dmem_write_u16(std::uint32_t a, std::uint32_t b, std::uint32_t value) {
    const std::uint32_t addr = a + b;
    rsp_dmem_set_byte(addr, static_cast<std::uint8_t>(value >> 8));
    rsp_dmem_set_byte(addr + 1, static_cast<std::uint8_t>(value));
}
std::uint32_t rsp_dmem_read_u32(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t addr = a + b;
    return (std::uint32_t{rsp_dmem_byte(addr)} << 24) | (std::uint32_t{rsp_dmem_byte(addr + 1)} << 16) |
           (std::uint32_t{rsp_dmem_byte(addr + 2)} << 8) | rsp_dmem_byte(addr + 3);
}
void rsp_dmem_write_u32(std::uint32_t a, std::uint32_t b, std::uint32_t value) {
    const std::uint32_t addr = a + b;
    for (std::uint32_t i = 0; i < 4; ++i) rsp_dmem_set_byte(addr + i, static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

std::uint32_t rsp_normalize_dram_address(std::uint32_t dram_address) {
    std::uint32_t d = (dram_address & 0xFFFFFFu) & ~7u;
    if (d >= 0xB00000u) return d - 0x700000u;
    if (d < 0x400000u || d > 0x6FFFFFu) return d + 0x80000000u;
    return d;
}

namespace {

// Copies between DMEM and guest memory in runs: the game's translation is linear inside every
// 4 KiB page, and DMEM and guest memory keep bytes in the same XOR-3 order, so where both sides
// share their alignment within a word whole words are copied.
template <bool ToDmem>
void dma(std::uint8_t* rdram, std::uint32_t dmem_address, std::uint32_t dram_address, std::uint32_t length_field) {
    std::uint8_t* dmem = zovi::rsp_dmem();
    const std::uint32_t guest_start = rsp_normalize_dram_address(dram_address);
    std::uint64_t total = std::uint64_t{length_field} + 1;
    std::uint32_t done = 0;
    while (total > 0) {
        const std::uint32_t g = guest_start + done;
        const std::uint32_t d = (dmem_address + done) & 0xFFFu;
        std::uint64_t run = std::min<std::uint64_t>({total, 0x1000u - (g & 0xFFFu), 0x1000u - d});
        const std::uint32_t o = translate_guest_address(rdram, g);
        std::uint32_t i = 0;
        const auto n = static_cast<std::uint32_t>(run);
        if ((o & 3u) == (d & 3u)) {
            for (; i < n && ((d + i) & 3u) != 0; ++i) {
                if (ToDmem) dmem[(d + i) ^ 3u] = rdram[(o + i) ^ 3u]; else rdram[(o + i) ^ 3u] = dmem[(d + i) ^ 3u];
            }
            const std::uint32_t words = (n - i) & ~3u;
            if (ToDmem) std::memcpy(dmem + d + i, rdram + o + i, words); else std::memcpy(rdram + o + i, dmem + d + i, words);
            i += words;
        }
        for (; i < n; ++i) {
            if (ToDmem) dmem[(d + i) ^ 3u] = rdram[(o + i) ^ 3u]; else rdram[(o + i) ^ 3u] = dmem[(d + i) ^ 3u];
        }
        done += n;
        total -= run;
    }
}

}  // namespace

void rsp_dma_rdram_to_dmem(std::uint8_t* rdram, std::uint32_t dmem_address, std::uint32_t dram_address,
                           std::uint32_t length_field) {
    dma<true>(rdram, dmem_address, dram_address, length_field);
}

void rsp_dma_dmem_to_rdram(std::uint8_t* rdram, std::uint32_t dmem_address, std::uint32_t dram_address,
                           std::uint32_t length_field) {
    dma<false>(rdram, dmem_address, dram_address, length_field);
}
