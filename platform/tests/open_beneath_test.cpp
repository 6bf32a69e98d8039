// Files below a folder: both resolutions (the kernel's and the step-by-step one) against a table
// of paths, the canonical forms against the standard library's weak canonicalisation, and a link
// swapped in while reading. On Windows, where both resolutions are one walk, a table of paths
// through folders (links are not made here: the test hosts may not keep them).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/open_beneath.h"

namespace {

namespace fs = std::filesystem;
using platform::Beneath;
using platform::BeneathFolder;

// Builds a small tree where root is the folder under test and outer lies beside it, so
// ../outer/secret.txt names a real file that only the boundary rule keeps out of reach. Each path
// goes through stat and canonical of one BeneathFolder; read and the process's handle count are
// checked after the table.
TEST(OpenBeneath, PathsResolveOnlyBelowTheFolder) {
    // The process id keeps test programs running side by side out of each other's tree; remove_all
    // clears what an earlier run with the same id left.
    const fs::path top = fs::temp_directory_path() / ("zovi_beneath_" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(top);
    const fs::path root = top / "root";
    fs::create_directories(root / "d" / "e");
    fs::create_directories(top / "outer");
    std::ofstream(root / "a.txt") << "hello";
    std::ofstream(root / "d" / "b.txt") << "bee";
    std::ofstream(top / "outer" / "secret.txt") << "secret";
    struct Case {
        std::string path;
        Beneath outcome;
        bool regular;
        std::optional<std::string> form;  // the canonical form, where the path has one
    };
    // With a top on drive C: this is "C:", so drive + "outer" below becomes "C:outer". That path
    // names a drive but has no root directory, and it must still count as outside.
    const std::string drive = top.root_name().string();
    const Case cases[] = {
        {"a.txt", Beneath::found, true, "a.txt"},
        {"d/./e/../b.txt", Beneath::found, true, "d/b.txt"},
        {"d\\e\\..\\b.txt", Beneath::found, true, "d/b.txt"},
        {"d//b.txt", Beneath::found, true, "d/b.txt"},
        {"d", Beneath::found, false, "d"},
        {"d/..", Beneath::found, false, ""},
        {"", Beneath::missing, false, std::nullopt},
        {"d/missing.txt", Beneath::missing, false, "d/missing.txt"},
        {"missing/../a.txt", Beneath::missing, false, "a.txt"},
        {"a.txt/x", Beneath::missing, false, "a.txt/x"},
        {"../outer/secret.txt", Beneath::outside, false, std::nullopt},
        {"d\\..\\..\\outer\\secret.txt", Beneath::outside, false, std::nullopt},
        {(top / "outer" / "secret.txt").string(), Beneath::outside, false, std::nullopt},
        {"\\outer\\secret.txt", Beneath::outside, false, std::nullopt},
        {drive + "outer", Beneath::outside, false, std::nullopt},
    };
    // Counted before the folder is opened, so the count after the inner block must come back to
    // the same number.
    const DWORD handles = [] {
        DWORD n = 0;
        GetProcessHandleCount(GetCurrentProcess(), &n);
        return n;
    }();
    {
        // Lives in its own block so that its destructor has run before the handles are counted
        // again.
        BeneathFolder folder(root);
        ASSERT_TRUE(folder.is_open());
        for (const Case& c : cases) {
            const platform::BeneathEntry entry = folder.stat(c.path);
            EXPECT_EQ(entry.outcome, c.outcome) << c.path;
            EXPECT_EQ(entry.regular_file, c.regular) << c.path;
            fs::path form;
            std::error_code error;
            const Beneath canonical = folder.canonical(c.path, form, error);
            // The outcome is not compared with the table here because stat and canonical may
            // differ: for missing/../a.txt stat needs the folder "missing" to exist, while the
            // canonical form folds to a.txt, which does exist.
            if (c.form) {
                EXPECT_TRUE(canonical == Beneath::found || canonical == Beneath::missing) << c.path;
                EXPECT_EQ(form.string(), *c.form) << c.path;
            } else if (!c.path.empty()) {
                // The empty path reaches neither branch, so the table fixes only what stat says
                // about it.
                EXPECT_EQ(canonical, c.outcome) << c.path;
                EXPECT_TRUE(form.empty()) << c.path;
            }
        }
        fs::path form;
        std::error_code error;
        // Folding cancels "missing" against the first "..", which leaves ../outer/secret.txt, one
        // step above the folder.
        EXPECT_EQ(folder.canonical("missing/../../outer/secret.txt", form, error), Beneath::outside);
        EXPECT_EQ(folder.stat("a.txt").size, 5u);

        char buffer[16] = {};
        // Starts at a value no read here can give, so a read that leaves count untouched shows up.
        std::size_t count = 99;
        EXPECT_EQ(folder.read("d/b.txt", buffer, sizeof buffer, count).outcome, Beneath::found);
        EXPECT_EQ(std::string(buffer, count), "bee");
        // A buffer smaller than the file is no error: 3 of the 5 bytes of "hello" arrive and count
        // says 3.
        EXPECT_EQ(folder.read("a.txt", buffer, 3, count).outcome, Beneath::found);
        EXPECT_EQ(std::string(buffer, count), "hel");
        EXPECT_EQ(folder.read("d", buffer, sizeof buffer, count).outcome, Beneath::missing);
        // The read before left 3 here, so a refused read has to reset the count itself.
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(folder.read("../outer/secret.txt", buffer, sizeof buffer, count).outcome, Beneath::outside);
    }
    DWORD after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &after);
    EXPECT_EQ(after, handles) << "every handle of the walks is closed";

    // A folder that cannot be opened is reported by is_open, and its lookups then give failed, not
    // missing: the caller can tell a lost folder from a lost file.
    BeneathFolder absent(top / "absent");
    EXPECT_FALSE(absent.is_open());
    EXPECT_EQ(absent.stat("a.txt").outcome, Beneath::failed);
    BeneathFolder file(root / "a.txt");
    EXPECT_FALSE(file.is_open());
    fs::remove_all(top);
}

}  // namespace
#else
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/open_beneath.h"

namespace {

namespace fs = std::filesystem;
using platform::Beneath;
using platform::BeneathFolder;

// Each test of this fixture runs once per resolution, with a fresh tree for each run, so both must
// give the same answers for the same links.
class OpenBeneath : public ::testing::TestWithParam<BeneathFolder::Resolution> {
protected:
    void SetUp() override {
        // The parameter's number is part of the name, so the runs of the two resolutions use
        // different trees.
        top = fs::temp_directory_path() / ("zovi_beneath_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(static_cast<int>(GetParam())));
        fs::remove_all(top);
        root = top / "root";
        fs::create_directories(root / "d" / "e");
        fs::create_directories(top / "outer");
        std::ofstream(root / "a.txt") << "hello";
        std::ofstream(root / "d" / "b.txt") << "bee";
        std::ofstream(top / "outer" / "secret.txt") << "secret";
        // A relative target is read from the folder that holds the link, so this one leads to
        // root/d/b.txt.
        fs::create_symlink("d/b.txt", root / "in_link");
        fs::create_directory_symlink("d", root / "dir_link");
        // Makes one walk cross two links: chain gives dir_link/e/../b.txt, dir_link gives d, and
        // d/e/.. falls back to d, ending at d/b.txt.
        fs::create_symlink("dir_link/e/../b.txt", root / "chain");
        fs::create_symlink("gone.txt", root / "dangling");
        // The target lies inside root, but an absolute target starts again from the file system's
        // root, so the table expects outside.
        fs::create_symlink(root / "a.txt", root / "abs_link");
        fs::create_symlink("../outer/secret.txt", root / "out_link");
        // Climbs out and comes back in to a.txt. Passing above the folder is enough to be refused,
        // wherever the path ends.
        fs::create_symlink("../root/a.txt", root / "up_in");
        // Two links that name each other have no end; the table expects failed with an error set,
        // not missing.
        fs::create_symlink("loop2", root / "loop1");
        fs::create_symlink("loop1", root / "loop2");
        ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(top); }

    fs::path top;
    fs::path root;
};

// The iterator's own descriptor is counted too, but equally in every call, so differences between
// two calls are exact.
int open_descriptors() {
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) count++;
    return count;
}

TEST_P(OpenBeneath, PathsResolveOnlyBelowTheFolder) {
    struct Case {
        std::string path;
        Beneath outcome;
        bool regular;
        // The canonical form, where the path has one (found or missing).
        std::optional<std::string> form;
    };
    // The dangling link keeps its own name as its form, not gone.txt, while dir_link/nothing/x
    // becomes d/nothing/x: links that lead somewhere are replaced and the missing rest is appended
    // as written.
    const Case cases[] = {
        {"a.txt", Beneath::found, true, "a.txt"},
        {"d/./e/../b.txt", Beneath::found, true, "d/b.txt"},
        {"d//b.txt", Beneath::found, true, "d/b.txt"},
        {"in_link", Beneath::found, true, "d/b.txt"},
        {"dir_link/b.txt", Beneath::found, true, "d/b.txt"},
        {"dir_link/../a.txt", Beneath::found, true, "a.txt"},
        {"chain", Beneath::found, true, "d/b.txt"},
        {"d", Beneath::found, false, "d"},
        {"d/..", Beneath::found, false, ""},
        {"fifo", Beneath::found, false, "fifo"},
        {"", Beneath::missing, false, std::nullopt},
        {"d/missing.txt", Beneath::missing, false, "d/missing.txt"},
        {"missing/../a.txt", Beneath::missing, false, "a.txt"},
        {"dangling", Beneath::missing, false, "dangling"},
        {"dir_link/nothing/x", Beneath::missing, false, "d/nothing/x"},
        {"a.txt/x", Beneath::missing, false, "a.txt/x"},
        {"../outer/secret.txt", Beneath::outside, false, std::nullopt},
        {"d/../../outer/secret.txt", Beneath::outside, false, std::nullopt},
        {(top / "outer" / "secret.txt").string(), Beneath::outside, false, std::nullopt},
        {"abs_link", Beneath::outside, false, std::nullopt},
        {"out_link", Beneath::outside, false, std::nullopt},
        {"up_in", Beneath::outside, false, std::nullopt},
        {"loop1", Beneath::failed, false, std::nullopt},
    };
    const int descriptors = open_descriptors();
    BeneathFolder folder(root, GetParam());
    ASSERT_TRUE(folder.is_open());
    // The temporary folder may itself be reached through a link. The reference paths come out
    // resolved, so they must be measured from the resolved root.
    const fs::path canonicalRoot = fs::canonical(root);
    for (const Case& c : cases) {
        const platform::BeneathEntry entry = folder.stat(c.path);
        EXPECT_EQ(entry.outcome, c.outcome) << c.path;
        EXPECT_EQ(entry.regular_file, c.regular) << c.path;
        if (c.outcome == Beneath::failed) {
            EXPECT_TRUE(entry.error) << c.path;
        }
        fs::path form;
        std::error_code error;
        const Beneath canonical = folder.canonical(c.path, form, error);
        if (c.form) {
            EXPECT_TRUE(canonical == Beneath::found || canonical == Beneath::missing) << c.path;
            EXPECT_EQ(form.string(), *c.form) << c.path;
            // The standard library's weak canonicalisation agrees where the path stays inside.
            if (!c.path.empty()) {
                // For dir_link/b.txt the library gives the resolved root followed by d/b.txt, and
                // taking the root away leaves d/b.txt.
                std::string reference = fs::weakly_canonical(root / c.path).lexically_relative(canonicalRoot).string();
                // The library writes the folder itself as ".", where canonical gives an empty
                // form, as for d/.. in the table.
                if (reference == ".") reference.clear();
                EXPECT_EQ(reference, *c.form) << c.path;
            }
        } else if (!c.path.empty()) {
            EXPECT_EQ(canonical, c.outcome) << c.path;
            EXPECT_TRUE(form.empty()) << c.path;
        }
    }
    // Missing on the way, and then written to climb out: missing, with no form inside.
    fs::path form;
    std::error_code error;
    EXPECT_EQ(folder.stat("missing/../../outer/secret.txt").outcome, Beneath::missing);
    EXPECT_EQ(folder.canonical("missing/../../outer/secret.txt", form, error), Beneath::outside);
    EXPECT_EQ(folder.stat("a.txt").size, 5u);
    EXPECT_EQ(open_descriptors(), descriptors + 1) << "only the folder stays open";
}

TEST_P(OpenBeneath, ReadsRegularFilesOnly) {
    BeneathFolder folder(root, GetParam());
    char buffer[16] = {};
    std::size_t count = 99;
    EXPECT_EQ(folder.read("dir_link/b.txt", buffer, sizeof buffer, count).outcome, Beneath::found);
    EXPECT_EQ(std::string(buffer, count), "bee");
    EXPECT_EQ(folder.read("a.txt", buffer, 3, count).outcome, Beneath::found);
    EXPECT_EQ(std::string(buffer, count), "hel");
    // A folder and a pipe are not files to read (the pipe does not block).
    EXPECT_EQ(folder.read("d", buffer, sizeof buffer, count).outcome, Beneath::missing);
    EXPECT_EQ(folder.read("fifo", buffer, sizeof buffer, count).outcome, Beneath::missing);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(folder.read("out_link", buffer, sizeof buffer, count).outcome, Beneath::outside);
    EXPECT_EQ(folder.read("../outer/secret.txt", buffer, sizeof buffer, count).outcome, Beneath::outside);

    BeneathFolder absent(top / "absent", GetParam());
    EXPECT_FALSE(absent.is_open());
    EXPECT_EQ(absent.stat("a.txt").outcome, Beneath::failed);
}

TEST_P(OpenBeneath, AFolderSwappedForALinkOutNeverLeadsOut) {
    // Another thread keeps replacing a folder with links out while this one reads through it.
    fs::create_directories(root / "swap");
    std::ofstream(root / "swap" / "secret.txt") << "inside";
    fs::create_directories(root / "parked");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        int round = 0;
        while (!stop.load()) {
            // The link is made under another name first, so that a single rename puts it in place.
            const fs::path link = root / "swap.new";
            // Even rounds use a relative link and odd rounds an absolute one, so both ways out are
            // tried in turn.
            if ((round++ & 1) == 0) {
                fs::create_directory_symlink("../outer", link);
            } else {
                fs::create_directory_symlink(top / "outer", link);
            }
            // A rename cannot put a link over a folder, so the real folder is parked first. Until
            // the next rename there is no "swap" at all, and a read may rightly find it missing.
            fs::rename(root / "swap", root / "parked" / "swap");
            fs::rename(link, root / "swap");
            std::this_thread::yield();
            // Removes the link itself, not the outer folder it points to.
            fs::remove(root / "swap");
            fs::rename(root / "parked" / "swap", root / "swap");
        }
    });
    BeneathFolder folder(root, GetParam());
    int inside = 0;
    // At least 300 ms of reads, and on until one has found the folder in place (a loaded machine
    // may schedule the swapper through every read of the first 300 ms), for 10 s at the most.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < std::chrono::milliseconds(300) || (inside == 0 && elapsed() < std::chrono::seconds(10))) {
        char buffer[16];
        std::size_t count = 0;
        const platform::BeneathEntry entry = folder.read("swap/secret.txt", buffer, sizeof buffer, count);
        if (entry.outcome == Beneath::found) {
            // Both files are called secret.txt, so the content tells them apart: "secret" here
            // would mean the read had followed the link out.
            ASSERT_EQ(std::string(buffer, count), "inside");
            inside++;
        } else {
            // Missing and outside are both fair answers in the middle of a swap; an error is not.
            ASSERT_NE(entry.outcome, Beneath::failed) << entry.error.message();
        }
    }
    // The flag is read only between rounds, so the swapper puts the real folder back before it
    // ends. It must be joined before the fixture removes the tree it works in.
    stop = true;
    swapper.join();
    // Without this the test would also pass if every read had been refused.
    EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, OpenBeneath,
                         ::testing::Values(BeneathFolder::Resolution::automatic,
                                           BeneathFolder::Resolution::step_by_step),
                         [](const auto& info) {
                             // The text becomes the end of the test's name, as in
                             // Resolutions/OpenBeneath.ReadsRegularFilesOnly/Kernel, so it must be
                             // unique and made of letters, digits or underscores.
                             return info.param == BeneathFolder::Resolution::automatic ? "Kernel" : "StepByStep";
                         });

}  // namespace
#endif
