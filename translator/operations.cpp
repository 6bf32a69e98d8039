/*
 * Builds the four lookup tables that say, for each listed MIPS instruction id, which operation it
 * performs and on which operands. Small helpers fill the records of three tables, one builder
 * makes each table, and each public accessor builds its table on first use and returns the same
 * one from then on. The records compute nothing themselves; they describe the work for whoever
 * looks them up. An id that isn't listed has no entry, so a lookup must allow for a miss.
 */
#include "translator/operations.h"

namespace Zovigen {

namespace {

using I = InstrId;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// Takes the operands before the transforms, although the record stores the transforms first; the
// braces must follow the field order of BinaryOperation. By default no input is converted and both
// checks are off.
BinaryOperation bin(B kind, O out, O in0, O in1, U t0 = U::None, U t1 = U::None, bool fr = false, bool nan = false) {
    return BinaryOperation{kind, out, {t0, t1}, {in0, in1}, fr, nan};
}
UnaryOperation un(U kind, O out, O in, bool fr = false, bool nan = false) { return UnaryOperation{kind, out, in, fr, nan}; }
// Only the first input can carry a transform. That is enough here, since branches that need one
// compare a register with zero.
BranchOperation br(B kind, O in0, O in1, U t0, bool link, bool likely) {
    return BranchOperation{kind, {t0, U::None}, {in0, in1}, link, likely};
}

std::unordered_map<InstrId, BinaryOperation> make_binary() {
    std::unordered_map<InstrId, BinaryOperation> t;
    // Both ids get the same record, so nothing in it tells the trapping add from addu. The same
    // holds for the pairs below.
    for (I id : {I::addu, I::add}) t.emplace(id, bin(B::Add32, O::Rd, O::Rs, O::Rt));
    // negu is subu with register zero in rs, so 0 - rt comes out of the same record.
    for (I id : {I::negu, I::subu, I::sub}) t.emplace(id, bin(B::Sub32, O::Rd, O::Rs, O::Rt));
    for (I id : {I::daddu, I::dadd}) t.emplace(id, bin(B::Add64, O::Rd, O::Rs, O::Rt));
    for (I id : {I::dsubu, I::dsub}) t.emplace(id, bin(B::Sub64, O::Rd, O::Rs, O::Rt));
    // Immediate forms write rt instead of rd, and arithmetic ones sign-extend: an immediate of
    // 0xFFFF adds -1.
    for (I id : {I::addi, I::addiu}) t.emplace(id, bin(B::Add32, O::Rt, O::Rs, O::ImmS16));
    for (I id : {I::daddi, I::daddiu}) t.emplace(id, bin(B::Add64, O::Rt, O::Rs, O::ImmS16));
    t.emplace(I::and_, bin(B::And, O::Rd, O::Rs, O::Rt));
    t.emplace(I::or_, bin(B::Or, O::Rd, O::Rs, O::Rt));
    t.emplace(I::nor, bin(B::Nor, O::Rd, O::Rs, O::Rt));
    t.emplace(I::xor_, bin(B::Xor, O::Rd, O::Rs, O::Rt));
    // Logical immediates are zero-extended instead: andi with 0xFFFF keeps the low 16 bits and
    // clears the rest.
    t.emplace(I::andi, bin(B::And, O::Rt, O::Rs, O::ImmU16));
    t.emplace(I::ori, bin(B::Or, O::Rt, O::Rs, O::ImmU16));
    t.emplace(I::xori, bin(B::Xor, O::Rt, O::Rs, O::ImmU16));
    // Variable shifts take the value from rt and the amount from rs, the reverse of the operand
    // order above. The mask keeps the amount in range: 33 becomes 1 for a 32-bit shift and stays
    // 33 for a 64-bit one.
    t.emplace(I::sllv, bin(B::Sll32, O::Rd, O::Rt, O::Rs, U::None, U::Mask5));
    t.emplace(I::dsllv, bin(B::Sll64, O::Rd, O::Rt, O::Rs, U::None, U::Mask6));
    // Registers hold 32-bit values sign-extended, so the upper half must be cut off first.
    // 0xFFFFFFFF80000000 becomes 0x80000000, and shifting by 4 gives 0x08000000 with zeros coming
    // in from the left.
    t.emplace(I::srlv, bin(B::Srl32, O::Rd, O::Rt, O::Rs, U::ToU32, U::Mask5));
    t.emplace(I::dsrlv, bin(B::Srl64, O::Rd, O::Rt, O::Rs, U::ToU64, U::Mask6));
    // The input is made signed at 64 bits even for the 32-bit shift, so the upper half of the
    // register is still there when the shift happens.
    t.emplace(I::srav, bin(B::Sra32, O::Rd, O::Rt, O::Rs, U::ToS64, U::Mask5));
    t.emplace(I::dsrav, bin(B::Sra64, O::Rd, O::Rt, O::Rs, U::ToS64, U::Mask6));
    // Constant amounts come from a 5-bit field, so they need no mask.
    t.emplace(I::sll, bin(B::Sll32, O::Rd, O::Rt, O::Sa));
    t.emplace(I::dsll, bin(B::Sll64, O::Rd, O::Rt, O::Sa));
    // The Sa32 forms reach amounts from 32 to 63, which the 5-bit field can't hold: a field of 4
    // means a shift by 36.
    t.emplace(I::dsll32, bin(B::Sll64, O::Rd, O::Rt, O::Sa32));
    t.emplace(I::srl, bin(B::Srl32, O::Rd, O::Rt, O::Sa, U::ToU32));
    t.emplace(I::dsrl, bin(B::Srl64, O::Rd, O::Rt, O::Sa, U::ToU64));
    t.emplace(I::dsrl32, bin(B::Srl64, O::Rd, O::Rt, O::Sa32, U::ToU64));
    t.emplace(I::sra, bin(B::Sra32, O::Rd, O::Rt, O::Sa, U::ToS64));
    t.emplace(I::dsra, bin(B::Sra64, O::Rd, O::Rt, O::Sa, U::ToS64));
    t.emplace(I::dsra32, bin(B::Sra64, O::Rd, O::Rt, O::Sa32, U::ToS64));
    // slt and sltu differ only in these conversions. For an all-ones register and 1, slt sees -1 <
    // 1 and is true, while sltu sees the largest unsigned value and is false.
    t.emplace(I::slt, bin(B::Less, O::Rd, O::Rs, O::Rt, U::ToS64, U::ToS64));
    t.emplace(I::sltu, bin(B::Less, O::Rd, O::Rs, O::Rt, U::ToU64, U::ToU64));
    t.emplace(I::slti, bin(B::Less, O::Rt, O::Rs, O::ImmS16, U::ToS64));
    // MIPS sign-extends this immediate and then compares unsigned, so 0xFFFF stands for the
    // largest 64-bit value. That is why the operand is ImmS16 next to a ToU64 input.
    t.emplace(I::sltiu, bin(B::Less, O::Rt, O::Rs, O::ImmS16, U::ToU64));
    const std::pair<I, B> float_ops[] = {
        {I::add_s, B::AddF32}, {I::sub_s, B::SubF32}, {I::mul_s, B::MulF32}, {I::div_s, B::DivF32},
        {I::add_d, B::AddF64}, {I::sub_d, B::SubF64}, {I::mul_d, B::MulF64}, {I::div_d, B::DivF64}};
    for (auto [id, kind] : float_ops) {
        // Relies on the order of InstrId: the double ids in this list must come at or after add_d
        // and the single ones before it, or the wrong register kinds are chosen.
        const bool dbl = id >= I::add_d;
        t.emplace(id, bin(kind, dbl ? O::FdDouble : O::Fd, dbl ? O::FsDouble : O::Fs, dbl ? O::FtDouble : O::Ft,
                          U::None, U::None, true, true));
    }
    // The sixteen conditions of each format collapse into four kinds, with ordered, unordered and
    // signalling spellings sharing one.
    const std::pair<I, B> compares[] = {
        {I::c_eq_s, B::EqualF32}, {I::c_seq_s, B::EqualF32}, {I::c_ueq_s, B::EqualF32}, {I::c_ngl_s, B::EqualF32},
        {I::c_olt_s, B::LessF32}, {I::c_lt_s, B::LessF32}, {I::c_ult_s, B::LessF32}, {I::c_nge_s, B::LessF32},
        {I::c_ole_s, B::LessEqualF32}, {I::c_le_s, B::LessEqualF32}, {I::c_ule_s, B::LessEqualF32},
        {I::c_ngt_s, B::LessEqualF32}, {I::c_f_s, B::False}, {I::c_sf_s, B::False}, {I::c_un_s, B::False},
        {I::c_ngle_s, B::False},
        {I::c_eq_d, B::EqualF64}, {I::c_seq_d, B::EqualF64}, {I::c_ueq_d, B::EqualF64}, {I::c_ngl_d, B::EqualF64},
        {I::c_olt_d, B::LessF64}, {I::c_lt_d, B::LessF64}, {I::c_ult_d, B::LessF64}, {I::c_nge_d, B::LessF64},
        {I::c_ole_d, B::LessEqualF64}, {I::c_le_d, B::LessEqualF64}, {I::c_ule_d, B::LessEqualF64},
        {I::c_ngt_d, B::LessEqualF64}, {I::c_f_d, B::False}, {I::c_sf_d, B::False}, {I::c_un_d, B::False},
        {I::c_ngle_d, B::False}};
    for (auto [id, kind] : compares) {
        // Also depends on enum order: c_f_d must come before the other double compares and after
        // the single ones.
        const bool dbl = id >= I::c_f_d;
        // The result goes to the condition flag that the bc1 branches read, not to a float
        // register, and check_nan stays off.
        t.emplace(id, bin(kind, O::Cop1Condition, dbl ? O::FsDouble : O::Fs, dbl ? O::FtDouble : O::Ft, U::None,
                          U::None, true, false));
    }
    // A load fits the binary shape because its address is base plus signed offset. The left and
    // right forms replace only part of rt, so for them the output register's old value matters as
    // well, though it isn't listed as an input.
    const std::pair<I, B> loads[] = {
        {I::ld, B::Load64}, {I::lw, B::Load32}, {I::lwu, B::Load32U}, {I::lh, B::Load16}, {I::lhu, B::Load16U},
        {I::lb, B::Load8}, {I::lbu, B::Load8U}, {I::ldl, B::LoadLeft64}, {I::ldr, B::LoadRight64},
        {I::lwl, B::LoadLeft32}, {I::lwr, B::LoadRight32}};
    for (auto [id, kind] : loads) t.emplace(id, bin(kind, O::Rt, O::Rs, O::ImmS16));
    // Float loads move raw bits with the integer load kinds, so no number conversion takes place.
    t.emplace(I::lwc1, bin(B::Load32, O::FtWord, O::Rs, O::ImmS16));
    t.emplace(I::ldc1, bin(B::Load64, O::FtRaw64, O::Rs, O::ImmS16, U::None, U::None, true, false));
    return t;
}

std::unordered_map<InstrId, UnaryOperation> make_unary() {
    std::unordered_map<InstrId, UnaryOperation> t;
    // The immediate goes to the upper half of the word: 0x1234 gives 0x12340000.
    t.emplace(I::lui, un(U::Lui, O::Rt, O::ImmU16));
    t.emplace(I::mthi, un(U::None, O::Hi, O::Rs));
    t.emplace(I::mtlo, un(U::None, O::Lo, O::Rs));
    t.emplace(I::mfhi, un(U::None, O::Rd, O::Hi));
    t.emplace(I::mflo, un(U::None, O::Rd, O::Lo));
    // Operands are listed output first, so mtc1 writes fs from rt and mfc1 below goes the other
    // way.
    t.emplace(I::mtc1, un(U::None, O::FsWord, O::Rt));
    // The word must be sign-extended on its way into a 64-bit register: 0x80000000 becomes
    // 0xFFFFFFFF80000000. dmfc1 fills the whole register and needs no conversion.
    t.emplace(I::mfc1, un(U::ToInt32, O::Rt, O::FsWord));
    t.emplace(I::dmtc1, un(U::None, O::FsRaw64, O::Rt));
    t.emplace(I::dmfc1, un(U::None, O::Rt, O::FsRaw64));
    // A move copies its operand unchanged, so check_nan is left off, unlike for the arithmetic
    // below.
    t.emplace(I::mov_s, un(U::None, O::Fd, O::Fs, true));
    t.emplace(I::mov_d, un(U::None, O::FdDouble, O::FsDouble, true));
    t.emplace(I::neg_s, un(U::NegF32, O::Fd, O::Fs, true, true));
    t.emplace(I::abs_s, un(U::AbsF32, O::Fd, O::Fs, true, true));
    t.emplace(I::sqrt_s, un(U::SqrtF32, O::Fd, O::Fs, true, true));
    t.emplace(I::neg_d, un(U::NegF64, O::FdDouble, O::FsDouble, true, true));
    t.emplace(I::abs_d, un(U::AbsF64, O::FdDouble, O::FsDouble, true, true));
    t.emplace(I::sqrt_d, un(U::SqrtF64, O::FdDouble, O::FsDouble, true, true));
    // The source is an integer held in a float register, so it is read as a raw word; a word can't
    // be a NaN, and check_nan stays off.
    t.emplace(I::cvt_s_w, un(U::CvtSFromW, O::Fd, O::FsWord, true));
    t.emplace(I::cvt_d_w, un(U::CvtDFromW, O::FdDouble, O::FsWord, true));
    t.emplace(I::cvt_w_s, un(U::CvtWFromS, O::FdWord, O::Fs, true));
    t.emplace(I::cvt_w_d, un(U::CvtWFromD, O::FdWord, O::FsDouble, true));
    t.emplace(I::cvt_d_s, un(U::CvtDFromS, O::FdDouble, O::Fs, true, true));
    t.emplace(I::cvt_s_d, un(U::CvtSFromD, O::Fd, O::FsDouble, true, true));
    t.emplace(I::cvt_d_l, un(U::CvtDFromL, O::FdDouble, O::FsRaw64, true));
    t.emplace(I::cvt_s_l, un(U::CvtSFromL, O::Fd, O::FsRaw64, true));
    t.emplace(I::cvt_l_d, un(U::CvtLFromD, O::FdRaw64, O::FsDouble, true, true));
    t.emplace(I::cvt_l_s, un(U::CvtLFromS, O::FdRaw64, O::Fs, true, true));
    // These fix the rounding in the instruction, while cvt_w follows the current rounding mode.
    // For -1.5, trunc and ceil give -1 and floor gives -2; round goes to the nearest even value,
    // also -2.
    t.emplace(I::trunc_w_s, un(U::TruncWFromS, O::FdWord, O::Fs, true));
    t.emplace(I::round_w_s, un(U::RoundWFromS, O::FdWord, O::Fs, true));
    t.emplace(I::ceil_w_s, un(U::CeilWFromS, O::FdWord, O::Fs, true));
    t.emplace(I::floor_w_s, un(U::FloorWFromS, O::FdWord, O::Fs, true));
    t.emplace(I::trunc_w_d, un(U::TruncWFromD, O::FdWord, O::FsDouble, true));
    t.emplace(I::round_w_d, un(U::RoundWFromD, O::FdWord, O::FsDouble, true));
    t.emplace(I::ceil_w_d, un(U::CeilWFromD, O::FdWord, O::FsDouble, true));
    t.emplace(I::floor_w_d, un(U::FloorWFromD, O::FdWord, O::FsDouble, true));
    return t;
}

std::unordered_map<InstrId, BranchOperation> make_branch() {
    std::unordered_map<InstrId, BranchOperation> t;
    // Each branch has a likely twin that differs only in the last flag. In MIPS a likely branch
    // runs its delay slot only when it is taken.
    t.emplace(I::beq, br(B::Equal, O::Rs, O::Rt, U::None, false, false));
    t.emplace(I::beql, br(B::Equal, O::Rs, O::Rt, U::None, false, true));
    t.emplace(I::bne, br(B::NotEqual, O::Rs, O::Rt, U::None, false, false));
    t.emplace(I::bnel, br(B::NotEqual, O::Rs, O::Rt, U::None, false, true));
    // Sign tests need the signed view: as an unsigned value, a register would always be at least
    // zero.
    t.emplace(I::bgez, br(B::GreaterEqual, O::Rs, O::Zero, U::ToS64, false, false));
    t.emplace(I::bgezl, br(B::GreaterEqual, O::Rs, O::Zero, U::ToS64, false, true));
    t.emplace(I::bgtz, br(B::Greater, O::Rs, O::Zero, U::ToS64, false, false));
    t.emplace(I::bgtzl, br(B::Greater, O::Rs, O::Zero, U::ToS64, false, true));
    t.emplace(I::blez, br(B::LessEqual, O::Rs, O::Zero, U::ToS64, false, false));
    t.emplace(I::blezl, br(B::LessEqual, O::Rs, O::Zero, U::ToS64, false, true));
    t.emplace(I::bltz, br(B::Less, O::Rs, O::Zero, U::ToS64, false, false));
    t.emplace(I::bltzl, br(B::Less, O::Rs, O::Zero, U::ToS64, false, true));
    // The linking forms also record a return address, which MIPS does whether or not the branch is
    // taken.
    t.emplace(I::bgezal, br(B::GreaterEqual, O::Rs, O::Zero, U::ToS64, true, false));
    t.emplace(I::bgezall, br(B::GreaterEqual, O::Rs, O::Zero, U::ToS64, true, true));
    t.emplace(I::bltzal, br(B::Less, O::Rs, O::Zero, U::ToS64, true, false));
    t.emplace(I::bltzall, br(B::Less, O::Rs, O::Zero, U::ToS64, true, true));
    // False means the condition equals zero and true means it doesn't, so both reuse the integer
    // comparisons.
    t.emplace(I::bc1f, br(B::Equal, O::Cop1Condition, O::Zero, U::None, false, false));
    t.emplace(I::bc1fl, br(B::Equal, O::Cop1Condition, O::Zero, U::None, false, true));
    t.emplace(I::bc1t, br(B::NotEqual, O::Cop1Condition, O::Zero, U::None, false, false));
    t.emplace(I::bc1tl, br(B::NotEqual, O::Cop1Condition, O::Zero, U::None, false, true));
    return t;
}

std::unordered_map<InstrId, StoreOperation> make_store() {
    // A record names only the value to store; the address comes from the same base and offset
    // operands as for loads. Float stores take raw register bits, a word or all 64.
    return {{I::sd, {StoreKind::Store64, O::Rt}},       {I::sdl, {StoreKind::StoreLeft64, O::Rt}},
            {I::sdr, {StoreKind::StoreRight64, O::Rt}}, {I::sw, {StoreKind::Store32, O::Rt}},
            {I::swl, {StoreKind::StoreLeft32, O::Rt}},  {I::swr, {StoreKind::StoreRight32, O::Rt}},
            {I::sh, {StoreKind::Store16, O::Rt}},       {I::sb, {StoreKind::Store8, O::Rt}},
            {I::sdc1, {StoreKind::StoreF64, O::FtRaw64}}, {I::swc1, {StoreKind::StoreF32, O::FtWord}}};
}

}  // namespace

// The static is built once, on the first call, even if several threads arrive together, and the
// reference stays valid until static objects are destroyed at exit. The three accessors below work
// the same way.
const std::unordered_map<InstrId, BinaryOperation>& binary_operations() {
    static const auto table = make_binary();
    return table;
}
const std::unordered_map<InstrId, UnaryOperation>& unary_operations() {
    static const auto table = make_unary();
    return table;
}
const std::unordered_map<InstrId, BranchOperation>& branch_operations() {
    static const auto table = make_branch();
    return table;
}
const std::unordered_map<InstrId, StoreOperation>& store_operations() {
    static const auto table = make_store();
    return table;
}

}  // namespace Zovigen
