/*
 * Exercises ZipReader in two ways: against libarchive on archives that the zip tool and Python
 * write, and against fixed results on archives that build_zip assembles in memory. The first way
 * runs through expect_agrees_with_oracle, which opens an archive with both readers and compares
 * names and bytes. The second sets single fields to false values and checks which status comes
 * back, and that a failed read leaves the output empty. Structural damage must already fail at
 * opening, while a false size, CRC or method shows only when the member is read. The last tests
 * cover the caller's limits and the handling of duplicate names.
 */
#include "libzovi/src/zip/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <random>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"

namespace fs = std::filesystem;
using namespace zovi::zip;
using namespace zovi::zip::testing;

namespace {

// libarchive converts member names through the locale.
[[maybe_unused]] const bool kUtf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;

using Bytes = std::vector<std::uint8_t>;

// About one byte in seven is arbitrary and the rest are letters from 'a' to 'd', so the data
// compresses, but not down to almost nothing. std::mt19937 yields the same sequence for a seed on
// every platform, so a failure can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return out;
}

// What libarchive finds in an archive: regular members with their contents, and whether it could
// extract each.
struct OracleEntry {
    Bytes data;
    // When false, data may still hold the bytes that came out before the error, so it has to be
    // checked first.
    bool readable = false;
    bool directory = false;
};

// Keyed by name, so it fits only archives without duplicate names: a second member of the same
// name would append its bytes to the first one's entry. Directory order is lost as well.
std::map<std::string, OracleEntry> read_with_libarchive(const fs::path& path) {
    std::map<std::string, OracleEntry> result;
    archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a, &entry);
        // The end of the archive and a real error both stop the loop here without a failure. An
        // error shows up in the caller, as a count of members lower than that of ZipReader.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
        const char* name = archive_entry_pathname_utf8(entry);
        EXPECT_NE(name, nullptr);
        if (name == nullptr) break;
        OracleEntry& e = result[name];
        e.directory = archive_entry_filetype(entry) == AE_IFDIR;
        Bytes buffer(1 << 16);
        bool ok = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            e.data.insert(e.data.end(), buffer.begin(), buffer.begin() + n);
        }
        e.readable = ok;
    }
    archive_read_free(a);
    return result;
}

// Our reader and libarchive agree on every member of the archive: same names, and the same bytes
// for every member that both extract.
void expect_agrees_with_oracle(const fs::path& archive_path) {
    OpenError error;
    auto reader = ZipReader::open_file(archive_path, error);
    ASSERT_NE(reader, nullptr) << archive_path;
    auto oracle = read_with_libarchive(archive_path);
    // Counts members that both sides extracted. Skipped ones do not add to it, so an archive in
    // which everything was skipped fails at the end instead of passing unexamined.
    std::size_t compared = 0;
    ASSERT_EQ(reader->entries().size(), oracle.size()) << archive_path;
    for (const auto& entry : reader->entries()) {
        SCOPED_TRACE(entry.name);
        // libarchive turns backslashes in names into separators.
        std::string oracle_name = entry.name;
        // The exact name is tried first and changed only when missing: "back\slash.txt" is then
        // looked up as "back/slash.txt".
        if (!oracle.count(oracle_name)) std::replace(oracle_name.begin(), oracle_name.end(), '\\', '/');
        auto it = oracle.find(oracle_name);
        ASSERT_NE(it, oracle.end());
        Bytes ours;
        const ReadStatus status = reader->read(entry.name, ours);
        // An unsupported method is the one accepted reason not to extract; any other status fails
        // the test, even where libarchive could not read the member either.
        if (status == ReadStatus::Unsupported) continue;
        ASSERT_EQ(status, ReadStatus::Ok);
        if (!it->second.readable) continue;
        EXPECT_EQ(ours, it->second.data);
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// Each test gets its own temporary directory with a fresh source tree in src_. The zip tool runs
// inside that tree, so member names are relative to it, and the archives are placed beside it,
// where "-r ." does not pick them up.
class ZipToolArchives : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = dir_.path() / "src";
        fs::create_directories(src_ / "sub" / "deeper");
        // 300000 bytes, several times the 65536-byte buffer used with libarchive.
        big_ = random_bytes(300000, 1);
        write_file(src_ / "mod.json", std::string(R"({"id":"x"})"));
        write_file(src_ / "empty.txt", std::string());
        write_file(src_ / "sub" / "deeper" / "big.bin", big_);
        // Differs from the top-level mod.json in case and in folder, for the lookups that must not
        // match it.
        write_file(src_ / "sub" / "Mod.JSON", std::string("upper"));
    }
    // The output is named twice: args must contain "../" followed by name, because the returned
    // path is built from name alone. stdin_text feeds whatever the tool reads from standard input,
    // such as a comment or a member called "-".
    fs::path make(const std::string& name, std::vector<std::string> args, const std::string& stdin_text = {}) {
        fs::path out = dir_.path() / name;
        std::vector<std::string> argv = {"zip", "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(run_tool(argv, src_, stdin_text)) << name;
        return out;
    }
    TempDir dir_;
    fs::path src_;
    Bytes big_;
};

TEST_F(ZipToolArchives, EveryKindTheZipToolWritesReadsLikeLibarchive) {
    // The options choose, in order, default compression, no compression, forced Zip64 records,
    // bzip2, and no records for directories. ZipReader does not extract bzip2, so that archive
    // passes only through members the tool stored without it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"deflate.zip", {"-r", "../deflate.zip", "."}},
        {"stored.zip", {"-0", "-r", "../stored.zip", "."}},
        {"zip64.zip", {"-fz", "-r", "../zip64.zip", "."}},
        {"bzip2.zip", {"-Z", "bzip2", "-r", "../bzip2.zip", "."}},
        {"nodirs.zip", {"-D", "-r", "../nodirs.zip", "."}},
    };
    for (const auto& [name, args] : kinds) {
        SCOPED_TRACE(name);
        expect_agrees_with_oracle(make(name, args));
    }
}

TEST_F(ZipToolArchives, MembersAreFoundByTheirExactFullPath) {
    fs::path path = make("deflate.zip", {"-r", "../deflate.zip", "."});
    OpenError error;
    auto reader = ZipReader::open_file(path, error);
    ASSERT_NE(reader, nullptr);
    Bytes out;
    EXPECT_EQ(reader->read("sub/deeper/big.bin", out), ReadStatus::Ok);
    EXPECT_EQ(out, big_);
    // The last path component alone is not enough. Since out still holds the large file from the
    // read before, the check that follows also shows that a failed lookup clears it.
    EXPECT_EQ(reader->read("big.bin", out), ReadStatus::NotFound);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader->read("sub/mod.json", out), ReadStatus::NotFound);  // only sub/Mod.JSON exists
    EXPECT_EQ(reader->read("MOD.JSON", out), ReadStatus::NotFound);
    EXPECT_EQ(reader->read("empty.txt", out), ReadStatus::Ok);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(reader->find("sub/"));
    EXPECT_TRUE(reader->entries()[*reader->find("sub/")].is_directory());
    // A bzip2 member is listed but not extracted.
    fs::path bz = make("bzip2.zip", {"-Z", "bzip2", "../bzip2.zip", "sub/deeper/big.bin"});
    auto bz_reader = ZipReader::open_file(bz, error);
    ASSERT_NE(bz_reader, nullptr);
    ASSERT_TRUE(bz_reader->find("sub/deeper/big.bin"));
    // 12 is the Zip method number of bzip2; it stays visible in the entry although the data cannot
    // be extracted.
    EXPECT_EQ(bz_reader->entries()[*bz_reader->find("sub/deeper/big.bin")].method, 12);
    EXPECT_EQ(bz_reader->read("sub/deeper/big.bin", out), ReadStatus::Unsupported);
}

TEST_F(ZipToolArchives, CommentsAndStreamedMembers) {
    // An archive comment, read from standard input.
    fs::path commented = make("comment.zip", {"-z", "../comment.zip", "mod.json"}, "a comment\nwith PK\x05\x06 inside\n");
    // The comment contains the four signature bytes of an end record. A search from the end of the
    // file meets them before the real record, so a reader that took the first match would go
    // astray.
    expect_agrees_with_oracle(commented);
    // A member read from standard input ("-").
    std::string streamed_text(200000, 'q');
    fs::path streamed = make("streamed.zip", {"../streamed.zip", "-"}, streamed_text);
    expect_agrees_with_oracle(streamed);
    OpenError error;
    auto reader = ZipReader::open_file(streamed, error);
    ASSERT_NE(reader, nullptr);
    Bytes out;
    ASSERT_EQ(reader->read("-", out), ReadStatus::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), streamed_text);
    // Whole archive written to standard output: every member with a descriptor.
    fs::path to_stdout = dir_.path() / "stdout.zip";
    // The pipe through cat gives the tool an output it cannot seek in. It cannot go back to fill
    // in sizes and CRC in a local header, so it writes them after the data.
    ASSERT_TRUE(run_tool({"sh", "-c", "zip -q -r - . | cat > ../stdout.zip"}, src_));
    expect_agrees_with_oracle(to_stdout);
    reader = ZipReader::open_file(to_stdout, error);
    ASSERT_NE(reader, nullptr);
    for (const auto& entry : reader->entries()) {
        if (!entry.is_directory()) {
            // Bit 3, value 8, says that a data descriptor follows the member. Directories are left
            // out because they have no data to describe.
            EXPECT_TRUE(entry.flags & 8u) << entry.name;
        }
    }
}

TEST(ZipPythonArchives, OddNamesDirectoriesAndForcedZip64) {
    TempDir dir;
    const std::string script = R"PY(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("folder/", b"")
    z.writestr("folder/inner/", b"")
    z.writestr("folder/inner/file with spaces.txt", b"spaces")
    z.writestr("\u00fcn\u00efc\u00f6d\u00e9/\u65e5\u672c.txt", b"unicode")
    z.writestr("back\\slash.txt", b"backslash")
    z.writestr("../outside.txt", b"dots")
    z.writestr(zipfile.ZipInfo("deflated.bin"), b"x" * 100000, compress_type=zipfile.ZIP_DEFLATED)
    with z.open("forced64.bin", "w", force_zip64=True) as f:
        f.write(b"y" * 5000)
    z.writestr(zipfile.ZipInfo("lzma.bin"), b"z" * 1000, compress_type=zipfile.ZIP_LZMA)
)PY";
    write_file(dir.path() / "make.py", script);
    ASSERT_TRUE(run_tool({"python3", "make.py", "odd.zip"}, dir.path()));
    const fs::path path = dir.path() / "odd.zip";
    expect_agrees_with_oracle(path);

    OpenError error;
    auto reader = ZipReader::open_file(path, error);
    ASSERT_NE(reader, nullptr);
    // The accented name is split into several literals because a hex escape takes in every hex
    // digit after it: "\xaf" directly followed by "c" would be read as one escape.
    // "../outside.txt" must be found under exactly the name that is stored.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"folder/inner/file with spaces.txt", "spaces"},
        {"\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", "unicode"},
        {"back\\slash.txt", "backslash"},
        {"../outside.txt", "dots"},
        {"forced64.bin", std::string(5000, 'y')},
        {"deflated.bin", std::string(100000, 'x')},
    };
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        Bytes out;
        ASSERT_EQ(reader->read(name, out), ReadStatus::Ok);
        EXPECT_EQ(std::string(out.begin(), out.end()), text);
    }
    EXPECT_TRUE(reader->entries()[*reader->find("folder/")].is_directory());
    Bytes out;
    // Members that can be read stay readable next to one that cannot; only the LZMA member reports
    // the missing method.
    EXPECT_EQ(reader->read("lzma.bin", out), ReadStatus::Unsupported);
}

TEST(ZipBuiltArchives, ZstdMembersDecodeAndLibarchiveAgrees) {
    TempDir dir;
    const Bytes payload = random_bytes(123457, 2);
    const Bytes archive = build_zip({{.name = "tex/a.dds", .data = payload, .method = kMethodZstd},
                                     {.name = "tex/b.dds", .data = bytes_of("small"), .method = kMethodZstd},
                                     {.name = "plain.txt", .data = bytes_of("plain"), .method = kMethodDeflate}});
    OpenError error;
    auto reader = ZipReader::open_memory(archive, error);
    ASSERT_NE(reader, nullptr);
    Bytes out;
    ASSERT_EQ(reader->read("tex/a.dds", out), ReadStatus::Ok);
    EXPECT_EQ(out, payload);
    // libarchive builds without zstd support in zip readers skip the comparison of those members.
    write_file(dir.path() / "z.zip", archive);
    // plain.txt is deflated, so at least one member is compared even where libarchive cannot
    // extract the zstd ones.
    expect_agrees_with_oracle(dir.path() / "z.zip");
}

TEST(ZipBuiltArchives, DamagedOrHostileArchivesAreRefusedWithoutLargeAllocations) {
    const Bytes payload = random_bytes(5000, 3);
    struct Case {
        const char* what;
        BuildMember member;
        ReadStatus expected;
    };
    // The payload is 5000 bytes, so 4999 and 5001 miss by one on either side. Deflate expands at
    // most about 1032 to 1, and some 5000 compressed bytes can never yield 100 MiB; that makes the
    // claim Corrupt, while the two absurd sizes exceed the limit and give TooLarge. 0xFFFFFFF0
    // stays below 0xFFFFFFFF, the value that would point to a Zip64 field.
    const std::vector<Case> cases = {
        {"absurd declared size", {.name = "m", .data = payload, .method = kMethodDeflate, .declared_size = 0xFFFFFFF0u}, ReadStatus::TooLarge},
        {"absurd Zip64 size", {.name = "m", .data = payload, .method = kMethodStored, .declared_size = std::uint64_t{1} << 62, .zip64 = true}, ReadStatus::TooLarge},
        {"more than deflate can expand to", {.name = "m", .data = payload, .method = kMethodDeflate, .declared_size = 100u << 20}, ReadStatus::Corrupt},
        {"size one short of the data", {.name = "m", .data = payload, .method = kMethodDeflate, .declared_size = 4999}, ReadStatus::Corrupt},
        {"size one past the data", {.name = "m", .data = payload, .method = kMethodZstd, .declared_size = 5001}, ReadStatus::Corrupt},
        {"stored size mismatch", {.name = "m", .data = payload, .method = kMethodStored, .declared_size = 4000}, ReadStatus::Corrupt},
        {"wrong crc", {.name = "m", .data = payload, .method = kMethodDeflate, .declared_crc = 0x12345678u}, ReadStatus::Corrupt},
        {"encrypted", {.name = "m", .data = payload, .method = kMethodStored, .flags = 1}, ReadStatus::Unsupported},
        {"unknown method", {.name = "m", .data = payload, .method = 99}, ReadStatus::Unsupported},
        {"Zip64 sizes", {.name = "m", .data = payload, .method = kMethodDeflate, .zip64 = true}, ReadStatus::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes archive = build_zip({c.member});
        OpenError error;
        auto reader = ZipReader::open_memory(archive, error);
        // Each of these archives has a sound directory, so opening succeeds and the fault is
        // reported by the read.
        ASSERT_NE(reader, nullptr);
        // Starts out filled, so that the check for an empty result proves the read cleared it.
        Bytes out{1, 2, 3};
        EXPECT_EQ(reader->read("m", out), c.expected);
        if (c.expected == ReadStatus::Ok)
            EXPECT_EQ(out, payload);
        else
            EXPECT_TRUE(out.empty());
    }
    // The cap is the caller's.
    const Bytes archive = build_zip({{.name = "m", .data = payload, .method = kMethodDeflate}});
    OpenError error;
    auto reader = ZipReader::open_memory(archive, error);
    Bytes out;
    // The limit is inclusive: a member of 5000 bytes is refused at 4999 and read at 5000.
    EXPECT_EQ(reader->read("m", out, 4999), ReadStatus::TooLarge);
    EXPECT_EQ(reader->read("m", out, 5000), ReadStatus::Ok);
}

TEST(ZipBuiltArchives, BrokenDirectoriesFailToOpen) {
    const Bytes good = build_zip({{.name = "a", .data = bytes_of("aaaa")}, {.name = "b", .data = bytes_of("bb")}}, "note");
    // Overwrites four bytes of a copy of the valid archive, lowest byte first as Zip stores
    // numbers: 0x7FFFFFF0 becomes F0 FF FF 7F. The position is counted back from the end of the
    // archive.
    auto patched = [&](std::size_t at_from_end, std::uint32_t value) {
        Bytes b = good;
        const std::size_t pos = b.size() - at_from_end;
        for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    // An end record has 22 fixed bytes, and "note" adds 4, so it starts 26 bytes from the end.
    // Subtracting a field's offset within the record gives the field's distance from the end: the
    // directory offset at 16 lies 10 bytes from it.
    const std::size_t eocd = 22 + 4;  // from the end, comment included
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Cutting 10 bytes removes the comment and the last 6 bytes of the record, which hold the
    // directory offset and the comment length. The patch at offset 8 covers two 16-bit counts at
    // once: this disk's stays 2 and the total becomes 65535.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"shorter than an end record", Bytes(21, 0)},
        {"no end record", Bytes(4096, 'x')},
        {"truncated before the end record", Bytes(good.begin(), good.end() - 10)},
        {"directory offset past the end", patched(eocd - 16, 0x7FFFFFF0u)},
        {"directory size past the end", patched(eocd - 12, 0x7FFFFFF0u)},
        {"entry count larger than the directory", patched(eocd - 8, 0xFFFF0000u | 2u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set to None first, so that InvalidArchive can only come from the call.
        OpenError error = OpenError::None;
        EXPECT_EQ(ZipReader::open_memory(c.bytes, error), nullptr);
        EXPECT_EQ(error, OpenError::InvalidArchive);
    }
    OpenError error;
    // The unpatched archive must open, or the cases above could be failing for some other reason
    // than their damage.
    EXPECT_NE(ZipReader::open_memory(good, error), nullptr);
    EXPECT_EQ(error, OpenError::None);
    EXPECT_EQ(ZipReader::open_file("/nonexistent/archive.zip", error), nullptr);
    EXPECT_EQ(error, OpenError::FileError);
}

TEST(ZipBuiltArchives, TheFirstOfTwoMembersWithOneNameIsRead) {
    const Bytes archive = build_zip({{.name = "dup", .data = bytes_of("first")}, {.name = "dup", .data = bytes_of("second")}});
    OpenError error;
    auto reader = ZipReader::open_memory(archive, error);
    ASSERT_NE(reader, nullptr);
    Bytes out;
    ASSERT_EQ(reader->read("dup", out), ReadStatus::Ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), "first");
    // Both records stay listed; without the option to refuse duplicates, the second is merely not
    // the one a lookup by name returns.
    EXPECT_EQ(reader->entries().size(), 2u);
}

}  // namespace

namespace {

TEST(ZipBuiltArchives, ZstdMembersAreSizedByTheirOwnFrameBeforeMemoryIsSetAside) {
    const Bytes payload = random_bytes(4000, 4);
    struct Case {
        const char* what;
        std::uint64_t declared;
    };
    // 512 MiB from a few hundred bytes passes what zstd can expand to; a frame that states its
    // own size must state the declared one.
    const std::vector<Case> cases = {{"512 MiB declared", std::uint64_t{512} << 20}, {"frame says fewer", 4096}, {"frame says more", 3999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes archive = build_zip({{.name = "m", .data = payload, .method = kMethodZstd, .declared_size = c.declared}});
        OpenError error;
        auto reader = ZipReader::open_memory(archive, error);
        ASSERT_NE(reader, nullptr);
        Bytes out;
        EXPECT_EQ(reader->read("m", out), ReadStatus::Corrupt);
        // Capacity and not size is checked: a vector that was enlarged and then cleared would be
        // empty yet keep its memory.
        EXPECT_EQ(out.capacity(), 0u);
    }
}

TEST(ZipBuiltArchives, TheOutputBudgetCoversAllReadsTogether) {
    const Bytes archive = build_zip({{.name = "a", .data = Bytes(600, 'a'), .method = kMethodDeflate},
                                     {.name = "b", .data = Bytes(500, 'b')}});
    OpenError error;
    auto reader = ZipReader::open_memory(archive, error);
    ASSERT_NE(reader, nullptr);
    // No budget applies until one is set, which the empty optional expresses.
    EXPECT_FALSE(reader->output_budget_left());
    reader->set_output_budget(1000);
    Bytes out;
    EXPECT_EQ(reader->read("a", out), ReadStatus::Ok);
    EXPECT_EQ(*reader->output_budget_left(), 400u);
    // The 500 bytes of "b" would fit the full budget of 1000, but only 400 remain after the 600 of
    // "a". A refused read is not charged, so 400 are still left at the end.
    EXPECT_EQ(reader->read("b", out), ReadStatus::TooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(reader->read("a", out), ReadStatus::TooLarge);  // reading a member again counts again
    EXPECT_EQ(*reader->output_budget_left(), 400u);
}

TEST(ZipBuiltArchives, DuplicateNamesAreRefusedWhenAsked) {
    const Bytes archive = build_zip({{.name = "dup", .data = bytes_of("first")}, {.name = "dup", .data = bytes_of("second")}});
    OpenError error;
    std::string reason;
    EXPECT_EQ(ZipReader::open_memory(archive, error, reason, {.refuse_duplicate_names = true}), nullptr);
    EXPECT_EQ(error, OpenError::InvalidArchive);
    EXPECT_EQ(reason, "two members named \"dup\"");
    // The same bytes open without the option. reason still holds the message of the failed call at
    // this point, so its being empty afterwards shows that a successful open clears it.
    EXPECT_NE(ZipReader::open_memory(archive, error, reason), nullptr);
    EXPECT_TRUE(reason.empty());
}

}  // namespace
