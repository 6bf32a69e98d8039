// The renderer core's Windows steps on the system itself: the UTF-8 conversion, the mapped file's
// steps, the executable's folder, the file dialogs' kept failure and the graphics API this build
// resolves to, with the system's own answers and error codes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_dialog.h"
#include "platform/paths.h"
#include "renderer/core/mapped_file.h"
#include "renderer/core/user_configuration.h"
#include "renderer/core/utf8_to_utf16.h"

namespace fs = std::filesystem;

namespace {

TEST(WindowsSteps, InvalidUtf8IsRefusedByTheSystemWithItsCode) {
    for (const char *text : {"\xC3\x28", "ok\xE2\x82", "\xED\xA0\x80"}) {
        try {
            win32::Utf8ToUtf16(text);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const win32::Utf8ConversionException &e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(e.errorCode, ERROR_NO_UNICODE_TRANSLATION);
            EXPECT_EQ(e.reserved, 0u);
        }
    }
    EXPECT_EQ(win32::Utf8ToUtf16("\xC3\xA7"), u"\u00E7");
}

TEST(WindowsSteps, EachFailedStepOfAMappedFilePrintsItsLine) {
    const fs::path folder = fs::temp_directory_path() / ("zaph-steps-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path empty = folder / "empty.qvz";
    std::ofstream(empty).close();
    struct Case {
        fs::path path;
        std::string line;
    };
    const Case cases[] = {
        {folder / "missing.qvz", "CreateFileW for " + platform::path_to_utf8(folder / "missing.qvz") + " failed with error 2.\n"},
        {folder, "CreateFileW for " + platform::path_to_utf8(folder) + " failed with error 5.\n"},
        // A device has no size to map.
        {"NUL", "GetFileSizeEx failed with error 1.\n"},
    };
    for (const Case &c : cases) {
        Zaph::MappedFile file;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(file.open(c.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(file.isOpen());
    }
    // An empty file opens with nothing to map.
    Zaph::MappedFile file;
    EXPECT_TRUE(file.open(empty));
    EXPECT_EQ(file.size(), 0u);
    file.close();
    fs::remove_all(folder);
}

TEST(WindowsSteps, TheExecutablesFolderComesWithoutAnError) {
    uint32_t error = 0xFFFFFFFF;
    const fs::path folder = platform::executable_dir(error);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(fs::exists(folder / "zaph_core_win32_tests.exe")) << folder.string();
}

// Without a display the system cannot make the dialog: no choice, and the failure is kept.
TEST(WindowsSteps, ADialogTheSystemCannotMakeKeepsItsFailure) {
    if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display would show the dialog (the test runs without one)";
    EXPECT_TRUE(platform::begin_file_dialogs());
    EXPECT_EQ(platform::last_file_dialog_error(), "");
    for (platform::FileDialogKind kind : {platform::FileDialogKind::OpenFile, platform::FileDialogKind::SaveFile,
                                          platform::FileDialogKind::PickFolder}) {
        EXPECT_FALSE(platform::show_file_dialog(kind, {{"QVZ Files", "qvz"}}).has_value());
        EXPECT_EQ(platform::last_file_dialog_error(), "Could not create dialog.");
    }
    platform::end_file_dialogs();
}

// Under Wine, in a build without DXIL: every setting but Metal gives Vulkan, "D3D12" with its line.
TEST(WindowsSteps, TheGraphicsApiThisBuildGivesUnderWine) {
    using API = Zaph::UserConfiguration::GraphicsAPI;
    const Zaph::GraphicsAPIPlatform here = Zaph::GraphicsAPIPlatform::current();
    EXPECT_TRUE(here.runsUnderWine);
    EXPECT_TRUE(here.hasD3D12);
    EXPECT_FALSE(here.holdsDXIL);
    EXPECT_EQ(Zaph::UserConfiguration::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    EXPECT_EQ(Zaph::UserConfiguration::resolveGraphicsAPI(API::D3D12), API::Vulkan);
    EXPECT_EQ(Zaph::UserConfiguration::resolveGraphicsAPI(API::Vulkan), API::Vulkan);
    EXPECT_STREQ(Zaph::UserConfiguration::graphicsAPIFallbackReason(API::D3D12, here),
                 "The graphics API is set to D3D12, but this build holds no Direct3D 12 shaders (DXIL): using Vulkan instead.");
    EXPECT_EQ(Zaph::UserConfiguration::graphicsAPIFallbackReason(API::Automatic, here), nullptr);
}

} // namespace
