// Quick save and load on synthetic guest memory with thread and queue records in the registries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>

#include "libzovi/src/base/guest_memory.h"
#include "platform/testing/child_process.h"
#include "program_test_support.h"
#include "quelvo/src/guest_registries.h"
#include "shell/program/debug_overlay.h"
#include "shell/program/event_pump.h"
#include "shell/program/quick_save.h"

namespace zovi::shell {
namespace {

namespace fs = std::filesystem;
using testing::hash_bytes;
using testing::ScratchFolder;
using testing::shell_output;

// 16 MiB, because the second saved block ends exactly there: it starts at 0xB00000 and is 0x500000
// bytes long. A smaller buffer would make save and load run past its end.
constexpr std::size_t kMemory = 0x01000000;

// Gives the tests a scratch working folder, so that relative names such as "saves/quick.vksav"
// resolve inside it, and a guest memory buffer. The folder is a member, so it is already the
// working folder when SetUp runs.
class QuickSave : public ::testing::Test {
protected:
    // The registries and the overlay live outside the fixture, so they are reset here; otherwise
    // threads, queues or a message from an earlier test would change the block counts and texts
    // expected below.
    void SetUp() override {
        quelvo::reset_guest_registries_for_tests();
        reset_debug_overlay_for_testing();
        memory_.assign(kMemory, 0);
        // The multiplier is odd, so different offsets give different 32-bit values. Data copied to
        // the wrong place therefore shows up in a comparison, which a constant fill would hide.
        for (std::size_t i = 0; i < kMemory; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 2654435761u));
    }
    std::uint8_t* rdram() { return memory_.data(); }
    std::uint64_t memory_hash() { return hash_bytes(memory_.data(), memory_.size()); }
    // Writes one word at a guest address from 0x80000000 up. The base is subtracted to get the
    // buffer offset: 0x80300010 becomes 0x300010.
    void word(std::uint32_t kseg0, std::uint32_t value) { guest::write_u32_at(rdram(), kseg0 - 0x80000000u, value); }

    ScratchFolder folder_;
    std::vector<std::uint8_t> memory_;
};

// Checks which blocks are collected and in what order: thread records first, then stack blocks by
// rising address, then each queue record followed by its message buffer, if that is kept.
TEST_F(QuickSave, StackTopsAndQueueBuffersFollowTheirRules) {
    // Two threads 32 bytes apart: the second gets no stack block; the first keeps 2048 bytes.
    quelvo::record_guest_thread(0x80200000, 0x80100000);
    quelvo::record_guest_thread(0x80200100, 0x80100020);
    // Zero at offset 0x28 makes the recorded top count. Without this write the fill pattern from
    // SetUp would be read as a saved stack pointer.
    word(0x80200000 + 0x28, 0);  // no saved stack pointer
    word(0x80200100 + 0x28, 0);
    // A third thread whose saved stack pointer lies above its recorded top: that one counts.
    quelvo::record_guest_thread(0x80200200, 0x80140000);
    word(0x80200200 + 0x28, 0x80150000);
    // A queue with message count 0 and capacity 300: its buffer block is 1024 bytes.
    quelvo::record_guest_message_queue(0x80300000, 300);
    // With a count of 0 the size comes from the capacity given at registration. 300 messages of 4
    // bytes would take 1200 bytes, and the block is cut to 1024.
    word(0x80300000 + 0x10, 0);
    word(0x80300000 + 0x14, 0x80310000);
    // A queue whose buffer lies outside the kept range keeps only its record.
    quelvo::record_guest_message_queue(0x80300100, 4);
    word(0x80300100 + 0x10, 4);
    word(0x80300100 + 0x14, 0x90000000);

    const std::vector<KeptBlock> blocks = collect_live_os_blocks(rdram());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const KeptBlock& b : blocks) {
        got.emplace_back(b.address, b.length);
        // An assertion rather than an expectation, because the comparison below reads b.length
        // bytes from b.bytes.
        ASSERT_EQ(b.bytes.size(), b.length);
        EXPECT_EQ(std::memcmp(b.bytes.data(), rdram() + (b.address - 0x80000000u), b.length), 0);
    }
    // The tops in use are 0x80100000, 0x80100020 and 0x80150000. The second is 32 bytes above the
    // first and adds no block; the third is 0x4FFE0 above the second and gets its own 2048 bytes.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0x80200000, 48}, {0x80200100, 48}, {0x80200200, 48},
        {0x80100000 - 2048, 2048},  // first top
        {0x80150000 - 2048, 2048},  // distance above 2047
        {0x80300000, 24}, {0x80310000, 1024}, {0x80300100, 24},
    };
    EXPECT_EQ(got, expected);
}

// The accepted range is 0x80000000 up to, but not including, 0x80800000, which is the first 8 MiB
// of guest memory.
TEST_F(QuickSave, KeepGuestBlockRejectsBadRangesAndDuplicates) {
    std::vector<KeptBlock> blocks;
    // Four refusals in turn: an address below the range, the first address past it, a block that
    // starts inside but ends at 0x80800004, and a length of zero.
    keep_guest_block(blocks, rdram(), 0x7FFFFFFF, 4);
    keep_guest_block(blocks, rdram(), 0x80800000, 4);
    keep_guest_block(blocks, rdram(), 0x807FFFFC, 8);
    keep_guest_block(blocks, rdram(), 0x80001000, 0);
    EXPECT_TRUE(blocks.empty());
    // Ends exactly at 0x80800000, so it still fits. The same address and length again is dropped,
    // while the same address with length 2 counts as a different block, which leaves two.
    keep_guest_block(blocks, rdram(), 0x807FFFFC, 4);
    keep_guest_block(blocks, rdram(), 0x807FFFFC, 4);
    keep_guest_block(blocks, rdram(), 0x807FFFFC, 2);
    EXPECT_EQ(blocks.size(), 2u);
}

TEST_F(QuickSave, RoundTripKeepsTheLiveOsBlocks) {
    quelvo::record_guest_thread(0x80200000, 0x80100000);
    quelvo::record_guest_message_queue(0x80300000, 8);
    word(0x80300000 + 0x10, 8);
    word(0x80300000 + 0x14, 0x80310000);

    quick_save(rdram());
    const fs::path file = folder_.path() / "saves" / "quick.vksav";
    EXPECT_EQ(overlay_message(), "F5 gravou " + file.string() + " \xE2\x80\x94 F7 ou 7 carrega");
    // 28 header bytes plus blocks of 0x800000 and 0x500000 bytes: 0x1C + 0xD00000.
    ASSERT_EQ(fs::file_size(file), 0xD0001Cu);
    // The header as python3 reads it, its hash as xxhsum computes it over the blocks.
    const std::string header = shell_output("python3 -c \"import struct,sys; d=open('saves/quick.vksav','rb').read(28); "
                                            "print(d[:4].decode(), *struct.unpack('<IIII', d[4:20]), '%016x' % "
                                            "struct.unpack('<Q', d[20:])[0])\"");
    // tail counts from 1, so +29 skips the 28-byte header and hashes just the two blocks.
    const std::string digest = shell_output("tail -c +29 saves/quick.vksav | xxhsum -H3 | awk '{print $NF}'");
    // Both commands end their output with a newline, so the one at the end of digest matches the
    // one Python prints after the header. The %016x keeps leading zeros, as xxhsum does.
    EXPECT_EQ(header, "SQKV 3 8388608 5242880 " + std::to_string(::getpid()) + " " + digest);
    const std::vector<std::uint8_t> saved = memory_;

    // The game runs on: everything changes, the live records included.
    for (std::size_t i = 0; i < kMemory; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), 0x11111111);
    // The loop above also overwrote the queue record. Its count and buffer pointer must be valid
    // again, since 0x11111111 lies outside the kept range and the buffer block would be left out.
    // The thread record needs no repair: 0x11111111 at offset 0x28 is below the recorded top, so
    // the top counts.
    word(0x80300000 + 0x10, 8);
    word(0x80300000 + 0x14, 0x80310000);
    const std::vector<std::uint8_t> live = memory_;
    quick_load(rdram());
    // The four blocks are the thread record, its stack, the queue record and its 8 messages of 4
    // bytes. The process id in the header equals the running one, hence "mesmo processo".
    EXPECT_EQ(overlay_message(), "F7 carregou " + file.string() + " (mesmo processo, 4 blocos OS)");

    // Compares a piece of the memory after the load with the same piece of a snapshot: `live` for
    // what must survive the load, `saved` for what must come from the file.
    auto same = [&](const std::vector<std::uint8_t>& from, std::uint32_t offset, std::uint32_t length) {
        return std::memcmp(memory_.data() + offset, from.data() + offset, length) == 0;
    };
    EXPECT_TRUE(same(live, 0x200000, 48));          // thread record
    EXPECT_TRUE(same(live, 0x100000 - 2048, 2048));  // its stack
    EXPECT_TRUE(same(live, 0x300000, 24));          // queue record
    EXPECT_TRUE(same(live, 0x310000, 32));          // its messages
    // The stretch between the thread record and the queue record, 0x200030 up to 0x300000, shows
    // that the live blocks are put back at their exact size and do not spill over their
    // neighbours.
    EXPECT_TRUE(same(saved, 0x200000 + 48, 0x100000 - 48));
    EXPECT_TRUE(same(saved, 0, 0x100000 - 2048));
    EXPECT_TRUE(same(saved, 0xB00000, 0x500000));
    EXPECT_TRUE(same(live, 0x800000, 0x300000));  // outside both blocks: never touched
}

// Each case puts something else in the save's place and expects a message with memory unchanged. A
// thread is recorded so that a load cannot stop earlier for want of live threads.
TEST_F(QuickSave, BadFilesPostTheirMessageAndLeaveMemoryUntouched) {
    quelvo::record_guest_thread(0x80200000, 0x80100000);
    quick_save(rdram());
    ASSERT_TRUE(fs::exists("saves/quick.vksav"));
    // Moved away so that the cases can build their files from it. One save has been made, so there
    // is no backup for the load to fall back on.
    std::rename("saves/quick.vksav", "good.vksav");

    // A file too short for its 28-byte header, or with a wrong field, size or hash, is invalid;
    // one with a full header but too few block bytes is a read failure; something other than a
    // regular file counts as no save. The zeroed body keeps the file's length (3200 * 4096 bytes
    // from offset 4096 end before the file does), so just the hash gives it away. The version 2
    // header fails because that layout has 20 header bytes and no hash, which leaves 8 bytes too
    // many.
    const struct {
        const char* name;
        const char* make;  // shell command run in the scratch folder
        const char* message;
    } cases[] = {
        {"empty", "truncate -s 0 saves/quick.vksav", "F7: save invalido"},
        {"15 bytes", "head -c 15 good.vksav > saves/quick.vksav", "F7: save invalido"},
        {"header only", "head -c 16 good.vksav > saves/quick.vksav", "F7: save invalido"},
        {"header without its hash", "head -c 20 good.vksav > saves/quick.vksav", "F7: save invalido"},
        {"header and hash", "head -c 28 good.vksav > saves/quick.vksav", "F7 falhou ao ler o save"},
        {"one byte short", "cp good.vksav saves/quick.vksav && truncate -s -1 saves/quick.vksav", "F7 falhou ao ler o save"},
        {"one byte of junk after it", "cp good.vksav saves/quick.vksav && printf x >> saves/quick.vksav",
         "F7: save invalido"},
        {"a zeroed body", "cp good.vksav saves/quick.vksav && dd if=/dev/zero of=saves/quick.vksav bs=4096 seek=1 "
                          "count=3200 conv=notrunc status=none", "F7: save invalido"},
        {"a version 2 header on a version 3 file", "cp good.vksav saves/quick.vksav && printf '\\002' | dd "
                                                   "of=saves/quick.vksav bs=1 seek=4 conv=notrunc status=none",
         "F7: save invalido"},
        {"a pipe in its place, with bytes in it", "mkfifo saves/quick.vksav", "F7: nenhum save. Chega em Ulvana e aperta F5"},
        {"version 0", "cp good.vksav saves/quick.vksav && printf '\\000' | dd of=saves/quick.vksav bs=1 seek=4 conv=notrunc status=none",
         "F7: save invalido"},
        {"version 4", "cp good.vksav saves/quick.vksav && printf '\\004' | dd of=saves/quick.vksav bs=1 seek=4 conv=notrunc status=none",
         "F7: save invalido"},
        {"block size 0x00400000",
         "cp good.vksav saves/quick.vksav && python3 -c \"import struct; f=open('saves/quick.vksav','r+b'); f.seek(8); "
         "f.write(struct.pack('<I', 0x00400000))\"",
         "F7: save invalido"},
        {"wrong magic", "cp good.vksav saves/quick.vksav && printf 'QSKV' | dd of=saves/quick.vksav bs=1 conv=notrunc status=none",
         "F7: save invalido"},
        {"a folder in its place", "mkdir saves/quick.vksav", "F7: nenhum save. Chega em Ulvana e aperta F5"},
        {"no file", "true", "F7: nenhum save. Chega em Ulvana e aperta F5"},
    };
    for (const auto& c : cases) {
        // remove_all, because the previous case may have left a folder or a pipe here; it also
        // accepts a missing name.
        fs::remove_all("saves/quick.vksav");
        ASSERT_EQ(std::system(c.make), 0) << c.name;
        // A pipe with a writer and a save's first bytes in it: reading it would block or read them.
        int writer = -1;
        if (fs::is_fifo("saves/quick.vksav")) {
            // Opened for reading and writing, so the open does not wait for a peer and the bytes
            // written stay in the pipe.
            writer = ::open("saves/quick.vksav", O_RDWR | O_NONBLOCK);
            ASSERT_GE(writer, 0);
            std::ifstream good("good.vksav", std::ios::binary);
            char head[64];
            good.read(head, sizeof head);
            ASSERT_EQ(::write(writer, head, sizeof head), 64);
        }
        // Makes the start of memory differ from the save, so a load that copied even its first
        // bytes would change the hash.
        for (std::size_t i = 0; i < 64; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), 0x22222222);
        const std::uint64_t before = memory_hash();
        // Replaces the message of the previous case, which often has the same text and would hide
        // a load that posted nothing.
        post_overlay_message("-");
        quick_load(rdram());
        EXPECT_EQ(overlay_message(), c.message) << c.name;
        EXPECT_EQ(memory_hash(), before) << c.name;
        if (writer >= 0) ::close(writer);
    }
}

// The two saves differ in their first 0x100 bytes, which is how the test tells which of them was
// loaded.
TEST_F(QuickSave, ADamagedSaveFallsBackToItsBackup) {
    quelvo::record_guest_thread(0x80200000, 0x80100000);
    quick_save(rdram());
    const std::vector<std::uint8_t> first = memory_;
    for (std::size_t i = 0; i < 0x100; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), 0x55555555);
    quick_save(rdram());  // the first save is now the backup
    const fs::path backup = folder_.path() / "saves" / "quick.vksav.bak";
    ASSERT_TRUE(fs::exists(backup));
    const struct {
        const char* name;
        const char* damage;
        const char* backup_damage;  // nullptr: the backup is whole
        const char* message;
    } cases[] = {
        {"a zeroed body", "dd if=/dev/zero of=saves/quick.vksav bs=4096 seek=1 count=16 conv=notrunc status=none",
         nullptr, nullptr},
        {"junk after it", "printf x >> saves/quick.vksav", nullptr, nullptr},
        {"cut short", "truncate -s -4096 saves/quick.vksav", nullptr, nullptr},
        {"gone", "rm saves/quick.vksav", nullptr, nullptr},
        {"both damaged", "printf x >> saves/quick.vksav", "printf x >> saves/quick.vksav.bak", "F7: save invalido"},
    };
    // Copies of both files, restored before each case so that damage does not carry over.
    ASSERT_EQ(std::system("cp saves/quick.vksav second.vksav && cp saves/quick.vksav.bak first.vksav"), 0);
    for (const auto& c : cases) {
        ASSERT_EQ(std::system("cp second.vksav saves/quick.vksav && cp first.vksav saves/quick.vksav.bak"), 0);
        ASSERT_EQ(std::system(c.damage), 0) << c.name;
        if (c.backup_damage) {
            ASSERT_EQ(std::system(c.backup_damage), 0) << c.name;
        }
        // A third pattern, unlike either save, so unchanged memory cannot pass for a loaded
        // backup.
        for (std::size_t i = 0; i < 0x100; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), 0x66666666);
        const std::uint64_t before = memory_hash();
        quick_load(rdram());
        if (c.message) {
            EXPECT_EQ(overlay_message(), c.message) << c.name;
            EXPECT_EQ(memory_hash(), before) << c.name;
        } else {
            // The message names the backup file, not the damaged one. The two blocks are the
            // thread record and its stack.
            EXPECT_EQ(overlay_message(), "F7 carregou " + backup.string() + " (mesmo processo, 2 blocos OS)") << c.name;
            EXPECT_EQ(std::memcmp(memory_.data(), first.data(), 0x100), 0) << c.name;
        }
    }
}

TEST_F(QuickSave, AFailedSaveRemovesWhatItWroteAside) {
    quick_save(rdram());
    const std::string previous = shell_output("xxhsum -H3 saves/quick.vksav");
    // Files may grow to 1 MiB only: the write of the new save fails part way, as on a full disk.
    const platform::testing::ChildResult child = platform::testing::run_in_child([&] {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write return an error that quick_save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        guest::write_u32_at(rdram(), 0, 0x77777777);
        quick_save(rdram());
        std::printf("%s\n", overlay_message().c_str());
    });
    EXPECT_EQ(child.out, "F5 falhou ao escrever o save\n");
    EXPECT_EQ(shell_output("xxhsum -H3 saves/quick.vksav"), previous);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("saves")) names.push_back(e.path().filename().string());
    // Neither a temporary file nor a backup may remain: a failed save must leave the folder as it
    // found it.
    EXPECT_EQ(names, std::vector<std::string>{"quick.vksav"});
}

// SetUp empties the registries and no thread is recorded here. Saving works without threads;
// loading refuses, because it has no live thread records to keep.
TEST_F(QuickSave, NoLiveThreadAbortsTheLoad) {
    quick_save(rdram());
    const std::uint64_t before = memory_hash();
    quick_load(rdram());
    EXPECT_EQ(overlay_message(), "F7 abortado: sem threads OS vivas para recoser");
    EXPECT_EQ(memory_hash(), before);
}

TEST_F(QuickSave, AVersionOneFileLoadsAsAnotherSession) {
    quelvo::record_guest_thread(0x80200000, 0x80100000);
    quick_save(rdram());
    ASSERT_EQ(std::system("cp saves/quick.vksav version3.vksav"), 0);
    const std::vector<std::uint8_t> saved = memory_;
    // Older files, without a hash: version 1 (a 16-byte header, no process id) and version 2.
    const struct {
        const char* rewrite;
        const char* session;
    } cases[] = {
        {"d[:4] + struct.pack('<I', 1) + d[8:16] + d[28:]", "(outra sessao, 2 blocos OS)"},
        {"d[:4] + struct.pack('<I', 2) + d[8:20] + d[28:]", "(mesmo processo, 2 blocos OS)"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(std::system(("python3 -c \"import struct; d=open('version3.vksav','rb').read(); "
                               "open('saves/quick.vksav','wb').write(" + std::string(c.rewrite) + ")\"").c_str()),
                  0);
        for (std::size_t i = 0; i < 0x100; i += 4) guest::write_u32_at(rdram(), static_cast<std::uint32_t>(i), 0x33333333);
        quick_load(rdram());
        EXPECT_NE(overlay_message().find(c.session), std::string::npos) << overlay_message();
        // The first 0x100 bytes hold no live record or stack, so they must come entirely from the
        // file.
        EXPECT_EQ(std::memcmp(memory_.data(), saved.data(), 0x100), 0) << c.rewrite;
    }
}

TEST_F(QuickSave, ASaveThatCannotBeWrittenKeepsThePreviousOne) {
    quick_save(rdram());
    const std::string previous = shell_output("xxhsum -H3 saves/quick.vksav");
    ASSERT_FALSE(previous.empty());
    guest::write_u32_at(rdram(), 0, 0x44444444);

    // The temporary name is a folder.
    fs::create_directory("saves/quick.vksav.temp");
    quick_save(rdram());
    EXPECT_EQ(overlay_message(), "F5 falhou: nao deu para criar saves/quick.vksav");
    EXPECT_EQ(shell_output("xxhsum -H3 saves/quick.vksav"), previous);
    // Removed so that the next save fails for its own reason, the missing folder, and not for this
    // one.
    fs::remove("saves/quick.vksav.temp");

    // "saves" is a file.
    fs::rename("saves", "kept");
    { std::ofstream("saves") << "x"; }
    quick_save(rdram());
    EXPECT_EQ(overlay_message(), "F5 falhou: nao deu para criar saves/quick.vksav");
    EXPECT_EQ(fs::file_size("saves"), 1u);
    // xxhsum prints the file's path beside the hash, so the folder name in the earlier output is
    // swapped before comparing.
    EXPECT_EQ(shell_output("xxhsum -H3 kept/quick.vksav"), std::string(previous).replace(previous.find("saves"), 5, "kept"));
}

TEST_F(QuickSave, ThePathPrefersTheWorkingFolderThenItsParent) {
    fs::create_directories("sub");
    fs::create_directories("saves");
    { std::ofstream("saves/quick.vksav") << "x"; }
    fs::current_path("sub");
    // "sub" has no save yet, so the parent's is chosen. Paths compare by their text, so the result
    // must be the full path with no ".." in it.
    EXPECT_EQ(quick_save_path(), folder_.path() / "saves" / "quick.vksav");
    fs::create_directories("saves");
    { std::ofstream("saves/quick.vksav") << "x"; }
    // Both folders now hold a save, and the working folder's wins.
    EXPECT_EQ(quick_save_path(), folder_.path() / "sub" / "saves" / "quick.vksav");
    fs::current_path(folder_.path());
}

}  // namespace
}  // namespace zovi::shell

namespace zovi::shell {
namespace {

// VORNAK2_AUTO_LOAD is read once per process: each case runs in a child.
TEST(AutoLoad, TheHundredAndEightiethFrameLoadsTheQuickSave) {
    const struct {
        const char* value;  // null: unset
        bool make_save;
        bool loop;  // "saves" is a symbolic link to itself: the existence check fails
        const char* line;
        bool loads;
    } cases[] = {
        {"1", true, false, "[save] F7 carregou ", true},
        {"yes", false, false, nullptr, false},
        {"0", true, false, nullptr, false},
        {nullptr, true, false, nullptr, false},
        {"1", false, true, "[save] auto load skipped: ", false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so one case's save or link cannot be seen by the next.
        ScratchFolder folder;
        const auto r = platform::testing::run_in_child([&] {
            if (c.value) setenv("VORNAK2_AUTO_LOAD", c.value, 1); else unsetenv("VORNAK2_AUTO_LOAD");
            std::vector<std::uint8_t> memory(0x01000000, 0);
            // Without a recorded thread the load would stop with the message about missing
            // threads.
            quelvo::record_guest_thread(0x80200000, 0x80100000);
            if (c.make_save) quick_save(memory.data());
            // A link that points to itself cannot be resolved, so looking up the save gives an
            // error rather than a plain "not found".
            if (c.loop) fs::create_directory_symlink("saves", "saves");
            for (int k = 0; k < 179; ++k) dispatch_overlay_actions(memory.data(), false);
            // Written to the same stream as the "[save]" lines, so its position in the captured
            // text separates the first 179 calls from the rest.
            std::fprintf(stderr, "-- 179 --\n");
            dispatch_overlay_actions(memory.data(), false);
            for (int k = 0; k < 50; ++k) dispatch_overlay_actions(memory.data(), false);
        });
        const std::string name = c.value ? c.value : "unset";
        // In the link case this also shows that the failed lookup does not end the process.
        EXPECT_EQ(r.exit_code, 0) << name << r.err;
        const std::size_t mark = r.err.find("-- 179 --\n");
        ASSERT_NE(mark, std::string::npos) << name;
        // If the text is absent, find returns npos, which is larger than mark, so cases that load
        // nothing pass too.
        EXPECT_EQ(r.err.find("F7 carregou") < mark, false) << name;  // nothing before the 180th call
        if (c.line != nullptr) {
            const std::size_t at = r.err.find(c.line);
            EXPECT_NE(at, std::string::npos) << name << r.err;
            EXPECT_GT(at, mark) << name;
            EXPECT_EQ(r.err.find(c.line, at + 1), std::string::npos) << name << ": once";
        }
        EXPECT_EQ(r.err.find("F7 carregou") != std::string::npos, c.loads) << name << r.err;
    }
}

}  // namespace
}  // namespace zovi::shell
