// zovi_elf_to_mod: writes "mod_syms.bin" and "mod_binary.bin" for a MIPS ELF linked with
// --emit-relocs.
//
//   zovi_elf_to_mod [options] INPUT.elf OUTPUT_DIR
//     --import DEP:NAME            undefined symbol NAME is imported from mod DEP
//     --event NAME                 undefined symbol NAME is one of this mod's events
//     --game-section ROM:VRAM:SIZE absolute symbols inside VRAM..VRAM+SIZE refer to that game section
//     --replace FUNC:ROM:VRAM[:force]
//     --hook FUNC:ROM:VRAM[:return]
//     --callback DEP:EVENT:FUNC
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "translator/tests/tools/elf_converter.h"

namespace {

// Empty parts in the middle are kept but one at the end is not: "a::b" gives three parts, "a:b:"
// only two. An empty string gives none.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    return parts;
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so "010" is 8. The count
// of used characters catches trailing text as in "12ab"; stoul itself throws when there are no
// digits.
std::uint32_t number(const std::string& s) {
    std::size_t used = 0;
    const unsigned long v = std::stoul(s, &used, 0);
    if (used != s.size() || v > 0xFFFFFFFFul) throw std::runtime_error("bad number " + s);
    return static_cast<std::uint32_t>(v);
}

// Shared by --replace and --hook, which differ only in the word allowed as fourth part. When
// present it sets flags to 1: "f:0x1000:0x80001000:force" is accepted for --replace and refused
// for --hook.
zovi::modtools::ElfConversionOptions::Target target(const std::string& arg, const char* flag_word) {
    auto p = split(arg);
    if (p.size() < 3 || p.size() > 4 || (p.size() == 4 && p[3] != flag_word))
        throw std::runtime_error("expected FUNC:ROM:VRAM[:" + std::string(flag_word) + "], got " + arg);
    return {p[0], number(p[1]), number(p[2]), p.size() == 4 ? 1u : 0u};
}

// Replaces an existing file. The directory must already exist, as ofstream does not create it.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Returns 0 on success, 2 when the number of paths is wrong and 1 for errors thrown on the way,
// from a bad option to a failed write.
int main(int argc, char** argv) {
    try {
        zovi::modtools::ElfConversionOptions options;
        std::vector<std::string> positional;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Moves the loop's own index forward, so the value is not read again as an argument.
            // It is taken as it stands, even when it starts with "--".
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--import") {
                auto p = split(value());
                if (p.size() != 2) throw std::runtime_error("expected DEP:NAME");
                options.imports.emplace_back(p[0], p[1]);
            } else if (arg == "--event") {
                options.events.push_back(value());
            } else if (arg == "--game-section") {
                auto p = split(value());
                if (p.size() != 3) throw std::runtime_error("expected ROM:VRAM:SIZE");
                options.game_sections.push_back({number(p[0]), number(p[1]), number(p[2])});
            } else if (arg == "--replace") {
                options.replacements.push_back(target(value(), "force"));
            } else if (arg == "--hook") {
                options.hooks.push_back(target(value(), "return"));
            } else if (arg == "--callback") {
                auto p = split(value());
                if (p.size() != 3) throw std::runtime_error("expected DEP:EVENT:FUNC");
                options.callbacks.push_back({p[0], p[1], p[2]});
            } else if (arg.rfind("--", 0) == 0) {
                // rfind at position 0 matches a prefix only, so a path with dashes further in
                // still counts as positional.
                throw std::runtime_error("unknown option " + arg);
            } else {
                positional.push_back(arg);
            }
        }
        if (positional.size() != 2) {
            std::fprintf(stderr, "usage: zovi_elf_to_mod [options] INPUT.elf OUTPUT_DIR\n");
            return 2;
        }
        std::ifstream in(positional[0], std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + positional[0]);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<std::uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Both files are complete in memory before the first write, so a failed conversion leaves
        // earlier output untouched.
        const auto files = zovi::modtools::convert_elf(elf, options);
        write_file(positional[1] + "/mod_syms.bin", files.symbols);
        write_file(positional[1] + "/mod_binary.bin", files.binary);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zovi_elf_to_mod: %s\n", e.what());
        return 1;
    }
}
