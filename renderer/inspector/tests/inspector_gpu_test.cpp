// The inspector host on the software Vulkan driver with the validation layer: one ImGui frame
// recorded through Inspector::draw into an offscreen image, and the layout file it keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "renderer/inspector/inspector.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph {
namespace {

using tarnel::RenderColor;
using tarnel::RenderFormat;

// The display size, the offscreen image and the readback share these sizes, so the texel at x, y
// is found at y * Width + x.
constexpr uint32_t Width = 256;
constexpr uint32_t Height = 160;

// Gives each test an inspector without a window and one small, fixed ImGui frame to feed it.
// makeInspector has to come before any other ImGui call, as the inspector brings the context;
// buildFrame then runs a whole frame between newFrame and endFrame, ready for Inspector::draw. The
// layout tests rely on the inspector writing its file by the time it is destroyed, so they read
// the file only after its scope has closed.
class InspectorGpuTest : public tarnel::test::VulkanTest {
protected:
    std::unique_ptr<Inspector> makeInspector() {
        InspectorTarget target{tarnel::test::gpu().queue.get(), RenderFormat::R8G8B8A8_UNORM};
        auto inspector = std::make_unique<Inspector>(&device(), target, UserConfiguration::GraphicsAPI::Vulkan, nullptr);
        // Without a window nobody else sets the display size, and ImGui needs one to lay out and
        // clip the frame.
        ImGui::GetIO().DisplaySize = ImVec2(float(Width), float(Height));
        return inspector;
    }

    static void buildFrame(Inspector &inspector) {
        inspector.newFrame();
        // Position and size apply only to a window ImGui has no stored place for, so a loaded
        // layout or a later move wins over these values.
        ImGui::SetNextWindowPos(ImVec2(16, 16), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_FirstUseEver);
        ImGui::Begin("Game editor");
        ImGui::TextUnformatted("Frame stats");
        ImGui::End();
        inspector.endFrame();
    }

    // A file that cannot be opened gives an empty string, so a missing layout shows up as a failed
    // search.
    static std::string readFile(const std::filesystem::path &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(InspectorGpuTest, OneFrameDrawsTheWindowIntoAnOffscreenImage) {
    auto inspector = makeInspector();
    ASSERT_TRUE(inspector->rendererReady());
    // No layout file is read or written, so the window lies exactly where buildFrame puts it.
    ImGui::GetIO().IniFilename = nullptr;

    tarnel::RenderTextureDesc desc;
    desc.dimension = tarnel::RenderTextureDimension::TEXTURE_2D;
    desc.width = Width;
    desc.height = Height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat::R8G8B8A8_UNORM;
    desc.flags = tarnel::RenderTextureFlag::RENDER_TARGET;
    auto target = device().createTexture(desc);
    const tarnel::RenderTexture *attachments[] = {target.get()};
    tarnel::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device().createFramebuffer(framebufferDesc);

    // A present before the first frame records nothing.
    const RenderColor background{0.0f, 1.0f, 0.0f, 1.0f};
    // Each recording clears the image to green first, so what an earlier one drew cannot leak into
    // the count. The closing barrier leaves the image readable for readTexels.
    auto record = [&](bool withInspector) {
        submit([&](tarnel::RenderCommandList &list) {
            tarnel::RenderTextureBarrier toWrite[] = {{target.get(), tarnel::RenderTextureLayout::COLOR_WRITE}};
            list.barriers(tarnel::RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, background);
            if (withInspector) {
                inspector->draw(&list);
            }
            tarnel::RenderTextureBarrier toRead[] = {{target.get(), tarnel::RenderTextureLayout::SHADER_READ}};
            list.barriers(tarnel::RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
        });
    };
    auto countChanged = [&] {
        int changed = 0;
        for (const RenderColor &c : readTexels(*target, Width, Height)) {
            // Counts a texel once if one or more of its channels is over 0.01 away from the
            // background green.
            changed += c.r > 0.01f || c.g < 0.99f || c.b > 0.01f;
        }
        return changed;
    };
    record(true);
    EXPECT_EQ(countChanged(), 0);

    buildFrame(*inspector);
    record(true);
    const std::vector<RenderColor> texels = readTexels(*target, Width, Height);
    // Inside the window: its dark background; outside it the cleared green stays.
    const RenderColor inside = texels[size_t(90) * Width + 100];
    EXPECT_LT(inside.g, 0.5f);
    // x 240, y 150 lies past both the right and the bottom edge of the window.
    const RenderColor outside = texels[size_t(150) * Width + 240];
    EXPECT_NEAR(outside.g, 1.0f, 0.01f);
    // The window covers 200 * 100 texels; asking for more than 18000 leaves room for its edges.
    EXPECT_GT(countChanged(), 200 * 90);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

// The Direct3D 12 back end does not exist on this device: frames are still made (over a built
// font atlas) and drawing records nothing.
TEST_F(InspectorGpuTest, AnApiWithoutABackEndOnTheDeviceStillMakesFrames) {
    InspectorTarget target{tarnel::test::gpu().queue.get(), RenderFormat::R8G8B8A8_UNORM};
    Inspector inspector(&device(), target, UserConfiguration::GraphicsAPI::D3D12, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(float(Width), float(Height));
    EXPECT_FALSE(inspector.rendererReady());
    // A renderer back end normally gets the atlas built, and ImGui cannot start a frame without
    // it.
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    buildFrame(inspector);
    ASSERT_NE(ImGui::GetDrawData(), nullptr);
    // The frame holds real geometry, so drawing nothing below is due to the absent back end and
    // not to an empty frame.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    submit([&](tarnel::RenderCommandList &list) { inspector.draw(&list); });
}

TEST_F(InspectorGpuTest, LayoutGoesToTheIniPathOrToImguiIniInTheWorkingFolder) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "inspector_ini";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);

    {
        // No data folder: ImGui keeps its default name in the working folder.
        auto inspector = makeInspector();
        buildFrame(*inspector);
    }
    EXPECT_NE(readFile(folder / "imgui.ini").find("[Window][Game editor]"), std::string::npos);

    {
        auto inspector = makeInspector();
        // Set before the first frame, because that is when ImGui loads the layout file.
        inspector->setIniPath(folder / "data" / "zaph-imgui.ini");
        buildFrame(*inspector);
        // Moved by the user: the layout file keeps the new place.
        ImGui::SetWindowPos("Game editor", ImVec2(40, 30));
        buildFrame(*inspector);
    }
    const std::string text = readFile(folder / "data" / "zaph-imgui.ini");
    // The position is the moved one, while the size is still the 200 by 100 from buildFrame.
    EXPECT_NE(text.find("[Window][Game editor]\nPos=40,30\nSize=200,100"), std::string::npos) << text;

    {
        // Reopened, the window comes back where the file says.
        auto inspector = makeInspector();
        inspector->setIniPath(folder / "data" / "zaph-imgui.ini");
        buildFrame(*inspector);
        ImGuiWindow *window = ImGui::FindWindowByName("Game editor");
        ASSERT_NE(window, nullptr);
        // 40 from the file, not the 16 that buildFrame asks for on first use.
        EXPECT_EQ(window->Pos.x, 40.0f);
        EXPECT_EQ(window->Pos.y, 30.0f);
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(tarnel::test::validationErrorCount(), 0) << tarnel::test::validationErrorText();
}

TEST(InspectorResult, VulkanFailuresArePrinted) {
    testing::internal::CaptureStderr();
    Inspector::checkVulkanResult(0);
    // The code is printed as an unsigned 32-bit value: -3 becomes 4294967296 - 3, or 0xFFFFFFFD.
    Inspector::checkVulkanResult(-3);
    // The exact match also proves that the success code 0 printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ImGui Vulkan Backend failed with error code 0xFFFFFFFD.\n");
}

} // namespace
} // namespace Zaph
