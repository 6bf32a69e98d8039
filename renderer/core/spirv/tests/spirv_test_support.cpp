/*
 * Runs the command-line SPIR-V tools for the optimizer tests and boils modules down to summaries
 * that can be compared. In memory a module is a vector of 32-bit words; for a tool run it is
 * written to a numbered file in one shared scratch folder, and the result is read back from
 * another such file. A failed run comes back as a value, such as an empty module or a message
 * text. The structural checks all rest on one walk over the instruction stream, which relies on
 * the length stored in the first word of an instruction.
 */
#include "renderer/core/spirv/tests/spirv_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

namespace fs = std::filesystem;

namespace SpirvTest {

namespace {

// A scratch folder for the reference tools, removed when the test program ends.
const fs::path &scratch() {
    // Made at the first call and shared afterwards. mkdtemp replaces the X characters in place, so
    // the pattern has to be a writable string.
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "zaph-spirv-XXXXXX").string();
        fs::path p = mkdtemp(pattern.data());
        return p;
    }();
    // Declared after folder, so it is destroyed first and the path is still alive when the
    // destructor uses it. The error_code overload reports a failed removal in ec and not by a
    // filesystem exception, which must not leave a destructor.
    static const struct Cleaner {
        ~Cleaner() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleaner;
    return folder;
}

fs::path scratchFile(const std::string &extension) {
    // The counter separates two files with the same extension, as an input and an output both
    // ending in ".spv": with process id 812 they become "812-0.spv" and "812-1.spv".
    static int counter = 0;
    return scratch() / (std::to_string(getpid()) + "-" + std::to_string(counter++) + extension);
}

void writeWords(const fs::path &path, const std::vector<uint32_t> &words) {
    // The stream is a temporary, so it is closed at the semicolon and the file is complete before
    // a tool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(words.data()), std::streamsize(words.size() * 4));
}

std::vector<uint32_t> readWords(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The division drops up to three trailing bytes: 22 bytes give 5 words. A file that cannot be
    // opened yields no bytes and so an empty module.
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty()) {
        memcpy(words.data(), bytes.data(), words.size() * 4);
    }

    return words;
}

std::string readText(const fs::path &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int run(const std::string &command) {
    // The command goes through the shell, which the output redirections of the callers need. Zero
    // means that the command ran and succeeded.
    return std::system(command.c_str());
}

std::string quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

} // namespace

std::vector<uint32_t> loadFixture(const std::string &name) {
    return readWords(fs::path(ZAPH_SPIRV_FIXTURE_DIR) / (name + ".spv"));
}

std::vector<uint32_t> wordsOf(const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty()) {
        memcpy(words.data(), bytes.data(), words.size() * 4);
    }

    return words;
}

std::vector<uint32_t> assemble(const std::string &text) {
    const fs::path source = scratchFile(".spvasm");
    const fs::path binary = scratchFile(".spv");
    std::ofstream(source) << text;
    if (run(std::string(ZAPH_SPIRV_AS) + " --target-env vulkan1.0 " + quoted(source) + " -o " + quoted(binary)) != 0) {
        return {};
    }

    return readWords(binary);
}

std::string validate(const std::vector<uint32_t> &words) {
    const fs::path binary = scratchFile(".spv");
    const fs::path messages = scratchFile(".txt");
    writeWords(binary, words);
    // Standard output is redirected first and standard error then joined to it, so both end up in
    // the messages file.
    if (run(std::string(ZAPH_SPIRV_VAL) + " --target-env vulkan1.0 " + quoted(binary) + " > " + quoted(messages) + " 2>&1") == 0) {
        return {};
    }

    const std::string text = readText(messages);
    // An empty result means a pass to the caller, so a failure without any message still has to
    // return some text.
    return text.empty() ? "validation failed" : text;
}

std::vector<uint32_t> referenceSpecialize(const std::vector<uint32_t> &words, const std::vector<SpecConstant> &constants) {
    const fs::path input = scratchFile(".spv");
    const fs::path output = scratchFile(".spv");
    writeWords(input, words);
    std::string values;
    for (const SpecConstant &constant : constants) {
        // Builds pairs parted by spaces: ids 0 and 3 with the values 7 and 0xFFFFFFFF give "0:7
        // 3:-1". Each constant needs at least one value.
        values += (values.empty() ? "" : " ") + std::to_string(constant.specId) + ":" + std::to_string(int32_t(constant.values[0]));
    }

    // The passes run in the order given. The new defaults are set before freezing turns them into
    // plain constants, and only then can propagation decide branches and the last two passes
    // remove what became dead.
    const std::string command = std::string(ZAPH_SPIRV_OPT) + " --set-spec-const-default-value \"" + values +
        "\" --freeze-spec-const --ccp --eliminate-dead-branches --eliminate-dead-code-aggressive " + quoted(input) + " -o " + quoted(output);
    if (run(command) != 0) {
        ADD_FAILURE() << "the reference optimizer failed: " << command;
        return {};
    }

    return readWords(output);
}

std::string disassemble(const std::vector<uint32_t> &words) {
    const fs::path binary = scratchFile(".spv");
    const fs::path text = scratchFile(".txt");
    writeWords(binary, words);
    // The exit status is not looked at: when the tool fails, the text returned is whatever it
    // printed.
    run(std::string(ZAPH_SPIRV_DIS) + " " + quoted(binary) + " > " + quoted(text) + " 2>&1");
    return readText(text);
}

std::vector<Instruction> instructions(const std::vector<uint32_t> &words) {
    std::vector<Instruction> result;
    // Five header words come before the first instruction. The first word of an instruction has
    // its length in the upper half and the opcode in the lower: 0x0004002B is opcode 43 with four
    // words, so three operands.
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        // A length of 0 would keep the loop in place and one past the end would read outside the
        // vector. Either ends the walk, and the instructions found so far are returned.
        if ((count == 0) || (i + count > words.size())) {
            break;
        }

        result.push_back({ words[i] & 0xFFFF, uint32_t(i), std::vector<uint32_t>(words.begin() + i + 1, words.begin() + i + count) });
        i += count;
    }

    return result;
}

uint32_t findInstruction(const std::vector<uint32_t> &words, uint32_t opcode, uint32_t n) {
    for (const Instruction &instruction : instructions(words)) {
        // The count goes down on a matching opcode alone, because && skips it otherwise. With n =
        // 1 the first match lowers it to 0 and the second is returned.
        if ((instruction.opcode == opcode) && (n-- == 0)) {
            return instruction.wordIndex;
        }
    }

    // Index 0 lies in the module header, so it cannot be mistaken for an instruction.
    return 0;
}

// One pass is enough for a valid module, where constants come before the function bodies and a
// value stored is defined earlier in the stream than its store.
Structure structureOf(const std::vector<uint32_t> &words) {
    Structure structure;
    std::map<uint32_t, uint32_t> constants;
    // A phi with a single (value, parent) pair stands for its value.
    std::map<uint32_t, uint32_t> singlePhis;
    bool inFunction = false;
    for (const Instruction &instruction : instructions(words)) {
        switch (instruction.opcode) {
        case spv::OpConstant:
            constants[instruction.operands[1]] = instruction.operands[2];
            break;
        case spv::OpFunction:
            inFunction = true;
            break;
        case spv::OpFunctionEnd:
            inFunction = false;
            break;
        case spv::OpPhi:
            // The operands are the type, the result id and then the pairs, so four of them mean
            // exactly one pair.
            if (instruction.operands.size() == 4) {
                singlePhis[instruction.operands[1]] = instruction.operands[2];
            }

            break;
        case spv::OpStore: {
            uint32_t value = instruction.operands[1];
            // Follows chains: if phi 9 stands for phi 8 and that for constant 5, a store of 9 is
            // looked up as 5.
            for (auto phi = singlePhis.find(value); phi != singlePhis.end(); phi = singlePhis.find(value)) {
                value = phi->second;
            }

            auto it = constants.find(value);
            if ((it != constants.end()) && (it->second >= 100) && (it->second < 300)) {
                structure.markers.push_back(it->second);
            }

            break;
        }
        case spv::OpBranchConditional:
            structure.conditionalBranches++;
            break;
        case spv::OpSwitch:
            // The first two operands are the selector and the default label. A switch with nothing
            // after them has no cases and is not counted.
            structure.switchesWithCases += instruction.operands.size() > 2 ? 1 : 0;
            break;
        default:
            break;
        }

        const bool floatArithmetic = (instruction.opcode == spv::OpFAdd) || (instruction.opcode == spv::OpFSub) ||
            (instruction.opcode == spv::OpFMul) || (instruction.opcode == spv::OpFDiv);
        if (inFunction && floatArithmetic) {
            structure.bodyOpcodes[instruction.opcode]++;
        }
    }

    return structure;
}

std::string describe(const Structure &structure) {
    // Gives for example "markers: 101 204; conditional branches 1; switches 0; float ops 129x2",
    // where 129 is the opcode of OpFAdd. The map keeps the opcodes in ascending order, so equal
    // structures give equal texts.
    std::string text = "markers:";
    for (uint32_t marker : structure.markers) {
        text += " " + std::to_string(marker);
    }

    text += "; conditional branches " + std::to_string(structure.conditionalBranches) + "; switches " + std::to_string(structure.switchesWithCases) + "; float ops";
    for (const auto &[opcode, count] : structure.bodyOpcodes) {
        text += " " + std::to_string(opcode) + "x" + std::to_string(count);
    }

    return text;
}

std::vector<uint8_t> optimizeOrFail(const SpirvModule &module, const std::vector<SpecConstant> &constants, bool optimize) {
    std::vector<uint8_t> output;
    testing::internal::CaptureStderr();
    const bool succeeded = SpirvOptimizer::optimize(module, constants.data(), uint32_t(constants.size()), output, optimize);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(succeeded) << errors;
    // Any output on standard error fails the test even if the optimizer reports success. Both
    // checks are non-fatal, so the caller still receives the output.
    EXPECT_EQ(errors, "");
    return output;
}

} // namespace SpirvTest
