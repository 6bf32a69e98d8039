/*
 * Turns a 32-bit MIPS word into an instruction id and then answers questions about it: branch
 * target, delay slot, registers written and assembly text. Decoding runs once, in the Instruction
 * constructor: decode_word picks the id from the opcode tables and rejects words with stray bits
 * in unused fields, then apply_pseudo may rename it to a pseudo form. Later methods work from the
 * stored id, word and address. Text output goes through form_of, which groups ids by operand
 * layout, and format, which prints each layout. The pseudo switches are process-wide state read
 * during construction, so changing them does not affect instructions that already exist.
 */
#include "translator/decoder.h"

#include <fmt/format.h>

namespace vr4300 {

namespace {

// Expanded from the same list as InstrId, so the entry at position i is the text of the id with
// value i, and adding or moving an instruction in that list keeps both in step.
constexpr const char* kMnemonics[] = {
#define VR4300_TEXT(id, text) text,
    VR4300_INSTRUCTIONS(VR4300_TEXT)
#undef VR4300_TEXT
};

constexpr const char* kGprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                       "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                       "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                       "t8",   "t9", "k0", "k1", "gp", "sp", "s8", "ra"};

using I = InstrId;

// Operand layouts of the text form.
enum class Form {
    // Names give the operands in printed order, which is not the order of the bit fields: RdRtRs
    // prints the shift amount register last, as variable shifts are written.
    None, RdRtSa, RdRtRs, Rs, Jalr, Code20, Break, Rd, RsRt, ZeroRsRt, RdRsRt, RsRtCode, RsRel,
    RsImm, Jump, RsRtRel, Rel, RtRsImm, RtRsHex, RtHex, RtMem, FtMem, CacheMem, RtCop0, RtFs,
    RtCtl, FdFsFt, FdFs, FsFt, MoveRdRs, NotRdRs, NeguRdRt, RsZeroRel
};

// Opcode 0, indexed by the low six bits, eight entries to a row. For example funct 33 is row 4,
// column 1, which is addu.
constexpr I kSpecial[64] = {
    I::sll,  I::invalid, I::srl,  I::sra,  I::sllv,    I::invalid, I::srlv,    I::srav,
    I::jr,   I::jalr,    I::invalid, I::invalid, I::syscall, I::break_, I::invalid, I::sync,
    I::mfhi, I::mthi,    I::mflo, I::mtlo, I::dsllv,   I::invalid, I::dsrlv,   I::dsrav,
    I::mult, I::multu,   I::div,  I::divu, I::dmult,   I::dmultu,  I::ddiv,    I::ddivu,
    I::add,  I::addu,    I::sub,  I::subu, I::and_,    I::or_,     I::xor_,    I::nor,
    I::invalid, I::invalid, I::slt, I::sltu, I::dadd,  I::daddu,   I::dsub,    I::dsubu,
    I::tge,  I::tgeu,    I::tlt,  I::tltu, I::teq,     I::invalid, I::tne,     I::invalid,
    I::dsll, I::invalid, I::dsrl, I::dsra, I::dsll32,  I::invalid, I::dsrl32,  I::dsra32,
};

// Opcode 1, indexed by the rt field, which selects the operation here instead of naming a
// register: 17 gives bgezal.
constexpr I kRegimm[32] = {
    I::bltz,   I::bgez,   I::bltzl,   I::bgezl,   I::invalid, I::invalid, I::invalid, I::invalid,
    I::tgei,   I::tgeiu,  I::tlti,    I::tltiu,   I::teqi,    I::invalid, I::tnei,    I::invalid,
    I::bltzal, I::bgezal, I::bltzall, I::bgezall, I::invalid, I::invalid, I::invalid, I::invalid,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
};

// Indexed by the opcode in the top six bits, so 35 (row 4, column 3) is lw. Opcodes 0, 1, 16, 17
// and 18 are invalid here because decode_word handles them before it consults this table.
constexpr I kNormal[64] = {
    I::invalid, I::invalid, I::j,    I::jal,   I::beq,  I::bne,  I::blez,  I::bgtz,
    I::addi,  I::addiu,  I::slti,  I::sltiu, I::andi,  I::ori,  I::xori,  I::lui,
    I::invalid, I::invalid, I::invalid, I::invalid, I::beql, I::bnel, I::blezl, I::bgtzl,
    I::daddi, I::daddiu, I::ldl,   I::ldr,   I::invalid, I::invalid, I::invalid, I::invalid,
    I::lb,    I::lh,     I::lwl,   I::lw,    I::lbu,   I::lhu,  I::lwr,   I::lwu,
    I::sb,    I::sh,     I::swl,   I::sw,    I::sdl,   I::sdr,  I::swr,   I::cache,
    I::ll,    I::lwc1,   I::lwc2,  I::invalid, I::lld, I::ldc1, I::ldc2,  I::ld,
    I::sc,    I::swc1,   I::swc2,  I::invalid, I::scd, I::sdc1, I::sdc2,  I::sd,
};

// funct -> id for fmt S (index 0) and D (index 1).
I cop1_sd(unsigned funct, bool dbl) {
    // Position is the funct value, so rows must keep their invalid fillers. Conversions start at
    // 32 and the sixteen compares fill 48 to 63. Entry 32 is invalid because it would convert
    // single to single.
    static constexpr I kS[64] = {
        I::add_s, I::sub_s, I::mul_s, I::div_s, I::sqrt_s, I::abs_s, I::mov_s, I::neg_s,
        I::round_l_s, I::trunc_l_s, I::ceil_l_s, I::floor_l_s,
        I::round_w_s, I::trunc_w_s, I::ceil_w_s, I::floor_w_s,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::invalid, I::cvt_d_s, I::invalid, I::invalid, I::cvt_w_s, I::cvt_l_s, I::invalid, I::invalid,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::c_f_s, I::c_un_s, I::c_eq_s, I::c_ueq_s, I::c_olt_s, I::c_ult_s, I::c_ole_s, I::c_ule_s,
        I::c_sf_s, I::c_ngle_s, I::c_seq_s, I::c_ngl_s, I::c_lt_s, I::c_nge_s, I::c_le_s, I::c_ngt_s,
    };
    // Same layout as the single table except for the conversions: here 32 is cvt.s.d and 33,
    // double to double, is invalid.
    static constexpr I kD[64] = {
        I::add_d, I::sub_d, I::mul_d, I::div_d, I::sqrt_d, I::abs_d, I::mov_d, I::neg_d,
        I::round_l_d, I::trunc_l_d, I::ceil_l_d, I::floor_l_d,
        I::round_w_d, I::trunc_w_d, I::ceil_w_d, I::floor_w_d,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::cvt_s_d, I::invalid, I::invalid, I::invalid, I::cvt_w_d, I::cvt_l_d, I::invalid, I::invalid,
        I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid,
        I::c_f_d, I::c_un_d, I::c_eq_d, I::c_ueq_d, I::c_olt_d, I::c_ult_d, I::c_ole_d, I::c_ule_d,
        I::c_sf_d, I::c_ngle_d, I::c_seq_d, I::c_ngl_d, I::c_lt_d, I::c_nge_d, I::c_le_d, I::c_ngt_d,
    };
    return dbl ? kD[funct] : kS[funct];
}

bool is_c_cond(I id) {
    // Relies on the sixteen compares of each format being consecutive in the instruction list. An
    // id inserted between them would be taken for a compare, and moving one out would lose its
    // field check and its print form.
    return (id >= I::c_f_s && id <= I::c_ngt_s) || (id >= I::c_f_d && id <= I::c_ngt_d);
}

// True for operations with one source register, whose ft field must be zero. decode_cop1 uses it
// to validate words and form_of to choose the two-operand layout, so a new unary operation has to
// be added here.
bool is_two_operand_fp(I id) {
    switch (id) {
    case I::sqrt_s: case I::abs_s: case I::mov_s: case I::neg_s:
    case I::sqrt_d: case I::abs_d: case I::mov_d: case I::neg_d:
    case I::cvt_s_w: case I::cvt_d_w: case I::cvt_s_l: case I::cvt_d_l:
    case I::cvt_d_s: case I::cvt_w_s: case I::cvt_l_s: case I::cvt_s_d: case I::cvt_w_d: case I::cvt_l_d:
        return true;
    default:
        // The eight round, trunc, ceil and floor ids of each format are consecutive in the
        // instruction list, which makes the range test valid.
        return (id >= I::round_l_s && id <= I::floor_w_s) || (id >= I::round_l_d && id <= I::floor_w_d);
    }
}

I decode_cop1(std::uint32_t w) {
    const unsigned rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, funct = w & 63u;
    // Register moves use only the rs, rt and fs fields, so bits 0 to 10 must be clear; a word with
    // one of them set is rejected.
    const bool low11_zero = (w & 0x7FFu) == 0;
    switch (rs) {
    case 0: return low11_zero ? I::mfc1 : I::invalid;
    case 1: return low11_zero ? I::dmfc1 : I::invalid;
    case 2: return low11_zero ? I::cfc1 : I::invalid;
    case 4: return low11_zero ? I::mtc1 : I::invalid;
    case 5: return low11_zero ? I::dmtc1 : I::invalid;
    case 6: return low11_zero ? I::ctc1 : I::invalid;
    case 8:
        // The low two bits of rt pick the tested condition and the likely form. Values from 4 up
        // would name a further condition flag and are rejected.
        switch (rt) {
        case 0: return I::bc1f;
        case 1: return I::bc1t;
        case 2: return I::bc1fl;
        case 3: return I::bc1tl;
        default: return I::invalid;
        }
    case 16:
    case 17: {
        // Here rs is the operand format, 16 for single and 17 for double. Example: 0x46020800 has
        // rs 16 and funct 0, giving add.s with fd 0, fs 1 and ft 2.
        I id = cop1_sd(funct, rs == 17);
        if (id == I::invalid) return id;
        // A compare sets a condition flag and has no destination register, so the fd field has to
        // be zero.
        if (is_c_cond(id)) return ((w >> 6) & 31u) == 0 ? id : I::invalid;
        if (is_two_operand_fp(id)) return rt == 0 ? id : I::invalid;
        return id;
    }
    case 20:
    case 21:
        // Formats 20 (32-bit integer) and 21 (64-bit integer) are accepted only as the source of a
        // conversion to single or double; ft is unused and must be zero.
        if (rt != 0) return I::invalid;
        if (funct == 32) return rs == 20 ? I::cvt_s_w : I::cvt_s_l;
        if (funct == 33) return rs == 20 ? I::cvt_d_w : I::cvt_d_l;
        return I::invalid;
    default:
        return I::invalid;
    }
}

// Picks the id by opcode and checks the fields that the chosen instruction does not use. A word
// with stray bits there becomes invalid and is later printed as data. Pseudo forms are not
// produced here, so the tables and checks deal with real instructions only.
I decode_word(std::uint32_t w) {
    const unsigned op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u,
                   sa = (w >> 6) & 31u, funct = w & 63u;
    switch (op) {
    case 0: {
        I id = kSpecial[funct];
        switch (id) {
        case I::sll: case I::srl: case I::sra:
        case I::dsll: case I::dsrl: case I::dsra: case I::dsll32: case I::dsrl32: case I::dsra32:
            // Shifts by a constant take the amount from sa and leave rs unused. The all-zero word
            // passes this check as sll, which apply_pseudo can then turn into nop.
            return rs == 0 ? id : I::invalid;
        case I::sllv: case I::srlv: case I::srav: case I::dsllv: case I::dsrlv: case I::dsrav:
        case I::add: case I::addu: case I::sub: case I::subu: case I::and_: case I::or_:
        case I::xor_: case I::nor: case I::slt: case I::sltu: case I::dadd: case I::daddu:
        case I::dsub: case I::dsubu:
            return sa == 0 ? id : I::invalid;
        case I::jr: return (rt == 0 && rd == 0 && sa == 0) ? id : I::invalid;
        case I::jalr: return (rt == 0 && sa == 0) ? id : I::invalid;
        // The mask covers bits 6 to 25, everything between opcode and funct.
        case I::sync: return (w & 0x03FFFFC0u) == 0 ? id : I::invalid;
        case I::mfhi: case I::mflo: return (rs == 0 && rt == 0 && sa == 0) ? id : I::invalid;
        // The mask covers bits 6 to 20 and leaves out rs, the register being read.
        case I::mthi: case I::mtlo: return (w & 0x001FFFC0u) == 0 ? id : I::invalid;
        case I::mult: case I::multu: case I::div: case I::divu:
        case I::dmult: case I::dmultu: case I::ddiv: case I::ddivu:
            return (rd == 0 && sa == 0) ? id : I::invalid;
        // Syscall, break and the traps arrive here unchecked because their remaining bits hold a
        // free code that format prints. Empty table slots also pass through, as invalid.
        default: return id;
        }
    }
    case 1: return kRegimm[rt];
    case 16:
        switch (rs) {
        case 0: return (w & 0x7FFu) == 0 ? I::mfc0 : I::invalid;
        case 1: return (w & 0x7FFu) == 0 ? I::dmfc0 : I::invalid;
        case 2: return (w & 0x7FFu) == 0 ? I::cfc0 : I::invalid;
        case 4: return (w & 0x7FFu) == 0 ? I::mtc0 : I::invalid;
        case 5: return (w & 0x7FFu) == 0 ? I::dmtc0 : I::invalid;
        case 6: return (w & 0x7FFu) == 0 ? I::ctc0 : I::invalid;
        case 8:
            switch (rt) {
            case 0: return I::bc0f;
            case 1: return I::bc0t;
            case 2: return I::bc0fl;
            case 3: return I::bc0tl;
            default: return I::invalid;
            }
        default:
            // The mask covers bits 6 to 24, so together with rs >= 16 it admits only rs = 16. For
            // example 0x42000018 has rs 16 and funct 24, which is eret.
            if (rs < 16 || (w & 0x01FFFFC0u) != 0) return I::invalid;
            switch (funct) {
            case 1: return I::tlbr;
            case 2: return I::tlbwi;
            case 6: return I::tlbwr;
            case 8: return I::tlbp;
            case 24: return I::eret;
            default: return I::invalid;
            }
        }
    case 17: return decode_cop1(w);
    case 18:
        // Only the register moves are recognised for coprocessor 2, and they use no bits below rd.
        if ((w & 0x7FFu) != 0) return I::invalid;
        switch (rs) {
        case 0: return I::mfc2;
        case 1: return I::dmfc2;
        case 2: return I::cfc2;
        case 4: return I::mtc2;
        case 5: return I::dmtc2;
        case 6: return I::ctc2;
        default: return I::invalid;
        }
    case 6: case 7: case 22: case 23:  // blez, bgtz and their likely forms need rt = 0
        return rt == 0 ? kNormal[op] : I::invalid;
    case 15: return rs == 0 ? I::lui : I::invalid;
    default: return kNormal[op];
    }
}

// Renames an id when its operands match a simpler spelling. The word itself stays untouched, so
// rs(), rt() and the other accessors still return the real fields. Each new pseudo id also needs a
// layout in form_of and, if it branches, an entry in is_branch.
I apply_pseudo(I id, std::uint32_t w) {
    const PseudoConfig& c = pseudo_config();
    if (!c.enabled) return id;
    const unsigned rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    switch (id) {
    case I::sll: return (w == 0 && c.nop) ? I::nop : id;
    case I::beq:
        // Must come before the beqz test, which also matches when both registers are zero. With
        // the b switch off, such a word falls through and becomes beqz if that is enabled.
        if (rs == 0 && rt == 0 && c.b) return I::b;
        return (rt == 0 && c.beqz) ? I::beqz : id;
    case I::bne: return (rt == 0 && c.bnez) ? I::bnez : id;
    // Matches only when the second source is zero; with zero in rs and a real register in rt the
    // original id is kept.
    case I::or_: case I::addu: case I::daddu: return (rt == 0 && c.move) ? I::move : id;
    case I::nor: return (rt == 0 && c.not_) ? I::not_ : id;
    case I::bgezal: return (rs == 0 && c.bal) ? I::bal : id;
    case I::subu: return (rs == 0 && c.negu) ? I::negu : id;
    default: return id;
    }
}

Form form_of(I id) {
    switch (id) {
    case I::nop: case I::tlbr: case I::tlbwi: case I::tlbwr: case I::tlbp: case I::eret: case I::sync:
        return Form::None;
    case I::sll: case I::srl: case I::sra: case I::dsll: case I::dsrl: case I::dsra:
    case I::dsll32: case I::dsrl32: case I::dsra32:
        return Form::RdRtSa;
    case I::sllv: case I::srlv: case I::srav: case I::dsllv: case I::dsrlv: case I::dsrav:
        return Form::RdRtRs;
    case I::jr: case I::mthi: case I::mtlo: return Form::Rs;
    case I::jalr: return Form::Jalr;
    case I::syscall: return Form::Code20;
    case I::break_: return Form::Break;
    case I::mfhi: case I::mflo: return Form::Rd;
    case I::mult: case I::multu: case I::dmult: case I::dmultu: return Form::RsRt;
    case I::div: case I::divu: case I::ddiv: case I::ddivu: return Form::ZeroRsRt;
    case I::tge: case I::tgeu: case I::tlt: case I::tltu: case I::teq: case I::tne: return Form::RsRtCode;
    case I::bltz: case I::bgez: case I::bltzl: case I::bgezl: case I::bltzal: case I::bgezal:
    case I::bltzall: case I::bgezall: case I::blez: case I::bgtz: case I::blezl: case I::bgtzl:
    case I::beqz: case I::bnez:
        return Form::RsRel;
    case I::tgei: case I::tgeiu: case I::tlti: case I::tltiu: case I::teqi: case I::tnei: return Form::RsImm;
    case I::j: case I::jal: return Form::Jump;
    case I::beq: case I::bne: case I::beql: case I::bnel: return Form::RsRtRel;
    case I::b: case I::bal: case I::bc0f: case I::bc0t: case I::bc0fl: case I::bc0tl:
    case I::bc1f: case I::bc1t: case I::bc1fl: case I::bc1tl:
        return Form::Rel;
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::daddi: case I::daddiu:
        return Form::RtRsImm;
    case I::andi: case I::ori: case I::xori: return Form::RtRsHex;
    case I::lui: return Form::RtHex;
    case I::ldl: case I::ldr: case I::lb: case I::lh: case I::lwl: case I::lw: case I::lbu: case I::lhu:
    case I::lwr: case I::lwu: case I::sb: case I::sh: case I::swl: case I::sw: case I::sdl: case I::sdr:
    case I::swr: case I::ll: case I::lld: case I::ld: case I::sc: case I::scd: case I::sd:
        return Form::RtMem;
    case I::lwc1: case I::ldc1: case I::swc1: case I::sdc1: return Form::FtMem;
    case I::lwc2: case I::ldc2: case I::swc2: case I::sdc2: return Form::FtMem;
    case I::cache: return Form::CacheMem;
    case I::mfc0: case I::dmfc0: case I::cfc0: case I::mtc0: case I::dmtc0: case I::ctc0:
    case I::mfc2: case I::dmfc2: case I::cfc2: case I::mtc2: case I::dmtc2: case I::ctc2:
        return Form::RtCop0;
    case I::mfc1: case I::dmfc1: case I::mtc1: case I::dmtc1: return Form::RtFs;
    case I::cfc1: case I::ctc1: return Form::RtCtl;
    case I::move: return Form::MoveRdRs;
    case I::not_: return Form::NotRdRs;
    case I::negu: return Form::NeguRdRt;
    default:
        // Order matters: the compares and unary operations also lie between add_s and cvt_d_l, so
        // they must be picked out before that range is read as three-operand arithmetic. What is
        // left after it takes the integer rd, rs, rt layout.
        if (is_c_cond(id)) return Form::FsFt;
        if (is_two_operand_fp(id)) return Form::FdFs;
        if (id >= I::add_s && id <= I::cvt_d_l) return Form::FdFsFt;
        return Form::RdRsRt;
    }
}

}  // namespace

const char* mnemonic(InstrId id) {
    auto i = static_cast<std::size_t>(id);
    // The bound also covers InstrId::count, which has a value but no text.
    return i < std::size(kMnemonics) ? kMnemonics[i] : "invalid";
}

// Masking to five bits keeps the lookup inside the 32 names, so 33 gives the same name as 1.
const char* gpr_name(unsigned r) { return kGprNames[r & 31u]; }

PseudoConfig& pseudo_config() {
    // Built on first use, so it is ready even for code that runs during static initialisation.
    // Callers get a reference to the one shared object, and nothing locks it.
    static PseudoConfig config;
    return config;
}

Instruction::Instruction(std::uint32_t word, std::uint32_t vram)
    : word_(word), vram_(vram), id_(apply_pseudo(decode_word(word), word)) {}

// Lists the pseudo branches next to the real ones because apply_pseudo replaces the id; without
// them a beq renamed to beqz would lose its target and its delay slot. Jumps are left out since
// their targets are computed differently.
bool Instruction::is_branch() const {
    switch (id_) {
    case I::beq: case I::bne: case I::blez: case I::bgtz: case I::beql: case I::bnel: case I::blezl:
    case I::bgtzl: case I::bltz: case I::bgez: case I::bltzl: case I::bgezl: case I::bltzal:
    case I::bgezal: case I::bltzall: case I::bgezall: case I::bc0f: case I::bc0t: case I::bc0fl:
    case I::bc0tl: case I::bc1f: case I::bc1t: case I::bc1fl: case I::bc1tl: case I::b: case I::beqz:
    case I::bnez: case I::bal:
        return true;
    default:
        return false;
    }
}

bool Instruction::is_jump_with_target() const { return id_ == I::j || id_ == I::jal; }

std::uint32_t Instruction::target() const {
    // The offset counts words from the delay slot. Sign extension followed by unsigned wraparound
    // handles backward branches: offset 0xFFFF at 0x80001000 gives 0x80001004 + 0xFFFFFFFC =
    // 0x80001000, a branch to itself.
    if (is_branch()) return vram_ + 4u + (static_cast<std::uint32_t>(simm16()) << 2);
    // The 26-bit field supplies bits 2 to 27 and the delay slot address the top four. Word
    // 0x0C000400 at 0x80001000 therefore targets 0x80001000. A jump in the last word of a 256 MB
    // region takes the next region's top bits.
    if (is_jump_with_target()) return ((vram_ + 4u) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
    // Zero is also a possible address, so callers should test the kind of instruction rather than
    // the result.
    return 0;
}

bool Instruction::has_delay_slot() const {
    // Includes the likely branches, whose slot runs only when the branch is taken. eret has no
    // delay slot and is left out.
    return is_branch() || is_jump_with_target() || id_ == I::jr || id_ == I::jalr;
}

// Derived from the print layout, so moving an id to another layout in form_of can change this
// answer. jal and the linking branches write ra without naming it in a field, so neither this
// method nor writes_rt reports them.
bool Instruction::writes_rd() const {
    switch (form_of(id_)) {
    case Form::RdRtSa: case Form::RdRtRs: case Form::Rd: case Form::RdRsRt: case Form::MoveRdRs:
    case Form::NotRdRs: case Form::NeguRdRt:
        return id_ != I::nop;
    case Form::Jalr:
        return true;
    default:
        return false;
    }
}

bool Instruction::writes_rt() const {
    switch (id_) {
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::andi: case I::ori: case I::xori:
    case I::lui: case I::daddi: case I::daddiu: case I::ldl: case I::ldr: case I::lb: case I::lh:
    case I::lwl: case I::lw: case I::lbu: case I::lhu: case I::lwr: case I::lwu: case I::ll: case I::lld:
    // sc and scd are stores, yet they belong here because they put their success flag in rt. Loads
    // to coprocessor registers are absent, as their rt field does not name a general register.
    case I::ld: case I::sc: case I::scd: case I::mfc0: case I::dmfc0: case I::cfc0: case I::mfc1:
    case I::dmfc1: case I::cfc1: case I::mfc2: case I::dmfc2: case I::cfc2:
        return true;
    default:
        return false;
    }
}

std::string Instruction::text() const { return format(false); }
std::string Instruction::text_with_labels() const { return format(true); }

std::string Instruction::format(bool labels) const {
    // Undecoded words are written as data with their full value, so no bits are lost in the
    // listing.
    if (id_ == I::invalid) return fmt::format(".word\t0x{:x}", word_);
    const char* m = mnemonic(id_);
    const char* rs_ = gpr_name(rs());
    const char* rt_ = gpr_name(rt());
    const char* rd_ = gpr_name(rd());
    auto rel = [&] {
        if (!labels) return fmt::format("0x{:x}", target());
        // Eight padded uppercase digits, so whatever defines the label must format the address the
        // same way for the names to match.
        return fmt::format("L_{:08X}", target());
    };
    switch (form_of(id_)) {
    case Form::None: return m;
    case Form::RdRtSa: return fmt::format("{}\t{},{},0x{:x}", m, rd_, rt_, sa());
    case Form::RdRtRs: return fmt::format("{}\t{},{},{}", m, rd_, rt_, rs_);
    case Form::Rs: return fmt::format("{}\t{}", m, rs_);
    // Register 31 is the default link register, so it is left out of the text.
    case Form::Jalr: return rd() == 31 ? fmt::format("{}\t{}", m, rs_) : fmt::format("{}\t{},{}", m, rd_, rs_);
    case Form::Code20: {
        unsigned code = (word_ >> 6) & 0xFFFFFu;
        return code ? fmt::format("{}\t0x{:x}", m, code) : std::string(m);
    }
    case Form::Break: {
        // The 20-bit code is split into two ten-bit halves. Word 0x0007000D prints as break 0x7;
        // when only the lower half is set, the upper one is still printed as 0x0 to keep the
        // positions clear.
        unsigned code1 = (word_ >> 16) & 0x3FFu, code2 = (word_ >> 6) & 0x3FFu;
        if (code2) return fmt::format("{}\t0x{:x},0x{:x}", m, code1, code2);
        return code1 ? fmt::format("{}\t0x{:x}", m, code1) : std::string(m);
    }
    case Form::Rd: return fmt::format("{}\t{}", m, rd_);
    case Form::RsRt: return fmt::format("{}\t{},{}", m, rs_, rt_);
    // The explicit zero destination makes GNU as take this as the bare machine instruction instead
    // of a macro that adds divide checks.
    case Form::ZeroRsRt: return fmt::format("{}\tzero,{},{}", m, rs_, rt_);
    case Form::RdRsRt: return fmt::format("{}\t{},{},{}", m, rd_, rs_, rt_);
    case Form::RsRtCode: {
        unsigned code = (word_ >> 6) & 0x3FFu;
        return code ? fmt::format("{}\t{},{},0x{:x}", m, rs_, rt_, code) : fmt::format("{}\t{},{}", m, rs_, rt_);
    }
    case Form::RsRel: return fmt::format("{}\t{},{}", m, rs_, rel());
    case Form::RsZeroRel: return fmt::format("{}\t{},zero,{}", m, rs_, rel());
    case Form::RsImm: return fmt::format("{}\t{},{}", m, rs_, simm16());
    case Form::Jump:
        // Only j gets a label here. The address of jal is padded to eight uppercase digits, unlike
        // the unpadded lowercase form used without labels.
        if (labels) return id_ == I::j ? fmt::format("{}\tL_{:08X}", m, target()) : fmt::format("{}\t0x{:08X}", m, target());
        return fmt::format("{}\t0x{:x}", m, target());
    case Form::RsRtRel: return fmt::format("{}\t{},{},{}", m, rs_, rt_, rel());
    case Form::Rel: return fmt::format("{}\t{}", m, rel());
    // Arithmetic immediates are sign-extended and print as signed decimal: 0x27BDFFE0 becomes
    // addiu sp,sp,-32. The logical operations below zero-extend theirs, hence the unsigned hex.
    case Form::RtRsImm: return fmt::format("{}\t{},{},{}", m, rt_, rs_, simm16());
    case Form::RtRsHex: return fmt::format("{}\t{},{},0x{:x}", m, rt_, rs_, imm16());
    case Form::RtHex: return fmt::format("{}\t{},0x{:x}", m, rt_, imm16());
    case Form::RtMem: return fmt::format("{}\t{},{}({})", m, rt_, simm16(), rs_);
    case Form::FtMem:
        // Coprocessor 2 registers share the layout of the floating-point ones but are written
        // without the f.
        if (id_ == I::lwc2 || id_ == I::ldc2 || id_ == I::swc2 || id_ == I::sdc2)
            return fmt::format("{}\t${},{}({})", m, ft(), simm16(), rs_);
        return fmt::format("{}\t$f{},{}({})", m, ft(), simm16(), rs_);
    // For cache the rt field is an operation code, so it is printed as a number and not as a
    // register name.
    case Form::CacheMem: return fmt::format("{}\t0x{:x},{}({})", m, rt(), simm16(), rs_);
    case Form::RtCop0: return fmt::format("{}\t{},${}", m, rt_, rd());
    case Form::RtFs: return fmt::format("{}\t{},$f{}", m, rt_, fs());
    case Form::RtCtl:
        // Control registers 0 and 31 are printed by name, the others by number.
        if (fs() == 0) return fmt::format("{}\t{},c1_fir", m, rt_);
        if (fs() == 31) return fmt::format("{}\t{},c1_fcsr", m, rt_);
        return fmt::format("{}\t{},${}", m, rt_, fs());
    case Form::FdFsFt: return fmt::format("{}\t$f{},$f{},$f{}", m, fd(), fs(), ft());
    case Form::FdFs: return fmt::format("{}\t$f{},$f{}", m, fd(), fs());
    case Form::FsFt: return fmt::format("{}\t$f{},$f{}", m, fs(), ft());
    case Form::MoveRdRs: return fmt::format("{}\t{},{}", m, rd_, rs_);
    case Form::NotRdRs: return fmt::format("{}\t{},{}", m, rd_, rs_);
    case Form::NeguRdRt: return fmt::format("{}\t{},{}", m, rd_, rt_);
    }
    return m;
}

}  // namespace vr4300
