/*
 * Checks the support code around the renderer on a POSIX system: data paths, library loading, file
 * mapping, failure texts and the conversion from UTF-8 to UTF-16. Many checks compare printed text
 * exactly or by its beginning, and these texts name Windows functions on this system too. Tests
 * that need real files make them in a temporary folder of their own, and standard error is
 * captured just around the call under test.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/file_dialog.h"
#include "platform/vmem.h"
#include "renderer/core/application_paths.h"
#include "renderer/core/dynamic_libraries.h"
#include "renderer/core/mapped_file.h"
#include "renderer/core/utf8_to_utf16.h"

namespace fs = std::filesystem;

namespace {

// Owns a new, uniquely named folder for the length of a test. The destructor removes it with its
// contents, also when a failed ASSERT leaves the test early.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name into this buffer, so it cannot work on a constant string.
        std::string pattern = (fs::temp_directory_path() / "zaph-core-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }

    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    fs::path path;
};

} // namespace

TEST(ApplicationPathsTest, DataFolderJoinsLocalDataWithId) {
    TempFolder folder;
    const char *previous = getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the text that getenv pointed to. From here on
    // previous serves merely to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    EXPECT_EQ(Zaph::getDataFolderPath("zaph"), folder.path / "zaph");
    if (previous != nullptr) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    }
    else {
        unsetenv("XDG_DATA_HOME");
    }
}

TEST(ApplicationPathsTest, SetupFillsEveryPath) {
    Zaph::ApplicationPaths paths;
    EXPECT_TRUE(paths.isEmpty());
    paths.setupFromDataPath("/data/zaph");
    EXPECT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.dataPath, fs::path("/data/zaph"));
    EXPECT_EQ(paths.gamesPath, fs::path("/data/zaph/games"));
    EXPECT_EQ(paths.userConfigPath, fs::path("/data/zaph/zaph.json"));
    EXPECT_EQ(paths.imguiPath, fs::path("/data/zaph/zaph-imgui.ini"));
    EXPECT_EQ(paths.logPath, fs::path("/data/zaph/zaph.log"));

    // An empty data folder empties only the folder itself.
    paths.setupFromDataPath({});
    // isEmpty answers for the data folder alone: it is true here although imguiPath still holds
    // its earlier value.
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_EQ(paths.imguiPath, fs::path("/data/zaph/zaph-imgui.ini"));

    // A new object shows that an empty data folder derives no paths, not even relative ones such
    // as "games".
    Zaph::ApplicationPaths fresh;
    fresh.setupFromDataPath({});
    EXPECT_TRUE(fresh.gamesPath.empty() && fresh.userConfigPath.empty() && fresh.imguiPath.empty() && fresh.logPath.empty());
}

TEST(DynamicLibrariesTest, NoLibrariesNeededOnThisPlatform) {
    EXPECT_TRUE(Zaph::dynamicLibraryList().empty());
    EXPECT_TRUE(Zaph::loadDynamicLibraries());
    EXPECT_EQ(Zaph::findLoadedLibrarySymbol("dxcompiler.dll", "DxcCreateInstance"), nullptr);
}

TEST(DynamicLibrariesTest, RequiredLibraryMissingStopsAfterEarlierLoads) {
    // The flag marks a library as required. The list is worked through in order: the missing
    // optional one is passed over silently, the test library loads, the missing required one ends
    // the loading, and the last entry is not tried.
    const Zaph::DynamicLibraryEntry entries[] = {
        { "missing-optional.so", false },
        { ZAPH_TEST_LIBRARY_NAME, true },
        { "missing-required.so", true },
        { "never-reached.so", true },
    };

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Zaph::loadDynamicLibraries(ZAPH_TEST_LIBRARY_DIR, entries));
    const std::string output = testing::internal::GetCapturedStderr();
    const std::string expectedStart = std::string("LoadLibraryW with path ") + ZAPH_TEST_LIBRARY_DIR + "/missing-required.so failed";
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. What follows "failed" in the line is left open.
    EXPECT_EQ(output.rfind(expectedStart, 0), 0u) << output;
    EXPECT_EQ(output.find("missing-optional"), std::string::npos);
    EXPECT_EQ(output.find("never-reached"), std::string::npos);
    // One newline means that the failed required library is the single thing reported.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);

    // The library loaded before the failure stays loaded.
    using ValueFunction = int (*)();
    auto value = reinterpret_cast<ValueFunction>(Zaph::findLoadedLibrarySymbol(ZAPH_TEST_LIBRARY_NAME, "zaphTestLibraryValue"));
    // Has to be an ASSERT, because the next line calls through the pointer.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_EQ(Zaph::findLoadedLibrarySymbol(ZAPH_TEST_LIBRARY_NAME, "noSuchSymbol"), nullptr);
}

TEST(DynamicLibrariesTest, InvalidUtf8NameThrows) {
    // 0xC3 announces a two-byte character, but 0x28 is an opening bracket and no continuation
    // byte. A bad name is thrown as an exception and not reported through the false result, as a
    // missing file is.
    const Zaph::DynamicLibraryEntry entries[] = { { "bad\xC3\x28.so", true } };
    EXPECT_THROW(Zaph::loadDynamicLibraries(ZAPH_TEST_LIBRARY_DIR, entries), win32::Utf8ConversionException);
}

TEST(MappedFileTest, MapsWholeFileAndCloses) {
    TempFolder folder;
    const fs::path path = folder.path / "archive.bin";
    // The length is given because of the zero byte inside: 3 + 1 + 13 = 17 bytes, where a plain C
    // string would end after "zip". The comparison below thus proves that mapping does not stop at
    // a zero.
    const std::string contents("zip\0archive bytes", 17);
    std::ofstream(path, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));

    Zaph::MappedFile file;
    ASSERT_TRUE(file.open(path));
    ASSERT_EQ(file.size(), contents.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()), file.size()), contents);
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
}

TEST(MappedFileTest, FailuresPrintOneLineAndLeaveNothingOpen) {
    TempFolder folder;
    // The second path is the folder itself, which exists. It has to be refused with the same line
    // as a missing file.
    for (const fs::path &path : { folder.path / "missing.bin", folder.path }) {
        Zaph::MappedFile file;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.open(path));
        const std::string output = testing::internal::GetCapturedStderr();
        // Compares the beginning alone, so the error number may differ between the two cases.
        EXPECT_EQ(output.rfind("CreateFileW for " + path.string() + " failed with error ", 0), 0u) << output;
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.data(), nullptr);
    }
}

// A file that is not a regular one (a device, a pipe with no writer) has no size to map; the pipe
// is not waited on.
TEST(MappedFileTest, ADeviceOrAPipeHasNoSizeToMap) {
    TempFolder folder;
    const fs::path pipe = folder.path / "pack.qvz";
    // Nothing opens the pipe for writing, so an ordinary blocking open for reading would hang the
    // test here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path &path : {fs::path("/dev/null"), pipe}) {
        Zaph::MappedFile file;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.open(path));
        // Both paths get past the open step and fail when the size is asked for. 22 is EINVAL on
        // Linux. The message does not name the file, so a failed check prints the path itself.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "GetFileSizeEx failed with error 22.\n") << path;
        EXPECT_FALSE(file.isOpen());
    }
}

// The lines and texts of the steps that fail, with the system's error codes as the system gives
// them (the Windows test program makes the steps its system can fail fail for real).
TEST(WindowsStepTexts, EveryFailedStepHasItsText) {
    using Step = platform::MappedFile::Step;
    const fs::path path = fs::path("packs") / "a.qvz";
    // Pairs of the text produced and the text expected. The folder failure prints its code in
    // hexadecimal, the mapping steps in decimal. For the conversion, code 1113 gives the same text
    // with either flag; with other codes the flag chooses between the length query (true) and the
    // conversion itself (false).
    const std::pair<std::string, std::string> lines[] = {
        {Zaph::mappedFileFailureLine(Step::Open, 2, path), "CreateFileW for " + path.string() + " failed with error 2.\n"},
        {Zaph::mappedFileFailureLine(Step::Size, 1, path), "GetFileSizeEx failed with error 1.\n"},
        {Zaph::mappedFileFailureLine(Step::Mapping, 1006, path), "CreateFileMappingW failed with error 1006.\n"},
        {Zaph::mappedFileFailureLine(Step::View, 8, path), "MapViewOfFile failed with error 8.\n"},
        {Zaph::executableFolderFailureLine(0x7A), "GetModuleFileNameW failed with error code 0x7A\n"},
        {win32::utf8ConversionMessage(true, 1113), "Invalid UTF-8 sequence found in input string."},
        {win32::utf8ConversionMessage(false, 1113), "Invalid UTF-8 sequence found in input string."},
        {win32::utf8ConversionMessage(true, 87),
         "Cannot get result string length when converting from UTF-8 to UTF-16 (MultiByteToWideChar failed)."},
        {win32::utf8ConversionMessage(false, 122), "Cannot convert from UTF-8 to UTF-16 (MultiByteToWideChar failed)."},
        {platform::file_dialog_failure_text(platform::FileDialogFailure::Com), "Failed to initialize COM."},
        {platform::file_dialog_failure_text(platform::FileDialogFailure::Create), "Could not create dialog."},
        {platform::file_dialog_failure_text(platform::FileDialogFailure::Show), "File dialog box show failed."},
        {platform::file_dialog_failure_text(platform::FileDialogFailure::Other), "Could not set up or read the dialog."},
        {platform::file_dialog_failure_text(platform::FileDialogFailure::None), ""},
    };
    for (const auto &[line, expected] : lines) {
        EXPECT_EQ(line, expected);
    }
}

TEST(Utf8ToUtf16Test, ConvertsValidText) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };

    // The cases sit at the limits of the encodings. U+FFFF is the last character that fits one
    // UTF-16 unit; U+1F3AE needs two, D83C and DFAE; U+10FFFF is the last code point of all. The
    // final case needs explicit lengths to carry its zero byte.
    const Case cases[] = {
        { "", u"" },
        { "Zaph Shader", u"Zaph Shader" },
        { "\xC3\xA7\xC3\xA3o", u"\u00E7\u00E3o" },
        { "\xE2\x82\xAC", u"\u20AC" },
        { "\xEF\xBF\xBF", u"\uFFFF" },
        { "\xF0\x9F\x8E\xAE", u"\U0001F3AE" },
        { "\xF4\x8F\xBF\xBF", u"\U0010FFFF" },
        { std::string("a\0b", 3), std::u16string(u"a\0b", 3) },
    };

    for (const Case &c : cases) {
        EXPECT_EQ(win32::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
}

TEST(Utf8ToUtf16Test, InvalidSequencesThrow) {
    const char *cases[] = {
        "\xC3\x28",         // continuation byte missing
        "\x80",             // lone continuation byte
        "ok\xE2\x82",       // truncated at the end
        "\xC0\xAF",         // overlong form
        "\xE0\x80\xAF",     // overlong form
        "\xED\xA0\x80",     // surrogate code point
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };

    // Decoded without checks, some of these would give a value: C0 AF gives U+002F, a slash, ED A0
    // 80 gives U+D800, and F4 90 80 80 gives 0x110000, one past the last code point.
    for (const char *text : cases) {
        try {
            win32::Utf8ToUtf16(text);
            ADD_FAILURE() << "no exception for " << text;
        }
        catch (const win32::Utf8ConversionException &e) {
            // Exceptions can be copied while they are thrown, so the copy has to keep the message
            // and both fields.
            win32::Utf8ConversionException copy(e);
            EXPECT_STREQ(copy.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(copy.errorCode, 1113u);
            EXPECT_EQ(copy.reserved, 0u);
        }
    }
}

TEST(Utf8ToUtf16Test, OverlongInputThrowsOverflow) {
    // Address space only: the length check comes before any byte is read.
    const size_t size = size_t(1) << 31;
    void *space = platform::reserve_address_space(size);
    ASSERT_NE(space, nullptr);
    try {
        // 2^31 is one more than the largest 32-bit int, 2147483647, and so the smallest length
        // that has to be refused.
        win32::Utf8ToUtf16(std::string_view(static_cast<const char *>(space), size));
        ADD_FAILURE() << "no exception";
    }
    catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "Input string too long: size_t-length doesn't fit into int.");
    }

    // Stands after the try block, so the range is released whether the expected exception came or
    // not.
    platform::release_address_space(space, size);
}
