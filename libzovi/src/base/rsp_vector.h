// The RSP vector unit as the translated audio microcode uses it: vector loads and stores, the
// arithmetic instructions in one copy per element selector, scalar DMEM access and DMA between
// DMEM and guest memory.
//
// A vector register is 8 host 16-bit lanes with RSP element e in host lane 7 - e, so its 16 bytes
// are the RSP's big-endian register bytes in reverse order. "laneN" in a routine's name is the
// host lane that the selector broadcasts (selector 8 + k broadcasts element k = host lane 7 - k).
#pragma once

#include <cstdint>

struct alignas(16) RspVector {
    std::uint16_t lane[8];
};

struct RspVectorState {
    RspVector vpr[32];
    // Lane n of the 48-bit accumulator is high:middle:low.
    RspVector acc_high, acc_mid, acc_low;
    // Flag lanes are all ones (set) or zero.
    RspVector vco_ne, vco_carry;
    RspVector vcc_clip;     // greater-or-equal results (high byte of the console's VCC)
    RspVector vcc_compare;  // less-or-equal / compare results (low byte of VCC)
    RspVector vce;
};

// Vector loads and stores. Addresses are base + offset x (access size), byte by byte, modulo 4096.
void rsp_load_double_low(RspVectorState* st, RspVector& vd, const std::uint32_t& base, std::int32_t offset);
void rsp_load_double_high(RspVectorState* st, RspVector& vd, const std::uint32_t& base, std::int32_t offset);
// Loads the bytes up to the next 16-byte boundary; returns how many.
std::uint32_t rsp_load_quad(RspVectorState* st, RspVector& vd, const std::uint32_t& base, std::int32_t offset);
// Loads the bytes from the 16-byte boundary below the address into the end of the register.
void rsp_load_rest(RspVectorState* st, RspVector& vd, const std::uint32_t& base, std::int32_t offset);
void rsp_load_short(RspVectorState* st, std::uint16_t& lane, const std::uint32_t& base, std::int32_t offset);
std::uint32_t rsp_get_lane6(RspVectorState* st, const RspVector& vs);
std::uint32_t rsp_get_lane3(RspVectorState* st, const RspVector& vs);
void rsp_set_lane2(RspVectorState* st, RspVector& vd, const std::uint32_t& value);
void rsp_set_lane7(RspVectorState* st, RspVector& vd, const std::uint32_t& value);
void rsp_store_double_low(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_double_high(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_long_high(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_quad(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane7(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane6(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane5(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane4(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane3(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane2(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane1(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);
void rsp_store_short_lane0(RspVectorState* st, const RspVector& vs, const std::uint32_t& base, std::int32_t offset);

// Arithmetic: vd = op(vs, vt with the routine's element selector applied).
#define ZOVI_RSP_VECTOR_OP(name) \
    void name(RspVectorState* st, RspVector& vd, const RspVector& vs, const RspVector& vt)
ZOVI_RSP_VECTOR_OP(rsp_vand_lane7);
ZOVI_RSP_VECTOR_OP(rsp_vand_lane6);
ZOVI_RSP_VECTOR_OP(rsp_vand_lane5);
ZOVI_RSP_VECTOR_OP(rsp_vand_lane4);
ZOVI_RSP_VECTOR_OP(rsp_vxor);
ZOVI_RSP_VECTOR_OP(rsp_clip_low_lane7);
ZOVI_RSP_VECTOR_OP(rsp_clip_low_lane4);
ZOVI_RSP_VECTOR_OP(rsp_select_ge_lane7);
ZOVI_RSP_VECTOR_OP(rsp_select_ge_lane4);
ZOVI_RSP_VECTOR_OP(rsp_mac_fraction_lane7);
ZOVI_RSP_VECTOR_OP(rsp_mac_fraction);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane7);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane6);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane5);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane4);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane3);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane2);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane1);
ZOVI_RSP_VECTOR_OP(rsp_mac_high_lane0);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane5);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane2);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane7);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane6);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane3);
ZOVI_RSP_VECTOR_OP(rsp_mac_mixed_lane0);
ZOVI_RSP_VECTOR_OP(rsp_mul_low_lane5);
ZOVI_RSP_VECTOR_OP(rsp_mul_low_lane2);
ZOVI_RSP_VECTOR_OP(rsp_mul_low_lane0);
ZOVI_RSP_VECTOR_OP(rsp_mul_mixed_lane7);
ZOVI_RSP_VECTOR_OP(rsp_mul_fraction_lane1);
ZOVI_RSP_VECTOR_OP(rsp_mul_fraction_lane0);
#undef ZOVI_RSP_VECTOR_OP

// The operand with its lanes rearranged by element selector e (0-15): 0 and 1 whole vector, 2-3
// quarters, 4-7 halves, 8-15 one element broadcast.
RspVector rsp_select_elements(std::uint32_t e, const RspVector& v);

// Scalar DMEM access at (a + b) mod 4096, big-endian.
std::uint32_t rsp_dmem_read_u16(std::uint32_t a, std::uint32_t b);
std::uint32_t rsp_dmem_read_s16(std::uint32_t a, std::uint32_t b);
void rsp_dmem_write_u16(std::uint32_t a, std::uint32_t b, std::uint32_t value);
std::uint32_t rsp_dmem_read_u32(std::uint32_t a, std::uint32_t b);
void rsp_dmem_write_u32(std::uint32_t a, std::uint32_t b, std::uint32_t value);

// The guest address that a DRAM address given to the RSP names (low 3 bits cleared): from 11 MiB
// up that physical offset itself (the window's backing store), 4 to 7 MiB the game's mapped
// window, anything else a cached-segment address (its offset modulo 8 MiB).
std::uint32_t rsp_normalize_dram_address(std::uint32_t dram_address);
// DMA of length field + 1 bytes between DMEM and guest memory.
void rsp_dma_rdram_to_dmem(std::uint8_t* rdram, std::uint32_t dmem_address, std::uint32_t dram_address,
                           std::uint32_t length_field);
void rsp_dma_dmem_to_rdram(std::uint8_t* rdram, std::uint32_t dmem_address, std::uint32_t dram_address,
                           std::uint32_t length_field);
