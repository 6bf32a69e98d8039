// The real zenity dialog under an X server: its window appears, and ending the process cancels.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/file_dialog_zenity.h"

using namespace Zaph;

namespace {

// Returns the X server's window list as text, or an empty string if the pipe cannot be opened.
// Errors of the tool are discarded, so a missing xwininfo also looks like no windows.
std::string windowTree() {
    FILE *pipe = popen("xwininfo -root -tree 2>/dev/null", "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

} // namespace

TEST(ZenityDisplay, DialogWindowShowsAndEndingTheProcessCancels) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    FileDialog::setBackend(std::make_shared<ZenityFileDialogBackend>());
    std::filesystem::path result = "unset";
    // The pick blocks until the dialog ends, so it runs on its own thread while this one watches
    // for the window. The result may be read only after the join.
    std::thread dialog([&] { result = FileDialog::pickOpenFile({FileFilter("QVZ Files", "qvz")}); });

    bool shown = false;
    int pid = 0;
    // Polls up to 300 times at 100 ms, about 30 seconds.
    for (int i = 0; i < 300 && !shown; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pid = ZenityFileDialogBackend::runningProcess();
        const std::string tree = windowTree();
        // zenity's file chooser titles its window after the action.
        shown = pid != 0 && (tree.find("Select a File") != std::string::npos ||
                             tree.find("zenity") != std::string::npos);
    }
    EXPECT_TRUE(shown) << windowTree();
    EXPECT_TRUE(FileDialog::dialogOpen.load());
    // A pid of 0 would send the signal to the test's own process group.
    if (pid != 0) kill(pid, SIGTERM);
    dialog.join();
    EXPECT_TRUE(result.empty());
    EXPECT_FALSE(FileDialog::dialogOpen.load());
    FileDialog::setBackend(nullptr);
}
