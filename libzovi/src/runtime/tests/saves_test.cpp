#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "libzovi/src/errors/errors.h"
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
        base_writes = save_write_cycles();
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
    // Waits until the writer has run `cycles` write cycles in this test; false after ten seconds.
    bool writes_reach(std::uint32_t cycles) const {
        for (int i = 0; i < 10000 && save_write_cycles() - base_writes < cycles; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return save_write_cycles() - base_writes >= cycles;
    }
    // Runs a save-file switch on its own thread and reports whether it came back in time.
    bool switch_returns(const std::string& subfolder, const std::string& name) {
        auto done = std::async(std::launch::async, [=] { return change_save_file(subfolder, name); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    }

    ScratchFolder app;
    std::uint32_t base_writes = 0;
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

TEST_F(Saves, RequestsGatheredInOneCycleGiveOneWriteAndABurstIsCutAt129) {
    const struct {
        int requests;
        std::uint32_t writes;
    } cases[] = {{1, 1}, {3, 1}, {129, 1}, {130, 2}, {200, 2}};
    for (const auto& c : cases) {
        base_writes = save_write_cycles();
        // Asked for before the writer starts, so that all of them wait for its first cycle.
        for (int i = 0; i < c.requests; ++i) request_save_write();
        init_saves(nullptr);
        EXPECT_TRUE(writes_reach(c.writes)) << c.requests;
        quit_game();
        join_save_thread();
        EXPECT_EQ(save_write_cycles() - base_writes, c.writes) << c.requests << " requests";
        EXPECT_EQ(read_bytes(game_save()).size(), 0x20000u) << c.requests;
        reset_runtime_state_for_tests();
        start_game(kGameId, "");
        set_save_type(SaveType::AllowAll);
    }
}

TEST_F(Saves, SaveDataReachesTheFileAndThePreviousFileBecomesTheBackup) {
    init_saves(nullptr);
    const std::vector<std::uint8_t> first = pattern(40, 1), second = pattern(32, 2);
    write_save_data(0x100, first);
    ASSERT_TRUE(writes_reach(1));
    std::vector<std::uint8_t> expected(0x20000, 0);
    std::copy(first.begin(), first.end(), expected.begin() + 0x100);
    EXPECT_EQ(read_bytes(game_save()), expected);
    const std::vector<std::uint8_t> first_file = expected;

    // Bytes past the buffer's end are dropped.
    write_save_data(0x20000 - 16, second);
    ASSERT_TRUE(writes_reach(2));
    std::copy_n(second.begin(), 16, expected.end() - 16);
    EXPECT_EQ(read_bytes(game_save()), expected);
    EXPECT_EQ(read_bytes(fs::path(game_save()) += ".bak"), first_file);
    EXPECT_FALSE(fs::exists(fs::path(game_save()) += ".temp"));
    EXPECT_EQ(copy_save_buffer(), expected);
}

std::vector<std::string> save_errors;

TEST_F(Saves, AFailedWriteShowsTheMessageKeepsTheBufferAndTheNextRequestWritesAgain) {
    save_errors.clear();
    set_error_message_callback([](const std::string& text) { save_errors.push_back(text); });
    init_saves(nullptr);
    // The temporary file cannot be made while a folder holds its name.
    const fs::path temp = fs::path(game_save()) += ".temp";
    fs::create_directories(temp);
    const std::vector<std::uint8_t> bytes = pattern(64, 3);
    write_save_data(0, bytes);
    ASSERT_TRUE(writes_reach(1));
    ASSERT_EQ(save_errors.size(), 1u);
    EXPECT_EQ(save_errors[0],
              "Failed to write to the save file. Check your file permissions and whether the save folder has been "
              "moved to Dropbox or similar, as this can cause issues.");
    EXPECT_FALSE(fs::exists(game_save()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy_save_buffer().begin()));

    // The writer keeps running; once the folder is gone the next request writes the whole buffer.
    fs::remove_all(temp);
    request_save_write();
    ASSERT_TRUE(writes_reach(2));
    const std::vector<std::uint8_t> file = read_bytes(game_save());
    ASSERT_EQ(file.size(), 0x20000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin()));
    quit_game();
    join_save_thread();
    set_error_message_callback(nullptr);
    EXPECT_EQ(save_errors.size(), 1u);
}

TEST_F(Saves, ARequestMadeAsTheProgramQuitsIsStillWritten) {
    init_saves(nullptr);
    write_save_data(8, pattern(8, 4));
    quit_game();
    join_save_thread();
    EXPECT_GE(save_write_cycles() - base_writes, 1u);
    const std::vector<std::uint8_t> file = read_bytes(game_save());
    ASSERT_EQ(file.size(), 0x20000u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 16), pattern(8, 4));
}

}  // namespace
