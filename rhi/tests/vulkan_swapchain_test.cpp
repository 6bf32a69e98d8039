/*
 * Drives a Vulkan swap chain against a real X11 window and checks both its reported state and the
 * pixels that reach the screen. The fixture opens the window and hands its X handles to the chain;
 * each test then builds a chain, calls resize() to bring it to life, and presents cleared frames.
 * Frames leave their semaphores in the fixture, so finish() has to run before those can be freed.
 * Some tests cast to the Vulkan types to look at handles and modes, and one swaps global Vulkan
 * function pointers to force failures.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "vulkan_test_support.h"

namespace tarnel::test {
namespace {

constexpr int Width = 64;
constexpr int Height = 48;

// Chains are locals of the test bodies, so they are gone before TearDown destroys the window they
// present to.
class VulkanSwapChainTest : public VulkanTest {
protected:
    void SetUp() override {
        // Checked before the base SetUp so that a machine without a display skips instead of
        // failing on a missing GPU or window.
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        VulkanTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("swap chain", 0, 0, Width, Height, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        // SDL compares this version with its own before filling the struct, so it has to be set
        // before SDL_GetWindowWMInfo.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        display_ = info.info.x11.display;
        renderWindow_.display = display_;
        renderWindow_.window = info.info.x11.window;
        sync();
    }

    void TearDown() override {
        // TearDown runs even after a skipped SetUp; a null window means there is nothing here to
        // undo.
        if (window_ == nullptr) return;
        VulkanTest::TearDown();
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // XSync flushes our requests and blocks until the server has handled them; False keeps the
    // events already queued, so SDL can still read them.
    void sync() {
        SDL_PumpEvents();
        XSync(display_, False);
    }

    // Waits, pumping events, until `condition` holds; the limit only guards against a hang.
    template <typename Condition>
    bool eventually(Condition condition) {
        // The steady clock keeps the 20 second limit independent of changes to the wall clock. The
        // condition is tried about every 10 ms and may have side effects, as one test passes
        // resize() itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            sync();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<RenderSwapChain> makeSwapChain(uint32_t textureCount) {
        RenderSwapChainDesc desc;
        desc.window = renderWindow_;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = textureCount;
        return gpu().queue->createSwapChain(desc);
    }

    // Acquires an image, clears it to `color` and presents it.
    bool presentFrame(RenderSwapChain& swapChain, RenderColor color) {
        // The order on the GPU is acquire, render, present: the submission waits on `acquired` and
        // signals `rendered`, and the present waits on `rendered`.
        auto acquired = device().createCommandSemaphore();
        auto rendered = device().createCommandSemaphore();
        uint32_t index = 0;
        // Nothing has been recorded or submitted yet, so a failed acquire leaves the shared
        // command list and fence untouched.
        if (!swapChain.acquireTexture(acquired.get(), &index)) return false;
        RenderTexture* texture = swapChain.getTexture(index);
        const RenderTexture* attachments[] = {texture};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        auto framebuffer = device().createFramebuffer(framebufferDesc);
        RenderCommandList& list = *gpu().list;
        list.begin();
        // The image must be in the colour layout for the clear and in the present layout before it
        // goes back to the chain, hence a barrier on each side.
        RenderTextureBarrier toWrite[] = {{texture, RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, color);
        RenderTextureBarrier toPresent[] = {{texture, RenderTextureLayout::PRESENT}};
        list.barriers(RenderBarrierStage::NONE, nullptr, 0, toPresent, 1);
        list.end();
        const RenderCommandList* lists[] = {&list};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        gpu().queue->executeCommandLists(lists, 1, waits, 1, signals, 1, gpu().fence.get());
        // Once the fence signals, the local framebuffer can be destroyed and the shared list
        // recorded again for the next frame. It covers the submission but not the present that
        // follows.
        gpu().queue->waitForCommandFence(gpu().fence.get());
        const bool presented = swapChain.present(index, signals, 1);
        // Kept even when the present failed; destroying them here could pull `rendered` away from
        // a present that is still pending.
        semaphores_.push_back(std::move(acquired));
        semaphores_.push_back(std::move(rendered));
        return presented;
    }

    // The window's pixel as 0xRRGGBB.
    unsigned long windowPixel(int x, int y) {
        XImage* image = XGetImage(display_, renderWindow_.window, x, y, 1, 1, AllPlanes, ZPixmap);
        // All bits set can't equal a colour, since real results are masked to 24 bits, so a failed
        // read never matches an expected pixel.
        if (image == nullptr) return ~0ul;
        // The mask drops whatever the server keeps above the 24 colour bits.
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    void finish() {
        // Presents may still wait on the semaphores; the queue must drain before they go.
        vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(gpu().queue.get())->queue->vk);
        semaphores_.clear();
    }

    SDL_Window* window_ = nullptr;
    Display* display_ = nullptr;
    RenderWindow renderWindow_;
    // Grows by two with each frame that gets an image, and is emptied by finish().
    std::vector<std::unique_ptr<RenderCommandSemaphore>> semaphores_;
};

TEST_F(VulkanSwapChainTest, PresentsFramesOfAKnownColourToTheWindow) {
    auto swapChain = makeSwapChain(3);
    EXPECT_TRUE(swapChain->needsResize()) << "no swap chain before the first resize";
    EXPECT_TRUE(swapChain->isEmpty());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isEmpty());
    // The driver may create more images than asked for, so the count is a lower bound.
    EXPECT_GE(swapChain->getTextureCount(), 3u);
    EXPECT_EQ(swapChain->getWidth(), uint32_t(Width));
    EXPECT_EQ(swapChain->getHeight(), uint32_t(Height));
    if (!device().getCapabilities().displayTiming) {
        EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "unknown without display timing";
    }
    EXPECT_TRUE(swapChain->isVsyncEnabled());

    // 0.2, 0.6, 0.4 in 8-bit unorm: 0x33, 0x99, 0x66.
    const RenderColor color{0.2f, 0.6f, 0.4f, 1.0f};
    // Four frames exceed the three images requested, so a chain of exactly three must hand out an
    // image a second time.
    for (int frame = 0; frame < 4; frame++) ASSERT_TRUE(presentFrame(*swapChain, color)) << frame;
    EXPECT_TRUE(eventually([&] { return windowPixel(Width / 2, Height / 2) == 0x339966; }))
        << std::hex << windowPixel(Width / 2, Height / 2);
    // Opposite corners show that the image covers the whole window, not just its middle.
    EXPECT_EQ(windowPixel(0, 0), 0x339966u);
    EXPECT_EQ(windowPixel(Width - 1, Height - 1), 0x339966u);
    finish();
}

TEST_F(VulkanSwapChainTest, ImageCountsAboveTheMinimumAreKept) {
    VkSurfaceCapabilitiesKHR capabilities = {};
    {
        // The surface exists before any resize, so the limits can be queried from a chain that
        // never gets images. The scope destroys this probe before the second chain claims the same
        // window.
        auto probe = makeSwapChain(2);
        auto* vulkan = static_cast<VulkanSwapChain*>(probe.get());
        ASSERT_NE(vulkan->surface, VkSurfaceKHR(VK_NULL_HANDLE));
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu().vulkanDevice()->physicalDevice, vulkan->surface, &capabilities);
    }
    const uint32_t requested = capabilities.minImageCount + 2;
    auto swapChain = makeSwapChain(requested);
    ASSERT_TRUE(swapChain->resize());
    // Vulkan uses a maximum of 0 for "no limit". With a minimum of 2 the request is 4: a maximum
    // of 0 expects 4, a maximum of 3 expects 3.
    const uint32_t expected = capabilities.maxImageCount == 0 ? requested : std::min(requested, capabilities.maxImageCount);
    EXPECT_GE(swapChain->getTextureCount(), expected);
    ASSERT_TRUE(presentFrame(*swapChain, RenderColor{1, 0, 0, 1}));
    finish();
}

TEST_F(VulkanSwapChainTest, VsyncOffSwitchesToImmediatePresentationOnTheNextResize) {
    auto swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    auto* vulkan = static_cast<VulkanSwapChain*>(swapChain.get());
    // This only records a wish. The mode changes in resize(), and needsResize() reports that the
    // wish and the live chain differ.
    swapChain->setVsyncEnabled(false);
    if (!vulkan->immediateSupported) {
        EXPECT_FALSE(swapChain->needsResize()) << "FIFO stays when immediate presentation is not offered";
        EXPECT_TRUE(swapChain->isVsyncEnabled());
        return;
    }
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled()) << "the live chain keeps its mode until rebuilt";
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_EQ(vulkan->presentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    for (int frame = 0; frame < 3; frame++) ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 0, 1, 1}));
    swapChain->setVsyncEnabled(true);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 0, 1, 1}));
    finish();
}

TEST_F(VulkanSwapChainTest, WindowResizeRebuildsTheChainAtTheNewSize) {
    auto swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 1, 0, 1}));
    SDL_SetWindowSize(window_, 96, 72);
    // The window system applies the new size asynchronously, so the chain may not see it at once.
    ASSERT_TRUE(eventually([&] { return swapChain->needsResize(); }));
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getWidth(), 96u);
    EXPECT_EQ(swapChain->getHeight(), 72u);
    EXPECT_FALSE(swapChain->needsResize());
    // Every image needs a fresh view and description; one left from the 64x48 chain would fail
    // here.
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        auto* texture = static_cast<VulkanTexture*>(swapChain->getTexture(i));
        EXPECT_EQ(texture->desc.width, 96u);
        EXPECT_NE(texture->imageView, VkImageView(VK_NULL_HANDLE));
    }
    for (int frame = 0; frame < 4; frame++) ASSERT_TRUE(presentFrame(*swapChain, RenderColor{1, 1, 0, 1}));
    // (90, 70) lies outside the old 64x48 area, so yellow there can only come from the enlarged
    // chain.
    EXPECT_TRUE(eventually([&] { return windowPixel(90, 70) == 0xFFFF00; })) << std::hex << windowPixel(90, 70);
    finish();
}

TEST_F(VulkanSwapChainTest, HiddenWindowKeepsTheChainUntilItHasAnAreaAgain) {
    auto swapChain = makeSwapChain(3);
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 1, 0, 1}));
    finish();
    auto* vulkan = static_cast<VulkanSwapChain*>(swapChain.get());
    // Remembered to prove later that a resize without an area leaves this very chain in place.
    const VkSwapchainKHR handle = vulkan->vk;

    SDL_HideWindow(window_);
    ASSERT_TRUE(eventually([&] { return swapChain->needsResize(); }));
    // The failed resize still updates the reported size to zero, while the handle and textures
    // stay.
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWidth(), 0u);
    EXPECT_EQ(vulkan->vk, handle) << "nothing is destroyed while the window has no area";
    EXPECT_NE(swapChain->getTexture(0), nullptr);

    SDL_ShowWindow(window_);
    // resize() is the condition itself: it keeps failing until the shown window has an area, and
    // the first success ends the wait.
    ASSERT_TRUE(eventually([&] { return swapChain->resize(); }));
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWidth(), uint32_t(Width));
    for (int frame = 0; frame < 4; frame++) ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 0, 0, 1}));
    // Black differs from the green presented before hiding, so old window contents can't satisfy
    // this.
    EXPECT_TRUE(eventually([&] { return windowPixel(Width / 2, Height / 2) == 0x000000; }));
    finish();
}

// Stands in for vkCreateSwapchainKHR. The error code is -1, which the log prints as the unsigned
// 0xFFFFFFFF expected below.
VKAPI_ATTR VkResult VKAPI_CALL failSwapchain(VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                             VkSwapchainKHR*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Must be set before tooFewImages is installed, because that function forwards every call through
// it.
PFN_vkGetSwapchainImagesKHR realGetSwapchainImages = nullptr;

// Only the count query, where `images` is null, is falsified: it answers 1 although three images
// were requested. The result code stays the real one, so the count alone makes the rebuild fail.
VKAPI_ATTR VkResult VKAPI_CALL tooFewImages(VkDevice device, VkSwapchainKHR swapchain, uint32_t* count,
                                            VkImage* images) {
    VkResult result = realGetSwapchainImages(device, swapchain, count, images);
    if (images == nullptr) *count = 1;
    return result;
}

// A rebuild that fails leaves no swap chain behind, neither the retired one nor a half-made one,
// so acquire and present report failure instead of using a stale handle; the next rebuild works.
TEST_F(VulkanSwapChainTest, FailedRebuildLeavesNoStaleSwapChain) {
    // `name` selects the function to replace and labels failures; `line` is the complete stderr
    // output expected from the rebuild.
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"creation fails", "vkCreateSwapchainKHR failed with error code 0xFFFFFFFF.\n"},
        {"too few images", "Image count differs from the texture count.\n"},
    };
    for (const Case& c : cases) {
        auto swapChain = makeSwapChain(3);
        ASSERT_TRUE(swapChain->resize()) << c.name;
        ASSERT_TRUE(presentFrame(*swapChain, RenderColor{0, 1, 0, 1})) << c.name;
        finish();
        auto* vulkan = static_cast<VulkanSwapChain*>(swapChain.get());
        // Both pointers are saved in both cases, so the restore below need not know which one was
        // replaced.
        const PFN_vkCreateSwapchainKHR savedCreate = vkCreateSwapchainKHR;
        const PFN_vkGetSwapchainImagesKHR savedImages = vkGetSwapchainImagesKHR;
        if (std::string(c.name) == "creation fails") {
            vkCreateSwapchainKHR = failSwapchain;
        } else {
            realGetSwapchainImages = vkGetSwapchainImagesKHR;
            vkGetSwapchainImagesKHR = tooFewImages;
        }
        ::testing::internal::CaptureStderr();
        // Only the rebuild runs under capture, and the text is compared whole, so an extra message
        // fails the case too.
        const bool rebuilt = swapChain->resize();
        const std::string output = ::testing::internal::GetCapturedStderr();
        // Restored before the first check, so no failing assertion can leave a replacement
        // installed for later tests.
        vkCreateSwapchainKHR = savedCreate;
        vkGetSwapchainImagesKHR = savedImages;
        EXPECT_FALSE(rebuilt) << c.name;
        EXPECT_EQ(output, c.line) << c.name;
        EXPECT_EQ(vulkan->vk, VkSwapchainKHR(VK_NULL_HANDLE)) << c.name;
        EXPECT_TRUE(swapChain->isEmpty()) << c.name;
        EXPECT_TRUE(swapChain->needsResize()) << c.name;
        auto semaphore = device().createCommandSemaphore();
        uint32_t index = 0;
        EXPECT_FALSE(swapChain->acquireTexture(semaphore.get(), &index)) << c.name;
        EXPECT_FALSE(swapChain->present(0, nullptr, 0)) << c.name;

        // With the real functions back, the same object must recover without being created anew.
        ASSERT_TRUE(swapChain->resize()) << c.name;
        ASSERT_TRUE(presentFrame(*swapChain, RenderColor{1, 0, 1, 1})) << c.name;
        finish();
    }
}

}  // namespace
}  // namespace tarnel::test
