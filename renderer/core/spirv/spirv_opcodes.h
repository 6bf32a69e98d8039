// What the optimizer needs to know of SPIR-V opcodes: names, result ids and minimum sizes.
#pragma once
#include <cstdint>

namespace SpirvOpcodes {

// The opcode's name in the grammar, or "Unknown" for an opcode the grammar lacks.
const char *name(uint32_t opcode);

// Whether the opcode defines a result id, and whether that result has a type.
void hasResultAndType(uint32_t opcode, bool &hasResult, bool &hasResultType);

// The fewest words an instruction of this opcode may have (its required operands plus the
// opcode word); 1 for an opcode the grammar lacks.
uint32_t minimumWordCount(uint32_t opcode);

} // namespace SpirvOpcodes
