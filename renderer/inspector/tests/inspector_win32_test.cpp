// The inspector on Windows over a host window: a Direct3D 12 device and swap chain made through the
// render interface, the host-window back end for input and the Direct3D 12 one drawing a frame
// into a swap-chain image, which is read back. Under Wine with no display there is no DXGI
// factory and the tests skip.
#include <windows.h>
#include <d3dcompiler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "renderer/inspector/inspector.h"
#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/tests/d3d12_test_support.h"

using namespace tarnel;

namespace {

bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

D3D12TestRuntime &runtime() { return d3d12TestRuntime(); }

// Compiles a shader of the model the Direct3D 12 back end compiles its own with; the result code.
HRESULT compileProbeShader() {
    const char source[] = "float4 main(float4 p : POSITION) : SV_POSITION { return p; }";
    ID3DBlob *blob = nullptr;
    ID3DBlob *errors = nullptr;
    const HRESULT result =
        D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", "vs_5_0", 0, 0, &blob, &errors);
    if (blob != nullptr) blob->Release();
    if (errors != nullptr) errors->Release();
    return result;
}

// A borderless window with a swap chain of two images, and the inspector over it with no SDL window.
class InspectorWin32 : public testing::Test {
protected:
    static constexpr int X = 40, Y = 40, W = 320, H = 240;
    static constexpr uint32_t Pitch = W * 4;

    void SetUp() override {
        if (runtime().device == nullptr) GTEST_SKIP() << runtime().skipReason;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"InspectorWin32Test";
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"inspector", WS_POPUP | WS_VISIBLE, X, Y, W, H,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr) GTEST_SKIP() << "no display: this session cannot make windows";
        pumpMessages();
        queue = device().createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device().createCommandFence();
        RenderSwapChainDesc desc;
        desc.window.window = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swapChain = queue->createSwapChain(desc);
        ASSERT_NE(static_cast<D3D12SwapChain &>(*swapChain).d3d, nullptr);
        inspector = std::make_unique<Zaph::Inspector>(&device(), swapChain.get(),
                                                      Zaph::UserConfiguration::GraphicsAPI::D3D12, nullptr);
        // The tests keep no layout file.
        ImGui::GetIO().IniFilename = nullptr;
    }

    void TearDown() override {
        inspector.reset();
        swapChain.reset();
        if (window != nullptr) DestroyWindow(window);
        pumpMessages();
    }

    static D3D12Device &device() { return static_cast<D3D12Device &>(*runtime().device); }

    static void pumpMessages() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }

    // One inspector frame with a green window of 120 x 80 at (20, 30) holding a line of text.
    void buildFrame() {
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(20.0f, 30.0f));
        ImGui::SetNextWindowSize(ImVec2(120.0f, 80.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 1.0f, 0.0f, 1.0f));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("Inspector");
        ImGui::End();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar(2);
        inspector->endFrame();
    }

    // Clears a swap-chain image to red, draws the inspector over it, reads it back (B, G, R, A)
    // and presents it.
    std::vector<uint8_t> drawAndReadBack() {
        RenderBufferDesc readbackDesc;
        readbackDesc.size = Pitch * H;
        readbackDesc.heapType = RenderHeapType::READBACK;
        auto readback = device().createBuffer(readbackDesc);
        swapChain->wait();
        const RecordedSwapChainFrame frame =
            recordSwapChainFrame(device(), *swapChain, *list, *readback, RenderColor{1.0f, 0.0f, 0.0f, 1.0f}, W, H, W,
                                 [this] { inspector->draw(list.get()); });
        EXPECT_TRUE(frame.acquired);
        queue->executeCommandLists(list.get(), fence.get());
        queue->waitForCommandFence(fence.get());
        EXPECT_TRUE(swapChain->present(frame.index, nullptr, 0));
        std::vector<uint8_t> bytes(Pitch * H);
        const void *data = readback->map(0, nullptr);
        EXPECT_NE(data, nullptr);
        if (data != nullptr) std::memcpy(bytes.data(), data, bytes.size());
        const RenderRange none;
        readback->unmap(0, &none);
        return bytes;
    }

    HWND window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<Zaph::Inspector> inspector;
};

} // namespace

TEST_F(InspectorWin32, TheDirect3D12BackEndDrawsTheWindowIntoTheSwapChainImage) {
    ASSERT_TRUE(inspector->rendererReady());
    // The host window's back end gives the frame the window's client size.
    buildFrame();
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, float(W));
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, float(H));
    // A window appears in the frame after the one that first sets it up.
    buildFrame();
    const std::vector<uint8_t> image = drawAndReadBack();

    uint32_t outsideRed = 0, insideGreen = 0, insideText = 0, white = 0, stray = 0;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const uint8_t *p = &image[y * Pitch + x * 4];
            const uint8_t b = p[0], g = p[1], r = p[2];
            const bool inside = x >= 20 && x < 140 && y >= 30 && y < 110;
            if (!inside) {
                if (r == 255 && g == 0 && b == 0) outsideRed++;
                else stray++;
            } else if (r == 0 && g == 255 && b == 0) {
                insideGreen++;
            } else if (g == 255 && r == b) {
                // White text blended over the green background.
                insideText++;
                if (r == 255) white++;
            } else {
                stray++;
            }
        }
    }
    if (insideGreen == 0 && underWine()) {
        const HRESULT compiled = compileProbeShader();
        if (FAILED(compiled)) {
            GTEST_SKIP() << "Wine's D3DCompile cannot compile a vs_5_0 shader (0x" << std::hex << uint32_t(compiled)
                         << "): the Direct3D 12 back end has no pipeline";
        }
    }
    std::printf("window pixels: %u green, %u text (%u white); outside: %u red, %u other\n", insideGreen,
                insideText, white, outsideRed, stray);
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(outsideRed, uint32_t(W * H - 120 * 80));
    EXPECT_EQ(insideGreen + insideText, 120u * 80u);
    // A line of text: some dozens of fully covered pixels, far fewer than the window's.
    EXPECT_GT(white, 20u);
    EXPECT_LT(insideText, 120u * 80u / 4);
}

TEST_F(InspectorWin32, NothingIsDrawnBeforeTheFirstFrame) {
    const std::vector<uint8_t> image = drawAndReadBack();
    for (size_t i = 0; i < image.size(); i += 4) {
        ASSERT_EQ(image[i + 2], 255) << i;
        ASSERT_EQ(image[i + 1], 0) << i;
    }
}

TEST_F(InspectorWin32, WindowMessagesReachImGuiThroughTheHostWindowBackEnd) {
    const ImGuiIO &io = ImGui::GetIO();
    // Keys: the message sets the key array; ImGui's handler never consumes a message itself.
    constexpr int keyA = 'A';
    EXPECT_FALSE(inspector->handleWindowMessage(WM_KEYDOWN, keyA, 0));
    EXPECT_TRUE(io.KeysDown[keyA]);
    EXPECT_FALSE(inspector->handleWindowMessage(WM_KEYUP, keyA, 0));
    EXPECT_FALSE(io.KeysDown[keyA]);
    // The keys named by SDL scancode are looked up among the host window's codes.
    EXPECT_FALSE(inspector->handleWindowMessage(WM_KEYDOWN, VK_F4, 0));
    inspector->newFrame();
    EXPECT_TRUE(Zaph::inspectorKeyDown(Zaph::InspectorKey::F4));
    EXPECT_TRUE(Zaph::inspectorKeyPressed(Zaph::InspectorKey::F4));
    inspector->endFrame();
    inspector->handleWindowMessage(WM_KEYUP, VK_F4, 0);

    // Buttons and the wheel.
    EXPECT_FALSE(inspector->handleWindowMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 60)));
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_FALSE(inspector->handleWindowMessage(WM_LBUTTONUP, 0, MAKELPARAM(50, 60)));
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FALSE(inspector->handleWindowMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(50, 60)));
    EXPECT_EQ(io.MouseWheel, 1.0f);

    // The mouse over the window: a move makes the back end follow the cursor in the window's
    // client coordinates at the next frame.
    ASSERT_TRUE(SetCursorPos(X + 50, Y + 60));
    POINT cursor{};
    ASSERT_TRUE(GetCursorPos(&cursor));
    if (cursor.x != X + 50 || cursor.y != Y + 60) GTEST_SKIP() << "the session does not move the cursor";
    EXPECT_FALSE(inspector->handleWindowMessage(WM_MOUSEMOVE, 0, MAKELPARAM(50, 60)));
    inspector->newFrame();
    EXPECT_EQ(io.MousePos.x, 50.0f);
    EXPECT_EQ(io.MousePos.y, 60.0f);
    inspector->endFrame();
}

// With an API that has no back end here, or a device of the other API, nothing is initialised and
// drawing records nothing.
TEST_F(InspectorWin32, NoRendererBackEndForAnotherAPI) {
    inspector.reset();
    Zaph::Inspector other(&device(), swapChain.get(), Zaph::UserConfiguration::GraphicsAPI::Vulkan, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    EXPECT_FALSE(other.rendererReady());
    other.newFrame();
    other.endFrame();
    list->begin();
    other.draw(list.get());
    list->end();
}
