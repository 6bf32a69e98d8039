// The data operations of the live generator: arithmetic, logic, shifts, comparisons, loads and
// stores in the guest memory model, float operations and conversions, multiply and divide.
#include "translator/live_generator_impl.h"

namespace Zovigen {

namespace {

using B = BinaryKind;
using U = UnaryKind;
using O = OperandKind;

// Depends on the enumerator order of BinaryKind: the loads must stay contiguous from Load64 to
// LoadRight32, because a load kind placed outside that range would have its relocations rejected
// by emit_binary_operation.
bool is_load(B kind) { return kind >= B::Load64 && kind <= B::LoadRight32; }

// rax = the relocated target address A: the section's load address (read when the code runs) plus
// the offset into the section.
bool load_relocated_address(LiveGenerator::Impl& s, const InstructionOperands& o) {
    const std::uint32_t* table = o.reloc_tag_as_reference ? s.inputs.reference_section_addresses : s.inputs.section_addresses;
    // Without a section table the relocation can't be expressed, so the caller gets false before
    // anything has been emitted.
    if (!table) return false;
    auto& a = s.a();
    // The address of the table entry is embedded, not its current value, so the table must outlive
    // the generated code, and a section whose entry changes later is still found.
    a.mov(x86::rax, reinterpret_cast<std::uint64_t>(table + o.reloc_section_index));
    // Entries are 32-bit and are sign-extended to form a 64-bit guest address: 0x80400000 becomes
    // 0xFFFFFFFF80400000.
    a.movsxd(x86::rax, x86::dword_ptr(x86::rax));
    // The offset goes through rcx because a 64-bit add takes just a sign-extended 32-bit
    // immediate, which would turn an offset of 0x80000000 or more negative.
    a.mov(x86::rcx, std::uint64_t{o.reloc_target_section_offset});
    a.add(x86::rax, x86::rcx);
    return true;
}

// dst = the second input of an address or add: the immediate, or the low half of a relocated
// address (sign-extended). rax is clobbered when relocated; the caller loads the base after.
bool load_offset_input(LiveGenerator::Impl& s, OperandAccess& access, const x86::Gp& dst, O kind,
                       const InstructionOperands& o) {
    if (o.reloc_type == 0) return access.load(dst, kind);
    // Relocation type 6 on the signed immediate is the one form handled here. Any other pairing
    // returns false, so the operation fails instead of using an unrelocated value.
    if (o.reloc_type != 6 || kind != O::ImmS16) return false;
    if (!load_relocated_address(s, o)) return false;
    // Sign extension matches the upper half built by Lui in emit_unary_operation. For the address
    // 0x8040A010 the low half 0xA010 becomes -0x5FF0, Lui yields 0x80410000, and their sum is the
    // address again.
    s.a().movsx(dst, x86::ax);
    return true;
}

// rax = base + offset as a 64-bit guest address. Uses rcx.
bool guest_address(LiveGenerator::Impl& s, OperandAccess& access, O base, O offset, const InstructionOperands& o) {
    auto& a = s.a();
    if (o.reloc_type == 0 && offset == O::ImmS16) {
        const std::int32_t disp = static_cast<std::int16_t>(o.imm16);
        if (auto h = access.host(base)) {
            // lea forms the sum in rax without changing the guest register's host copy, which
            // later instructions still read.
            a.lea(x86::rax, x86::ptr(*h, disp));
            return true;
        }
        if (!access.load(x86::rax, base)) return false;
        if (disp != 0) a.add(x86::rax, disp);
        return true;
    }
    // The offset must come first: a relocated offset is computed through rax and would destroy a
    // base already loaded there.
    if (!load_offset_input(s, access, x86::rcx, offset, o)) return false;
    if (!access.load(x86::rax, base)) return false;
    a.add(x86::rax, x86::rcx);
    return true;
}

// The guest memory operand of an aligned word or doubleword at base + offset (no byte-order
// adjustment needed). May use rax and rcx.
bool guest_memory(LiveGenerator::Impl& s, OperandAccess& access, O base, O offset, const InstructionOperands& o,
                  std::uint32_t size, x86::Mem& out) {
    // A plain constant offset is folded into the x86 addressing mode, so no separate add is
    // emitted. The returned operand may refer to rax, so the caller must keep rax intact until the
    // operand has been used.
    if (o.reloc_type == 0 && offset == O::ImmS16) {
        const std::int32_t disp = static_cast<std::int16_t>(o.imm16);
        if (auto h = access.host(base)) {
            out = x86::ptr(kMemory, *h, 0, disp, size);
            return true;
        }
        if (!access.load(x86::rax, base)) return false;
        out = x86::ptr(kMemory, x86::rax, 0, disp, size);
        return true;
    }
    // Register offsets and relocated offsets don't fit the folded form, so the full address is
    // computed in rax first.
    if (!guest_address(s, access, base, offset, o)) return false;
    out = x86::ptr(kMemory, x86::rax, 0, 0, size);
    return true;
}

// Unaligned partial load or store: rcx = shift s, rax = aligned address, rdx = memory value m.
void partial_prologue(x86::Assembler& a, int width, bool left) {
    // Expects the unaligned guest address in rax. The shift is the byte position within the unit
    // times 8, so a word access at an address ending in 1 gives 8 for the left form.
    a.mov(x86::ecx, x86::eax);
    a.and_(x86::ecx, width - 1);
    a.shl(x86::ecx, 3);
    // The right form counts from the other end of the unit: for a word at an address ending in 1
    // the shift is 24 - 8 = 16. edx is free as scratch here because the memory value is loaded
    // into it later.
    if (!left) {
        a.mov(x86::edx, 8 * (width - 1));
        a.sub(x86::edx, x86::ecx);
        a.mov(x86::ecx, x86::edx);
    }
    // The negative width is a sign-extended mask, so -4 clears the two low bits and keeps the
    // upper half of the 64-bit address.
    a.and_(x86::rax, -width);
    if (width == 4) {
        a.movsxd(x86::rdx, x86::dword_ptr(kMemory, x86::rax));
    } else {
        a.mov(x86::rdx, x86::qword_ptr(kMemory, x86::rax));
        // A doubleword lies in memory as two host-order words with the upper word first, so a
        // 64-bit load gets the halves swapped. 0x0011223344556677 is read as 0x4455667700112233,
        // and the rotate restores it.
        a.rol(x86::rdx, 32);
    }
}

// Lets asmjit choose the encoding from the operands' run-time kinds, since an input may turn out
// to be a register, a context slot or an immediate.
void emit(x86::Assembler& a, asmjit::InstId id, const asmjit::Operand& first, const asmjit::Operand& second) {
    a.emit(id, first, second);
}

bool is_zero_immediate(const asmjit::Operand& operand) {
    return operand.isImm() && operand.as<asmjit::Imm>().value() == 0;
}

}  // namespace

// Emits code for one two-input operation. Anything unsupported sets failed_, possibly after some
// instructions were already emitted. That is harmless because finish() then discards the whole
// translation.
void LiveGenerator::emit_binary_operation(const BinaryOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, s.plan, o);
    // A result aimed at the zero register is dropped before any code is emitted, so even a load
    // does no memory access in that case.
    if (access.writes_zero_register(op.output)) return;
    // Word-kind operands are accepted in a single place, the output of Load32. Other uses are
    // refused because the paths below don't treat them specially.
    if (is_word_kind(op.inputs[0]) || is_word_kind(op.inputs[1]) || (is_word_kind(op.output) && op.type != B::Load32)) {
        failed_ = true;
        return;
    }
    // Accepted transforms produce no instructions of their own. Operand width handles the 32-bit
    // ones, the comparisons read signedness from t0, and Mask5 and Mask6 match the count masking
    // of x86 shifts.
    const U t0 = op.input_transforms[0], t1 = op.input_transforms[1];
    if (!(t0 == U::None || t0 == U::ToU32 || t0 == U::ToS64 || t0 == U::ToU64) ||
        !(t1 == U::None || t1 == U::ToS64 || t1 == U::ToU64 || t1 == U::Mask5 || t1 == U::Mask6)) {
        failed_ = true;
        return;
    }
    // Just the adds and loads route their second input through load_offset_input. Another kind
    // would silently use the raw immediate, so a relocation on it is an error.
    const bool relocatable_kind = op.type == B::Add32 || op.type == B::Add64 || is_load(op.type);
    if (o.reloc_type != 0 && !relocatable_kind) {
        failed_ = true;
        return;
    }

    bool ok = true;
    // Results are computed in the output's host register when it has one, else in rax.
    const std::optional<x86::Gp> out_host = access.host(op.output);
    const x86::Gp dst = out_host ? *out_host : x86::Gp(x86::rax);
    auto store_dst = [&] { ok = ok && access.store(dst, op.output); };
    // The inputs as instruction operands (host register, context slot or immediate); the second
    // input of a relocated add is the low half of the address, in rcx.
    auto input = [&](int i, bool wide) -> asmjit::Operand {
        // This path clobbers rax as well as rcx, so a caller that may see a relocation must
        // request input 1 before putting anything in rax.
        if (i == 1 && o.reloc_type != 0) {
            if (!load_offset_input(s, access, x86::rcx, op.inputs[1], o)) ok = false;
            return wide ? asmjit::Operand(x86::rcx) : asmjit::Operand(x86::ecx);
        }
        auto operand = access.operand(op.inputs[i], wide);
        if (!operand) {
            // A placeholder register is returned so that the calling code can go on emitting; the
            // cleared flag ends in failed_ and the bytes are never used.
            ok = false;
            return wide ? asmjit::Operand(x86::rax) : asmjit::Operand(x86::eax);
        }
        return *operand;
    };
    // The shift count as an immediate or in cl.
    auto shift_count = [&]() -> asmjit::Operand {
        // A variable count goes to cl, the register x86 shifts require. This happens before the
        // value is moved, so an output that shares the count's register can't overwrite it.
        asmjit::Operand count = input(1, false);
        if (count.isImm()) return count;
        emit(a, x86::Inst::kIdMov, x86::ecx, count);
        return x86::cl;
    };
    // Computes in xmm0, with the second input read straight from memory. The output slot is
    // written last, so it may be the same slot as either input.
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
            // ucomiss and ucomisd set both the zero and the parity flag for NaN, so the zero flag
            // alone would report NaN as equal. The result is the zero flag combined with a clear
            // parity flag.
            if (dbl) { a.movsd(x86::xmm0, m0); a.ucomisd(x86::xmm0, m1); }
            else { a.movss(x86::xmm0, m0); a.ucomiss(x86::xmm0, m1); }
            a.sete(x86::al);
            a.setnp(x86::cl);
            a.and_(x86::al, x86::cl);
        } else {
            // The operands are swapped so that "less" is tested as "above". NaN sets the carry
            // flag, which makes seta and setae false, whereas a direct setb would be true. For 1.0
            // < 2.0 the code compares 2.0 with 1.0 and yields 1.
            if (dbl) { a.movsd(x86::xmm0, m1); a.ucomisd(x86::xmm0, m0); }
            else { a.movss(x86::xmm0, m1); a.ucomiss(x86::xmm0, m0); }
            if (kind == B::LessF32 || kind == B::LessF64) a.seta(x86::al);
            else a.setae(x86::al);
        }
        // Writing the 32-bit register also clears its upper half, so the guest register receives
        // exactly 0 or 1.
        a.movzx(dst.r32(), x86::al);
        store_dst();
    };
    // Byte and halfword accesses flip the low address bits (words are stored in host order).
    auto flipped_address = [&](int flip) {
        ok = guest_address(s, access, op.inputs[0], op.inputs[1], o);
        // In the word 0x11223344 the guest's byte 1 is 0x22, which the host keeps at offset 2, and
        // 1 ^ 3 = 2. The halfword at offset 2 is 0x3344, kept at offset 0, and 2 ^ 2 = 0.
        if (ok) a.xor_(x86::rax, flip);
        return x86::ptr(kMemory, x86::rax);
    };

    switch (op.type) {
    case B::Add32: case B::Sub32: {
        // Input 1 is resolved before eax is filled because a relocated immediate is computed
        // through rax.
        const asmjit::Operand b = input(1, false);
        emit(a, x86::Inst::kIdMov, x86::eax, input(0, false));
        emit(a, op.type == B::Add32 ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::eax, b);
        // A 32-bit result is kept sign-extended in the 64-bit guest register: 0x7FFFFFFF + 1 wraps
        // to 0x80000000 and is stored as 0xFFFFFFFF80000000. No overflow trap is raised.
        a.movsxd(dst, x86::eax);
        store_dst();
        break;
    }
    case B::Add64: case B::Sub64: case B::And: case B::Or: case B::Xor: case B::Nor: {
        // As with the 32-bit adds, input 1 comes first; when relocated it is held in rcx, which
        // the move of input 0 leaves alone.
        const asmjit::Operand b = input(1, true);
        const asmjit::Operand first = input(0, true);
        // Computing in the output register would overwrite the second input when they are one.
        const x86::Gp target = (b.isReg() && b.as<x86::Gp>() == dst && !(first.isReg() && first.as<x86::Gp>() == dst))
                                   ? x86::Gp(x86::rax) : dst;
        // The move is skipped when the first input is already in place, for example when a
        // register is added to itself and written back.
        if (!(first.isReg() && first.as<x86::Gp>() == target)) emit(a, x86::Inst::kIdMov, target, first);
        switch (op.type) {
        case B::Add64: emit(a, x86::Inst::kIdAdd, target, b); break;
        case B::Sub64: emit(a, x86::Inst::kIdSub, target, b); break;
        case B::And: emit(a, x86::Inst::kIdAnd, target, b); break;
        case B::Or: emit(a, x86::Inst::kIdOr, target, b); break;
        case B::Xor: emit(a, x86::Inst::kIdXor, target, b); break;
        default: emit(a, x86::Inst::kIdOr, target, b); a.not_(target); break;
        }
        // Stores target rather than dst, since the two differ when the second input shares the
        // output's register. For dst = first - dst the difference is built in rax and copied over
        // at the end.
        ok = ok && access.store(target, op.output);
        break;
    }
    case B::Sll32: case B::Srl32: {
        // x86 uses the low five bits of the count for 32-bit operands, so 33 shifts by 1 without
        // an explicit mask.
        const asmjit::Operand count = shift_count();
        emit(a, x86::Inst::kIdMov, x86::eax, input(0, false));
        emit(a, op.type == B::Sll32 ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::eax, count);
        a.movsxd(dst, x86::eax);
        store_dst();
        break;
    }
    case B::Sra32: {
        asmjit::Operand count = shift_count();
        // The shift below is 64 bits wide and would honour six count bits, so the count is first
        // cut to five: 33 must shift by 1, not by 33.
        if (count.isImm()) count = asmjit::imm(count.as<asmjit::Imm>().value() & 31);
        else a.and_(x86::ecx, 31);
        // The full 64-bit register is shifted before truncation, so bits of the upper half move
        // into the result. 0x0000000100000000 shifted by 1 gives 0xFFFFFFFF80000000, where a
        // 32-bit shift would give 0.
        emit(a, x86::Inst::kIdMov, x86::rax, input(0, true));
        emit(a, x86::Inst::kIdSar, x86::rax, count);
        a.movsxd(dst, x86::eax);
        store_dst();
        break;
    }
    case B::Sll64: case B::Srl64: case B::Sra64: {
        // With 64-bit operands x86 uses the low six bits of the count, which is the range Mask6
        // describes.
        const asmjit::Operand count = shift_count();
        const asmjit::Operand first = input(0, true);
        if (!(first.isReg() && first.as<x86::Gp>() == dst)) emit(a, x86::Inst::kIdMov, dst, first);
        const asmjit::InstId id = op.type == B::Sll64 ? x86::Inst::kIdShl
                             : op.type == B::Srl64 ? x86::Inst::kIdShr : x86::Inst::kIdSar;
        emit(a, id, dst, count);
        store_dst();
        break;
    }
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
        // A comparison doesn't change its operands, so the first input can be used directly in its
        // host register.
        x86::Gp first = x86::rax;
        if (auto h = access.host(op.inputs[0])) first = *h;
        else ok = access.load(x86::rax, op.inputs[0]);
        // Relocations were rejected for comparisons above, so fetching the second input here
        // doesn't take the relocated path that would overwrite a first input held in rax.
        const asmjit::Operand second = input(1, true);
        if (!ok) break;
        // test against itself is a shorter encoding and leaves the flags a comparison with 0
        // would: carry and overflow clear, zero and sign taken from the value.
        if (is_zero_immediate(second)) a.test(first, first);
        else emit(a, x86::Inst::kIdCmp, first, second);
        // Signedness decides the condition code. With inputs -1 and 1, "less" is true through
        // setl, but false through setb because -1 is then the largest unsigned value.
        switch (op.type) {
        case B::Equal: a.sete(x86::al); break;
        case B::NotEqual: a.setne(x86::al); break;
        case B::Less: is_signed ? a.setl(x86::al) : a.setb(x86::al); break;
        case B::LessEqual: is_signed ? a.setle(x86::al) : a.setbe(x86::al); break;
        case B::Greater: is_signed ? a.setg(x86::al) : a.seta(x86::al); break;
        default: is_signed ? a.setge(x86::al) : a.setae(x86::al); break;
        }
        a.movzx(dst.r32(), x86::al);
        store_dst();
        break;
    }
    case B::EqualF32: case B::LessF32: case B::LessEqualF32: float_compare(false, op.type); break;
    case B::EqualF64: case B::LessF64: case B::LessEqualF64: float_compare(true, op.type); break;
    case B::Load64: case B::Load32: case B::Load32U: {
        x86::Mem m;
        ok = guest_memory(s, access, op.inputs[0], op.inputs[1], o, op.type == B::Load64 ? 8 : 4, m);
        if (!ok) break;
        if (op.type == B::Load64) {
            a.mov(dst, m);
            // Swaps the two words back into guest order, as partial_prologue does for doublewords.
            a.rol(dst, 32);
        } else if (op.type == B::Load32) {
            a.movsxd(dst, m);
        } else {
            // A write to the 32-bit register zeroes the upper half, which gives the unsigned load
            // its zero extension. Load32 instead sign-extends with movsxd.
            a.mov(dst.r32(), m);
        }
        store_dst();
        break;
    }
    case B::Load16: case B::Load16U: case B::Load8: case B::Load8U: {
        const bool half = op.type == B::Load16 || op.type == B::Load16U;
        x86::Mem m = flipped_address(half ? 2 : 3);
        if (!ok) break;
        // The operand needs an explicit size because movsx and movzx can't infer from the
        // destination whether to read one byte or two.
        m.setSize(half ? 2 : 1);
        if (op.type == B::Load16 || op.type == B::Load8) a.movsx(dst, m);
        else a.movzx(dst.r32(), m);
        store_dst();
        break;
    }
    case B::LoadLeft64: case B::LoadRight64: case B::LoadLeft32: case B::LoadRight32: {
        const bool left = op.type == B::LoadLeft64 || op.type == B::LoadLeft32;
        const int width = (op.type == B::LoadLeft32 || op.type == B::LoadRight32) ? 4 : 8;
        ok = guest_address(s, access, op.inputs[0], op.inputs[1], o);
        if (!ok) break;
        partial_prologue(a, width, left);
        // r11 = the mask of the bytes taken from memory.
        if (width == 4) {
            // The word mask is built in 32 bits and then sign-extended. A left mask such as
            // 0xFFFFFF00 thereby also replaces the upper half of the register, while a right mask
            // such as 0x0000FFFF keeps it.
            a.mov(kTemp.r32(), 0xFFFFFFFFu);
            left ? a.shl(kTemp.r32(), x86::cl) : a.shr(kTemp.r32(), x86::cl);
            a.movsxd(kTemp, kTemp.r32());
        } else {
            a.mov(kTemp, -1);
            left ? a.shl(kTemp, x86::cl) : a.shr(kTemp, x86::cl);
        }
        // Take memory 0x11223344, an old register value 0xAABBCCDD and an address ending in 1. The
        // left form shifts by 8 and merges to 0x223344DD; the right form shifts by 16 and merges
        // to 0xAABB1122.
        left ? a.shl(x86::rdx, x86::cl) : a.shr(x86::rdx, x86::cl);
        if (width == 4 && left) a.movsxd(x86::rdx, x86::edx);
        // The output register is also an input, since the bytes outside the mask survive. It can
        // be loaded into rax here because the aligned address is no longer needed.
        ok = access.load(x86::rax, op.output);
        if (!ok) break;
        a.and_(x86::rdx, kTemp);
        a.not_(kTemp);
        a.and_(x86::rax, kTemp);
        a.or_(x86::rdx, x86::rax);
        ok = access.store(x86::rdx, op.output);
        break;
    }
    case B::False:
        if (out_host) a.xor_(out_host->r32(), out_host->r32());
        else a.xor_(x86::eax, x86::eax);
        store_dst();
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) failed_ = true;
}

// Emits moves, sign extension, Lui and float conversions. Results that need one or two x86
// instructions are produced inline, while conversions with a specific rounding mode go through
// call_conversion.
void LiveGenerator::emit_unary_operation(const UnaryOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, s.plan, o);
    if (access.writes_zero_register(op.output)) return;
    if ((is_word_kind(op.input) && is_word_kind(op.output)) || (o.reloc_type != 0 && op.type != U::Lui)) {
        failed_ = true;
        return;
    }
    bool ok = true;
    x86::Mem in, out;
    auto float_io = [&] { return access.float_mem(op.input, in) && access.float_mem(op.output, out); };
    auto call_conversion = [&](bool double_input, bool wide) {
        // The routine is looked up by operation kind; a kind without a registered routine fails
        // the translation before any code for it is emitted.
        auto routine = s.routines.conversions.find(op.type);
        if (routine == s.routines.conversions.end() || !float_io()) {
            ok = false;
            return;
        }
        double_input ? a.movsd(x86::xmm0, in) : a.movss(x86::xmm0, in);
        s.spill();  // the routine clobbers the caller-saved host registers
        s.emitter.call_absolute(routine->second);
        // The result is still in rax at this point, so reload must leave that register alone.
        s.reload();
        // The word of the output must be addressed after the call (the odd base lives in a
        // call-clobbered register).
        if (!wide) a.movsxd(x86::rax, x86::eax);
        ok = access.store(x86::rax, op.output);
    };

    // General results go straight to the output's host register when it has one.
    const std::optional<x86::Gp> out_host = access.host(op.output);
    const x86::Gp dst = out_host ? *out_host : x86::Gp(x86::rax);
    switch (op.type) {
    case U::None:
        ok = access.load(dst, op.input) && access.store(dst, op.output);
        break;
    case U::ToS32: case U::ToInt32:
        if (auto h = access.host(op.input)) {
            a.movsxd(dst, h->r32());
        } else {
            ok = access.load(x86::rax, op.input);
            if (ok) a.movsxd(dst, x86::eax);
        }
        ok = ok && access.store(dst, op.output);
        break;
    case U::Lui:
        if (op.input != O::ImmU16) {
            ok = false;
        } else if (o.reloc_type == 5) {
            // Together with a type 6 low half this forms the full address.
            ok = load_relocated_address(s, o);
            if (ok) {
                // Subtracting the sign-extended low half rounds the upper half as needed:
                // 0x8040A010 + 0x5FF0 = 0x80410000. Simply clearing the low 16 bits would leave
                // the pair 0x10000 too low.
                a.movsx(x86::rcx, x86::ax);
                a.sub(x86::rax, x86::rcx);
                // The subtraction can carry into bit 31, so the value is sign-extended again from
                // 32 bits: 0x7FFF8000 gives 0x80000000, stored as 0xFFFFFFFF80000000.
                a.movsxd(x86::rax, x86::eax);
                ok = access.store(x86::rax, op.output);
            }
        } else if (o.reloc_type != 0) {
            ok = false;
        } else {
            // The shift is done unsigned and the conversion to a signed 32-bit value then extends
            // it, so 0x8040 gives 0xFFFFFFFF80400000.
            a.mov(dst, std::int64_t{static_cast<std::int32_t>(std::uint32_t{o.imm16} << 16)});
            ok = access.store(dst, op.output);
        }
        break;
    case U::NegF32: case U::AbsF32:
        ok = access.load(x86::rax, op.input);
        // Works on the raw bits, so just the sign changes and NaN payloads are preserved: 1.0 is
        // 0x3F800000 and its negation 0xBF800000.
        if (ok) op.type == U::NegF32 ? a.xor_(x86::eax, 0x80000000u) : a.and_(x86::eax, 0x7FFFFFFF);
        ok = ok && access.store(x86::rax, op.output);
        break;
    case U::NegF64: case U::AbsF64:
        ok = access.load(x86::rax, op.input);
        // btc flips and btr clears bit 63 directly, because x86 logic instructions have no 64-bit
        // immediate for such a mask.
        if (ok) op.type == U::NegF64 ? a.btc(x86::rax, 63) : a.btr(x86::rax, 63);
        ok = ok && access.store(x86::rax, op.output);
        break;
    case U::SqrtF32: case U::SqrtF64: case U::CvtSFromW: case U::CvtDFromW: case U::CvtSFromL: case U::CvtDFromL:
    case U::CvtDFromS: case U::CvtSFromD:
        if (!float_io()) {
            ok = false;
            break;
        }
        // The W and L sources share the same calls; the integer width comes from the size carried
        // by the memory operand.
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
        // Single results must be written with a 4-byte store and double results with an 8-byte
        // one; the wrong width would overwrite a neighbour or leave half of the slot stale.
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
        // The cvtt forms truncate toward zero whatever the current rounding mode: -1.7 gives -1.
        // NaN and out-of-range inputs give the x86 indefinite integer, 0x80000000 for a word.
        dbl ? a.cvttsd2si(dst, in) : a.cvttss2si(dst, in);
        // The integer's bits go into the float slot unchanged, where a later conversion from W or
        // L can read them.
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

// Emits one guest store. The address is formed before the value is fetched, and the guest's own
// host registers are read but never altered.
void LiveGenerator::emit_store_operation(const StoreOperation& op, const InstructionOperands& o) {
    Impl& s = *impl_;
    auto& a = s.a();
    OperandAccess access(a, s.plan, o);
    // The value: its host register, or loaded into rdx (after the address, which may use rax and rcx).
    auto value = [&]() -> std::optional<x86::Gp> {
        if (auto h = access.host(op.value_input)) return *h;
        if (!access.load(x86::rdx, op.value_input)) return std::nullopt;
        return x86::rdx;
    };
    bool ok = true;
    switch (op.type) {
    case StoreKind::Store64: case StoreKind::StoreF64: case StoreKind::Store32: case StoreKind::StoreF32: {
        const bool wide = op.type == StoreKind::Store64 || op.type == StoreKind::StoreF64;
        x86::Mem m;
        // The operand may depend on rax, which is why a value without a host register is loaded
        // into rdx.
        ok = guest_memory(s, access, O::Rs, O::ImmS16, o, wide ? 8 : 4, m);
        auto v = ok ? value() : std::nullopt;
        if (!v) {
            ok = false;
            break;
        }
        if (wide) {
            // The word swap is done on a copy, since rotating the host register itself would
            // corrupt the guest register for later instructions.
            if (*v != x86::rdx) a.mov(x86::rdx, *v);
            a.rol(x86::rdx, 32);
            a.mov(m, x86::rdx);
        } else {
            a.mov(m, v->r32());
        }
        break;
    }
    case StoreKind::Store16: case StoreKind::Store8: {
        const bool half = op.type == StoreKind::Store16;
        ok = guest_address(s, access, O::Rs, O::ImmS16, o);
        auto v = ok ? value() : std::nullopt;
        if (!v) {
            ok = false;
            break;
        }
        // The flip mirrors the narrow loads, so a byte stored at offset 1 lands at host offset 2
        // and is read back from there.
        a.xor_(x86::rax, half ? 2 : 3);
        if (half) a.mov(x86::word_ptr(kMemory, x86::rax), v->r16());
        else a.mov(x86::byte_ptr(kMemory, x86::rax), v->r8());
        break;
    }
    default: {
        // Partial stores: new = m ^ ((m ^ shifted value) & mask), the mask applied by shifting out
        // and back the bits outside it.
        const bool left = op.type == StoreKind::StoreLeft32 || op.type == StoreKind::StoreLeft64;
        const int width = (op.type == StoreKind::StoreLeft32 || op.type == StoreKind::StoreRight32) ? 4 : 8;
        ok = guest_address(s, access, O::Rs, O::ImmS16, o);
        if (!ok) break;
        partial_prologue(a, width, left);
        // rax is about to receive the value, so the aligned address moves to kTemp, where it stays
        // until the final write.
        a.mov(kTemp, x86::rax);  // the aligned address
        ok = access.load(x86::rax, op.value_input);
        if (!ok) break;
        // With memory 0x11223344, value 0xAABBCCDD and an address ending in 1, the left form
        // shifts right by 8 and writes 0x11AABBCC. The right form shifts left by 16 and writes
        // 0xCCDD3344.
        left ? a.shr(x86::rax, x86::cl) : a.shl(x86::rax, x86::cl);
        a.xor_(x86::rax, x86::rdx);
        const x86::Gp t = width == 4 ? x86::Gp(x86::eax) : x86::Gp(x86::rax);
        // Clearing the difference outside the mask makes the last xor return the old memory there.
        // For words this is done in eax, which also discards bits that came down from the upper
        // half of the value.
        if (left) {
            a.shl(t, x86::cl);
            a.shr(t, x86::cl);
        } else {
            a.shr(t, x86::cl);
            a.shl(t, x86::cl);
        }
        a.xor_(x86::rax, x86::rdx);
        if (width == 4) {
            a.mov(x86::dword_ptr(kMemory, kTemp), x86::eax);
        } else {
            a.rol(x86::rax, 32);
            a.mov(x86::qword_ptr(kMemory, kTemp), x86::rax);
        }
        break;
    }
    }
    if (!ok) failed_ = true;
}

// Leaves the results in kHi and kLo, with rax, rcx and rdx as scratch. Division by zero is
// branched around because x86 would fault on it, and the guest results are set by hand.
void LiveGenerator::emit_mul_div(InstrId id, int rs, int rt) {
    Impl& s = *impl_;
    auto& a = s.a();
    InstructionOperands o;
    o.rs = rs;
    o.rt = rt;
    OperandAccess access(a, s.plan, o);
    access.load(x86::rax, O::Rs);
    access.load(x86::rcx, O::Rt);
    asmjit::Label zero = a.newLabel(), done = a.newLabel();
    switch (id) {
    case InstrId::mult: case InstrId::multu:
        // Both inputs are extended to 64 bits, signed or unsigned, so the full product fits in one
        // register and a single imul serves both kinds.
        if (id == InstrId::mult) {
            a.movsxd(x86::rax, x86::eax);
            a.movsxd(x86::rcx, x86::ecx);
        } else {
            a.mov(x86::eax, x86::eax);
            a.mov(x86::ecx, x86::ecx);
        }
        a.imul(x86::rax, x86::rcx);
        a.mov(kHi, x86::rax);
        // The upper word is sign-extended even for multu: 0xFFFFFFFF squared is
        // 0xFFFFFFFE00000001, so kHi gets 0xFFFFFFFFFFFFFFFE and kLo gets 1.
        a.sar(kHi, 32);
        a.movsxd(kLo, x86::eax);
        break;
    case InstrId::dmult: case InstrId::dmultu:
        // The one-operand forms leave the 128-bit product in rdx:rax. Signed and unsigned products
        // differ in the upper half, so separate instructions are needed here.
        id == InstrId::dmult ? a.imul(x86::rcx) : a.mul(x86::rcx);
        a.mov(kHi, x86::rdx);
        a.mov(kLo, x86::rax);
        break;
    case InstrId::div:
        // Dividing in 64 bits avoids the overflow fault of a 32-bit idiv: -0x80000000 / -1 is
        // 0x80000000, which fits, and truncation then gives the wrapped 32-bit quotient.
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
        // The shift leaves 0 or -1, the lea turns that into 1 or -1, and neg gives -1 or 1. kHi
        // has to be copied first because rax is consumed here.
        a.sar(x86::rax, 63);
        a.lea(kLo, x86::ptr(x86::rax, x86::rax, 0, 1));
        a.neg(kLo);
        a.bind(done);
        break;
    case InstrId::divu:
        a.test(x86::ecx, x86::ecx);
        a.jz(zero);
        // div takes its dividend from edx:eax, so edx must be zero; the quotient then can't exceed
        // the dividend and can't overflow.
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
        // The smallest 64-bit value divided by -1 has no representable quotient and would fault.
        // For that pair the divisor is replaced by 1, which gives the wrapped quotient
        // 0x8000000000000000 and remainder 0.
        a.cmp(x86::rcx, -1);
        a.jne(divide);
        a.mov(x86::rdx, std::uint64_t{0x8000000000000000u});
        a.cmp(x86::rax, x86::rdx);
        a.jne(divide);
        a.mov(x86::ecx, 1);
        a.bind(divide);
        // cqo must follow the overflow check, which used rdx for its constant. It fills rdx with
        // the sign of the dividend, as idiv requires.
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
        // Clearing edx zeroes all of rdx, the upper half of the 128-bit dividend.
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
