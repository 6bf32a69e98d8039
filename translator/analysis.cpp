/*
 * Finds the jump tables behind the indirect jumps of a function and reads their entries from the
 * code image. One pass over the instructions, in address order and without following branches,
 * keeps a record of how each register and stack slot got its value; a jr through a register loaded
 * from a table yields a candidate. The candidates are then relocated if they came through the GOT,
 * sorted by address and read until a word no longer points into the function. An unusable stack
 * offset, a GOT entry outside the image or a table without entries fails the whole analysis.
 */
#include "translator/analysis.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

namespace Zovigen {

namespace {

using vr4300::InstrId;

// The big-endian word of the code image at `offset`; none when it lies outside the image.
std::optional<std::uint32_t> image_word(const Context& context, std::uint64_t offset) {
    if (offset + 4 > context.code_image.size()) return std::nullopt;
    const std::uint8_t* p = context.code_image.data() + offset;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// An add or or with register 0 is a move, so the record of the other operand is copied. With two
// real operands the result is unknown and the record is cleared.
void move_rule(RegisterTrack (&t)[32], unsigned rd, unsigned rs, unsigned rt) {
    if (rs != 0 && rt != 0) {
        t[rd] = RegisterTrack{};
    } else {
        t[rd] = rs != 0 ? t[rs] : t[rt];
    }
}

// Turns a byte offset from the stack pointer into a word index, so 0x10 is slot 4. The vector
// grows as needed, and a slot that was never stored to has an empty record.
bool stack_slot(const char* op, const char* dir, std::int32_t offset, std::vector<RegisterTrack>& stack,
                std::size_t& slot) {
    if (offset % 4 != 0) {
        fmt::print(stderr, "Invalid alignment on offset for {} {} stack: {}\n", op, dir, offset);
        return false;
    }
    if (offset < 0) {
        fmt::print(stderr, "Negative offset for {} {} stack: {}\n", op, dir, offset);
        return false;
    }
    slot = static_cast<std::size_t>(offset / 4);
    if (stack.size() < slot + 1) stack.resize(slot + 1);
    return true;
}

}  // namespace

// Applies one instruction to the records and, at a jr through a loaded table entry, appends a
// table. It returns false just for a bad stack offset; an instruction it has no rule for only
// clears what it writes.
bool track_instruction(const vr4300::Instruction& instruction, const Function& function,
                       std::vector<JumpTableInfo>& jump_tables, RegisterTrack (&t)[32],
                       std::vector<RegisterTrack>& stack, bool section_has_got) {
    const unsigned rs = instruction.rs(), rt = instruction.rt(), rd = instruction.rd();
    const std::uint16_t imm = instruction.imm16();
    const auto simm = static_cast<std::uint32_t>(instruction.simm16());
    switch (instruction.id()) {
    case InstrId::lui:
        t[rt] = RegisterTrack{};
        // The shift drops the sign extension: lui with 0x8001 gives 0x80010000.
        t[rt].upper_value = simm << 16;
        t[rt].has_upper = true;
        break;
    case InstrId::addiu:
        t[rt] = t[rs];
        // The record holds a single low part, so a second addiu on the same value makes it
        // unknown. The low part is sign-extended and the later sum wraps at 32 bits: 0x80010000 +
        // 0xFFFF8010 is 0x80008010.
        if (t[rt].has_low_addend) {
            t[rt] = RegisterTrack{};
        } else {
            t[rt].low_addend = simm;
            t[rt].has_low_addend = true;
        }
        break;
    case InstrId::addu: {
        // Copies, because rd may be the same register as rs or rt.
        const RegisterTrack a = t[rs], b = t[rt];
        auto with_addend = [&](const RegisterTrack& source, unsigned other) {
            RegisterTrack n = source;
            n.addend_register = static_cast<std::uint8_t>(other);
            n.has_addend = true;
            n.add_address = instruction.vram();
            t[rd] = n;
        };
        // When just one operand has a GOT offset, it is the table base and the other one is the
        // index. The address of this addu is kept with the index register for the table's
        // description.
        if (a.has_got_offset != b.has_got_offset) {
            a.has_got_offset ? with_addend(a, rt) : with_addend(b, rs);
        } else if ((rs == 28 || rt == 28) && a.loaded_from_got_table != b.loaded_from_got_table) {
            // Adding register 28 to an entry loaded from a GOT table keeps the record of the
            // entry, so a jr on the sum still leads to its table.
            t[rd] = a.loaded_from_got_table ? a : b;
        } else if (a.has_upper != b.has_upper) {
            // The same split for a table addressed by lui: the operand with the upper half is the
            // base.
            a.has_upper ? with_addend(a, rt) : with_addend(b, rs);
        } else {
            move_rule(t, rd, rs, rt);
        }
        break;
    }
    case InstrId::or_:
    case InstrId::daddu:
        move_rule(t, rd, rs, rt);
        break;
    case InstrId::sw:
        if (rs == 29) {
            std::size_t slot;
            if (!stack_slot("sw", "to", instruction.simm16(), stack, slot)) return false;
            // Register 29 is the stack pointer. A spilled register keeps its record in the slot,
            // and a later lw from there restores it.
            stack[slot] = t[rt];
        }
        break;
    case InstrId::lw:
        if (rs == 29) {
            std::size_t slot;
            if (!stack_slot("lw", "from", instruction.simm16(), stack, slot)) return false;
            t[rt] = stack[slot];
        } else {
            RegisterTrack n;
            const RegisterTrack& base = t[rs];
            if (base.has_upper && base.has_addend) {
                // The low half of the table address may sit in the addiu or in this load, but not
                // in both; with both, the result stays unknown. For lui 0x8001, addu with an index
                // and lw at 0x1234, the table is at 0x80011234.
                if (!(imm != 0 && base.has_low_addend)) {
                    const std::uint32_t offset = imm != 0 ? simm : base.low_addend;
                    n.table_address = base.upper_value + offset;
                    n.loaded_from_table = true;
                    n.load_address = instruction.vram();
                    n.load_addend_register = base.addend_register;
                    n.load_add_address = base.add_address;
                }
            } else if (base.has_got_offset && base.has_addend) {
                // For now the table address is just the immediate of this load.
                // analyze_jump_tables adds the rest once it has read the GOT entry.
                n.loaded_from_got_table = true;
                n.load_address = instruction.vram();
                n.table_address = imm;
                n.load_addend_register = base.addend_register;
                n.load_add_address = base.add_address;
                n.got_offset = base.got_offset;
            } else if (rs == 28 && section_has_got) {
                // A load relative to register 28 reads a GOT entry, and its offset is the first
                // step towards a GOT table.
                n.got_offset = imm;
                n.has_got_offset = true;
            }
            t[rt] = n;
        }
        break;
    case InstrId::jr:
        // A jr through register 31 is a return, not a table jump.
        if (rs != 31) {
            const RegisterTrack& r = t[rs];
            if (r.loaded_from_table || r.loaded_from_got_table) {
                JumpTableInfo table;
                table.table_address = r.table_address;
                table.addend_register = r.load_addend_register;
                table.load_address = r.load_address;
                table.add_address = r.load_add_address;
                table.jump_address = instruction.vram();
                if (r.loaded_from_got_table) table.got_offset = r.got_offset;
                jump_tables.push_back(std::move(table));
            }
        }
        break;
    default:
        // The register no longer holds what its record says, and a stale record could make a later
        // jr look like a table jump.
        if (instruction.writes_rd()) t[rd] = RegisterTrack{};
        if (instruction.writes_rt()) t[rt] = RegisterTrack{};
        break;
    }
    return true;
}

bool analyze_jump_tables(const Context& context, const Function& function,
                         const std::vector<vr4300::Instruction>& instructions, std::vector<JumpTableInfo>& jump_tables) {
    RegisterTrack registers[32] = {};
    std::vector<RegisterTrack> stack;
    jump_tables.clear();
    // A section index out of range means no section, and so no GOT.
    const Section* section = function.section_index < context.sections.size()
                                 ? &context.sections[function.section_index]
                                 : nullptr;
    const bool has_got = section && section->got_address.has_value();
    for (const auto& instruction : instructions)
        if (!track_instruction(instruction, function, jump_tables, registers, stack, has_got)) return false;

    if (has_got) {
        for (auto& table : jump_tables) {
            if (!table.got_offset) continue;
            // The GOT entry's place in the image is found by its distance from the function. With
            // the function at 0x80000400 and image offset 0x1000, a GOT at 0x80000600 and entry
            // offset 0x10 give 0x1210.
            auto word = image_word(context, std::uint64_t{function.image_offset} + *section->got_address +
                                                *table.got_offset - function.address);
            if (!word) {
                fmt::print(stderr, "GOT entry of jump table for instruction at 0x{:08X} lies outside the code image\n",
                           table.jump_address);
                return false;
            }
            // An immediate of 0x20, a GOT word of 0x300 and a link address of 0x80000000 give
            // 0x80000320. This has to come before the sort, which needs final addresses.
            table.table_address += *word + section->link_address;
        }
    }

    std::sort(jump_tables.begin(), jump_tables.end(),
              [](const JumpTableInfo& a, const JumpTableInfo& b) { return a.table_address < b.table_address; });

    const std::uint32_t end_address = function.address + 4u * static_cast<std::uint32_t>(function.words.size());
    for (std::size_t i = 0; i < jump_tables.size(); ++i) {
        JumpTableInfo& table = jump_tables[i];
        // A table ends at the latest where the next one starts: tables at 0x80001000 and
        // 0x80001020 leave the first at most 8 entries. This is why the list is sorted.
        const std::uint32_t end_bound = i + 1 < jump_tables.size() ? jump_tables[i + 1].table_address : 0xFFFFFFFFu;
        table.image_offset = function.image_offset + table.table_address - function.address;
        table.section_index = function.section_index;
        for (std::uint32_t a = table.table_address; a < end_bound; a += 4) {
            // Reads stop at the end of the image.
            auto word = image_word(context, std::uint64_t{function.image_offset} + a - function.address);
            if (!word) break;
            std::uint32_t value = *word;
            // Entries of a GOT table are stored relative to the GOT, so its address is added
            // before the range check.
            if (table.got_offset && has_got) value += *section->got_address;
            // The first word that doesn't point into this function ends the table, as no length is
            // stored.
            if (value < function.address || value >= end_address) break;
            table.entries.push_back(value);
            // At 0xFFFFFFFC the next step would wrap to 0 and the loop would go on from there.
            if (a > 0xFFFFFFFBu) break;
        }
        if (table.entries.empty()) {
            std::printf("Failed to determine size of jump table at 0x%08X for instruction at 0x%08X\n",
                        table.table_address, table.jump_address);
            return false;
        }
    }
    return true;
}

}  // namespace Zovigen
