/*
 * Tests that reading a mod gives the same answers whether its files sit in a folder or in an
 * archive. The fixture writes one small file tree, packs it with real command-line tools, and
 * passes each resulting handle through one shared set of checks. The remaining tests build awkward
 * input by hand: members that cannot be extracted, files that are not archives, and folder entries
 * that are not plain files. Throughout, a read reports absence through its bool flag, since an
 * empty result alone could also be an empty file.
 */
#include "libzovi/src/mods/file_handle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/zip/tests/tool_runner.h"
#include "libzovi/src/zip/tests/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using namespace zovi::zip::testing;
using Bytes = std::vector<std::uint8_t>;

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

// One mod's files, made both as a folder and as packages by the real archive tools.
class ModPackages : public ::testing::Test {
protected:
    void SetUp() override {
        // The mod gets its own subfolder so that packages and scripts written to the temporary
        // directory never end up among the mod's files.
        folder_ = dir_.path() / "folder_mod";
        fs::create_directories(folder_ / "sub");
        write_file(folder_ / "mod.json", std::string("{\"id\":\"a\"}"));
        write_file(folder_ / "Thumb.PNG", std::string("upper"));
        write_file(folder_ / "sub" / "data.bin", std::string("nested"));
        // An empty file and a missing one both read as no bytes; this file checks that the exists
        // flag tells them apart.
        write_file(folder_ / "empty.bin", std::string());
        write_file(folder_ / "big.bin", std::string(100000, 'b'));
    }
    // Runs zip from inside the mod folder with "." as input, so member names are relative to the
    // mod root, as in "sub/data.bin". The output goes to the parent directory, which keeps the
    // archive from being packed into itself. Extra options must come before the archive name. A
    // failed tool run is recorded as a test failure, but the path is still returned.
    fs::path zip_tool_package(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"zip", "-q", "-r"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((fs::path("..") / name).string());
        argv.push_back(".");
        EXPECT_TRUE(run_tool(argv, folder_));
        return dir_.path() / name;
    }
    TempDir dir_;
    fs::path folder_;
};

// The same questions asked of a folder and of packages must get the same answers.
void expect_mod_files(ModFileHandle& handle) {
    bool exists = false;
    EXPECT_EQ(text_of(handle.read_file("mod.json", exists)), "{\"id\":\"a\"}");
    EXPECT_TRUE(exists);
    EXPECT_EQ(text_of(handle.read_file("sub/data.bin", exists)), "nested");
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.read_file("empty.bin", exists).empty());
    EXPECT_TRUE(exists);
    EXPECT_EQ(handle.read_file("big.bin", exists).size(), 100000u);
    // Names are exact: letter case and the folder part count.
    for (const char* absent : {"MOD.json", "thumb.png", "data.bin", "sub/DATA.bin", "missing.txt"}) {
        SCOPED_TRACE(absent);
        // Set to true before each read, so a handle that leaves the flag untouched for an absent
        // name fails the next check.
        exists = true;
        EXPECT_TRUE(handle.read_file(absent, exists).empty());
        EXPECT_FALSE(exists);
        EXPECT_FALSE(handle.file_exists(absent));
    }
    EXPECT_TRUE(handle.file_exists("Thumb.PNG"));
    EXPECT_TRUE(handle.file_exists("sub/data.bin"));
}

TEST_F(ModPackages, FoldersAndPackagesOfEveryToolReadAlike) {
    if (!tools_available()) GTEST_SKIP() << "the archive tools are Linux programs, absent under Windows";
    LooseModFileHandle loose(folder_);
    expect_mod_files(loose);
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"deflated.zvk", {}}, {"stored.zvk", {"-0"}}, {"zip64.qvz", {"-fz"}}}) {
        SCOPED_TRACE(name);
        // Starts at a value other than Good, so the check below passes only if the constructor has
        // written its result.
        ModOpenError error = ModOpenError::NoManifest;
        ZipModFileHandle zipped(zip_tool_package(name, args), error);
        ASSERT_EQ(error, ModOpenError::Good);
        expect_mod_files(zipped);
    }
    // Python's zipfile, read from memory.
    write_file(dir_.path() / "make.py", std::string(R"PY(
import zipfile, os, sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk(sys.argv[2]):
        for d in dirs:
            z.write(os.path.join(root, d), os.path.relpath(os.path.join(root, d), sys.argv[2]) + "/")
        for f in files:
            z.write(os.path.join(root, f), os.path.relpath(os.path.join(root, f), sys.argv[2]))
)PY"));
    ASSERT_TRUE(run_tool({"python3", "make.py", "py.zvk", folder_.string()}, dir_.path()));
    const Bytes bytes = read_file(dir_.path() / "py.zvk");
    ModOpenError error = ModOpenError::NoManifest;
    // The bytes are declared before the handle and so outlive it, which matters because a span
    // does not own what it points to.
    ZipModFileHandle in_memory(std::span<const std::uint8_t>(bytes), error);
    ASSERT_EQ(error, ModOpenError::Good);
    expect_mod_files(in_memory);
    // The script adds folder entries whose names end in a slash. Lookup is by the exact member
    // name, so "sub/" is found and "sub" is not.
    EXPECT_FALSE(in_memory.file_exists("sub"));
    EXPECT_TRUE(in_memory.file_exists("sub/"));
}

TEST_F(ModPackages, MembersThatCannotBeExtractedAreAbsentButListed) {
    if (!tools_available()) GTEST_SKIP() << "the archive tools are Linux programs, absent under Windows";
    ModOpenError error;
    // Opening succeeds although a member uses a compression method that cannot be read; the
    // failure shows only when that member is read.
    ZipModFileHandle bz(zip_tool_package("bzip2.zvk", {"-Z", "bzip2"}), error);
    ASSERT_EQ(error, ModOpenError::Good);
    bool exists = true;
    EXPECT_TRUE(bz.read_file("big.bin", exists).empty());
    EXPECT_FALSE(exists);
    EXPECT_TRUE(bz.file_exists("big.bin"));

    // A declared size far beyond what a mod file may be is refused before anything is allocated.
    const Bytes hostile = build_zip({{.name = "mod.json", .data = bytes_of("{}"), .method = 8, .declared_size = 0xFFFFFFF0u},
                                     {.name = "huge", .data = bytes_of("x"), .zip64 = true}});
    ZipModFileHandle sized(std::span<const std::uint8_t>(hostile), error);
    ASSERT_EQ(error, ModOpenError::Good);
    EXPECT_TRUE(sized.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    EXPECT_TRUE(sized.file_exists("mod.json"));
}

TEST_F(ModPackages, OpeningErrors) {
    ModOpenError error = ModOpenError::Good;
    ZipModFileHandle missing(dir_.path() / "none.zvk", error);
    EXPECT_EQ(error, ModOpenError::FileError);
    write_file(dir_.path() / "empty.zvk", std::string());
    ZipModFileHandle empty(dir_.path() / "empty.zvk", error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    write_file(dir_.path() / "text.zvk", std::string("this is not an archive, just some text"));
    ZipModFileHandle text(dir_.path() / "text.zvk", error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    // One byte less than the 22 bytes of the smallest possible zip, a lone end of central
    // directory record.
    const Bytes short_bytes(21, 0);
    ZipModFileHandle short_memory(std::span<const std::uint8_t>(short_bytes), error);
    EXPECT_EQ(error, ModOpenError::InvalidZip);
    bool exists = true;
    // A handle whose opening failed can still be asked for files and answers that they are absent.
    EXPECT_TRUE(short_memory.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
}

TEST_F(ModPackages, FolderFilesThatAreNotRegularFilesAreAbsent) {
    fs::path root = dir_.path() / "odd";
    fs::create_directories(root / "mod.json");  // a folder where the manifest should be
    // The link target lies outside the mod folder, and the read of link.txt below still returns
    // its text.
    write_file(dir_.path() / "outside.txt", std::string("linked"));
    std::error_code linked;
    // The overload with an error code lets a system that forbids links skip the test instead of
    // throwing. Once this link has worked, the next one uses the throwing form.
    fs::create_symlink(dir_.path() / "outside.txt", root / "link.txt", linked);
    if (linked) GTEST_SKIP() << "no symbolic links can be made here (" << linked.message() << ")";
    fs::create_symlink(dir_.path() / "nowhere", root / "dangling.txt");
    // Larger than any mod file may be; sparse, so it takes no room.
    {
        // The temporary stream closes at the end of this statement, so the byte is on disk before
        // the file is resized to one byte over the limit.
        std::ofstream(root / "huge.bin").put('x');
        fs::resize_file(root / "huge.bin", kMaxModFileSize + 1);
    }
    LooseModFileHandle handle(root);
    bool exists = true;
    EXPECT_TRUE(handle.read_file("mod.json", exists).empty());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(handle.file_exists("mod.json"));
    EXPECT_EQ(text_of(handle.read_file("link.txt", exists)), "linked");
    EXPECT_TRUE(exists);
    EXPECT_TRUE(handle.read_file("dangling.txt", exists).empty());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(handle.file_exists("dangling.txt"));
    EXPECT_TRUE(handle.read_file("huge.bin", exists).empty());
    EXPECT_FALSE(exists);
}

}  // namespace
