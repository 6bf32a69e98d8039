// The boundary between the translation driver, which understands MIPS, and a code generator.
#pragma once

#include <cstdint>
#include <string>

#include "translator/analysis.h"
#include "translator/context.h"
#include "translator/operations.h"

namespace Zovigen {

// Operations arrive in the calling protocol of the driver: per function begin_function, the
// operations of its instructions in address order, end_function. Labels are local to a function;
// conditional blocks do not nest; a switch is emit_switch, its cases, emit_switch_error and
// emit_switch_close. Failures are remembered by the generator, never returned.
class Generator {
public:
    virtual void emit_binary_operation(const BinaryOperation& operation, const InstructionOperands& operands) = 0;
    virtual void emit_unary_operation(const UnaryOperation& operation, const InstructionOperands& operands) = 0;
    virtual void emit_store_operation(const StoreOperation& operation, const InstructionOperands& operands) = 0;
    virtual void begin_function(const std::string& name, std::size_t index) = 0;
    virtual void end_function() = 0;
    virtual void emit_call_by_lookup(std::uint32_t address) = 0;
    virtual void emit_call_by_register(int reg) = 0;
    virtual void emit_call_reference_symbol(const Context& context, std::uint16_t section_index,
                                            std::size_t symbol_index, std::uint32_t target_section_offset) = 0;
    virtual void emit_call_function(const Context& context, std::size_t function_index) = 0;
    virtual void emit_call_by_name(const std::string& name) = 0;
    virtual void emit_goto(const std::string& label) = 0;
    virtual void emit_label(const std::string& label) = 0;
    virtual void emit_jump_table_addend(const JumpTableInfo& table, int reg) = 0;
    virtual void emit_branch_condition(const BranchOperation& operation, const InstructionOperands& operands) = 0;
    virtual void emit_branch_close() = 0;
    virtual void emit_switch(const Context& context, const JumpTableInfo& table, int reg) = 0;
    virtual void emit_switch_case(int index, const std::string& label) = 0;
    virtual void emit_switch_error(std::uint32_t instruction_address, std::uint32_t table_address) = 0;
    virtual void emit_switch_close() = 0;
    virtual void emit_return(const Context& context, std::size_t function_index) = 0;
    virtual void emit_check_fr(int fpr) = 0;
    virtual void emit_check_nan(int fpr, bool is_double) = 0;
    virtual void emit_cop0_status_read(int reg) = 0;
    virtual void emit_cop0_status_write(int reg) = 0;
    virtual void emit_fcsr_read(int reg) = 0;
    virtual void emit_fcsr_write(int reg) = 0;
    virtual void emit_mul_div(InstrId instruction, int rs, int rt) = 0;
    virtual void emit_syscall(std::uint32_t instruction_address) = 0;
    virtual void emit_break(std::uint32_t instruction_address) = 0;
    virtual void emit_self_jump() = 0;
    virtual void emit_trigger_event(std::uint32_t event_index) = 0;
    virtual void emit_comment(const std::string& comment) = 0;

protected:
    // Created and destroyed as its concrete type only.
    ~Generator() = default;
};

}  // namespace Zovigen
