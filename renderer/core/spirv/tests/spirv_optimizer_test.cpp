/*
 * Checks the optimizer by specialising fixtures and small assembled modules, then validating and
 * inspecting the words that come out. Most tests give each path its own constant, called a marker,
 * so the markers left in the output show which arms survived. Failure tests capture standard error
 * and also look at the partial output. Other tests compare the result with a reference optimizer,
 * run one module from several threads, and feed in systematically damaged words. In each case the
 * module is parsed first, and the words it was parsed from stay alive as long as it is used.
 */
#include "renderer/core/spirv/spirv_optimizer.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

#include "renderer/core/spirv/tests/spirv_test_support.h"

using namespace SpirvTest;

namespace {

// Keeps the words together with the module that points into them. The vector must not be resized
// or replaced after construction, and a copy of this struct would hold a module that still points
// into the original's words.
struct Parsed {
    std::vector<uint32_t> words;
    SpirvModule module;

    explicit Parsed(std::vector<uint32_t> source) : words(std::move(source)) {
        // Parses the member, not the parameter, whose contents have been moved out. An expectation
        // is used because the fatal assertions of the test library cannot be used in a
        // constructor, so a test carries on after a failed parse and meets the optimizer's own
        // refusal.
        EXPECT_TRUE(module.parse(words.data(), words.size() * 4));
    }
};

// Builds constants of one word each. The cast keeps the bit pattern, so -1 is passed as
// 0xFFFFFFFF. Constants of 64 bits need two values and are written out by hand where they are
// used.
std::vector<SpecConstant> constants(std::initializer_list<std::pair<uint32_t, int32_t>> values) {
    std::vector<SpecConstant> result;
    for (const auto &[specId, value] : values) {
        result.push_back({ specId, { uint32_t(value) } });
    }

    return result;
}

// Outcome of one call, also used for successful ones. The output is filled in either way, since a
// failed call leaves a patched copy that tests examine.
struct Failure {
    bool ok;
    std::string errors;
    std::vector<uint32_t> output;
};

// Ends the capture whatever the result, so that a later capture can begin. Unlike optimizeOrFail,
// it leaves it to the caller to decide whether a failure is expected.
Failure optimizeCapturing(const SpirvModule &module, const std::vector<SpecConstant> &values, bool optimize = true) {
    std::vector<uint8_t> output;
    testing::internal::CaptureStderr();
    const bool ok = SpirvOptimizer::optimize(module, values.data(), uint32_t(values.size()), output, optimize);
    return { ok, testing::internal::GetCapturedStderr(), wordsOf(output) };
}

// The instructions of the function bodies, from the first label on.
std::vector<Instruction> body(const std::vector<uint32_t> &words) {
    std::vector<Instruction> result;
    bool inBody = false;
    for (const Instruction &instruction : instructions(words)) {
        // The flag is never cleared, so everything after the first label is included, also
        // OpFunctionEnd and the headers of further functions.
        inBody = inBody || (instruction.opcode == spv::OpLabel);
        if (inBody) {
            result.push_back(instruction);
        }
    }

    return result;
}

uint32_t countOpcode(const std::vector<uint32_t> &words, uint32_t opcode) {
    uint32_t count = 0;
    // Goes by decoded instructions rather than raw words, so an operand that happens to equal the
    // opcode number is not counted.
    for (const Instruction &instruction : instructions(words)) {
        count += instruction.opcode == opcode ? 1 : 0;
    }

    return count;
}

} // namespace

TEST(SpirvOptimizerTest, UnparsedModuleIsNeverOptimized) {
    SpirvModule empty;
    Failure r = optimizeCapturing(empty, constants({ { 0, 1 } }));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, "Optimization error. The module was not parsed successfully.\n");

    // A failed parse leaves a partly filled module that must not be optimized either.
    const std::vector<uint32_t> words = loadFixture("bool_constant");
    SpirvModule failed;
    testing::internal::CaptureStderr();
    // The parser prints its own message here. It is captured and dropped so that the next capture
    // sees only what the optimizer prints.
    EXPECT_FALSE(failed.parse(words.data(), words.size() * 4));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(optimizeCapturing(failed, {}).ok);
}

TEST(SpirvOptimizerTest, WithoutOptimizingOnlyConstantsChange) {
    Parsed p(loadFixture("selection"));
    // SpecId 9 is there to show that a value for an undeclared id changes nothing in this mode
    // either.
    const std::vector<uint8_t> output = optimizeOrFail(p.module, constants({ { 0, 3 }, { 9, 1 } }), false);

    // Expected: the input without its SpecId decoration, with the constant patched.
    std::vector<uint32_t> expected(p.words.begin(), p.words.begin() + 5);
    for (const Instruction &instruction : instructions(p.words)) {
        // Operand 0 of OpDecorate is the target and operand 1 the decoration. Only SpecId
        // decorations are left out, because they have no meaning on an ordinary constant.
        if ((instruction.opcode == spv::OpDecorate) && (instruction.operands[1] == spv::DecorationSpecId)) {
            continue;
        }

        // The operands do not include the first word, hence the added one to copy the full
        // instruction.
        std::vector<uint32_t> copy(p.words.begin() + instruction.wordIndex, p.words.begin() + instruction.wordIndex + instruction.operands.size() + 1);
        if (instruction.opcode == spv::OpSpecConstant) {
            // Only the lower half, the opcode, changes. OpSpecConstant and OpConstant share one
            // layout, so the word count above it stays valid, and word 3 holds the value after the
            // type and the result id.
            copy[0] = (copy[0] & 0xFFFF0000u) | spv::OpConstant;
            copy[3] = 3;
        }

        expected.insert(expected.end(), copy.begin(), copy.end());
    }

    // Comparing all words shows that nothing else moved or vanished. The counts below confirm that
    // names and the source instruction were there to be dropped, so the equality says something
    // about them.
    EXPECT_EQ(wordsOf(output), expected);
    EXPECT_GT(countOpcode(wordsOf(output), spv::OpName), 0u);
    EXPECT_EQ(countOpcode(wordsOf(output), spv::OpSource), 1u);
    EXPECT_EQ(validate(wordsOf(output)), "");
}

TEST(SpirvOptimizerTest, ConstantPatchingChecksAndFailures) {
    Parsed wide(loadFixture("wide_constant"));
    struct Case {
        const char *name;
        std::vector<SpecConstant> values;
        bool ok;
        std::string errors;
    };

    // The order of the values matters. In the third case SpecId 0 is patched before SpecId 2
    // fails, which the end of this test depends on. In the last case the first patch has already
    // turned the constant into an OpConstant, opcode 43, so the second patch finds nothing it may
    // change and names that opcode.
    const Case cases[] = {
        { "undeclared ids are passed over", { { 1, { 9 } }, { 77, { 1 } }, { 70000, { 1 } } }, true, "" },
        { "64-bit takes two values", { { 2, { 0x89ABCDEF, 0x01234567 } }, { 0, { 42 } } }, true, "" },
        { "64-bit with one value", { { 0, { 42 } }, { 2, { 5 } } }, false,
            "Optimization error. Value count for specialization constant 2 differs from the expected size.\n" },
        { "32-bit with two values", { { 0, { 1, 2 } } }, false, "Optimization error. Value count for specialization constant 0 differs from the expected size.\n" },
        { "patched twice", { { 0, { 1 } }, { 0, { 2 } } }, false, "Optimization error. Can't patch opCode 43.\n" },
    };

    for (const Case &c : cases) {
        const Failure r = optimizeCapturing(wide.module, c.values);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
        // A failed call may leave specialization constants with only some of their patches, so
        // validity is required of successful results only.
        if (r.ok) {
            EXPECT_EQ(validate(r.output), "") << c.name;
        }
    }

    // The two values land in the words of the constant.
    const Failure r = optimizeCapturing(wide.module, cases[1].values);
    const uint32_t patched = findInstruction(r.output, spv::OpConstant, 0);
    ASSERT_NE(patched, 0u);
    // Five words: the first word, the type, the result id and two for the value. The low word
    // comes first, so the constant is 0x0123456789ABCDEF.
    EXPECT_EQ(r.output[patched] >> 16, 5u);
    EXPECT_EQ(r.output[patched + 3], 0x89ABCDEFu);
    EXPECT_EQ(r.output[patched + 4], 0x01234567u);
    EXPECT_EQ(countOpcode(r.output, spv::OpSpecConstant), 0u);

    // A failure leaves the whole copy with the patches made so far.
    const Failure failed = optimizeCapturing(wide.module, cases[2].values);
    // The size is unchanged because patching happens in place and the failure comes before
    // anything is removed. That is also why positions found in the input can be used on the output
    // below.
    ASSERT_EQ(failed.output.size(), wide.words.size());
    const uint32_t narrow = findInstruction(wide.words, spv::OpSpecConstant, 1);
    EXPECT_EQ(failed.output[narrow] & 0xFFFF, uint32_t(spv::OpConstant));
    EXPECT_EQ(failed.output[narrow + 3], 42u);
    const uint32_t wideConstant = findInstruction(wide.words, spv::OpSpecConstant, 0);
    // The constant with the wrong value count keeps its opcode, so the count is checked before the
    // instruction is touched.
    EXPECT_EQ(failed.output[wideConstant] & 0xFFFF, uint32_t(spv::OpSpecConstant));
}

TEST(SpirvOptimizerTest, SelectionOnConstantBecomesOneBranch) {
    Parsed p(loadFixture("selection"));
    const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 0, 3 } })));
    EXPECT_EQ(validate(out), "");

    // Word 1 of the branch is the condition, 2 the true label and 3 the false one. The labels are
    // taken from the input and looked for in the output, which works because ids are not
    // renumbered.
    const uint32_t thenLabel = p.words[findInstruction(p.words, spv::OpBranchConditional) + 2];
    const uint32_t elseLabel = p.words[findInstruction(p.words, spv::OpBranchConditional) + 3];
    const std::vector<Instruction> code = body(out);
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0].opcode, uint32_t(spv::OpLabel));
    // The branch follows the label directly: the comparison that fed the condition and the
    // selection merge are gone too. A merge instruction left in front of a plain branch would make
    // the module invalid.
    EXPECT_EQ(code[1].opcode, uint32_t(spv::OpBranch));
    EXPECT_EQ(code[1].operands[0], thenLabel);
    for (const Instruction &instruction : code) {
        EXPECT_FALSE((instruction.opcode == spv::OpLabel) && (instruction.operands[0] == elseLabel)) << "the false block stays";
        EXPECT_NE(instruction.opcode, uint32_t(spv::OpIMul)) << "the false block's instruction stays";
    }

    // The phi keeps the true side's pair only; its value (3 + 1) folds on: 14 < 20 keeps "small".
    const uint32_t phi = findInstruction(out, spv::OpPhi);
    ASSERT_NE(phi, 0u);
    // Five words are the first word, the type, the result and a single pair of value and parent. A
    // pair for the deleted block would name a parent that no longer exists.
    EXPECT_EQ(out[phi] >> 16, 5u);
    EXPECT_EQ(out[phi + 4], thenLabel);
    // Two selections are resolved, the second on a value that passes through the phi. One marker
    // of each remains, so this fails if folding stops at the phi.
    EXPECT_EQ(structureOf(out).markers, (std::vector<uint32_t>{ 100, 102 }));
    EXPECT_EQ(structureOf(out).conditionalBranches, 0u);

    // Debug names and the source go, and so does the decoration of the deleted false-block value;
    // the output location stays.
    EXPECT_EQ(countOpcode(out, spv::OpName), 0u);
    EXPECT_EQ(countOpcode(out, spv::OpSource), 0u);
    EXPECT_EQ(countOpcode(out, spv::OpDecorate), 1u);
    EXPECT_EQ(out[3], p.words[3]) << "the id bound is kept";

    // Taking the false side keeps its decorated value and its decoration.
    const std::vector<uint32_t> other = wordsOf(optimizeOrFail(p.module, constants({ { 0, 5 } })));
    EXPECT_EQ(validate(other), "");
    // One more than before: the value computed in the false block is now live, so its decoration
    // has to stay with it. This rules out an optimizer that simply strips such decorations.
    EXPECT_EQ(countOpcode(other, spv::OpDecorate), 2u);
    EXPECT_EQ(structureOf(other).markers, (std::vector<uint32_t>{ 101, 103 }));
}

// Places a phi among the global declarations, before any label. Its operands are defined, so the
// parser accepts the module, and the optimizer has to notice that there is no enclosing block to
// take the phi's parents from.
TEST(SpirvOptimizerTest, PhiOutsideABlockFails) {
    Parsed p(assemble(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main"
               OpExecutionMode %main OriginUpperLeft
       %void = OpTypeVoid
     %fnvoid = OpTypeFunction %void
        %int = OpTypeInt 32 1
         %c1 = OpConstant %int 1
      %stray = OpPhi %int %c1 %entry
       %main = OpFunction %void None %fnvoid
      %entry = OpLabel
               OpReturn
               OpFunctionEnd
)"));
    // The same failure is expected without optimising, so the label lookup is not limited to the
    // optimising mode.
    for (bool optimize : { true, false }) {
        const Failure r = optimizeCapturing(p.module, {}, optimize);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errors, "Unable to find a label before OpPhi.\n");
    }
}

TEST(SpirvOptimizerTest, SwitchOnConstantKeepsOneTarget) {
    Parsed p(loadFixture("switch"));
    struct Case {
        int32_t gate;
        int32_t selector;
        std::vector<uint32_t> markers;
    };

    // With the gate at 1, selectors 0, 1 and 7 hit their own cases, while 5 and -1 match none and
    // take the default, 203. With the gate at 0 the switch is skipped, so selector 7 has no effect
    // and 204 is stored.
    const Case cases[] = {
        { 1, 0, { 200 } },
        { 1, 1, { 201 } },
        { 1, 7, { 202 } },
        { 1, 5, { 203 } },
        { 1, -1, { 203 } },
        { 0, 7, { 204 } },
    };

    for (const Case &c : cases) {
        const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 1, c.selector }, { 4, c.gate } })));
        EXPECT_EQ(validate(out), "") << c.selector;
        const Structure s = structureOf(out);
        // The merge phi stores 204 on the skipped path; on the taken path it stores 0.
        EXPECT_EQ(s.markers, c.markers) << "gate " << c.gate << " selector " << c.selector << ": " << describe(s);
        EXPECT_EQ(s.conditionalBranches, 0u);
        EXPECT_EQ(s.switchesWithCases, 0u);
        if (c.gate != 0) {
            // A folded switch is a three-word switch on the switch constant.
            const uint32_t sw = findInstruction(out, spv::OpSwitch);
            ASSERT_NE(sw, 0u);
            // Three words are the first word, the selector and the default target, so no case
            // pairs remain. The kept arm becomes the default, which makes the selector's value
            // irrelevant, and the switch constant can stand in for any original selector.
            EXPECT_EQ(out[sw] >> 16, 3u);
            EXPECT_EQ(out[sw + 1], p.module.switchConstant);
        }
        else {
            // With the gate closed the switch lies in an unreachable block and has to disappear
            // with it, not be rewritten.
            EXPECT_EQ(findInstruction(out, spv::OpSwitch), 0u);
        }
    }
}

TEST(SpirvOptimizerTest, SwitchConstantOutlivesItsOtherUses) {
    // The switch constant %c0 is used only by the gate's comparison, which folds and is released
    // before the switch (whose selector is computed further down) is resolved; the rewritten
    // switch still needs it.
    Parsed p(assemble(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main" %out
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %out Location 0
               OpDecorate %sel SpecId 1
               OpDecorate %gate SpecId 4
       %void = OpTypeVoid
     %fnvoid = OpTypeFunction %void
        %int = OpTypeInt 32 0
       %bool = OpTypeBool
    %ptr_out = OpTypePointer Output %int
        %out = OpVariable %ptr_out Output
        %sel = OpSpecConstant %int 0
       %gate = OpSpecConstant %int 1
         %c0 = OpConstant %int 0
       %c200 = OpConstant %int 200
       %c201 = OpConstant %int 201
        %one = OpConstant %int 1
       %main = OpFunction %void None %fnvoid
      %entry = OpLabel
       %open = OpINotEqual %bool %gate %c0
               OpSelectionMerge %done None
               OpBranchConditional %open %body %done
       %body = OpLabel
         %s2 = OpIAdd %int %sel %one
         %s3 = OpIAdd %int %s2 %one
               OpSelectionMerge %after None
               OpSwitch %s3 %default 3 %case1
      %case1 = OpLabel
               OpStore %out %c200
               OpBranch %after
    %default = OpLabel
               OpStore %out %c201
               OpBranch %after
      %after = OpLabel
               OpBranch %done
       %done = OpLabel
               OpReturn
               OpFunctionEnd
)"));
    // Checks the premise of the test: the parser picked %c0, the first OpConstant. If it picked
    // another one, the early release described above would not be exercised.
    ASSERT_EQ(p.module.switchConstant, p.words[findInstruction(p.words, spv::OpConstant) + 2]);
    // The body adds one twice. Selector 1 gives 3, which matches the only case and keeps 200;
    // selector 2 gives 4 and falls to the default, 201. An output that lost %c0 would fail
    // validation, as the switch would name an undefined id.
    for (int32_t selector : { 1, 2 }) {
        const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 1, selector }, { 4, 1 } })));
        EXPECT_EQ(validate(out), "") << selector;
        EXPECT_EQ(structureOf(out).markers, std::vector<uint32_t>{ selector == 1 ? 200u : 201u });
    }
}

TEST(SpirvOptimizerTest, UnknownConstantKeepsEveryPath) {
    Parsed p(loadFixture("switch"));
    // SpecId 4 is left at its default (1) and stays a specialization constant: nothing folds on it.
    const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 1, 1 } })));
    EXPECT_EQ(validate(out), "");
    const Structure s = structureOf(out);
    // The gate's branch stays because its value is not known, yet the switch behind it still folds
    // on selector 1, leaving just marker 201. Unknown and known conditions are thus handled
    // independently, even when one encloses the other.
    EXPECT_EQ(s.conditionalBranches, 1u);
    EXPECT_EQ(s.markers, (std::vector<uint32_t>{ 201 }));
    // The one left is the gate. It must stay a specialization constant, since its default can
    // still be overridden later.
    EXPECT_EQ(countOpcode(out, spv::OpSpecConstant), 1u);
}

// The same specialisations by the reference optimizer keep the same arms and branches.
TEST(SpirvOptimizerTest, AgreesWithReferenceSpecialization) {
    struct Case {
        const char *fixture;
        std::vector<SpecConstant> values;
    };

    // The selection values include neighbours (3, 4, 5) and a negative number, so a comparison
    // that is off by one or treats the operands as unsigned would keep a different arm. The switch
    // values cover listed cases, the default and a closed gate.
    const Case cases[] = {
        { "selection", constants({ { 0, 3 } }) },
        { "selection", constants({ { 0, 4 } }) },
        { "selection", constants({ { 0, 5 } }) },
        { "selection", constants({ { 0, -20 } }) },
        { "switch", constants({ { 1, 0 }, { 4, 1 } }) },
        { "switch", constants({ { 1, 1 }, { 4, 3 } }) },
        { "switch", constants({ { 1, 7 }, { 4, 1 } }) },
        { "switch", constants({ { 1, 9 }, { 4, 1 } }) },
        { "switch", constants({ { 1, 1 }, { 4, 0 } }) },
        { "large", constants({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } }) },
        { "large", constants({ { 0, 7 }, { 1, 6 }, { 2, 5 }, { 3, 1 }, { 4, 2 } }) },
        { "large", constants({ { 0, 9 }, { 1, 9 }, { 2, 9 }, { 3, 9 }, { 4, 9 } }) },
    };

    for (const Case &c : cases) {
        Parsed p(loadFixture(c.fixture));
        const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, c.values));
        EXPECT_EQ(validate(out), "") << c.fixture;
        const std::vector<uint32_t> reference = referenceSpecialize(p.words, c.values);
        // An empty result means the reference run produced nothing, and comparing with it would
        // only report a misleading difference.
        ASSERT_FALSE(reference.empty());
        const Structure ours = structureOf(out);
        const Structure theirs = structureOf(reference);
        // Compares markers and branch counts, not words, because two optimizers can reach the same
        // control flow with different remaining instructions.
        EXPECT_EQ(ours, theirs) << c.fixture << " with " << c.values[0].values[0] << "\n ours:      " << describe(ours)
                                << "\n reference: " << describe(theirs);
        // Guards against an optimizer that returns its input, at least as far as size is
        // concerned.
        EXPECT_LT(out.size(), p.words.size());
    }
}

TEST(SpirvOptimizerTest, FoldingTable) {
    // %r = <op> %a %b with both operands specialised, then a selection on %r == expected: a folded
    // result keeps exactly one arm, an unfoldable one keeps both.
    struct Case {
        const char *op;
        int32_t a;
        int32_t b;
        int32_t expected;
        // When false, the optimizer must leave the operation alone. The comparison on its result
        // is then unknown, both arms stay and the expected value plays no part in the outcome.
        bool folds;
        bool isUnsigned = false;
    };

    const int32_t intMin = std::numeric_limits<int32_t>::min();
    // Arithmetic wraps at 32 bits: 0x7FFFFFFF + 1 gives the minimum and 0x10000 * 0x10000 gives 0.
    // Unsigned division reads -2 as 0xFFFFFFFE, so half of it is 0x7FFFFFFF, while signed -7 / 2
    // truncates towards zero to -3. A shift by 33 acts as a shift by 1. Division by zero and the
    // minimum divided by -1 have no representable result and are undefined in C++ too, so they
    // stay unfolded. OpUMod stays although both operands are known.
    const Case cases[] = {
        { "OpIAdd", 0x7FFFFFFF, 1, intMin, true },
        { "OpISub", intMin, 1, 0x7FFFFFFF, true },
        { "OpIMul", 0x10000, 0x10000, 0, true },
        { "OpUDiv", -2, 2, 0x7FFFFFFF, true, true },
        { "OpSDiv", -7, 2, -3, true },
        { "OpUDiv", 5, 0, 0, false, true },
        { "OpSDiv", 5, 0, 0, false },
        { "OpSDiv", intMin, -1, intMin, false },
        { "OpSDiv", intMin, 1, intMin, true },
        { "OpShiftLeftLogical", 1, 33, 2, true },
        { "OpShiftRightLogical", -8, 1, 0x7FFFFFFC, true },
        { "OpShiftRightArithmetic", -8, 1, -4, true },
        { "OpBitwiseOr", 0x0F, 0xF0, 0xFF, true },
        { "OpBitwiseXor", 0xFF, 0x0F, 0xF0, true },
        { "OpBitwiseAnd", 0xFF, 0x0F, 0x0F, true },
        { "OpUMod", 7, 4, 3, false, true },
    };

    for (const Case &c : cases) {
        // The literal has to suit the declared signedness of %int, which the same flag selects in
        // the module text. The cast would print a negative entry as its unsigned value.
        const std::string expectedText = c.isUnsigned ? std::to_string(uint32_t(c.expected)) : std::to_string(c.expected);
        const std::string text = std::string(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main" %out
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %out Location 0
               OpDecorate %a SpecId 0
               OpDecorate %b SpecId 1
       %void = OpTypeVoid
     %fnvoid = OpTypeFunction %void
        %int = OpTypeInt 32 )") + (c.isUnsigned ? "0" : "1") + R"(
       %bool = OpTypeBool
    %ptr_out = OpTypePointer Output %int
        %out = OpVariable %ptr_out Output
          %a = OpSpecConstant %int 0
          %b = OpSpecConstant %int 0
   %expected = OpConstant %int )" + expectedText + R"(
       %c100 = OpConstant %int 100
       %c101 = OpConstant %int 101
       %main = OpFunction %void None %fnvoid
      %entry = OpLabel
          %r = )" + c.op + R"( %int %a %b
       %same = OpIEqual %bool %r %expected
               OpSelectionMerge %merge None
               OpBranchConditional %same %yes %no
        %yes = OpLabel
               OpStore %out %c100
               OpBranch %merge
         %no = OpLabel
               OpStore %out %c101
               OpBranch %merge
      %merge = OpLabel
               OpReturn
               OpFunctionEnd
)";
        Parsed p(assemble(text));
        // Both constants default to 0 in the text. The table's operands arrive only as
        // specialization values, so each row tests patching and folding together.
        const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 0, c.a }, { 1, c.b } })));
        EXPECT_EQ(validate(out), "") << c.op;
        const std::vector<uint32_t> expected = c.folds ? std::vector<uint32_t>{ 100 } : std::vector<uint32_t>{ 100, 101 };
        EXPECT_EQ(structureOf(out).markers, expected) << c.op << " " << c.a << ", " << c.b;
    }
}

TEST(SpirvOptimizerTest, LogicSelectAndComparisonsFold) {
    // Each line computes a bool from the specialised %a = -1 and %b = 2; the selection on it keeps
    // one arm, the one the expected truth names.
    struct Case {
        // Inserted as the right-hand side of %cond. It may use %a, %b and the two boolean
        // constants %t and %f, which the module text declares.
        const char *expression;
        bool expected;
    };

    // The signed and unsigned comparisons differ because -1 is 0xFFFFFFFF when read as unsigned:
    // it is less than 2 when signed and greater when unsigned. The two OpSelect rows take opposite
    // conditions: with %t the first value, %f, is chosen and the result is false; with %f the
    // second, %t, is chosen and it is true.
    const Case cases[] = {
        { "OpSLessThan %bool %a %b", true },
        { "OpULessThan %bool %a %b", false },
        { "OpSGreaterThanEqual %bool %a %b", false },
        { "OpUGreaterThan %bool %a %b", true },
        { "OpINotEqual %bool %a %b", true },
        { "OpLogicalNot %bool %t", false },
        { "OpLogicalAnd %bool %t %f", false },
        { "OpLogicalOr %bool %t %f", true },
        { "OpLogicalEqual %bool %f %f", true },
        { "OpLogicalNotEqual %bool %t %t", false },
        { "OpSelect %bool %t %f %t", false },
        { "OpSelect %bool %f %f %t", true },
    };

    for (const Case &c : cases) {
        const std::string text = std::string(R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main" %out
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %out Location 0
               OpDecorate %a SpecId 0
               OpDecorate %b SpecId 1
       %void = OpTypeVoid
     %fnvoid = OpTypeFunction %void
        %int = OpTypeInt 32 1
       %bool = OpTypeBool
    %ptr_out = OpTypePointer Output %int
        %out = OpVariable %ptr_out Output
          %a = OpSpecConstant %int 0
          %b = OpSpecConstant %int 0
          %t = OpConstantTrue %bool
          %f = OpConstantFalse %bool
       %c100 = OpConstant %int 100
       %c101 = OpConstant %int 101
       %main = OpFunction %void None %fnvoid
      %entry = OpLabel
       %cond = )") + c.expression + R"(
               OpSelectionMerge %merge None
               OpBranchConditional %cond %yes %no
        %yes = OpLabel
               OpStore %out %c100
               OpBranch %merge
         %no = OpLabel
               OpStore %out %c101
               OpBranch %merge
      %merge = OpLabel
               OpReturn
               OpFunctionEnd
)";
        Parsed p(assemble(text));
        const std::vector<uint32_t> out = wordsOf(optimizeOrFail(p.module, constants({ { 0, -1 }, { 1, 2 } })));
        EXPECT_EQ(validate(out), "") << c.expression;
        // Requiring exactly one marker catches both an expression that was not folded, which would
        // leave 100 and 101, and one folded to the wrong truth.
        EXPECT_EQ(structureOf(out).markers, std::vector<uint32_t>{ c.expected ? 100u : 101u }) << c.expression;
    }
}

TEST(SpirvOptimizerTest, ConcurrentOptimizationOfOneModule) {
    Parsed p(loadFixture("large"));
    constexpr int ThreadCount = 8;
    constexpr int Rounds = 3;
    std::vector<std::vector<SpecConstant>> values;
    std::vector<std::vector<uint8_t>> expected;
    for (int t = 0; t < ThreadCount; t++) {
        // Thread number 3 gives 3, 4, 1, 4, 1. SpecId 0 takes the thread number itself, so no two
        // sets are equal. The expected outputs are computed here one after another, before any
        // thread starts, and serve as the reference.
        values.push_back(constants({ { 0, t }, { 1, (t + 1) % 8 }, { 2, (t * 3) % 8 }, { 3, 7 - t }, { 4, t / 2 } }));
        expected.push_back(optimizeOrFail(p.module, values.back()));
    }

    // One counter per thread, so no lock is needed: different elements of a vector of int may be
    // written at the same time. The test's expectations run on the main thread after the joins.
    std::vector<int> mismatches(ThreadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; t++) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The rest is shared by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            // The output buffer belongs to the thread and is reused between rounds, so leftovers
            // of a previous result would show up as a mismatch. Only the parsed module and the
            // read-only tables are shared.
            std::vector<uint8_t> output;
            for (int round = 0; round < Rounds; round++) {
                // Moves on by one set each round. Thread 7 uses sets 7, 0 and 1, so different
                // threads work through the same set and must arrive at the same bytes.
                const int which = (t + round) % ThreadCount;
                if (!SpirvOptimizer::optimize(p.module, values[which].data(), uint32_t(values[which].size()), output, true) || (output != expected[which])) {
                    mismatches[t]++;
                }
            }
        });
    }

    for (std::thread &thread : threads) {
        thread.join();
    }

    for (int t = 0; t < ThreadCount; t++) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

TEST(SpirvOptimizerTest, CorruptedWordsNeverReadOutOfBounds) {
    // Every word of the fixtures replaced in turn by values that break counts, ids and opcodes:
    // parsing either rejects the module or yields one that optimizes without touching memory
    // outside its words (the sanitizer builds check that).
    for (const char *name : { "selection", "switch" }) {
        const std::vector<uint32_t> original = loadFixture(name);
        const uint32_t bound = original[3];
        const std::vector<SpecConstant> values = constants({ { 0, 3 }, { 1, 7 }, { 4, 1 } });
        // Starts behind the five header words, which have tests of their own with the parser.
        for (size_t index = 5; index < original.size(); index++) {
            // As an instruction's first word, 0 has word count 0 and 0x00010000 is a one-word
            // OpNop, which makes the former operands read as instructions. Adding 0x10000
            // lengthens an instruction by one word, so it swallows the start of the next. As an
            // operand, the bound is the first invalid id and the bound minus one the largest valid
            // one.
            for (uint32_t replacement : { 0u, 0xFFFFFFFFu, bound, bound - 1, 1u, 0x00010000u, original[index] + 0x10000u }) {
                std::vector<uint32_t> words = original;
                words[index] = replacement;
                SpirvModule module;
                std::vector<uint8_t> output;
                // Most damaged inputs print an error. Capturing keeps them out of the test log,
                // and the text is discarded.
                testing::internal::CaptureStderr();
                if (module.parse(words.data(), words.size() * 4)) {
                    // The result is ignored on purpose: a module that parses may still be refused
                    // here, and either outcome is acceptable.
                    SpirvOptimizer::optimize(module, values.data(), uint32_t(values.size()), output, true);
                    // Specialising patches words in place and removes instructions but adds none,
                    // so the output can never be larger than the input.
                    EXPECT_LE(output.size(), words.size() * 4);
                }

                testing::internal::GetCapturedStderr();
            }
        }
    }
}
