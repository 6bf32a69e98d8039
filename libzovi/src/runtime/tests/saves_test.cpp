#include <gtest/gtest.h>

#include <future>

#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/saves.h"
#include "libzovi/src/runtime/zovi.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"

namespace {

using namespace zovi;
using namespace zovi::testing;
namespace fs = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

class Saves : public ::testing::Test {
protected:
    void SetUp() override {
        reset_runtime_state_for_tests();
        set_app_folder_path(app.path);
        start_game(kGameId, "");
        set_save_type(SaveType::AllowAll);
    }
    void TearDown() override {
        quit_game();
        join_save_thread();
        reset_runtime_state_for_tests();
    }
    fs::path saves() { return app.path / "saves"; }
    fs::path game_save() { return saves() / "vornak2.n64.us.1.0.bin"; }
    void write_save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(path.parent_path());
        write_bytes(path, bytes);
    }
    // Runs a save-file switch on its own thread and reports whether it came back in time.
    bool switch_returns(const std::string& subfolder, const std::string& name) {
        auto done = std::async(std::launch::async, [=] { return change_save_file(subfolder, name); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    }

    ScratchFolder app;
};

TEST_F(Saves, BufferSizeFollowsTheSaveType) {
    const std::pair<SaveType, std::size_t> sizes[] = {{SaveType::None, 0},        {SaveType::Eep4k, 512},
                                                      {SaveType::Eep16k, 2048},   {SaveType::Sram, 0x8000},
                                                      {SaveType::Flashram, 0x20000}, {SaveType::AllowAll, 0x20000}};
    for (const auto& [type, size] : sizes) EXPECT_EQ(save_size(type), size);
}

TEST_F(Saves, FirstStartWithoutASaveFileGivesZerosAndCreatesTheFolder) {
    init_saves(nullptr);
    EXPECT_EQ(get_save_file_path(), game_save());
    EXPECT_TRUE(fs::is_directory(saves()));
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(0x20000, 0));
}

TEST_F(Saves, FilesLongerAndShorterThanTheBufferAndTheBackupCopy) {
    init_saves(nullptr);
    const struct {
        const char* what;
        const char* suffix;
        std::size_t size;
        std::uint8_t seed;
    } cases[] = {
        {"longer: the buffer's size is read", "", 0x20010, 1},
        {"shorter: the rest is zero, nothing of the previous save stays", "", 100, 2},
        {"missing file, its backup present", ".bak", 0x20000, 3},
        {"nothing at all", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(saves());
        const std::vector<std::uint8_t> bytes = pattern(c.size, c.seed);
        if (c.suffix != nullptr) write_save(fs::path(game_save()) += c.suffix, bytes);
        read_save_file();
        std::vector<std::uint8_t> expected(0x20000, 0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), expected.size()), expected.begin());
        EXPECT_EQ(copy_save_buffer(), expected) << c.what;
    }
}

TEST_F(Saves, SwitchingReloadsFromTheNewFileWithNothingLeftOfTheOldOne) {
    write_save(game_save(), pattern(0x20000, 1));
    write_save(saves() / "some.mod" / "slot 2.bin", pattern(64, 9));
    init_saves(nullptr);
    ASSERT_EQ(copy_save_buffer(), pattern(0x20000, 1));

    ASSERT_TRUE(switch_returns("some.mod", "slot 2"));
    EXPECT_EQ(get_save_file_path(), saves() / "some.mod" / "slot 2.bin");
    std::vector<std::uint8_t> expected(0x20000, 0);
    const std::vector<std::uint8_t> head = pattern(64, 9);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(copy_save_buffer(), expected);

    ASSERT_TRUE(switch_returns("some.mod", "absent"));
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(0x20000, 0));
    EXPECT_TRUE(fs::is_directory(saves() / "some.mod"));
}

TEST_F(Saves, SwitchingWorksWithoutAWriterBeforeStartAndAfterTheExitFlag) {
    write_save(saves() / "m" / "a.bin", pattern(16, 5));
    EXPECT_TRUE(switch_returns("m", "a")) << "before the writer starts";
    EXPECT_EQ(get_save_file_path(), saves() / "m" / "a.bin");

    init_saves(nullptr);
    quit_game();
    join_save_thread();
    EXPECT_TRUE(switch_returns("m", "a")) << "after the writer has ended";
    EXPECT_EQ(copy_save_buffer()[15], pattern(16, 5)[15]);
}

TEST_F(Saves, NamesThatWouldLeaveTheSavesFolderAreRefused) {
    init_saves(nullptr);
    const fs::path before = get_save_file_path();
    const std::pair<const char*, const char*> refused[] = {
        {"mod", ".."},   {"mod", "../escape"}, {"mod", "a/b"},    {"mod", "a\\b"}, {"mod", "/etc/passwd"},
        {"mod", ""},     {"mod", "."},         {"..", "name"},    {"a/b", "name"}, {"/abs", "name"},
        {".", "name"},   {"c:", "name"},
    };
    for (const auto& [subfolder, name] : refused) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(change_save_file(subfolder, name)) << subfolder << " / " << name;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.rfind("[save] ", 0), 0u) << out;
        EXPECT_EQ(get_save_file_path(), before);
    }
    EXPECT_FALSE(fs::exists(app.path / "escape.bin"));
}

TEST_F(Saves, TheWriterEndsSoonAfterTheExitFlagWithoutWriting) {
    init_saves(nullptr);
    quit_game();
    auto joined = std::async(std::launch::async, [] { join_save_thread(); });
    EXPECT_EQ(joined.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(fs::exists(game_save()));
}

}  // namespace
