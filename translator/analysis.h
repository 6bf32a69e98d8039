// Jump-table discovery: a linear pass that tracks how each register and stack slot was built.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "translator/context.h"
#include "translator/decoder.h"

namespace Zovigen {

// A default record means that nothing is known. A value counts only while its flag is set; the
// index register and the address of its addu belong to has_addend.
struct RegisterTrack {
    std::uint32_t upper_value = 0;
    std::uint32_t low_addend = 0;
    std::uint32_t add_address = 0;
    std::uint8_t addend_register = 0;
    std::uint32_t got_offset = 0;
    bool has_upper = false;
    bool has_low_addend = false;
    bool has_addend = false;
    bool has_got_offset = false;
    // Filled in by the lw that reads the table entry, from the record of its base register, which
    // that load may overwrite.
    std::uint32_t load_address = 0;
    std::uint32_t load_add_address = 0;
    std::uint32_t table_address = 0;
    std::uint8_t load_addend_register = 0;
    bool loaded_from_table = false;
    bool loaded_from_got_table = false;
};

// track_instruction fills in the addresses and the index register; the image offset, section and
// entries come from analyze_jump_tables.
struct JumpTableInfo {
    std::uint32_t table_address = 0;
    std::uint32_t addend_register = 0;
    std::uint32_t image_offset = 0;
    std::uint32_t load_address = 0;
    std::uint32_t add_address = 0;
    std::uint32_t jump_address = 0;
    std::uint16_t section_index = 0;
    // Set just for tables reached through the GOT, which marks them for relocation.
    std::optional<std::uint32_t> got_offset;
    // Absolute targets in table order, repeats included.
    std::vector<std::uint32_t> entries;
};

bool analyze_jump_tables(const Context& context, const Function& function,
                         const std::vector<vr4300::Instruction>& instructions, std::vector<JumpTableInfo>& jump_tables);

bool track_instruction(const vr4300::Instruction& instruction, const Function& function,
                       std::vector<JumpTableInfo>& jump_tables, RegisterTrack (&registers)[32],
                       std::vector<RegisterTrack>& stack, bool section_has_got);

}  // namespace Zovigen
