// Writes the stand-in scene's microcode segments as files and a header with their XXH3-64 hashes,
// the fingerprints of the microcode record the stand-in build adds.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <xxhash.h>

#include "standin/scene.h"

namespace {

// Succeeds only if every byte was accepted and the close went through.
bool write_file(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the && so the file is closed even after a short write, and an error
    // while flushing buffered bytes also counts as failure.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s text.bin data.bin header.h\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> text(standin::kSceneUcodeTextBytes), data(standin::kSceneUcodeDataBytes);
    // The same byte functions fill guest memory in write_static, so the hashes taken here match
    // the segments the display list runs under.
    for (std::uint32_t i = 0; i < text.size(); ++i) text[i] = standin::scene_ucode_text_byte(i);
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = standin::scene_ucode_data_byte(i);
    // The header comes last: if either segment fails, the exit code is 1 and no header is opened.
    if (!write_file(argv[1], text) || !write_file(argv[2], data)) {
        std::fprintf(stderr, "cannot write the microcode segments\n");
        return 1;
    }
    std::FILE* h = std::fopen(argv[3], "w");
    if (h == nullptr) return 1;
    // %016 pads each hash to 16 hex digits; the casts give PRIX64 the exact type it expects.
    std::fprintf(h,
                 "// Generated: the XXH3-64 hashes of the stand-in scene's microcode segments.\n#pragma once\n#include "
                 "<cstdint>\nnamespace standin {\ninline constexpr std::uint64_t kSceneUcodeTextHash = 0x%016" PRIX64
                 "ULL;\ninline constexpr std::uint64_t kSceneUcodeDataHash = 0x%016" PRIX64 "ULL;\n}  // namespace standin\n",
                 static_cast<std::uint64_t>(XXH3_64bits(text.data(), text.size())),
                 static_cast<std::uint64_t>(XXH3_64bits(data.data(), data.size())));
    // Buffered header text may reach the disk only at this close, so its result decides the exit
    // code.
    return std::fclose(h) == 0 ? 0 : 1;
}
