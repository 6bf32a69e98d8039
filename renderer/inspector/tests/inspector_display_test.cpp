// The inspector over a running frame under Xvfb: a real SDL window, the present thread on the
// software Vulkan driver with the validation layer, F1 sent through XTest opening and closing the
// inspector, the screenshots read back with ImageMagick, and the layout file it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "renderer/core/shader_library.h"
#include "renderer/dl/tests/vi_views.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/game_editor.h"
#include "renderer/inspector/inspector.h"
#include "renderer/pipeline/present_queue.h"
#include "rhi/tests/vulkan_test_support.h"

// After the renderer's headers: the X11 headers define names such as None.
#include "renderer/pipeline/tests/display_window_fixture.h"

namespace Zaph {
namespace {

constexpr uint16_t Green = 0x07C1;
constexpr uint32_t GreenRGB = 0x00FF00;

std::vector<uint8_t> greenImage(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes(size_t(width) * height * 2);
    for (size_t o = 0; o < bytes.size(); o += 2) {
        bytes[o ^ 3] = uint8_t(Green >> 8);
        bytes[(o + 1) ^ 3] = uint8_t(Green);
    }
    return bytes;
}

// ImGui's dark title bar, focused or not.
bool titleColour(uint32_t rgb) {
    const int r = int(rgb >> 16), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    auto near = [](int a, int e) { return a >= e - 2 && a <= e + 2; };
    return (near(r, 41) && near(g, 74) && near(b, 122)) || (near(r, 10) && near(g, 10) && near(b, 10));
}

// Where the editor window lies, and how many pixels of its top row have the title bar's colour.
struct EditorTitle {
    int x0 = 0, y0 = 0, x1 = 0;
    int titlePixels = 0;
};

class InspectorDisplayTest : public ZaphTest::DisplayWindowTest {
protected:
    void SetUp() override {
        DisplayWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        queue = std::make_unique<PresentQueue>();
        PresentQueue::External external;
        external.device = &device();
        external.swapChain = swapChain.get();
        external.worker = worker.get();
        external.shared = &shared;
        external.library = library.get();
        queue->setup(external);
        // The inspector draws through an overlay hook, under the present queue's inspector lock.
        queue->addOverlayHook([this](tarnel::RenderCommandList *list, tarnel::RenderFramebuffer *) {
            if (inspector != nullptr) {
                inspector->draw(list);
            }
        });

        dataFolder = std::filesystem::path(testing::TempDir()) / "inspector_display_data";
        std::filesystem::remove_all(dataFolder);
        std::filesystem::create_directories(dataFolder);
        links.withPresentLock = [this](const std::function<void()> &fn) { queue->withInspectorLock(fn); };
        links.inspector = [this] { return inspector.get(); };
        links.userConfig = &user;
        links.emulatorConfig = &emulator;
        links.enhancementConfig = &enhancement;
        links.device = &device();
    }

    void TearDown() override {
        if (queue != nullptr) {
            queue->withInspectorLock([this] { inspector.reset(); });
        }
        queue.reset();
        DisplayWindowTest::TearDown();
    }

    // The application's filter in developer mode: F1 opens or closes the inspector; other events
    // go to an open inspector first.
    void pumpEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            bool consumed = false;
            queue->withInspectorLock([&] {
                if (inspector != nullptr && !FileDialog::dialogOpen) {
                    consumed = inspector->handleSdlEvent(&event);
                }
            });
            if (consumed || event.type != SDL_KEYDOWN || event.key.keysym.scancode != SDL_SCANCODE_F1) {
                continue;
            }
            queue->withInspectorLock([&] {
                if (inspector != nullptr) {
                    inspector.reset();
                } else {
                    inspector = std::make_unique<Inspector>(&device(), swapChain.get(),
                                                            UserConfiguration::GraphicsAPI::Vulkan, window);
                    inspector->setIniPath(dataFolder / "zaph-imgui.ini");
                }
                toggles++;
            });
        }
    }

    // One frame of the game: events, the editor when open, a present.
    void runFrame() {
        pumpEvents();
        drawGameEditor(links);
        PresentEntry &entry = queue->entryAt(queue->writeIndex());
        entry.vi = ZaphTest::view16(0x100000, 320);
        entry.ramBytes = greenImage(320, 240);
        entry.presentId = ++presentId;
        entry.workloadId = 0;
        queue->advanceWriteCursor();
        queue->waitForPresentId(presentId);
        queue->waitForIdle();
    }

    // An inspector over the SDL window, without a layout file, two frames in.
    void openInspectorForInput() {
        queue->withInspectorLock([this] {
            inspector = std::make_unique<Inspector>(&device(), swapChain.get(), UserConfiguration::GraphicsAPI::Vulkan,
                                                    window);
            ImGui::GetIO().IniFilename = nullptr;
        });
        runFrame();
        runFrame();
    }

    // Focuses the window and sends it keys through XTest (xdotool's key commands).
    void sendKeys(const std::string &commands) {
        char id[32];
        std::snprintf(id, sizeof(id), "%lu", xWindow);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::string(id) + " " + commands).c_str()), 0);
        XSync(display, False);
    }

    void sendF1() {
        ASSERT_NO_FATAL_FAILURE(sendKeys("key F1"));
        for (int i = 0; i < 50 && toggles == togglesSeen; i++) {
            runFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        togglesSeen = toggles;
    }

    EditorTitle editorTitle(const std::vector<uint32_t> &pixels) {
        EditorTitle t;
        queue->withInspectorLock([&] {
            ImGuiWindow *editor = ImGui::FindWindowByName("Game editor");
            ASSERT_NE(editor, nullptr);
            t.x0 = int(editor->Pos.x);
            t.y0 = int(editor->Pos.y);
            t.x1 = std::min(int(editor->Pos.x + editor->Size.x), WindowWidth);
        });
        for (int x = t.x0 + 2; x < t.x1 - 2; x++) {
            t.titlePixels += titleColour(pixels[size_t(t.y0 + 1) * WindowWidth + x]);
        }
        return t;
    }

    std::unique_ptr<PresentQueue> queue;
    std::unique_ptr<Inspector> inspector;
    std::filesystem::path dataFolder;
    GameEditorLinks links;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    uint64_t presentId = 0;
    int toggles = 0;
    int togglesSeen = 0;
};

TEST_F(InspectorDisplayTest, WithoutAnSdlWindowTheEditorCoversTheSwapChain) {
    // The renderer knows no SDL window when developer mode was off at set-up; F1 through the
    // renderer's context still opens the inspector, which then has no platform back end.
    queue->withInspectorLock([this] {
        inspector = std::make_unique<Inspector>(&device(), swapChain.get(), UserConfiguration::GraphicsAPI::Vulkan,
                                                nullptr);
        ImGui::GetIO().IniFilename = nullptr;
    });
    for (int i = 0; i < 4; i++) {
        runFrame();
    }
    queue->withInspectorLock([&] {
        EXPECT_EQ(ImGui::GetIO().DisplaySize.x, float(WindowWidth));
        EXPECT_EQ(ImGui::GetIO().DisplaySize.y, float(WindowHeight));
    });
    const std::vector<uint32_t> pixels = screenshot("inspector_without_sdl_window");
    ASSERT_EQ(pixels.size(), size_t(WindowWidth) * WindowHeight);
    const EditorTitle t = editorTitle(pixels);
    EXPECT_GT(t.titlePixels, (t.x1 - t.x0 - 4) * 9 / 10);
    EXPECT_EQ(pixels[size_t(WindowHeight - 2) * WindowWidth + WindowWidth - 2], GreenRGB);
    // No input reaches it.
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    queue->withInspectorLock([&] { EXPECT_FALSE(inspector->handleSdlEvent(&key)); });
}

TEST_F(InspectorDisplayTest, F1OpensTheEditorOverTheFrameAndASecondF1ClosesIt) {
    for (int i = 0; i < 3; i++) {
        runFrame();
    }
    sendF1();
    ASSERT_EQ(toggles, 1);
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(inspector->rendererReady());
    for (int i = 0; i < 4; i++) {
        runFrame();
    }
    const std::vector<uint32_t> open = screenshot("inspector_open");
    ASSERT_EQ(open.size(), size_t(WindowWidth) * WindowHeight);
    const EditorTitle t = editorTitle(open);
    const int x0 = t.x0, y0 = t.y0;
    EXPECT_GT(t.titlePixels, (t.x1 - t.x0 - 4) * 9 / 10) << std::hex << open[size_t(y0 + 1) * WindowWidth + x0 + 4];
    // Beside the window, the game.
    EXPECT_EQ(open[size_t(WindowHeight - 2) * WindowWidth + WindowWidth - 2], GreenRGB);

    sendF1();
    ASSERT_EQ(toggles, 2);
    EXPECT_EQ(inspector, nullptr);
    for (int i = 0; i < 3; i++) {
        runFrame();
    }
    std::ifstream in(dataFolder / "zaph-imgui.ini");
    std::stringstream text;
    text << in.rdbuf();
    const std::string ini = text.str();
    const size_t section = ini.find("[Window][Game editor]\n");
    ASSERT_NE(section, std::string::npos) << ini;
    int px = 0, py = 0, sx = 0, sy = 0;
    ASSERT_EQ(std::sscanf(ini.c_str() + section, "[Window][Game editor]\nPos=%d,%d\nSize=%d,%d", &px, &py, &sx, &sy), 4);
    EXPECT_EQ(px, x0);
    EXPECT_EQ(py, y0);
    const std::vector<uint32_t> closed = screenshot("inspector_closed");
    ASSERT_EQ(closed.size(), size_t(WindowWidth) * WindowHeight);
    int game = 0;
    for (int x = px + 2; x < std::min(px + sx, WindowWidth) - 2; x++) {
        game += closed[size_t(py + 1) * WindowWidth + x] == GreenRGB;
    }
    EXPECT_EQ(game, std::min(px + sx, WindowWidth) - 2 - (px + 2));
}

TEST_F(InspectorDisplayTest, EventsAnswerWhatImguiWants) {
    openInspectorForInput();
    ImVec2 pos;
    queue->withInspectorLock([&] { pos = ImGui::FindWindowByName("Game editor")->Pos; });
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_Event user = {};
    user.type = SDL_USEREVENT;
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    queue->withInspectorLock([&] {
        // Nothing is focused for typing: the key goes on to the game, though ImGui saw it.
        EXPECT_FALSE(inspector->handleSdlEvent(&key));
        EXPECT_FALSE(inspector->handleSdlEvent(&user));
    });
    // With the pointer over the editor, ImGui wants the mouse.
    SDL_WarpMouseInWindow(window, int(pos.x) + 20, int(pos.y) + 40);
    XSync(display, False);
    runFrame();
    runFrame();
    queue->withInspectorLock([&] {
        EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
        EXPECT_TRUE(inspector->handleSdlEvent(&wheel));
        EXPECT_FALSE(inspector->handleSdlEvent(&key));
    });
}

// Keys typed quicker than the editor's frames: each press and each release reach a frame of
// their own, in order, though all of them came before the next frame.
TEST_F(InspectorDisplayTest, KeysPressedAndReleasedBetweenTwoFramesReachTheFramesInTurn) {
    openInspectorForInput();
    ASSERT_NO_FATAL_FAILURE(sendKeys("keydown a keyup a keydown b keyup b keydown a keyup a"));
    // Every event is fed before the next frame begins, as when a loaded machine's frames are slow.
    int releases = 0;
    std::string order;
    SDL_Event event;
    while (releases < 3 && SDL_WaitEventTimeout(&event, 5000) != 0) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
            const bool down = event.type == SDL_KEYDOWN;
            if (down && event.key.repeat != 0) {
                continue;
            }
            order += down ? "+" : "-";
            order += SDL_GetScancodeName(event.key.keysym.scancode);
            releases += down ? 0 : 1;
        }
        queue->withInspectorLock([&] { inspector->handleSdlEvent(&event); });
    }
    ASSERT_EQ(order, "+A-A+B-B+A-A");
    // What each frame sees of A and B: pressed in it, held, released in it.
    std::string seen;
    for (int frame = 0; frame < 6; frame++) {
        queue->withInspectorLock([&] {
            inspector->newFrame();
            for (const auto &[name, key] : {std::pair{"A", int(SDL_SCANCODE_A)}, std::pair{"B", int(SDL_SCANCODE_B)}}) {
                if (ImGui::IsKeyPressed(key, false)) {
                    seen += std::string("+") + name;
                }
                if (ImGui::IsKeyReleased(key)) {
                    seen += std::string("-") + name;
                }
            }
            inspector->endFrame();
        });
        seen += "|";
    }
    EXPECT_EQ(seen, "+A|-A+B|+A-B|-A|||");
}

} // namespace
} // namespace Zaph
