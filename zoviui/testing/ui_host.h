// The UI host: an SDL window with a swap chain on the Vulkan back end, whose present thread does
// what the renderer's present path does around the UI draw hook. Test programs and the host
// executable show UI screens through it.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rhi/render_interface.h"

namespace zoviui {

class UiHost {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        std::string title = "UI host";
    };

    UiHost() = default;
    ~UiHost();
    UiHost(const UiHost&) = delete;
    UiHost& operator=(const UiHost&) = delete;

    // Opens the window, creates the device and swap chain and runs the UI's init hook. False (with
    // the reason in error()) when any of them fails.
    bool open(const Options& options);
    // Starts the present thread: acquire, colour-write layout, bind, clear to opaque black, the draw
    // hook, present layout, submit, wait for the fence, present.
    void start();
    // Stops the present thread, runs the shutdown hook and closes everything.
    void close();

    // Main thread: hands every pending SDL event to the input layer's routing (which passes the
    // UI's share on); false once the program was asked to end.
    bool pump_events();
    // A virtual game controller made in the host (on first use): presses and releases a button.
    bool press_pad_button(int button);
    // Blocks until `count` more frames were presented (false when the present thread stopped).
    bool wait_frames(std::uint64_t count);
    std::uint64_t frames_presented() const { return frames_.load(); }

    SDL_Window* window() const { return window_; }
    tarnel::RenderInterface* render_interface() const { return interface_.get(); }
    tarnel::RenderDevice* device() const { return device_.get(); }
    const std::string& error() const { return error_; }

private:
    void present_loop();

    SDL_Window* window_ = nullptr;
    std::unique_ptr<tarnel::RenderInterface> interface_;
    std::unique_ptr<tarnel::RenderDevice> device_;
    std::unique_ptr<tarnel::RenderCommandQueue> queue_;
    std::unique_ptr<tarnel::RenderCommandList> list_;
    std::unique_ptr<tarnel::RenderCommandFence> fence_;
    std::unique_ptr<tarnel::RenderSwapChain> swap_chain_;
    std::thread present_thread_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> frames_{0};
    bool ui_started_ = false;
    std::string error_;
    SDL_Joystick* pad_ = nullptr;
    int pad_index_ = -1;
};

// Installs the input layer's links the way the program does (the UI's members, the runtime's
// game status and quit), the single-player profiles with their menu bindings: keyboard Escape,
// Backspace, Q, E, F and Return; controller Start, B, LB, RB, Y and A.
void install_host_input();

}  // namespace zoviui
