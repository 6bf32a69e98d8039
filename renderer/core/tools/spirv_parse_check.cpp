// Build-time preparation and check of the specialisation modules: drops the source-extension
// notes (debug text that the renderer's SPIR-V reader does not take), rewrites the module in
// place and fails the build unless the reader accepts the result.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "renderer/core/spirv/spirv_module.h"

namespace {
constexpr uint32_t OpSourceExtension = 4;
constexpr uint32_t HeaderWords = 5;
}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <module.spv>\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> words;
    {
        std::ifstream file(argv[1], std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.eof() && !file) {
            std::fprintf(stderr, "Unable to read %s.\n", argv[1]);
            return 1;
        }
        // Passing this check means whole words and a full header, so the header copy below stays
        // in range.
        if (bytes.size() % 4 != 0 || bytes.size() < HeaderWords * 4) {
            std::fprintf(stderr, "%s is not a SPIR-V module.\n", argv[1]);
            return 1;
        }
        words.resize(bytes.size() / 4);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char *>(words.data()));
    }
    std::vector<uint32_t> kept(words.begin(), words.begin() + HeaderWords);
    for (size_t i = HeaderWords; i < words.size();) {
        // The high half of an instruction's first word is its length in words, that word included,
        // and the low half is its opcode: 0x00030004 is three words long and gets dropped.
        const uint32_t count = words[i] >> 16;
        // A zero length would never advance the loop, and a length past the end would copy beyond
        // the buffer.
        if (count == 0 || i + count > words.size()) {
            std::fprintf(stderr, "%s has a malformed instruction at word %zu.\n", argv[1], i);
            return 1;
        }
        if ((words[i] & 0xFFFF) != OpSourceExtension) kept.insert(kept.end(), words.begin() + i, words.begin() + i + count);
        i += count;
    }
    SpirvModule module;
    // Parsing comes before the output is opened, because opening truncates the same file; a
    // rejected module therefore stays as it was.
    if (!module.parse(kept.data(), kept.size() * 4)) {
        std::fprintf(stderr, "%s is not accepted by the specialisation reader.\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(kept.data()), std::streamsize(kept.size() * 4));
    if (!out) {
        std::fprintf(stderr, "Unable to write %s.\n", argv[1]);
        return 1;
    }
    return 0;
}
