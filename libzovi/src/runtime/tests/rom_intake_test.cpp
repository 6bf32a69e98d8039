/*
 * Checks ROM intake, the stored copy and cartridge DMA with real files and real guest memory. Each
 * intake test starts from a fresh registry with one game and two scratch folders, feeds files to
 * select_rom, and compares the result code, the reason and what is left on disk. The DMA tests
 * build on the same fixture and add guest memory and a loaded ROM image. Cases that end the
 * process run in a child, whose exit status and error text are then compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_faults.h"

namespace {

using namespace zovi;
using namespace zovi::testing;
namespace fs = std::filesystem;
using platform::testing::run_in_child;

// Returns what the shell command wrote to standard output, or an empty string when the pipe cannot
// be opened. The exit status is dropped, so a failing tool shows up as expected text that is not
// found.
std::string run_tool(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) out += buf;
    ::pclose(pipe);
    return out;
}

class RomIntake : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is shared by the whole process and keeps the first entry of an id, so
        // without the reset an entry from an earlier test would win over the one registered below.
        reset_game_registry_for_tests();
        set_app_folder_path(app.path);
        register_game(standin_entry());
        rom = read_bytes(standin::kRomPath);
        // A fatal failure here keeps the test body from running. The tests index fixed offsets
        // such as 0x300000 and must not do so on a missing or shorter ROM.
        ASSERT_EQ(rom.size(), standin::kRomSize);
    }
    fs::path file(const char* name) { return work.path / name; }
    // Spells out the game id plus ".z64", so it must change together with the id of the registered
    // entry.
    fs::path stored() { return app.path / "vornak2.n64.us.1.0.z64"; }

    // Two folders keep the input files apart from what intake writes, so a test can list the
    // application folder and judge every entry in it.
    ScratchFolder app, work;
    std::vector<std::uint8_t> rom;
};

TEST_F(RomIntake, TheHashMatchesAnIndependentTool) {
#if defined(_WIN32)
    GTEST_SKIP() << "the reference tools (xxhsum, cp, dd) are Linux programs, absent under Windows";
#endif
    char expected[24];
    // The hash is compared as 16 hex digits with leading zeros, which fit the buffer with their
    // terminator. The tool's line also holds other text such as the file name, hence the search
    // instead of an equality check.
    std::snprintf(expected, sizeof(expected), "%016llx", static_cast<unsigned long long>(standin::kRomHash));
    EXPECT_NE(run_tool(std::string("xxhsum -H3 '") + standin::kRomPath + "'").find(expected), std::string::npos);
}

TEST_F(RomIntake, EveryByteOrderIsAcceptedAndStoredBigEndian) {
#if defined(_WIN32)
    GTEST_SKIP() << "the reference tools (xxhsum, cp, dd) are Linux programs, absent under Windows";
#endif
    const std::string z64 = standin::kRomPath;
    const struct {
        const char* order;
        std::string command;
    } cases[] = {
        {"big-endian", "cp '" + z64 + "' '" + file("rom.z64").string() + "'"},
        {"byte-swapped", "dd conv=swab status=none if='" + z64 + "' of='" + file("rom.v64").string() + "'"},
        {"word-reversed", "objcopy -I binary -O binary --reverse-bytes=4 '" + z64 + "' '" + file("rom.n64").string() + "'"},
    };
    // Same order as the cases above: the loop pairs the two arrays by index.
    const fs::path made[] = {file("rom.z64"), file("rom.v64"), file("rom.n64")};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(std::system(cases[i].command.c_str()), 0) << cases[i].command;
        // The first case is a plain copy and equals the ROM. The other two must differ from it, or
        // intake would have no byte order to undo and the case would prove nothing.
        if (i > 0) {
            ASSERT_NE(read_bytes(made[i]), rom) << cases[i].order << ": the tool changed nothing";
        }
        // Removes the copy of the previous round, so that the bytes compared below come from this
        // call. In the first round there is nothing to remove, which is no error.
        fs::remove(stored());
        EXPECT_EQ(select_rom(made[i], kGameId), RomValidationError::Good) << cases[i].order;
        EXPECT_EQ(read_bytes(stored()), rom) << cases[i].order;
        // The += appends to the path without a separator, so this looks for
        // "vornak2.n64.us.1.0.z64.temp" beside the stored ROM.
        EXPECT_FALSE(fs::exists(fs::path(stored()) += ".temp"));
    }
}

TEST_F(RomIntake, RejectedFilesGiveTheirCodeAndStoreNothing) {
    std::vector<std::uint8_t> other_game = rom;
    // Overwrites the 20-byte name field at 0x20, so both name and hash differ and the result is
    // IncorrectRom. The next variant keeps the name and inverts one byte far behind it, which
    // gives IncorrectVersion.
    std::memcpy(other_game.data() + 0x20, "Some Other Game     ", 20);
    std::vector<std::uint8_t> other_version = rom;
    other_version[0x300000] ^= 0xFF;
    // Seven bytes: the first four are enough to recognise the byte order, but the file ends before
    // the name field at 0x20. That makes it IncorrectRom, while the three-byte case cannot even
    // show its byte order and is NotARom.
    const std::vector<std::uint8_t> magic_only = {0x80, 0x37, 0x12, 0x40, 'V', 'o', 'r'};
    fs::create_directory(file("folder"));

    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;  // written to the file unless `path_only`
        bool path_only;
        fs::path path;
        RomValidationError result;
    } cases[] = {
        {"another game", other_game, false, file("other.z64"), RomValidationError::IncorrectRom},
        {"same name, other content", other_version, false, file("version.z64"), RomValidationError::IncorrectVersion},
        {"shorter than the name field", magic_only, false, file("short.z64"), RomValidationError::IncorrectRom},
        {"three bytes", {0x80, 0x37, 0x12}, false, file("three.z64"), RomValidationError::NotARom},
        {"unknown byte order", {1, 2, 3, 4, 5, 6, 7, 8}, false, file("junk.bin"), RomValidationError::NotARom},
        {"empty", {}, false, file("empty.z64"), RomValidationError::FailedToOpen},
        {"missing", {}, true, file("missing.z64"), RomValidationError::FailedToOpen},
        {"a folder", {}, true, file("folder"), RomValidationError::FailedToOpen},
    };
    for (const auto& c : cases) {
        // The path-only cases use the path as it stands; writing to it would create the file that
        // has to be missing.
        if (!c.path_only) write_bytes(c.path, c.bytes);
        EXPECT_EQ(select_rom(c.path, kGameId), c.result) << c.what;
        EXPECT_FALSE(fs::exists(stored())) << c.what;
    }
    // The ROM itself is good here, so the unknown game id alone causes the error.
    EXPECT_EQ(select_rom(standin::kRomPath, "not.registered"), RomValidationError::OtherError);
}

// Only a regular file is read, and one far larger than any cartridge not at all; the reason comes
// with the result.
TEST_F(RomIntake, SpecialAndOversizedFilesAreRefusedWithTheirReasonBeforeAnyRead) {
    // Both oversized files begin with a good ROM, so only their size can cause the refusal. The
    // limit is 64 << 20 = 67108864 bytes; 3 << 30 is 3221225472, and the second file is one byte
    // over, the smallest size refused.
    write_bytes(file("huge.z64"), rom);
    fs::resize_file(file("huge.z64"), std::uint64_t{3} << 30);  // sparse: no disk used
    write_bytes(file("limit.z64"), rom);
    fs::resize_file(file("limit.z64"), kMaxRomSize + 1);
    fs::create_directory(file("folder"));
    write_bytes(file("empty.z64"), {});
#if !defined(_WIN32)
    // A blocking open of a FIFO for reading waits for a writer, and none comes here. Intake has to
    // look at the file type first, or this test would hang.
    ASSERT_EQ(::mkfifo(file("fifo.z64").c_str(), 0644), 0);
#endif
    // The wording differs between systems, so the expected text is taken from the system itself.
    const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
    const struct {
        const char* name;
        RomValidationError result;
        std::string reason;
    } cases[] = {
        {"huge.z64", RomValidationError::TooLarge, "3221225472 bytes, more than any cartridge holds (67108864)"},
        {"limit.z64", RomValidationError::TooLarge, "67108865 bytes, more than any cartridge holds (67108864)"},
        {"folder", RomValidationError::FailedToOpen, "not a regular file"},
        {"empty.z64", RomValidationError::FailedToOpen, "the file is empty"},
        {"missing.z64", RomValidationError::FailedToOpen, missing},
#if !defined(_WIN32)
        {"fifo.z64", RomValidationError::FailedToOpen, "not a regular file"},  // no wait for a writer
#endif
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(select_rom(file(c.name), kGameId, &reason), c.result) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_FALSE(fs::exists(stored())) << c.name;
    }
    // A ROM that is only padded to the limit is read (and is another version of this game).
    fs::resize_file(file("limit.z64"), kMaxRomSize);
    // Exactly kMaxRomSize passes the size check, so the limit is inclusive. The zero padding
    // changes the hash but not the name, hence IncorrectVersion and not IncorrectRom.
    EXPECT_EQ(select_rom(file("limit.z64"), kGameId), RomValidationError::IncorrectVersion);
}

TEST_F(RomIntake, AStoreThatCannotBeWrittenIsAFailureNotAnAcceptance) {
    fs::create_directories(stored() / "in-the-way");  // the stored ROM's name is taken by a folder
    std::string reason;
    EXPECT_EQ(select_rom(standin::kRomPath, kGameId, &reason), RomValidationError::CannotStore);
    // rfind from position 0 can match only at the start, which makes this a prefix check. The
    // system's own words follow the prefix and are left uncompared.
    EXPECT_EQ(reason.rfind("cannot write " + stored().string() + ": ", 0), 0u) << reason;
    EXPECT_TRUE(fs::is_directory(stored() / "in-the-way"));
    // Nothing written aside is left.
    for (const auto& entry : fs::directory_iterator(app.path)) {
        EXPECT_EQ(entry.path().filename().string().find(".temp"), std::string::npos) << entry.path();
    }
}

#if !defined(_WIN32)
// A stored ROM the system cannot read says so and stays: it may be whole.
TEST_F(RomIntake, AStoredRomThatCannotBeReadIsReportedAndKept) {
    ASSERT_EQ(select_rom(standin::kRomPath, kGameId), RomValidationError::Good);
    fs::permissions(stored(), fs::perms::none);
    // Both start as true, so the false results below can only come from the two calls.
    bool checked = true, loaded = true;
    ::testing::internal::CaptureStderr();
    // Removing the permissions does not stop a user whose rights override them, so the calls run
    // with those rights dropped. A false result means that could not be done, and the test is
    // skipped.
    const bool ran = platform::testing::run_obeying_file_permissions([&] {
        checked = check_stored_rom(standin_entry());
        loaded = load_stored_rom(kGameId);
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Restored before the skip can leave the test, and needed by the final read of the stored
    // file.
    fs::permissions(stored(), fs::perms::owner_read | fs::perms::owner_write);
    if (!ran) GTEST_SKIP() << "the rights that override file permissions cannot be dropped here";
    EXPECT_FALSE(checked);
    EXPECT_FALSE(loaded);
    EXPECT_NE(err.find("The stored ROM " + stored().string() + " cannot be read: Permission denied\n"), std::string::npos)
        << err;
    EXPECT_EQ(read_bytes(stored()), rom);
}
#endif

TEST_F(RomIntake, StoredRomsAreCheckedAndMismatchesDeleted) {
    const GameEntry game = standin_entry();
    EXPECT_FALSE(check_stored_rom(game));  // nothing stored
    ASSERT_EQ(select_rom(standin::kRomPath, kGameId), RomValidationError::Good);
    EXPECT_TRUE(check_stored_rom(game));
    EXPECT_TRUE(load_stored_rom(kGameId));
    EXPECT_EQ(std::vector<std::uint8_t>(get_rom().begin(), get_rom().end()), rom);

    std::vector<std::uint8_t> edited = rom;
    // One changed bit leaves size and name as they were, so only the hash can reveal it.
    edited[0x1234] ^= 1;
    write_bytes(stored(), edited);
    EXPECT_FALSE(load_stored_rom(kGameId));
    EXPECT_FALSE(fs::exists(stored()));
    EXPECT_EQ(get_rom().size(), rom.size()) << "the ROM image stays as it was";

    // The failed load above deleted the file, so it is written again to test the deletion by
    // check_stored_rom on its own.
    write_bytes(stored(), edited);
    EXPECT_FALSE(check_stored_rom(game));
    EXPECT_FALSE(fs::exists(stored()));
    EXPECT_FALSE(load_stored_rom("not.registered"));
}

TEST_F(RomIntake, AStoredRomThatCannotBeDeletedIsReportedNotThrown) {
    // A folder with something in it cannot be deleted like a file, so the deletion fails without
    // relying on file permissions.
    fs::create_directories(stored() / "in-the-way");
    ::testing::internal::CaptureStderr();
    bool valid = true;
    EXPECT_NO_THROW(valid = check_stored_rom(standin_entry()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(valid);
    EXPECT_NE(err.find("Failed to delete the stored ROM"), std::string::npos) << err;
    // One newline in the captured text means the failure was reported in a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(RomIntake, RegistrationKeepsTheFirstEntryOfAnIdAndRequiresADisplayName) {
    // SetUp has already registered this id, so this entry is the later one and must change neither
    // the display name nor the number of ids.
    GameEntry second = standin_entry();
    second.display_name = "Second";
    register_game(second);
    EXPECT_EQ(find_game(kGameId)->display_name, "Vornak 2: Glass Hollow");
    EXPECT_EQ(registered_game_ids().size(), 1u);

    // Registering an entry without a display name ends the process, so it happens in a child and
    // the test reads its exit code and error text.
    auto r = run_in_child([] {
        GameEntry nameless = standin_entry();
        nameless.display_name.clear();
        register_game(nameless);
    });
    EXPECT_EQ(r.exit_code, 1);
    // Compares the first line with its newline. With no newline, npos + 1 wraps to 0 and the
    // substring is empty, so the comparison fails instead of passing by accident.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "Game display name was not set.\n");
    EXPECT_NE(r.err.find("Exiting with exit status '1'. Function register_game"), std::string::npos);
}

// Adds allocated guest memory to the intake fixture and makes the test ROM the current ROM image,
// so DMA can be tested without storing and loading a file first.
class RomDma : public RomIntake {
protected:
    void SetUp() override {
        RomIntake::SetUp();
        ASSERT_TRUE(memory.allocate());
        // The image receives its own copy, and rom stays whole as the reference for the expected
        // bytes.
        std::vector<std::uint8_t> copy = rom;
        set_rom_contents(std::move(copy));
    }
    std::uint8_t guest_byte(std::uint32_t address) { return guest::read_u8(memory.rdram(), address); }
    GuestMemory memory;
};

TEST_F(RomDma, CopiesBigEndianBytesThroughTheAddressTranslationAndWraps) {
    // Cartridge address 0x10001000 lies 0x1000 above the cartridge base 0x10000000, so the copy
    // starts at ROM offset 0x1000. The sign-extended RAM address 0xFFFFFFFF80100000 stands for
    // offset 0x100000 in guest memory.
    do_rom_dma(memory.rdram(), 0xFFFFFFFF80100000ull, 0x10001000, 0x40);
    for (std::uint32_t k = 0; k < 0x40; ++k) ASSERT_EQ(guest_byte(0x80100000 + k), rom[0x1000 + k]) << k;
    EXPECT_EQ(memory.rdram()[0x100000 ^ 3], rom[0x1000]);  // byte 0 of a word is its top byte

    // A window address lands in the window's backing store.
    do_rom_dma(memory.rdram(), 0x00400000, 0x10200000, 8);
    // Cartridge address 0x10200000 is ROM offset 0x200000, where the test ROM holds 'B'. Guest
    // address 0x00400000 is backed at 0xB00000, and the ^ 3 again picks the top byte of the word.
    EXPECT_EQ(memory.rdram()[0xB00000 ^ 3], 'B');

    // Past the end of the image the copy wraps to its start.
    do_rom_dma(memory.rdram(), 0x80110000, 0x10000000 + standin::kRomSize + 4, 4);
    // With a ROM of 0x400000 bytes, offset 0x400004 wraps to 4.
    EXPECT_EQ(guest_byte(0x80110000), rom[4]);
    // Starts two bytes before the end: the first two bytes copied are the last of the ROM and the
    // other two are its first, so the seam lies between 0x80120001 and 0x80120002.
    do_rom_dma(memory.rdram(), 0x80120000, 0x10000000 + standin::kRomSize - 2, 4);
    EXPECT_EQ(guest_byte(0x80120001), rom[standin::kRomSize - 1]);
    EXPECT_EQ(guest_byte(0x80120002), rom[0]);
}

TEST_F(RomDma, CopiesOverTheWatchedResourceAreReported) {
    // The expected lines put the start of the watched resource at 0x801DBBC8. A copy of 0x10 bytes
    // to 0x801DBBC0 reaches it at offset 8; one to 0x801DBBB8 ends just before it and stays
    // silent; a single byte at the address itself gives offset 0. Sizes are printed in hex.
    const struct {
        std::uint32_t ram;
        std::size_t size;
        const char* line;
    } cases[] = {
        {0x801DBBC0, 0x10, "[pi:watched-resource] phys=10001000 romoff=00001000 ram=801DBBC0 size=10 watched+8\n"},
        {0x801DBBB8, 0x10, ""},
        {0x801DBBC8, 1, "[pi:watched-resource] phys=10001000 romoff=00001000 ram=801DBBC8 size=1 watched+0\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        do_rom_dma(memory.rdram(), c.ram, 0x10001000, c.size);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(RomDma, InvalidCartridgeAddressesAbort) {
    // 0x0FFFFFFF is one below the cartridge base, so there is no ROM offset for it.
    auto r = run_in_child([this] { do_rom_dma(memory.rdram(), 0x80100000, 0x0FFFFFFF, 4); });
#if defined(_WIN32)
    EXPECT_EQ(r.exit_code, 3);  // abort ends a Windows program with status 3
#else
    EXPECT_EQ(r.signal, SIGABRT);
#endif
    EXPECT_EQ(r.err, "Invalid ROM DMA: physical=0x0FFFFFFF ram=0x0000000080100000 size=0x4 rom_size=0x400000\n");
    // With an empty image even the first cartridge address is refused, since there is no length to
    // wrap around.
    auto empty = run_in_child([this] {
        set_rom_contents({});
        do_rom_dma(memory.rdram(), 0x80100000, 0x10000000, 4);
    });
#if defined(_WIN32)
    EXPECT_EQ(empty.exit_code, 3);
#else
    EXPECT_EQ(empty.signal, SIGABRT);
#endif
    // The RAM address is printed as passed, in 16 digits; given without sign extension, its upper
    // half is zero.
    EXPECT_EQ(empty.err, "Invalid ROM DMA: physical=0x10000000 ram=0x0000000080100000 size=0x4 rom_size=0x0\n");
}

}  // namespace
