/*
 * Parses a SPIR-V module into a dependency graph over its instructions and derives an order in
 * which everything an instruction depends on comes before it. One pass splits the words into
 * instructions and records which instruction defines each id; a second resolves ids into edges; a
 * third sorts the graph. Ids may refer forward, as branch targets and decorations do, so the
 * second pass starts only when the id table is complete. Graph links are indices into vectors, so
 * they survive reallocation. Bad input prints a message to stderr and fails the parse.
 */
#include "renderer/core/spirv/spirv_module.h"

#include <algorithm>
#include <cstdio>

#include "renderer/core/spirv/spirv_opcodes.h"
#include "renderer/core/spirv/spirv_operands.h"

namespace {

constexpr uint32_t MagicNumber = 0x07230203;
// The header keeps the major version in bits 16 to 23 and the minor in bits 8 to 15, so 0x10600 is
// version 1.6.
constexpr uint32_t MaxVersion = 0x10600;
constexpr uint32_t HeaderWords = 5;
// SpecIds index a dense table; larger ones would only make it huge.
constexpr uint32_t SpecIdLimit = 0x10000;
// The largest id bound a portable module may have (the format's universal limit).
constexpr uint32_t IdBoundLimit = 0x3FFFFF;

// Gate for buildGraph: one opcode outside this set fails the whole module. Admitting an opcode
// here adds no edges by itself; those come from its type, from SpirvOperands::forEachIdOperand and
// from the switch in buildGraph, so a new opcode that names labels needs a case there too.
bool isSupported(uint32_t opcode) {
    switch (opcode) {
    case spv::OpUndef:
    case spv::OpSource:
    case spv::OpName:
    case spv::OpMemberName:
    case spv::OpExtension:
    case spv::OpExtInstImport:
    case spv::OpExtInst:
    case spv::OpMemoryModel:
    case spv::OpEntryPoint:
    case spv::OpExecutionMode:
    case spv::OpCapability:
    case spv::OpTypePointer:
    case spv::OpTypeFunction:
    case spv::OpConstantNull:
    case spv::OpSpecConstant:
    case spv::OpVariable:
    case spv::OpLoad:
    case spv::OpStore:
    case spv::OpAccessChain:
    case spv::OpDecorate:
    case spv::OpMemberDecorate:
    case spv::OpImageQuerySizeLod:
    case spv::OpImageQueryLevels:
    case spv::OpBitcast:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpCopyLogical:
        return true;
    default:
        // Both ends of each range are included: 30 passes, while 31, which no case names, is
        // rejected.
        return ((opcode >= 19) && (opcode <= 30)) || ((opcode >= 41) && (opcode <= 44)) || ((opcode >= 54) && (opcode <= 57)) ||
            ((opcode >= 79) && (opcode <= 84)) || ((opcode >= 86) && (opcode <= 100)) || ((opcode >= 109) && (opcode <= 112)) ||
            ((opcode >= 126) && (opcode <= 152)) || ((opcode >= 164) && (opcode <= 191)) || ((opcode >= 194) && (opcode <= 205)) ||
            ((opcode >= 207) && (opcode <= 209)) || ((opcode >= 245) && (opcode <= 255));
    }
}

} // namespace

SpirvModule::SpirvModule() = default;

// Clears the results of an earlier parse first, so one object can be reused, even after a failure.
// The stages depend on each other and stop at the first that fails, which leaves the members
// partly filled; they are meaningful only when this returns true. The words are not copied, so the
// caller's buffer must outlive every use of the parsed module.
bool SpirvModule::parse(const void *data, size_t size) {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    results.clear();
    edges.clear();
    inDegrees.clear();
    useCounts.clear();
    order.clear();
    decorations.clear();
    phis.clear();
    specializations.clear();
    switchConstant = None;
    hasSwitches = false;
    parseSucceeded = readInstructions(data, size) && buildGraph() && sortInstructions();
    return parseSucceeded;
}

bool SpirvModule::readInstructions(const void *data, size_t size) {
    // Twenty bytes are the least that make the header reads below, up to words[3], stay inside the
    // buffer.
    if (size < HeaderWords * 4) {
        fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }

    words = static_cast<const uint32_t *>(data);
    // Rounds down to whole words, so 1 to 3 trailing bytes are ignored, and caps the count to fit
    // 32 bits.
    wordCount = uint32_t(std::min<size_t>(size / 4, 0xFFFFFFFFu));
    // Compared in host byte order: a module stored with the opposite endianness is rejected, not
    // swapped.
    if (words[0] != MagicNumber) {
        fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }

    if (words[1] > MaxVersion) {
        fprintf(stderr, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n", MaxVersion);
        return false;
    }

    const uint32_t bound = words[3];
    if (bound > IdBoundLimit) {
        fprintf(stderr, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
        return false;
    }

    // Indexed by id; None marks an id that no instruction defines, which buildGraph tests before
    // it follows a reference.
    results.assign(bound, None);
    instructions.reserve(std::min(bound, wordCount));

    uint32_t wordIndex = HeaderWords;
    while (wordIndex < wordCount) {
        const uint32_t opcode = words[wordIndex] & 0xFFFFU;
        const uint32_t instructionWords = words[wordIndex] >> 16U;
        // A count of zero would keep the loop on the same word forever. Comparing with the words
        // left avoids an overflowing sum: at word 98 of 100, a count of 3 exceeds the 2 left and
        // is rejected.
        if ((instructionWords == 0) || (instructionWords > (wordCount - wordIndex))) {
            fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u for instruction at word %u.\n", instructionWords, wordIndex);
            return false;
        }

        // buildGraph reads operands at fixed positions, such as instruction[3] of
        // OpBranchConditional, without a length test of its own, so it relies on this minimum.
        if (instructionWords < SpirvOpcodes::minimumWordCount(opcode)) {
            fprintf(stderr, "SPIR-V Parsing error. %s at word %u has fewer words than it needs.\n", SpirvOpcodes::name(opcode), wordIndex);
            return false;
        }

        bool hasResult, hasResultType;
        SpirvOpcodes::hasResultAndType(opcode, hasResult, hasResultType);
        const uint32_t instructionIndex = uint32_t(instructions.size());
        if (hasResult) {
            // A result type, when present, takes word 1 and pushes the result id to word 2.
            const uint32_t resultWord = hasResultType ? 2 : 1;
            if (instructionWords <= resultWord) {
                fprintf(stderr, "SPIR-V Parsing error. %s at word %u has fewer words than it needs.\n", SpirvOpcodes::name(opcode), wordIndex);
                return false;
            }

            const uint32_t id = words[wordIndex + resultWord];
            if (id >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }

            results[id] = instructionIndex;
        }

        if ((opcode == spv::OpDecorate) || (opcode == spv::OpMemberDecorate)) {
            decorations.push_back(instructionIndex);
        }
        else if (opcode == spv::OpPhi) {
            phis.push_back(instructionIndex);
        }

        instructions.push_back({ wordIndex, None });
        wordIndex += instructionWords;
    }

    return true;
}

// Prepends to the linked list of `from`, so the edge added last is visited first. Repeated edges
// are kept: an instruction that uses the same id twice gets two, and sortInstructions counts and
// releases both.
void SpirvModule::addEdge(uint32_t from, uint32_t to) {
    edges.push_back({ to, instructions[from].firstEdge });
    instructions[from].firstEdge = uint32_t(edges.size() - 1);
}

// Edges run from what must come first to what depends on it: from a type or operand to its user,
// from a branch or merge to its target labels, and from a parent label to its OpPhi.
bool SpirvModule::buildGraph() {
    const uint32_t bound = idBound();
    for (uint32_t i = 0; i < uint32_t(instructions.size()); i++) {
        const uint32_t *instruction = &words[instructions[i].wordIndex];
        const uint32_t opcode = instruction[0] & 0xFFFFU;
        const uint32_t instructionWords = instruction[0] >> 16U;
        if (!isSupported(opcode)) {
            fprintf(stderr, "%s is not supported yet.\n", SpirvOpcodes::name(opcode));
            return false;
        }

        bool hasResult, hasResultType;
        SpirvOpcodes::hasResultAndType(opcode, hasResult, hasResultType);
        if (hasResultType) {
            const uint32_t typeId = instruction[1];
            if (typeId >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Type ID: %u.\n", typeId);
                return false;
            }

            const uint32_t typeInstruction = results[typeId];
            if (typeInstruction == None) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", typeId);
                return false;
            }

            addEdge(typeInstruction, i);

            // Remembers the result id, not the instruction index, of the first OpConstant of
            // integer type, whatever its width or sign.
            if ((opcode == spv::OpConstant) && (switchConstant == None)) {
                const uint32_t typeOpcode = words[instructions[typeInstruction].wordIndex] & 0xFFFFU;
                if (typeOpcode == spv::OpTypeInt) {
                    switchConstant = instruction[2];
                }
            }
        }

        // The callback cannot end the iteration, so this flag mutes it after the first bad id and
        // carries the failure out.
        bool operandsValid = true;
        SpirvOperands::forEachIdOperand(instruction, instructionWords, opcode, [&](uint32_t id, uint32_t) {
            if (!operandsValid) {
                return;
            }

            if (id >= bound) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                operandsValid = false;
            }
            else if (results[id] == None) {
                fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
                operandsValid = false;
            }
            else {
                addEdge(results[id], i);
            }
        });

        if (!operandsValid) {
            return false;
        }

        // Reversed against operand edges: the branch is the source, so the label sorts after it.
        const auto addBranchTarget = [&](uint32_t labelId) {
            if ((labelId >= bound) || (results[labelId] == None)) {
                fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", labelId);
                return false;
            }

            addEdge(i, results[labelId]);
            return true;
        };

        switch (opcode) {
        case spv::OpLoopMerge:
            if (!addBranchTarget(instruction[1]) || !addBranchTarget(instruction[2])) {
                return false;
            }

            break;
        case spv::OpSelectionMerge:
        case spv::OpBranch:
            if (!addBranchTarget(instruction[1])) {
                return false;
            }

            break;
        case spv::OpBranchConditional:
            if (!addBranchTarget(instruction[2]) || !addBranchTarget(instruction[3])) {
                return false;
            }

            break;
        case spv::OpSwitch:
            hasSwitches = true;
            // Word 2 is the default label, then literals and labels alternate: a 7-word switch
            // with two cases has labels at words 2, 4 and 6, and the step of two skips the
            // literals.
            for (uint32_t w = 2; w < instructionWords; w += 2) {
                if (!addBranchTarget(instruction[w])) {
                    return false;
                }
            }

            break;
        case spv::OpPhi:
            // Value and parent pairs start at word 3, so the parent labels are at words 4, 6 and
            // so on.
            for (uint32_t w = 4; w < instructionWords; w += 2) {
                const uint32_t parentId = instruction[w];
                if ((parentId >= bound) || (results[parentId] == None)) {
                    fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parentId);
                    return false;
                }

                addEdge(results[parentId], i);
            }

            break;
        case spv::OpDecorate:
            if ((instruction[2] == spv::DecorationSpecId) && (results[instruction[1]] != None)) {
                if (instructionWords < 4) {
                    fprintf(stderr, "SPIR-V Parsing error. SpecId decoration without an id.\n");
                    return false;
                }

                const uint32_t specId = instruction[3];
                if (specId >= SpecIdLimit) {
                    fprintf(stderr, "SPIR-V Parsing error. Invalid SpecId: %u.\n", specId);
                    return false;
                }

                // The table is indexed by SpecId and grows on demand: SpecId 5 in an empty table
                // makes six entries, with 0 to 4 left at their defaults. An entry pairs the index
                // of the decorated instruction with that of the decoration.
                if (specializations.size() <= specId) {
                    specializations.resize(specId + 1);
                }

                specializations[specId] = { results[instruction[1]], i };
            }

            break;
        default:
            break;
        }
    }

    // Tested after the loop, so the constant and the switch may appear in either order.
    if (hasSwitches && (switchConstant == None)) {
        fprintf(stderr, "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically is not supported yet.\n");
        return false;
    }

    return true;
}

// Finds a valid order by repeatedly releasing instructions without pending dependencies, then
// regroups it by depth so that the result does not hinge on the order of the stack.
bool SpirvModule::sortInstructions() {
    const uint32_t count = uint32_t(instructions.size());
    inDegrees.assign(count, 0);
    useCounts.assign(count, 0);
    for (uint32_t i = 0; i < count; i++) {
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].nextEdge) {
            inDegrees[edges[e].dependent]++;
            useCounts[i]++;
        }
    }

    // The release loop counts this copy down to zero; inDegrees keeps the full counts.
    std::vector<uint32_t> remaining = inDegrees;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> provisional;
    provisional.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        if (remaining[i] == 0) {
            stack.push_back(i);
        }
    }

    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        provisional.push_back(i);
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].nextEdge) {
            const uint32_t dependent = edges[e].dependent;
            if (--remaining[dependent] == 0) {
                stack.push_back(dependent);
            }
        }
    }

    // Instructions on a cycle, and those that depend on them, never reach zero and so are absent
    // here.
    if (provisional.size() < count) {
        fprintf(stderr, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop operations).\n");
        return false;
    }

    // The level is the longest path from an instruction without dependencies. With edges A to B, B
    // to C and A to C, C gets 2, not 1. Walking in provisional order makes levels[i] final before
    // it is passed on.
    std::vector<uint32_t> levels(count, 0);
    for (uint32_t i : provisional) {
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].nextEdge) {
            uint32_t &level = levels[edges[e].dependent];
            level = std::max(level, levels[i] + 1);
        }
    }

    order.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        order[i] = i;
    }

    // Each edge raises the level by at least one, so sorting by level keeps dependencies first.
    // Stability keeps module order within a level: levels 0, 2, 1, 0 give the order 0, 3, 2, 1.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return levels[a] < levels[b]; });
    return true;
}
