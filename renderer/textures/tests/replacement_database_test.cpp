// The texture pack database: defaults, enumerations, old field names, the hash index, wildcard
// resolution, the written text against Python's json module, the library's errors, and finding
// files in a folder pack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

#include "libzovi/src/zip/tests/tool_runner.h"
#include "renderer/textures/file_system.h"
#include "renderer/textures/replacement_database.h"

namespace Zaph {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Follows a ReplacementDatabase from JSON text to resolved files. The helper readText parses a
// string and passes the document to readJson, and written turns a database back into text, which
// pythonJSON lets a test compare byte for byte with Python's output for the same data. The later
// tests cover the library's exceptions, the wildcard filters, and resolvePaths against folders
// created in a temporary directory, where an entry may name its file or leave it to be found by
// its hash.
ReplacementDatabase readText(const std::string &text) {
    ReplacementDatabase db;
    db.readJson(json::parse(text));
    return db;
}

// The library keeps object keys sorted, which is why the Python side sorts them too. dump ends
// without a newline, so one is added to match.
std::string written(const ReplacementDatabase &db) {
    json document;
    db.writeJson(document);
    return document.dump(4) + "\n";
}

// json.dumps(obj, indent=4, sort_keys=True, ensure_ascii=False) + "\n" of a Python literal.
std::string pythonJSON(const std::string &literal) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/zaph-json-XXXXXX";
    const int fd = mkstemp(path);
    // The literal is pasted in as source code and must be a valid Python expression. Writing
    // encoded bytes to the buffer keeps the output UTF-8 whatever the locale is.
    const std::string script = "import json, sys\nsys.stdout.buffer.write((json.dumps(" + literal +
                               ", indent=4, sort_keys=True, ensure_ascii=False) + \"\\n\").encode())\n";
    EXPECT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    std::string output;
    // If the shell cannot be started the output stays empty, and the caller's comparison fails.
    if (FILE *p = popen((std::string("python3 ") + path).c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
        // pclose returns the exit status, so a Python error is reported here and not only as a
        // text difference.
        EXPECT_EQ(pclose(p), 0);
    }
    // Removed only after pclose has waited for Python, which reads the script by this path.
    unlink(path);
    return output;
}

TEST(ReplacementDatabase, ConfigurationDefaults) {
    // With no configuration object at all, the current defaults apply: shift half and hash version
    // 5.
    const auto onlyTextures = readText(R"({"textures": []})");
    EXPECT_EQ(onlyTextures.configuration.autoPath, ReplacementAutoPath::Zaph);
    EXPECT_EQ(onlyTextures.configuration.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(onlyTextures.configuration.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(onlyTextures.configuration.configurationVersion, 3u);
    EXPECT_EQ(onlyTextures.configuration.hashVersion, 5u);

    // A configuration object without versions is read under older rules instead: shift none and
    // hash version 1.
    const auto empty = readText(R"({"configuration": {}})");
    EXPECT_EQ(empty.configuration.defaultShift, ReplacementShift::None);
    EXPECT_EQ(empty.configuration.hashVersion, 1u);
    EXPECT_EQ(empty.configuration.configurationVersion, 3u);
    const std::string text = written(empty);
    // The text states version 3 together with the shift "none". Without that shift, reading it
    // back would choose half, as the next check shows.
    EXPECT_NE(text.find("\"configurationVersion\": 3"), std::string::npos);
    EXPECT_NE(text.find("\"defaultShift\": \"none\""), std::string::npos);

    EXPECT_EQ(readText(R"({"configuration": {"configurationVersion": 3}})").configuration.defaultShift,
              ReplacementShift::Half);
    // 2.9 is cut to 2, which is below 3 and so keeps the older default shift. Rounding it to 3
    // would give half.
    const auto numbers = readText(R"({"configuration": {"configurationVersion": 2.9, "hashVersion": true}})");
    EXPECT_EQ(numbers.configuration.defaultShift, ReplacementShift::None);
    EXPECT_EQ(numbers.configuration.hashVersion, 1u);
    // A hash version above 5 is kept as it stands; the database itself does not reject it.
    EXPECT_EQ(readText(R"({"configuration": {"hashVersion": 6}})").configuration.hashVersion, 6u);
}

TEST(ReplacementDatabase, EntriesEnumerationsAndTheIndex) {
    const auto db = readText(R"({"textures": [
        {"path": "a.png", "hashes": {"zaphv1": "00000000000000AB"}, "operation": "Stream", "shift": 7},
        {"hashes": {"zaph": "0x1f", "rice": "R#1"}, "operation": "stall", "shift": "half"},
        {"path": "b.dds", "hashes": {"zaph": "  1F zz"}},
        {"hashes": {}}]})");
    ASSERT_EQ(db.textures.size(), 4u);
    // The old field name zaphv1 fills the same member as zaph, and the text is kept as written.
    EXPECT_EQ(db.textures[0].hashes.zaph, "00000000000000AB");
    // Names are matched with their letter case, and an unknown value is not an error: "Stream"
    // with a capital reads as Preload, and the shift 7 as None. A missing operation, as in the
    // third entry, reads as Auto.
    EXPECT_EQ(db.textures[0].operation, ReplacementOperation::Preload);
    EXPECT_EQ(db.textures[0].shift, ReplacementShift::None);
    EXPECT_EQ(db.textures[1].operation, ReplacementOperation::Stall);
    EXPECT_EQ(db.textures[2].operation, ReplacementOperation::Auto);
    // Four entries give two keys: the second and third both mean 0x1F, and the last has no hash to
    // index.
    EXPECT_EQ(db.hashIndex.size(), 2u);
    EXPECT_EQ(db.hashIndex.at(0xAB), 0u);
    EXPECT_EQ(db.hashIndex.at(0x1F), 2u); // the later entry with the same hash
    // "0x1f" and "  1F zz" are the same number, since leading spaces and the prefix are accepted
    // and reading stops at the first character that is not a hex digit.
    EXPECT_EQ(db.getReplacement(0x1F).path, "b.dds");
    // An unknown hash yields a default entry instead of an error, so a caller cannot tell a miss
    // from the operation alone.
    EXPECT_EQ(db.getReplacement(0x99).operation, ReplacementOperation::Auto);
    EXPECT_EQ(ReplacementDatabase::hashToString(0x1F), "000000000000001f");
    // Text without hex digits gives 0, the same result as a hash that really is zero.
    EXPECT_EQ(ReplacementDatabase::stringToHash("xyz"), 0u);
    // The extension is compared without regard to letter case, and one that is not known, such as
    // .tga, stays on the path.
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a/b.PNG"), "a/b");
    EXPECT_EQ(ReplacementDatabase::removeKnownExtension("a/b.tga"), "a/b.tga");

    ReplacementDatabase copy = db;
    ReplacementTexture replacement;
    replacement.path = "new.png";
    replacement.hashes.zaph = "ab";
    // Hashes are compared as numbers: "ab" equals the first entry's "00000000000000AB", so that
    // entry is replaced in place and its index 0 returned.
    EXPECT_EQ(copy.addReplacement(replacement), 0u);
    EXPECT_EQ(copy.textures.size(), 4u);
    EXPECT_EQ(copy.textures[0].path, "new.png");
    replacement.hashes.zaph = "cd";
    // A new hash is appended, and its index is the old size, 4.
    EXPECT_EQ(copy.addReplacement(replacement), 4u);
}

TEST(ReplacementDatabase, WrittenTextEqualsPythonsJson) {
    auto db = readText(R"({"configuration": {"autoPath": "rice", "defaultOperation": "preload",
        "configurationVersion": 3, "hashVersion": 4},
        "textures": [{"path": "t/\u00e9.png", "hashes": {"zaphv1": "0000000000000001"}},
                     {"path": "", "hashes": {"zaph": "2", "rice": "R"}, "operation": "stall", "shift": "none"}],
        "operationFilters": [{"wildcard": "ui\\*", "operation": "stall"}],
        "shiftFilters": [{"wildcard": "*.png"}],
        "extraFiles": ["notes.txt"]})");
    // The JSON escape stands for one backslash, which reading turns into a slash so that patterns
    // match paths written with slashes.
    EXPECT_EQ(db.operationFilters[0].wildcard, "ui/*");
    // A shift filter that names no shift means half.
    EXPECT_EQ(db.shiftFilters[0].shift, ReplacementShift::Half);
    // The written text differs from what was read: zaphv1 comes back as zaph, a missing rice hash
    // as an empty string, and the default shift is spelled out. An operation or shift the first
    // entry did not give is left out, while the second entry's empty path is kept.
    EXPECT_EQ(written(db),
              pythonJSON("{'configuration': {'autoPath': 'rice', 'configurationVersion': 3, "
                         "'defaultOperation': 'preload', 'defaultShift': 'half', 'hashVersion': 4}, "
                         "'extraFiles': ['notes.txt'], "
                         "'operationFilters': [{'operation': 'stall', 'wildcard': 'ui/*'}], "
                         "'shiftFilters': [{'shift': 'half', 'wildcard': '*.png'}], "
                         "'textures': [{'hashes': {'rice': '', 'zaph': '0000000000000001'}, 'path': 't/\\u00e9.png'}, "
                         "{'hashes': {'rice': 'R', 'zaph': '2'}, 'operation': 'stall', 'path': '', 'shift': 'none'}]}"));
}

TEST(ReplacementDatabase, TypeErrorsOfTheJsonLibrary) {
    struct Case {
        const char *text;
        const char *error;
    };
    // Only a part of each message is compared, because the library puts its own prefix with an
    // error number in front.
    const Case cases[] = {
        {R"([])", "cannot use value() with array"},
        {R"({"configuration": 5})", "cannot use value() with number"},
        {R"({"textures": {}})", "type must be array, but is object"},
        {R"({"textures": [{"path": 5}]})", "type must be string, but is number"},
        {R"({"textures": [{"hashes": []}]})", "cannot use value() with array"},
        {R"({"configuration": {"hashVersion": "5"}})", "type must be number, but is string"},
        {R"({"extraFiles": [1]})", "type must be string, but is number"},
    };
    for (const Case &c : cases) {
        ReplacementDatabase db;
        try {
            db.readJson(json::parse(c.text));
            // Without this, a text that was read with no exception would pass unnoticed.
            ADD_FAILURE() << c.text << " was read";
        } catch (const json::exception &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(ReplacementDatabase, WildcardsAndResolution) {
    struct Match {
        const char *pattern, *path;
        bool matches;
    };
    // A star matches any run of characters, slashes included, and a question mark exactly one,
    // which may also be a slash. An empty pattern matches only an empty path. Only the pattern's
    // characters are special, so "a*" does not match a path that is a star.
    const Match matches[] = {
        {"*.png", "a/b.png", true}, {"*.png", "a/b.dds", false}, {"ui/?.dds", "ui/x.dds", true},
        {"ui/?.dds", "ui/xy.dds", false}, {"a*b*c", "aXbYc", true}, {"", "", true}, {"", "a", false},
        {"***", "anything/at/all", true}, {"a*", "*", false}, {"*", "*", true}, {"a?c", "a/c", true},
    };
    for (const Match &m : matches) {
        EXPECT_EQ(ReplacementDatabase::matchWildcard(m.pattern, m.path), m.matches) << m.pattern << " ~ " << m.path;
    }
    auto db = readText(R"({"operationFilters": [{"wildcard": "*", "operation": "stall"},
                                                {"wildcard": "ui/*", "operation": "preload"}]})");
    // Both filters match ui/t.dds and the later one wins, so general patterns belong before
    // specific ones.
    EXPECT_EQ(db.resolveOperation("ui/t.dds", ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(db.resolveOperation("x.dds", ReplacementOperation::Auto), ReplacementOperation::Stall);
    // The filter "*" would say stall, but filters are consulted only when the entry's own
    // operation is Auto.
    EXPECT_EQ(db.resolveOperation("x.dds", ReplacementOperation::Stream), ReplacementOperation::Stream);
    ReplacementDatabase plain;
    // With no filters, Auto falls back to the configuration's default.
    EXPECT_EQ(plain.resolveOperation("x.dds", ReplacementOperation::Auto), ReplacementOperation::Stream);
    EXPECT_EQ(plain.resolveShift("x.dds", ReplacementShift::Auto), ReplacementShift::Half);
}

TEST(ReplacementDatabase, ResolvingPathsInAFolderPack) {
    zovi::zip::testing::TempDir dir;
    auto touch = [&](const std::string &relative) {
        fs::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative) << "x";
    };
    touch("a/b.png");
    touch("t/0123456789ABCDEF.tex.png");
    touch("t/fedcba9876543210.dds");
    touch("GAME#1A2B3C4D#2#1_all.png");
    touch("ignored.tga");
    auto folder = FileSystemDirectory::create(dir.path());

    auto db = readText(R"({"textures": [
        {"path": "a/b.PNG", "hashes": {"zaph": "10"}, "operation": "preload"},
        {"path": "missing.png", "hashes": {"zaph": "11"}},
        {"hashes": {"zaph": "0123456789abcdef"}},
        {"path": "x/../a/b.dds", "hashes": {"zaph": "12"}},
        {"path": "gone.png", "hashes": {"zaph": "13"}},
        {"path": "t/fedcba9876543210", "hashes": {"zaph": "13"}}],
        "shiftFilters": [{"wildcard": "t/*", "shift": "none"}]})");
    ReplacementResolvedMap resolved;
    std::unordered_set<std::string> preload;
    // The 2 is the index stored with each resolved entry, which tells the packs apart.
    db.resolvePaths(*folder, 2, resolved, preload);
    // Six entries give four results: missing.png and gone.png have no file, but hash 13 is still
    // resolved by the later entry that shares it.
    EXPECT_EQ(resolved.size(), 4u);
    // The entry says b.PNG, yet the result holds the name as it is on disk.
    EXPECT_EQ(resolved.at(0x10).relativePath, "a/b.png");
    EXPECT_EQ(resolved.at(0x10).resolvedOperation, ReplacementOperation::Preload);
    EXPECT_EQ(resolved.at(0x10).fileSystemIndex, 2u);
    EXPECT_EQ(resolved.count(0x11), 0u);
    // This entry has no path, so the file is found by the hash in its name, in either letter case
    // and with the extra ".tex" ignored.
    EXPECT_EQ(resolved.at(0x0123456789abcdefull).relativePath, "t/0123456789ABCDEF.tex.png");
    EXPECT_EQ(resolved.at(0x0123456789abcdefull).resolvedShift, ReplacementShift::None);
    // "x/../a/b.dds" is reduced to a/b.dds as text, so no folder x has to exist, and the .png file
    // then stands in for the .dds one.
    EXPECT_EQ(resolved.at(0x12).relativePath, "a/b.png");
    EXPECT_EQ(resolved.at(0x13).relativePath, "t/fedcba9876543210.dds");
    // Hash 12 uses the same file without asking for a preload; one entry that does is enough to
    // list it.
    EXPECT_EQ(preload, (std::unordered_set<std::string>{"a/b.png"}));

    auto rice = readText(R"({"configuration": {"autoPath": "rice"}, "textures": [
        {"hashes": {"zaph": "20", "rice": "1a2b3c4d#2#1"}}, {"hashes": {"zaph": "21", "rice": "1A2B3C4D#2#1"}}]})");
    ReplacementResolvedMap riceResolved;
    rice.resolvePaths(*folder, 0, riceResolved, preload);
    // Letter case matters in the entry here: the lower-case text finds the file although its name
    // has capitals, and the upper-case text finds nothing. The "GAME#" before the hash and "_all"
    // after it take no part.
    EXPECT_EQ(riceResolved.size(), 1u);
    EXPECT_EQ(riceResolved.at(0x20).relativePath, "GAME#1A2B3C4D#2#1_all.png");
}

// Entries with paths are answered from the walk's listing when the walk met only files and
// folders; links (to a file or a folder) send the paths the listing lacks to the file system.
TEST(ReplacementDatabase, ResolvingPathsFromTheListingAndThroughLinks) {
    zovi::zip::testing::TempDir dir;
    const fs::path root = dir.path() / "pack";
    auto touch = [&](const std::string &relative) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    };
    touch("real/t.png");
    touch("real/u.dds");
    touch("top.png");
    auto db = readText(R"({"textures": [
        {"path": "real/t.png", "hashes": {"zaph": "1"}},
        {"path": "real/u", "hashes": {"zaph": "2"}},
        {"path": "real/none.png", "hashes": {"zaph": "3"}},
        {"path": "linked/t.png", "hashes": {"zaph": "4"}},
        {"path": "alias.png", "hashes": {"zaph": "5"}},
        {"path": "real/./../top.png", "hashes": {"zaph": "6"}}]})");
    auto resolve = [&](FileSystem &folder) {
        ReplacementResolvedMap resolved;
        std::unordered_set<std::string> preload;
        db.resolvePaths(folder, 0, resolved, preload);
        // An ordered map of hash to path, so that a whole result can be compared in one step.
        std::map<uint64_t, std::string> paths;
        for (const auto &[hash, entry] : resolved) paths[hash] = entry.relativePath;
        return paths;
    };
    auto walkedEverything = [](FileSystem &folder) {
        // The answer counts only for a finished walk, so the iterator is first moved to the end.
        auto it = folder.begin();
        while (it != folder.end()) ++it;
        return it.listedEveryFile();
    };

    auto plain = FileSystemDirectory::create(root);
    EXPECT_TRUE(walkedEverything(*plain));
    // Hash 3 names no file, and 4 and 5 name links that do not exist yet. Hash 6 resolves once
    // "real/./.." is folded away.
    EXPECT_EQ(resolve(*plain), (std::map<uint64_t, std::string>{{1, "real/t.png"}, {2, "real/u.dds"}, {6, "top.png"}}));

    // A relative link target is looked up from the link's own folder, so "real" here means
    // root/real.
    fs::create_directory_symlink("real", root / "linked");
    fs::create_symlink("real/t.png", root / "alias.png");
    // A second file system is opened once the links exist, so it does not depend on what the first
    // one listed.
    auto linked = FileSystemDirectory::create(root);
    EXPECT_FALSE(walkedEverything(*linked));
    // Hashes 4 and 5 now resolve, and both report the target real/t.png rather than the link's
    // name, so one file reached by several routes has one path.
    EXPECT_EQ(resolve(*linked), (std::map<uint64_t, std::string>{{1, "real/t.png"},
                                                                 {2, "real/u.dds"},
                                                                 {4, "real/t.png"},
                                                                 {5, "real/t.png"},
                                                                 {6, "top.png"}}));
    // A walk left before its end vouches for nothing.
    EXPECT_FALSE(plain->begin().listedEveryFile());
}

} // namespace
} // namespace Zaph
