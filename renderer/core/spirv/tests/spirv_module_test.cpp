/*
 * Exercises the SPIR-V parser on fixture modules, either whole or with a few words overwritten in
 * a private copy. Rejection tests compare the return value and the text on standard error. The
 * tests on accepted modules walk the parser's index tables, which refer to instructions by their
 * position in the stream, and check them against an independent decoding by the test helpers. A
 * parsed module keeps a pointer to the caller's words, so a test that goes on reading words
 * through a module must keep the vector alive and unchanged.
 */
#include "renderer/core/spirv/spirv_module.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

#include "renderer/core/spirv/spirv_opcodes.h"
#include "renderer/core/spirv/tests/spirv_test_support.h"

using namespace SpirvTest;

namespace {

struct ParseResult {
    bool ok;
    std::string errors;
};

// Parses while standard error is captured, so that a test can compare the exact message. Each
// capture has to be ended before the next one starts, which is why it is collected in the return
// statement even when parsing fails. The separate byte count lets a case claim fewer bytes than
// the vector holds, for example 19 for a header cut one byte short.
ParseResult parseWords(SpirvModule &module, const std::vector<uint32_t> &words, size_t byteCount) {
    testing::internal::CaptureStderr();
    const bool ok = module.parse(words.data(), byteCount);
    return { ok, testing::internal::GetCapturedStderr() };
}

ParseResult parseWords(SpirvModule &module, const std::vector<uint32_t> &words) {
    return parseWords(module, words, words.size() * 4);
}

// Fixtures that parse successfully. The ones that are expected to be rejected are named in their
// own tests, since the ordering test asserts success for each name here.
const char *const FixtureNames[] = { "selection", "switch", "wide_constant", "large" };

} // namespace

TEST(SpirvOpcodesTest, NamesAndResultsComeFromTheGrammar) {
    EXPECT_STREQ(SpirvOpcodes::name(spv::OpSpecConstantTrue), "OpSpecConstantTrue");
    EXPECT_STREQ(SpirvOpcodes::name(spv::OpNop), "OpNop");
    EXPECT_STREQ(SpirvOpcodes::name(spv::OpCopyLogical), "OpCopyLogical");
    // An opcode without a name yields a printable string rather than null, so callers may stream
    // the result straight into a message.
    EXPECT_STREQ(SpirvOpcodes::name(0xFFF0), "Unknown");

    struct Case {
        uint32_t opcode;
        bool hasResult;
        bool hasResultType;
        // Counts the instruction's first word, which packs the word count and the opcode. OpIAdd
        // therefore needs 5: that word, the type, the result and two operands. Optional or
        // repeated parts do not count, so OpPhi needs only 3 although it normally carries value
        // and parent pairs.
        uint32_t minimumWords;
    };

    const Case cases[] = {
        { spv::OpCapability, false, false, 2 },
        { spv::OpTypeInt, true, false, 4 },
        { spv::OpConstant, true, true, 4 },
        { spv::OpSpecConstant, true, true, 4 },
        { spv::OpDecorate, false, false, 3 },
        { spv::OpEntryPoint, false, false, 4 },
        { spv::OpIAdd, true, true, 5 },
        { spv::OpSelect, true, true, 6 },
        { spv::OpPhi, true, true, 3 },
        { spv::OpBranchConditional, false, false, 4 },
        { spv::OpSwitch, false, false, 3 },
        { spv::OpLoopMerge, false, false, 4 },
        { spv::OpReturn, false, false, 1 },
    };

    for (const Case &c : cases) {
        // Both flags start uninitialised, so the lookup has to write both of them for each opcode,
        // including those with neither a result nor a type.
        bool hasResult, hasResultType;
        SpirvOpcodes::hasResultAndType(c.opcode, hasResult, hasResultType);
        EXPECT_EQ(hasResult, c.hasResult) << SpirvOpcodes::name(c.opcode);
        EXPECT_EQ(hasResultType, c.hasResultType) << SpirvOpcodes::name(c.opcode);
        EXPECT_EQ(SpirvOpcodes::minimumWordCount(c.opcode), c.minimumWords) << SpirvOpcodes::name(c.opcode);
    }
}

TEST(SpirvModuleTest, HeaderChecks) {
    const std::vector<uint32_t> selection = loadFixture("selection");
    struct Case {
        const char *name;
        std::function<void(std::vector<uint32_t> &)> change;
        // Size passed to the parser. Zero stands for the full length of the words, so a case
        // cannot use it to test an empty input.
        size_t bytes;
        bool ok;
        std::string errors;
    };

    // The edits address header words by index: 0 is the magic number, 1 the version and 3 the id
    // bound. The bad magic is the right one with its bytes reversed, so a module of the opposite
    // byte order is refused. The version and bound cases come in pairs around a limit: 0x10600
    // passes and 0x10700 fails, 0x3FFFFF passes and 0xFFFFFFFF fails.
    const Case cases[] = {
        { "19 bytes", nullptr, 19, false, "Not enough words in SPIR-V.\n" },
        { "bad magic", [](std::vector<uint32_t> &w) { w[0] = 0x03022307; }, 0, false, "Invalid SPIR-V Magic Number on header.\n" },
        { "version 1.6", [](std::vector<uint32_t> &w) { w[1] = 0x10600; }, 0, true, "" },
        { "version 1.7", [](std::vector<uint32_t> &w) { w[1] = 0x10700; }, 0, false,
            "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n" },
        { "largest id bound", [](std::vector<uint32_t> &w) { w[3] = 0x3FFFFF; }, 0, true, "" },
        { "id bound too large", [](std::vector<uint32_t> &w) { w[3] = 0xFFFFFFFF; }, 0, false, "SPIR-V Parsing error. Invalid ID bound: 4294967295.\n" },
        // The 20-byte header alone is an empty but well-formed module.
        { "header only", nullptr, 20, true, "" },
    };

    for (const Case &c : cases) {
        std::vector<uint32_t> words = selection;
        // An empty std::function tests false and would throw if called, so cases that only change
        // the size skip this step.
        if (c.change) {
            c.change(words);
        }

        SpirvModule module;
        const ParseResult r = parseWords(module, words, c.bytes != 0 ? c.bytes : words.size() * 4);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // The state stored in the module must agree with the return value, because the optimizer
        // is handed only the module and has to tell a failed parse from a good one.
        EXPECT_EQ(r.ok, module.parsed()) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
}

TEST(SpirvModuleTest, MalformedInstructionsAreRejected) {
    const std::vector<uint32_t> selection = loadFixture("selection");
    const uint32_t iadd = findInstruction(selection, spv::OpIAdd);
    const uint32_t phi = findInstruction(selection, spv::OpPhi);
    const uint32_t branch = findInstruction(selection, spv::OpBranchConditional);
    // The last argument is a zero-based occurrence, so this is the second OpDecorate. The
    // assertion on its decoration word below guards against a changed fixture, where the SpecId
    // case would otherwise corrupt some other decoration.
    const uint32_t specDecoration = findInstruction(selection, spv::OpDecorate, 1);
    const uint32_t bound = selection[3];
    // The search returns 0 when nothing is found. That cannot be a real position, since the first
    // five words are the header, and writing relative to it would damage the header instead of the
    // instruction under test.
    ASSERT_NE(iadd, 0u);
    ASSERT_NE(phi, 0u);
    ASSERT_NE(branch, 0u);
    ASSERT_EQ(selection[specDecoration + 2], uint32_t(spv::DecorationSpecId));

    struct Case {
        const char *name;
        std::function<void(std::vector<uint32_t> &)> change;
        std::string errors;
    };

    const std::string boundText = std::to_string(bound);
    // Appended words build broken instructions at the end, with the word count in the upper half
    // and the opcode in the lower: a bare OpNop has count 0, and 3 << 16 with only two words
    // present runs past the end. The other cases overwrite one operand. Valid ids lie below the
    // bound, so the bound itself is the first bad one. The two undefined cases raise the bound by
    // one, which puts that id in range while no instruction defines it, and so reach a later check
    // with a different message.
    const Case cases[] = {
        { "word count 0", [](std::vector<uint32_t> &w) { w.push_back(spv::OpNop); }, "SPIR-V Parsing error. Invalid word count 0 for instruction at word " },
        { "runs past the end", [](std::vector<uint32_t> &w) { w.push_back((3u << 16) | spv::OpCapability); w.push_back(1); },
            "SPIR-V Parsing error. Invalid word count 3 for instruction at word " },
        { "below minimum", [](std::vector<uint32_t> &w) { w.push_back((2u << 16) | spv::OpIAdd); w.push_back(1); },
            "SPIR-V Parsing error. OpIAdd at word " },
        { "result id", [&](std::vector<uint32_t> &w) { w[iadd + 2] = bound; }, "SPIR-V Parsing error. Invalid Result ID: " + boundText + ".\n" },
        { "type id", [&](std::vector<uint32_t> &w) { w[iadd + 1] = bound + 7; }, "SPIR-V Parsing error. Invalid Type ID: " + std::to_string(bound + 7) + ".\n" },
        { "operand id", [&](std::vector<uint32_t> &w) { w[iadd + 4] = bound; }, "SPIR-V Parsing error. Invalid Operand ID: " + boundText + ".\n" },
        { "undefined type", [&](std::vector<uint32_t> &w) { w[3] = bound + 1; w[iadd + 1] = bound; },
            "SPIR-V Parsing error. Result " + boundText + " is not valid.\n" },
        { "undefined operand", [&](std::vector<uint32_t> &w) { w[3] = bound + 1; w[iadd + 3] = bound; },
            "SPIR-V Parsing error. Result " + boundText + " is not valid.\n" },
        { "branch target", [&](std::vector<uint32_t> &w) { w[branch + 3] = bound + 2; }, "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound + 2) + ".\n" },
        { "phi parent", [&](std::vector<uint32_t> &w) { w[phi + 4] = bound; }, "SPIR-V Parsing error. Invalid Parent ID: " + boundText + ".\n" },
        { "spec id too large", [&](std::vector<uint32_t> &w) { w[specDecoration + 3] = 0xFFFFFFFF; }, "SPIR-V Parsing error. Invalid SpecId: 4294967295.\n" },
    };

    for (const Case &c : cases) {
        std::vector<uint32_t> words = selection;
        c.change(words);
        SpirvModule module;
        const ParseResult r = parseWords(module, words);
        EXPECT_FALSE(r.ok) << c.name;
        // A match at position 0 is a prefix test. The first three messages go on with a word
        // position that depends on the fixture's length, so only their start is given.
        EXPECT_EQ(r.errors.rfind(c.errors, 0), 0u) << c.name << " printed " << r.errors;
        // Exactly one newline shows that parsing stops at the first error instead of reporting its
        // consequences as well.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << c.name;
    }
}

// These modules are turned down for features the parser does not handle, not for broken encoding.
// The messages are compared in full here, as they contain no positions that vary.
TEST(SpirvModuleTest, UnsupportedModulesAreRejected) {
    struct Case {
        const char *fixture;
        std::string errors;
    };

    const Case cases[] = {
        { "bool_constant", "OpSpecConstantTrue is not supported yet.\n" },
        { "loop_phi", "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop operations).\n" },
        { "switch_without_constant",
            "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically is not supported yet.\n" },
    };

    for (const Case &c : cases) {
        SpirvModule module;
        const ParseResult r = parseWords(module, loadFixture(c.fixture));
        EXPECT_FALSE(r.ok) << c.fixture;
        EXPECT_EQ(r.errors, c.errors) << c.fixture;
    }
}

TEST(SpirvModuleTest, IndexesResultsDecorationsAndSpecializations) {
    const std::vector<uint32_t> words = loadFixture("switch");
    SpirvModule module;
    ASSERT_TRUE(parseWords(module, words).ok);

    // Pointer equality, not equal contents: the module refers to the caller's buffer and makes no
    // copy of it.
    EXPECT_EQ(module.words, words.data());
    EXPECT_EQ(module.wordCount, words.size());
    EXPECT_EQ(module.idBound(), words[3]);
    const std::vector<Instruction> stream = instructions(words);
    ASSERT_EQ(module.instructions.size(), stream.size());
    // Once both lists agree entry by entry, an instruction index taken from the module can be used
    // on the independently decoded stream, which the checks below rely on.
    for (size_t i = 0; i < stream.size(); i++) {
        EXPECT_EQ(module.instructions[i].wordIndex, stream[i].wordIndex);
    }

    // SpecIds 1 and 4 are declared; 0, 2 and 3 are gaps.
    ASSERT_EQ(module.specializations.size(), 5u);
    // The table is indexed directly by SpecId, so its size is the highest declared id plus one,
    // here 4 + 1 = 5. Ids that are not declared keep None in both fields, and a reader must test
    // for that before using them as indices.
    for (uint32_t gap : { 0u, 2u, 3u }) {
        EXPECT_EQ(module.specializations[gap].constantInstruction, SpirvModule::None);
        EXPECT_EQ(module.specializations[gap].decorationInstruction, SpirvModule::None);
    }

    for (uint32_t specId : { 1u, 4u }) {
        const SpirvModule::Specialization &s = module.specializations[specId];
        ASSERT_NE(s.constantInstruction, SpirvModule::None);
        EXPECT_EQ(stream[s.constantInstruction].opcode, uint32_t(spv::OpSpecConstant));
        EXPECT_EQ(stream[s.decorationInstruction].opcode, uint32_t(spv::OpDecorate));
        EXPECT_EQ(stream[s.decorationInstruction].operands[2], specId);
        // Closes the loop from SpecId to instruction to result id and back. The operands leave out
        // the first word, so operand 0 of the constant is its type and operand 1 the result id
        // that indexes the results table.
        EXPECT_EQ(module.results[stream[s.constantInstruction].operands[1]], s.constantInstruction);
    }

    EXPECT_EQ(module.decorations.size(), 3u);
    ASSERT_EQ(module.phis.size(), 1u);
    EXPECT_EQ(stream[module.phis[0]].opcode, uint32_t(spv::OpPhi));

    // The switch constant is the first integer OpConstant (%c0), not a specialization constant.
    const uint32_t firstConstant = findInstruction(words, spv::OpConstant);
    EXPECT_EQ(module.switchConstant, words[firstConstant + 2]);
}

TEST(SpirvModuleTest, OrderRespectsEveryDependency) {
    for (const char *name : FixtureNames) {
        const std::vector<uint32_t> words = loadFixture(name);
        SpirvModule module;
        ASSERT_TRUE(parseWords(module, words).ok) << name;

        const size_t count = module.instructions.size();
        ASSERT_EQ(module.order.size(), count) << name;
        // Inverse of the order: the position at which each instruction appears. None marks one not
        // met yet, so with equal sizes and no repeats the order is proved to be a permutation.
        std::vector<uint32_t> position(count, SpirvModule::None);
        for (uint32_t p = 0; p < count; p++) {
            // An assertion rather than an expectation, because the value is used as an index on
            // the next lines.
            ASSERT_LT(module.order[p], count);
            ASSERT_EQ(position[module.order[p]], SpirvModule::None) << name << ": instruction ordered twice";
            position[module.order[p]] = p;
        }

        std::vector<uint32_t> inDegrees(count, 0), useCounts(count, 0);
        for (uint32_t i = 0; i < count; i++) {
            // The dependents of an instruction form a linked list through the shared edge array,
            // starting at firstEdge and ending at None. Each edge adds one to the use count of its
            // source and one to the in-degree of its dependent. Recounting them here checks the
            // totals the parser stored.
            for (uint32_t e = module.instructions[i].firstEdge; e != SpirvModule::None; e = module.edges[e].nextEdge) {
                const uint32_t dependent = module.edges[e].dependent;
                EXPECT_LT(position[i], position[dependent]) << name << ": " << i << " must come before " << dependent;
                inDegrees[dependent]++;
                useCounts[i]++;
            }
        }

        EXPECT_EQ(module.inDegrees, inDegrees) << name;
        EXPECT_EQ(module.useCounts, useCounts) << name;
    }
}

// Reuses one module for a success, a failure and another success. The result must equal that of a
// fresh module, so nothing from the switch fixture or from the aborted parse may remain.
TEST(SpirvModuleTest, ParsingAgainResetsTheModule) {
    const std::vector<uint32_t> good = loadFixture("selection");
    SpirvModule reference;
    ASSERT_TRUE(parseWords(reference, good).ok);

    SpirvModule module;
    ASSERT_TRUE(parseWords(module, loadFixture("switch")).ok);
    EXPECT_FALSE(parseWords(module, loadFixture("bool_constant")).ok);
    // The earlier success must not survive the failed parse, or the optimizer would accept a
    // module that is only partly filled.
    EXPECT_FALSE(module.parsed());
    ASSERT_TRUE(parseWords(module, good).ok);
    EXPECT_EQ(module.order, reference.order);
    EXPECT_EQ(module.results, reference.results);
    EXPECT_EQ(module.decorations, reference.decorations);
    EXPECT_EQ(module.phis, reference.phis);
    // Only the sizes are compared. The switch fixture needs five entries, so a table that grows
    // without being cleared would keep at least that many.
    EXPECT_EQ(module.specializations.size(), reference.specializations.size());
    EXPECT_EQ(module.switchConstant, reference.switchConstant);
}
