/*
 * Checks how the save buffer is loaded from disk and written back by a writer thread, including
 * backups, damaged files and failed writes. The fixture selects a game in a scratch folder,
 * init_saves loads the save and starts the writer, and the tests then change data or request
 * writes. Because writing happens on another thread, they wait for the write cycle count to grow
 * from a recorded base before looking at files. quit_game followed by join_save_thread ends the
 * writer, after which exact counts and files can be checked.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "libzovi/src/errors/errors.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/saves.h"
#include "libzovi/src/runtime/zovi.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"
#include "platform/testing/file_faults.h"

namespace {

using namespace zovi;
using namespace zovi::testing;
namespace fs = std::filesystem;

// Byte i is seed + i * 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. Two different seeds
// differ at each position, which makes bytes left over from another save show up in a comparison.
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
    // The writer must be joined before the state is reset, or it could still be running on that
    // state. This also runs after tests that never started a writer or have already joined it, so
    // both calls have to cope with that.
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
        // Only the difference from the base counts, and unsigned subtraction keeps it right even
        // if the counter wraps. The comparison after the loop decides, so a cycle finished during
        // the last sleep still passes.
        for (int i = 0; i < 10000 && save_write_cycles() - base_writes < cycles; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return save_write_cycles() - base_writes >= cycles;
    }
    // Runs a save-file switch on its own thread and reports whether it came back in time.
    bool switch_returns(const std::string& subfolder, const std::string& name) {
        // The async policy is required, since a deferred task would not start and wait_for would
        // never report ready. The result is false both for a refused switch and for one that is
        // late.
        auto done = std::async(std::launch::async, [=] { return change_save_file(subfolder, name); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
    }

    // Each test has its own fixture object and so its own folder. It is removed after TearDown,
    // when the writer has been joined and can no longer write into it.
    ScratchFolder app;
    std::uint32_t base_writes = 0;
};

// AllowAll gets the same 0x20000 bytes (131072) as Flashram, the largest size here. The fixture
// selects it, which is why the expected buffers below have that size.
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
    // The buffer is not cleared between cases, so each load runs over what the previous one left.
    // The 100-byte file follows a full one on purpose: its remaining 130972 bytes must come out as
    // zero.
    for (const auto& c : cases) {
        fs::remove_all(saves());
        const std::vector<std::uint8_t> bytes = pattern(c.size, c.seed);
        // The suffix is appended to the whole name, giving "vornak2.n64.us.1.0.bin.bak". A null
        // suffix leaves the folder missing altogether.
        if (c.suffix != nullptr) write_save(fs::path(game_save()) += c.suffix, bytes);
        read_save_file();
        std::vector<std::uint8_t> expected(0x20000, 0);
        std::copy_n(bytes.begin(), std::min(bytes.size(), expected.size()), expected.begin());
        EXPECT_EQ(copy_save_buffer(), expected) << c.what;
    }
}

TEST_F(Saves, SwitchingReloadsFromTheNewFileWithNothingLeftOfTheOldOne) {
    // The first save fills the whole buffer and the second only 64 bytes, so anything left of the
    // first would show from byte 64 on.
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

    // A name without a file is a valid switch: it gives an empty save, not an error and not the
    // data of "slot 2".
    ASSERT_TRUE(switch_returns("some.mod", "absent"));
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(0x20000, 0));
    EXPECT_TRUE(fs::is_directory(saves() / "some.mod"));
}

// A switch must not depend on a running writer to complete it, or it would wait forever in both of
// these situations.
TEST_F(Saves, SwitchingWorksWithoutAWriterBeforeStartAndAfterTheExitFlag) {
    write_save(saves() / "m" / "a.bin", pattern(16, 5));
    EXPECT_TRUE(switch_returns("m", "a")) << "before the writer starts";
    EXPECT_EQ(get_save_file_path(), saves() / "m" / "a.bin");

    init_saves(nullptr);
    quit_game();
    join_save_thread();
    EXPECT_TRUE(switch_returns("m", "a")) << "after the writer has ended";
    // Index 15 is the last byte of the 16-byte file, 5 + 15 * 7 = 110, so a match means that the
    // file was read to its end.
    EXPECT_EQ(copy_save_buffer()[15], pattern(16, 5)[15]);
}

TEST_F(Saves, NamesThatWouldLeaveTheSavesFolderAreRefused) {
    init_saves(nullptr);
    const fs::path before = get_save_file_path();
    // Both parts must be plain single names. The backslash and "c:" forms are refused on every
    // platform, not just where they have a meaning in paths.
    const std::pair<const char*, const char*> refused[] = {
        {"mod", ".."},   {"mod", "../escape"}, {"mod", "a/b"},    {"mod", "a\\b"}, {"mod", "/etc/passwd"},
        {"mod", ""},     {"mod", "."},         {"..", "name"},    {"a/b", "name"}, {"/abs", "name"},
        {".", "name"},   {"c:", "name"},
    };
    for (const auto& [subfolder, name] : refused) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(change_save_file(subfolder, name)) << subfolder << " / " << name;
        const std::string out = ::testing::internal::GetCapturedStdout();
        // A refusal prints exactly one line, starting with the "[save] " tag, and leaves the
        // current save path alone.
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
    // Loading a missing save does not count as a change, so with no request made the writer has
    // nothing to write.
    EXPECT_FALSE(fs::exists(game_save()));
}

TEST_F(Saves, RequestsGatheredInOneCycleGiveOneWriteAndABurstIsCutAt129) {
    // One cycle gathers up to 129 requests into a single write. With 130, one request is left for
    // a second cycle, and 200 splits into 129 and 71, again two writes.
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
        // writes_reach accepts more cycles than asked for, so the exact count is compared only
        // after the join, when no further write can come.
        EXPECT_EQ(save_write_cycles() - base_writes, c.writes) << c.requests << " requests";
        EXPECT_EQ(read_bytes(game_save()).size(), 0x20000u) << c.requests;
        // quit_game left the exit flag set, which would end the next round's writer early. The
        // game and save type are then chosen again as in SetUp.
        reset_runtime_state_for_tests();
        start_game(kGameId, "");
        set_save_type(SaveType::AllowAll);
    }
}

TEST_F(Saves, SaveDataReachesTheFileAndThePreviousFileBecomesTheBackup) {
    init_saves(nullptr);
    const std::vector<std::uint8_t> first = pattern(40, 1), second = pattern(32, 2);
    // Storing data also requests the write, so no separate request_save_write is needed.
    write_save_data(0x100, first);
    ASSERT_TRUE(writes_reach(1));
    std::vector<std::uint8_t> expected(0x20000, 0);
    std::copy(first.begin(), first.end(), expected.begin() + 0x100);
    EXPECT_EQ(read_bytes(game_save()), expected);
    // Kept as a copy because expected changes below, while the backup must still match the first
    // write.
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

// The callback below captures nothing and collects its messages here, so the list is cleared at
// the start of the test.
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
    // A failed write still counts as a cycle, and its message must have been delivered by the time
    // the count moves, because the list is read straight afterwards.
    ASSERT_TRUE(writes_reach(1));
    ASSERT_EQ(save_errors.size(), 1u);
    EXPECT_EQ(save_errors[0],
              "Failed to write to the save file. Check your file permissions and whether the save folder has been "
              "moved to Dropbox or similar, as this can cause issues.");
    EXPECT_FALSE(fs::exists(game_save()));
    // The new data survives in memory although no file was made, which is what lets a later
    // request save it.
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
    // Cleared only after the join, so that the writer cannot be using the callback while it
    // changes. The count below is still one, so the second write reported no error.
    set_error_message_callback(nullptr);
    EXPECT_EQ(save_errors.size(), 1u);
}

// No wait comes between the request and the quit. The writer must therefore look for pending
// requests before it obeys the exit flag, or the last save of a session would be lost.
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

#if !defined(_WIN32)
// Each case prepares a save and a backup, loads them, then checks the buffer, the exact message
// and where the rejected bytes ended up. A whole backup wins over any damaged save. If the backup
// is short too, a short but readable save is preferred, and a short backup is used only when the
// save cannot be read.
TEST_F(Saves, AFileThatIsNotAWholeSaveIsNotTakenWhileItsBackupIsAndNothingIsLost) {
    const fs::path bak = fs::path(game_save()) += ".bak";
    const std::vector<std::uint8_t> whole = pattern(0x20000, 4), head = pattern(100, 5), other = pattern(60, 6);
    const struct {
        const char* what;
        const char* file;  // "empty", "short", "<dir>", "<fifo>", "locked" or nullptr
        bool whole_backup;  // else a short backup (other)
        const std::vector<std::uint8_t>* loaded;  // its first bytes, the rest zero
        const char* line;
        const char* kept;  // the name something was kept aside under, or nullptr
    } cases[] = {
        {"emptied by a crash", "empty", true, &whole, "could not be read (empty): its backup is used\n", nullptr},
        {"cut short", "short", true, &whole, "could not be read (shorter than the save: 100 of 131072 bytes): its backup is used\n",
         nullptr},
        {"a folder in its place", "<dir>", true, &whole, "could not be read (a folder, not a file): its backup is used\n",
         nullptr},
        {"a pipe in its place", "<fifo>", true, &whole, "could not be read (not a regular file): its backup is used\n",
         nullptr},
        {"cannot be read", "locked", true, &whole,
         "could not be read (Permission denied): its backup is used; vornak2.n64.us.1.0.bin is kept as "
         "vornak2.n64.us.1.0.bin.kept-1\n",
         "vornak2.n64.us.1.0.bin.kept-1"},
        {"short, and a short backup", "short", false, &head,
         "could not be read (shorter than the save: 100 of 131072 bytes): it is used as it is; "
         "vornak2.n64.us.1.0.bin.bak is kept as vornak2.n64.us.1.0.bin.bak.kept-1\n",
         "vornak2.n64.us.1.0.bin.bak.kept-1"},
        {"cannot be read, and a short backup", "locked", false, &other,
         "could not be read (Permission denied): its backup is used as it is (shorter than the save: 60 of 131072 "
         "bytes); vornak2.n64.us.1.0.bin is kept as vornak2.n64.us.1.0.bin.kept-1\n",
         "vornak2.n64.us.1.0.bin.kept-1"},
    };
    init_saves(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(saves());
        fs::create_directories(saves());
        write_save(bak, c.whole_backup ? whole : other);
        const std::string file = c.file ? c.file : "";
        if (file == "empty") write_save(game_save(), {});
        if (file == "short" || file == "locked") write_save(game_save(), head);
        if (file == "<dir>") fs::create_directories(game_save() / "inside");
        // Opening a pipe for reading normally blocks until some process opens it for writing, so a
        // careless load would hang here. That is why the load runs under
        // returns_without_waiting_on.
        if (file == "<fifo>") ASSERT_EQ(::mkfifo(game_save().c_str(), 0644), 0);
        // The permissions are taken away only after the contents are written, since the test
        // itself could not write them afterwards.
        if (file == "locked") fs::permissions(game_save(), fs::perms::none);
        std::string err;
        bool refused = true;
        const auto load = [&] {
            // Some accounts, such as root, may read regardless of permission bits. The probe runs
            // in the same callback as the load, so it meets the same conditions, and the test is
            // skipped if the open succeeds.
            if (file == "locked") refused = ::open(game_save().c_str(), O_RDONLY) < 0;
            ::testing::internal::CaptureStderr();
            const bool returned = platform::testing::returns_without_waiting_on(game_save(), [] { read_save_file(); });
            err = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(returned) << "the read waited on a pipe";
        };
        if (file == "locked") {
            ASSERT_TRUE(platform::testing::run_obeying_file_permissions(load));
            if (!refused) GTEST_SKIP() << "permission bits cannot refuse a read here";
        } else {
            load();
        }
        std::vector<std::uint8_t> expected(0x20000, 0);
        std::copy(c.loaded->begin(), c.loaded->end(), expected.begin());
        EXPECT_EQ(copy_save_buffer(), expected);
        // The whole captured text is compared, so an additional message would fail the case as
        // well.
        EXPECT_EQ(err, "[save] " + game_save().string() + " " + c.line);
        // What was not taken is kept: aside, or (a damaged file beside a whole backup) where it is,
        // to become the backup at the next write.
        const fs::path kept = c.kept ? saves() / c.kept : game_save();
        // A file moved aside keeps its permission bits, here none, so access has to be given back
        // before its contents can be compared.
        if (file == "locked") fs::permissions(kept, fs::perms::owner_all);
        // For a locked save the file set aside is the save itself, holding head. In the short case
        // with a short backup it is the backup, holding other.
        if (c.kept) EXPECT_EQ(read_bytes(kept), file == "locked" ? head : other);
        if (file == "short" && c.whole_backup) EXPECT_EQ(read_bytes(game_save()), head);
    }
}

TEST_F(Saves, WithNeitherFileWholeTheUnreadableOneIsKeptAsideBeforeAnythingIsWritten) {
    fs::create_directories(saves());
    // No backup is written, so there is nothing to fall back on. The contents are a whole save
    // that merely cannot be read, and losing it to the next write would be the worst outcome.
    write_save(game_save(), pattern(0x20000, 7));
    fs::permissions(game_save(), fs::perms::none);
    bool refused = false;
    std::string err;
    ASSERT_TRUE(platform::testing::run_obeying_file_permissions([&] {
        refused = ::open(game_save().c_str(), O_RDONLY) < 0;
        ::testing::internal::CaptureStderr();
        // init_saves does the first load, so it has to run where the permission bits apply.
        init_saves(nullptr);
        err = ::testing::internal::GetCapturedStderr();
    }));
    if (!refused) GTEST_SKIP() << "permission bits cannot refuse a read here";
    EXPECT_EQ(err, "[save] " + game_save().string() +
                       " could not be read (Permission denied), nor its backup (missing): the save starts empty; "
                       "vornak2.n64.us.1.0.bin is kept as vornak2.n64.us.1.0.bin.kept-1\n");
    EXPECT_EQ(copy_save_buffer(), std::vector<std::uint8_t>(0x20000, 0));
    // This write creates a new save under the usual name. The file set aside must still hold all
    // of its old bytes afterwards.
    write_save_data(0, pattern(16, 8));
    ASSERT_TRUE(writes_reach(1));
    const fs::path kept = saves() / "vornak2.n64.us.1.0.bin.kept-1";
    fs::permissions(kept, fs::perms::owner_read);
    EXPECT_EQ(read_bytes(kept), pattern(0x20000, 7));
    EXPECT_EQ(read_bytes(game_save()).size(), 0x20000u);
}

std::vector<std::string> full_disk_errors;

TEST_F(Saves, AWriteOnAFullDiskLeavesTheOldSaveAndRemovesItsTemporaryFile) {
    // The small disk is mounted on the saves folder itself, so the save, its temporary file and
    // the filler all share its 512 KiB.
    platform::testing::SmallDisk small(saves(), "512k");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    write_save(game_save(), pattern(0x20000, 1));
    init_saves(nullptr);
    // The rest of the disk taken, leaving less than a save.
    {
        std::ofstream filler(saves() / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    // Frees 64 KiB, half of the 128 KiB a save needs, so the temporary file can be begun but not
    // completed.
    fs::resize_file(saves() / "filler", fs::file_size(saves() / "filler") - 0x10000);
    full_disk_errors.clear();
    set_error_message_callback([](const std::string& text) { full_disk_errors.push_back(text); });
    write_save_data(0, pattern(64, 2));
    ASSERT_TRUE(writes_reach(1));
    quit_game();
    join_save_thread();
    set_error_message_callback(nullptr);
    EXPECT_EQ(full_disk_errors.size(), 1u);
    EXPECT_EQ(read_bytes(game_save()), pattern(0x20000, 1));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(saves())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Neither a .temp nor a .bak file may be present: the old save is not moved to the backup name
    // until its replacement is complete. The names are sorted because directory iteration has no
    // fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "vornak2.n64.us.1.0.bin"}));
}
#endif

}  // namespace
