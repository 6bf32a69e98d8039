// The system's file dialogs, shown for real and answered from a second thread as a user would:
// the name typed into the dialog's name field, then its OK or Cancel button.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"

#ifdef _WIN32
#include <windows.h>

namespace {

namespace fs = std::filesystem;

// Whether this session can make windows at all (Wine without a display cannot).
bool can_make_windows() {
    HWND probe = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (probe == nullptr) return false;
    DestroyWindow(probe);
    return true;
}

struct Found {
    HWND dialog = nullptr;
};

// The visible dialog box of this process, waited for up to 30 s.
HWND wait_for_dialog() {
    for (int i = 0; i < 600; ++i) {
        Found found;
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                wchar_t name[64] = {};
                GetClassNameW(window, name, 64);
                if (pid == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(name) == L"#32770") {
                    reinterpret_cast<Found*>(data)->dialog = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found.dialog != nullptr) return found.dialog;
        Sleep(50);
    }
    return nullptr;
}

// The visible children of the class, in window order.
std::vector<HWND> children_of_class(HWND dialog, const wchar_t* cls) {
    struct Search {
        const wchar_t* cls;
        std::vector<HWND> found;
    } search{cls, {}};
    EnumChildWindows(
        dialog,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (IsWindowVisible(window) && _wcsicmp(name, s->cls) == 0) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void press(HWND dialog, int button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// What the user does: each name typed into the name field and OK pressed, one after the other;
// an empty list presses Cancel. Returns the entries of each list box in the dialog (the type
// list among them).
std::vector<std::vector<std::wstring>> answer(const std::vector<std::wstring>& names) {
    std::vector<std::vector<std::wstring>> lists;
    HWND dialog = wait_for_dialog();
    if (dialog == nullptr) return lists;
    for (HWND combo : children_of_class(dialog, L"ComboBox")) {
        std::vector<std::wstring>& entries = lists.emplace_back();
        const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[256] = {};
            if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 255) SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text);
        }
    }
    if (names.empty()) {
        press(dialog, IDCANCEL);
        return lists;
    }
    for (const std::wstring& name : names) {
        const std::vector<HWND> fields = children_of_class(dialog, L"Edit");
        if (fields.empty()) break;
        SendMessageW(fields.front(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
        press(dialog, IDOK);
        Sleep(500);
    }
    return lists;
}

// Whether one of the lists shows the two types, in order.
bool lists_the_types(const std::vector<std::vector<std::wstring>>& lists) {
    for (const auto& entries : lists) {
        if (entries.size() == 2 && entries[0].rfind(L"QVZ Files", 0) == 0 && entries[1].rfind(L"Images", 0) == 0) return true;
    }
    return false;
}

class FileDialogDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!can_make_windows()) GTEST_SKIP() << "no display: this session cannot show windows";
        folder = fs::temp_directory_path() / "zovi_dialog_test";
        fs::remove_all(folder);
        fs::create_directories(folder / "pack folder");
        for (const char* name : {"a.qvz", "b.qvz"}) std::ofstream(folder / name) << "x";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
};

TEST_F(FileDialogDisplay, EachKindReturnsWhatTheUserChose) {
    struct Case {
        const char* what;
        platform::FileDialogKind kind;
        std::vector<std::wstring> typed;  // relative names are below the test folder
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"open one", platform::FileDialogKind::OpenFile, {L"a.qvz"}, {"a.qvz"}},
        {"save under a new name", platform::FileDialogKind::SaveFile, {L"new.qvz"}, {"new.qvz"}},
        {"pick a folder", platform::FileDialogKind::PickFolder, {L"pack folder"}, {"pack folder"}},
        {"open several", platform::FileDialogKind::OpenFiles, {L"\"a.qvz\" \"b.qvz\""}, {"a.qvz", "b.qvz"}},
        {"cancel", platform::FileDialogKind::OpenFile, {}, {}},
    };
    const std::vector<platform::FileDialogFilter> filters = {{"QVZ Files", "qvz"}, {"Images", "png,dds"}};
    for (const Case& c : cases) {
        std::vector<std::wstring> typed;
        for (const std::wstring& name : c.typed) {
            typed.push_back(name.front() == L'"' ? name : (folder / name).wstring());
        }
        // Several names are typed in the folder they are in: go there first.
        if (c.kind == platform::FileDialogKind::OpenFiles) typed.insert(typed.begin(), folder.wstring() + L"\\");
        auto user = std::async(std::launch::async, [&] { return answer(typed); });
        const auto chosen = platform::show_file_dialog(c.kind, filters);
        const auto lists = user.get();
        if (c.expected.empty()) {
            EXPECT_FALSE(chosen.has_value()) << c.what;
        } else {
            ASSERT_TRUE(chosen.has_value()) << c.what;
            std::vector<std::string> names;
            for (const fs::path& p : *chosen) {
                EXPECT_EQ(fs::canonical(p.parent_path()), fs::canonical(folder)) << c.what << ": " << p.string();
                names.push_back(p.filename().string());
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.expected) << c.what;
        }
        if (c.kind == platform::FileDialogKind::OpenFile || c.kind == platform::FileDialogKind::SaveFile) {
            EXPECT_TRUE(lists_the_types(lists)) << c.what;
        }
        // A choice and a cancel alike leave no failure.
        EXPECT_EQ(platform::last_file_dialog_error(), "") << c.what;
    }
}

TEST_F(FileDialogDisplay, ThreadsKeepTheirOwnApartment) {
    // A thread whose COM already runs multithreaded still shows the dialog, and is left as it was.
    std::thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        EXPECT_TRUE(platform::begin_file_dialogs());
        auto user = std::async(std::launch::async, [&] { return answer({(folder / "a.qvz").wstring()}); });
        const auto chosen = platform::show_file_dialog(platform::FileDialogKind::OpenFile);
        user.get();
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->front().filename(), "a.qvz");
        platform::end_file_dialogs();
        // Still multithreaded: asking for it again only counts one more start.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace

#else

TEST(FileDialog, TheDesktopToolStandsInForSystemDialogsHere) {
    EXPECT_FALSE(platform::has_system_file_dialogs());
    EXPECT_TRUE(platform::begin_file_dialogs());
    EXPECT_FALSE(platform::show_file_dialog(platform::FileDialogKind::OpenFile).has_value());
    platform::end_file_dialogs();
}

#endif
