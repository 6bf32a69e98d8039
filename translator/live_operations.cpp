// The data operations of the live generator: arithmetic, logic, shifts, comparisons, loads and
// stores in the guest memory model, float operations and conversions, multiply and divide.
#include "translator/live_generator_impl.h"

namespace Zovigen {

namespace {

using B = BinaryKind;
using U = UnaryKind;
using O = OperandKind;

bool is_load(B kind) { return kind >= B::Load64 && kind <= B::LoadRight32; }

// rax = the relocated target address A: the section's load address (read when the code runs) plus
// the offset into the section.
bool load_relocated_address(LiveGenerator::Impl& s, const InstructionOperands& o) {
    const std::uint32_t* table = o.reloc_tag_as_reference ? s.inputs.reference_section_addresses : s.inputs.section_addresses;
    if (!table) return false;
    auto& a = s.a();
    a.mov(x86::rax, reinterpret_cast<std::uint64_t>(table + o.reloc_section_index));
    a.movsxd(x86::rax, x86::dword_ptr(x86::rax));
    a.mov(x86::rcx, std::uint64_t{o.reloc_target_section_offset});
    a.add(x86::rax, x86::rcx);
    return true;
}

// dst = the second input of an address or add: the immediate, or the low half of a relocated
// address (sign-extended). rax is clobbered when relocated; the caller loads the base after.
bool load_offset_input(LiveGenerator::Impl& s, OperandAccess& access, const x86::Gp& dst, O kind,
                       const InstructionOperands& o) {
    if (o.reloc_type == 0) return access.load(dst, kind);
    if (o.reloc_type != 6 || kind != O::ImmS16) return false;
    if (!load_relocated_address(s, o)) return false;
    s.a().movsx(dst, x86::ax);
    return true;
}

// rax = base + offset as a 64-bit guest address. Uses rcx.
bool guest_address(LiveGenerator::Impl& s, OperandAccess& access, O base, O offset, const InstructionOperands& o) {
    if (!load_offset_input(s, access, x86::rcx, offset, o)) return false;
    if (!access.load(x86::rax, base)) return false;
    s.a().add(x86::rax, x86::rcx);
    return true;
}

// Unaligned partial load or store: rcx = shift s, rax = aligned address, rdx = memory value m.
void partial_prologue(x86::Assembler& a, int width, bool left) {
    a.mov(x86::ecx, x86::eax);
    a.and_(x86::ecx, width - 1);
    a.shl(x86::ecx, 3);
    if (!left) {
        a.mov(x86::edx, 8 * (width - 1));
        a.sub(x86::edx, x86::ecx);
        a.mov(x86::ecx, x86::edx);
    }
    a.and_(x86::rax, -width);
    if (width == 4) {
        a.movsxd(x86::rdx, x86::dword_ptr(kMemory, x86::rax));
    } else {
        a.mov(x86::rdx, x86::qword_ptr(kMemory, x86::rax));
        a.rol(x86::rdx, 32);
    }
}

}  // namespace

void LiveGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, o);
    if (access.writes_zero_register(op.output)) return;
    if (is_word_kind(op.inputs[0]) || is_word_kind(op.inputs[1]) || (is_word_kind(op.output) && op.type != B::Load32)) {
        failed_ = true;
        return;
    }
    const U t0 = op.input_transforms[0], t1 = op.input_transforms[1];
    if (!(t0 == U::None || t0 == U::ToU32 || t0 == U::ToS64 || t0 == U::ToU64) ||
        !(t1 == U::None || t1 == U::ToS64 || t1 == U::ToU64 || t1 == U::Mask5 || t1 == U::Mask6)) {
        failed_ = true;
        return;
    }
    const bool relocatable_kind = op.type == B::Add32 || op.type == B::Add64 || is_load(op.type);
    if (o.reloc_type != 0 && !relocatable_kind) {
        failed_ = true;
        return;
    }

    bool ok = true;
    auto load_ab = [&] {
        if (op.type == B::Add32 || op.type == B::Add64) {
            ok = load_offset_input(s, access, x86::rcx, op.inputs[1], o) && access.load(x86::rax, op.inputs[0]);
        } else {
            ok = access.load(x86::rcx, op.inputs[1]) && access.load(x86::rax, op.inputs[0]);
        }
        return ok;
    };
    auto store_rax = [&] { ok = ok && access.store(x86::rax, op.output); };
    auto float_binary = [&](bool dbl, auto&& instruction) {
        x86::Mem m0, m1, out;
        if (!access.float_mem(op.inputs[0], m0) || !access.float_mem(op.inputs[1], m1) ||
            !access.float_mem(op.output, out)) {
            ok = false;
            return;
        }
        if (dbl) a.movsd(x86::xmm0, m0);
        else a.movss(x86::xmm0, m0);
        instruction(m1);
        if (dbl) a.movsd(out, x86::xmm0);
        else a.movss(out, x86::xmm0);
    };
    auto float_compare = [&](bool dbl, B kind) {
        x86::Mem m0, m1;
        if (!access.float_mem(op.inputs[0], m0) || !access.float_mem(op.inputs[1], m1)) {
            ok = false;
            return;
        }
        // Ordered relations: false when either input is NaN.
        if (kind == B::EqualF32 || kind == B::EqualF64) {
            if (dbl) { a.movsd(x86::xmm0, m0); a.ucomisd(x86::xmm0, m1); }
            else { a.movss(x86::xmm0, m0); a.ucomiss(x86::xmm0, m1); }
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            if (dbl) { a.movsd(x86::xmm0, m1); a.ucomisd(x86::xmm0, m0); }
            else { a.movss(x86::xmm0, m1); a.ucomiss(x86::xmm0, m0); }
            if (kind == B::LessF32 || kind == B::LessF64) a.seta(x86::al);
            else a.setae(x86::al);
        }
        a.movzx(x86::eax, x86::al);
        store_rax();
    };

    switch (op.type) {
    case B::Add32: case B::Sub32:
        if (load_ab()) {
            op.type == B::Add32 ? a.add(x86::eax, x86::ecx) : a.sub(x86::eax, x86::ecx);
            a.movsxd(x86::rax, x86::eax);
        }
        store_rax();
        break;
    case B::Add64: case B::Sub64: case B::And: case B::Or: case B::Xor: case B::Nor:
        if (load_ab()) {
            switch (op.type) {
            case B::Add64: a.add(x86::rax, x86::rcx); break;
            case B::Sub64: a.sub(x86::rax, x86::rcx); break;
            case B::And: a.and_(x86::rax, x86::rcx); break;
            case B::Or: a.or_(x86::rax, x86::rcx); break;
            case B::Xor: a.xor_(x86::rax, x86::rcx); break;
            default: a.or_(x86::rax, x86::rcx); a.not_(x86::rax); break;
            }
        }
        store_rax();
        break;
    case B::Sll32: case B::Srl32:
        if (load_ab()) {
            op.type == B::Sll32 ? a.shl(x86::eax, x86::cl) : a.shr(x86::eax, x86::cl);
            a.movsxd(x86::rax, x86::eax);
        }
        store_rax();
        break;
    case B::Sra32:
        if (load_ab()) {
            a.and_(x86::ecx, 31);
            a.sar(x86::rax, x86::cl);
            a.movsxd(x86::rax, x86::eax);
        }
        store_rax();
        break;
    case B::Sll64: case B::Srl64: case B::Sra64:
        if (load_ab()) {
            if (op.type == B::Sll64) a.shl(x86::rax, x86::cl);
            else if (op.type == B::Srl64) a.shr(x86::rax, x86::cl);
            else a.sar(x86::rax, x86::cl);
        }
        store_rax();
        break;
    case B::AddF32: float_binary(false, [&](const x86::Mem& m) { a.addss(x86::xmm0, m); }); break;
    case B::AddF64: float_binary(true, [&](const x86::Mem& m) { a.addsd(x86::xmm0, m); }); break;
    case B::SubF32: float_binary(false, [&](const x86::Mem& m) { a.subss(x86::xmm0, m); }); break;
    case B::SubF64: float_binary(true, [&](const x86::Mem& m) { a.subsd(x86::xmm0, m); }); break;
    case B::MulF32: float_binary(false, [&](const x86::Mem& m) { a.mulss(x86::xmm0, m); }); break;
    case B::MulF64: float_binary(true, [&](const x86::Mem& m) { a.mulsd(x86::xmm0, m); }); break;
    case B::DivF32: float_binary(false, [&](const x86::Mem& m) { a.divss(x86::xmm0, m); }); break;
    case B::DivF64: float_binary(true, [&](const x86::Mem& m) { a.divsd(x86::xmm0, m); }); break;
    case B::Equal: case B::NotEqual: case B::Less: case B::LessEqual: case B::Greater: case B::GreaterEqual: {
        const bool is_signed = t0 == U::ToS64;
        if (load_ab()) {
            a.cmp(x86::rax, x86::rcx);
            switch (op.type) {
            case B::Equal: a.sete(x86::al); break;
            case B::NotEqual: a.setne(x86::al); break;
            case B::Less: is_signed ? a.setl(x86::al) : a.setb(x86::al); break;
            case B::LessEqual: is_signed ? a.setle(x86::al) : a.setbe(x86::al); break;
            case B::Greater: is_signed ? a.setg(x86::al) : a.seta(x86::al); break;
            default: is_signed ? a.setge(x86::al) : a.setae(x86::al); break;
            }
            a.movzx(x86::eax, x86::al);
        }
        store_rax();
        break;
    }
    case B::EqualF32: case B::LessF32: case B::LessEqualF32: float_compare(false, op.type); break;
    case B::EqualF64: case B::LessF64: case B::LessEqualF64: float_compare(true, op.type); break;
    case B::Load64: case B::Load32: case B::Load32U: case B::Load16: case B::Load16U: case B::Load8: case B::Load8U:
        ok = guest_address(s, access, op.inputs[0], op.inputs[1], o);
        if (!ok) break;
        switch (op.type) {
        case B::Load64: a.mov(x86::rax, x86::qword_ptr(kMemory, x86::rax)); a.rol(x86::rax, 32); break;
        case B::Load32: a.movsxd(x86::rax, x86::dword_ptr(kMemory, x86::rax)); break;
        case B::Load32U: a.mov(x86::eax, x86::dword_ptr(kMemory, x86::rax)); break;
        case B::Load16: a.xor_(x86::rax, 2); a.movsx(x86::rax, x86::word_ptr(kMemory, x86::rax)); break;
        case B::Load16U: a.xor_(x86::rax, 2); a.movzx(x86::eax, x86::word_ptr(kMemory, x86::rax)); break;
        case B::Load8: a.xor_(x86::rax, 3); a.movsx(x86::rax, x86::byte_ptr(kMemory, x86::rax)); break;
        default: a.xor_(x86::rax, 3); a.movzx(x86::eax, x86::byte_ptr(kMemory, x86::rax)); break;
        }
        store_rax();
        break;
    case B::LoadLeft64: case B::LoadRight64: case B::LoadLeft32: case B::LoadRight32: {
        const bool left = op.type == B::LoadLeft64 || op.type == B::LoadLeft32;
        const int width = (op.type == B::LoadLeft32 || op.type == B::LoadRight32) ? 4 : 8;
        ok = guest_address(s, access, op.inputs[0], op.inputs[1], o);
        if (!ok) break;
        partial_prologue(a, width, left);
        if (width == 4) {
            a.mov(x86::r8d, 0xFFFFFFFFu);
            left ? a.shl(x86::r8d, x86::cl) : a.shr(x86::r8d, x86::cl);
            a.movsxd(x86::r8, x86::r8d);
        } else {
            a.mov(x86::r8, -1);
            left ? a.shl(x86::r8, x86::cl) : a.shr(x86::r8, x86::cl);
        }
        left ? a.shl(x86::rdx, x86::cl) : a.shr(x86::rdx, x86::cl);
        if (width == 4 && left) a.movsxd(x86::rdx, x86::edx);
        ok = access.load(x86::r9, op.output);
        if (!ok) break;
        a.and_(x86::rdx, x86::r8);
        a.not_(x86::r8);
        a.and_(x86::r9, x86::r8);
        a.or_(x86::rdx, x86::r9);
        ok = access.store(x86::rdx, op.output);
        break;
    }
    case B::False:
        a.xor_(x86::eax, x86::eax);
        store_rax();
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) failed_ = true;
}

void LiveGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, o);
    if (access.writes_zero_register(op.output)) return;
    if ((is_word_kind(op.input) && is_word_kind(op.output)) || (o.reloc_type != 0 && op.type != U::Lui)) {
        failed_ = true;
        return;
    }
    bool ok = true;
    x86::Mem in, out;
    auto float_io = [&] { return access.float_mem(op.input, in) && access.float_mem(op.output, out); };
    auto call_conversion = [&](bool double_input, bool wide) {
        auto routine = s.routines.conversions.find(op.type);
        if (routine == s.routines.conversions.end() || !float_io()) {
            ok = false;
            return;
        }
        double_input ? a.movsd(x86::xmm0, in) : a.movss(x86::xmm0, in);
        s.emitter.call_absolute(routine->second);
        // The word of the output must be addressed after the call (the odd base lives in a
        // call-clobbered register).
        if (!wide) a.movsxd(x86::rax, x86::eax);
        ok = access.store(x86::rax, op.output);
    };

    switch (op.type) {
    case U::None:
        ok = access.load(x86::rax, op.input) && access.store(x86::rax, op.output);
        break;
    case U::ToS32: case U::ToInt32:
        ok = access.load(x86::rax, op.input);
        if (ok) a.movsxd(x86::rax, x86::eax);
        ok = ok && access.store(x86::rax, op.output);
        break;
    case U::Lui:
        if (op.input != O::ImmU16) {
            ok = false;
        } else if (o.reloc_type == 5) {
            ok = load_relocated_address(s, o);
            if (ok) {
                a.movsx(x86::rcx, x86::ax);
                a.sub(x86::rax, x86::rcx);
                a.movsxd(x86::rax, x86::eax);
                ok = access.store(x86::rax, op.output);
            }
        } else if (o.reloc_type != 0) {
            ok = false;
        } else {
            a.mov(x86::rax, std::int64_t{static_cast<std::int32_t>(std::uint32_t{o.imm16} << 16)});
            ok = access.store(x86::rax, op.output);
        }
        break;
    case U::NegF32: case U::AbsF32:
        ok = access.load(x86::rax, op.input);
        if (ok) op.type == U::NegF32 ? a.xor_(x86::eax, 0x80000000u) : a.and_(x86::eax, 0x7FFFFFFF);
        ok = ok && access.store(x86::rax, op.output);
        break;
    case U::NegF64: case U::AbsF64:
        ok = access.load(x86::rax, op.input);
        if (ok) op.type == U::NegF64 ? a.btc(x86::rax, 63) : a.btr(x86::rax, 63);
        ok = ok && access.store(x86::rax, op.output);
        break;
    case U::SqrtF32: case U::SqrtF64: case U::CvtSFromW: case U::CvtDFromW: case U::CvtSFromL: case U::CvtDFromL:
    case U::CvtDFromS: case U::CvtSFromD:
        if (!float_io()) {
            ok = false;
            break;
        }
        switch (op.type) {
        case U::SqrtF32: a.sqrtss(x86::xmm0, in); break;
        case U::SqrtF64: a.sqrtsd(x86::xmm0, in); break;
        case U::CvtSFromW: a.cvtsi2ss(x86::xmm0, in); break;
        case U::CvtDFromW: a.cvtsi2sd(x86::xmm0, in); break;
        case U::CvtSFromL: a.cvtsi2ss(x86::xmm0, in); break;
        case U::CvtDFromL: a.cvtsi2sd(x86::xmm0, in); break;
        case U::CvtDFromS: a.cvtss2sd(x86::xmm0, in); break;
        default: a.cvtsd2ss(x86::xmm0, in); break;
        }
        if (op.type == U::SqrtF32 || op.type == U::CvtSFromW || op.type == U::CvtSFromL || op.type == U::CvtSFromD)
            a.movss(out, x86::xmm0);
        else
            a.movsd(out, x86::xmm0);
        break;
    case U::TruncWFromS: case U::TruncWFromD: case U::TruncLFromS: case U::TruncLFromD: {
        if (!float_io()) {
            ok = false;
            break;
        }
        const bool wide = op.type == U::TruncLFromS || op.type == U::TruncLFromD;
        const bool dbl = op.type == U::TruncWFromD || op.type == U::TruncLFromD;
        const x86::Gp dst = wide ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        dbl ? a.cvttsd2si(dst, in) : a.cvttss2si(dst, in);
        a.mov(out, dst);
        break;
    }
    case U::CvtWFromS: case U::RoundWFromS: case U::CeilWFromS: case U::FloorWFromS:
        call_conversion(false, false);
        break;
    case U::CvtWFromD: case U::RoundWFromD: case U::CeilWFromD: case U::FloorWFromD:
        call_conversion(true, false);
        break;
    case U::CvtLFromS: case U::RoundLFromS: case U::CeilLFromS: case U::FloorLFromS:
        call_conversion(false, true);
        break;
    case U::CvtLFromD: case U::RoundLFromD: case U::CeilLFromD: case U::FloorLFromD:
        call_conversion(true, true);
        break;
    default:
        ok = false;  // ToU32, ToS64, ToU64, Mask5, Mask6
        break;
    }
    if (!ok) failed_ = true;
}

void LiveGenerator::emit_store_operation(const StoreOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, o);
    if (!guest_address(s, access, O::Rs, O::ImmS16, o) || !access.load(x86::r10, op.value_input)) {
        failed_ = true;
        return;
    }
    const x86::Gp v = x86::r10;
    switch (op.type) {
    case StoreKind::Store64: case StoreKind::StoreF64:
        a.rol(v, 32);
        a.mov(x86::qword_ptr(kMemory, x86::rax), v);
        break;
    case StoreKind::Store32: case StoreKind::StoreF32:
        a.mov(x86::dword_ptr(kMemory, x86::rax), v.r32());
        break;
    case StoreKind::Store16:
        a.xor_(x86::rax, 2);
        a.mov(x86::word_ptr(kMemory, x86::rax), v.r16());
        break;
    case StoreKind::Store8:
        a.xor_(x86::rax, 3);
        a.mov(x86::byte_ptr(kMemory, x86::rax), v.r8());
        break;
    default: {
        const bool left = op.type == StoreKind::StoreLeft32 || op.type == StoreKind::StoreLeft64;
        const int width = (op.type == StoreKind::StoreLeft32 || op.type == StoreKind::StoreRight32) ? 4 : 8;
        partial_prologue(a, width, left);
        left ? a.shr(v, x86::cl) : a.shl(v, x86::cl);
        if (width == 4) {
            a.mov(x86::r8d, 0xFFFFFFFFu);
            left ? a.shr(x86::r8d, x86::cl) : a.shl(x86::r8d, x86::cl);
        } else {
            a.mov(x86::r8, -1);
            left ? a.shr(x86::r8, x86::cl) : a.shl(x86::r8, x86::cl);
        }
        a.and_(v, x86::r8);
        a.not_(x86::r8);
        a.and_(x86::rdx, x86::r8);
        a.or_(v, x86::rdx);
        if (width == 4) {
            a.mov(x86::dword_ptr(kMemory, x86::rax), v.r32());
        } else {
            a.rol(v, 32);
            a.mov(x86::qword_ptr(kMemory, x86::rax), v);
        }
        break;
    }
    }
}

void LiveGenerator::emit_mul_div(InstrId id, int rs, int rt) {
    Impl& s = *impl_;
    auto& a = s.a();
    InstructionOperands o;
    o.rs = rs;
    o.rt = rt;
    OperandAccess access(a, o);
    access.load(x86::rax, O::Rs);
    access.load(x86::rcx, O::Rt);
    asmjit::Label zero = a.newLabel(), done = a.newLabel();
    switch (id) {
    case InstrId::mult: case InstrId::multu:
        if (id == InstrId::mult) {
            a.movsxd(x86::rax, x86::eax);
            a.movsxd(x86::rcx, x86::ecx);
        } else {
            a.mov(x86::eax, x86::eax);
            a.mov(x86::ecx, x86::ecx);
        }
        a.imul(x86::rax, x86::rcx);
        a.mov(kHi, x86::rax);
        a.sar(kHi, 32);
        a.movsxd(kLo, x86::eax);
        break;
    case InstrId::dmult: case InstrId::dmultu:
        id == InstrId::dmult ? a.imul(x86::rcx) : a.mul(x86::rcx);
        a.mov(kHi, x86::rdx);
        a.mov(kLo, x86::rax);
        break;
    case InstrId::div:
        a.movsxd(x86::rax, x86::eax);
        a.movsxd(x86::rcx, x86::ecx);
        a.test(x86::rcx, x86::rcx);
        a.jz(zero);
        a.cqo();
        a.idiv(x86::rcx);
        a.movsxd(kLo, x86::eax);
        a.movsxd(kHi, x86::edx);
        a.jmp(done);
        a.bind(zero);  // hi = dividend, lo = -1 for a non-negative dividend, else 1
        a.mov(kHi, x86::rax);
        a.sar(x86::rax, 63);
        a.lea(kLo, x86::ptr(x86::rax, x86::rax, 0, 1));
        a.neg(kLo);
        a.bind(done);
        break;
    case InstrId::divu:
        a.test(x86::ecx, x86::ecx);
        a.jz(zero);
        a.xor_(x86::edx, x86::edx);
        a.div(x86::ecx);
        a.movsxd(kLo, x86::eax);
        a.movsxd(kHi, x86::edx);
        a.jmp(done);
        a.bind(zero);
        a.movsxd(kHi, x86::eax);
        a.mov(kLo, -1);
        a.bind(done);
        break;
    case InstrId::ddiv: {
        asmjit::Label divide = a.newLabel();
        a.test(x86::rcx, x86::rcx);
        a.jz(zero);
        a.cmp(x86::rcx, -1);
        a.jne(divide);
        a.mov(x86::rdx, std::uint64_t{0x8000000000000000u});
        a.cmp(x86::rax, x86::rdx);
        a.jne(divide);
        a.mov(x86::ecx, 1);
        a.bind(divide);
        a.cqo();
        a.idiv(x86::rcx);
        a.mov(kLo, x86::rax);
        a.mov(kHi, x86::rdx);
        a.jmp(done);
        a.bind(zero);
        a.mov(kHi, x86::rax);
        a.sar(x86::rax, 63);
        a.lea(kLo, x86::ptr(x86::rax, x86::rax, 0, 1));
        a.neg(kLo);
        a.bind(done);
        break;
    }
    case InstrId::ddivu:
        a.test(x86::rcx, x86::rcx);
        a.jz(zero);
        a.xor_(x86::edx, x86::edx);
        a.div(x86::rcx);
        a.mov(kLo, x86::rax);
        a.mov(kHi, x86::rdx);
        a.jmp(done);
        a.bind(zero);
        a.mov(kHi, x86::rax);
        a.mov(kLo, -1);
        a.bind(done);
        break;
    default:
        failed_ = true;
        break;
    }
}

}  // namespace Zovigen
