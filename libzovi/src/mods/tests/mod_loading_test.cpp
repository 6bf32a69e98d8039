/*
 * Writes small mods into a temporary folder and takes them through scanning, configuration and
 * loading, then either runs the resulting host functions on guest memory or compares the error
 * text. ModLoading holds the context, the guest memory and load(); ModLinking adds registered game
 * sections, so that replacements, hooks, imports and relocations have something to refer to. Most
 * mods start from one_function_mod, get their code from words and are saved by add_code_mod. The
 * code registry, the ROM image and the bytes of patched host functions are global, so the tests
 * set them up first and put them back at the end. The patch format and the jump written over a
 * host function are also tested without a mod.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mod_exports.h"
#include "libzovi/src/mods/mod_heap.h"
#include "libzovi/src/mods/tests/bps_writer.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"
#include "platform/dynlib.h"
#include "platform/vmem.h"
#include "translator/jit/jit_code.h"
#include "translator/tests/tools/mod_file_writer.h"
#include "translator/translate.h"

namespace {

// The platform's file extension of the libraries the loader opens beside a mod.
const std::string kLibrary = platform::DynamicLibrary::extension();

namespace fs = std::filesystem;

// Empties the mods folder but for the files of libraries still loaded: the loader keeps them open
// with their mods' records, and Windows keeps the files of loaded libraries.
void clear_mods_folder(const fs::path& mods) {
    // With an error code passed in, a failed removal does not throw. A library that cannot be
    // removed is let through, while any other leftover is reported without stopping the loop,
    // since it would be scanned as part of the next case.
    std::error_code ec;
    fs::create_directories(mods, ec);
    for (const auto& entry : fs::directory_iterator(mods)) {
        fs::remove_all(entry.path(), ec);
        if (ec && entry.path().extension() != kLibrary) ADD_FAILURE() << "cannot remove " << entry.path().string();
    }
}
// Places a library in the mods folder; one left there still loaded is the same library already.
void place_library(const fs::path& from, const fs::path& to) {
    // A failed copy is accepted when a file of the same size is already there. Size is the whole
    // comparison, so two different libraries of equal size under one name would not be told apart.
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec && !(fs::exists(to) && fs::file_size(to) == fs::file_size(from)))
        ADD_FAILURE() << "cannot place " << to.string() << ": " << ec.message();
}
using namespace zovi::mods;
using json = nlohmann::json;
namespace modtools = zovi::modtools;

// ---- ROM patches ----

using zovi::mods::testing::BpsWriter;

TEST(BpsPatch, ActionsOfEveryKindApplyAndBadPatchesAreRefused) {
    // The good patch builds its 20 target bytes from five actions of 4, 2, 3, 6 and 5 bytes.
    const std::vector<std::uint8_t> source = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
    BpsWriter good;
    good.header(source.size(), 20, "meta");
    good.action(0, 4);          // SourceRead: abcd
    // The bytes of this action stand in the patch itself, right after the action, so both must be
    // pushed before the next action.
    good.action(1, 2);          // TargetRead: XY
    good.bytes.push_back('X');
    good.bytes.push_back('Y');
    // The offset is relative to a source cursor that starts at 0. Moving by 10 and copying 3
    // leaves the cursor at 13, which is why the later source copy needs -13 to get back to the
    // start.
    good.action(2, 3);          // SourceCopy from 10: klm
    good.relative(10);
    // Nine bytes are written at this point and the copy reads positions 4 to 9. Position 9 is the
    // X that this same copy wrote first, so it has to go byte by byte; a block copy would read a
    // byte not yet written.
    good.action(3, 6);          // TargetCopy from 4, overlapping: XYklmX
    good.relative(4);
    // The action encodes as (5 - 1) * 4 + 0 = 16, a single byte, so dropping one byte takes it out
    // again whole.
    good.action(0, 5);          // SourceRead at 15 would pass the source's end... replaced below
    good.bytes.resize(good.bytes.size() - 1);
    good.action(2, 5);          // SourceCopy from 0 (13 back): abcde
    good.relative(-13);
    good.crcs();
    // Starts with unrelated content, to show that a successful patch replaces the target and does
    // not append to it.
    std::vector<std::uint8_t> target = {1, 2, 3};
    ASSERT_EQ(apply_bps_patch(source, good.bytes, target), 0);
    EXPECT_EQ(std::string(target.begin(), target.end()), "abcdXYklmXYklmXabcde");

    // A new writer already holds the magic, so an edit can spoil or cut it before the header is
    // added.
    auto with = [&](auto&& edit) {
        BpsWriter w;
        edit(w);
        return w.bytes;
    };
    // 0 means applied, 2 that the source has another size than the patch expects, and 1 that the
    // patch is malformed. The three checksums at the end take 12 bytes, so 11 or 13 bytes left
    // after the last action cannot be right. A target size of 1 << 40 must be refused without
    // trying to build such a target.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> patch;
        int result;
    } cases[] = {
        {"wrong magic", with([](BpsWriter& w) { w.bytes[3] = '2'; w.header(16, 1); w.action(0, 1); w.crcs(); }), 1},
        {"too short", with([](BpsWriter& w) { w.bytes.pop_back(); }), 1},
        {"source size mismatch", with([](BpsWriter& w) { w.header(15, 1); w.action(1, 1); w.bytes.push_back(0); w.crcs(); }), 2},
        {"truncated header", with([](BpsWriter& w) { w.bytes.push_back(0x10); }), 1},
        {"metadata to the end", with([](BpsWriter& w) { w.header(16, 1, std::string(3, 'm')); w.bytes.resize(w.bytes.size() - 1); }), 1},
        {"source read past the source", with([](BpsWriter& w) { w.header(16, 17); w.action(0, 17); w.crcs(); }), 1},
        {"target read past the patch", with([](BpsWriter& w) { w.header(16, 40); w.action(1, 40); w.crcs(); }), 1},
        {"source copy before the source", with([](BpsWriter& w) { w.header(16, 2); w.action(2, 2); w.relative(-1); w.crcs(); }), 1},
        {"target copy of bytes not written", with([](BpsWriter& w) { w.header(16, 2); w.action(3, 2); w.relative(0); w.crcs(); }), 1},
        {"eleven trailing bytes", with([](BpsWriter& w) { w.header(16, 1); w.bytes.insert(w.bytes.end(), 11, 0); }), 1},
        {"thirteen bytes of no action", with([](BpsWriter& w) { w.header(16, 1); w.action(0, 1); w.crcs(); w.bytes.push_back(0); }), 1},
        {"absurd target size", with([](BpsWriter& w) { w.header(16, std::uint64_t{1} << 40); w.action(0, 1); w.crcs(); }), 1},
        {"number past 64 bits", with([](BpsWriter& w) { w.bytes.insert(w.bytes.end(), 12, 0x7F); w.bytes.push_back(0x80); w.crcs(); }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On any failure the caller's vector must keep its content, so the 9 has to survive.
        std::vector<std::uint8_t> untouched = {9};
        EXPECT_EQ(apply_bps_patch(source, c.patch, untouched), c.result);
        EXPECT_EQ(untouched, std::vector<std::uint8_t>{9});
    }
}

// ---- loading code mods ----

std::string file_text(const fs::path& path) {
    // Binary mode matters on Windows, where text mode would change line-ending bytes inside symbol
    // and code files.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string bytes_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

json enabled_manifest(const std::string& id) {
    json m = zovi::mods::testing::manifest_json(id);
    // Lets a test's mod load without a call to enable_mod first.
    m["enabled_by_default"] = true;
    return m;
}

class ModLoading : public ::testing::Test {
protected:
    void SetUp() override {
        Zovigen::disable_decoder_pseudo_instructions();  // as the runtime does at start
        // Keeps the configuration inside the temporary folder, so a run starts without saved
        // settings and leaves none behind.
        context_.set_mods_config_path(dir_.path() / "mods.json");
        context_.register_game("vornak2");
        fs::create_directories(mods_);
        // The same id as registered with the context above. One test sets it to "unknown" to get
        // the invalid-game error.
        game_.mod_game_id = "vornak2";
        // The version that a mod's minimum_zovi_version is compared with; the mod asking for 2.0.0
        // is refused because of it.
        game_.project_version = {1, 0, 0, ""};
    }
    // Runs before the members are destroyed, so host functions get their bytes back while the
    // mods' code and the guest memory still exist.
    void TearDown() override { context_.unload_mods(); }
    std::vector<ModLoadErrorDetails> load(std::string* printed = nullptr) {
        ::testing::internal::CaptureStdout();
        // The folder is scanned before the configuration is read, and both come before loading.
        // Standard output is captured meanwhile, and googletest allows one capture at a time, so a
        // caller must not have a capture open.
        context_.scan_mod_folder(mods_);
        context_.load_mods_config();
        // Mods are placed from guest address 0x81000000 on, which is offset 0x01000000 in memory_,
        // as guest 0x80000000 is offset 0. used_ receives the number of bytes the mods took.
        auto errors = context_.load_mods(game_, "", memory_.get(), 0x81000000, used_);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return errors;
    }
    zovi::zip::testing::TempDir dir_;
    fs::path mods_ = dir_.path() / "mods";
    ModContext context_{std::chrono::hours(1)};
    ModLoadGame game_;
    // The array is not zeroed, so a test that counts in guest memory must set its counter word
    // before running anything.
    std::unique_ptr<std::uint8_t[]> memory_{new std::uint8_t[zovi::kUsableGuestMemory]};
    std::uint32_t used_ = 0;
};

TEST_F(ModLoading, TheKernelModIsPlacedTranslatedAndRegistered) {
    const fs::path fixtures = ZOVI_MIPS_FIXTURES;
    if (!fs::exists(fixtures / "mod/mod_syms.bin")) GTEST_SKIP() << "MIPS fixtures not built";
    zovi::mods::testing::make_folder_mod(mods_ / "kernels", {{"mod.json", enabled_manifest("kernels").dump()},
                                                             {"mod_syms.bin", file_text(fixtures / "mod/mod_syms.bin")},
                                                             {"mod_binary.bin", file_text(fixtures / "mod/mod_binary.bin")}});
    std::string printed;
    const auto errors = load(&printed);
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_NE(printed.find("Loading mod kernels\n"), std::string::npos);
    EXPECT_GT(used_, 0u);
    ModHandle& mod = context_.get_opened_mod(0);
    ASSERT_NE(mod.code_handle, nullptr);
    EXPECT_EQ(mod.section_load_addresses[0], 0x81000000u);
    // fib, found through the guest-address lookup at its placed address, runs on guest memory.
    const auto& functions = mod.symbol_context->functions;
    auto fib = std::find_if(functions.begin(), functions.end(), [](const auto& f) { return f.name == "fib"; });
    ASSERT_NE(fib, functions.end());
    // The symbol file holds the address the function was linked at. Its distance from the
    // section's link address is kept when the section is placed, so adding that distance to the
    // load address gives the guest address to look up.
    const std::uint32_t address = mod.section_load_addresses[fib->section_index] + fib->address -
                                  mod.symbol_context->sections[fib->section_index].link_address;
    TranslatedFunction* host = find_guest_function(address);
    ASSERT_NE(host, nullptr);
    GuestContext ctx;
    init_guest_context(&ctx);
    // The 12th Fibonacci number, with fib(1) = fib(2) = 1, is 144.
    ctx.r4 = 12;
    // The stack pointer, for the function's own frames. Like other 32-bit addresses it is held
    // sign-extended in the 64-bit register.
    ctx.r29 = 0xFFFFFFFF9F000000ull;
    host(memory_.get(), &ctx);
    EXPECT_EQ(ctx.r2, 144u);
}

// Symbol files written for the broken mods below.
modtools::ModSymbols one_function_mod() {
    // The smallest useful mod: one section with one function of 8 bytes at offset 0, just the size
    // of kReturnCode. A function record is an offset within its section and a size. Tests change
    // single fields of the result, so the rest stays valid.
    modtools::ModSymbols s;
    modtools::SectionRecord section;
    section.link_address = 0x80000000;
    section.size = 8;
    section.functions.push_back({0, 8});
    s.sections.push_back(section);
    return s;
}
const std::vector<std::uint8_t> kReturnCode = {0x03, 0xE0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};  // jr ra; nop

TEST_F(ModLoading, BrokenModsGiveTheirLineAndLeaveNothingLoaded) {
    // `make` edits a manifest and a set of files that start out good and empty. `text` is the
    // error's fixed message followed by its detail in brackets.
    struct Case {
        const char* what;
        std::function<void(json&, zovi::mods::testing::Files&)> make;
        std::string text;
    };
    auto syms = [](modtools::ModSymbols s) { return bytes_text(modtools::write_mod_symbols(s)); };
    const std::vector<Case> cases = {
        {"symbols without binary", [&](json&, auto& f) { f["mod_syms.bin"] = syms(one_function_mod()); },
         "Failed to load mod code (Mod has a symbol file but no binary file)"},
        {"a symbol file that does not parse", [&](json&, auto& f) { f["mod_syms.bin"] = "junk"; f["mod_binary.bin"] = bytes_text(kReturnCode); },
         "Failed to load mod code (Failed to parse mod symbol file:mod_syms.bin is not a symbol file)"},
        {"a section past the code image", [&](json&, auto& f) {
             auto s = one_function_mod();
             s.sections[0].size = 64;  // the function fits, the section does not
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Failed to parse mod symbol file:section 0 lies past the end of mod_binary.bin)"},
        {"a section reaching past the mod area", [&](json&, auto& f) {
             auto s = one_function_mod();
             s.sections[0].bss_size = 0x1F000000;  // from 0x81000000 past 0xA0000000
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Failed to parse mod symbol file:section 0 does not fit in the mod area)"},
        {"a data relocation outside its section", [&](json&, auto& f) {
             auto s = one_function_mod();
             // A relocation record is the offset of the word in its section, the type, the offset
             // in the target and the target section. The top bit in the last field marks a section
             // of the mod itself, here its section 0. Offset 0x100 lies far past the 8 bytes of
             // the section.
             s.sections[0].relocs.push_back({0x100, 2, 0, 0x80000000u});
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Failed to parse mod symbol file:data relocation 0 of section 0 lies outside its section)"},
        {"an undeclared dependency", [&](json&, auto& f) {
             auto s = one_function_mod();
             // The symbol file names a dependency, and the manifest written for this case does not
             // list it.
             s.dependencies = {"other"};
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Dependency is present in mod symbols but not in the manifest)"},
        {"a missing required dependency", [&](json& m, auto&) { m["dependencies"] = {"absent:1.0.0"}; },
         "Missing dependency (absent)"},
        {"a newer program needed", [&](json& m, auto&) { m["minimum_zovi_version"] = "2.0.0"; },
         "Mod requires a newer version of this project (2.0.0)"},
        {"a missing import", [&](json&, auto& f) {
             auto s = one_function_mod();
             s.dependencies = {"*"};
             // An import is a name and the index of its dependency in the list above. "*" stands
             // for the game's own exports, so no other mod is searched.
             s.imports = {{"no_such_export", 0}};
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Imported function not found:*:no_such_export)"},
        {"a missing native library", [&](json& m, auto&) { m["native_libraries"] = json::object({{"lib", json::array()}}); },
         (std::string("Failed to load mod code (Failed to load mod library:lib") + kLibrary + ")")},
        {"an unsafe native library name", [&](json& m, auto&) { m["native_libraries"] = json::object({{"../lib", json::array()}}); },
         "Failed to load mod code (Failed to load mod library:../lib)"},
        {"a hook with no ROM image to translate from", [&](json&, auto& f) {
             auto s = one_function_mod();
             // A hook is the mod's function index, the ROM address of the game section, the
             // address of the function and flags. This function does not exist either, so the
             // expected line shows that the lack of a ROM image is reported first.
             s.hooks = {{0, 0x1100, 0x00200500, 0}};
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Function hooks are currently unavailable in this project)"},
        {"a replaced game function that does not exist", [&](json&, auto& f) {
             auto s = one_function_mod();
             // The same four fields as a hook. A replacement needs no ROM image, so here the
             // lookup of the function is what fails.
             s.replacements = {{0, 0x1100, 0x00200500, 0}};
             f["mod_syms.bin"] = syms(s);
             f["mod_binary.bin"] = bytes_text(kReturnCode);
         }, "Failed to load mod code (Function to be replaced does not exist:section: 0x1100 func: 0x00200500)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mods_folder(mods_);
        json manifest = enabled_manifest("broken");
        zovi::mods::testing::Files files;
        c.make(manifest, files);
        // Cases that edit nothing but the manifest get a valid code mod, so that the manifest is
        // the one thing wrong. This branch serves the version case, and the next one serves the
        // cases with libraries or dependencies.
        if (!files.contains("mod_syms.bin") && !manifest.contains("native_libraries") && !manifest.contains("dependencies")) {
            files["mod_syms.bin"] = syms(one_function_mod());
            files["mod_binary.bin"] = bytes_text(kReturnCode);
        }
        if (manifest.contains("native_libraries") || manifest.contains("dependencies")) {
            files["mod_syms.bin"] = syms(one_function_mod());
            files["mod_binary.bin"] = bytes_text(kReturnCode);
        }
        files["mod.json"] = manifest.dump();
        zovi::mods::testing::make_folder_mod(mods_ / "broken", files);
        const auto errors = load();
        ASSERT_EQ(errors.size(), 1u);
        std::string line = load_error_to_string(errors[0].error);
        if (!errors[0].error_param.empty()) line += " (" + errors[0].error_param + ")";
        EXPECT_EQ(line, c.text);
        EXPECT_EQ(errors[0].mod_id, "broken");
        // A failed load must leave no replaced function and no hook slot behind, and must not
        // count as loaded, or the next case would start from its remains.
        EXPECT_TRUE(context_.get_patched_functions().empty());
        EXPECT_EQ(zovi::mods::hook_slot_count(), 0u);
        EXPECT_FALSE(context_.is_game_loaded());
    }
}

// A ROM-patch mod: a good patch replaces the ROM image (its wrong checksums are not compared);
// every bad one gives "Invalid ROM patch" and leaves the image as it was.
TEST_F(ModLoading, ARomPatchModPatchesTheImageOrLeavesItAlone) {
    using zovi::mods::testing::BpsWriter;
    // The bytes vary with their position, so a shifted or partly written image would not compare
    // equal.
    std::vector<std::uint8_t> image(0x400);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    // Rewrites the folder, so that each load sees a single mod with the patch of that case.
    auto patch_mod = [&](const std::vector<std::uint8_t>& patch) {
        clear_mods_folder(mods_);
        zovi::mods::testing::make_folder_mod(mods_ / "patcher",
                                             {{"mod.json", enabled_manifest("patcher").dump()}, {"patch.bps", bytes_text(patch)}});
    };
    auto with = [](auto&& edit) {
        BpsWriter w;
        edit(w);
        return w.bytes;
    };
    // The patches without crcs() end too early to hold the checksums: one stops after its last
    // action, and one has 10 bytes where 12 are needed.
    const struct {
        const char* what;
        std::vector<std::uint8_t> patch;
    } bad[] = {
        {"another source size", zovi::mods::testing::replacing_patch(0x3FF, 0x100, "PAT!")},
        {"truncated", with([](BpsWriter& w) { w.header(0x400, 0x400); w.action(0, 0x400); })},
        {"wrong magic", with([](BpsWriter& w) { w.bytes[0] = 'X'; w.header(0x400, 4); w.action(0, 4); w.crcs(); })},
        {"a read past the source", with([](BpsWriter& w) { w.header(0x400, 0x401); w.action(0, 0x401); w.crcs(); })},
        {"a copy of target bytes not written", with([](BpsWriter& w) { w.header(0x400, 4); w.action(3, 4); w.relative(2); w.crcs(); })},
        {"ten trailing bytes", with([](BpsWriter& w) { w.header(0x400, 4); w.action(0, 4); w.bytes.insert(w.bytes.end(), 10, 0); })},
        {"an absurd target size", with([](BpsWriter& w) { w.header(0x400, std::uint64_t{1} << 62); w.action(0, 4); w.crcs(); })},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        // Passes a copy and keeps `image` for the comparison. Setting it anew for each case keeps
        // a fault in one case from showing up in the next.
        zovi::set_rom_contents(std::vector<std::uint8_t>(image));
        patch_mod(c.patch);
        const auto errors = load();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "patcher");
        EXPECT_EQ(load_error_to_string(errors[0].error), "Invalid ROM patch");
        EXPECT_EQ(errors[0].error_param, "");
        const auto rom = zovi::get_rom();
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin(), image.end()));
    }
    zovi::set_rom_contents(std::vector<std::uint8_t>(image));
    // Gives the size of the source, the offset and the text to put there, so just the four bytes
    // at 0x100 differ from the source.
    patch_mod(zovi::mods::testing::replacing_patch(0x400, 0x100, "PAT!"));
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    std::vector<std::uint8_t> expected = image;
    std::memcpy(expected.data() + 0x100, "PAT!", 4);
    const auto rom = zovi::get_rom();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), expected.begin(), expected.end()));
    // The ROM image is global. Emptying it keeps later tests from finding an image they did not
    // set.
    zovi::set_rom_contents({});
}

TEST_F(ModLoading, AGameWithoutAModGameIdIsAnInvalidGame) {
    game_.mod_game_id = "unknown";
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    // No single mod is at fault, so the field for the mod id carries the game's id.
    EXPECT_EQ(errors[0].mod_id, "unknown");
    EXPECT_EQ(errors[0].error, ModLoadError::InvalidGame);
    // A value outside the enumeration still gives a text, with its number in it.
    EXPECT_EQ(load_error_to_string(static_cast<ModLoadError>(-4)), "Unknown mod loading error -4");
}

// A game section with one function for mods to replace.
ZOVI_HOOKABLE void game_function(std::uint8_t* rdram, GuestContext* ctx) {
    hookable_arguments(rdram, ctx);
    // 111 marks the host version of the function. The replacements give 222 or 333 and the code in
    // the test ROMs gives 5, so v0 alone tells which code ran.
    ctx->r2 = 111;
    ctx->r3 = ctx->r4 * 3;
}
// A routine the runtime implements itself (size 0).
void game_routine(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 0; }
// A function that also stands in an always-loaded (static) section, whose code lies in the patch
// data at the section's rom offset.
ZOVI_HOOKABLE void static_function(std::uint8_t* rdram, GuestContext* ctx) {
    hookable_arguments(rdram, ctx);
    ctx->r2 = 444;
}
// An entry is the host function, its offset in the section and its size. With the section at ROM
// address 0x1100 and load address 0x80200000, game_function is what hooks and replacements call
// section 0x1100, function 0x80200500. The size of 0 makes game_routine impossible to hook, as
// there is no code to translate.
FunctionEntry g_game_entries[] = {{game_function, 0x500, 8}, {game_routine, 0x700, 0}, {static_function, 0x800, 8}};
CodeSection g_game_sections[] = {{0x1100, 0x80200000, 0x1000, g_game_entries, 3, nullptr, 0, 0}};
// static_function is listed twice, at 0x800 of the game section and at 0x40 here. As this section
// starts at 0x10 of the patch data, its code is read from 0x10 + 0x40 = 0x50 there.
FunctionEntry g_static_entries[] = {{static_function, 0x40, 8}};
CodeSection g_static_sections[] = {{0x10, 0x80300000, 0x100, g_static_entries, 1, nullptr, 0, 0}};

// Writes the words in the guest's big-endian order whatever the host's is: 0x03E00008 becomes 03
// E0 00 08.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : list)
        for (int b = 3; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    return out;
}
// kJal0 is a call with an empty target field, which a relocation of type 4 has to fill in.
constexpr std::uint32_t kJrRa = 0x03E00008, kNop = 0, kJal0 = 0x0C000000;
// Adds the immediate to the zero register, so 222 gives 0x240200DE. Placed after kJrRa it sits in
// the delay slot and still runs before the return. The immediate is signed, so values from 0x8000
// up would come out negative.
constexpr std::uint32_t addiu_v0(std::uint16_t imm) { return 0x24020000u | imm; }

class ModLinking : public ModLoading {
protected:
    void SetUp() override {
        ModLoading::SetUp();
        // The registry is global, so sections of an earlier test have to go before the new ones
        // are registered. init_sections then works on what has been registered so far, which is
        // why tests that add sections call it again.
        zovi::reset_code_registry_for_tests();
        register_code_sections(g_game_sections, 1, {});
        zovi::init_sections();
        zovi::register_heap_exports();
        zovi::register_mod_api_exports();
    }
    // A mod whose function 0 is `body`; `symbols` adds the rest.
    void add_code_mod(const std::string& id, std::vector<std::uint8_t> code, modtools::ModSymbols symbols,
                      json manifest = json()) {
        // A default-constructed json is null and stands for an enabled manifest with this id. The
        // id also names the folder, and offline mods pass a package name there with a manifest
        // that holds the real id.
        if (manifest.is_null()) manifest = enabled_manifest(id);
        // Both sizes come from the code, so tests need not keep them in step. This takes it that
        // function 0 starts section 0 and fills it, and that the binary has no other section.
        symbols.sections[0].size = static_cast<std::uint32_t>(code.size());
        symbols.sections[0].functions[0].size = static_cast<std::uint32_t>(code.size());
        zovi::mods::testing::make_folder_mod(mods_ / id, {{"mod.json", manifest.dump()},
                                                          {"mod_syms.bin", bytes_text(modtools::write_mod_symbols(symbols))},
                                                          {"mod_binary.bin", bytes_text(code)}});
    }
    // Calls the host function by its own address, as the game would. A jump written over its first
    // bytes is therefore taken, and the result shows whether the host body, a mod or the
    // retranslated ROM code ran.
    GuestContext run_game_function(std::uint64_t a0 = 5) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = a0;
        game_function(memory_.get(), &ctx);
        return ctx;
    }
};

TEST_F(ModLinking, AReplacementJumpsToTheModUntilUnloadRestoresTheBytes) {
    auto syms = one_function_mod();
    // Function 0 of the mod takes the place of game_function. Both mods use the same symbols and
    // differ just in the value their code returns.
    syms.replacements = {{0, 0x1100, 0x80200500, 0}};
    add_code_mod("first", words({kJrRa, addiu_v0(222)}), syms);
    add_code_mod("second", words({kJrRa, addiu_v0(333)}), syms);
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&game_function), 16);

    // Both replace the one function: the second (in opening order) conflicts with the first.
    auto errors = load();
    // The conflict is reported for the later mod, but the load fails as a whole: the checks below
    // find that the first mod's replacement is not in place either.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "second");
    EXPECT_EQ(errors[0].error_param, "Conflicts with other mod:first");
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&game_function), 16), 0);
    EXPECT_EQ(run_game_function().r2, 111u);

    context_.enable_mod("second", false, false);
    // Loads again without a new scan, so the mods opened by load() are used with the changed
    // setting.
    errors = context_.load_mods(game_, "", memory_.get(), 0x81000000, used_);
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&game_function);
    // 48 B8 loads a 64-bit constant into rax and is the start of the jump written over the
    // function.
    EXPECT_EQ(bytes[0], 0x48);
    EXPECT_EQ(bytes[1], 0xB8);
    EXPECT_EQ(run_game_function().r2, 222u);
    ASSERT_EQ(context_.get_patched_functions().size(), 1u);
    EXPECT_EQ(context_.get_patched_functions().begin()->second.mod_id, "first");
    // A second load while functions are replaced does nothing.
    ::testing::internal::CaptureStdout();
    // The empty error list is the same as after a successful load, so the printed line is the one
    // sign that nothing was done.
    EXPECT_TRUE(context_.load_mods(game_, "", memory_.get(), 0x81000000, used_).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Mods already loaded!\n");
    context_.unload_mods();
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&game_function), 16), 0);
    EXPECT_EQ(run_game_function().r2, 111u);
}

// Broken mods among the game's sections and ROM image: each gives its line as the start-up error
// lists it ("<display name>: <text> (<detail>)"), the game's host function keeps its bytes, and
// nothing stays loaded.
TEST_F(ModLinking, BrokenModsAmongTheGamesFunctions) {
    // The section lies at 0x1100 in the ROM and the function at 0x500 in the section, so its code
    // goes to 0x1600. The image must not be empty, or the hook cases would fail for want of a ROM
    // before reaching their own error.
    std::vector<std::uint8_t> rom(0x2000, 0);
    const auto rom_code = words({kJrRa, addiu_v0(5)});
    std::copy(rom_code.begin(), rom_code.end(), rom.begin() + 0x1100 + 0x500);
    zovi::set_rom_contents(std::move(rom));
    auto with = [](auto&& edit) {
        auto s = one_function_mod();
        edit(s);
        return s;
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a data relocation into a section that does not exist", [&] {
             // The low bits of the target, 5, name a section of the mod itself, which has just
             // section 0.
             add_code_mod("broken", kReturnCode, with([](auto& s) { s.sections[0].relocs = {{0, 2, 0, 0x80000005u}}; }));
         }, "Mod broken: Failed to load mod code (Failed to parse mod symbol file:Reloc 0 in section 0 references local "
            "section 5, but only 1 exist)"},
        {"a native export the library lacks", [&] {
             json manifest = enabled_manifest("broken");
             // Maps a library's name, without the extension, to the functions the mod imports from
             // it. The library itself loads, so the failure comes from looking up the function.
             manifest["native_libraries"] = json::object({{"libone", {"absent_fn"}}});
             add_code_mod("broken", kReturnCode, one_function_mod(), manifest);
             place_library(ZOVI_TEST_NATIVE_V1_PATH, mods_ / (std::string("libone") + kLibrary));
         }, "Mod broken: Failed to load mod code (Failed to find native export:libone:absent_fn)"},
        {"two native libraries with one export", [&] {
             json manifest = enabled_manifest("broken");
             // The same file is placed under two names, so both libraries have the export and the
             // clash comes from the manifest's lists.
             manifest["native_libraries"] = json::object({{"libone", {"native_add"}}, {"libtwo", {"native_add"}}});
             add_code_mod("broken", kReturnCode, one_function_mod(), manifest);
             place_library(ZOVI_TEST_NATIVE_V1_PATH, mods_ / (std::string("libone") + kLibrary));
             place_library(ZOVI_TEST_NATIVE_V1_PATH, mods_ / (std::string("libtwo") + kLibrary));
         }, "Mod broken: Failed to load mod code (Duplicate exports in mod:native_add)"},
        {"code the translator refuses", [&] {
             add_code_mod("broken", words({0x40084800, kJrRa, kNop}), one_function_mod());  // mfc0 t0, Count
         }, "Mod broken: Failed to load mod code (Failed to translate mod)"},
        {"a callback on an event nobody declares", [&] {
             add_code_mod("broken", kReturnCode, with([](auto& s) {
                 s.dependencies = {"*"};
                 // An event is a name and a dependency index, and a callback joins an event of
                 // this list with a function of the mod. Here both indices are in range, so the
                 // name is what cannot be found.
                 s.dependency_events = {{"no_such_event", 0}};
                 s.callbacks = {{0, 0}};
             }));
         }, "Mod broken: Failed to load mod code (Event for callback not found:*:no_such_event)"},
        {"a hooked function that does not exist", [&] {
             // 0x80200600 lies inside the section, but no entry starts at offset 0x600.
             add_code_mod("broken", kReturnCode, with([](auto& s) { s.hooks = {{0, 0x1100, 0x80200600, 0}}; }));
         }, "Mod broken: Failed to load mod code (Function to be hooked does not exist:section: 0x1100 func: 0x80200600)"},
        {"a hooked routine of size 0", [&] {
             add_code_mod("broken", kReturnCode, with([](auto& s) { s.hooks = {{0, 0x1100, 0x80200700, 1}}; }));
         }, "Mod broken: Failed to load mod code (Function is not hookable:section: 0x1100 func: 0x80200700)"},
        {"an offline mod replacing a function another mod hooks", [&] {
             // Either mod loads without the other. The offline mod's code is already built into
             // its library, so the hook's call cannot be translated into it, as it is for a live
             // replacement.
             add_code_mod("hooker", kReturnCode, with([](auto& s) { s.hooks = {{0, 0x1100, 0x80200500, 0}}; }));
             add_code_mod("offmod.offline.zvk", kReturnCode, with([](auto& s) { s.replacements = {{0, 0x1100, 0x80200500, 0}}; }),
                          enabled_manifest("offmod"));
             place_library(ZOVI_TEST_OFFLINE_MOD_PATH, mods_ / (std::string("offmod.offline") + kLibrary));
         }, "Mod offmod: Failed to load mod code (Offline translated mod has a function hooked by another mod)"},
    };
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&game_function), 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mods_folder(mods_);
        c.make();
        const auto errors = load();
        ASSERT_EQ(errors.size(), 1u);
        const auto details = context_.get_details_for_mod(errors[0].mod_id);
        // Uses the display name where the context still knows the mod, and the bare id otherwise.
        std::string line = (details ? details->display_name : errors[0].mod_id) + ": " + load_error_to_string(errors[0].error);
        if (!errors[0].error_param.empty()) line += " (" + errors[0].error_param + ")";
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&game_function), 16), 0);
        EXPECT_EQ(run_game_function().r2, 111u);
        EXPECT_TRUE(context_.get_patched_functions().empty());
        EXPECT_EQ(zovi::mods::hook_slot_count(), 0u);
        EXPECT_FALSE(context_.is_game_loaded());
    }
    zovi::set_rom_contents({});

    // A package with a code image and no symbol file is no code mod, so loading passes it by; the
    // first pass itself names the fault.
    clear_mods_folder(mods_);
    zovi::mods::testing::make_folder_mod(mods_ / "broken", {{"mod.json", enabled_manifest("broken").dump()},
                                                            {"mod_binary.bin", bytes_text(kReturnCode)}});
    EXPECT_TRUE(load().empty());
    context_.unload_mods();
    std::uint32_t used = 0;
    // Called directly, because load() above takes the same package without an error.
    EXPECT_EQ(context_.load_mod_symbols_and_binary(memory_.get(), zovi::get_sections_by_rom(), context_.get_opened_mod(0),
                                                   0x81000000, true, used),
              CodeModLoadError::BinaryWithoutSymbols);
}

// A mod-aware export of the test's own: records the mod index the shim passed.
std::uint64_t g_aware_index = ~0ull;
void aware_export(std::uint8_t*, GuestContext* ctx, std::uint64_t mod_index) {
    g_aware_index = mod_index;
    // The importer sets v0 itself after the call, so v1 is where the export leaves proof that it
    // ran.
    ctx->r3 = 0x77;
}

TEST_F(ModLinking, ImportsFromTheGameGoThroughShimsThatPassTheModIndex) {
    zovi::register_base_export_with_mod("test_aware_export", aware_export);
    // f: jal test_aware_export; v0 = 7.
    auto syms = one_function_mod();
    syms.dependencies = {"*"};
    syms.imports = {{"test_aware_export", 0}};
    // Type 4 is the 26-bit target of a jal. The section number 0xFFFFFFFE stands for the list of
    // imports, and the third field is the index in that list.
    syms.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFEu}};
    syms.exports = {{"f", 0}};
    // A second mod is there so that the importer's index can be other than 0, which a shim passing
    // no real index might also give.
    add_code_mod("aaa_plain", words({kJrRa, kNop}), one_function_mod());  // handle 0
    // The value 7 is loaded in the delay slot of the return. The code does not save ra around the
    // call, which works here because a translated jal is a host call and jr ra a host return.
    add_code_mod("importer", words({kJal0, kNop, kJrRa, addiu_v0(7)}), syms);  // handle 1
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    // The order in which folders are opened is not relied on, so the importer is looked for
    // instead of taken to be mod 1.
    const std::size_t importer = context_.get_opened_mod(0).manifest.mod_id == "importer" ? 0 : 1;
    FunctionReference f;
    ASSERT_TRUE(context_.get_opened_mod(importer).get_export_function("f", f));
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = 0xFFFFFFFF9F000000ull;
    std::get<TranslatedFunction*>(f)(memory_.get(), &ctx);
    EXPECT_EQ(ctx.r2, 7u);
    EXPECT_EQ(ctx.r3, 0x77u);
    EXPECT_EQ(g_aware_index, importer);
}

// Executable memory requests seen, and the one refused (0: none).
std::size_t g_memory_requests = 0, g_refused_request = 0;
// Counts first and compares second, so the first request is number 1 and a g_refused_request of 0
// matches none.
bool count_memory_requests(std::size_t) { return ++g_memory_requests != g_refused_request; }

// A shim that gets no executable memory fails the mod's load with its line: the import is never
// bound to a null address. Each import is loaded once as it is, to count the requests, then with
// the last request (the shim's, made while linking) refused.
TEST_F(ModLinking, AShimWithoutExecutableMemoryIsALoadError) {
    zovi::register_base_export_with_mod("test_aware_export", aware_export);
    struct Case {
        const char* what;
        const char* dependency;
        const char* import;
        const char* optional_dependency;
    } cases[] = {
        {"a mod-aware export of the game", "*", "test_aware_export", nullptr},
        {"an import from an absent optional dependency", "maybe", "thing", "maybe:1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mods_folder(mods_);
        auto syms = one_function_mod();
        // Both cases use the same one-call mod. What differs is the dependency: the game itself,
        // or a mod that is not installed and is declared optional so that its absence alone is no
        // error.
        syms.dependencies = {c.dependency};
        syms.imports = {{c.import, 0}};
        syms.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFEu}};
        json manifest = enabled_manifest("importer");
        if (c.optional_dependency) manifest["optional_dependencies"] = {c.optional_dependency};
        add_code_mod("importer", words({kJal0, kNop, kJrRa, kNop}), syms, manifest);
        // The first load refuses nothing and just counts. The gate stays installed for the second
        // load.
        g_memory_requests = g_refused_request = 0;
        Zovigen::jit::set_executable_memory_gate(count_memory_requests);
        auto errors = load();
        EXPECT_TRUE(errors.empty());
        context_.unload_mods();
        ASSERT_GT(g_memory_requests, 0u);
        // Relies on the second load making the same requests in the same order, so that the last
        // one counted is the shim's again. The counter starts over at 0 for that.
        g_refused_request = g_memory_requests;
        g_memory_requests = 0;
        errors = load();
        // Taken out before the assertions, because a failing ASSERT leaves the test at once and
        // the gate would stay on for the tests after it.
        Zovigen::jit::set_executable_memory_gate(nullptr);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "importer");
        EXPECT_EQ(errors[0].error, ModLoadError::FailedToLoadCode);
        EXPECT_EQ(errors[0].error_param, std::string("Code mod loading internal error:No executable memory for the import ") +
                                             c.dependency + ":" + c.import);
        EXPECT_FALSE(context_.is_game_loaded());
        EXPECT_TRUE(context_.get_patched_functions().empty());
        context_.unload_mods();
    }
}

TEST_F(ModLinking, AnAbsentOptionalDependencyLoadsAndItsImportIsAStub) {
    auto syms = one_function_mod();
    syms.dependencies = {"maybe"};
    syms.imports = {{"thing", 0}};
    syms.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFEu}};
    json manifest = enabled_manifest("hopeful");
    // Declaring the dependency optional is what lets the load succeed; the same dependency listed
    // as required would be an error.
    manifest["optional_dependencies"] = {"maybe:1.0.0"};
    add_code_mod("hopeful", words({kJal0, kNop, kJrRa, kNop}), syms, manifest);
    const auto errors = load();
    EXPECT_TRUE(errors.empty()) << errors[0].error_param;
    // Mod 0, import 0: the names stay known although nothing was found for them. The stub itself
    // is not called here.
    EXPECT_EQ(context_.get_mod_import_info(0, 0), (std::pair<std::string, std::string>{"maybe", "thing"}));
}

// Malformed packages beside a good mod: the load gives one line for the malformed one that names
// it and the check that refused it; with that mod switched off (as the user does from the
// launcher) the game starts and the good mod is loaded and runs.
TEST_F(ModLinking, AMalformedPackageIsNamedAndTheOthersLoadWithoutIt) {
    // All zeros is enough, as no hook here gets as far as being translated. An empty image would
    // give the message that hooks are unavailable instead of the expected lines.
    zovi::set_rom_contents(std::vector<std::uint8_t>(0x2000, 0));
    auto with = [](auto&& edit) {
        auto s = one_function_mod();
        edit(s);
        return s;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> binary;
        modtools::ModSymbols symbols;
        std::string line;
    } cases[] = {
        {"a truncated mod_binary.bin", words({kJrRa}), one_function_mod(),
         "Failed to parse mod symbol file:a function lies past the end of mod_binary.bin"},
        {"a data relocation past the binary", kReturnCode,
         with([](auto& s) { s.sections[0].relocs = {{0x40, 2, 0, 0x80000000u}}; }),
         "Failed to parse mod symbol file:data relocation 0 of section 0 lies outside its section"},
        {"an export of a function past the symbol file's functions", kReturnCode,
         with([](auto& s) { s.exports = {{"ghost", 3}}; }),
         "Failed to parse mod symbol file:Export 0 has a function index of 3, but the symbol file only has 1 functions"},
        {"a section larger than the mod area", kReturnCode, with([](auto& s) { s.sections[0].bss_size = 0x20000000; }),
         "Failed to parse mod symbol file:section 0 does not fit in the mod area"},
        {"an import of a name no mod exports", kReturnCode, with([](auto& s) {
             // The dependency is installed and loads, but it exports "answer" and nothing else, so
             // the name is what is missing.
             s.dependencies = {"good"};
             s.imports = {{"nothing_here", 0}};
         }),
         "Imported function not found:good:nothing_here"},
        {"a hook on an address outside every section", kReturnCode,
         with([](auto& s) { s.hooks = {{0, 0x1100, 0x80900000, 0}}; }),
         "Function to be hooked does not exist:section: 0x1100 func: 0x80900000"},
        {"a hook in a section the game does not have", kReturnCode,
         with([](auto& s) { s.hooks = {{0, 0x7700, 0x80200500, 1}}; }),
         "Function to be hooked does not exist:section: 0x7700 func: 0x80200500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_mods_folder(mods_);
        auto good = one_function_mod();
        // The good mod shows two things: that a fault in the other mod is not blamed on it, and
        // that it runs once that mod is off.
        good.exports = {{"answer", 0}};
        add_code_mod("good", words({kJrRa, addiu_v0(42)}), good);
        json manifest = enabled_manifest("broken");
        manifest["dependencies"] = {"good:1.0.0"};
        auto symbols = c.symbols;
        // The symbols claim 8 bytes whatever the binary holds. That is what makes the 4-byte
        // binary a truncated one, and the reason add_code_mod, which takes the size from the code,
        // is not used for this mod.
        symbols.sections[0].size = static_cast<std::uint32_t>(kReturnCode.size());
        symbols.sections[0].functions[0].size = static_cast<std::uint32_t>(kReturnCode.size());
        zovi::mods::testing::make_folder_mod(mods_ / "broken",
                                             {{"mod.json", manifest.dump()},
                                              {"mod_syms.bin", bytes_text(modtools::write_mod_symbols(symbols))},
                                              {"mod_binary.bin", bytes_text(c.binary)}});
        auto errors = load();
        // A single error for two mods: the good one is not listed, but the load as a whole does
        // not take effect, as is_game_loaded shows.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].mod_id, "broken");
        EXPECT_EQ(load_error_to_string(errors[0].error) + " (" + errors[0].error_param + ")",
                  "Failed to load mod code (" + c.line + ")");
        EXPECT_FALSE(context_.is_game_loaded());

        context_.enable_mod("broken", false, false);
        errors = context_.load_mods(game_, "", memory_.get(), 0x81000000, used_);
        ASSERT_TRUE(errors.empty()) << errors[0].error_param;
        FunctionReference answer;
        // Either folder may have been opened first, so the handle is found by id.
        const std::size_t h = context_.get_opened_mod(0).manifest.mod_id == "good" ? 0 : 1;
        ASSERT_TRUE(context_.get_opened_mod(h).get_export_function("answer", answer));
        GuestContext ctx;
        init_guest_context(&ctx);
        std::get<TranslatedFunction*>(answer)(memory_.get(), &ctx);
        EXPECT_EQ(ctx.r2, 42u);
        context_.unload_mods();
        // The setting is kept under the mod's id, and the next case uses the same id, so it must
        // be switched on again or that case would find nothing wrong.
        context_.enable_mod("broken", true, false);
    }
    zovi::set_rom_contents({});
}

// A mod that takes the address of something in a game section (lui/addiu relocated against the
// section) gets the section's load address plus the offset, whichever section it names: here the
// sections' numbers differ from their positions in the ROM-sorted table, and one was loaded away
// from its own address.
FunctionEntry g_first_entries[] = {{game_function, 0x20, 8}};
FunctionEntry g_second_entries[] = {{game_routine, 0x40, 0}};
FunctionEntry g_third_entries[] = {{static_function, 0x10, 8}};
// Sorted by ROM address the sections are 0x1100, 0x4000, 0x9000, at positions 0, 1 and 2, while
// their numbers in the last field are 6, 3 and 1. Mixing up number and position therefore gives a
// wrong address or none.
CodeSection g_numbered_sections[] = {
    {0x9000, 0x00460000, 0x1000, g_third_entries, 1, nullptr, 0, 1},
    {0x1100, 0x80200000, 0x1000, g_first_entries, 1, nullptr, 0, 6},
    {0x4000, 0x00300000, 0x1000, g_second_entries, 1, nullptr, 0, 3},
};

TEST_F(ModLinking, AnAddressTakenInAGameSectionIsThatSectionsAddress) {
    zovi::reset_code_registry_for_tests();
    // The second argument is not the length of the array, which is 3. It has to cover the section
    // numbers, and the highest of them is 6.
    register_code_sections(g_numbered_sections, 8, {});
    zovi::init_sections();
    // Takes the section's position in the sorted table, not its number. From here on the section
    // counts as loaded at 0x00470000 and no longer at its own 0x00460000.
    zovi::load_code_section(zovi::get_sections_by_rom().at(0x9000), 0x00470000);
    constexpr std::uint32_t kLuiV0 = 0x3C020000, kAddiuV0V0 = 0x24420000;
    // The offset 0x8010 is chosen for its carry. addiu takes its immediate as signed, so the low
    // half 0x8010 subtracts 0x7FF0, and the lui must hold 0x0048 for the sum to be 0x00480000 -
    // 0x7FF0 = 0x00478010.
    const struct {
        std::uint32_t rom, offset, expected;
    } cases[] = {{0x1100, 0x24, 0x80200024}, {0x4000, 0x40, 0x00300040}, {0x9000, 0x8010, 0x00478010}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        clear_mods_folder(mods_);
        auto syms = one_function_mod();
        // Types 5 and 6 are the high and low halves of an address, for the lui at 0 and the addiu
        // at 4. Without the top bit the last field is the ROM address of a game section.
        syms.sections[0].relocs = {{0, 5, c.offset, c.rom}, {4, 6, c.offset, c.rom}};
        syms.exports = {{"where", 0}};
        add_code_mod("pointer", words({kLuiV0, kAddiuV0V0, kJrRa, kNop}), syms);
        const auto errors = load();
        ASSERT_TRUE(errors.empty()) << errors[0].error_param;
        FunctionReference f;
        ASSERT_TRUE(context_.get_opened_mod(0).get_export_function("where", f));
        GuestContext ctx;
        init_guest_context(&ctx);
        std::get<TranslatedFunction*>(f)(memory_.get(), &ctx);
        // Compares 32 bits, since the register holds addresses from 0x80000000 up sign-extended.
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r2), c.expected);
        context_.unload_mods();
    }
}

// A live mod's replacement of a function another mod hooks carries that hook: the game's host
// function runs the replacement and the hook, and nothing is translated from the ROM for it (whose
// code would give 5).
TEST_F(ModLinking, ALiveReplacementCarriesAnotherModsHook) {
    std::vector<std::uint8_t> rom(0x2000, 0);
    const auto code = words({kJrRa, addiu_v0(5)});
    // 0x1600 again, the ROM address of game_function's code.
    std::copy(code.begin(), code.end(), rom.begin() + 0x1100 + 0x500);
    zovi::set_rom_contents(std::move(rom));
    auto hooker = one_function_mod();
    hooker.hooks = {{0, 0x1100, 0x80200500, 0}};
    // The callback loads the word at 0x81800000, adds one and stores it back.
    add_code_mod("aaa_hooker", words({0x3C018180, 0x8C280000, 0x25080001, 0xAC280000, kJrRa, kNop}), hooker);
    auto replacer = one_function_mod();
    replacer.replacements = {{0, 0x1100, 0x80200500, 0}};
    add_code_mod("bbb_replacer", words({kJrRa, addiu_v0(222)}), replacer);
    // Offset 0x01800000 in guest memory is the counter's address 0x81800000. It is cleared first
    // because the memory starts out with undefined content.
    guest::write_u32_at(memory_.get(), 0x01800000, 0);
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_EQ(zovi::mods::hook_slot_count(), 1u);
    GuestContext ctx = run_game_function();
    EXPECT_EQ(ctx.r2, 222u);
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01800000), 1u);
    // A second call shows that the hook runs on each call and not just on the first.
    ctx = run_game_function();
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01800000), 2u);
    context_.unload_mods();
    EXPECT_EQ(run_game_function().r2, 111u);
    zovi::set_rom_contents({});
}

// Placement: each section after the previous one's end rounded up to 16 bytes plus 0x400, its
// zero-filled part cleared; a fixed-address section stays where it was linked and takes no room;
// a data relocation's word moves by its target section's displacement; the next mod starts where
// the first one's room ends.
TEST_F(ModLinking, SectionsArePlacedInTurnAndDataRelocationsFollowThem) {
    modtools::ModSymbols first;
    modtools::SectionRecord code, fixed, data;
    code.link_address = 0x80000000;
    code.size = 8;
    code.functions = {{0, 8}};
    fixed.flags = 3;  // fixed address, globally loaded
    // The offsets leave gaps in the binary, so a section must be read from its own image offset
    // and not from the end of the one before.
    fixed.image_offset = 16;
    fixed.link_address = 0x80700000;
    fixed.size = 4;
    data.image_offset = 32;
    data.link_address = 0x80001000;
    data.size = 8;
    // An odd length, to show that the clearing stops at the exact byte and does not run on to the
    // rounded end.
    data.bss_size = 7;
    data.relocs = {{0, 2, 4, 0x80000000u}, {4, 2, 4, 0x80000002u}};  // to code + 4, to data + 4
    first.sections = {code, fixed, data};
    first.exports = {{"f", 0}};
    // Word 4, at offset 16, is the fixed section. Words 8 and 9, at offset 32, are the data
    // section and hold addresses as linked: code + 4 and data + 4.
    std::vector<std::uint8_t> image = words({kJrRa, kNop, 0, 0, 0x12345678, 0, 0, 0, 0x80000004, 0x80001004});
    zovi::mods::testing::make_folder_mod(mods_ / "aaa_first",
                                         {{"mod.json", enabled_manifest("aaa_first").dump()},
                                          {"mod_syms.bin", bytes_text(modtools::write_mod_symbols(first))},
                                          {"mod_binary.bin", bytes_text(image)}});
    add_code_mod("bbb_second", words({kJrRa, kNop}), one_function_mod());
    // Fills the area with a pattern, so that a cleared byte can be told from one that happened to
    // be zero.
    std::memset(memory_.get() + 0x01000000, 0xAA, 0x2000);
    // The fixed section's place, 0x80700000, gets another value than the 0x12345678 in the binary,
    // so that a copy would show.
    guest::write_u32_at(memory_.get(), 0x00700000, 0x55555555);
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    const std::size_t a = context_.get_opened_mod(0).manifest.mod_id == "aaa_first" ? 0 : 1;
    const ModHandle& one = context_.get_opened_mod(a);
    const ModHandle& two = context_.get_opened_mod(1 - a);
    // The mods are placed in opening order: the one-section mod takes 0x410 bytes when it is first.
    const bool first_first = one.section_load_addresses[0] == 0x81000000;
    const std::uint32_t at = first_first ? 0 : 0x410;
    // The code ends at 0x81000008, which rounds up to 0x81000010, and 0x400 more gives 0x81000410
    // for the data. The fixed section between them does not move that address.
    EXPECT_EQ(one.section_load_addresses, (std::vector<std::uint32_t>{0x81000000 + at, 0x80700000, 0x81000410 + at}));
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x00700000), 0x55555555u);  // a fixed section is not copied
    // Linked as 0x80000004, and the code section moved by 0x01000000.
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01000410 + at), 0x81000004u + at);
    // The data section moved from 0x80001000 to 0x81000410, so the word for data + 4 becomes
    // 0x81000414. Using the code's displacement here would give 0x81001004.
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01000414 + at), 0x81000414u + at);
    // The 8 stored bytes end at 0x418, so the 7 cleared ones are 0x418 to 0x41E.
    for (std::uint32_t b = 0; b < 7; ++b) EXPECT_EQ(guest::read_u8_at(memory_.get(), 0x01000418 + at + b), 0) << b;
    EXPECT_EQ(guest::read_u8_at(memory_.get(), 0x0100041F + at), 0xAA);  // past the zero-filled part
    // The first mod's room ends at ((end + 15) & ~15) + 0x400: 0x820 bytes for the three-section
    // mod, 0x410 for the other.
    EXPECT_EQ(two.section_load_addresses, (std::vector<std::uint32_t>{first_first ? 0x81000820u : 0x81000000u}));
    // The sum is the same whichever mod was placed first.
    EXPECT_EQ(used_, 0x820u + 0x410u);
}

// A callback on an event of an optional dependency that is not installed loads and is never called.
TEST_F(ModLinking, ACallbackOnAnAbsentOptionalDependencyLoads) {
    auto syms = one_function_mod();
    syms.dependencies = {"maybe"};
    // Same lists as in the failing case for an undeclared event, but the dependency is a named mod
    // that the manifest declares optional.
    syms.dependency_events = {{"ping", 0}};
    syms.callbacks = {{0, 0}};
    json manifest = enabled_manifest("listener");
    manifest["optional_dependencies"] = {"maybe:1.0.0"};
    add_code_mod("listener", words({kJrRa, kNop}), syms, manifest);
    const auto errors = load();
    EXPECT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_TRUE(context_.is_game_loaded());
}

// The native code handle: every function and every variable must be in the library, and nothing is
// written into it unless all variables are; its reference calls are the 26-bit relocations to game
// sections, found in the game's section of that position and written in order.
TEST_F(ModLinking, TheNativeHandleNeedsEveryFunctionAndVariableAndFillsItsReferenceCalls) {
    // 7 stands for the number of the mod's first event. Being nonzero, it can be told from a
    // variable that was not written.
    const ModCodeHandleInputs inputs = runtime_code_inputs(7);
    auto context_with = [](std::size_t functions) {
        Zovigen::Context c;
        c.sections.resize(1);
        c.functions.resize(functions);
        return c;
    };
    {
        // Lacking "section_addresses": not good, and the base event index stays unwritten.
        DynamicLibraryCodeHandle handle(ZOVI_TEST_OFFLINE_PARTIAL_PATH, context_with(1), inputs);
        EXPECT_FALSE(handle.good());
        // Opens the same library once more while the handle still holds it. The system then gives
        // the image already loaded, so its variables show what the handle wrote.
        zovi::mods::DynamicLibrary view(ZOVI_TEST_OFFLINE_PARTIAL_PATH);
        ASSERT_NE(view.library.symbol("base_event_index"), nullptr);
        EXPECT_EQ(*static_cast<std::uint32_t*>(view.library.symbol("base_event_index")), 0u);
        EXPECT_EQ(*static_cast<void**>(view.library.symbol("get_function")), nullptr);
    }
    {
        // Four functions, of which the library has mod_func_0 only.
        DynamicLibraryCodeHandle handle(ZOVI_TEST_OFFLINE_MOD_PATH, context_with(4), inputs);
        EXPECT_FALSE(handle.good());
    }
    Zovigen::Context c = context_with(1);
    // The first two relocations go to imports and events and the last is of type 5, so just the
    // third is a reference call. It names position 0, the game section, and offset 0x500, which is
    // game_function.
    c.sections[0].relocs = {{0x80000000, 0, 0, Zovigen::import_section_index, 4, true},
                            {0x80000008, 0, 1, Zovigen::event_section_index, 4, true},
                            {0x80000010, 0x500, 0, 0, 4, true},
                            {0x80000018, 0x500, 0, 0, 5, true}};
    DynamicLibraryCodeHandle handle(ZOVI_TEST_OFFLINE_MOD_PATH, c, inputs);
    ASSERT_TRUE(handle.good());
    EXPECT_EQ(handle.get_base_event_index(), 7u);
    std::string detail;
    ASSERT_EQ(handle.populate_reference_symbols(c, detail), CodeModLoadError::Good) << detail;
    zovi::mods::DynamicLibrary view(ZOVI_TEST_OFFLINE_MOD_PATH);
    // The call lands at index 0 although its relocation is third in the list: the index counts
    // reference calls, not relocations.
    EXPECT_EQ(static_cast<void**>(view.library.symbol("reference_symbol_funcs"))[0], reinterpret_cast<void*>(&game_function));
    // No function of the section starts at 0x600, so the same handle now has to report the missing
    // one and say where it looked.
    c.sections[0].relocs[2].target_section_offset = 0x600;
    EXPECT_EQ(handle.populate_reference_symbols(c, detail), CodeModLoadError::ReferenceSymbolMissing);
    EXPECT_EQ(detail, "section: 0 func offset: 0x600");
}

// An offline mod (a package named *.offline.zvk with its library beside it) and native libraries
// named by the manifest, loaded from the folder that holds the package.
TEST_F(ModLinking, OfflineModsAndNativeLibraries) {
    auto syms = one_function_mod();
    // The offline library works with its base event index, so its mod declares an event.
    syms.events = {"ping"};
    add_code_mod("offmod.offline.zvk", words({kJrRa, kNop}), syms, enabled_manifest("offmod"));
    // The library has the package's name with .zvk replaced by the platform's extension.
    place_library(ZOVI_TEST_OFFLINE_MOD_PATH, mods_ / (std::string("offmod.offline") + kLibrary));
    // A live mod importing from its own native library through ".".
    auto importer = one_function_mod();
    // "." names the mod itself, whose exports here are those of its native libraries.
    importer.dependencies = {"."};
    importer.imports = {{"native_add", 0}};
    importer.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFEu}};
    importer.exports = {{"f", 0}};
    json manifest = enabled_manifest("withlib");
    manifest["native_libraries"] = json::object({{"libone", {"native_add"}}});
    add_code_mod("withlib", words({kJal0, kNop, kJrRa, kNop}), importer, manifest);
    place_library(ZOVI_TEST_NATIVE_V1_PATH, mods_ / (std::string("libone") + kLibrary));
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].mod_id << ": " << errors[0].error_param;
    // One loop for both mods, because either may have been opened first.
    for (std::size_t h = 0; h < 2; ++h) {
        ModHandle& mod = context_.get_opened_mod(h);
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r29 = 0xFFFFFFFF9F000000ull;
        if (mod.manifest.mod_id == "offmod") {
            std::get<TranslatedFunction*>(mod.code_handle->get_function_handle(0))(memory_.get(), &ctx);
            // The library's function adds the base event index to 4000, which shows that the index
            // was written into the library before the function ran.
            EXPECT_EQ(ctx.r2, 4000u + mod.code_handle->get_base_event_index());
            EXPECT_EQ(ctx.r3, 1u);
            EXPECT_EQ(mod.code_handle->get_api_version(), 1u);
        } else {
            FunctionReference f;
            ASSERT_TRUE(mod.get_export_function("f", f));
            // The arguments pass through the mod's jal unchanged into the native function, which
            // gives 40 + 2 = 42.
            ctx.r4 = 40;
            ctx.r5 = 2;
            std::get<TranslatedFunction*>(f)(memory_.get(), &ctx);
            EXPECT_EQ(ctx.r2, 42u);
        }
    }
    context_.unload_mods();

    // Missing or of version 2: the file name is the detail, then ":" and the version.
    clear_mods_folder(mods_);
    // A library with an empty function list is still opened and its version checked.
    manifest["native_libraries"] = json::object({{"libtwo", json::array()}});
    add_code_mod("withlib", words({kJrRa, kNop}), one_function_mod(), manifest);
    place_library(ZOVI_TEST_NATIVE_V2_PATH, mods_ / (std::string("libtwo") + kLibrary));
    // The mod's code and symbols are good in both of the following loads, so the library alone
    // decides the error.
    auto failed = load();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error_param, (std::string("Mod DLL has an unsupported API version:libtwo") + kLibrary + ":2"));
    std::error_code removed;
    fs::remove(mods_ / (std::string("libtwo") + kLibrary), removed);
    if (removed) GTEST_SKIP() << "the refused library stays loaded with its mod's record, and Windows keeps its file";
    failed = load();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error_param, (std::string("Failed to load mod library:libtwo") + kLibrary));
}

// A native library that needs a library of its own finds it beside itself through its $ORIGIN
// run path; without that library beside it, the mod fails to load.
TEST_F(ModLinking, ANativeLibraryFindsItsOwnDependencyBesideIt) {
    auto importer = one_function_mod();
    importer.dependencies = {"."};
    importer.imports = {{"native_dependency", 0}};
    importer.sections[0].relocs = {{0, 4, 0, 0xFFFFFFFEu}};
    importer.exports = {{"f", 0}};
    json manifest = enabled_manifest("withdeps");
    // libdeps needs a second library, and the manifest says nothing of that one: finding it is
    // left to the system's library loader.
    manifest["native_libraries"] = json::object({{"libdeps", {"native_dependency"}}});
    add_code_mod("withdeps", words({kJal0, kNop, kJrRa, kNop}), importer, manifest);
    place_library(ZOVI_TEST_NATIVE_DEPS_PATH, mods_ / (std::string("libdeps") + kLibrary));
    auto failed = load();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error_param, (std::string("Failed to load mod library:libdeps") + kLibrary));

    // Keeps its own file name, as that is the name the first library asks for. Renaming it like
    // the others would leave it unfound.
    place_library(ZOVI_TEST_NATIVE_DEPENDENCY_PATH, mods_ / fs::path(ZOVI_TEST_NATIVE_DEPENDENCY_PATH).filename());
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    FunctionReference f;
    ASSERT_TRUE(context_.get_opened_mod(0).get_export_function("f", f));
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = 0xFFFFFFFF9F000000ull;
    std::get<TranslatedFunction*>(f)(memory_.get(), &ctx);
    EXPECT_EQ(ctx.r2, 21u);
    context_.unload_mods();

    // A library that declares no API version.
    clear_mods_folder(mods_);
    // The dependency library serves a second purpose here: it has no API version, as it was not
    // meant to be named by a manifest.
    manifest["native_libraries"] = json::object({{"nover", json::array()}});
    add_code_mod("withdeps", words({kJrRa, kNop}), one_function_mod(), manifest);
    place_library(ZOVI_TEST_NATIVE_DEPENDENCY_PATH, mods_ / (std::string("nover") + kLibrary));
    failed = load();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].error_param, (std::string("Mod DLL does not specify an API version:nover") + kLibrary));
}

// Hooked game functions are translated again from the ROM image with their hook calls: the host
// function then runs the ROM's code (v0 = 5, not the host version's 111) and the mod's callback at
// entry and at return; unloading gives the host function its bytes back.
TEST_F(ModLinking, HookedGameFunctionsAreTranslatedFromTheRom) {
    std::vector<std::uint8_t> rom(0x2000, 0);
    const auto code = words({kJrRa, addiu_v0(5)});
    std::copy(code.begin(), code.end(), rom.begin() + 0x1100 + 0x500);
    zovi::set_rom_contents(std::move(rom));
    // The callback counts its calls in the word at 0x81800000.
    auto syms = one_function_mod();
    // Flag 0 hooks the entry and 1 the return, both with the mod's function 0. The two take a slot
    // each, so one call of the game function adds 2 to the counter.
    syms.hooks = {{0, 0x1100, 0x80200500, 0}, {0, 0x1100, 0x80200500, 1}};
    add_code_mod("hooker", words({0x3C018180, 0x8C280000, 0x25080001, 0xAC280000, kJrRa, kNop}), syms);
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&game_function), 16);
    guest::write_u32_at(memory_.get(), 0x01800000, 0);
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_EQ(zovi::mods::hook_slot_count(), 2u);
    // The call goes to the host function's address; v0 = 5 shows that its first bytes now lead to
    // the code translated from the ROM.
    const GuestContext after = run_game_function(9);
    EXPECT_EQ(after.r2, 5u);
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01800000), 2u);
    context_.unload_mods();
    // The bytes are compared as well as the result, since a partly restored function could still
    // happen to return 111.
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&game_function), 16), 0);
    EXPECT_EQ(run_game_function().r2, 111u);
    zovi::set_rom_contents({});
}

// A hooked game function of a section with relocations, whose switch goes through a jump table:
// translated again from the ROM, the table's address and the jump's base both come from the
// section's load address, read by the section's position (here not its number).
ZOVI_HOOKABLE void switch_function(std::uint8_t* rdram, GuestContext* ctx) {
    hookable_arguments(rdram, ctx);
    // Seen just when the host version runs, so it would give away a hook that did not take effect.
    ctx->r2 = 999;
}
struct TestGameRelocation {
    std::uint32_t offset, target_offset;
    std::uint16_t target_section;
    std::uint32_t type;
};
// 0x90C and 0x914 are the lui and the lw that form the table's address, types 5 and 6, in the
// function that starts at 0x900. The target is offset 0x940 of section 1, which is this section's
// position; its number is 6.
TestGameRelocation g_switch_relocs[] = {{0x90C, 0x940, 1, 5}, {0x914, 0x940, 1, 6}};
FunctionEntry g_low_entries[] = {{game_routine, 0, 0}};
FunctionEntry g_switch_entries[] = {{switch_function, 0x900, 0x40}};
// The section at ROM address 0x100 stands second in the array but first in ROM order, which puts
// the section with the switch at position 1.
CodeSection g_switch_sections[] = {
    {0x1100, 0x80200000, 0x1000, g_switch_entries, 1, g_switch_relocs, 2, 6},
    {0x100, 0x80100000, 0x100, g_low_entries, 1, nullptr, 0, 3},
};

TEST_F(ModLinking, AHookedSwitchInASectionWithRelocationsFindsItsTable) {
    zovi::reset_code_registry_for_tests();
    register_code_sections(g_switch_sections, 8, {});
    zovi::init_sections();
    ASSERT_EQ(zovi::get_sections_by_rom().at(0x1100), 1);
    constexpr std::uint32_t f = 0x80200900, table = f + 0x40;
    // a0 is compared with 3 first, and larger values branch to f + 0x30, the case that returns 12.
    // Otherwise a0 * 4 indexes the table at f + 0x40, whose entries f + 0x20, f + 0x28 and f +
    // 0x30 lead to 10, 11 and 12. The translator reads this copy of the table from the ROM.
    const auto code = words({0x2C810003, 0x1020000A, 0x00044080, 0x3C098020, 0x01284821, 0x8D290940, 0x01200008, kNop,
                             kJrRa, addiu_v0(10), kJrRa, addiu_v0(11), kJrRa, addiu_v0(12), kNop, kNop,
                             f + 0x20, f + 0x28, f + 0x30, 0});
    std::vector<std::uint8_t> rom(0x2000, 0);
    std::copy(code.begin(), code.end(), rom.begin() + 0x1100 + 0x900);
    zovi::set_rom_contents(std::move(rom));
    // The translated lw reads the table from guest memory at run time, and nothing here loads the
    // section into it, so the three entries are written by hand at offset 0x00200940.
    for (std::uint32_t k = 0; k < 3; ++k) guest::write_u32_at(memory_.get(), table - 0x80000000 + 4 * k, f + 0x20 + 8 * k);
    auto syms = one_function_mod();
    syms.hooks = {{0, 0x1100, f, 0}};
    add_code_mod("hooker", words({0x3C018180, 0x8C280000, 0x25080001, 0xAC280000, kJrRa, kNop}), syms);
    guest::write_u32_at(memory_.get(), 0x01800000, 0);
    const auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    // 7 is out of the table's range and takes the default branch.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 10}, {1, 11}, {2, 12}, {7, 12}};
    for (const auto& [a0, v0] : cases) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = a0;
        switch_function(memory_.get(), &ctx);
        EXPECT_EQ(ctx.r2, v0) << a0;
    }
    // One entry hook and four calls.
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01800000), 4u);
    context_.unload_mods();
    zovi::set_rom_contents({});
}

// A hooked game function served by an always-loaded section is translated from that section's
// code in the patch data; replacing it needs the force flag.
TEST_F(ModLinking, AFunctionOfAnAlwaysLoadedSectionIsTranslatedFromThePatchData) {
    std::vector<std::uint8_t> patch(0x100, 0);
    const auto code = words({kJrRa, addiu_v0(9)});
    // Offset 0x10 is the static section's place in the patch data and 0x40 the function's place in
    // the section.
    std::copy(code.begin(), code.end(), patch.begin() + 0x10 + 0x40);
    zovi::register_static_sections(g_static_sections, patch);
    // Needed a second time, because SetUp ran it before the static section was registered.
    zovi::init_sections();
    // Not empty, so hooks are available, but without code at the function's ROM address: the 9 can
    // just come from the patch data.
    zovi::set_rom_contents(std::vector<std::uint8_t>(0x2000, 0));
    auto* function = reinterpret_cast<const std::uint8_t*>(&static_function);
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), function, 16);
    auto call = [&] {
        GuestContext ctx;
        init_guest_context(&ctx);
        static_function(memory_.get(), &ctx);
        return ctx.r2;
    };

    auto syms = one_function_mod();
    // The hook names the function by its address in the game section, 0x80200800, although its
    // code is taken from the static section.
    syms.hooks = {{0, 0x1100, 0x80200800, 0}, {0, 0x1100, 0x80200800, 1}};
    add_code_mod("hooker", words({0x3C018180, 0x8C280000, 0x25080001, 0xAC280000, kJrRa, kNop}), syms);
    guest::write_u32_at(memory_.get(), 0x01800000, 0);
    auto errors = load();
    ASSERT_TRUE(errors.empty()) << errors[0].error_param;
    EXPECT_EQ(call(), 9u);
    EXPECT_EQ(guest::read_u32_at(memory_.get(), 0x01800000), 2u);
    context_.unload_mods();
    EXPECT_EQ(std::memcmp(original.data(), function, 16), 0);
    EXPECT_EQ(call(), 444u);

    clear_mods_folder(mods_);
    // Flag 1 forces the replacement. Without it the mod is refused, because the program itself
    // already serves this function from an always-loaded section.
    for (std::uint32_t flags : {0u, 1u}) {
        auto replacer = one_function_mod();
        replacer.replacements = {{0, 0x1100, 0x80200800, flags}};
        add_code_mod("replacer", words({kJrRa, addiu_v0(77)}), replacer);
        errors = load();
        if (flags == 0) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].error_param,
                      "Attempted to replace a function that's been patched by the base zovi:section: 0x1100 func: 0x80200800");
            EXPECT_EQ(call(), 444u);
        } else {
            ASSERT_TRUE(errors.empty()) << errors[0].error_param;
            EXPECT_EQ(call(), 77u);
        }
        // Needed after both rounds, since the forced one leaves a jump in the host function that
        // the final comparison would find.
        context_.unload_mods();
    }
    EXPECT_EQ(std::memcmp(original.data(), function, 16), 0);
    zovi::set_rom_contents({});
}

TEST_F(ModLinking, AHookOnAMissingFunctionNamesIt) {
    // With an empty ROM image the load would stop at the message that hooks are unavailable,
    // before any function is looked up.
    zovi::set_rom_contents(std::vector<std::uint8_t>(0x2000, 0));
    auto syms = one_function_mod();
    syms.hooks = {{0, 0x1100, 0x80200600, 0}};
    add_code_mod("hooker", words({kJrRa, kNop}), syms);
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "hooker");
    EXPECT_EQ(errors[0].error_param, "Function to be hooked does not exist:section: 0x1100 func: 0x80200600");
    zovi::set_rom_contents({});
}

// The jump written over a host function, and the bytes given back. The jump takes 12 bytes and 16
// are saved: the next function starts at the next 16-byte boundary whatever the optimisation
// level aligns functions to.
ZOVI_HOOKABLE int replaceable(int x) {
    // The compiler has to keep this statement, so it cannot treat the function as pure and reuse
    // one call's result for another with the same argument. The test calls it with 7 before and
    // after the bytes change.
    asm volatile("" ::: "memory");
    return x * 3 + 1;
}
__attribute__((noinline, aligned(16))) int replacement(int x) { return x - 1; }
// The same in the System V convention, which the hand-written code below follows on every host.
__attribute__((noinline, sysv_abi)) int sysv_replacement(int x) { return x - 1; }

TEST(FunctionPatching, TheJumpIsAbsoluteAndTheBytesComeBack) {
    auto* function = reinterpret_cast<std::uint8_t*>(&replaceable);
    std::array<std::uint8_t, 16> before{};
    std::memcpy(before.data(), function, 16);
    std::array<std::uint8_t, 16> saved{};
    // Hands back the 16 bytes it found, which are the sole copy that restore_function_bytes can
    // work from.
    ASSERT_TRUE(write_function_jump(function, reinterpret_cast<const void*>(&replacement), &saved));
    EXPECT_EQ(saved, before);
    EXPECT_EQ(function[0], 0x48);
    // The whole jump is 48 B8, the 8 bytes of the address, then FF E0: load rax and jump to it, 2
    // + 8 + 2 = 12 bytes. The address is absolute, so the target may lie anywhere. Being a jump
    // and not a call, it leaves arguments and return address alone, and the replacement returns
    // straight to the caller.
    EXPECT_EQ(function[1], 0xB8);
    std::uint64_t target;
    std::memcpy(&target, function + 2, 8);
    EXPECT_EQ(target, reinterpret_cast<std::uint64_t>(&replacement));
    EXPECT_EQ(function[10], 0xFF);
    EXPECT_EQ(function[11], 0xE0);
    // Read anew for each call, so the compiler cannot work out 7 * 3 + 1 = 22 in advance and skip
    // the patched code.
    volatile int seven = 7;
    EXPECT_EQ(replaceable(seven), 6);
    ASSERT_TRUE(restore_function_bytes(function, saved));
    EXPECT_EQ(std::memcmp(function, before.data(), 16), 0);
    EXPECT_EQ(replaceable(seven), 22);
}

// A function whose first 16 bytes span two pages: both are made writable (never losing execute
// permission) for the jump and for the bytes coming back.
TEST(FunctionPatching, AFunctionStartingJustBeforeAPageBoundary) {
    const std::size_t page = platform::page_size();
    auto* area = static_cast<std::uint8_t*>(platform::reserve_address_space(2 * page));
    ASSERT_NE(area, nullptr);
    // Written while the pages are writable and made executable afterwards, so the pages need not
    // be both in this test's own setup.
    ASSERT_TRUE(platform::protect_memory(area, 2 * page, platform::Protection::ReadWrite));
    // lea eax, [rdi + rdi * 2 + 1]; ret; then int3 padding.
    const std::uint8_t code[] = {0x8D, 0x44, 0x7F, 0x01, 0xC3};
    // Six bytes before the boundary: bytes 0 to 5 of the function lie on the first page and 6 to
    // 15 on the second. The 5 bytes of code fit on the first page, so it is the jump that crosses
    // over.
    std::uint8_t* function = area + page - 6;
    // Filled before the code is copied in, as it covers the code's place too. Running past the
    // code would stop at an int3.
    std::memset(area, 0xCC, 2 * page);
    std::memcpy(function, code, sizeof code);
    ASSERT_TRUE(platform::protect_memory(area, 2 * page, platform::Protection::ReadExecute));
    using Fn = int __attribute__((sysv_abi)) (*)(int);
    // The code takes its argument in rdi, as System V does, so the pointer type names that
    // convention for hosts that use another.
    auto call = [&](int x) { return reinterpret_cast<Fn>(function)(x); };
    EXPECT_EQ(call(7), 22);
    std::array<std::uint8_t, 16> saved{};
    // The jump's last bytes (FF E0) lie on the second page: running the replacement runs them.
    ASSERT_TRUE(write_function_jump(function, reinterpret_cast<const void*>(&sysv_replacement), &saved));
    EXPECT_EQ(function[10], 0xFF);
    EXPECT_EQ(function[11], 0xE0);
    EXPECT_EQ(call(7), 6);
    ASSERT_TRUE(restore_function_bytes(function, saved));
    // Compares the 5 bytes of code; the call after it shows that they can still be executed once
    // the pages are protected again.
    EXPECT_EQ(std::memcmp(function, code, sizeof code), 0);
    EXPECT_EQ(call(7), 22);
    platform::release_address_space(area, 2 * page);
}

}  // namespace
