// Encoders for the few instruction forms the tests assemble by hand.
#pragma once

#include <cstdint>

namespace mips_encode {

// Packs the register-form fields with the top six opcode bits left at zero, so funct alone selects
// the operation. No argument is masked: a register or shift amount above 31 would spill into the
// neighbouring field. For example addu(2, 4, 5) gives 4 << 21, 5 << 16, 2 << 11 and 0x21, which is
// 0x00851021.
constexpr std::uint32_t r_type(unsigned funct, unsigned rd, unsigned rs, unsigned rt, unsigned sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask stops a negative immediate from setting the register and opcode bits above it.
// addiu(29, 29, -8) keeps 0xFFF8 and becomes 0x27BDFFF8. A value wider than 16 bits loses its
// upper bits without an error.
constexpr std::uint32_t i_type(unsigned op, unsigned rt, unsigned rs, std::int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}
// Branch from `at` to `target`.
constexpr std::uint32_t branch(unsigned op, unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) {
    // The offset counts instructions from the delay slot at `at` + 4. The unsigned difference
    // wraps for a backward branch, and the signed cast makes the shift keep its sign: from 0x1010
    // to 0x1000 the difference is -20, stored as -5 or 0xFFFB. The two registers swap places here
    // because i_type takes rt first.
    return i_type(op, rt, rs, static_cast<std::int32_t>(target - at - 4) >> 2);
}
// Only 26 bits of the word address fit, so the top four address bits are dropped and the processor
// supplies them from the delay slot's address. The target must therefore share that 256 MiB
// region. jal(0x80001000) becomes 0x0C000400.
constexpr std::uint32_t jump(unsigned op, std::uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFFu); }

constexpr std::uint32_t nop = 0;
constexpr std::uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x21, rd, rs, rt); }
constexpr std::uint32_t subu(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x23, rd, rs, rt); }
// The trailing underscore is needed because `or` is an operator token in C++; break_ has one
// because `break` is a keyword.
constexpr std::uint32_t or_(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x25, rd, rs, rt); }
// Constant shifts read their source from rt and leave the rs field zero, so the source must not be
// passed as rs.
constexpr std::uint32_t sll(unsigned rd, unsigned rt, unsigned sa) { return r_type(0x00, rd, 0, rt, sa); }
constexpr std::uint32_t srl(unsigned rd, unsigned rt, unsigned sa) { return r_type(0x02, rd, 0, rt, sa); }
constexpr std::uint32_t sra(unsigned rd, unsigned rt, unsigned sa) { return r_type(0x03, rd, 0, rt, sa); }
// The amount comes from a register here; arguments follow assembly order, value before amount, and
// are reordered for r_type.
constexpr std::uint32_t srav(unsigned rd, unsigned rt, unsigned rs) { return r_type(0x07, rd, rs, rt); }
// The processor adds 32 to the encoded amount, so sa = 0 shifts by 32 and sa = 31 by 63.
constexpr std::uint32_t dsra32(unsigned rd, unsigned rt, unsigned sa) { return r_type(0x3F, rd, 0, rt, sa); }
constexpr std::uint32_t mfhi(unsigned rd) { return r_type(0x10, rd, 0, 0); }
constexpr std::uint32_t mflo(unsigned rd) { return r_type(0x12, rd, 0, 0); }
// Multiplies and divides leave rd zero because their results go to HI and LO, which mfhi and mflo
// read back.
constexpr std::uint32_t multu(unsigned rs, unsigned rt) { return r_type(0x19, 0, rs, rt); }
constexpr std::uint32_t div(unsigned rs, unsigned rt) { return r_type(0x1A, 0, rs, rt); }
constexpr std::uint32_t divu(unsigned rs, unsigned rt) { return r_type(0x1B, 0, rs, rt); }
constexpr std::uint32_t dmultu(unsigned rs, unsigned rt) { return r_type(0x1D, 0, rs, rt); }
constexpr std::uint32_t ddiv(unsigned rs, unsigned rt) { return r_type(0x1E, 0, rs, rt); }
constexpr std::uint32_t slt(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x2A, rd, rs, rt); }
constexpr std::uint32_t sltu(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x2B, rd, rs, rt); }
constexpr std::uint32_t nor(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x27, rd, rs, rt); }
constexpr std::uint32_t jr(unsigned rs) { return r_type(0x08, 0, rs, 0); }
// The link register comes first and must be given explicitly; 31 is the usual return address
// register.
constexpr std::uint32_t jalr(unsigned rd, unsigned rs) { return r_type(0x09, rd, rs, 0); }
constexpr std::uint32_t syscall = 0x0000000C;
constexpr std::uint32_t break_ = 0x0000000D;
constexpr std::uint32_t teq(unsigned rs, unsigned rt) { return r_type(0x34, 0, rs, rt); }
constexpr std::uint32_t sync = 0x0000000F;
constexpr std::uint32_t mult(unsigned rs, unsigned rt) { return r_type(0x18, 0, rs, rt); }
constexpr std::uint32_t addiu(unsigned rt, unsigned rs, std::int32_t imm) { return i_type(0x09, rt, rs, imm); }
// The unsigned parameter lets upper halves such as 0x8000 be passed directly, without a negative
// number.
constexpr std::uint32_t lui(unsigned rt, std::uint16_t imm) { return i_type(0x0F, rt, 0, imm); }
// Loads and stores take arguments in assembly order, and base lands in the rs field. The processor
// sign-extends the offset, so it must lie between -32768 and 32767.
constexpr std::uint32_t lw(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x23, rt, base, offset); }
constexpr std::uint32_t lh(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x21, rt, base, offset); }
constexpr std::uint32_t lhu(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x25, rt, base, offset); }
constexpr std::uint32_t lb(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x20, rt, base, offset); }
constexpr std::uint32_t lbu(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x24, rt, base, offset); }
constexpr std::uint32_t lwl(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x22, rt, base, offset); }
constexpr std::uint32_t lwr(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x26, rt, base, offset); }
constexpr std::uint32_t swl(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x2A, rt, base, offset); }
constexpr std::uint32_t swr(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x2E, rt, base, offset); }
constexpr std::uint32_t sb(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x28, rt, base, offset); }
constexpr std::uint32_t sh(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x29, rt, base, offset); }
constexpr std::uint32_t ld(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x37, rt, base, offset); }
constexpr std::uint32_t sd(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x3F, rt, base, offset); }
constexpr std::uint32_t swc1(unsigned ft, std::int32_t offset, unsigned base) { return i_type(0x39, ft, base, offset); }
constexpr std::uint32_t mfc1(unsigned rt, unsigned fs) { return (0x11u << 26) | (rt << 16) | (fs << 11); }
constexpr std::uint32_t sltiu(unsigned rt, unsigned rs, std::int32_t imm) { return i_type(0x0B, rt, rs, imm); }
constexpr std::uint32_t sw(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x2B, rt, base, offset); }
constexpr std::uint32_t mfc0(unsigned rt, unsigned rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
// The 4 in the rs field is what tells this move to the coprocessor from mfc0, which has zero
// there.
constexpr std::uint32_t mtc0(unsigned rt, unsigned rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr std::uint32_t cfc1(unsigned rt, unsigned cs) { return (0x11u << 26) | (2u << 21) | (rt << 16) | (cs << 11); }
constexpr std::uint32_t ctc1(unsigned rt, unsigned cs) { return (0x11u << 26) | (6u << 21) | (rt << 16) | (cs << 11); }
// The 17 in the format field selects double precision; the single precision encoders below use 16.
constexpr std::uint32_t trunc_l_d(unsigned fd, unsigned fs) { return (0x11u << 26) | (17u << 21) | (fs << 11) | (fd << 6) | 0x09; }
// A compare writes a condition flag instead of a register, so bits 6 to 10 stay zero, which
// selects flag 0.
constexpr std::uint32_t c_un_s(unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | 0x31; }
constexpr std::uint32_t c_ult_s(unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | 0x35; }
constexpr std::uint32_t add_s(unsigned fd, unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6); }
// Serves operations with one source, so the ft field stays zero.
constexpr std::uint32_t cop1_s(unsigned funct, unsigned fd, unsigned fs) { return (0x11u << 26) | (16u << 21) | (fs << 11) | (fd << 6) | funct; }
constexpr std::uint32_t round_w_s(unsigned fd, unsigned fs) { return cop1_s(12, fd, fs); }
constexpr std::uint32_t trunc_w_s(unsigned fd, unsigned fs) { return cop1_s(13, fd, fs); }
constexpr std::uint32_t ceil_w_s(unsigned fd, unsigned fs) { return cop1_s(14, fd, fs); }
constexpr std::uint32_t floor_w_s(unsigned fd, unsigned fs) { return cop1_s(15, fd, fs); }
// Unlike the four conversions above, which fix their rounding in the function code, this one
// rounds by the current mode in the FCSR.
constexpr std::uint32_t cvt_w_s(unsigned fd, unsigned fs) { return cop1_s(36, fd, fs); }
constexpr std::uint32_t lwc1(unsigned ft, std::int32_t offset, unsigned base) { return i_type(0x31, ft, base, offset); }
constexpr std::uint32_t mtc1(unsigned rt, unsigned fs) { return (0x11u << 26) | (4u << 21) | (rt << 16) | (fs << 11); }
constexpr std::uint32_t beq(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x04, rs, rt, at, target); }
constexpr std::uint32_t bne(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x05, rs, rt, at, target); }
// This likely form skips its delay slot when the branch is not taken, unlike beq and bne.
constexpr std::uint32_t beql(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x14, rs, rt, at, target); }
constexpr std::uint32_t j(std::uint32_t target) { return jump(0x02, target); }
constexpr std::uint32_t jal(std::uint32_t target) { return jump(0x03, target); }

}  // namespace mips_encode
