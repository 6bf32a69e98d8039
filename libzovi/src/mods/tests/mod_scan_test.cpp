/*
 * Scans a mods folder through a ModContext and checks which entries open, which are skipped, which
 * failures come back and what a later scan leaves. Each test fills a temporary folder, calls the
 * fixture's scan, which captures the printed lines, and then queries the same context. A folder
 * listing has no fixed order, so the large test sorts the output or derives its expectations from
 * the printed order. One test forks a child per package to measure memory. A derived fixture adds
 * a data folder and a mod with options, to check that configuration files are loaded and saved by
 * mod id.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/tests/mod_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace zovi::mods;
using namespace zovi::mods::testing;
using zovi::zip::testing::TempDir;
using zovi::zip::testing::write_file;

// A final newline adds no empty entry, while a blank line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives an empty vector, which is how a silent scan is recognised.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives each test its own folder and a context that knows one game and one extra container
// extension. Nothing has been scanned when a test body starts, so each test fills mods_ first and
// then scans.
class ModScan : public ::testing::Test {
protected:
    void SetUp() override {
        mods_ = dir_.path() / "mods";
        fs::create_directories(mods_);
        context_.set_mods_config_path(dir_.path() / "mods.json");
        context_.register_game("vornak2");
        // A package holding "zaph.json" gets this type. The runtime toggle allowed here is what
        // the pack.qvz checks later see as runtime_toggleable.
        texture_type_ = context_.register_mod_content_type({.content_filename = "zaph.json", .allow_runtime_toggle = true});
        ASSERT_TRUE(context_.register_mod_container_type("qvz", {texture_type_}, false));
    }
    // Failures are returned and printed lines replace whatever the argument held, so one vector
    // can serve several scans. Googletest allows a single stdout capture at a time, so the capture
    // is closed here before anything else can start one.
    std::vector<ModOpenErrorDetails> scan(std::vector<std::string>& printed) {
        ::testing::internal::CaptureStdout();
        auto errors = context_.scan_mod_folder(mods_);
        printed = lines_of(::testing::internal::GetCapturedStdout());
        return errors;
    }
    // Members are destroyed in reverse order, so declaring the folder first keeps it in place
    // until context_, which was pointed at paths inside it, is gone.
    TempDir dir_;
    fs::path mods_;
    ModContext context_;
    ModContentTypeId texture_type_ = 0;
};

// A FIFO, for an entry that is neither a file nor a folder; Windows folders hold none (its named
// pipes live outside the file system).
#if defined(_WIN32)
constexpr bool kHasFifos = false;
// Lets the tests compile on Windows; the skip macro returns before a test gets as far as calling
// it.
int make_fifo(const fs::path&) { return -1; }
#else
constexpr bool kHasFifos = true;
int make_fifo(const fs::path& path) { return mkfifo(path.c_str(), 0600); }
#endif
// Has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a helper
// function it would leave the helper and the test would carry on.
#define ZOVI_SKIP_WITHOUT_FIFOS() \
    if (!kHasFifos) GTEST_SKIP() << "a FIFO is the entry that is neither file nor folder; Windows has none"

// One folder holds an example of each outcome: skipped entries, good mods, clashing ids and
// several kinds of broken package. One bad entry must not stop the scan, so all outcomes are
// checked from a single call.
TEST_F(ModScan, PrintsEachEntryAndCollectsEveryFailure) {
    ZOVI_SKIP_WITHOUT_FIFOS();
    write_file(mods_ / "readme.txt", std::string("hello"));
    // std::filesystem treats a leading dot as part of the stem, so this name has no extension at
    // all and is skipped.
    write_file(mods_ / ".zvk", std::string("no extension"));
    // The package is valid, but the extension is compared with its case, so it is never opened and
    // "caps" stays unknown.
    make_package_mod(mods_ / "CAPS.ZVK", {{"mod.json", manifest_json("caps").dump()}});
    // The extension is right, so only the check on the kind of entry can turn this one away.
    ASSERT_EQ(make_fifo(mods_ / "pipe.zvk"), 0);
    make_package_mod(mods_ / "alpha.zvk", {{"mod.json", manifest_json("alpha").dump()}, {"mod_syms.bin", "x"}});
    make_folder_mod(mods_ / "beta", {{"mod.json", manifest_json("beta").dump()}, {"sub/patch.bps", "p"}});
    // Clashes with alpha.zvk through the id in its manifest; the file names differ.
    make_package_mod(mods_ / "dup.zvk", {{"mod.json", manifest_json("alpha").dump()}});
    make_package_mod(mods_ / "elsewhere.zvk", {{"mod.json", manifest_json("taken", "other_game").dump()}});
    // Shares the id "taken" with elsewhere.zvk, which is made for another game. The listing order
    // decides which of the two is reported as the duplicate.
    make_folder_mod(mods_ / "taken_again", {{"mod.json", manifest_json("taken").dump()}});
    make_folder_mod(mods_ / "no_manifest", {{"readme.md", "x"}});
    // Member names are matched with their case, so this package counts as having no manifest.
    make_package_mod(mods_ / "upper_manifest.zvk", {{"MOD.JSON", manifest_json("upper").dump()}});
    // A zip's end record takes at least 22 bytes. This text is longer, so the search for the
    // record runs and fails, which gives the detail text expected below.
    write_file(mods_ / "broken.zvk", std::string("not a zip archive at all, but long enough"));
    // Has no "mod.json": a .qvz package gets a default manifest with the file's stem as its id,
    // here "pack".
    make_package_mod(mods_ / "pack.qvz", {{"zaph.json", "{}"}, {"thumb.png", "png bytes"}});
    make_package_mod(mods_ / "bad_json.zvk", {{"mod.json", "{\"id\": "}});

    std::vector<std::string> printed;
    const auto errors = scan(printed);

    // Skipped entries are printed with their full file name, opened ones by their stem. "Opening
    // mod dup" shows that the name comes from the path, since the manifest in dup.zvk says
    // "alpha".
    std::vector<std::string> expected = {
        "Skipping non-mod readme.txt",     "Skipping non-mod .zvk",           "Skipping non-mod CAPS.ZVK",
        "Skipping non-mod pipe.zvk",       "Opening mod alpha",               "Opening mod beta",
        "Opening mod dup",                 "Opening mod elsewhere",           "Opening mod taken_again",
        "Opening mod no_manifest",         "Opening mod upper_manifest",      "Opening mod broken",
        "Opening mod pack",                "Opening mod bad_json",
    };
    std::vector<std::string> sorted_printed = printed;
    std::sort(sorted_printed.begin(), sorted_printed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_printed, expected);

    struct Failure {
        std::string entry;
        ModOpenError error;
        std::string detail;
    };
    // These results are the starting point; the entries whose outcome hangs on the listing order
    // are added or replaced below.
    const std::map<std::string, Failure> failures = {
        {"elsewhere.zvk", {"elsewhere.zvk", ModOpenError::WrongGame, "other_game"}},
        {"no_manifest", {"no_manifest", ModOpenError::NoManifest, ""}},
        {"upper_manifest.zvk", {"upper_manifest.zvk", ModOpenError::NoManifest, ""}},
        {"broken.zvk", {"broken.zvk", ModOpenError::InvalidZip, "no end of central directory record"}},
        {"bad_json.zvk", {"bad_json.zvk", ModOpenError::FailedToParseManifest, ""}},
    };
    // Which of dup.zvk and alpha.zvk comes second depends on the listing; so does taken_again.
    std::vector<std::string> opened_in_order;
    for (const auto& line : printed) {
        // "Opening mod " is 12 characters long, so the rest of the line is the stem.
        if (line.rfind("Opening mod ", 0) == 0) opened_in_order.push_back(line.substr(12));
    }
    // A name that was not printed is found at end() and so sorts after the printed ones.
    auto listed_before = [&](const std::string& a, const std::string& b) {
        return std::find(opened_in_order.begin(), opened_in_order.end(), a) <
               std::find(opened_in_order.begin(), opened_in_order.end(), b);
    };
    std::map<std::string, Failure> expected_failures = failures;
    // The one opened first keeps the id; the other fails, with the id "alpha" as its detail and
    // not its file name.
    const std::string second_alpha = listed_before("alpha", "dup") ? "dup.zvk" : "alpha.zvk";
    expected_failures[second_alpha] = {second_alpha, ModOpenError::DuplicateMod, "alpha"};
    // A mod refused for its game still takes its id.
    if (listed_before("elsewhere", "taken_again")) {
        expected_failures["taken_again"] = {"taken_again", ModOpenError::DuplicateMod, "taken"};
    } else {
        // Here taken_again opened first and holds the id, so this replaces the WrongGame entry
        // from the base map: a duplicate id is reported ahead of a wrong game.
        expected_failures["elsewhere.zvk"] = {"elsewhere.zvk", ModOpenError::DuplicateMod, "taken"};
    }

    // Five fixed failures and the second alpha make 6. There are 7 when elsewhere.zvk came first,
    // because it still fails for its game and taken_again fails as well. The assertion stops the
    // test before the loop if the count is off.
    ASSERT_EQ(errors.size(), expected_failures.size());
    std::vector<std::string> error_order;
    for (const auto& e : errors) {
        const std::string name = e.mod_path.filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(e.mod_path, mods_ / name);
        ASSERT_TRUE(expected_failures.count(name));
        EXPECT_EQ(e.error, expected_failures.at(name).error);
        EXPECT_EQ(e.error_param, expected_failures.at(name).detail);
        // Reduced to the stem so that it can be looked up among the printed names.
        error_order.push_back(fs::path(name).stem().string());
    }
    // Failures come in the order the entries were opened.
    for (std::size_t i = 1; i < error_order.size(); ++i) EXPECT_TRUE(listed_before(error_order[i - 1], error_order[i]));

    // What opened: the first alpha, beta, taken_again (when its id was free) and the texture pack.
    EXPECT_TRUE(context_.get_details_for_mod("alpha"));
    EXPECT_TRUE(context_.get_details_for_mod("beta"));
    EXPECT_FALSE(context_.get_details_for_mod("caps"));
    EXPECT_FALSE(context_.get_details_for_mod("upper"));
    // The default manifest fills in what the package does not say: the stem as display name,
    // "Unknown" as author, version 0.0.0 and enabled by default.
    auto pack = context_.get_details_for_mod("pack");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->display_name, "pack");
    EXPECT_EQ(pack->authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(pack->version, (zovi::Version{0, 0, 0, ""}));
    EXPECT_TRUE(pack->enabled_by_default);
    EXPECT_FALSE(pack->custom_gamemode);
    EXPECT_TRUE(pack->runtime_toggleable);
    EXPECT_EQ(context_.get_mod_thumbnail("pack"), zovi::zip::testing::bytes_of("png bytes"));
    EXPECT_EQ(context_.get_mod_file_path("pack"), mods_ / "pack.qvz");
    EXPECT_EQ(context_.get_mod_id_from_path(mods_ / "beta"), "beta");
    // Content types come from marker files at the package root only.
    EXPECT_FALSE(context_.get_details_for_mod("alpha")->runtime_toggleable);
    // The .bps file in beta lies under "sub", so it does not count and the mod stays toggleable.
    EXPECT_TRUE(context_.get_details_for_mod("beta")->runtime_toggleable);
}

#if !defined(_WIN32)
// The start of a manifest whose last member, "description", is left open for its text.
const std::string kOpenManifest =
    R"({"game_id":"vornak2","id":"huge","display_name":"Huge","version":"1.0.0","authors":["T"],)"
    R"("minimum_zovi_version":"0.1.0","description":")";

// Peak memory of this process so far, in bytes.
std::uint64_t peak_memory() {
    // The value is a high-water mark that never falls, so a caller reads it twice and takes the
    // difference. Later cases in one process would hide beneath the peak of an earlier one, which
    // is why each runs in its own child. Linux reports it in kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

// Packages whose manifest is huge, or holds texts far longer than the mod menu shows, opened by
// the scan and shown as the mod menu shows them, each in a child process whose peak memory is
// measured around the scan: whatever the package holds, opening it costs a few megabytes.
TEST_F(ModScan, HugeManifestsAndTextsCostLittleMemory) {
    const std::size_t mib = std::size_t{1} << 20;
    // "mod.json" of 300 MB from a pipe through the zip tool (a member named "-", renamed).
    const fs::path zipped = dir_.path() / "zipped.zvk";
    // The script writes the open manifest, then one block of 1 MiB 300 times, then the closing
    // quote and brace. Streaming between other processes keeps the 300 MB out of this one.
    const std::string make =
        "python3 -c 'import sys\no=sys.stdout.buffer\no.write(sys.argv[1].encode())\nc=b\"a\"*(1<<20)\n"
        "for i in range(300): o.write(c)\no.write(b\"\\\"}\")' '" + kOpenManifest + "' | zip -q -1 '" + zipped.string() +
        "' - && printf '@ -\\n@=mod.json\\n' | zipnote -w '" + zipped.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The archive itself must be small, so that only the unpacked size of its member can be the
    // reason for refusing it.
    ASSERT_LT(fs::file_size(zipped), 4 * mib);
    // The same manifest, 100 MB, as a zstd member.
    const fs::path zstd = dir_.path() / "zstd.zvk";
    {
        // The block ends the life of this 100 MB string before the children are forked.
        std::string text = kOpenManifest + std::string(100 * mib, 'a') + "\"}";
        write_file(zstd, zovi::zip::testing::build_zip({{"mod.json", {text.begin(), text.end()}, 93}}));
    }
    // A folder whose "mod.json" is 300 MB (a sparse file).
    const fs::path folder = dir_.path() / "folder";
    fs::create_directories(folder);
    write_file(folder / "mod.json", kOpenManifest);
    // Growing the file fills it with zero bytes, which is not valid JSON. The expected error is
    // still the one about size, so the limit has to apply before parsing.
    fs::resize_file(folder / "mod.json", 300 * mib);
    // A manifest under its limit whose texts are not: 900 kB of description, 100 authors of 1 kB
    // each ending in a three-byte character that the cut must not split.
    const fs::path texts = dir_.path() / "texts.zvk";
    {
        nlohmann::json m = manifest_json("huge");
        // 900000 bytes plus 100 authors of 257 bytes come to about 926 kB, below the 1 MiB limit,
        // so the manifest is read and the limits on single texts are what act.
        m["description"] = std::string(900000, 'd');
        // The euro sign takes three bytes, so this name has 258. A cut at 256 would keep one byte
        // of the sign, so the whole sign goes and 255 bytes remain.
        m["display_name"] = std::string(255, 'n') + "\u20ac";
        // Each author has 257 bytes. A cut at 256 would leave two of the sign's three bytes, so
        // 254 remain, and 64 of the 100 authors are kept.
        m["authors"] = std::vector<std::string>(100, std::string(254, 'a') + "\u20ac");
        const std::string text = m.dump();
        ASSERT_LT(text.size(), kMaxManifestSize);
        write_file(texts, zovi::zip::testing::build_zip({{"mod.json", {text.begin(), text.end()}, 8}}));
    }
    // The child can only hand back text, so each case is judged by comparing one string. The "6"
    // is the numeric value of the error code, so renumbering ModOpenError changes the expected
    // strings.
    struct Case {
        const char* what;
        fs::path package;
        std::string result;  // what the child saw
    } cases[] = {
        {"a 300 MB manifest zipped by the zip tool", zipped, "error 6 (mod.json is too large (over 1 MiB))"},
        {"a 100 MB manifest in a zstd member", zstd, "error 6 (mod.json is too large (over 1 MiB))"},
        {"a 300 MB manifest in a folder", folder, "error 6 (mod.json is too large (over 1 MiB))"},
        {"long texts in a small manifest", texts,
         "shown: name 255, description 16384, authors 64 of 254; said: Mod huge: mod.json texts cut to their limits: "
         "display_name (256 bytes), description (16384 bytes), authors (64 of 256 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scan must find just this case's package: the child reads errors[0] and looks for a
        // single id. The packages wait outside mods_ and are moved in one by one.
        fs::remove_all(mods_);
        fs::create_directories(mods_);
        fs::rename(c.package, mods_ / c.package.filename());
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // The child works on its own copy of context_, so the parent's never scans and each case
        // starts from a context with no mods.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child must not return from this block: going on would run the remaining cases and
        // the fixture's cleanup a second time, on the folder the parent still uses. Hence the
        // direct exit, which also skips destructors.
        if (child == 0) {
            close(out[0]);
            const std::uint64_t before = peak_memory();
            ::testing::internal::CaptureStdout();
            const auto errors = context_.scan_mod_folder(mods_);
            std::string said;
            // Keeps the last printed line about the mod "huge", which is where the message on
            // shortened texts is expected.
            for (const std::string& line : lines_of(::testing::internal::GetCapturedStdout()))
                if (line.rfind("Mod huge", 0) == 0) said = line;
            std::string result;
            if (!errors.empty()) {
                result = "error " + std::to_string(int(errors[0].error)) + " (" + errors[0].error_param + ")";
            } else if (auto details = context_.get_details_for_mod("huge")) {
                result = "shown: name " + std::to_string(details->display_name.size()) + ", description " +
                         std::to_string(details->description.size()) + ", authors " +
                         std::to_string(details->authors.size()) + " of " + std::to_string(details->authors[0].size()) +
                         "; said: " + said;
            }
            const std::uint64_t grown = peak_memory() - before;
            // Growth is mentioned only above 32 MiB. A run within bounds therefore matches the
            // expected text exactly, and one beyond them fails with the figure in the message.
            if (grown > 32 * mib) result += "; peak memory grew by " + std::to_string(grown / mib) + " MiB";
            (void)!write(out[1], result.data(), result.size());
            ::_exit(0);
        }
        // While the parent holds a write end open, the read loop below would never see the end of
        // the pipe.
        close(out[1]);
        std::string result;
        char buffer[512];
        // Reads until the child's end closes, so a text longer than the buffer arrives whole.
        // Waiting for the child first could hang if its text ever filled the pipe.
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, std::size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(result, c.result);
    }
}
#endif

// A default manifest takes its id from the stem, and ids become file names, as in
// "mod_config/opts.json". An id of ".." is refused as a schema error that names the field, and
// nothing is left open.
TEST_F(ModScan, DefaultManifestsRefuseStemsThatCannotNameAFile) {
    // The stem of "...qvz" is "..".
    make_package_mod(mods_ / "...qvz", {{"zaph.json", "{}"}});
    std::vector<std::string> printed;
    const auto errors = scan(printed);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error, ModOpenError::InvalidManifestSchema);
    EXPECT_EQ(errors[0].error_param, "id");
    EXPECT_EQ(context_.num_opened_mods(), 0u);
}

TEST_F(ModScan, ThumbnailsPreferDdsAndAreCopies) {
    make_folder_mod(mods_ / "both", {{"mod.json", manifest_json("both").dump()}, {"thumb.dds", "dds"}, {"thumb.png", "png"}});
    std::vector<std::string> printed;
    scan(printed);
    std::vector<std::uint8_t> thumb = context_.get_mod_thumbnail("both");
    EXPECT_EQ(thumb, zovi::zip::testing::bytes_of("dds"));
    // An unknown id gives an empty thumbnail and not an error.
    EXPECT_TRUE(context_.get_mod_thumbnail("nothing").empty());
    fs::remove_all(mods_ / "both");
    scan(printed);
    // The copy outlives the rescan that dropped the mod.
    EXPECT_EQ(thumb, zovi::zip::testing::bytes_of("dds"));
    EXPECT_FALSE(context_.get_details_for_mod("both"));
}

// The folder is scanned first and built-in packages come after it. One whose id the folder already
// holds is dropped without an error, so a user's mod replaces it.
TEST_F(ModScan, BuiltInPackagesFillInIdsTheFolderLacks) {
    const auto shadowed = package_bytes({{"mod.json", manifest_json("folder_mod").dump()}, {"thumb.png", "builtin"}});
    const auto extra = package_bytes({{"mod.json", manifest_json("builtin_mod").dump()}});
    // 30 bytes is long enough for a zip's end record but holds none, so the package fails as an
    // invalid zip.
    const std::vector<std::uint8_t> broken(30, 7);
    context_.add_builtin_mod_package("folder_mod", shadowed);
    context_.add_builtin_mod_package("builtin_mod", extra);
    context_.add_builtin_mod_package("broken_builtin", broken);
    make_folder_mod(mods_ / "folder_mod", {{"mod.json", manifest_json("folder_mod").dump()}});
    std::vector<std::string> printed;
    const auto errors = scan(printed);
    // Built-in packages print no "Opening mod" line, whether they open, fail or are passed over.
    EXPECT_EQ(printed, std::vector<std::string>{"Opening mod folder_mod"});
    ASSERT_EQ(errors.size(), 1u);
    // A built-in package has no file, so the name it was added under stands in for the path.
    EXPECT_EQ(errors[0].mod_path, fs::path("broken_builtin"));
    EXPECT_EQ(errors[0].error, ModOpenError::InvalidZip);
    EXPECT_TRUE(context_.get_mod_thumbnail("folder_mod").empty());  // the folder's, not the built-in one
    EXPECT_TRUE(context_.get_details_for_mod("builtin_mod"));
    EXPECT_EQ(context_.get_mod_order_ids(), (std::vector<std::string>{"folder_mod", "builtin_mod"}));
}

TEST_F(ModScan, OpeningAPathThatIsNeitherFileNorFolder) {
    ZOVI_SKIP_WITHOUT_FIFOS();
    // Starts with old text to prove that a failure without detail clears it.
    std::string detail = "stale";
    EXPECT_EQ(context_.open_mod_from_path(mods_ / "absent.zvk", detail, {}, true), ModOpenError::DoesNotExist);
    EXPECT_EQ(detail, "");
    ASSERT_EQ(make_fifo(mods_ / "fifo"), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so it has to be
    // recognised by its kind first.
    EXPECT_EQ(context_.open_mod_from_path(mods_ / "fifo", detail, {}, true), ModOpenError::NotAFileOrFolder);
    // The file exists and has a package extension, so an empty one is judged by its contents and
    // not reported as absent.
    write_file(mods_ / "empty.zvk", std::string());
    EXPECT_EQ(context_.open_mod_from_path(mods_ / "empty.zvk", detail, {}, true), ModOpenError::InvalidZip);
}

TEST_F(ModScan, AScanReplacesWhatThePreviousOneOpened) {
    make_folder_mod(mods_ / "one", {{"mod.json", manifest_json("one").dump()}});
    make_folder_mod(mods_ / "two", {{"mod.json", manifest_json("two").dump()}});
    std::vector<std::string> printed;
    scan(printed);
    // No mods.json was written, so "one" is enabled by default and not because a list names it.
    context_.load_mods_config();
    EXPECT_TRUE(context_.is_mod_enabled("one"));
    fs::remove_all(mods_ / "one");
    scan(printed);
    EXPECT_FALSE(context_.get_details_for_mod("one"));
    EXPECT_FALSE(context_.is_mod_enabled("one"));
    EXPECT_FALSE(context_.is_mod_enabled("two"));  // until the mod list is applied again
    EXPECT_EQ(context_.num_opened_mods(), 1u);
    // While a game's mods are loaded, the mods stay as they are.
    context_.set_loaded_game_index(0);
    // Would be opened by a normal scan; with a game loaded the scan returns no errors, prints
    // nothing and leaves only "two" open.
    make_folder_mod(mods_ / "three", {{"mod.json", manifest_json("three").dump()}});
    EXPECT_TRUE(scan(printed).empty());
    EXPECT_TRUE(printed.empty());
    EXPECT_FALSE(context_.reset());
    EXPECT_EQ(context_.num_opened_mods(), 1u);
    // An index of -1 means no game is loaded, after which reset works again.
    context_.set_loaded_game_index(-1);
    EXPECT_TRUE(context_.reset());
    EXPECT_EQ(context_.num_opened_mods(), 0u);
}

}  // namespace

namespace {

// Adds a data folder and a mod "opts" with two options: the number "speed", which defaults to 1,
// and the string "name", which has no default.
class ModConfigFiles : public ModScan {
protected:
    void SetUp() override {
        // Must run first: it creates mods_ and registers the game that the mod below belongs to.
        ModScan::SetUp();
        zovi::config::set_data_folder_source([this] { return dir_.path(); });
        fs::create_directories(dir_.path() / "mod_config");
        nlohmann::json manifest = manifest_json("opts");
        manifest["config_schema"] = {{"options", {{{"id", "speed"}, {"name", "Speed"}, {"type", "Number"}, {"default", 1}},
                                                  {{"id", "name"}, {"name", "Name"}, {"type", "String"}}}}};
        make_folder_mod(mods_ / "opts", {{"mod.json", manifest.dump()}});
    }
    // The source is global and its lambda holds this fixture's address, so it has to be cleared
    // before the fixture is destroyed.
    void TearDown() override { zovi::config::set_data_folder_source(nullptr); }
    fs::path config_file() const { return dir_.path() / "mod_config" / "opts.json"; }
};

TEST_F(ModConfigFiles, AModsFileIsLoadedOnlyWhenItBelongsToTheMod) {
    struct Case {
        nlohmann::json document;
        double speed;
    };
    // Only the first document is used, giving 7. The second names another mod and the third has a
    // storage that is not an object, so both leave the default of 1.
    const Case cases[] = {
        {{{"mod_id", "opts"}, {"storage", {{"speed", 7}}}}, 7.0},
        {{{"mod_id", "other"}, {"storage", {{"speed", 7}}}}, 1.0},
        {{{"mod_id", "opts"}, {"storage", {7}}}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.dump());
        write_file(config_file(), c.document.dump());
        std::vector<std::string> printed;
        ASSERT_TRUE(scan(printed).empty());
        EXPECT_EQ(context_.get_mod_config_value("opts", "speed"), zovi::config::ConfigValueVariant(c.speed));
        EXPECT_EQ(context_.get_mod_config_value_by_index(0, "speed"), zovi::config::ConfigValueVariant(c.speed));
    }
    // An unknown option, an unknown mod and an index past the single open mod each give an empty
    // value.
    EXPECT_EQ(context_.get_mod_config_value("opts", "missing"), zovi::config::ConfigValueVariant());
    EXPECT_EQ(context_.get_mod_config_value("absent", "speed"), zovi::config::ConfigValueVariant());
    EXPECT_EQ(context_.get_mod_config_value_by_index(5, "speed"), zovi::config::ConfigValueVariant());
    EXPECT_EQ(context_.get_mod_config_schema("opts").options.size(), 2u);
    EXPECT_TRUE(context_.get_mod_config_schema("absent").options.empty());
    ASSERT_NE(context_.get_mod_config("opts"), nullptr);
    EXPECT_EQ(context_.get_mod_config("absent"), nullptr);
    EXPECT_EQ(context_.get_mod_config("opts")->get_mod_version(), "1.0.0");
}

TEST_F(ModConfigFiles, QueuedConfigurationSavesWriteByPathAndSkipModsGoneSinceThen) {
    // With a delay of an hour the timed save cannot happen during the test, so whatever is on disk
    // was written by stop_config_save_thread.
    ModContext context(std::chrono::hours(1));
    context.register_game("vornak2");
    ::testing::internal::CaptureStdout();
    context.scan_mod_folder(mods_);
    ::testing::internal::GetCapturedStdout();
    context.get_mod_config("opts")->set_option_value("speed", 4.0);
    context.queue_mod_config_save("opts");
    // Queuing an id that was never opened is allowed; it must simply produce no file.
    context.queue_mod_config_save("never_opened");
    context.stop_config_save_thread();
    nlohmann::json doc;
    {
        // The block closes the file before it is removed below, since Windows may refuse to delete
        // an open one.
        std::ifstream in(config_file());
        doc = nlohmann::json::parse(in);
    }
    EXPECT_EQ(doc["mod_id"], "opts");
    EXPECT_EQ(doc["mod_version"], "1.0.0");
    EXPECT_EQ(doc["storage"]["speed"], 4);
    EXPECT_FALSE(fs::exists(dir_.path() / "mod_config" / "never_opened.json"));

    // A save queued for a mod that a rescan then dropped writes nothing.
    fs::remove(config_file());
    ModContext second(std::chrono::hours(1));
    second.register_game("vornak2");
    ::testing::internal::CaptureStdout();
    second.scan_mod_folder(mods_);
    second.queue_mod_config_save("opts");
    // The save is already queued here, so whether the mod still exists has to be decided when
    // saving and not when queuing.
    fs::remove_all(mods_ / "opts");
    second.scan_mod_folder(mods_);
    ::testing::internal::GetCapturedStdout();
    second.stop_config_save_thread();
    EXPECT_FALSE(fs::exists(config_file()));
}

}  // namespace
