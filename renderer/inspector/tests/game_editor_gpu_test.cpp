// The "Game editor" window headless on the software Vulkan driver: frames built through the
// inspector, texts captured with ImGui's log, clicks given as ImGui activations of item ids, and
// the file dialogs scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "renderer/inspector/debugger.h"
#include "renderer/inspector/file_dialog_scripted.h"
#include "renderer/inspector/game_editor.h"
#include "renderer/inspector/inspector.h"
#include "renderer/inspector/plot_layer.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

// Runs the editor through a GameEditorLinks whose callbacks read the fixture's fields or count and
// record what they are handed, so a test can tell exactly what a click passed on. The inspector is
// made before anything else touches ImGui, since it brings the ImGui context. A test then builds
// frames with frame(), which returns the logged texts, or with press() and click(), which activate
// an item first. Items are found by recomputing ImGui's own id hashes, so the labels and the
// window, tab and item nesting used here have to match the editor's.
class GameEditorTest : public tarnel::test::VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        InspectorTarget target{tarnel::test::gpu().queue.get(), tarnel::RenderFormat::B8G8R8A8_UNORM};
        // The null window leaves the inspector without a platform back end, so nothing feeds it a
        // display size or input: the tests write both into ImGuiIO themselves.
        inspector = std::make_unique<Inspector>(&device(), target, UserConfiguration::GraphicsAPI::Vulkan, nullptr);
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 1400);
        dialogs = std::make_shared<ScriptedFileDialogBackend>();
        FileDialog::setBackend(dialogs);

        // The mutex is not recursive: a function run under this lock must not ask for the lock
        // again.
        links.withPresentLock = [this](const std::function<void()> &fn) {
            std::lock_guard<std::mutex> lock(presentMutex);
            fn();
        };
        // Asked for at each use, not stored as a pointer, so a test can replace the answer with
        // null.
        links.inspector = [this] { return inspector.get(); };
        links.inspectorCreated = &created;
        links.userConfig = &user;
        links.emulatorConfig = &emulator;
        links.enhancementConfig = &enhancement;
        links.applicationEnhancementConfig = &applicationEnhancement;
        links.device = &device();
        links.runningAPI = UserConfiguration::GraphicsAPI::Vulkan;
        links.raiseConfigurationChanged = [this] { configurationChanged++; };
        // The configuration handed over is ignored and only the call is counted; adding the bool
        // raises discards by one when it is true.
        links.setUserConfig = [this](const UserConfiguration &, bool discard) {
            userHandOvers++;
            discards += discard;
        };
        links.setEnhancementConfig = [this](const EnhancementConfiguration &) { enhancementHandOvers++; };
        links.setEmulatorConfig = [this](const EmulatorConfiguration &) { emulatorHandOvers++; };
        links.replacementPaths = [this] { return packs; };
        links.replacementsFromSingleDirectory = [] { return true; };
        links.loadReplacements = [this](const std::vector<TexturePackEntry> &entries) { loads.push_back(entries); };
        // A single pack is recorded as a list of one, so both ways of loading end up in the same
        // record.
        links.loadReplacementPack = [this](const TexturePackEntry &entry) { loads.push_back({entry}); };
        links.textureDumpActive = [this] { return !dumpFolder.empty(); };
        links.requestTextureDump = [this](const std::filesystem::path &folder) {
            dumpFolder = folder;
            dumpStarts++;
        };
        links.requestTextureDumpStop = [this] { dumpFolder.clear(); };
        // The division is done in integers before the conversion to double. The Render tab test
        // repeats the same expression, so both sides round alike.
        links.texturePoolLimit = [this] { return double(2 * device().getDescription().dedicatedVideoMemory / 3); };
        for (int i = 0; i < 10; i++) {
            // The links get raw pointers only; the fixture's array owns the timers and has to
            // outlive every frame drawn with them.
            timers[i] = std::make_unique<ProfilingTimer>(8);
            links.timers[i] = timers[i].get();
        }
    }

    void TearDown() override {
        FileDialog::setBackend(nullptr);
        // The inspector was built on the device, so it goes before the base class tears down.
        inspector.reset();
        VulkanTest::TearDown();
    }

    // One editor frame; returns the texts ImGui logged in it, one item per line.
    std::string frame() {
        // The end callback writes into this local by reference, which is why both callbacks are
        // set anew for each frame.
        std::string text;
        links.onWindowBegin = [] { ImGui::LogToBuffer(); };
        links.onWindowEnd = [&text] {
            ImGuiContext &g = *ImGui::GetCurrentContext();
            // Copied before LogFinish, which empties ImGui's log buffer.
            text = g.LogBuffer.c_str();
            ImGui::LogFinish();
        };
        drawGameEditor(links);
        return text;
    }

    // Activates an item in the next frame (as a click would), runs that frame and one more (a
    // selected tab shows from the frame after the click); returns the texts of the last.
    std::string click(ImGuiID id) {
        // The first frame's texts are dropped because they may still show the state before the
        // click.
        press(id);
        return frame();
    }
    // The same, returning the texts of the frame that handles the click.
    std::string press(ImGuiID id) {
        ImGui::ActivateItem(id);
        return frame();
    }
    // ImGui hashes a label with its parent's id as the seed; length 0 means the label runs to its
    // terminating zero.
    static ImGuiID childId(ImGuiID parent, const char *label) { return ImHashStr(label, 0, parent); }

    // A plain substring search: a line also matches inside a longer one, and an argument with a
    // line break in it checks that two items follow each other directly.
    static bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

    static ImGuiID windowId() { return ImHashStr("Game editor"); }
    // The tab bar's id is seeded by the window, and the tab's by the tab bar. Items inside a tab
    // are in turn seeded by the tab's id, as itemId does.
    static ImGuiID tabId(const char *tab) { return ImHashStr(tab, 0, ImHashStr("##tabs", 0, windowId())); }
    static ImGuiID itemId(const char *tab, const char *label) { return ImHashStr(label, 0, tabId(tab)); }
    // A combo entry is seeded by its index, hashed as the raw bytes of an int, on top of the popup
    // window's id. The popup has a window only after a frame has drawn it; before that the seed is
    // 0 and the result matches no entry.
    static ImGuiID comboItemId(int index, const char *label) {
        ImGuiContext &g = *ImGui::GetCurrentContext();
        const ImGuiID popup = g.OpenPopupStack.Size > 0 && g.OpenPopupStack[0].Window != nullptr
                                  ? g.OpenPopupStack[0].Window->ID
                                  : 0;
        return ImHashStr(label, 0, ImHashData(&index, sizeof(index), popup));
    }

    std::unique_ptr<Inspector> inspector;
    std::shared_ptr<ScriptedFileDialogBackend> dialogs;
    GameEditorLinks links;
    std::mutex presentMutex;
    // Set by a test to act as a freshly opened inspector; the editor clears it once it has handled
    // that.
    std::atomic<bool> created{false};
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    // Kept apart from the enhancement configuration above so a test can tell which of the two a
    // checkbox writes to.
    EnhancementConfiguration applicationEnhancement;
    std::vector<std::filesystem::path> packs;
    // One element per load call, each holding the packs of that call in order.
    std::vector<std::vector<TexturePackEntry>> loads;
    std::filesystem::path dumpFolder;
    std::unique_ptr<ProfilingTimer> timers[10];
    int configurationChanged = 0, userHandOvers = 0, discards = 0, enhancementHandOvers = 0, emulatorHandOvers = 0;
    int dumpStarts = 0;
};

TEST_F(GameEditorTest, ClosedInspectorBuildsNothing) {
    Inspector *none = nullptr;
    links.inspector = [&none] { return none; };
    // Zero lies below the range the editor clamps to, so a clamp that ran despite the missing
    // inspector would show as a changed value.
    user.downsampleMultiplier = 0;
    drawGameEditor(links);
    EXPECT_EQ(user.downsampleMultiplier, 0);
    EXPECT_EQ(userHandOvers, 0);
}

TEST_F(GameEditorTest, ConfigurationTabTextsAndTheCreatedFlag) {
    created = true;
    frame();
    const std::string text = frame();
    EXPECT_FALSE(created.load());
    EXPECT_TRUE(has(text, "User Configuration (persistent)"));
    EXPECT_TRUE(has(text, "Emulator Configuration (not persistent)"));
    EXPECT_TRUE(has(text, "Enhancement Configuration (not persistent)"));
    // "Automatic" gives Vulkan in this build, the API running here: no restart line under the
    // choice. Nor for "D3D12", which gives Vulkan too (the build holds no DXIL); a running API
    // another setting would change still shows it.
    ASSERT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    // The two items are matched as neighbours, which proves that no line stands between them.
    EXPECT_TRUE(has(text, "{ Automatic } Graphics API\n{ Window Integer Scale } Resolution Mode")) << text;
    EXPECT_FALSE(has(text, "You must restart the application"));
    user.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12;
    EXPECT_FALSE(has(frame(), "You must restart the application"));
    user.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    links.runningAPI = UserConfiguration::GraphicsAPI::D3D12;
    EXPECT_TRUE(has(frame(), "{ Automatic } Graphics API\nYou must restart the application for this change to be applied."));
    links.runningAPI = UserConfiguration::GraphicsAPI::Vulkan;
    // The test wrote the settings directly, and only edits made through the widgets are handed
    // over.
    EXPECT_EQ(userHandOvers, 0);
}

TEST_F(GameEditorTest, RenderTabShowsTheDeviceAsItReportsItself) {
    frame();
    const std::string text = click(tabId("Render"));
    EXPECT_TRUE(has(text, "Graphics API: Vulkan"));
    EXPECT_TRUE(has(text, "Sample Locations: 0"));
    char limit[64];
    // The format prints whole megabytes. With 8 GiB of video memory the limit is 5726623061 bytes,
    // which divided by 1048576 is 5461.33 and prints as "5461 MB".
    std::snprintf(limit, sizeof(limit), "Texture Pool Limit: %1.f MB",
                  double(2 * device().getDescription().dedicatedVideoMemory / 3) / 1048576.0);
    EXPECT_TRUE(has(text, limit)) << text;
    EXPECT_TRUE(has(text, "Raytracing: "));
    EXPECT_TRUE(has(text, "Vendor ID: 0x"));
    EXPECT_FALSE(has(text, "Display Refresh Rate (RHI)"));
}

TEST_F(GameEditorTest, UpdateScreenLineStartsHiddenUntilItsLegendEntryIsClicked) {
    frame();
    click(tabId("Render"));
    std::vector<std::string> nine(FrametimeLabels, FrametimeLabels + 10);
    // Index 7 is the one line that starts hidden; the other nine keep their order.
    nine.erase(nine.begin() + 7);
    EXPECT_EQ(frametimePlot().shownLines(), nine);
    EXPECT_EQ(frametimePlot().yMinimum(), 0.0);
    // With no samples logged yet, the axis shows its resting range of 0 to 20.
    EXPECT_EQ(frametimePlot().yMaximum(), 20.0);
    const ImGuiID plot = ImHashStr("Frametimes", 0, tabId("Render"));
    // The plot pushes its id as an int, so that id is hashed once more as raw bytes over the tab's
    // id before it seeds the legend entry.
    const int plotInt = static_cast<int>(plot);
    click(ImHashStr("Update Screen (API)", 0, ImHashData(&plotInt, sizeof(plotInt), tabId("Render"))));
    EXPECT_EQ(frametimePlot().shownLines().size(), 10u);
    // Samples fit the axis once they exist.
    timers[0]->logValue(4.0);
    // The larger sample exceeds the resting maximum of 20, so the axis has to grow to 30; 4 alone
    // would not show that.
    timers[0]->logValue(30.0);
    frame();
    EXPECT_EQ(frametimePlot().yMaximum(), 30.0);
}

TEST_F(GameEditorTest, ForceBranchAloneRaisesNoFlag) {
    frame();
    frame();
    click(itemId("Configuration", "Force Branch"));
    EXPECT_TRUE(applicationEnhancement.forceBranch);
    EXPECT_FALSE(enhancement.forceBranch);
    // The counters only ever go up, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(userHandOvers + enhancementHandOvers + emulatorHandOvers + configurationChanged, 0);
    // "Scale LOD" raises the enhancement flag.
    click(itemId("Configuration", "Scale LOD"));
    EXPECT_TRUE(enhancement.scaleLOD);
    EXPECT_EQ(enhancementHandOvers, 1);
    EXPECT_EQ(userHandOvers, 0);
}

TEST_F(GameEditorTest, DownsampleMultiplierIsClampedAfterTheFrame) {
    frame();
    frame();
    // An integer input seeds its two step buttons with its own id, so "-" and "+" are looked up as
    // its children.
    const ImGuiID input = itemId("Configuration", "Downsample Multiplier");
    user.downsampleMultiplier = 1;
    // The step gives 0, which is raised back to 1.
    press(childId(input, "-"));
    EXPECT_EQ(user.downsampleMultiplier, 1);
    user.downsampleMultiplier = 39;
    // 39 + 1 gives 40, which is lowered to 32.
    press(childId(input, "+"));
    EXPECT_EQ(user.downsampleMultiplier, 32);
    // Both presses count, even the first, where the clamp brought back the old value.
    EXPECT_EQ(userHandOvers, 2);
    EXPECT_EQ(configurationChanged, 2);
    EXPECT_EQ(discards, 0);
}

TEST_F(GameEditorTest, MetalIsNotAvailableAndIsStoredAsAutomatic) {
    frame();
    frame();
    // The second frame of the click gives the popup its window, which comboItemId needs for its
    // seed.
    click(itemId("Configuration", "Graphics API"));
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    // (The log ends with the popup's window, so the frame of the choice is not read.)
    press(comboItemId(2, "Metal"));
    EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(userHandOvers, 1);
    // Held without a change, the choice shows its line.
    user.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    EXPECT_TRUE(has(frame(), "{ Metal } Graphics API\nThis API is not available on this platform!"));
    EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Metal);
    // The running API itself shows no restart line.
    user.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    EXPECT_FALSE(has(frame(), "You must restart the application"));
}

TEST_F(GameEditorTest, AntialiasingShowsTheCurrentChoice) {
    // The test is about a device without sample locations: the stored MSAA choice must still be
    // shown there.
    ASSERT_FALSE(device().getCapabilities().sampleLocations);
    user.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    frame();
    EXPECT_TRUE(has(frame(), "{ MSAA 4X } Antialiasing"));
}

TEST_F(GameEditorTest, LoadPacksCollectsUntilTheFirstCancel) {
    frame();
    click(tabId("Textures"));
    // Answers are used up in order, and a dialog that finds none left counts as cancelled.
    dialogs->pushAnswer("/packs/a.qvz");
    dialogs->pushAnswer("/packs/b.qvz");
    dialogs->pushAnswer("/packs/c.qvz");
    press(itemId("Textures", "Load packs"));
    // The three packs arrive in one call, not in one call each.
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_EQ(loads[0].size(), 3u);
    EXPECT_EQ(loads[0][0].path, "/packs/a.qvz");
    EXPECT_EQ(loads[0][1].path, "/packs/b.qvz");
    EXPECT_EQ(loads[0][2].path, "/packs/c.qvz");
    const auto requests = dialogs->requests();
    // Three answered dialogs and the fourth, whose cancel ends the collecting.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, ScriptedFileDialogBackend::Kind::Open);
    EXPECT_EQ(utf16ToUtf8(requests[0].filters.at(0).description), "QVZ Files");
    EXPECT_EQ(utf16ToUtf8(requests[0].filters.at(0).extensions), "qvz");
    // Cancelling the first dialog loads nothing.
    press(itemId("Textures", "Load packs"));
    EXPECT_EQ(loads.size(), 1u);
}

TEST_F(GameEditorTest, StartDumpingWithACancelledDialogLeavesDumpingOff) {
    frame();
    click(tabId("Textures"));
    press(itemId("Textures", "Start dumping textures"));
    // A cancelled dialog still makes the request, with an empty folder. The dump counts as active
    // only when the folder is not empty, so the button keeps its "Start" text.
    EXPECT_EQ(dumpStarts, 1);
    EXPECT_TRUE(dumpFolder.empty());
    EXPECT_TRUE(has(frame(), "Start dumping textures"));
    dialogs->pushAnswer("/dumps");
    press(itemId("Textures", "Start dumping textures"));
    EXPECT_EQ(dumpFolder, "/dumps");
    const std::string text = frame();
    EXPECT_TRUE(has(text, "Stop dumping textures"));
    press(itemId("Textures", "Stop dumping textures"));
    EXPECT_TRUE(dumpFolder.empty());
}

TEST_F(GameEditorTest, TexturesTabListsPacksAndTheirProperties) {
    packs = {"/packs/one", "/packs/two.qvz"};
    links.replacementsFromSingleDirectory = [] { return false; };
    links.defaultOperation = [] { return 0u; };
    frame();
    const std::string text = click(tabId("Textures"));
    // The line break at the end makes sure the whole path is matched and not just its beginning.
    EXPECT_TRUE(has(text, "Texture replacement path: /packs/one\n"));
    EXPECT_TRUE(has(text, "Texture replacement path: /packs/two.qvz\n"));
    EXPECT_TRUE(has(text, "Operation modes other than 'Stream' are not good for performance."));
    EXPECT_TRUE(has(text, "Properties can only be edited when loading a texture pack as a single directory."));
    EXPECT_TRUE(has(text, "Unload textures"));
    EXPECT_FALSE(has(text, "Remove unused entries"));
}

TEST_F(GameEditorTest, TheMiddleButtonSteersTheFreeCamera) {
    Debugger debugger;
    links.debugger = &debugger;
    created = true;
    debugger.freeCamera = true;
    frame();
    // Opening the inspector turns the free camera off.
    EXPECT_FALSE(debugger.freeCamera);
    debugger.freeCamera = true;
    debugger.nearPlane = 1.0f;
    // With the near plane at 1, (501 - 1) / 5 gives the factor 100 used in the expected values
    // below.
    debugger.farPlane = 501.0f;
    ImGuiIO &io = ImGui::GetIO();
    // Far from the editor window, which sits at the top left.
    io.MousePos = ImVec2(900, 1300);
    // Gives ImGui a previous pointer position, so the next frame sees a move of 10 pixels and not
    // a jump from nowhere.
    frame();
    io.MouseDown[2] = true;
    io.MousePos = ImVec2(910, 1300);
    frame();
    // A tenth of the display width per 100 pixels times (far - near) / 5.
    EXPECT_NEAR(debugger.viewMatrix[3].x, 10.0f / 1000.0f * 100.0f, 1e-4);
    EXPECT_NEAR(debugger.viewMatrix[3].y, 0.0f, 1e-6);
    EXPECT_NEAR(debugger.inverseViewMatrix[3].x, -1.0f, 1e-4);
    // Left Ctrl moves along the view axis.
    io.KeysDown[int(InspectorKey::LeftCtrl)] = true;
    io.MousePos = ImVec2(910, 1314);
    frame();
    // Vertical movement is measured against the display height: 14 pixels of 1400 times 100 is 1.
    EXPECT_NEAR(debugger.viewMatrix[3].z, 14.0f / 1400.0f * 100.0f, 1e-4);
    io.KeysDown[int(InspectorKey::LeftCtrl)] = false;
    // Left Alt turns it; the position is kept.
    io.KeysDown[int(InspectorKey::LeftAlt)] = true;
    // Copied before the turn, so the frame below can be compared with where the camera stood.
    const Float4 position = debugger.inverseViewMatrix[3];
    // Moves the pointer from 910 to 1010, a tenth of the display width, which turns the camera by
    // 0.5 radians. The height stays the same, so there is no tilt.
    io.MousePos = ImVec2(1000 * 0.1f + 910, 1314);
    frame();
    EXPECT_NEAR(debugger.inverseViewMatrix[3].x, position.x, 1e-4);
    EXPECT_NEAR(debugger.inverseViewMatrix[0].x, std::cos(0.5f), 1e-4);
    io.KeysDown[int(InspectorKey::LeftAlt)] = false;
    io.MouseDown[2] = false;
}

TEST_F(GameEditorTest, APendingJumpBringsTheDebuggerTabForward) {
    bool jump = false;
    int presets = 0;
    links.drawCallIndicesPopup = [&jump] { return jump; };
    links.drawDebuggerPanel = [] {
        ImGui::TextUnformatted("debugger panel");
        return true;
    };
    links.startDrawCallPreset = [&presets] { presets++; };
    frame();
    EXPECT_FALSE(has(frame(), "debugger panel"));
    // The jump is pending for one frame only. That frame selects the tab, and its content shows
    // from the next one, even though the jump is over by then.
    jump = true;
    frame();
    jump = false;
    EXPECT_TRUE(has(frame(), "debugger panel"));
    // At least one call is asked for, as the exact number is not part of what this test fixes.
    EXPECT_GE(presets, 1);
}

} // namespace
} // namespace Zaph
