// The translation driver: one MIPS function of a Context into operations on a Generator.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "translator/analysis.h"
#include "translator/context.h"
#include "translator/decoder.h"
#include "translator/generator.h"

namespace Zovigen {

// Translates function `function_index`. Failures are reported on standard error; false then, and
// the generator has not seen end_function. `static_funcs` holds one address list per section
// (empty when calls by name are not wanted).
bool translate_function(Generator& generator, const Context& context, std::size_t function_index,
                        std::ostream& text, std::span<std::vector<std::uint32_t>> static_funcs,
                        bool tag_reference_relocations);

bool translate_instruction(Generator& generator, const Context& context, const Function& function,
                           std::size_t function_index, const std::vector<JumpTableInfo>& jump_tables,
                           const std::unordered_set<std::uint32_t>& jump_table_loads, std::size_t instruction_index,
                           const std::vector<vr4300::Instruction>& instructions, std::ostream& text, bool indent,
                           bool emit_link_label, int link_counter, std::size_t reloc_cursor, bool& needs_link_goto,
                           bool& is_branch_likely, bool tag_reference_relocations,
                           std::span<std::vector<std::uint32_t>> static_funcs);

// Switches the decoder's beqz, bnez, move, not and bal forms off (b, negu and nop stay). Called
// once at start-up, before any translation.
void disable_decoder_pseudo_instructions();

enum class CallTargetResult { NotFound = 0, Found = 1, NewStatic = 2, Ambiguous = 3, Error = 4 };

CallTargetResult resolve_call_target(const Context& context, std::uint16_t section_index, std::uint32_t target,
                                     std::size_t& function_index);

// The relocation attached to one instruction, as call emission and the operands see it.
struct InstructionReloc {
    bool present = false;             // a relocation sits at the instruction's address
    std::uint16_t noted_section = 0;  // its target section, applied or not
    std::uint8_t type = 0;            // 0 when it does not apply
    std::uint16_t section = 0;        // target section after the alias map
    std::uint32_t target_section_offset = 0;
    bool has_reference_symbol = false;
    std::uint32_t reference_symbol = 0;
};

// Emits a call of the guest address `target`: checks and resolution first, then the delay slot,
// the call and the link goto.
struct CallEmission {
    Generator& generator;
    const Context& context;
    const Function& function;
    std::span<std::vector<std::uint32_t>> static_funcs;
    const InstructionReloc& reloc;
    bool& needs_link_goto;
    int link_counter;
};
bool emit_call(const CallEmission& call, std::uint32_t target, bool tail_call,
               const std::function<bool()>& delay_slot);

}  // namespace Zovigen
