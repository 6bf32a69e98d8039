// Helpers for the optimizer tests: fixtures, the reference tools and a view of module structure.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "renderer/core/spirv/spirv_optimizer.h"

namespace SpirvTest {

std::vector<uint32_t> loadFixture(const std::string &name);
std::vector<uint32_t> wordsOf(const std::vector<uint8_t> &bytes);

// Assembles text with the reference assembler; empty on failure.
std::vector<uint32_t> assemble(const std::string &text);
// Runs the reference validator on a module; returns its complaints, empty when it passes.
std::string validate(const std::vector<uint32_t> &words);
// The reference optimizer's specialisation pipeline with the same constants (one value each).
std::vector<uint32_t> referenceSpecialize(const std::vector<uint32_t> &words, const std::vector<SpecConstant> &constants);
std::string disassemble(const std::vector<uint32_t> &words);

struct Instruction {
    uint32_t opcode;
    uint32_t wordIndex;
    std::vector<uint32_t> operands; // the words after the opcode word
};

std::vector<Instruction> instructions(const std::vector<uint32_t> &words);
// Word index of the n-th instruction with the opcode, or 0 when there is none.
uint32_t findInstruction(const std::vector<uint32_t> &words, uint32_t opcode, uint32_t n = 0);

// What a specialisation kept: the marker constants (values 100 to 299) that the function stores,
// in order, the conditional branches and multi-way switches left, and a count per opcode in the
// function bodies.
struct Structure {
    std::vector<uint32_t> markers;
    uint32_t conditionalBranches = 0;
    uint32_t switchesWithCases = 0;
    std::map<uint32_t, uint32_t> bodyOpcodes;

    bool operator==(const Structure &) const = default;
};

Structure structureOf(const std::vector<uint32_t> &words);
std::string describe(const Structure &structure);

// Captures standard error around a call.
std::vector<uint8_t> optimizeOrFail(const SpirvModule &module, const std::vector<SpecConstant> &constants, bool optimize = true);

} // namespace SpirvTest
