/*
 * Calls the functions that mods import, by name, on a hand-filled GuestContext and checks the
 * result registers, the guest memory they write and the heap counters. The game and the exports
 * are registered once for the suite; before each test one folder mod is scanned from a temporary
 * folder and a new heap is set up. Arguments go in r4 to r6, results come back in r2 or f0, and
 * strings travel through guest memory. The last two tests bypass the exports: one expects the
 * handler of unmet imports to end the process, the other compares address translation inside and
 * outside the mod area.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/mods/mod_exports.h"
#include "libzovi/src/mods/mod_heap.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using json = nlohmann::json;

// Keys in extra are merged last, so one that repeats id, name or type would replace the value set
// here.
json option(const char* id, const char* type, json extra) {
    json o{{"id", id}, {"name", id}, {"type", type}};
    o.update(extra);
    return o;
}
// The range is wide enough to hold a default such as 5e9, which does not fit in 32 bits.
json number(const char* id, double value) {
    return option(id, "Number", {{"min", -1e10}, {"max", 1e10}, {"step", 0.1}, {"default", value}});
}

// The links take plain functions, so the save callback leaves its arguments in globals. Nothing
// resets them between tests.
std::string g_saved_subfolder, g_saved_name;
bool record_save_switch(const std::string& subfolder, const std::string& name) {
    g_saved_subfolder = subfolder;
    g_saved_name = name;
    return true;
}
fs::path fixed_save_path() { return "/data/saves/vornak2.bin"; }

// One mod with a configuration of every kind, opened into the program's context, and a heap over
// the whole usable guest memory; exports are called on a GuestContext as mod code calls them.
class ModExports : public ::testing::Test {
protected:
    // Runs once, so these registrations outlast each test, while SetUp redoes what depends on the
    // temporary folder. The game id has to equal the default one in manifest_json.
    static void SetUpTestSuite() {
        std::lock_guard lock(get_mod_mutex());
        get_mod_context().register_game("vornak2");
        zovi::register_heap_exports();
        zovi::register_mod_api_exports();
        zovi::set_mod_api_links({record_save_switch, fixed_save_path});
    }
    void SetUp() override {
        // The lambda holds this, so TearDown has to remove it before the fixture is destroyed.
        zovi::config::set_data_folder_source([this] { return dir_.path(); });
        fs::create_directories(mods_);
        fs::create_directories(dir_.path() / "mod_config");
        set_mods_folder_path(mods_);
        set_mods_config_path(dir_.path() / "mods.json");
        set_mod_config_directory(dir_.path() / "mod_config");
        json manifest = zovi::mods::testing::manifest_json("mymod");
        manifest["version"] = "1.2.3";
        // No mod called "needed" is put in the folder, which gives the dependency test an entry
        // that is declared but not loaded.
        manifest["dependencies"] = {"needed:2.0.0"};
        manifest["config_schema"] = {
            {"options",
             {number("n39", 3.9), number("nneg", -2.5), number("nbig", 5e9),
              option("quality", "Enum", {{"options", {"Low", "Mid", "High"}}, {"default", "High"}}),
              option("empty", "String", {{"default", ""}}), option("sixteen", "String", {{"default", "0123456789abcdef"}}),
              option("flag", "Bool", {{"default", true}})}}};
        zovi::mods::testing::make_folder_mod(mods_ / "mymod", {{"mod.json", manifest.dump()}});
        ::testing::internal::CaptureStdout();
        scan_mods();
        zovi::init_heap(memory_.get(), 0x81000000);
        ::testing::internal::GetCapturedStdout();
        // The exports below are called as mod 0, so a failed scan has to stop the test here.
        ASSERT_EQ(get_mod_id(0), "mymod");
    }
    // Runs before the members are destroyed, so dir_ still exists while the mod list is cleared.
    void TearDown() override {
        clear_mod_list();
        zovi::config::set_data_folder_source(nullptr);
    }
    std::uint8_t* rdram() { return memory_.get(); }
    GuestContext call(const char* name, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        GuestContext ctx;
        init_guest_context(&ctx);
        ctx.r4 = a0;
        ctx.r5 = a1;
        ctx.r6 = a2;
        // Exports that need to know their caller take a mod index as a third argument, here 0; the
        // others get only memory and context. An unknown name fails the test but still returns the
        // context.
        if (auto* aware = zovi::find_base_export_with_mod(name)) aware(rdram(), &ctx, 0);
        else if (void* plain = zovi::find_base_export(name)) reinterpret_cast<TranslatedFunction*>(plain)(rdram(), &ctx);
        else ADD_FAILURE() << "no export " << name;
        return ctx;
    }
    // A guest string in the mod area, in the guest byte order.
    std::uint32_t put_string(const std::string& text) {
        // Strings get 256-byte slots from 0x9FFF0000 up: the second one lies at 0x9FFF0100. A text
        // and its terminator must fit in one slot. The slots lie at the far end of the heap's free
        // space, while small blocks are handed out from its start.
        const std::uint32_t address = 0x80000000u + 0x1FFF0000u + next_++ * 0x100;
        for (std::size_t i = 0; i <= text.size(); ++i)
            guest::write_u8_at(rdram(), address - 0x80000000u + static_cast<std::uint32_t>(i), i < text.size() ? text[i] : 0);
        return address;
    }
    std::uint32_t next_ = 0;
    zovi::zip::testing::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    fs::path mods_ = dir_.path() / "mods";
    std::unique_ptr<std::uint8_t[]> memory_{new std::uint8_t[zovi::kUsableGuestMemory]};
};

TEST_F(ModExports, ConfigGetters) {
    struct Case {
        const char* option;
        // The whole 64-bit r2, with the 32-bit result sign-extended: -2.5 is cut to -2 and gives
        // 0xFFFFFFFFFFFFFFFE, and 5e9, too large for 32 bits, gives 0x80000000 with the upper half
        // set. An Enum yields the index of its choice, so "High" is 2.
        std::uint64_t u32;
        double dbl;
    } cases[] = {
        {"n39", 3, 3.9}, {"nneg", 0xFFFFFFFFFFFFFFFEull, -2.5}, {"nbig", 0xFFFFFFFF80000000ull, 5e9},
        {"quality", 2, 2.0}, {"flag", 1, 1.0}, {"empty", 0, 0.0}, {"absent", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(call("zovi_get_config_u32", put_string(c.option)).r2, c.u32);
        double d;
        const GuestContext ctx = call("zovi_get_config_double", put_string(c.option));
        std::memcpy(&d, &ctx.f0, 8);
        EXPECT_EQ(d, c.dbl);
    }
}

TEST_F(ModExports, StringsComeBackInHeapBlocks) {
    // The terminator pushes 16 characters into a request of 32 bytes; with the 16-byte header that
    // is 48, rounded up to 64. The empty string asks for 16 and uses 32. The shorter text must
    // come first, because largest_request only grows: after "sixteen" it would stay at 32.
    struct Case {
        const char* option;
        std::uint32_t block;  // bytes in use for the returned block (power of two with header)
        std::string text;
    } cases[] = {{"empty", 32, ""}, {"sixteen", 64, "0123456789abcdef"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::uint32_t before = zovi::heap_statistics(rdram()).bytes_in_use;
        const auto address = static_cast<std::uint32_t>(call("zovi_get_config_string", put_string(c.option)).r2);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(zovi::read_guest_string(rdram(), address), c.text);
        // The block asked for is the next multiple of 16 above the length: 16 and 32 bytes.
        EXPECT_EQ(zovi::heap_statistics(rdram()).largest_request, c.text.size() / 16 * 16 + 16);
        EXPECT_EQ(zovi::heap_statistics(rdram()).bytes_in_use - before, c.block);
        call("zovi_free_config_string", address);
        EXPECT_EQ(zovi::heap_statistics(rdram()).bytes_in_use, before);
    }
    const std::uint32_t before = zovi::heap_statistics(rdram()).bytes_in_use;
    EXPECT_EQ(call("zovi_get_config_string", put_string("flag")).r2, 0u);  // not a string: nothing allocated
    EXPECT_EQ(zovi::heap_statistics(rdram()).bytes_in_use, before);
    call("zovi_free_config_string", 0);
    call("zovi_free", 0);
    EXPECT_EQ(zovi::heap_statistics(rdram()).bytes_in_use, before);
}

TEST_F(ModExports, AllocFreeVersionPathsSavesAndDependencies) {
    const auto block = static_cast<std::uint32_t>(call("zovi_alloc", 100).r2);
    // Heap start 0x81000000, plus 160 bytes of control block and a 16-byte block header.
    EXPECT_EQ(block, 0x810000B0u);
    call("zovi_free", block);
    EXPECT_EQ(zovi::heap_statistics(rdram()).bytes_in_use, 0u);
    EXPECT_EQ(call("zovi_alloc", 0x7FFFFFFF).r2, 0u);  // no block: v0 = 0

    // The three numbers of "1.2.3" go to separate addresses. The third is at +0x10 instead of +8,
    // so filling an array from the first pointer would not pass.
    call("zovi_get_mod_version", 0x81800000, 0x81800004, 0x81800010);
    EXPECT_EQ(guest::read_u32_at(rdram(), 0x01800000), 1u);
    EXPECT_EQ(guest::read_u32_at(rdram(), 0x01800004), 2u);
    EXPECT_EQ(guest::read_u32_at(rdram(), 0x01800010), 3u);

    call("zovi_change_save_file", put_string("extra"));
    // The subfolder is the id of the calling mod; the guest passes only the name.
    EXPECT_EQ(g_saved_subfolder, "mymod");
    EXPECT_EQ(g_saved_name, "extra");

    // Cutting r2 to 32 bits drops any sign extension and leaves the guest address.
    auto text_at = [&](const GuestContext& ctx) { return zovi::read_guest_string(rdram(), static_cast<std::uint32_t>(ctx.r2)); };
    EXPECT_EQ(text_at(call("zovi_get_save_file_path")), "/data/saves/vornak2.bin");
    EXPECT_EQ(text_at(call("zovi_get_mod_folder_path")), mods_.string());
    EXPECT_EQ(text_at(call("zovi_get_mod_file_path")), (mods_ / "mymod").string());
    EXPECT_EQ(call("zovi_is_dependency_met", put_string("needed")).r2, 2u);  // declared, not loaded
    EXPECT_EQ(call("zovi_is_dependency_met", put_string("other")).r2, 1u);   // not declared
}

// An import of an optional dependency that is not loaded: calling it ends the program with the
// names of the mod, the function and the dependency.
TEST_F(ModExports, CallingAnUnmetOptionalImportIsFatal) {
    {
        std::lock_guard lock(get_mod_mutex());
        auto& symbols = *get_mod_context().get_opened_mod(0).symbol_context;
        // The import refers to its dependency by position, so index 0 means "maybe".
        symbols.dependencies = {"maybe"};
        Zovigen::ImportSymbol import;
        import.base.name = "thing";
        import.dependency_index = 0;
        symbols.import_symbols = {import};
    }
    GuestContext ctx;
    init_guest_context(&ctx);
    // The message, then later the exit line (matched in order without a regular expression: the
    // test framework's Windows build reads only simple ones).
    const auto message_then_exit_line = [](const std::string& err) {
        // The message shows the display name "Mod mymod", not the id.
        const auto message = err.find("Fatal error in mod \"Mod mymod\": Called function \"thing\" in unmet optional "
                                      "dependency \"maybe\".\n");
        return message != std::string::npos &&
               err.find("Function unmet_dependency_handler, at file libzovi/src/mods", message) != std::string::npos;
    };
    // The last argument packs two 32-bit indices, both 0, for the first mod and its first import.
    // The statement runs in a child process, so the exit does not end the test program.
    EXPECT_EXIT(unmet_dependency_handler(rdram(), &ctx, (std::uint64_t{0} << 32) | 0), ::testing::ExitedWithCode(1),
                ::testing::Truly(message_then_exit_line));
}

TEST(ModGuestStrings, TheModAreaIsMappedDirectlyAndTheRestTranslated) {
    std::unique_ptr<std::uint8_t[]> memory{new std::uint8_t[zovi::kUsableGuestMemory]};
    std::uint8_t* rdram = memory.get();
    // In the mod area the offset is the address minus 0x80000000, up to and including 0x9FFFFFFF.
    // The last two checks take one address below the area and the first one past it.
    EXPECT_EQ(zovi::mod_guest_offset(rdram, 0x81000000), 0x01000000u);
    EXPECT_EQ(zovi::mod_guest_offset(rdram, 0x9FFFFFFF), 0x1FFFFFFFu);
    EXPECT_EQ(zovi::mod_guest_offset(rdram, 0x80001234), translate_guest_address(rdram, 0x80001234));
    EXPECT_EQ(zovi::mod_guest_offset(rdram, 0xA0000000), translate_guest_address(rdram, 0xA0000000));
}

}  // namespace
