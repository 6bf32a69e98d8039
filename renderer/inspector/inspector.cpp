#include "renderer/inspector/inspector.h"

#include <atomic>
#include <bitset>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <imgui.h>
#include <volk.h>

#include "renderer/inspector/inspector_backends.h"
#include "rhi/vulkan/vulkan_backend.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_vulkan.h>

#include <SDL.h>

namespace Zaph {

namespace {

// ImGui keeps a pointer to the ini file's name, so the name lives for the whole run.
std::string &iniPathStorage() {
    static std::string path;
    return path;
}

// Whether ImGui's key array holds the host window's key codes (else SDL scancodes).
std::atomic<bool> hostWindowKeys{false};

PFN_vkVoidFunction loadVulkanFunction(const char *name, void *instance) {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

void vulkanResultCallback(VkResult result) { Inspector::checkVulkanResult(static_cast<int32_t>(result)); }

InspectorTarget targetOf(tarnel::RenderSwapChain *swapChain) {
    InspectorTarget target;
    if (auto *vulkan = dynamic_cast<tarnel::VulkanSwapChain *>(swapChain); vulkan != nullptr) {
        target.queue = vulkan->commandQueue;
        target.format = vulkan->desc.format;
    }
    return target;
}

} // namespace

struct Inspector::Impl {
    tarnel::RenderDevice *device = nullptr;
    tarnel::RenderSwapChain *swapChain = nullptr;
    UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    SDL_Window *sdlWindow = nullptr;
    InspectorTarget target;
    // The Direct3D 12 back end's font descriptor.
    std::unique_ptr<tarnel::RenderDescriptorSet> fontSet;
    // The Vulkan back end's objects: null handles leave the back end uninitialised.
    struct VulkanObjects {
        VkDevice device = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    };
    std::unique_ptr<VulkanObjects> vulkan;
    bool platformReady = false;
    // The platform back end is the host window's (no SDL window was given).
    bool hostWindow = false;
    bool rendererReady = false;
    bool frameRendered = false;
    std::mutex frameMutex;
    // The SDL back end keeps a key as down or up, not as a queue of presses, and a frame reads
    // the state as it is when asked: a press and its release fed before one ImGui frame began
    // would never be seen. So each key changes at most once between the starts of two frames; a
    // later change of it, and every keyboard event after that one (their order kept), waits and
    // goes in as the next frames start.
    std::mutex keyMutex;
    std::deque<SDL_Event> heldKeyEvents;
    std::bitset<SDL_NUM_SCANCODES> keyChanged;

    // Gives a keyboard event to the back end unless it must wait; false when it waits.
    bool feedKeyEvent(const SDL_Event &event, bool queueEmpty);
    void releaseHeldKeyEvents();

    void build();
    void buildVulkan();
    bool uploadFont();
    void shutdown();
};

bool Inspector::Impl::feedKeyEvent(const SDL_Event &event, bool queueEmpty) {
    if (!queueEmpty) {
        return false;
    }
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        const int key = int(event.key.keysym.scancode);
        if (key >= 0 && key < SDL_NUM_SCANCODES) {
            // A repeated press, or a release of a key ImGui holds up, changes nothing.
            const bool down = event.type == SDL_KEYDOWN;
            if (ImGui::GetIO().KeysDown[key] != down) {
                if (keyChanged.test(size_t(key))) {
                    return false;
                }
                keyChanged.set(size_t(key));
            }
        }
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
    return true;
}

void Inspector::Impl::releaseHeldKeyEvents() {
    std::lock_guard<std::mutex> lock(keyMutex);
    while (!heldKeyEvents.empty() && feedKeyEvent(heldKeyEvents.front(), true)) {
        heldKeyEvents.pop_front();
    }
}

void Inspector::Impl::build() {
    // The version check only reports; the layouts of this build's ImGui are what it checks.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    if (sdlWindow != nullptr) {
        platformReady = ImGui_ImplSDL2_InitForVulkan(sdlWindow);
    } else if (swapChain != nullptr) {
        hostWindow = initHostWindowBackend(swapChain->getWindow());
        platformReady = hostWindow;
        hostWindowKeys = hostWindow;
    }
    if (graphicsAPI == UserConfiguration::GraphicsAPI::Vulkan) {
        buildVulkan();
    } else if (graphicsAPI == UserConfiguration::GraphicsAPI::D3D12) {
        rendererReady = initDirect3D12Backend(device, swapChain, target.format, fontSet);
    }
    if (!rendererReady) {
        // A renderer back end builds the font atlas; without one ImGui would make its frames
        // over an atlas with no font.
        unsigned char *pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
}

void Inspector::Impl::buildVulkan() {
    auto *vulkanDevice = dynamic_cast<tarnel::VulkanDevice *>(device);
    auto *queue = dynamic_cast<tarnel::VulkanCommandQueue *>(target.queue);
    if (vulkanDevice == nullptr || queue == nullptr) {
        return;
    }
    if (!ImGui_ImplVulkan_LoadFunctions(loadVulkanFunction, vulkanDevice->renderInterface->instance)) {
        return;
    }
    vulkan = std::make_unique<VulkanObjects>();
    vulkan->device = vulkanDevice->vk;
    const std::unordered_map<VkDescriptorType, uint32_t> counts = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
    vulkan->descriptorPool = tarnel::CreateVulkanDescriptorPool(vulkanDevice, counts, false);
    const VkFormat format = tarnel::toVkFormat(target.format);
    vulkan->renderPass = tarnel::CreateVulkanRenderPass(vulkanDevice, &format, 1, VK_FORMAT_UNDEFINED,
                                                        VK_SAMPLE_COUNT_1_BIT);
    // Without both objects the back end would receive a null handle: it stays uninitialised and
    // the inspector draws nothing.
    if (vulkan->descriptorPool == VK_NULL_HANDLE || vulkan->renderPass == VK_NULL_HANDLE) {
        return;
    }
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = vulkanDevice->renderInterface->instance;
    info.PhysicalDevice = vulkanDevice->physicalDevice;
    info.Device = vulkanDevice->vk;
    info.QueueFamily = queue->familyIndex;
    info.Queue = queue->queue->vk;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = vulkan->descriptorPool;
    info.Subpass = 0;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.Allocator = nullptr;
    info.CheckVkResultFn = vulkanResultCallback;
    if (!ImGui_ImplVulkan_Init(&info, vulkan->renderPass)) {
        return;
    }
    rendererReady = true;
    if (!uploadFont()) {
        ImGui_ImplVulkan_Shutdown();
        rendererReady = false;
    }
}

// The font texture goes up once through a one-shot list on the target's queue.
bool Inspector::Impl::uploadFont() {
    std::unique_ptr<tarnel::RenderCommandList> list = target.queue->createCommandList();
    std::unique_ptr<tarnel::RenderCommandFence> fence = device->createCommandFence();
    auto *vulkanList = dynamic_cast<tarnel::VulkanCommandList *>(list.get());
    if (vulkanList == nullptr || fence == nullptr) {
        return false;
    }
    list->begin();
    const bool created = ImGui_ImplVulkan_CreateFontsTexture(vulkanList->vk);
    list->end();
    target.queue->executeCommandLists(list.get(), fence.get());
    target.queue->waitForCommandFence(fence.get());
    ImGui_ImplVulkan_DestroyFontUploadObjects();
    return created;
}

void Inspector::Impl::shutdown() {
    if (rendererReady) {
        if (graphicsAPI == UserConfiguration::GraphicsAPI::D3D12) {
            shutdownDirect3D12Backend();
        } else {
            ImGui_ImplVulkan_Shutdown();
        }
        rendererReady = false;
    }
    if (vulkan != nullptr) {
        if (vulkan->renderPass != VK_NULL_HANDLE) {
            vkDestroyRenderPass(vulkan->device, vulkan->renderPass, nullptr);
        }
        if (vulkan->descriptorPool != VK_NULL_HANDLE) {
            vkDestroyDescriptorPool(vulkan->device, vulkan->descriptorPool, nullptr);
        }
        vulkan.reset();
    }
    if (platformReady) {
        if (hostWindow) {
            shutdownHostWindowBackend();
            hostWindowKeys = false;
        } else {
            ImGui_ImplSDL2_Shutdown();
        }
        platformReady = false;
    }
    // ImGui writes its ini file here when it has a name.
    ImGui::DestroyContext();
    fontSet.reset();
}

Inspector::Inspector(tarnel::RenderDevice *device, tarnel::RenderSwapChain *swapChain,
                     UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window *sdlWindow)
    : impl(std::make_unique<Impl>()) {
    impl->device = device;
    impl->swapChain = swapChain;
    impl->graphicsAPI = graphicsAPI;
    impl->sdlWindow = sdlWindow;
    impl->target = targetOf(swapChain);
    impl->build();
}

Inspector::Inspector(tarnel::RenderDevice *device, const InspectorTarget &target,
                     UserConfiguration::GraphicsAPI graphicsAPI, SDL_Window *sdlWindow)
    : impl(std::make_unique<Impl>()) {
    impl->device = device;
    impl->graphicsAPI = graphicsAPI;
    impl->sdlWindow = sdlWindow;
    impl->target = target;
    impl->build();
}

Inspector::~Inspector() {
    std::lock_guard<std::mutex> lock(impl->frameMutex);
    impl->shutdown();
}

void Inspector::newFrame() {
    impl->frameMutex.lock();
    if (impl->hostWindow) {
        newHostWindowFrame();
    } else if (impl->platformReady) {
        impl->releaseHeldKeyEvents();
        ImGui_ImplSDL2_NewFrame();
    } else {
        // Without a platform back end (the renderer knows no SDL window, as when developer mode
        // was off at set-up) the frame covers the swap chain and takes no input; ImGui refuses a
        // frame without a display size.
        ImGuiIO &io = ImGui::GetIO();
        if (impl->swapChain != nullptr) {
            io.DisplaySize = ImVec2(float(impl->swapChain->getWidth()), float(impl->swapChain->getHeight()));
        } else if (io.DisplaySize.x < 0.0f || io.DisplaySize.y < 0.0f) {
            io.DisplaySize = ImVec2(0.0f, 0.0f);
        }
    }
    if (impl->rendererReady) {
        if (impl->graphicsAPI == UserConfiguration::GraphicsAPI::D3D12) {
            newDirect3D12Frame();
        } else {
            ImGui_ImplVulkan_NewFrame();
        }
    }
    ImGui::NewFrame();
    if (impl->platformReady && !impl->hostWindow) {
        // This frame took the keys' state: the next change of each may go in.
        std::lock_guard<std::mutex> lock(impl->keyMutex);
        impl->keyChanged.reset();
    }
    // The 3D gizmo layer's frame begins here; nothing draws through it.
}

void Inspector::endFrame() {
    ImGui::Render();
    impl->frameRendered = true;
    impl->frameMutex.unlock();
}

void Inspector::draw(tarnel::RenderCommandList *commandList) {
    std::lock_guard<std::mutex> lock(impl->frameMutex);
    if (!impl->rendererReady || !impl->frameRendered || commandList == nullptr) {
        return;
    }
    ImDrawData *data = ImGui::GetDrawData();
    if (data == nullptr) {
        return;
    }
    if (impl->graphicsAPI == UserConfiguration::GraphicsAPI::D3D12) {
        drawDirect3D12(data, commandList);
        return;
    }
    auto *vulkanList = dynamic_cast<tarnel::VulkanCommandList *>(commandList);
    if (vulkanList == nullptr || vulkanList->beginFramebufferRenderPass() == VK_NULL_HANDLE) {
        return;
    }
    ImGui_ImplVulkan_RenderDrawData(data, vulkanList->vk);
    // The list's own state was bypassed: the next draw through it binds everything again.
    vulkanList->setFramebuffer(vulkanList->targetFramebuffer);
    vulkanList->graphicsPipelineBound = false;
    vulkanList->activeGraphicsPipelineLayout = nullptr;
}

bool Inspector::handleSdlEvent(const SDL_Event *event) {
    if (event == nullptr || !impl->platformReady) {
        return false;
    }
    if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP || event->type == SDL_TEXTINPUT) {
        std::lock_guard<std::mutex> lock(impl->keyMutex);
        if (!impl->feedKeyEvent(*event, impl->heldKeyEvents.empty())) {
            impl->heldKeyEvents.push_back(*event);
        }
    } else if (!ImGui_ImplSDL2_ProcessEvent(event)) {
        return false;
    }
    const ImGuiIO &io = ImGui::GetIO();
    if (event->type == SDL_KEYDOWN || event->type == SDL_KEYUP) {
        return io.WantCaptureKeyboard;
    }
    if (event->type >= SDL_MOUSEMOTION && event->type <= SDL_MOUSEWHEEL) {
        return io.WantCaptureMouse;
    }
    return false;
}

bool Inspector::handleWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (!impl->hostWindow) {
        return false;
    }
    return handleHostWindowMessage(impl->swapChain->getWindow(), message, wParam, lParam);
}

void Inspector::setIniPath(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    iniPathStorage().assign(text.begin(), text.end());
    ImGui::GetIO().IniFilename = iniPathStorage().c_str();
}

void Inspector::checkVulkanResult(int32_t result) {
    if (result != 0) {
        std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", static_cast<uint32_t>(result));
    }
}

bool Inspector::rendererReady() const { return impl->rendererReady; }
UserConfiguration::GraphicsAPI Inspector::graphicsAPI() const { return impl->graphicsAPI; }
tarnel::RenderDevice *Inspector::device() const { return impl->device; }
tarnel::RenderSwapChain *Inspector::swapChain() const { return impl->swapChain; }

namespace {

int keyIndex(InspectorKey key) {
    const int scancode = static_cast<int>(key);
    return hostWindowKeys ? hostWindowKeyIndex(scancode) : scancode;
}

} // namespace

bool inspectorKeyPressed(InspectorKey key, bool repeat) { return ImGui::IsKeyPressed(keyIndex(key), repeat); }
bool inspectorKeyDown(InspectorKey key) { return ImGui::IsKeyDown(keyIndex(key)); }

} // namespace Zaph
