// Where the id operands of an instruction lie, shared by graph building, evaluation and deletion.
#pragma once
#include <cstdint>
#include <cstring>

#include <spirv/unified1/spirv.hpp>

namespace SpirvOperands {

// As a count, it means that the ids run to the end of the instruction.
constexpr uint32_t All = 0xFFFFFFFF;
constexpr uint32_t NoSkip = 0xFFFFFFFF;

// Word positions count from the opcode word at 0. The default count of 0 means that the
// instruction has no ids to visit.
struct IdOperands {
    uint32_t firstWord = 0;
    uint32_t count = 0;
    uint32_t step = 1;
    // Index among the operands of one literal that is not an id.
    uint32_t skipped = NoSkip;
    // A string takes as many words as its length needs, any other skipped literal exactly one.
    bool skippedIsString = false;
};

// Result types, result ids and branch labels are left out, so a visitor sees neither a value's
// type nor a branch target: OpBranchConditional gives its condition and not its two labels. An
// opcode with neither a case nor a range below yields no ids.
constexpr IdOperands getIdOperands(uint32_t opcode) {
    switch (opcode) {
    case spv::OpExtInst:
        return { 3, All, 1, 1, false };
    case spv::OpEntryPoint:
        // The function id is operand 0, the name string is operand 1, and the interface ids follow
        // it.
        return { 2, All, 1, 1, true };
    case spv::OpExecutionMode:
    case spv::OpDecorate:
    case spv::OpMemberDecorate:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpReturnValue:
        return { 1, 1 };
    case spv::OpTypeVector:
    case spv::OpTypeImage:
    case spv::OpTypeSampledImage:
    case spv::OpTypeRuntimeArray:
        return { 2, 1 };
    case spv::OpTypeArray:
        return { 2, 2 };
    case spv::OpTypeStruct:
    case spv::OpTypeFunction:
        return { 2, All };
    case spv::OpTypePointer:
    case spv::OpLoad:
    case spv::OpCompositeExtract:
    case spv::OpCopyObject:
    case spv::OpTranspose:
    case spv::OpImage:
    case spv::OpImageQueryLevels:
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
    case spv::OpBitcast:
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpLogicalNot:
    case spv::OpNot:
    case spv::OpBitReverse:
    case spv::OpBitCount:
    case spv::OpDPdx:
    case spv::OpDPdy:
    case spv::OpFwidth:
    case spv::OpCopyLogical:
        return { 3, 1 };
    case spv::OpConstantComposite:
    case spv::OpFunctionCall:
    case spv::OpAccessChain:
    case spv::OpCompositeConstruct:
        return { 3, All };
    case spv::OpFunction:
    case spv::OpVariable:
        return { 4, 1 };
    case spv::OpStore:
        return { 1, 2 };
    case spv::OpVectorShuffle:
    case spv::OpCompositeInsert:
    case spv::OpSampledImage:
    case spv::OpImageQuerySizeLod:
        return { 3, 2 };
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleProjExplicitLod:
    case spv::OpImageFetch:
    case spv::OpImageRead:
        // Words 3 and 4 are ids, word 5 is the image operands mask and is skipped, and ids go on
        // from word 6. Without a mask the instruction ends before word 5 and nothing is skipped.
        return { 3, All, 1, 2, false };
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjDrefImplicitLod:
    case spv::OpImageSampleProjDrefExplicitLod:
    case spv::OpImageGather:
    case spv::OpImageDrefGather:
        return { 3, All, 1, 3, false };
    case spv::OpImageWrite:
        return { 1, All, 1, 3, false };
    case spv::OpSelect:
    case spv::OpBitFieldSExtract:
    case spv::OpBitFieldUExtract:
        return { 3, 3 };
    case spv::OpBitFieldInsert:
        return { 3, 4 };
    case spv::OpPhi:
        // The step of 2 visits the values at words 3, 5, 7 and passes over the parent labels
        // between them.
        return { 3, All, 2 };
    default:
        if (((opcode >= 128) && (opcode <= 152)) || ((opcode >= 164) && (opcode <= 167)) || ((opcode >= 170) && (opcode <= 191)) ||
            ((opcode >= 194) && (opcode <= 199)))
        {
            return { 3, 2 };
        }

        return {};
    }
}

// Calls visit(id, word index) for each id operand of the instruction at `instruction`, never
// reading past its `wordCount` words.
template <typename Visit>
void forEachIdOperand(const uint32_t *instruction, uint32_t wordCount, uint32_t opcode, Visit &&visit) {
    const IdOperands operands = getIdOperands(opcode);
    if (operands.count == 0) {
        return;
    }

    uint32_t word = operands.firstWord;
    uint32_t visited = 0;
    uint32_t operandIndex = 0;
    while ((word < wordCount) && ((operands.count == All) || (visited < operands.count))) {
        if (operandIndex == operands.skipped) {
            if (operands.skippedIsString) {
                const size_t maxBytes = size_t(wordCount - word) * 4;
                const size_t length = strnlen(reinterpret_cast<const char *>(instruction + word), maxBytes);
                // The terminator is counted too: four characters take (4 + 4) / 4 = 2 words, and
                // three take one. A string without a terminator gives one word more than remains,
                // which ends the loop.
                word += uint32_t((length + 4) / 4);
            }
            else {
                word++;
            }

            // The literal advances the index but not the visit count, so it is skipped once and
            // does not use up a place in a limited count.
            operandIndex++;
            continue;
        }

        visit(instruction[word], word);
        word += operands.step;
        visited++;
        operandIndex++;
    }
}

} // namespace SpirvOperands
