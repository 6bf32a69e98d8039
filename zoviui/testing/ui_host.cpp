/*
 * Opens an X11 window with a Vulkan swap chain and draws the UI into it on a thread of its own.
 * open() makes the window and the device objects, start() launches the present loop, and close()
 * stops the loop before it takes things down. The caller's thread pumps input meanwhile and
 * follows the drawing through frames_, which the loop raises after each present. running_ is the
 * signal that ends the loop.
 */
#include "zoviui/testing/ui_host.h"

// The UI's headers before the window system's, whose macros (None, Always ...) clash with names.
#include "zoviui/src/core/ui_hooks.h"
#include "zoviui/src/core/ui_state.h"
#include "input/input.h"
#include "input/input_links.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "zoviui/src/core/ui_events.h"

#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <vector>

#include "rhi/vulkan/vulkan_backend.h"

namespace zoviui {

using namespace tarnel;

// close() checks what exists, so calling it earlier by hand and again from here is fine.
UiHost::~UiHost() { close(); }

// On failure it returns false with the reason in error_ and leaves what was already made to
// close().
bool UiHost::open(const Options& options) {
    // The hint has to come before the video subsystem starts, which is when SDL picks its driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
        error_ = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    window_ = SDL_CreateWindow(options.title.c_str(), 0, 0, options.width, options.height,
                               SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        error_ = std::string("SDL window: ") + SDL_GetError();
        return false;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
        error_ = "the window is not an X11 window";
        return false;
    }
    set_main_window(window_);
    interface_ = CreateVulkanInterface();
    if (interface_ == nullptr) {
        error_ = "no Vulkan interface";
        return false;
    }
    device_ = interface_->createDevice("");
    if (device_ == nullptr) {
        error_ = "no Vulkan device";
        return false;
    }
    queue_ = device_->createCommandQueue(RenderCommandListType::DIRECT);
    list_ = queue_->createCommandList();
    fence_ = device_->createCommandFence();
    RenderSwapChainDesc desc;
    desc.window.display = info.info.x11.display;
    desc.window.window = info.info.x11.window;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    swap_chain_ = queue_->createSwapChain(desc);
    if (swap_chain_ == nullptr) {
        error_ = "no swap chain";
        return false;
    }
    init_hook(interface_.get(), device_.get());
    // Tells close() that init_hook() ran; shutdown_hook() is called only then.
    ui_started_ = true;
    return true;
}

void UiHost::start() {
    // A second call, or one without a swap chain, does nothing.
    if (running_ || swap_chain_ == nullptr) return;
    // Set before the thread exists, or the loop could find it false and end at once.
    running_ = true;
    present_thread_ = std::thread([this] { present_loop(); });
}

void UiHost::present_loop() {
    // One pair more than there are images: three images give four pairs, used as slots 0, 1, 2, 3,
    // 0. The fence does not cover the present, so a pair rests for several frames before it is
    // used again.
    std::vector<std::unique_ptr<RenderCommandSemaphore>> acquired(swap_chain_->getTextureCount() + 1);
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered(acquired.size());
    for (size_t i = 0; i < acquired.size(); ++i) {
        acquired[i] = device_->createCommandSemaphore();
        rendered[i] = device_->createCommandSemaphore();
    }
    size_t slot = 0;
    while (running_) {
        if (swap_chain_->needsResize()) swap_chain_->resize();
        // With no area to draw to, the loop sleeps instead of spinning. frames_ stands still
        // meanwhile, so wait_frames() keeps waiting.
        if (swap_chain_->isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        uint32_t index = 0;
        RenderCommandSemaphore* acquire = acquired[slot].get();
        RenderCommandSemaphore* render = rendered[slot].get();
        slot = (slot + 1) % acquired.size();
        // A failed acquire draws nothing and counts no frame; the chain is resized and the loop
        // tries again with the next slot.
        if (!swap_chain_->acquireTexture(acquire, &index)) {
            swap_chain_->resize();
            continue;
        }
        RenderTexture* texture = swap_chain_->getTexture(index);
        const RenderTexture* attachments[] = {texture};
        RenderFramebufferDesc fd;
        fd.colorAttachments = attachments;
        fd.colorAttachmentsCount = 1;
        auto framebuffer = device_->createFramebuffer(fd);
        list_->begin();
        // The image must be in the colour layout before it is cleared and drawn, and in the
        // present layout before it is shown.
        RenderTextureBarrier to_write{texture, RenderTextureLayout::COLOR_WRITE};
        list_->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
        list_->setFramebuffer(framebuffer.get());
        list_->clearColor(0, RenderColor{0, 0, 0, 1});
        draw_hook(list_.get(), framebuffer.get());
        RenderTextureBarrier to_present{texture, RenderTextureLayout::PRESENT};
        list_->barriers(RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
        list_->end();
        const RenderCommandList* lists[] = {list_.get()};
        // Drawing waits until the image is acquired and signals render when done, which the
        // present then waits for.
        queue_->executeCommandLists(lists, 1, &acquire, 1, &render, 1, fence_.get());
        // The single command list is recorded anew each round and the framebuffer dies at its end,
        // so the GPU must have finished with both.
        queue_->waitForCommandFence(fence_.get());
        swap_chain_->present(index, &render, 1);
        frames_++;
    }
    // The last presents may still wait on the semaphores, which go with this function.
    vkQueueWaitIdle(static_cast<VulkanCommandQueue*>(queue_.get())->queue->vk);
}

// Call it on the thread that opened the window, as SDL requires for its event queue. Returns false
// once an exit has been requested.
bool UiHost::pump_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) zoviinput::poll_input_events(nullptr, &event);
    // As the program's pump: a capture that ended stops forwarding only for the rest of its frame.
    zoviinput::clear_scan_finished();
    return !zovi::exit_requested();
}

bool UiHost::press_pad_button(int button) {
    if (pad_ == nullptr) {
        // The controller is made on the first press and kept until close().
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        pad_index_ = index;
        // A negative index means there is no device, so opening is not tried.
        if (index < 0 || (pad_ = SDL_JoystickOpen(index)) == nullptr) {
            error_ = std::string("virtual controller: ") + SDL_GetError();
            return false;
        }
        // Let the input layer see the controller arrive.
        wait_frames(3);
    }
    // A short press: down and up reach the UI together, so a slow frame never makes it a held
    // button that repeats.
    SDL_JoystickSetVirtualButton(pad_, button, SDL_PRESSED);
    // SDL turns the button's state into an event only when it is pumped; without a pump here the
    // release would overwrite the press unseen.
    pump_events();
    SDL_JoystickSetVirtualButton(pad_, button, SDL_RELEASED);
    pump_events();
    return true;
}

// Connects the input layer to the UI and gives the menu actions fixed bindings, so scripts do not
// depend on anyone's saved controls.
void install_host_input() {
    using zoviinput::GameInput;
    zoviinput::InputLinks links;
    // Fills in the UI's links first; the two below are then set to the runtime's functions.
    fill_ui_input_links(links);
    links.is_game_started = [] { return zovi::is_game_started(); };
    links.quit_game = [] { zovi::quit_game(); };
    zoviinput::set_input_links(links);
    zoviinput::load_controls("/nonexistent/controls.json");
    zoviinput::set_single_player_mode(true);
    const int kb = zoviinput::get_sp_keyboard_profile_index();
    const int pad = zoviinput::get_sp_controller_profile_index();
    // Each row binds one action to a key and a button: "key Return" and "pad a" both reach
    // ACCEPT_MENU.
    const struct {
        GameInput input;
        int key;
        int button;
    } rows[] = {
        {GameInput::TOGGLE_MENU, SDL_SCANCODE_ESCAPE, SDL_CONTROLLER_BUTTON_START},
        {GameInput::BACK_MENU, SDL_SCANCODE_BACKSPACE, SDL_CONTROLLER_BUTTON_B},
        {GameInput::TAB_LEFT_MENU, SDL_SCANCODE_Q, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {GameInput::TAB_RIGHT_MENU, SDL_SCANCODE_E, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {GameInput::APPLY_MENU, SDL_SCANCODE_F, SDL_CONTROLLER_BUTTON_Y},
        {GameInput::ACCEPT_MENU, SDL_SCANCODE_RETURN, SDL_CONTROLLER_BUTTON_A},
    };
    for (const auto& r : rows) {
        // Cleared first, so no earlier binding of the action remains beside the one put in slot 0.
        zoviinput::clear_input_bindings(kb, r.input);
        zoviinput::set_input_binding(kb, r.input, 0, {static_cast<std::uint32_t>(zoviinput::InputType::Keyboard), r.key});
        zoviinput::clear_input_bindings(pad, r.input);
        zoviinput::set_input_binding(pad, r.input, 0,
                                     {static_cast<std::uint32_t>(zoviinput::InputType::ControllerDigital), r.button});
    }
}

// Counts presents, not drawn changes: at frame 100 a count of 2 waits for 102. The first may be a
// frame already being drawn when the call began, so a change needs more than one to be sure to
// show. Needs start(); otherwise a count above 0 returns false at once.
bool UiHost::wait_frames(std::uint64_t count) {
    const std::uint64_t target = frames_.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frames_.load() < target) {
        if (!running_ || std::chrono::steady_clock::now() > deadline) return false;
        // Events are pumped while waiting, so input keeps flowing during pauses.
        pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void UiHost::close() {
    if (running_) {
        // The loop checks this once a round, so join() returns after the current frame and the
        // queue's final wait.
        running_ = false;
        present_thread_.join();
    }
    if (ui_started_) {
        // The UI is shut down after the drawing thread has ended and while the device it was given
        // still exists.
        shutdown_hook();
        ui_started_ = false;
    }
    // Released in reverse order of creation, each object before the one that made it.
    swap_chain_.reset();
    fence_.reset();
    list_.reset();
    queue_.reset();
    device_.reset();
    interface_.reset();
    if (window_ != nullptr) {
        // Cleared before the window is destroyed, so the pointer handed out in open() does not
        // dangle.
        set_main_window(nullptr);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        // The controller is closed and detached while SDL's joystick support is still running; the
        // subsystems go last.
        if (pad_ != nullptr) {
            SDL_JoystickClose(pad_);
            SDL_JoystickDetachVirtual(pad_index_);
            pad_ = nullptr;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
    }
}

}  // namespace zoviui
