/*
 * Answers questions about opcodes from two sources: names and minimum sizes come from a binary
 * search of an included table, result flags from the utility function of the SPIR-V header.
 */
#include "renderer/core/spirv/spirv_opcodes.h"

#include <algorithm>
#include <iterator>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp>

namespace SpirvOpcodes {

namespace {

struct OpcodeInfo {
    uint32_t opcode;
    const char *name;
    uint32_t minimumWords;
};

// Rows must be in ascending opcode order, since find() searches by halving and would miss entries
// in an unsorted table.
constexpr OpcodeInfo OpcodeTable[] = {
#include "spirv_opcode_table.inc"
};

const OpcodeInfo *find(uint32_t opcode) {
    const auto it = std::lower_bound(std::begin(OpcodeTable), std::end(OpcodeTable), opcode,
        [](const OpcodeInfo &info, uint32_t value) { return info.opcode < value; });
    return ((it != std::end(OpcodeTable)) && (it->opcode == opcode)) ? it : nullptr;
}

} // namespace

const char *name(uint32_t opcode) {
    const OpcodeInfo *info = find(opcode);
    return info != nullptr ? info->name : "Unknown";
}

void hasResultAndType(uint32_t opcode, bool &hasResult, bool &hasResultType) {
    hasResult = false;
    hasResultType = false;
    spv::HasResultAndType(spv::Op(opcode), &hasResult, &hasResultType);
}

uint32_t minimumWordCount(uint32_t opcode) {
    const OpcodeInfo *info = find(opcode);
    return info != nullptr ? info->minimumWords : 1;
}

} // namespace SpirvOpcodes
