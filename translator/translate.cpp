/*
 * Turns one MIPS function at a time into calls on a Generator, which writes the target code.
 * translate_function decodes the words, collects the addresses that need labels, runs the jump
 * table analysis and then walks the instructions in order, passing each to translate_instruction.
 * That function handles jumps, calls and branches itself, calling itself once more to place the
 * delay slot ahead of the transfer, and leaves the rest to table lookups. The link and likely
 * flags it hands back tell the walk how to treat the next instruction, the slot's in-place copy. A
 * false result at any level ends the function without end_function.
 */
#include "translator/translate.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace Zovigen {

namespace {

using vr4300::InstrId;
using vr4300::Instruction;

// Labels and the gotos that reach them both take their names from here, so they match: 0x8000000C
// becomes L_8000000C.
std::string address_label(std::uint32_t address) { return fmt::format("L_{:08X}", address); }

// Answers for reference sections, not for the sections being translated. An absolute section stays
// fixed even when every_section_relocatable is set, and an index beyond the list counts as fixed.
bool section_is_relocatable(const Context& context, std::uint16_t section) {
    if (section == absolute_section_index) return false;
    if (context.every_section_relocatable) return true;
    return section < context.reference_sections.size() && context.reference_sections[section].relocatable;
}

// Returns the relocation at the cursor if it sits exactly at this address, otherwise an empty one.
// The caller must have advanced the cursor, and the list must be sorted by address, or relocations
// would be missed.
InstructionReloc attach_reloc(const Context& context, const Function& function, std::size_t cursor,
                              std::uint32_t address) {
    InstructionReloc out;
    if (function.section_index >= context.sections.size()) return out;
    const auto& relocs = context.sections[function.section_index].relocs;
    if (cursor >= relocs.size() || relocs[cursor].address != address) return out;
    const Reloc& r = relocs[cursor];
    out.present = true;
    // Recorded before deciding whether the relocation applies, and never replaced by an alias, so
    // the jump code can still recognise an event by its original section.
    out.noted_section = r.target_section;
    bool applies;
    if (!r.reference_symbol) {
        // A local relocation matters only if its target section can move. For a fixed section the
        // immediates in the code are already final, so the type is left unset.
        applies = r.target_section != absolute_section_index && r.target_section < context.sections.size() &&
                  context.sections[r.target_section].relocatable;
        if (applies) out.type = r.type;
    } else {
        applies = true;
        out.type = r.type;
        // Types 4, 5 and 6 are the standard MIPS 26-bit jump, high half and low half relocations.
        if (r.type == 4 || r.type == 5 || r.type == 6) {
            out.has_reference_symbol = true;
            out.reference_symbol = r.symbol_index;
        }
        // The two halves of an address in a fixed reference section are used as they stand in the
        // instruction, so type 0 and no symbol are reported. Jumps (type 4) keep their reference,
        // and so do imports and events, which have no fixed address.
        if (r.target_section != event_section_index && r.target_section != import_section_index &&
            !section_is_relocatable(context, r.target_section) && (r.type == 5 || r.type == 6)) {
            out.type = 0;
            out.has_reference_symbol = false;
        }
    }
    if (applies) {
        out.target_section_offset = r.target_section_offset;
        out.section = r.target_section;
        if (auto alias = context.section_aliases.find(r.target_section); alias != context.section_aliases.end())
            out.section = alias->second;
    }
    return out;
}

// Fills every field whatever the instruction's format; the operation tables decide which ones are
// read. The FP control register number occupies the same bits as rd, which is why cop1_cs is taken
// from there.
InstructionOperands make_operands(const Instruction& i, const InstructionReloc& reloc, bool tag_reference) {
    InstructionOperands o;
    o.rd = static_cast<int>(i.rd());
    o.rs = static_cast<int>(i.rs());
    o.rt = static_cast<int>(i.rt());
    o.sa = static_cast<int>(i.sa());
    o.fd = static_cast<int>(i.fd());
    o.fs = static_cast<int>(i.fs());
    o.ft = static_cast<int>(i.ft());
    o.cop1_cs = static_cast<int>(i.rd());
    o.imm16 = i.imm16();
    o.reloc_tag_as_reference = reloc.has_reference_symbol && tag_reference;
    o.reloc_type = reloc.type;
    o.reloc_section_index = reloc.section;
    o.reloc_target_section_offset = reloc.target_section_offset;
    return o;
}

// Kinds not listed fall through to ft, general registers included, so callers must pass a
// floating-point kind; is_fpr_kind guards the table-driven calls.
int operand_fpr(OperandKind kind, const InstructionOperands& o) {
    switch (kind) {
    case OperandKind::Fd: case OperandKind::FdDouble: case OperandKind::FdWord: case OperandKind::FdHighWord:
    case OperandKind::FdRaw64:
        return o.fd;
    case OperandKind::Fs: case OperandKind::FsDouble: case OperandKind::FsWord: case OperandKind::FsHighWord:
    case OperandKind::FsRaw64:
        return o.fs;
    default:
        return o.ft;
    }
}

// Only operands read as float or double are checked, the flag telling the two apart. Word and raw
// 64-bit kinds carry plain bits, for which NaN has no meaning.
void check_nan_input(Generator& g, OperandKind kind, const InstructionOperands& o) {
    switch (kind) {
    case OperandKind::Fd: case OperandKind::Fs: case OperandKind::Ft:
        g.emit_check_nan(operand_fpr(kind, o), false);
        break;
    case OperandKind::FdDouble: case OperandKind::FsDouble: case OperandKind::FtDouble:
        g.emit_check_nan(operand_fpr(kind, o), true);
        break;
    default:
        break;
    }
}

// Whether `slot` overwrites general register `reg` (which a register jump reads first).
bool writes_register(const Instruction& slot, unsigned reg) {
    // Register 0 is excluded because writes to it are discarded. For jalr t9 with addiu t9, t9, 4
    // in the slot, rt is 25 and matches, so the answer is true.
    return reg != 0 && ((slot.writes_rd() && slot.rd() == reg) || (slot.writes_rt() && slot.rt() == reg));
}

// The non-control-transfer part of translation: special cases, then the tables.
bool translate_operation(Generator& g, const Instruction& instr, InstrId id, const InstructionOperands& o,
                         const std::vector<JumpTableInfo>& jump_tables, std::ostream& text) {
    switch (id) {
    case InstrId::nop:
        // Only a blank line goes to the text, with no call on the generator.
        text << '\n';
        return true;
    case InstrId::mfc0:
        // Register 12 is Status, the one coprocessor 0 register supported; mtc0 has the same
        // limit.
        if (o.rd != 12) {
            fmt::print(stderr, "Unhandled cop0 register in mfc0: {}\n", o.rd);
            return false;
        }
        g.emit_cop0_status_read(o.rt);
        return true;
    case InstrId::mtc0:
        if (o.rd != 12) {
            fmt::print(stderr, "Unhandled cop0 register in mtc0: {}\n", o.rd);
            return false;
        }
        g.emit_cop0_status_write(o.rt);
        return true;
    case InstrId::cfc1:
        // Control register 31 is the FP control and status register; the others are refused here
        // and in ctc1.
        if (o.cop1_cs != 31) {
            fmt::print(stderr, "Invalid FP control register for cfc1: {}\n", o.cop1_cs);
            return false;
        }
        g.emit_fcsr_read(o.rt);
        return true;
    case InstrId::ctc1:
        if (o.cop1_cs != 31) {
            fmt::print(stderr, "Invalid FP control register for ctc1: {}\n", o.cop1_cs);
            return false;
        }
        g.emit_fcsr_write(o.rt);
        return true;
    case InstrId::mult: case InstrId::multu: case InstrId::dmult: case InstrId::dmultu:
    case InstrId::div: case InstrId::divu: case InstrId::ddiv: case InstrId::ddivu:
        g.emit_mul_div(id, o.rs, o.rt);
        return true;
    case InstrId::break_:
        g.emit_break(instr.vram());
        return true;
    case InstrId::add:
    case InstrId::addu:
        // At the addition that forms a jump table address, the index register is handed to the
        // generator before the addition is emitted. Later it may be gone, as in addu v0, t0, v0,
        // where the sum overwrites the index. The break leaves only the loop and then the switch,
        // so the addition itself is still emitted below.
        for (const auto& table : jump_tables) {
            if (table.add_address == instr.vram()) {
                g.emit_jump_table_addend(table, static_cast<int>(table.addend_register));
                break;
            }
        }
        break;
    default:
        break;
    }

    if (auto b = binary_operations().find(id); b != binary_operations().end()) {
        const BinaryOperation& op = b->second;
        // The checks are emitted ahead of the operation, while its inputs still hold their old
        // values. The register mode check covers the output as well, the NaN check only the
        // inputs.
        if (op.check_fr) {
            for (OperandKind k : {op.output, op.inputs[0], op.inputs[1]})
                if (is_fpr_kind(k)) g.emit_check_fr(operand_fpr(k, o));
        }
        if (op.check_nan) {
            check_nan_input(g, op.inputs[0], o);
            check_nan_input(g, op.inputs[1], o);
        }
        g.emit_binary_operation(op, o);
        return true;
    }
    if (auto u = unary_operations().find(id); u != unary_operations().end()) {
        const UnaryOperation& op = u->second;
        if (op.check_fr) {
            for (OperandKind k : {op.output, op.input})
                if (is_fpr_kind(k)) g.emit_check_fr(operand_fpr(k, o));
        }
        if (op.check_nan) check_nan_input(g, op.input, o);
        g.emit_unary_operation(op, o);
        return true;
    }
    if (auto s = store_operations().find(id); s != store_operations().end()) {
        const StoreOperation& op = s->second;
        // Among stores, only a 64-bit float store gets the register mode check on its source.
        if (op.type == StoreKind::StoreF64) g.emit_check_fr(operand_fpr(op.value_input, o));
        g.emit_store_operation(op, o);
        return true;
    }
    fmt::print(stderr, "Unhandled instruction: {}\n", instr.text());
    return false;
}

}  // namespace

// Makes the decoder report real instructions, so a beq against zero keeps the id beq instead of
// beqz. The configuration is shared by the whole decoder, so this has to run before instructions
// are decoded. The b alias is left alone because translation has a case for it.
void disable_decoder_pseudo_instructions() {
    vr4300::PseudoConfig& config = vr4300::pseudo_config();
    config.beqz = false;
    config.bnez = false;
    config.move = false;
    config.not_ = false;
    config.bal = false;
}

// Emits one instruction, and for a jump or taken branch also its delay slot. Both reference flags
// are outputs, reset on entry: needs_link_goto asks the caller to place an after_ label behind the
// next instruction, and is_branch_likely asks it to skip that instruction on fall-through.
// emit_link_label is the caller's answer to the former for this instruction.
bool translate_instruction(Generator& g, const Context& context, const Function& function,
                           std::size_t function_index, const std::vector<JumpTableInfo>& jump_tables,
                           const std::unordered_set<std::uint32_t>& jump_table_loads, std::size_t instruction_index,
                           const std::vector<Instruction>& instructions, std::ostream& text, bool indent,
                           bool emit_link_label, int link_counter, std::size_t reloc_cursor, bool& needs_link_goto,
                           bool& is_branch_likely, bool tag_reference_relocations,
                           std::span<std::vector<std::uint32_t>> static_funcs) {
    needs_link_goto = false;
    is_branch_likely = false;
    const Instruction& instr = instructions[instruction_index];
    const std::uint32_t vram = instr.vram();
    const std::uint32_t end_address = function.address + 4u * static_cast<std::uint32_t>(function.words.size());

    // Inserts are keyed by instruction index. A delay slot is translated twice, so an insert on it
    // is printed with both copies.
    if (auto insert = function.text_inserts.find(static_cast<std::int32_t>(instruction_index));
        insert != function.text_inserts.end())
        fmt::print(text, "    {}\n", insert->second);
    g.emit_comment(fmt::format("0x{:08X}: {}", vram, instr.text_with_labels()));

    InstrId id = instr.id();
    // The load from a jump table is emitted as an addition, leaving the address of the entry in
    // the register instead of its contents. With the table at 0x80000400 and an index of 4, the
    // register ends up as 0x80000404. lw and addiu share the same field layout, so the operands
    // need no change.
    if (jump_table_loads.contains(vram)) id = InstrId::addiu;

    const InstructionReloc reloc = attach_reloc(context, function, reloc_cursor, vram);
    const InstructionOperands operands = make_operands(instr, reloc, tag_reference_relocations);

    // Emits the next instruction in front of the transfer, since hardware runs the slot first. The
    // link label is suppressed for this copy, as it belongs to the in-place one, and the slot's
    // flags go to locals so they cannot overwrite those of the jump. A jump in the last word has
    // no slot and counts as success.
    auto delay_slot = [&]() -> bool {
        if (instruction_index + 1 >= instructions.size()) return true;
        std::size_t cursor = reloc_cursor;
        if (function.section_index < context.sections.size()) {
            const auto& relocs = context.sections[function.section_index].relocs;
            // Moves on when the current relocation belongs to the jump and the next may belong to
            // the slot. One step is enough with one relocation per instruction.
            if (cursor + 1 < relocs.size() && relocs[cursor].address < instructions[instruction_index + 1].vram())
                ++cursor;
        }
        bool slot_link = false, slot_likely = false;
        return translate_instruction(g, context, function, function_index, jump_tables, jump_table_loads,
                                     instruction_index + 1, instructions, text, indent, false, link_counter, cursor,
                                     slot_link, slot_likely, tag_reference_relocations, static_funcs);
    };
    // After a call returns, control must pass over the in-place copy of the slot, which has
    // already run. Does nothing unless a link was requested.
    auto link_goto = [&] {
        if (needs_link_goto) g.emit_goto(fmt::format("after_{}", link_counter));
    };
    const CallEmission call{g, context, function, static_funcs, reloc, needs_link_goto, link_counter};
    // A register jump reads its register before the delay slot runs; a slot that overwrites it
    // would change the target.
    auto slot_keeps_register = [&](unsigned reg) {
        if (instruction_index + 1 < instructions.size() && writes_register(instructions[instruction_index + 1], reg)) {
            fmt::print(stderr, "Delay slot of {} at 0x{:08X} in {} overwrites its target register {}\n",
                       vr4300::mnemonic(instr.id()), vram, function.name, vr4300::gpr_name(reg));
            return false;
        }
        return true;
    };

    bool ok = true;
    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        const std::uint32_t target = instr.target();
        // Tested first, so an endless loop is emitted as such, without its delay slot. Next come
        // targets inside the function, then known functions and relocated jumps; whatever is left
        // is an error.
        if (target == vram) {
            g.emit_self_jump();
        } else if (target >= function.address && target < end_address) {
            ok = delay_slot();
            if (ok) {
                g.emit_goto(address_label(target));
                link_goto();
            }
        } else if (context.functions_by_address.contains(target) || reloc.has_reference_symbol ||
                   (reloc.present && reloc.noted_section == event_section_index)) {
            // A jump whose relocation names a function outside the code (an import, an event or a
            // game function) is a tail call of it: its target field is not the address.
            fmt::print("[Info] Tail call in {} to 0x{:08X}\n", function.name, target);
            ok = emit_call(call, target, true, delay_slot);
            if (ok) g.emit_return(context, function_index);
        } else {
            fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", function.name, vram, target);
            ok = false;
        }
        break;
    }
    case InstrId::jal:
        ok = emit_call(call, instr.target(), false, delay_slot);
        break;
    case InstrId::jalr:
        // Only ra is accepted as the link register, because the call is emitted as an ordinary
        // call that returns to the following code.
        if (instr.rd() != 31) {
            fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", instr.rd());
            ok = false;
            break;
        }
        ok = slot_keeps_register(instr.rs());
        if (!ok) break;
        // Tells the caller to put the after_ label behind the in-place slot; link_goto below emits
        // the matching jump.
        needs_link_goto = true;
        ok = delay_slot();
        if (ok) {
            g.emit_call_by_register(static_cast<int>(instr.rs()));
            link_goto();
        }
        break;
    case InstrId::jr: {
        if (instr.rs() == 31) {
            ok = delay_slot();
            if (ok) {
                g.emit_return(context, function_index);
                link_goto();
            }
            break;
        }
        ok = slot_keeps_register(instr.rs());
        if (!ok) break;
        const JumpTableInfo* table = nullptr;
        // The table was recorded under the address of its jump, so this finds whether the analysis
        // recognised this jr.
        for (const auto& t : jump_tables)
            if (t.jump_address == vram) table = &t;
        if (table) {
            ok = delay_slot();
            if (ok) {
                g.emit_switch(context, *table, static_cast<int>(instr.rs()));
                // Cases are numbered by position in the table, so repeated targets each get their
                // own case. With entries 0x80000014 and 0x8000001C, case 0 goes to L_80000014 and
                // case 1 to L_8000001C. The error branch follows the cases and must come before
                // the switch is closed.
                for (std::size_t e = 0; e < table->entries.size(); ++e)
                    g.emit_switch_case(static_cast<int>(e), address_label(table->entries[e]));
                g.emit_switch_error(vram, table->table_address);
                g.emit_switch_close();
            }
        } else {
            // With no table the register is taken to hold a function address: call it, then
            // return, which is what a tail call amounts to.
            fmt::print("[Info] Indirect tail call in {}\n", function.name);
            ok = delay_slot();
            if (ok) {
                g.emit_call_by_register(static_cast<int>(instr.rs()));
                link_goto();
                g.emit_return(context, function_index);
            }
        }
        break;
    }
    case InstrId::syscall:
        g.emit_syscall(vram);
        g.emit_return(context, function_index);
        break;
    default:
        if (auto b = branch_operations().find(id); b != branch_operations().end()) {
            const BranchOperation& op = b->second;
            const std::uint32_t target = instr.target();
            // Opens a conditional block that stays open until emit_branch_close, so the slot copy,
            // call, goto or return below run only when the branch is taken.
            g.emit_branch_condition(op, operands);
            if (op.link) {
                ok = emit_call(call, target, false, delay_slot);
            } else {
                const bool outside = target < function.address || target >= end_address;
                // A known function is looked for before a target below the start is refused, so a
                // branch back to the start of an earlier function becomes a conditional tail call.
                if (outside && context.functions_by_address.contains(target)) {
                    fmt::print("Tail call in {} to 0x{:08X}\n", function.name, target);
                    ok = emit_call(call, target, true, delay_slot);
                    if (ok) g.emit_return(context, function_index);
                } else if (outside && target < function.address) {
                    fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", function.name, vram, target);
                    ok = false;
                } else {
                    if (outside)
                        fmt::print(stderr, "[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                                   function.name, target);
                    ok = delay_slot();
                    if (ok) {
                        g.emit_goto(address_label(target));
                        link_goto();
                    }
                }
            }
            if (ok) g.emit_branch_close();
            is_branch_likely = op.likely;
        } else {
            ok = translate_operation(g, instr, id, operands, jump_tables, text);
        }
        break;
    }
    if (!ok) return false;
    // Placed after the instruction because this is the in-place slot that the goto jumps over. The
    // counter is still the one the goto used; the walk raises it only afterwards.
    if (emit_link_label) g.emit_label(fmt::format("after_{}", link_counter));
    return true;
}

// Translates one function and returns false at the first failure. By then the generator has begun
// the function and may have emitted part of it, so the caller must not use that output.
bool translate_function(Generator& g, const Context& context, std::size_t function_index, std::ostream& text,
                        std::span<std::vector<std::uint32_t>> static_funcs, bool tag_reference_relocations) {
    const Function& function = context.functions[function_index];
    g.begin_function(function.name, function_index);
    if (context.trace_entries) text << "    TRACE_ENTRY()\n";
    if (!function.stub) {
        if (auto insert = function.text_inserts.find(-1); insert != function.text_inserts.end())
            fmt::print(text, "    {}\n", insert->second);

        std::vector<Instruction> instructions;
        instructions.reserve(function.words.size());
        // Ordered, so the walk can take labels from the front as addresses rise. They are gathered
        // before anything is emitted because a backward branch needs its label ahead of the branch
        // itself.
        std::set<std::uint32_t> labels;
        for (std::size_t n = 0; n < function.words.size(); ++n) {
            // Words are held in big-endian byte order and swapped for decoding: the bytes 03 E0 00
            // 08 load as 0x0800E003 on a little-endian host and become 0x03E00008, which is jr ra.
            const Instruction instr(__builtin_bswap32(function.words[n]), function.address + 4u * static_cast<std::uint32_t>(n));
            if (instr.is_branch() || instr.id() == InstrId::j) labels.insert(instr.target());
            instructions.push_back(instr);
        }

        std::vector<JumpTableInfo> jump_tables;
        if (!analyze_jump_tables(context, function, instructions, jump_tables)) {
            fmt::print(stderr, "Failed to analyze {}\n", function.name);
            text.clear();
            return false;
        }
        std::unordered_set<std::uint32_t> jump_table_loads;
        for (const auto& table : jump_tables) {
            jump_table_loads.insert(table.load_address);
            // Switch cases jump to the table entries, so these need labels just as branch targets
            // do.
            labels.insert(table.entries.begin(), table.entries.end());
        }

        const std::vector<Reloc>* relocs =
            function.section_index < context.sections.size() ? &context.sections[function.section_index].relocs : nullptr;
        std::size_t cursor = 0;
        int skip_counter = 0;
        int link_counter = 0;
        bool in_likely_delay_slot = false;
        bool needs_link_goto = false;
        bool is_branch_likely = false;
        for (std::size_t n = 0; n < instructions.size(); ++n) {
            // Saved because translate_instruction resets the flag, while the label it asks for
            // belongs to this instruction, the slot of the preceding call.
            const bool had_link_goto = needs_link_goto;
            const std::uint32_t vram = instructions[n].vram();
            // Comes before the address label, so falling through from an untaken likely branch
            // skips the slot, while a jump straight to the slot's address still runs it.
            if (in_likely_delay_slot) g.emit_goto(fmt::format("skip_{}", skip_counter));
            // A loop, since several labels can be due at once: targets below the function's start
            // are written before its first instruction.
            while (!labels.empty() && vram >= *labels.begin()) {
                g.emit_label(address_label(*labels.begin()));
                labels.erase(labels.begin());
            }
            // Stops at the first relocation at or past this address, or at the last one;
            // attach_reloc then checks for an exact match.
            if (relocs)
                while (cursor + 1 < relocs->size() && (*relocs)[cursor].address < vram) ++cursor;
            if (!translate_instruction(g, context, function, function_index, jump_tables, jump_table_loads, n,
                                       instructions, text, false, had_link_goto, link_counter, cursor,
                                       needs_link_goto, is_branch_likely, tag_reference_relocations, static_funcs)) {
                fmt::print(stderr, "Error in translating {}, clearing output file\n", function.name);
                text.clear();
                return false;
            }
            if (in_likely_delay_slot) {
                g.emit_label(fmt::format("skip_{}", skip_counter));
                ++skip_counter;
            }
            // Updated only after the skip label is out, since the new value describes the
            // instruction that follows.
            in_likely_delay_slot = is_branch_likely;
            if (had_link_goto) ++link_counter;
        }
    }
    g.end_function();
    return true;
}

}  // namespace Zovigen
