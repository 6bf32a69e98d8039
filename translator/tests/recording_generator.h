// A generator that records every operation as one line of text, for golden operation logs.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "translator/generator.h"

namespace zovi_test {

// Turns an enumerator into its underlying number for the log. The logs thus hold numbers and not
// names, so renumbering an enumeration changes the recorded text.
template <typename E>
constexpr std::underlying_type_t<E> n(E e) {
    return static_cast<std::underlying_type_t<E>>(e);
}

// Each override formats its arguments into one line and appends it, so the log keeps the exact
// order of the translator's calls. Nothing is validated: an end without a begin, or an unclosed
// branch, is recorded as it comes. The wording and spacing are the format that golden logs are
// compared with, so changing a format string means updating those logs.
class RecordingGenerator final : public Zovigen::Generator {
public:
    // Read directly by users of the class. It is never cleared here, so functions emitted through
    // the same instance accumulate.
    std::vector<std::string> log;
    // Checked at each comment call. When false, only comment lines are left out, so a log can be
    // compared without depending on their wording.
    bool keep_comments = true;

    void emit_binary_operation(const Zovigen::BinaryOperation& op, const Zovigen::InstructionOperands& o) override {
        // Writes both input transforms, while the branch condition further down writes only the
        // first. The full operand suffix follows whether or not the operation uses each field.
        add(fmt::format("binary {} out {} in {},{} t {},{}{}", n(op.type), n(op.output), n(op.inputs[0]), n(op.inputs[1]),
                        n(op.input_transforms[0]), n(op.input_transforms[1]), operands(o)));
    }
    void emit_unary_operation(const Zovigen::UnaryOperation& op, const Zovigen::InstructionOperands& o) override {
        add(fmt::format("unary {} out {} in {}{}", n(op.type), n(op.output), n(op.input), operands(o)));
    }
    void emit_store_operation(const Zovigen::StoreOperation& op, const Zovigen::InstructionOperands& o) override {
        add(fmt::format("store {} value {}{}", n(op.type), n(op.value_input), operands(o)));
    }
    void begin_function(const std::string& name, std::size_t index) override { add(fmt::format("begin {} {}", name, index)); }
    void end_function() override { add("end"); }
    void emit_call_by_lookup(std::uint32_t address) override { add(fmt::format("call_lookup 0x{:08X}", address)); }
    void emit_call_by_register(int reg) override { add(fmt::format("call_register {}", reg)); }
    // The context is ignored and the section and symbol stay as indices, so the line does not show
    // the symbol's name.
    void emit_call_reference_symbol(const Zovigen::Context&, std::uint16_t section, std::size_t symbol,
                                    std::uint32_t offset) override {
        add(fmt::format("call_reference {} {} 0x{:X}", section, symbol, offset));
    }
    void emit_call_function(const Zovigen::Context&, std::size_t index) override { add(fmt::format("call_function {}", index)); }
    void emit_call_by_name(const std::string& name) override { add("call_name " + name); }
    void emit_goto(const std::string& label) override { add("goto " + label); }
    void emit_label(const std::string& label) override { add("label " + label); }
    void emit_jump_table_addend(const Zovigen::JumpTableInfo& table, int reg) override {
        add(fmt::format("addend 0x{:08X} {}", table.table_address, reg));
    }
    void emit_branch_condition(const Zovigen::BranchOperation& op, const Zovigen::InstructionOperands& o) override {
        add(fmt::format("if {} in {},{} t {}{}", n(op.comparison), n(op.inputs[0]), n(op.inputs[1]), n(op.input_transforms[0]),
                        operands(o)));
    }
    void emit_branch_close() override { add("endif"); }
    void emit_switch(const Zovigen::Context&, const Zovigen::JumpTableInfo& table, int reg) override {
        // Records only how many entries the table has; the individual targets appear through the
        // separate case calls.
        add(fmt::format("switch {} 0x{:08X} entries {}", reg, table.table_address, table.entries.size()));
    }
    void emit_switch_case(int index, const std::string& label) override { add(fmt::format("case {} {}", index, label)); }
    void emit_switch_error(std::uint32_t address, std::uint32_t table) override {
        add(fmt::format("switch_error 0x{:08X} 0x{:08X}", address, table));
    }
    void emit_switch_close() override { add("switch_close"); }
    void emit_return(const Zovigen::Context&, std::size_t index) override { add(fmt::format("return {}", index)); }
    void emit_check_fr(int fpr) override { add(fmt::format("check_fr {}", fpr)); }
    // fmt prints the flag as a word, so register 12 in double precision gives "check_nan 12 true".
    void emit_check_nan(int fpr, bool is_double) override { add(fmt::format("check_nan {} {}", fpr, is_double)); }
    void emit_cop0_status_read(int reg) override { add(fmt::format("status_read {}", reg)); }
    void emit_cop0_status_write(int reg) override { add(fmt::format("status_write {}", reg)); }
    void emit_fcsr_read(int reg) override { add(fmt::format("fcsr_read {}", reg)); }
    void emit_fcsr_write(int reg) override { add(fmt::format("fcsr_write {}", reg)); }
    void emit_mul_div(Zovigen::InstrId id, int rs, int rt) override {
        // Uses the mnemonic instead of the instruction's number, so these lines do not depend on
        // how the identifiers are numbered.
        add(fmt::format("muldiv {} {} {}", vr4300::mnemonic(id), rs, rt));
    }
    void emit_syscall(std::uint32_t address) override { add(fmt::format("syscall 0x{:08X}", address)); }
    void emit_break(std::uint32_t address) override { add(fmt::format("break 0x{:08X}", address)); }
    void emit_self_jump() override { add("self_jump"); }
    void emit_trigger_event(std::uint32_t index) override { add(fmt::format("event {}", index)); }
    void emit_comment(const std::string& comment) override {
        if (keep_comments) add("# " + comment);
    }

private:
    // Builds the suffix shared by the operations that take operands. It begins with a space and a
    // bar so callers can append it directly: rd 2, rs 4, rt 0 and immediate 16 give " | rd 2 rs 4
    // rt 0 imm 0x10".
    static std::string operands(const Zovigen::InstructionOperands& o) {
        std::string s = fmt::format(" | rd {} rs {} rt {} imm 0x{:X}", o.rd, o.rs, o.rt, o.imm16);
        // A relocation type of zero counts as no relocation and adds nothing. Otherwise the type,
        // section and offset follow, with " ref" at the end only when the operand is tagged as a
        // reference.
        if (o.reloc_type)
            s += fmt::format(" reloc {} section {} offset 0x{:X}{}", o.reloc_type, o.reloc_section_index,
                             o.reloc_target_section_offset, o.reloc_tag_as_reference ? " ref" : "");
        return s;
    }
    void add(std::string line) { log.push_back(std::move(line)); }
};

}  // namespace zovi_test
