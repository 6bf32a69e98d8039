/*
 * Turns a mod's symbol and binary files into host code that a test can call by name. The KernelMod
 * constructor parses the files, copies the sections into a flat guest memory, translates the
 * functions and then enters them by guest address in a map shared by the whole process. The lookup
 * callback given to the generator reads that map, so entries have to be in place before translated
 * code runs; the destructor takes them out again. A failed step stores a message and ends the
 * constructor early.
 */
#include "translator/tests/test_mod.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include "translator/translate.h"

namespace zovi_test {

namespace {

constexpr std::uint32_t kMemorySize = 0x2000000;  // up to guest address 0x82000000

// Keys are guest addresses and the map is shared by the process, so there is one entry per
// address: registering a second mod at the same address replaces the first one's function.
std::unordered_map<std::uint32_t, TranslatedFunction*>& function_map() {
    static std::unordered_map<std::uint32_t, TranslatedFunction*> map;
    return map;
}
TranslatedFunction* lookup(std::uint32_t address) {
    auto found = function_map().find(address);
    if (found == function_map().end()) {
        std::fprintf(stderr, "no function at 0x%08X\n", address);
        std::abort();
    }
    return found->second;
}
void fail_switch(const char* function, std::uint32_t jump, std::uint32_t table) {
    std::fprintf(stderr, "switch error in %s at 0x%08X (table 0x%08X)\n", function, jump, table);
    std::abort();
}
void fail_break(std::uint32_t address) {
    std::fprintf(stderr, "break at 0x%08X\n", address);
    std::abort();
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The struct keeps the pointer and not the numbers, so the array must outlive whatever uses these
// inputs. Both fields point to the same array, so one address list serves both kinds of section.
Zovigen::LiveGeneratorInputs make_inputs(std::uint32_t* section_addresses) {
    Zovigen::LiveGeneratorInputs in;
    in.get_function = lookup;
    in.switch_error = fail_switch;
    in.do_break = fail_break;
    in.section_addresses = section_addresses;
    in.reference_section_addresses = section_addresses;
    return in;
}

}  // namespace

std::optional<std::string> fixture_path(const std::string& name) {
    const std::string path = std::string(ZOVI_MIPS_FIXTURES) + "/" + name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

std::optional<std::vector<std::uint8_t>> run_emulator(const std::string& program) {
    const std::string qemu = ZOVI_QEMU_MIPS;
    // An empty setting, or one containing NOTFOUND as CMake writes for a failed search, counts as
    // having no emulator.
    if (qemu.empty() || qemu.find("NOTFOUND") != std::string::npos) return std::nullopt;
    // popen hands the string to the shell, so `program` may carry arguments after the path.
    FILE* pipe = ::popen((qemu + " " + program).c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
    // A nonzero exit status drops the output already read, so a caller gets none for a crashed
    // program as well as for a missing emulator.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

KernelMod::KernelMod() : memory_(kMemorySize) {
    auto syms = fixture_path("mod/mod_syms.bin");
    auto binary = fixture_path("mod/mod_binary.bin");
    if (!syms || !binary) {
        error_ = "the MIPS fixtures were not built";
        return;
    }
    const auto syms_bytes = read_file(*syms);
    const auto image = read_file(*binary);
    std::ostringstream parse_output;
    if (Zovigen::parse_mod_symbols(syms_bytes, image, {}, context_) != Zovigen::ModSymbolsError::Good) {
        error_ = "the symbol file does not parse";
        return;
    }
    context_.every_section_relocatable = true;
    context_.skip_reference_validation = true;
    context_.code_image = image;
    // Sections stay at their link addresses; bytes follow the guest byte order.
    for (const auto& section : context_.sections) {
        section_addresses_.push_back(section.link_address);
        // Guest 0x80001000 becomes offset 0x1000. An address below 0x80000000 wraps to a huge
        // offset, which the range check below rejects.
        const std::uint32_t base = section.link_address - 0x80000000u;
        // The sum is made in 64 bits because a 32-bit one could wrap and pass. The bss part is
        // only checked, not written, since memory_ starts out zeroed.
        if (std::uint64_t{base} + section.size + section.bss_size > memory_.size()) {
            error_ = "a section lies outside the test memory";
            return;
        }
        // XOR with 3 reverses the bytes inside a word: 12 34 56 78 is stored as 78 56 34 12, which
        // a little-endian host loads as 0x12345678.
        for (std::uint32_t i = 0; i < section.size; ++i) memory_[(base + i) ^ 3u] = image[section.image_offset + i];
    }
    Zovigen::disable_decoder_pseudo_instructions();
    // The generator gets a raw pointer into section_addresses_, so the vector must be complete by
    // now; a later push_back could move its storage.
    Zovigen::LiveGenerator generator(context_.functions.size(), make_inputs(section_addresses_.data()));
    std::ostringstream text;
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        if (!Zovigen::translate_function_live(generator, context_, i, text, {}, true)) {
            error_ = "function " + std::to_string(i) + " failed to translate";
            return;
        }
    }
    output_ = generator.finish();
    if (!output_.good) {
        error_ = "the generator failed";
        return;
    }
    // Registration waits for finish(), which supplies the function pointers, and for the check
    // above, so a failed translation registers nothing.
    for (std::size_t i = 0; i < context_.functions.size(); ++i)
        function_map()[context_.functions[i].address] = output_.functions[i];
}

KernelMod::~KernelMod() {
    // Erasing an address that is not in the map does nothing, so this also works after a
    // constructor that stopped early.
    for (const auto& f : context_.functions) function_map().erase(f.address);
}

// Runs the first function with that name on a fresh register context, while guest memory keeps its
// changes from one call to the next. An unknown name ends the process.
std::uint32_t KernelMod::call(const std::string& name, std::uint32_t a0, std::uint32_t a1) {
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        if (context_.functions[i].name != name) continue;
        GuestContext ctx;
        init_guest_context(&ctx);
        // Arguments are sign-extended as MIPS keeps 32-bit values in 64-bit registers: 0x80001000
        // becomes 0xFFFFFFFF80001000.
        ctx.r4 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a0)));
        ctx.r5 = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a1)));
        ctx.r29 = 0xFFFFFFFF81F00000ull;  // stack near the top of the test memory
        output_.functions[i](memory_.data(), &ctx);
        return static_cast<std::uint32_t>(ctx.r2);
    }
    std::fprintf(stderr, "no mod function %s\n", name.c_str());
    std::abort();
}

// A plain copy gives the guest value because the constructor stored words in host order. The
// address must be a multiple of 4 and lie inside the test memory.
std::uint32_t KernelMod::read_word(std::uint32_t address) const {
    std::uint32_t v;
    std::memcpy(&v, memory_.data() + (address - 0x80000000u), 4);
    return v;
}

std::size_t KernelMod::instruction_count() const {
    std::size_t n = 0;
    for (const auto& f : context_.functions) n += f.words.size();
    return n;
}

// Works on its own copy of the section addresses and drops the generated code, so the registered
// functions and output_ stay as they are.
bool KernelMod::translate_again() const {
    std::vector<std::uint32_t> addresses = section_addresses_;
    Zovigen::LiveGenerator generator(context_.functions.size(), make_inputs(addresses.data()));
    std::ostringstream text;
    for (std::size_t i = 0; i < context_.functions.size(); ++i)
        if (!Zovigen::translate_function_live(generator, context_, i, text, {}, true)) return false;
    return generator.finish().good;
}

}  // namespace zovi_test
