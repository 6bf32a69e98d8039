// The operation records that non-control-transfer instructions translate into, and the four tables
// that map instruction ids to them.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "translator/decoder.h"

namespace Zovigen {

// The order matters: is_fpr_kind and is_word_kind test ranges, so float kinds must stay together
// from Fd to FtRaw64 and the three word kinds side by side.
enum class OperandKind : std::uint32_t {
    Rd, Rs, Rt,
    Fd, Fs, Ft,
    FdDouble, FsDouble, FtDouble,
    FdWord, FsWord, FtWord,
    FdHighWord, FsHighWord, FtHighWord,
    FdRaw64, FsRaw64, FtRaw64,
    ImmU16, ImmS16, Sa, Sa32,
    Cop1Condition, Hi, Lo, Zero,
};

// Serves both as the operation of a UnaryOperation and as the conversion applied to an input of a
// binary or branch record. None means the value passes unchanged.
enum class UnaryKind : std::uint32_t {
    None, ToS32, ToU32, ToS64, ToU64, Lui, Mask5, Mask6, ToInt32,
    NegF32, NegF64, AbsF32, AbsF64, SqrtF32, SqrtF64,
    CvtSFromW, CvtWFromS, CvtDFromW, CvtWFromD, CvtDFromS, CvtSFromD, CvtDFromL, CvtLFromD, CvtSFromL, CvtLFromS,
    TruncWFromS, TruncWFromD, TruncLFromS, TruncLFromD,
    RoundWFromS, RoundWFromD, RoundLFromS, RoundLFromD,
    CeilWFromS, CeilWFromD, CeilLFromS, CeilLFromD,
    FloorWFromS, FloorWFromD, FloorLFromS, FloorLFromD,
};

// Shared by arithmetic, comparisons and loads; BranchOperation uses the comparisons from here too.
enum class BinaryKind : std::uint32_t {
    Add32, Sub32, Add64, Sub64,
    AddF32, AddF64, SubF32, SubF64, MulF32, MulF64, DivF32, DivF64,
    And, Or, Nor, Xor,
    Sll32, Sll64, Srl32, Srl64, Sra32, Sra64,
    Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    EqualF32, LessF32, LessEqualF32,
    EqualF64, LessF64, LessEqualF64,
    Load64, Load32, Load32U, Load16, Load16U, Load8, Load8U,
    LoadLeft64, LoadRight64, LoadLeft32, LoadRight32,
    True, False,
};

enum class StoreKind : std::uint32_t {
    Store64, StoreLeft64, StoreRight64, Store32, StoreLeft32, StoreRight32, Store16, Store8, StoreF64, StoreF32,
};

struct InstructionOperands {
    int rd = 0, rs = 0, rt = 0;
    int sa = 0;
    int fd = 0, fs = 0, ft = 0;
    int cop1_cs = 0;
    // Raw bits; the operand kind decides how to extend them. 0xFFFF is 65535 as ImmU16 and -1 as
    // ImmS16.
    std::uint16_t imm16 = 0;
    bool reloc_tag_as_reference = false;
    std::uint8_t reloc_type = 0;
    std::uint32_t reloc_section_index = 0;
    std::uint32_t reloc_target_section_offset = 0;
};

// input_transforms[i] belongs to inputs[i] and applies before the operation. Records are built
// with positional braces, so reordering fields means changing the helpers that fill them.
struct BinaryOperation {
    BinaryKind type;
    OperandKind output;
    UnaryKind input_transforms[2];
    OperandKind inputs[2];
    bool check_fr;
    bool check_nan;
};

struct UnaryOperation {
    UnaryKind type;
    OperandKind output;
    OperandKind input;
    bool check_fr;
    bool check_nan;
};

// Holds no address operands and no check flags, only what is written and how wide.
struct StoreOperation {
    StoreKind type;
    OperandKind value_input;
};

// Describes the condition and its side effects; the branch target isn't part of the record.
struct BranchOperation {
    BinaryKind comparison;
    UnaryKind input_transforms[2];
    OperandKind inputs[2];
    bool link;
    bool likely;
};

using InstrId = vr4300::InstrId;

const std::unordered_map<InstrId, BinaryOperation>& binary_operations();
const std::unordered_map<InstrId, UnaryOperation>& unary_operations();
const std::unordered_map<InstrId, BranchOperation>& branch_operations();
const std::unordered_map<InstrId, StoreOperation>& store_operations();

// Kind groups shared by the driver and the generators.
inline bool is_fpr_kind(OperandKind k) { return k >= OperandKind::Fd && k <= OperandKind::FtRaw64; }
// The high-word kinds fall outside this range, although they count as float register kinds.
inline bool is_word_kind(OperandKind k) { return k >= OperandKind::FdWord && k <= OperandKind::FtWord; }
// Lists its members one by one, so a new immediate kind has to be added here by hand.
inline bool is_immediate_kind(OperandKind k) {
    return k == OperandKind::ImmU16 || k == OperandKind::ImmS16 || k == OperandKind::Sa || k == OperandKind::Sa32;
}

}  // namespace Zovigen
