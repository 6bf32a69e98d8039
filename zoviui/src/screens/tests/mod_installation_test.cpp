/*
 * Runs the mod installer on real archives in a temporary folder and compares its messages, the
 * file contents and the full listing of the mods folder with exact expectations.
 * begin_mod_installation stages each file beside its target under a ".new" name and records the
 * result in a ModInstallation, which then goes either to finish_mod_installation, to be moved into
 * place, or to cancel_mod_installation, to be removed. The later tests interrupt that sequence, by
 * killing a child process or by making a chosen file system call fail, and check that package and
 * library stay at one common version. They also check that the next install clears up whatever was
 * left.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/screens/mod_installation.h"
#include "zoviui/src/screens/tests/fault_fs.h"

namespace zoviui {
namespace {
namespace fs = std::filesystem;

// Returns what the command printed to standard output. The exit status is dropped, so callers
// judge a command by its output or by the file it was to make.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Read in binary, so archives compare byte for byte. A file that cannot be opened gives an empty
// string, which is why the expected contents in these tests are not empty.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so a command started next sees the
// whole text.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Id and version go into the JSON as they are, so they must not hold quotes or backslashes.
std::string manifest(const std::string& id, const std::string& version) {
    return "{\"game_id\":\"vornak2\",\"id\":\"" + id + "\",\"display_name\":\"Mod " + id + "\",\"version\":\"" +
           version + "\",\"authors\":[\"Tester\"],\"minimum_zovi_version\":\"0.1.0\"}";
}

// Keeps three folders apart: mods_ is the installer's target, src_ holds the archives to install
// and work_ the scratch files used to make them. Because of that split, listing() shows only what
// the installer did or what a test put there on purpose.
class ModInstallationTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(testing::TempDir()) / (std::string("mod_installation") + "_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        mods_ = root_ / "mods";
        src_ = root_ / "src";
        work_ = root_ / "work";
        fs::create_directories(mods_);
        fs::create_directories(src_);
        fs::create_directories(work_);
    }
    void TearDown() override {
        // With an error code the removal cannot throw, so a folder that resists does not end the
        // test run.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A zip made by the zip tool from files (name -> content) in a scratch folder.
    fs::path zip_of(const std::string& archive, const std::map<std::string, std::string>& files,
                    const std::string& flags = "") {
        const fs::path dir = work_ / (archive + ".d");
        fs::remove_all(dir);
        std::string names;
        for (const auto& [name, text] : files) {
            write_text(dir / name, text);
            names += " '" + name + "'";
        }
        const fs::path out = src_ / archive;
        fs::create_directories(out.parent_path());
        // The zip tool adds to an archive that exists, keeping its other members, so the old one
        // goes first. Tests do build the same name twice, with a different version.
        fs::remove(out);
        // Run inside the scratch folder so that entries are stored under their relative names.
        // They are in the map's sorted order, not in the order the test wrote them.
        run("cd '" + dir.string() + "' && zip -q -X " + flags + " '" + out.string() + "'" + names);
        return out;
    }
    fs::path package(const std::string& archive, const std::string& id, const std::string& version) {
        // The payload names id and version, so two versions of a package differ in more than their
        // manifest.
        return zip_of(archive, {{"mod.json", manifest(id, version)}, {"data.bin", "payload of " + id + version}});
    }
    // A zip made by python3's zipfile with the entries' raw names.
    fs::path raw_zip(const std::string& archive, const std::vector<std::pair<std::string, fs::path>>& members) {
        // Python stores names such as "../A.zvk" or "/A.zvk" as given, and members keep the order
        // of the list. Tests need both: names that must be refused, and a library placed after two
        // packages.
        const fs::path out = src_ / archive;
        std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
        // Argument 1 is the output, so the first member takes arguments 2 (name) and 3 (file), the
        // second 4 and 5. Passing names as arguments spares quoting them inside the script.
        int i = 2;
        std::string args;
        for (const auto& [name, file] : members) {
            script += "z.writestr(sys.argv[" + std::to_string(i) + "],open(sys.argv[" + std::to_string(i + 1) +
                      "],'rb').read())\n";
            i += 2;
            args += " '" + name + "' '" + file.string() + "'";
        }
        script += "z.close()\n";
        write_text(work_ / "make.py", script);
        run("python3 '" + (work_ / "make.py").string() + "' '" + out.string() + "'" + args);
        return out;
    }
    std::set<std::string> listing() const {
        std::set<std::string> names;
        // Paths are relative to the mods folder and a folder ends in "/": a blocker gives
        // "A.zvk.old/" and "A.zvk.old/x". Leftovers at any depth therefore show up in a
        // comparison.
        for (const auto& e : fs::recursive_directory_iterator(mods_))
            names.insert(fs::relative(e.path(), mods_).generic_string() + (e.is_directory() ? "/" : ""));
        return names;
    }
    std::vector<std::string> install(const std::list<fs::path>& files, ModInstallation& inst) {
        // Only stages. The caller still has to finish or cancel with the same inst, as nothing is
        // moved to its final name here.
        begin_mod_installation(files, inst, mods_);
        return {inst.errors.begin(), inst.errors.end()};
    }

    fs::path root_, mods_, src_, work_;
};

// Every case stages its files, expects exactly the listed messages, cancels, and then wants the
// folder's listing to be what it was before.
TEST_F(ModInstallationTest, StagingMessagesLeaveTheFolderAsItWas) {
    const fs::path good = package("Good.zvk", "good", "1.0.0");
    write_text(src_ / "junk.zip", "not a zip at all");
    write_text(src_ / "native.dll", "MZ");
    const fs::path broken = zip_of("Broken.zvk", {{"mod.json", "{\"id\": "}});
    const fs::path nomod = zip_of("Plain.zvk", {{"readme.txt", "hello"}});
    const fs::path libonly = zip_of("libs.zip", {{"native.dll", "MZ"}, {"readme.txt", "r"}});
    const fs::path encrypted_pkg = package("Enc.zvk", "enc", "1.0.0");
    // The package itself is plain and only the outer zip is encrypted, so the failure comes from
    // extracting the entry, not from reading the package.
    const fs::path encrypted = zip_of("enc.zip", {{"Enc.zvk", read_text(encrypted_pkg)}}, "-P secret");
    const fs::path badinner = zip_of("badinner.zip", {{"Bad.zvk", "garbage"}});
    // Reason 2 is registered for the id "known" at version 1.0.0, the version packaged next. The
    // expected message takes its text from the same number, so the two must change together.
    zovi::mods::get_mod_context().add_known_issue("known", {2, {1, 0, 0, {}}});
    const fs::path known = package("Known.zvk", "known", "1.0.0");
    // The upper-case extension is not taken for a package: the expected message is the one for a
    // plain zip without mods, while Plain.zvk, with similar content, is reported as not being a
    // mod.
    const fs::path upper = zip_of("MOD.ZVK", {{"readme.txt", "r"}});
    // The mods folder has no "sub", and the entry is refused with a write error. The listing check
    // also shows that no such folder is left behind.
    const fs::path sub = zip_of("sub.zip", {{"sub/A.zvk", read_text(good)}});
    // Gives the folder some content, so that "as it was" means more than "empty".
    write_text(mods_ / "Existing.zvk", "old");

    struct Case {
        std::list<fs::path> files;
        std::vector<std::string> errors;
    };
    const std::string dll_text =
        "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP "
        "file(s) directly.";
    // The first case pairs a good package with a loose library: the one message is about the
    // library, and cancel must leave no trace of the good package either.
    const std::vector<Case> cases = {
        {{good, src_ / "native.dll"}, {dll_text}},
        {{src_ / "junk.zip"}, {"junk.zip is not a valid zip or mod."}},
        {{broken}, {broken.string() + " is not a mod."}},
        {{nomod}, {nomod.string() + " is not a mod."}},
        {{libonly}, {"No mods found in libs.zip."}},
        {{encrypted}, {"Failed to install enc.zip to mod directory."}},
        {{badinner}, {"Invalid mod (Bad.zvk) in badinner.zip."}},
        {{known}, {"Ignoring Known.zvk for installation. " + zovi::mods::get_known_issue_reason_text(2)}},
        {{upper}, {"No mods found in MOD.ZVK."}},
        {{sub}, {"Unable to write to mod directory."}},
    };
    for (const auto& c : cases) {
        const auto before = listing();
        ModInstallation inst;
        EXPECT_EQ(install(c.files, inst), c.errors) << c.files.front();
        cancel_mod_installation(inst);
        EXPECT_EQ(listing(), before) << c.files.front();
    }
}

// Both copies would be staged under the same name, so the second is refused while the first stays
// in the list. Cancelling then removes the first one too.
TEST_F(ModInstallationTest, SamePackageTwiceFailsTheSecondCopy) {
    const fs::path good = package("Good.zvk", "good", "1.0.0");
    ModInstallation inst;
    EXPECT_EQ(install({good, good}, inst), std::vector<std::string>{"Unable to install Good.zvk to mod directory."});
    ASSERT_EQ(inst.mods.size(), 1u);
    cancel_mod_installation(inst);
    EXPECT_TRUE(listing().empty());
}

TEST_F(ModInstallationTest, LibrariesBelongToTheFirstPackage) {
    const fs::path a = package("A.zvk", "a", "1.0.0");
    const fs::path b = package("B.zvk", "b", "2.0.0");
    // The order matters: the library comes after B, yet is expected with A, the first package. Its
    // bytes are simply those of the A package, as this test only compares them after the copy.
    const fs::path bundle = raw_zip("bundle.zip", {{"A.zvk", a}, {"B.zvk", b}, {"native.dll", a}});
    ModInstallation inst;
    EXPECT_TRUE(install({bundle}, inst).empty());
    ASSERT_EQ(inst.mods.size(), 2u);
    EXPECT_EQ(inst.mods.front().mod_id, "a");
    // extra_files holds the final path, not the staged "native.dll.new".
    EXPECT_EQ(inst.mods.front().extra_files, std::list<fs::path>{mods_ / "native.dll"});
    EXPECT_TRUE(inst.mods.back().extra_files.empty());
    EXPECT_EQ(inst.mods.back().version.major, 2);
    std::vector<std::string> errors;
    // After the commit each file is compared with what unzip prints for the same entry, so the
    // expected bytes come from an independent reader.
    finish_mod_installation(inst, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "B.zvk", "native.dll"}));
    for (const char* name : {"A.zvk", "B.zvk", "native.dll"})
        EXPECT_EQ(read_text(mods_ / name), run("unzip -p '" + bundle.string() + "' " + name)) << name;
}

TEST_F(ModInstallationTest, UnsafeEntryNamesAreSkipped) {
    const fs::path a = package("A.zvk", "a", "1.0.0");
    // One name for each refused form: a parent folder, a drive letter, a parent folder with a
    // backslash, an absolute path, and a name of 1104 characters. Each is skipped rather than
    // reported, which leaves the archive without mods.
    for (const std::string& name : std::vector<std::string>{"../A.zvk", "C:/A.zvk", "..\\A.zvk", "/A.zvk",
                                                             std::string(1100, 'n') + ".zvk"}) {
        const fs::path bad = raw_zip("bad.zip", {{name, a}});
        ModInstallation inst;
        EXPECT_EQ(install({bad}, inst), std::vector<std::string>{"No mods found in bad.zip."}) << name.substr(0, 20);
        EXPECT_TRUE(listing().empty());
        // "../A.zvk" would be staged one level above the mods folder, where listing() does not
        // look, so that place is checked directly.
        EXPECT_TRUE(!fs::exists(root_ / "A.zvk.new"));
    }
    // A folder in a name is allowed. "a/../b.zvk" is refused although it would end up inside the
    // target, so a ".." part is enough to fail, and so is an empty name.
    EXPECT_TRUE(is_safe_entry_name("sub/A.zvk"));
    EXPECT_FALSE(is_safe_entry_name("a/../b.zvk"));
    EXPECT_FALSE(is_safe_entry_name(""));
}

// A texture pack has no mod manifest here: its id is the file name without the extension ("Hd").
// Its version is 0 when the pack is given directly and -1 when it comes out of a plain zip.
TEST_F(ModInstallationTest, TexturePackVersions) {
    const fs::path pack = zip_of("Hd.qvz", {{"ZAPH.JSON", "{}"}, {"t.png", "x"}});
    ModInstallation inst;
    EXPECT_TRUE(install({pack}, inst).empty());
    ASSERT_EQ(inst.mods.size(), 1u);
    EXPECT_EQ(inst.mods.front().mod_id, "Hd");
    EXPECT_EQ(inst.mods.front().version.major, 0);
    EXPECT_EQ(inst.mods.front().version.patch, 0);
    cancel_mod_installation(inst);
    const fs::path inside = raw_zip("packs.zip", {{"Hd.qvz", pack}});
    // The same inst is used again after the cancel, and its single mod shows that the first
    // round's entry is gone.
    EXPECT_TRUE(install({inside}, inst).empty());
    ASSERT_EQ(inst.mods.size(), 1u);
    EXPECT_EQ(inst.mods.front().version.major, -1);
    EXPECT_EQ(inst.mods.front().version.patch, -1);
    cancel_mod_installation(inst);
    EXPECT_TRUE(listing().empty());
}

TEST_F(ModInstallationTest, HugeDeclaredMemberFailsWithNothingLeft) {
    // A stored member whose local and central records claim 4 GiB that the archive cannot hold.
    const fs::path a = package("A.zvk", "a", "1.0.0");
    const fs::path archive = raw_zip("huge.zip", {{"A.zvk", a}});
    // Offsets 22 and 24 are the uncompressed-size fields of a local and a central zip record.
    // 0xFFFFFFF0 is 16 bytes short of 4 GiB and stays below 0xFFFFFFFF, the value that would point
    // to a zip64 field instead.
    const std::string script =
        "import sys,struct\nb=bytearray(open(sys.argv[1],'rb').read())\n"
        "def patch(sig,off):\n  i=b.find(sig)\n  b[i+off:i+off+4]=struct.pack('<I',0xFFFFFFF0)\n"
        "patch(b'PK\\x03\\x04',22)\npatch(b'PK\\x01\\x02',24)\nopen(sys.argv[1],'wb').write(b)\n";
    write_text(work_ / "huge.py", script);
    run("python3 '" + (work_ / "huge.py").string() + "' '" + archive.string() + "'");
    ModInstallation inst;
    const auto errors = install({archive}, inst);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to install huge.zip to mod directory.");
    EXPECT_TRUE(listing().empty());
}

// Bytes this process has handed to write calls so far.
std::uint64_t bytes_written() {
    // The file is a list of pairs such as "wchar: 4096". That counter grows with every write call,
    // whether or not the bytes have reached the disk, so nothing needs flushing before it is read.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

TEST_F(ModInstallationTest, AZipBombIsRefusedBeforeItIsWritten) {
    // 256 MiB of zeros packed into about 256 KB, as a package inside a plain zip.
    const std::string script =
        "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
        "with z.open('bomb.zvk','w',force_zip64=True) as f:\n"
        "  for i in range(256): f.write(bytes(1<<20))\nz.close()\n";
    write_text(work_ / "bomb.py", script);
    const fs::path archive = src_ / "bomb.zip";
    run("python3 '" + (work_ / "bomb.py").string() + "' '" + archive.string() + "'");
    // Makes sure the case is what it claims to be: under 1 MiB on disk for 256 blocks of 1 MiB,
    // 268435456 bytes, once unpacked.
    ASSERT_LT(fs::file_size(archive), 1u << 20);
    // Read after the archive has been made, so that only the install falls between the two
    // readings.
    const std::uint64_t before = bytes_written();
    ModInstallation inst;
    EXPECT_EQ(install({archive}, inst), std::vector<std::string>{"Failed to install bomb.zip to mod directory."});
    // The limit of 1 MiB leaves room for small files such as a journal, but an installer that
    // noticed the size only while or after unpacking would go far past it.
    EXPECT_LT(bytes_written() - before, std::uint64_t{1} << 20);
    EXPECT_TRUE(listing().empty());
}

TEST_F(ModInstallationTest, CommitReplacesAndLeavesNoOld) {
    const fs::path v1 = package("A.zvk", "a", "1.0.0");
    ModInstallation inst;
    EXPECT_TRUE(install({v1}, inst).empty());
    std::vector<std::string> errors;
    finish_mod_installation(inst, errors);
    // The same path as v1, whose archive is replaced here. The installed copy of 1.0.0 is
    // untouched by that, so the next install finds a file to replace.
    const fs::path v2 = package("A.zvk", "a", "1.1.0");
    EXPECT_TRUE(install({v2}, inst).empty());
    ASSERT_EQ(inst.mods.size(), 1u);
    // Already known after staging, before anything is moved, which lets a caller ask about
    // overwriting first.
    EXPECT_TRUE(inst.mods.front().replaces_existing);
    finish_mod_installation(inst, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(listing(), std::set<std::string>{"A.zvk"});
    EXPECT_EQ(read_text(mods_ / "A.zvk"), read_text(v2));
}

TEST_F(ModInstallationTest, FailedCommitKeepsTheOldFiles) {
    // A non-empty folder where the safety copy goes: the old package stays in place.
    write_text(mods_ / "A.zvk", "old package");
    write_text(mods_ / "A.zvk.old" / "x", "blocker");
    const fs::path v2 = package("A.zvk", "a", "1.1.0");
    ModInstallation inst;
    EXPECT_TRUE(install({v2}, inst).empty());
    std::vector<std::string> errors;
    finish_mod_installation(inst, errors);
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename A.zvk."});
    EXPECT_EQ(read_text(mods_ / "A.zvk"), "old package");
    EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "A.zvk.old/", "A.zvk.old/x"}));
    // Clears the first blocker, so that the library is the only obstacle in the second half.
    fs::remove_all(mods_ / "A.zvk.old");

    // A library that cannot be moved in: the mod keeps its old package and library.
    write_text(mods_ / "native.dll", "old library");
    const fs::path a = package("A.zvk", "a", "2.0.0");
    const fs::path bundle = raw_zip("bundle.zip", {{"A.zvk", a}, {"native.dll", a}});
    EXPECT_TRUE(install({bundle}, inst).empty());
    // Swapped after staging has succeeded, so the fault can only strike during the commit: a
    // folder cannot be renamed over the file native.dll.
    fs::remove(mods_ / "native.dll.new");
    fs::create_directories(mods_ / "native.dll.new" / "blocker");
    finish_mod_installation(inst, errors);
    // errors still holds the message of the first half when it is passed in, so a match with this
    // single message shows that finish_mod_installation starts the list afresh.
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename native.dll."});
    // The package's own staged copy was fine, yet it must not stay installed without its library:
    // the mod is replaced as a whole or not at all.
    EXPECT_EQ(read_text(mods_ / "A.zvk"), "old package");
    EXPECT_EQ(read_text(mods_ / "native.dll"), "old library");
    EXPECT_FALSE(fs::exists(mods_ / "A.zvk.new"));
    EXPECT_FALSE(fs::exists(mods_ / "A.zvk.old"));
    EXPECT_FALSE(fs::exists(mods_ / "native.dll.old"));
}

TEST_F(ModInstallationTest, KilledCommitsLeaveAWholePackage) {
    // The payloads differ in content and length, so a file mixed from both versions equals neither
    // text.
    const fs::path v1 = zip_of("v1/A.zvk", {{"mod.json", manifest("a", "1.0.0")}, {"data.bin", std::string(200000, '1')}});
    const fs::path v2 = zip_of("v2/A.zvk", {{"mod.json", manifest("a", "2.0.0")}, {"data.bin", std::string(300000, '2')}});
    const std::string text1 = read_text(v1), text2 = read_text(v2);
    // One whole package first, so each kill below lands on a replacement however loaded the
    // machine is (a child killed before its first commit would otherwise prove nothing).
    {
        ModInstallation first;
        ASSERT_TRUE(install({v1}, first).empty());
        std::vector<std::string> errors;
        finish_mod_installation(first, errors);
        ASSERT_TRUE(errors.empty());
    }
    // A fixed seed repeats the same delays in each run; where in a commit the kill lands still
    // depends on the machine.
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child swaps the versions without end, v1 for even i and v2 for odd, and never
            // returns into the test framework. Only the kill below ends it.
            for (int i = 0;; ++i) {
                ModInstallation inst;
                begin_mod_installation({i % 2 ? v2 : v1}, inst, mods_);
                std::vector<std::string> errors;
                finish_mod_installation(inst, errors);
            }
        }
        // Between 20 and just under 100 milliseconds, so the kills fall at different points of the
        // loop.
        usleep(20000 + random() % 80000);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing changes the folder while it is
        // read.
        waitpid(child, &status, 0);
        if (!fs::exists(mods_ / "A.zvk")) continue;  // killed between the commit's renames
        const std::string now = read_text(mods_ / "A.zvk");
        EXPECT_TRUE(now == text1 || now == text2) << round;
        EXPECT_NE(run("unzip -tq '" + (mods_ / "A.zvk").string() + "'").find("No errors"), std::string::npos) << round;
    }
    EXPECT_TRUE(fs::exists(mods_ / "A.zvk"));
    // Whatever the kills left, the next install goes through.
    ModInstallation inst;
    EXPECT_TRUE(install({v2}, inst).empty());
    std::vector<std::string> errors;
    finish_mod_installation(inst, errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(read_text(mods_ / "A.zvk"), text2);
    // One name in the listing: no staged copy, safety copy or journal of the killed processes is
    // left.
    EXPECT_EQ(listing(), std::set<std::string>{"A.zvk"});
}

// A package with a library, in two versions, installed over each other on a file system without
// hard links.
class BundleTest : public ModInstallationTest {
protected:
    void SetUp() override {
        ModInstallationTest::SetUp();
        // Turned on after the base set-up, so that every install of these tests has to do without
        // hard links.
        faultfs::refuse_hard_links(true);
        for (int v = 1; v <= 2; ++v) {
            const std::string tag = std::to_string(v);
            const fs::path a = zip_of("v" + tag + "/A.zvk", {{"mod.json", manifest("a", tag + ".0.0")}});
            write_text(work_ / ("native" + tag), "library " + tag);
            // Indexed by version, with slot 0 of both arrays unused. The package differs by its
            // manifest and the library by its text ("library 1", "library 2"), so installed() can
            // tell the two apart.
            bundles_[v] = raw_zip("bundle" + tag + ".zip", {{"A.zvk", a}, {"native.dll", work_ / ("native" + tag)}});
            packages_[v] = read_text(a);
        }
    }
    void TearDown() override {
        // Disarmed before the base class removes the folder, as that removal could otherwise be
        // the call that is made to fail.
        faultfs::arm(0, false);
        faultfs::refuse_hard_links(false);
        ModInstallationTest::TearDown();
    }
    // Stages and commits in one go. When staging fails it returns at once, neither finishing nor
    // cancelling, so what was staged by then is left for the next install to repair.
    std::vector<std::string> install_bundle(int v) {
        ModInstallation inst;
        std::vector<std::string> errors = install({bundles_[v]}, inst);
        if (!errors.empty()) return errors;
        finish_mod_installation(inst, errors);
        return errors;
    }
    // The version both files are at, 0 when they differ or are damaged.
    int installed() const {
        // Both files must match the same v: package 2 beside library 1 matches neither round and
        // gives 0.
        for (int v = 1; v <= 2; ++v)
            if (read_text(mods_ / "A.zvk") == packages_[v] && read_text(mods_ / "native.dll") == "library " + std::to_string(v))
                return v;
        return 0;
    }
    fs::path bundles_[3];
    std::string packages_[3];
};

TEST_F(BundleTest, OverwritingWorksWithoutHardLinks) {
    EXPECT_TRUE(install_bundle(1).empty());
    EXPECT_EQ(install_bundle(2), std::vector<std::string>{});
    EXPECT_EQ(installed(), 2);
    EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "native.dll"}));
    std::vector<std::string> errors;
    write_text(mods_ / "B.qvz.new", "staged");
    write_text(mods_ / "B.qvz", "installed");
    // Called on its own, without a ModInstallation: it takes the final path, finds the staged file
    // under that name plus ".new", and leaves no safety copy of the file it replaced.
    commit_staged_file(mods_ / "B.qvz", errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(read_text(mods_ / "B.qvz"), "staged");
    EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "B.qvz", "native.dll"}));
}

// The repair touches only what the installer's own journals name: the staged copies of an
// install that never finished go, and a ".new" or ".old" file that no journal names (the
// player's, in any folder) stays as it is. Installs after it go through.
TEST_F(BundleTest, LeftoversAreRepairedBeforeAnInstall) {
    EXPECT_TRUE(install_bundle(1).empty());
    const std::string v1 = packages_[1];
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // written into the mods folder ("-" deletes)
        std::map<std::string, std::string> after;  // the folder once repaired (folders end in '/')
    } cases[] = {
        {"a staged copy from an interrupted staging", {{".staging", "0 A.zvk\n0 native.dll\n"}, {"A.zvk.new", "partial"}},
         {{"A.zvk", v1}, {"native.dll", "library 1"}}},
        {"staged copies in a folder, and a player's file beside them",
         {{".staging", "0 sub/B.qvz\n0 sub/C.zvk\n"}, {"sub/B.qvz.new", "partial"}, {"sub/C.zvk.new", "whole"},
          {"sub/Mine.zvk.old", "mine"}},
         {{"A.zvk", v1}, {"native.dll", "library 1"}, {"sub/", ""}, {"sub/Mine.zvk.old", "mine"}}},
        {"a half-written staging journal", {{".staging.tmp", "0 A.z"}}, {{"A.zvk", v1}, {"native.dll", "library 1"}}},
        {"a player's file that looks staged", {{"A.zvk.new", "mine"}},
         {{"A.zvk", v1}, {"A.zvk.new", "mine"}, {"native.dll", "library 1"}}},
        {"a player's safety copy whose file is missing", {{"A.zvk", "-"}, {"A.zvk.old", v1}},
         {{"A.zvk.old", v1}, {"native.dll", "library 1"}}},
        {"a player's safety copy beside its file", {{"native.dll.old", "stale"}},
         {{"A.zvk", v1}, {"native.dll", "library 1"}, {"native.dll.old", "stale"}}},
        {"player's files in a folder", {{"sub/Other.zvk.new", "x"}, {"sub/Lib.dll.old", "y"}},
         {{"A.zvk", v1}, {"native.dll", "library 1"}, {"sub/", ""}, {"sub/Lib.dll.old", "y"}, {"sub/Other.zvk.new", "x"}}},
        {"a half-written journal", {{"A.zvk.commit.tmp", "1 A."}}, {{"A.zvk", v1}, {"native.dll", "library 1"}}},
        {"a journal naming a file outside the folder",
         {{"C.zvk.commit", "0 ../outside.zvk\n"}},
         {{"A.zvk", v1}, {"C.zvk.commit", "0 ../outside.zvk\n"}, {"native.dll", "library 1"}}},
        {"a staging journal naming a file outside the folder", {{".staging", "0 ../outside.zvk\n"}},
         {{".staging", "0 ../outside.zvk\n"}, {"A.zvk", v1}, {"native.dll", "library 1"}}},
    };
    for (const Case& c : cases) {
        // Lies beside the mods folder, exactly where "../outside.zvk" plus ".new" leads. A repair
        // that followed such a journal would delete it.
        write_text(root_ / "outside.zvk.new", "not ours");
        for (const auto& [name, text] : c.files) {
            if (text == "-") fs::remove(mods_ / name);
            else write_text(mods_ / name, text);
        }
        ModInstallation inst;
        // With no files to install, the call comes down to the repair, so the listing afterwards
        // is the work of the repair alone.
        begin_mod_installation({}, inst, mods_);
        std::set<std::string> names;
        for (const auto& [name, text] : c.after) {
            names.insert(name);
            if (name.back() != '/') EXPECT_EQ(read_text(mods_ / name), text) << c.name << ": " << name;
        }
        // The contents were compared above; this also catches names that should have gone or
        // should not have appeared.
        EXPECT_EQ(listing(), names) << c.name;
        EXPECT_EQ(read_text(root_ / "outside.zvk.new"), "not ours") << c.name;
        // Journals that name a file outside the folder are left in place by the repair, so they
        // are removed by hand, together with "sub", before the installs below.
        fs::remove(mods_ / "C.zvk.commit");
        fs::remove(mods_ / ".staging");
        fs::remove_all(mods_ / "sub");
        // Installing 2 and then 1 brings every case back to version 1, the state the next one
        // starts from. It also replaces files the case left under the installer's own names, such
        // as "A.zvk.new", so the final listing holds just the two files.
        EXPECT_EQ(install_bundle(2), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(install_bundle(1), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "native.dll"})) << c.name;
    }
}

TEST_F(BundleTest, AKillAtAnyStepLeavesOneWholeVersion) {
    // Each round ends the installing process at one more folder-changing call, until a round
    // runs through; the next install repairs the folder first.
    EXPECT_TRUE(install_bundle(1).empty());
    int round = 1;
    for (;; ++round) {
        // A bound for the loop, in case no round ever runs through.
        ASSERT_LT(round, 200);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Armed in the child only: the fork has its own memory, so the parent's repair and
            // checks run undisturbed.
            faultfs::arm(round, true);
            const bool ok = install_bundle(2).empty();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << round;
        const int code = WEXITSTATUS(status);
        // 0 is an install that ran through and 9 a process ended by the armed call. 1 would mean
        // that the install reported errors of its own, which is not accepted here.
        ASSERT_TRUE(code == 0 || code == 9) << round;
        ModInstallation inst;
        // Staging starts with the repair, so what is seen next is the folder after the repair but
        // before the commit. Either version may be there, depending on how far the child got, but
        // both files must share it.
        EXPECT_TRUE(install({bundles_[1]}, inst).empty()) << round;
        EXPECT_NE(installed(), 0) << round;
        // The installed pair, the two staged copies and their journal, and nothing else: whatever
        // the killed child left has been cleared by now.
        EXPECT_EQ(listing(), (std::set<std::string>{".staging", "A.zvk", "A.zvk.new", "native.dll", "native.dll.new"})) << round;
        std::vector<std::string> errors;
        finish_mod_installation(inst, errors);
        EXPECT_TRUE(errors.empty()) << round;
        // Back at version 1, so the next child again has a real replacement to do.
        EXPECT_EQ(installed(), 1) << round;
        if (code == 0) break;
    }
    // At least five rounds ended early. If the armed calls were not counted at all, the first
    // round would run through and the test would prove nothing.
    EXPECT_GT(round, 5);
}

TEST_F(BundleTest, AFailureAtAnyStepLeavesOneWholeVersion) {
    EXPECT_TRUE(install_bundle(1).empty());
    int round = 1;
    for (;; ++round) {
        ASSERT_LT(round, 200);
        // Unlike the kill test, the chosen call only reports a failure and the process goes on, so
        // the installer's own handling of the error is what is tested.
        faultfs::arm(round, false);
        const std::vector<std::string> errors = install_bundle(2);
        // Read before the counter is disarmed. Fewer calls than the round's number means that the
        // fault never struck, so every call of an install has had its turn.
        const bool struck = faultfs::calls() >= round;
        faultfs::arm(0, false);
        const int now = installed();
        EXPECT_NE(now, 0) << round;
        if (!errors.empty()) {
            // A reported error must mean that nothing was replaced. Without one, the check above
            // only asks for a whole version, as a failure may strike a step that the install can
            // do without.
            EXPECT_EQ(now, 1) << round;
            EXPECT_EQ(errors.size(), 1u) << round;
            // A failed rename of the commit or of the staging journal (for a library, whose file
            // then cannot be made, the archive's message).
            EXPECT_TRUE(errors[0].rfind("Unable to ", 0) == 0 || errors[0] == "Failed to install bundle2.zip to mod directory.")
                << round << ": " << errors[0];
        }
        // No cancel or clean-up comes in between: the next install has to cope with what the
        // failed one left, and restores version 1 for the following round.
        EXPECT_TRUE(install_bundle(1).empty()) << round;
        EXPECT_EQ(installed(), 1) << round;
        EXPECT_EQ(listing(), (std::set<std::string>{"A.zvk", "native.dll"})) << round;
        if (!struck) break;
    }
    EXPECT_GT(round, 5);
}

TEST_F(ModInstallationTest, LinksNameTheInstalledVersion) {
    const fs::path v1 = package("A.zvk", "a", "1.0.0");
    fs::copy_file(v1, mods_ / "A.zvk");
    // The game and the folder are set before the scan, which then finds the 1.0.0 package that
    // get_installed_mod reports further down.
    zovi::mods::get_mod_context().register_game("vornak2");
    zovi::mods::set_mods_folder_path(mods_);
    zovi::mods::scan_mods();
    ScreenLinks links;
    fill_mod_installation_links(links);
    const fs::path v2 = package("A.zvk", "a", "1.1.0");
    std::list<std::string> errors;
    std::list<ScreenLinks::StagedMod> staged;
    links.begin_mod_installation({v2}, errors, staged);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(staged.front().replaces_existing);
    EXPECT_EQ(staged.front().version, "1.1.0");
    // The staged file's final name is the key to the installed mod, so old and new version can be
    // put side by side before anything is replaced.
    auto installed = links.get_installed_mod(staged.front().mod_file);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->display_name + " (" + installed->version + " -> " + staged.front().version + ")",
              "Mod a (1.0.0 -> 1.1.0)");
    // The order of a confirmed overwrite: stage, look up the installed version, clear the list,
    // and only then commit.
    links.clear_mod_list();
    std::vector<std::string> commit_errors;
    links.finish_mod_installation(commit_errors);
    EXPECT_TRUE(commit_errors.empty());
    EXPECT_EQ(read_text(mods_ / "A.zvk"), read_text(v2));
    EXPECT_EQ(listing(), std::set<std::string>{"A.zvk"});
    // A broken file: its message, and cancel leaves nothing.
    write_text(src_ / "broken.zvk", "junk");
    links.begin_mod_installation({src_ / "broken.zvk"}, errors, staged);
    EXPECT_EQ(errors, std::list<std::string>{"broken.zvk is not a valid zip or mod."});
    // Called although nothing could be staged: cancelling after a failed start is allowed and
    // leaves the installed package alone.
    links.cancel_mod_installation();
    EXPECT_EQ(listing(), std::set<std::string>{"A.zvk"});
    zovi::mods::scan_mods();
}

}  // namespace
}  // namespace zoviui
