// Pack file systems: zip packs made by the zip tool and by the test archive builder against
// libarchive's extraction, the name rules of zip packs, and folder packs confined to their root.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <thread>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"
#include "renderer/textures/file_system.h"

namespace Zaph {
namespace {

namespace fs = std::filesystem;
using zovi::zip::testing::BuildMember;
using zovi::zip::testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Checks the zip and folder file systems by writing packs with known bytes into a temporary
// directory, opening them and comparing names, sizes and loaded contents. Contents come from a
// seeded pattern, so an expected file can be computed again instead of stored. For archives made
// by the zip tool, libarchive serves as the independent reader to compare with; archives with odd
// names, methods or wrong declared values come from the test builder. The remaining tests cover
// damaged archives, concurrent loads and paths that try to leave a folder pack.
Bytes patterned(size_t size, uint8_t seed) {
    Bytes b(size);
    // The i >> 5 term keeps the pattern from repeating every 256 bytes: with seed 1 it starts 1,
    // 8, 15, and byte 256 is 9 instead of 1 again.
    for (size_t i = 0; i < size; i++) b[i] = uint8_t(seed + i * 7 + (i >> 5));
    return b;
}

void writeBytes(const fs::path &path, const Bytes &bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are flushed before
    // anything opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

std::map<std::string, Bytes> libarchiveFiles(const fs::path &path) {
    std::map<std::string, Bytes> files;
    archive *a = archive_read_new();
    // The seekable reader goes by the archive's central directory at its end instead of scanning
    // the members from the front.
    archive_read_support_format_zip_seekable(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK);
    archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // Recursive zip archives also hold entries for the folders, which the file systems under
        // test do not list.
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        Bytes data, buffer(1 << 16);
        // A negative count, a read error, ends the loop just as the end of the member does; the
        // data then stays short and the comparison can show it.
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer.data(), buffer.size())) > 0) data.insert(data.end(), buffer.begin(), buffer.begin() + n);
        files[archive_entry_pathname_utf8(entry)] = data;
    }
    archive_read_free(a);
    return files;
}

std::map<std::string, Bytes> loadAll(FileSystem &fileSystem) {
    std::map<std::string, Bytes> files;
    for (auto it = fileSystem.begin(); it != fileSystem.end(); ++it) {
        const std::string name = *it;
        Bytes data(fileSystem.getSize(name));
        // The buffer has exactly the reported size, so a size reported too small makes the load
        // fail.
        EXPECT_TRUE(fileSystem.load(name, data.data(), data.size())) << name;
        EXPECT_TRUE(files.emplace(name, data).second) << "visited twice: " << name;
    }
    return files;
}

TEST(FileSystemZip, ZipToolArchivesEqualLibarchive) {
    TempDir dir;
    const fs::path content = dir.path() / "content";
    writeBytes(content / "a.png", patterned(3000, 1));
    // Larger than the 65536-byte buffer in libarchiveFiles, so that loop needs more than one read
    // for it.
    writeBytes(content / "Tex" / "b.dds", patterned(70000, 2));
    writeBytes(content / "Tex" / "deep" / "c.png", Bytes(5000, 0));
    writeBytes(content / "empty.bin", {});
    // Level 0 stores the members as they are and level 9 compresses them, so both ways of reading
    // are covered.
    for (const char *level : {"-0", "-9"}) {
        const fs::path archive = dir.path() / (std::string("pack") + level + ".qvz");
        ASSERT_TRUE(zovi::zip::testing::run_tool({"zip", "-q", "-r", level, archive.string(), "."}, content));
        auto zip = FileSystemZip::create(archive, "");
        ASSERT_NE(zip, nullptr);
        const auto expected = libarchiveFiles(archive);
        // Four files, the empty one included; this also guards against two empty maps comparing
        // equal.
        EXPECT_EQ(expected.size(), 4u);
        EXPECT_EQ(loadAll(*zip), expected) << level;
        // The base folder exposes only its own files, as the root.
        auto tex = FileSystemZip::create(archive, "Tex");
        ASSERT_NE(tex, nullptr);
        const auto files = loadAll(*tex);
        EXPECT_EQ(files.size(), 2u);
        EXPECT_EQ(files.at("deep/c.png"), expected.at("Tex/deep/c.png"));
        EXPECT_FALSE(tex->exists("a.png"));
    }
}

// Counts this process's open descriptors through Linux's /proc. The iteration's own descriptor is
// counted too, but in every call alike, so differences between two calls are right.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const fs::directory_entry &e : fs::directory_iterator("/proc/self/fd")) n++;
    return n;
}

// The archive is mapped, not held open as a stream, and members load from several threads at
// once (as the stream threads load them), each equal to what the zip tool stored.
TEST(FileSystemZip, MembersLoadFromTheMappingOnSeveralThreadsAtOnce) {
    TempDir dir;
    const fs::path content = dir.path() / "content";
    std::map<std::string, Bytes> expected;
    for (int i = 0; i < 12; i++) {
        const std::string name = "t" + std::to_string(i) + (i % 2 ? ".png" : ".dds");
        expected[name] = patterned(20000 + 1000 * size_t(i), uint8_t(i));
        writeBytes(content / name, expected[name]);
    }
    const fs::path archive = dir.path() / "pack.qvz";
    ASSERT_TRUE(zovi::zip::testing::run_tool({"zip", "-q", "-r", "-6", archive.string(), "."}, content));
    const size_t before = openDescriptors();
    auto zip = FileSystemZip::create(archive, "");
    ASSERT_NE(zip, nullptr);
    // An equal count shows that opening the pack left no descriptor behind.
    EXPECT_EQ(openDescriptors(), before);
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; round++) {
                for (const auto &[name, bytes] : expected) {
                    Bytes out(zip->getSize(name));
                    // Each thread adds only to its own element, so the counters need no lock. The
                    // results are checked after the join rather than inside the threads.
                    good[size_t(t)] += zip->load(name, out.data(), out.size()) && out == bytes;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Three rounds over twelve members give 36 good loads for each of the four threads.
    EXPECT_EQ(good, std::vector<int>(4, 3 * 12));
}

TEST(FileSystemZip, NamesMethodsAndCapacities) {
    TempDir dir;
    const Bytes hundred = patterned(100, 9);
    std::vector<BuildMember> members;
    // The last value is the zip method: 0 stored, 8 deflate, 12 bzip2, 93 Zstandard.
    members.push_back({"Tex\\a.png", hundred, 8});
    members.push_back({"dup.png", patterned(10, 1), 0});
    members.push_back({"dup.png", patterned(20, 2), 93});
    members.push_back({"bz.png", patterned(30, 3), 12});
    members.push_back({"folder/", {}, 0});
    BuildMember shortZstd{"short.png", patterned(90, 4), 93};
    // Declares 100 bytes for content of 90, so the load must notice that the data ends early.
    shortZstd.declared_size = 100;
    members.push_back(shortZstd);
    BuildMember badCrc{"crc.png", patterned(50, 5), 8};
    badCrc.declared_crc = 1234;
    members.push_back(badCrc);
    const fs::path archive = dir.path() / "built.qvz";
    writeBytes(archive, zovi::zip::testing::build_zip(members));

    auto zip = FileSystemZip::create(archive, "");
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->exists("Tex/a.png"));
    // Backslashes in stored names become slashes, and the stored spelling itself is not found.
    EXPECT_FALSE(zip->exists("Tex\\a.png"));
    // A member with a method the pack cannot read is left out entirely, rather than listed and
    // failing later.
    EXPECT_FALSE(zip->exists("bz.png"));
    EXPECT_FALSE(zip->exists("folder/"));
    Bytes out(200, 0xEE);
    // One byte less than the member's 100 is refused; a larger buffer is accepted, and the 0xEE
    // check below shows that nothing is written past the content.
    EXPECT_FALSE(zip->load("Tex/a.png", out.data(), 99));
    EXPECT_TRUE(zip->load("Tex/a.png", out.data(), 200));
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), out.begin()));
    EXPECT_EQ(out[100], 0xEE);
    // The later of two members named alike wins.
    EXPECT_EQ(zip->getSize("dup.png"), 20u);
    Bytes dup(20);
    EXPECT_TRUE(zip->load("dup.png", dup.data(), dup.size()));
    EXPECT_EQ(dup, patterned(20, 2));
    EXPECT_FALSE(zip->load("short.png", out.data(), out.size()));
    EXPECT_FALSE(zip->load("crc.png", out.data(), out.size()));
    EXPECT_FALSE(zip->load("missing.png", out.data(), out.size()));
    // A missing member and an empty one both report size 0, so only exists tells them apart.
    EXPECT_EQ(zip->getSize("missing.png"), 0u);
    // Zip names are compared as text, so the dots are not resolved, unlike in a folder pack.
    EXPECT_EQ(zip->makeCanonical("x/../y.png"), "x/../y.png");
    std::set<std::string> names;
    for (auto it = zip->begin(); it != zip->end(); ++it) names.insert(*it);
    // Four names from seven members: the duplicates count once, and the bzip2 member and the
    // folder are absent. The two damaged members are listed, since their faults show only on
    // loading.
    EXPECT_EQ(names, (std::set<std::string>{"Tex/a.png", "dup.png", "short.png", "crc.png"}));

    auto based = FileSystemZip::create(archive, "Tex");
    ASSERT_NE(based, nullptr);
    // The base folder is matched after the backslash is converted, as this member was stored with
    // one.
    EXPECT_TRUE(based->exists("a.png"));
    EXPECT_FALSE(based->exists("dup.png"));
}

TEST(FileSystemZip, EmptyCutAndMissingArchives) {
    TempDir dir;
    const fs::path empty = dir.path() / "empty.qvz";
    writeBytes(empty, zovi::zip::testing::build_zip({}));
    auto zip = FileSystemZip::create(empty, "");
    // An archive without members is a valid, empty pack; only the missing file below gives null.
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->begin() == zip->end());
    EXPECT_EQ(FileSystemZip::create(dir.path() / "missing.qvz", ""), nullptr);

    // Every cut of an archive is refused or loads nothing wrong; none reads outside the file.
    const Bytes whole = zovi::zip::testing::build_zip({{"a.png", patterned(4000, 1), 8}, {"b.png", patterned(300, 2), 93}});
    // Starts with an empty file and grows in steps of 37 bytes, so the cuts fall at many places in
    // the data and the directory.
    for (size_t cut = 0; cut < whole.size(); cut += 37) {
        const fs::path path = dir.path() / "cut.qvz";
        writeBytes(path, Bytes(whole.begin(), whole.begin() + cut));
        // The pack lives only inside this statement, so its mapping is gone before the next round
        // rewrites the same file.
        if (auto cutZip = FileSystemZip::create(path, "")) {
            for (const char *name : {"a.png", "b.png"}) {
                Bytes out(cutZip->getSize(name));
                if (cutZip->load(name, out.data(), out.size())) {
                    EXPECT_EQ(out, patterned(out.size(), name[0] == 'a' ? 1 : 2));
                }
            }
        }
    }
}

TEST(FileSystemDirectory, CanonicalPathsAndTheRootsBounds) {
    TempDir dir;
    const fs::path root = dir.path() / "pack";
    writeBytes(root / "y.dds", patterned(64, 1));
    writeBytes(root / "x" / "z.png", patterned(10, 2));
    writeBytes(dir.path() / "secret.png", patterned(8, 3));
    fs::create_directories(root / "emptydir");
    // The link lies inside the pack but its target does not, so checking the name alone would not
    // catch it.
    fs::create_symlink(dir.path() / "secret.png", root / "link.png");
    auto folder = FileSystemDirectory::create(root);
    EXPECT_EQ(folder->makeCanonical("x/../y.dds"), "y.dds");
    // A missing path inside the root keeps its canonical form, while one that leaves the root
    // gives an empty string, as checked below.
    EXPECT_EQ(folder->makeCanonical("x/missing.png"), "x/missing.png");
    EXPECT_FALSE(folder->exists("x/missing.png"));
    EXPECT_TRUE(folder->exists("y.dds"));
    EXPECT_FALSE(folder->exists(""));
    EXPECT_EQ(folder->getSize("y.dds"), 64u);
    Bytes out(100, 0xAA);
    EXPECT_TRUE(folder->load("x/z.png", out.data(), out.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), patterned(10, 2));
    EXPECT_EQ(out[10], 0xAA);
    // A link staying inside is followed; a form found after a missing component is looked up anew.
    fs::create_symlink("x/z.png", root / "inner.png");
    EXPECT_EQ(folder->makeCanonical("inner.png"), "x/z.png");
    EXPECT_TRUE(folder->exists("x/z.png"));
    EXPECT_EQ(folder->getSize("inner.png"), 10u);
    // The missing folder is cancelled by the dots after it, so the path still leads to the
    // existing file.
    EXPECT_EQ(folder->makeCanonical("gone/../y.dds"), "y.dds");
    EXPECT_TRUE(folder->exists("y.dds"));
    EXPECT_EQ(folder->makeCanonical("x/absent.png"), "x/absent.png");
    EXPECT_FALSE(folder->exists("x/absent.png"));
    // Paths that leave the root, absolute paths and links pointing out are missing.
    for (const std::string &outside : {std::string("../secret.png"), std::string("x/../../secret.png"),
                                       (dir.path() / "secret.png").string(), std::string("link.png")}) {
        EXPECT_FALSE(folder->exists(outside)) << outside;
        EXPECT_EQ(folder->getSize(outside), 0u) << outside;
        EXPECT_FALSE(folder->load(outside, out.data(), out.size())) << outside;
        EXPECT_EQ(folder->makeCanonical(outside), "") << outside;
    }
    std::set<std::string> names;
    for (auto it = folder->begin(); it != folder->end(); ++it) names.insert(*it);
    // Neither link is listed, though inner.png can be opened by name, and the empty folder adds
    // nothing.
    EXPECT_EQ(names, (std::set<std::string>{"y.dds", "x/z.png"}));

    fs::create_directories(dir.path() / "nothing");
    auto empty = FileSystemDirectory::create(dir.path() / "nothing");
    EXPECT_TRUE(empty->begin() == empty->end());
    auto missing = FileSystemDirectory::create(dir.path() / "absent");
    // Creating a pack on a missing folder succeeds, unlike for a zip; the error comes only when
    // the listing begins.
    EXPECT_THROW(missing->begin(), fs::filesystem_error);
}

TEST(FileSystemDirectory, UTF8NamesWithoutTheLocale) {
    TempDir dir;
    // Has two-byte and three-byte UTF-8 characters, in the folder's name as well as the file's.
    // The listing must return the same bytes.
    const std::string name = "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.png";
    writeBytes(dir.path() / pathFromUTF8(name), patterned(5, 1));
    auto folder = FileSystemDirectory::create(dir.path());
    EXPECT_TRUE(folder->exists(name));
    std::vector<std::string> names;
    for (auto it = folder->begin(); it != folder->end(); ++it) names.push_back(*it);
    EXPECT_EQ(names, std::vector<std::string>{name});
}

} // namespace
} // namespace Zaph
