/*
 * Specialises a parsed SPIR-V module and writes the result out compacted. A per-thread copy of its
 * words is patched with the caller's constants, then instructions are evaluated in the module's
 * order, so that branches on known conditions are fixed to one target and the blocks and values
 * this leaves unreferenced are overwritten with a filler word. Instructions keep their places
 * meanwhile, so the module's word positions stay usable until a last pass copies the survivors.
 * Two counts drive deletion: references left to a label and uses left of a result.
 */
#include "renderer/core/spirv/spirv_optimizer.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "renderer/core/spirv/spirv_opcodes.h"
#include "renderer/core/spirv/spirv_operands.h"

namespace {

constexpr uint32_t None = SpirvModule::None;
// Fills deleted words. It equals None, but this one is stored in the instruction stream, while
// None stands for an absent index or id.
constexpr uint32_t Deleted = 0xFFFFFFFF;
constexpr uint32_t HeaderWords = 5;

enum class Resolution : uint32_t {
    // Not evaluated yet. As an operand this is an error except in a phi, where a loop's value may
    // be settled later.
    Unsolved,
    Constant,
    NotConstant
};

struct Result {
    Resolution state;
    // The raw 32 bits of an integer, or 1 and 0 for true and false; meaningful only when the state
    // is Constant.
    int32_t value;
};

// The tables of one call, kept per thread and reused so that a call allocates only when a
// module is larger than any this thread has handled.
struct ThreadState {
    std::vector<uint32_t> words;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> useCounts;
    // Indexed by id, while the two count tables above are indexed by instruction.
    std::vector<Result> results;
    std::vector<uint32_t> labelWorklist;
    std::vector<uint32_t> releaseWorklist;
    std::vector<uint32_t> releaseList;
    // Holds the lost targets while removeBlock() clears and refills labelWorklist and releaseList,
    // so it cannot share storage with either.
    std::vector<uint32_t> branchWorklist;
};

bool isTerminator(uint32_t opcode) {
    switch (opcode) {
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
        return true;
    default:
        return false;
    }
}

class Optimization {
public:
    Optimization(const SpirvModule &module, ThreadState &state) : module(module), s(state) {}

    // Constants are patched before evaluation because an OpSpecConstant left as it is counts as
    // not constant. Without optimize nothing is folded, yet the phis are still pruned.
    bool run(const SpecConstant *constants, uint32_t constantCount, bool optimize) {
        s.words.assign(module.words, module.words + module.wordCount);
        w = s.words.data();
        s.inDegrees.assign(module.inDegrees.begin(), module.inDegrees.end());
        s.useCounts.assign(module.useCounts.begin(), module.useCounts.end());
        s.results.assign(module.idBound(), { Resolution::Unsolved, 0 });
        if (module.hasSwitches) {
            // A folded switch is rewritten onto the switch constant, possibly after the
            // constant's other uses were released: keep it alive from the start.
            s.useCounts[module.results[module.switchConstant]]++;
        }

        if (!applySpecConstants(constants, constantCount)) {
            return false;
        }

        if (optimize) {
            for (uint32_t i : module.order) {
                if (!isDeleted(i) && !evaluate(i)) {
                    return false;
                }
            }

            for (uint32_t d : module.decorations) {
                if (isDeleted(d)) {
                    continue;
                }

                // A decoration must go with its target, or the output would decorate an id that
                // nothing defines.
                const uint32_t target = module.results[w[start(d) + 1]];
                if ((target != None) && isDeleted(target)) {
                    deleteInstruction(d);
                }
            }
        }

        // A phi evaluated early can lose more parents when a later branch folds, so the phis are
        // pruned once more after evaluation.
        for (uint32_t p : module.phis) {
            if (!isDeleted(p) && !prunePhi(p)) {
                return false;
            }
        }

        return true;
    }

    // The kept instructions, compacted.
    void write(std::vector<uint8_t> &output, bool optimize) const {
        // The first pass sizes the output and the second fills it, so both must use the same
        // filter. The header is copied as it is: ids are not renumbered, so its id bound still
        // holds.
        size_t kept = HeaderWords;
        forEachKept(optimize, [&](uint32_t, uint32_t wordCount) { kept += wordCount; });
        output.resize(kept * 4);
        uint8_t *out = output.data();
        memcpy(out, w, HeaderWords * 4);
        out += HeaderWords * 4;
        forEachKept(optimize, [&](uint32_t first, uint32_t wordCount) {
            memcpy(out, w + first, size_t(wordCount) * 4);
            out += size_t(wordCount) * 4;
        });
    }

private:
    uint32_t start(uint32_t instruction) const { return module.instructions[instruction].wordIndex; }
    // Only the first word is tested, so a rewrite that shortens an instruction must leave a valid
    // opcode word there and fill just the tail.
    bool isDeleted(uint32_t instruction) const { return w[start(instruction)] == Deleted; }
    uint32_t opcodeOf(uint32_t instruction) const { return w[start(instruction)] & 0xFFFFU; }
    uint32_t wordCountOf(uint32_t instruction) const { return w[start(instruction)] >> 16U; }

    template <typename F>
    void forEachKept(bool optimize, F &&f) const {
        for (const SpirvModule::Instruction &instruction : module.instructions) {
            const uint32_t first = w[instruction.wordIndex];
            const uint32_t wordCount = first >> 16U;
            const uint32_t opcode = first & 0xFFFFU;
            if ((first == Deleted) || (wordCount == 0)) {
                continue;
            }

            if (optimize && ((opcode == spv::OpSource) || (opcode == spv::OpName) || (opcode == spv::OpMemberName))) {
                continue;
            }

            f(instruction.wordIndex, wordCount);
        }
    }

    void fill(uint32_t from, uint32_t to) {
        for (uint32_t k = from; k < to; k++) {
            w[k] = Deleted;
        }
    }

    // Must not be called twice for one instruction: the filler would read as a word count of 65535
    // and the fill would run on over what follows.
    void deleteInstruction(uint32_t instruction) {
        const uint32_t first = start(instruction);
        fill(first, first + wordCountOf(instruction));
    }

    template <typename Visit>
    void forEachOperand(uint32_t instruction, Visit &&visit) const {
        SpirvOperands::forEachIdOperand(w + start(instruction), wordCountOf(instruction), opcodeOf(instruction), visit);
    }

    // Turns the chosen OpSpecConstant instructions into OpConstant. A specId the module does not
    // have is ignored, but one given twice fails the second time, as its instruction is no longer
    // an OpSpecConstant.
    bool applySpecConstants(const SpecConstant *constants, uint32_t constantCount) {
        for (uint32_t c = 0; c < constantCount; c++) {
            const SpecConstant &constant = constants[c];
            if (constant.specId >= module.specializations.size()) {
                continue;
            }

            const SpirvModule::Specialization &specialization = module.specializations[constant.specId];
            if (specialization.constantInstruction == None) {
                continue;
            }

            const uint32_t first = start(specialization.constantInstruction);
            const uint32_t opcode = w[first] & 0xFFFFU;
            const uint32_t wordCount = w[first] >> 16U;
            if (opcode != spv::OpSpecConstant) {
                fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
                return false;
            }

            if (wordCount < 4) {
                fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
                return false;
            }

            // The opcode, type and result id take three words and the rest is the value, so a
            // 32-bit constant of 4 words needs one value word and a 64-bit one of 5 words needs
            // two.
            if (constant.values.size() != (wordCount - 3)) {
                fprintf(stderr, "Optimization error. Value count for specialization constant %u differs from the expected size.\n", constant.specId);
                return false;
            }

            w[first] = (wordCount << 16U) | spv::OpConstant;
            memcpy(w + first + 3, constant.values.data(), constant.values.size() * 4);
            deleteInstruction(specialization.decorationInstruction);
        }

        return true;
    }

    // Settles one instruction's result from those of its operands, which module.order must have
    // placed earlier. Known non-constant operands rule out a fold: a logical and of a known false
    // and a non-constant value stays not constant.
    bool evaluate(uint32_t instruction) {
        const uint32_t opcode = opcodeOf(instruction);
        bool hasResult, hasResultType;
        SpirvOpcodes::hasResultAndType(opcode, hasResult, hasResultType);
        if (!hasResult) {
            if ((opcode == spv::OpBranchConditional) || (opcode == spv::OpSwitch)) {
                resolveBranch(instruction);
            }

            return true;
        }

        // Pruning first can leave a single parent, and fold() can then pass that parent's value
        // on.
        if ((opcode == spv::OpPhi) && !prunePhi(instruction)) {
            return false;
        }

        const uint32_t resultId = w[start(instruction) + (hasResultType ? 2 : 1)];
        bool notConstant = false;
        uint32_t unsolved = None;
        forEachOperand(instruction, [&](uint32_t id, uint32_t) {
            if (notConstant || (unsolved != None)) {
                return;
            }

            const Resolution state = s.results[id].state;
            if (state == Resolution::Unsolved) {
                if (opcode != spv::OpPhi) {
                    unsolved = id;
                }
            }
            else if (state == Resolution::NotConstant) {
                notConstant = true;
            }
        });

        if (unsolved != None) {
            fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n", unsolved);
            return false;
        }

        if (notConstant) {
            s.results[resultId] = { Resolution::NotConstant, 0 };
        }
        else {
            s.results[resultId] = fold(instruction, opcode);
        }

        return true;
    }

    // Called when no operand is known to be non-constant. Addition, subtraction and multiplication
    // run on unsigned values so that overflow wraps instead of being undefined: 0xFFFFFFFF + 1
    // gives 0. Opcodes without a case are not constant, which includes types, labels and unpatched
    // specialization constants.
    Result fold(uint32_t instruction, uint32_t opcode) const {
        const uint32_t *words = w + start(instruction);
        const auto operand = [&](uint32_t word) { return s.results[words[word]]; };
        const auto a = [&]() { return uint32_t(operand(3).value); };
        const auto b = [&]() { return uint32_t(operand(4).value); };
        const auto sa = [&]() { return int32_t(a()); };
        const auto sb = [&]() { return int32_t(b()); };
        const auto constant = [](uint32_t value) { return Result{ Resolution::Constant, int32_t(value) }; };
        const auto truth = [](bool value) { return Result{ Resolution::Constant, value ? 1 : 0 }; };
        const Result notConstant = { Resolution::NotConstant, 0 };

        switch (opcode) {
        case spv::OpConstantTrue:
            return truth(true);
        case spv::OpConstantFalse:
            return truth(false);
        case spv::OpConstant: {
            const uint32_t type = module.results[words[1]];
            const uint32_t *typeWords = w + start(type);
            // Only 32-bit integers are tracked, signed or not. A float or a wider integer is not
            // constant, and neither is a result computed from it.
            if (((typeWords[0] & 0xFFFFU) == spv::OpTypeInt) && ((typeWords[0] >> 16U) >= 3) && (typeWords[2] == 32)) {
                return constant(words[3]);
            }

            return notConstant;
        }
        case spv::OpBitcast:
            return constant(a());
        case spv::OpIAdd:
            return constant(a() + b());
        case spv::OpISub:
            return constant(a() - b());
        case spv::OpIMul:
            return constant(a() * b());
        case spv::OpUDiv:
            // A division by zero has no value to fold into.
            return b() == 0 ? notConstant : constant(a() / b());
        case spv::OpSDiv:
            // The smallest integer divided by -1 overflows, which is undefined in C++.
            if ((sb() == 0) || ((sa() == std::numeric_limits<int32_t>::min()) && (sb() == -1))) {
                return notConstant;
            }

            return constant(uint32_t(sa() / sb()));
        case spv::OpLogicalEqual:
            return truth((a() != 0) == (b() != 0));
        case spv::OpLogicalNotEqual:
            return truth((a() != 0) != (b() != 0));
        case spv::OpLogicalOr:
            return truth((a() != 0) || (b() != 0));
        case spv::OpLogicalAnd:
            return truth((a() != 0) && (b() != 0));
        case spv::OpLogicalNot:
            return truth(a() == 0);
        case spv::OpSelect:
            return a() != 0 ? operand(4) : operand(5);
        case spv::OpIEqual:
            return truth(a() == b());
        case spv::OpINotEqual:
            return truth(a() != b());
        case spv::OpUGreaterThan:
            return truth(a() > b());
        case spv::OpUGreaterThanEqual:
            return truth(a() >= b());
        case spv::OpULessThan:
            return truth(a() < b());
        case spv::OpULessThanEqual:
            return truth(a() <= b());
        case spv::OpSGreaterThan:
            return truth(sa() > sb());
        case spv::OpSGreaterThanEqual:
            return truth(sa() >= sb());
        case spv::OpSLessThan:
            return truth(sa() < sb());
        case spv::OpSLessThanEqual:
            return truth(sa() <= sb());
        case spv::OpShiftRightLogical:
            // Shifting by 32 or more is undefined in C++, so the count wraps: 33 shifts by 1.
            return constant(a() >> (b() % 32));
        case spv::OpShiftRightArithmetic:
            return constant(uint32_t(sa() >> (b() % 32)));
        case spv::OpShiftLeftLogical:
            return constant(a() << (b() % 32));
        case spv::OpBitwiseOr:
            return constant(a() | b());
        case spv::OpBitwiseXor:
            return constant(a() ^ b());
        case spv::OpBitwiseAnd:
            return constant(a() & b());
        case spv::OpNot:
            return constant(~a());
        case spv::OpPhi:
            // Five words mean that one pair of value and parent is left, so the phi equals that
            // value.
            return (words[0] >> 16U) == 5 ? operand(3) : notConstant;
        default:
            return notConstant;
        }
    }

    // Folds a branch in three steps: rewrite it in place, take away the references to its lost
    // targets, then release its use of the condition. A condition that is not constant leaves the
    // branch as it is.
    void resolveBranch(uint32_t instruction) {
        const uint32_t first = start(instruction);
        const uint32_t opcode = w[first] & 0xFFFFU;
        const uint32_t wordCount = w[first] >> 16U;
        const uint32_t conditionId = w[first + 1];
        const Result condition = s.results[conditionId];
        if (condition.state != Resolution::Constant) {
            return;
        }

        std::vector<uint32_t> &lost = s.branchWorklist;
        lost.clear();
        if (opcode == spv::OpBranchConditional) {
            const uint32_t kept = condition.value != 0 ? w[first + 2] : w[first + 3];
            lost.push_back(condition.value != 0 ? w[first + 3] : w[first + 2]);
            uint32_t rewrite = first;
            if (instruction > 0) {
                const uint32_t previous = instruction - 1;
                // A selection merge right before the branch has no selection left to describe, so
                // the new branch overwrites it and its reference to the merge label is lost too.
                // With the merge at word 100 and the branch at 103, words 100 and 101 hold the
                // OpBranch and 102 to 106 are filled.
                if ((start(previous) + 3 == first) && (w[start(previous)] == ((3U << 16U) | spv::OpSelectionMerge))) {
                    lost.push_back(w[start(previous) + 1]);
                    rewrite = start(previous);
                }
            }

            w[rewrite] = (2U << 16U) | spv::OpBranch;
            w[rewrite + 1] = kept;
            fill(rewrite + 2, first + wordCount);
        }
        else {
            const uint32_t value = uint32_t(condition.value);
            uint32_t target = None;
            // Literals and labels alternate from word 3. For value 2 and the cases 1 to A, 2 to B
            // and 3 to B with default D, the target is B and the lost list gets A, B and D: one
            // entry for each reference dropped, so that B keeps the one from the chosen case.
            for (uint32_t k = 3; k + 1 < wordCount; k += 2) {
                if ((w[first + k] == value) && (target == None)) {
                    target = w[first + k + 1];
                }
                else {
                    lost.push_back(w[first + k + 1]);
                }
            }

            if (target != None) {
                lost.push_back(w[first + 2]);
            }
            else {
                target = w[first + 2];
            }

            // The folded switch stays an OpSwitch with only a default, so a merge instruction
            // before it stays as well and its label is not lost.
            w[first] = (3U << 16U) | spv::OpSwitch;
            w[first + 1] = module.switchConstant;
            w[first + 2] = target;
            fill(first + 3, first + wordCount);
            // The rewritten switch is a new use of the constant, and gives that use back if its
            // block is removed later.
            s.useCounts[module.results[module.switchConstant]]++;
        }

        for (size_t k = 0; k < lost.size(); k++) {
            removeBlock(lost[k]);
        }

        s.releaseWorklist.clear();
        s.releaseWorklist.push_back(conditionId);
        releaseResults(s.releaseWorklist);
    }

    // Takes one reference away from a label and deletes its block when that was the last one, then
    // does the same for the labels that block referred to, merge and continue labels included. A
    // worklist replaces recursion, and values used by deleted instructions are released after the
    // last block is gone.
    void removeBlock(uint32_t labelId) {
        std::vector<uint32_t> &labels = s.labelWorklist;
        std::vector<uint32_t> &released = s.releaseList;
        labels.clear();
        released.clear();
        labels.push_back(labelId);
        const uint32_t count = uint32_t(module.instructions.size());
        while (!labels.empty()) {
            const uint32_t label = module.results[labels.back()];
            labels.pop_back();
            if ((label == None) || isDeleted(label) || (s.inDegrees[label] == 0) || (--s.inDegrees[label] != 0)) {
                continue;
            }

            for (uint32_t i = label; i < count; i++) {
                if (isDeleted(i)) {
                    continue;
                }

                const uint32_t first = start(i);
                const uint32_t opcode = w[first] & 0xFFFFU;
                const uint32_t wordCount = w[first] >> 16U;
                switch (opcode) {
                case spv::OpLoopMerge:
                    labels.push_back(w[first + 1]);
                    labels.push_back(w[first + 2]);
                    break;
                case spv::OpSelectionMerge:
                case spv::OpBranch:
                    labels.push_back(w[first + 1]);
                    break;
                case spv::OpBranchConditional:
                    labels.push_back(w[first + 2]);
                    labels.push_back(w[first + 3]);
                    break;
                case spv::OpSwitch:
                    for (uint32_t k = 2; k < wordCount; k += 2) {
                        labels.push_back(w[first + k]);
                    }

                    break;
                default:
                    break;
                }

                // Operands must be read before the deletion, which overwrites the opcode and the
                // ids.
                forEachOperand(i, [&](uint32_t id, uint32_t) { released.push_back(id); });
                deleteInstruction(i);
                if (isTerminator(opcode)) {
                    break;
                }
            }
        }

        releaseResults(released);
    }

    // Takes the ids out of `ids` (which it uses as its worklist).
    void releaseResults(std::vector<uint32_t> &ids) {
        // Each entry stands for one use, so an id listed twice loses two. When the last use goes,
        // the instruction is deleted and its own operands join the list: releasing a comparison
        // also frees an addition that only it used.
        while (!ids.empty()) {
            const uint32_t instruction = module.results[ids.back()];
            ids.pop_back();
            if ((instruction == None) || isDeleted(instruction) || (s.useCounts[instruction] == 0)) {
                continue;
            }

            if (--s.useCounts[instruction] == 0) {
                forEachOperand(instruction, [&](uint32_t id, uint32_t) { ids.push_back(id); });
                deleteInstruction(instruction);
            }
        }
    }

    // The label of the first branch walking forward from `label` targets `blockLabel`.
    bool branchesTo(uint32_t label, uint32_t blockLabel) const {
        const uint32_t count = uint32_t(module.instructions.size());
        for (uint32_t i = label; i < count; i++) {
            if (isDeleted(i)) {
                continue;
            }

            const uint32_t first = start(i);
            const uint32_t wordCount = w[first] >> 16U;
            switch (w[first] & 0xFFFFU) {
            case spv::OpBranch:
                return w[first + 1] == blockLabel;
            case spv::OpBranchConditional:
                return (w[first + 2] == blockLabel) || (w[first + 3] == blockLabel);
            case spv::OpSwitch:
                for (uint32_t k = 2; k < wordCount; k += 2) {
                    if (w[first + k] == blockLabel) {
                        return true;
                    }
                }

                return false;
            case spv::OpKill:
            case spv::OpReturn:
            case spv::OpReturnValue:
            case spv::OpUnreachable:
                return false;
            default:
                break;
            }
        }

        return false;
    }

    // Keeps the pairs whose parent block still exists and still branches here, and closes the gaps
    // in place. From (a, L1), (b, L2), (c, L3) with L2 deleted, c and L3 move from words 7 and 8
    // to 5 and 6, the word count falls from 9 to 7, and words 7 and 8 are filled.
    bool prunePhi(uint32_t phi) {
        uint32_t blockLabel = None;
        for (uint32_t i = phi; i > 1;) {
            i--;
            if (!isDeleted(i) && (opcodeOf(i) == spv::OpLabel)) {
                blockLabel = w[start(i) + 1];
                break;
            }
        }

        if (blockLabel == None) {
            fprintf(stderr, "Unable to find a label before OpPhi.\n");
            return false;
        }

        const uint32_t first = start(phi);
        const uint32_t wordCount = w[first] >> 16U;
        std::vector<uint32_t> &dropped = s.releaseWorklist;
        dropped.clear();
        uint32_t kept = 0;
        for (uint32_t k = 3; k + 1 < wordCount; k += 2) {
            const uint32_t value = w[first + k];
            const uint32_t parentId = w[first + k + 1];
            const uint32_t parent = module.results[parentId];
            if ((parent != None) && !isDeleted(parent) && branchesTo(parent, blockLabel)) {
                // Writing never overtakes reading, since kept is at most the number of pairs read
                // before this one.
                w[first + 3 + 2 * kept] = value;
                w[first + 4 + 2 * kept] = parentId;
                kept++;
            }
            else {
                dropped.push_back(value);
            }
        }

        const uint32_t newWordCount = 3 + 2 * kept;
        w[first] = (newWordCount << 16U) | spv::OpPhi;
        fill(first + newWordCount, first + wordCount);
        // Released after the rewrite, so that the phi no longer lists these values and cannot
        // release them again if the cascade deletes it.
        releaseResults(dropped);
        return true;
    }

    const SpirvModule &module;
    ThreadState &s;
    // Points into s.words, which keeps its size after run() has filled it.
    uint32_t *w = nullptr;
};

} // namespace

// An unparsed module leaves output untouched, while a later failure still fills it, so callers
// must go by the return value.
bool SpirvOptimizer::optimize(const SpirvModule &module, const SpecConstant *constants, uint32_t constantCount, std::vector<uint8_t> &output, bool optimize) {
    if (!module.parsed()) {
        fprintf(stderr, "Optimization error. The module was not parsed successfully.\n");
        return false;
    }

    thread_local ThreadState state;
    Optimization optimization(module, state);
    const bool succeeded = optimization.run(constants, constantCount, optimize);
    if (!succeeded) {
        // The copied module with the patches made so far.
        output.resize(size_t(module.wordCount) * 4);
        memcpy(output.data(), state.words.data(), output.size());
        return false;
    }

    optimization.write(output, optimize);
    return true;
}
