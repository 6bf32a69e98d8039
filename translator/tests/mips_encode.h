// Encoders for the few instruction forms the tests assemble by hand.
#pragma once

#include <cstdint>

namespace mips_encode {

constexpr std::uint32_t r_type(unsigned funct, unsigned rd, unsigned rs, unsigned rt, unsigned sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr std::uint32_t i_type(unsigned op, unsigned rt, unsigned rs, std::int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}
// Branch from `at` to `target`.
constexpr std::uint32_t branch(unsigned op, unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) {
    return i_type(op, rt, rs, static_cast<std::int32_t>(target - at - 4) >> 2);
}
constexpr std::uint32_t jump(unsigned op, std::uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFFu); }

constexpr std::uint32_t nop = 0;
constexpr std::uint32_t addu(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x21, rd, rs, rt); }
constexpr std::uint32_t subu(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x23, rd, rs, rt); }
constexpr std::uint32_t or_(unsigned rd, unsigned rs, unsigned rt) { return r_type(0x25, rd, rs, rt); }
constexpr std::uint32_t sll(unsigned rd, unsigned rt, unsigned sa) { return r_type(0x00, rd, 0, rt, sa); }
constexpr std::uint32_t jr(unsigned rs) { return r_type(0x08, 0, rs, 0); }
constexpr std::uint32_t jalr(unsigned rd, unsigned rs) { return r_type(0x09, rd, rs, 0); }
constexpr std::uint32_t syscall = 0x0000000C;
constexpr std::uint32_t break_ = 0x0000000D;
constexpr std::uint32_t teq(unsigned rs, unsigned rt) { return r_type(0x34, 0, rs, rt); }
constexpr std::uint32_t sync = 0x0000000F;
constexpr std::uint32_t mult(unsigned rs, unsigned rt) { return r_type(0x18, 0, rs, rt); }
constexpr std::uint32_t addiu(unsigned rt, unsigned rs, std::int32_t imm) { return i_type(0x09, rt, rs, imm); }
constexpr std::uint32_t lui(unsigned rt, std::uint16_t imm) { return i_type(0x0F, rt, 0, imm); }
constexpr std::uint32_t lw(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x23, rt, base, offset); }
constexpr std::uint32_t sw(unsigned rt, std::int32_t offset, unsigned base) { return i_type(0x2B, rt, base, offset); }
constexpr std::uint32_t mfc0(unsigned rt, unsigned rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
constexpr std::uint32_t mtc0(unsigned rt, unsigned rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr std::uint32_t cfc1(unsigned rt, unsigned cs) { return (0x11u << 26) | (2u << 21) | (rt << 16) | (cs << 11); }
constexpr std::uint32_t ctc1(unsigned rt, unsigned cs) { return (0x11u << 26) | (6u << 21) | (rt << 16) | (cs << 11); }
constexpr std::uint32_t trunc_l_d(unsigned fd, unsigned fs) { return (0x11u << 26) | (17u << 21) | (fs << 11) | (fd << 6) | 0x09; }
constexpr std::uint32_t c_un_s(unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | 0x31; }
constexpr std::uint32_t c_ult_s(unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | 0x35; }
constexpr std::uint32_t add_s(unsigned fd, unsigned fs, unsigned ft) { return (0x11u << 26) | (16u << 21) | (ft << 16) | (fs << 11) | (fd << 6); }
constexpr std::uint32_t lwc1(unsigned ft, std::int32_t offset, unsigned base) { return i_type(0x31, ft, base, offset); }
constexpr std::uint32_t mtc1(unsigned rt, unsigned fs) { return (0x11u << 26) | (4u << 21) | (rt << 16) | (fs << 11); }
constexpr std::uint32_t beq(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x04, rs, rt, at, target); }
constexpr std::uint32_t bne(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x05, rs, rt, at, target); }
constexpr std::uint32_t beql(unsigned rs, unsigned rt, std::uint32_t at, std::uint32_t target) { return branch(0x14, rs, rt, at, target); }
constexpr std::uint32_t j(std::uint32_t target) { return jump(0x02, target); }
constexpr std::uint32_t jal(std::uint32_t target) { return jump(0x03, target); }

}  // namespace mips_encode
