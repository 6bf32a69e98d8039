// The live generator: turns the driver's operations into x86-64 machine code for one mod.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/guest_memory.h"
#include "translator/generator.h"
#include "translator/jit/jit_code.h"

namespace Zovigen {

// The runtime services generated code calls. Every routine follows the generator's calling
// convention (the host's unless the generator is built for another).
struct LiveGeneratorInputs {
    std::uint32_t base_event_index = 0;
    void (*cop0_status_write)(GuestContext* ctx, std::uint32_t value) = nullptr;
    std::uint32_t (*cop0_status_read)(GuestContext* ctx) = nullptr;
    void (*switch_error)(const char* function, std::uint32_t jump_address, std::uint32_t table_address) = nullptr;
    void (*do_break)(std::uint32_t instruction_address) = nullptr;
    TranslatedFunction* (*get_function)(std::uint32_t address) = nullptr;
    void (*syscall_handler)(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t instruction_address) = nullptr;
    void (*idle_loop)(std::uint8_t* rdram) = nullptr;
    void (*trigger_event)(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t event_index) = nullptr;
    std::uint32_t* reference_section_addresses = nullptr;
    // Only the pointer is copied into the generator, so the caller keeps ownership of the array
    // and must keep it alive while it is in use.
    std::uint32_t* section_addresses = nullptr;
    void (*run_hook)(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t hook_slot) = nullptr;
    // An entry hook runs before the held guest registers are read from the context, so register
    // changes it makes there reach the function body.
    std::unordered_map<std::size_t, std::size_t> entry_hooks;
    std::unordered_map<std::size_t, std::size_t> return_hooks;
    std::vector<std::uint64_t> section_index_map;
};

struct ReferenceCallSite {
    std::uint16_t section_index = 0;
    std::uint32_t section_offset = 0;
    // Not owned: points at the 64-bit slot that holds the callee's address, so a call can be bound
    // after the code is generated.
    std::uint64_t* target = nullptr;
};

class LiveGeneratorOutput {
public:
    LiveGeneratorOutput() = default;
    LiveGeneratorOutput(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&& other) noexcept;
    LiveGeneratorOutput(const LiveGeneratorOutput&) = delete;
    LiveGeneratorOutput& operator=(const LiveGeneratorOutput&) = delete;
    ~LiveGeneratorOutput() = default;

    // The index is not checked and must be below num_reference_symbols(). The same index selects
    // the site in set_reference_symbol_pointer.
    std::pair<std::uint16_t, std::uint32_t> get_reference_symbol(std::size_t i) const {
        return {reference_symbols[i].section_index, reference_symbols[i].section_offset};
    }
    std::size_t num_reference_symbols() const { return reference_symbols.size(); }
    void set_reference_symbol_pointer(std::size_t i, TranslatedFunction* function);
    void set_imported_function(std::size_t import_index, TranslatedFunction* function);

    bool good = false;
    // A deque does not relocate its strings when it grows at the end, so character pointers taken
    // from them stay valid.
    std::deque<std::string> name_copies;
    // Each table is its own heap allocation, so growth of the vector moves only the owning
    // pointers and table addresses stay fixed.
    std::vector<std::unique_ptr<std::uint64_t[]>> jump_tables;
    // A plain view that frees nothing. It must not be used after the output that holds the
    // executable memory is gone.
    void* code = nullptr;
    std::size_t code_size = 0;
    std::vector<TranslatedFunction*> functions;
    std::vector<ReferenceCallSite> reference_symbols;
    // One import may have several call sites, hence the multimap: an import called from three
    // places can have three slots under one index, and each needs the address.
    std::multimap<std::size_t, std::uint64_t*> import_sites;
    // Call targets live in data memory apart from the code, so no code page is ever written.
    std::ptrdiff_t executable_offset = 0;

private:
    friend class LiveGenerator;
    jit::ExecutableMemory memory_;
    // Held through a pointer so that moving the output hands over the deque without relocating its
    // slots, which keeps the target pointers in the call site lists valid.
    std::unique_ptr<std::deque<std::uint64_t>> call_targets_;
};

class LiveGenerator final : public Generator {
public:
    // A start label is created up front for each of function_count functions, so function 0 can
    // call function 5 before 5 is generated. Function indices must stay below this count. The
    // inputs are copied.
    LiveGenerator(std::size_t function_count, const LiveGeneratorInputs& inputs, jit::Abi abi = jit::kHostAbi);
    // Defined out of line because Impl is incomplete here and unique_ptr needs the full type to
    // delete it.
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    LiveGeneratorOutput finish();
    // The emit methods return nothing, so a caller learns of a failure here and not from the call
    // that caused it.
    bool failed() const { return failed_; }

    void emit_binary_operation(const BinaryOperation& operation, const InstructionOperands& operands) override;
    void emit_unary_operation(const UnaryOperation& operation, const InstructionOperands& operands) override;
    void emit_store_operation(const StoreOperation& operation, const InstructionOperands& operands) override;
    // Takes the register plan from Impl's next_plan, which therefore has to be set before this
    // call.
    void begin_function(const std::string& name, std::size_t index) override;
    void end_function() override;
    void emit_call_by_lookup(std::uint32_t address) override;
    void emit_call_by_register(int reg) override;
    void emit_call_reference_symbol(const Context& context, std::uint16_t section_index, std::size_t symbol_index,
                                    std::uint32_t target_section_offset) override;
    void emit_call_function(const Context& context, std::size_t function_index) override;
    void emit_call_by_name(const std::string& name) override;
    // Labels are looked up by name and may be bound later, so a forward jump can be emitted before
    // its emit_label.
    void emit_goto(const std::string& label) override;
    void emit_label(const std::string& label) override;
    void emit_jump_table_addend(const JumpTableInfo&, int) override {}
    // Impl has room for one open branch only, so conditions cannot nest: emit_branch_close must
    // come before the next condition.
    void emit_branch_condition(const BranchOperation& operation, const InstructionOperands& operands) override;
    void emit_branch_close() override;
    void emit_switch(const Context& context, const JumpTableInfo& table, int reg) override;
    // The case, error and close callbacks emit nothing, because emit_switch already receives the
    // whole table.
    void emit_switch_case(int, const std::string&) override {}
    void emit_switch_error(std::uint32_t, std::uint32_t) override {}
    void emit_switch_close() override {}
    void emit_return(const Context& context, std::size_t function_index) override;
    void emit_check_fr(int) override {}
    void emit_check_nan(int, bool) override {}
    void emit_cop0_status_read(int reg) override;
    void emit_cop0_status_write(int reg) override;
    void emit_fcsr_read(int reg) override;
    void emit_fcsr_write(int reg) override;
    // Guest hi and lo live in r15 and rbx. In MIPS terms, dividing 7 by 2 leaves the quotient 3 in
    // lo and the remainder 1 in hi.
    void emit_mul_div(InstrId instruction, int rs, int rt) override;
    void emit_syscall(std::uint32_t instruction_address) override;
    void emit_break(std::uint32_t instruction_address) override;
    void emit_self_jump() override;
    void emit_trigger_event(std::uint32_t event_index) override;
    // Machine code has no place for comment text, so it is dropped.
    void emit_comment(const std::string&) override {}

    struct Impl;

private:
    friend bool translate_function_live(LiveGenerator& generator, const Context& context,
                                        std::size_t function_index, std::ostream& text,
                                        std::span<std::vector<std::uint32_t>> static_funcs,
                                        bool tag_reference_relocations);
    std::unique_ptr<Impl> impl_;
    bool failed_ = false;
};

// Translates one function of `context` into `generator`.
bool translate_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& text, std::span<std::vector<std::uint32_t>> static_funcs,
                             bool tag_reference_relocations);

// A shim that calls routine(rdram, ctx, value) for a fixed value.
class ExecutableCode {
public:
    using Routine = void(std::uint8_t* rdram, GuestContext* ctx, std::uint64_t value);
    // With value 7, calling the shim with rdram and ctx runs routine(rdram, ctx, 7). Both routine
    // and value are fixed at construction.
    ExecutableCode(Routine* routine, std::uint64_t value, jit::Abi abi = jit::kHostAbi);
    // Neither code nor entry may be called after this.
    void free();

    void* code = nullptr;
    TranslatedFunction* entry = nullptr;

private:
    jit::ExecutableMemory memory_;
};

// The MIPS rounding mode (0 nearest, 1 toward zero, 2 upward, 3 downward) of the calling thread.
std::uint32_t read_rounding_mode();
// Takes the MIPS numbering, which differs from the x86 control field: there 1 is downward and 3 is
// toward zero, so a raw x86 value must not be passed.
void write_rounding_mode(std::uint32_t mode);

}  // namespace Zovigen
