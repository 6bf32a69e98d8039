#include "shell/program/host_gfx.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/settings.h"
#include "input/input.h"
#include "libzovi/src/errors/errors.h"
#include "platform/env.h"
#include "quelvo/src/renderer_context.h"
#include "shell/audio_output.h"
#include "shell/program/native_window.h"
#include "shell/program/ui_link.h"
#include "zoviui/src/core/ui_state.h"

// Last: it brings the window system's headers and their macros.
#include <SDL2/SDL_syswm.h>

namespace zovi::shell {
namespace {

SDL_Window* window = nullptr;
SDL_AudioDeviceID audio_id = 0;
SDL_GameController* controller = nullptr;
std::thread::id startup_thread;
std::atomic<bool> torn_down{false};

AudioOpener opener = real_audio_opener();

// The audio device as audio output feeds it; the shell keeps the id for its teardown.
class QueuedDevice final : public AudioDevice {
public:
    explicit QueuedDevice(SDL_AudioDeviceID id) : id_(id) {}
    std::uint32_t queued_bytes() const override { return SDL_GetQueuedAudioSize(id_); }
    void queue(const void* data, std::uint32_t bytes) override { SDL_QueueAudio(id_, data, bytes); }

private:
    SDL_AudioDeviceID id_;
};

}  // namespace

AudioOpener real_audio_opener() {
    return {[](const SDL_AudioSpec& spec) { return SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0); },
            [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }};
}

void set_audio_opener(AudioOpener o) { opener = std::move(o); }

double main_volume_from_settings() {
    try {
        return zoviui::config::get_main_volume();
    } catch (...) {
        return 100.0;
    }
}

void* host_create_gfx() {
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_MOUSE_RELATIVE_SCALING", "0");
    SDL_SetHint("SDL_MOUSE_RELATIVE_SYSTEM_SCALE", "0");
    SDL_SetHint("SDL_MOUSE_RELATIVE_SPEED_SCALE", "1.0");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        zovi::fatal_error("SDL_Init falhou: %s\n", SDL_GetError());
    }
    if (audio_id != 0) {
        set_audio_device(nullptr);
        SDL_CloseAudioDevice(audio_id);
        audio_id = 0;
    }
    SDL_AudioSpec spec{};
    spec.freq = static_cast<int>(kOutputRate);
    spec.format = AUDIO_F32LSB;
    spec.channels = static_cast<Uint8>(kOutputChannels);
    spec.samples = 256;
    spec.callback = nullptr;
    for (int attempt = 0; attempt < 8 && audio_id == 0; ++attempt) {
        if (attempt > 0) opener.sleep(std::chrono::milliseconds(300));
        audio_id = opener.open(spec);
    }
    if (audio_id == 0) zovi::fatal_error("SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
    set_audio_device(std::make_unique<QueuedDevice>(audio_id));
    set_main_volume_source(main_volume_from_settings);
    rebuild_audio_converter();
    SDL_PauseAudioDevice(audio_id, 0);
    std::fprintf(stderr, "[audio] output initialized at %u Hz, stereo float32\n", kOutputRate);
    return nullptr;
}

WindowHandle host_create_window(void*) {
    window = SDL_CreateWindow(kProgramName, SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0), 1920,
                              1080, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) zovi::fatal_error("SDL_CreateWindow falhou: %s\n", SDL_GetError());
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        zovi::fatal_error("SDL_GetWindowWMInfo falhou: %s\n", SDL_GetError());
    }
    const WindowHandle handle = native_window_of(window);
    zoviui::set_main_window(window);
    return handle;
}

int presentation_mode_from_env() {
    const auto v = platform::env_text("VORNAK2_PRESENTATION_MODE");
    if (v && *v == "console") return 0;
    if (v && *v == "early") return 2;
    return 1;
}

void host_create_render_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                                WindowHandle handle, bool developer_mode) {
    ui_link::create_zaph_context(out, rdram, handle, presentation_mode_from_env(), developer_mode);
}

void host_show_error_message(const std::string& text) { std::fprintf(stderr, "Vornak2Ondrith: %s\n", text.c_str()); }

void open_first_controller() {
    if (controller != nullptr) return;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        controller = SDL_GameControllerOpen(i);
        if (controller == nullptr) continue;
        std::fprintf(stderr, "Controller connected: %s\n", SDL_GameControllerName(controller));
        if (SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller)) {
            zoviinput::add_controller(SDL_JoystickInstanceID(joystick), controller);
        }
        break;
    }
}

SDL_GameController* opened_controller() { return controller; }

void close_controller_if(int instance_id) {
    if (controller == nullptr) return;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    if (joystick != nullptr && SDL_JoystickInstanceID(joystick) == instance_id) {
        SDL_GameControllerClose(controller);
        controller = nullptr;
    }
}

SDL_Window* program_window() { return window; }
SDL_AudioDeviceID audio_device_id() { return audio_id; }

void mark_startup_thread() { startup_thread = std::this_thread::get_id(); }

void shell_teardown() {
    if (std::this_thread::get_id() != startup_thread) return;
    if (torn_down.exchange(true)) return;
    if (window != nullptr) {
        zoviui::set_main_window(nullptr);
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    if (audio_id != 0) {
        // The device object stays installed: a guest thread that still submits a buffer queues
        // to a closed id, which SDL refuses quietly.
        SDL_CloseAudioDevice(audio_id);
        audio_id = 0;
    }
    SDL_Quit();
}

}  // namespace zovi::shell
