// The runtime callbacks that bring SDL up: SDL with the audio device, the program's window, the
// renderer context with its presentation mode, the first game controller, the error printer, and
// the teardown that closes them again.
#pragma once

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libzovi/src/runtime/runtime_config.h"

namespace zovi::shell {

inline constexpr const char* kProgramName = "Vornak 2: Ondrith";
inline constexpr const char* kProgramId = "vornak2-ondrith";

// How the audio device is opened and how the wait between attempts passes; tests put in their own.
struct AudioOpener {
    std::function<SDL_AudioDeviceID(const SDL_AudioSpec&)> open;
    std::function<void(std::chrono::milliseconds)> sleep;
};
AudioOpener real_audio_opener();
void set_audio_opener(AudioOpener opener);
// The main volume as the sound tab has it; a read that throws counts as 100.
double main_volume_from_settings();

void* host_create_gfx();
WindowHandle host_create_window(void* gfx);
void host_create_render_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram,
                                WindowHandle window, bool developer_mode);
void host_show_error_message(const std::string& text);
// "console" 0, "early" 2, anything else 1 (read at every call).
int presentation_mode_from_env();

void open_first_controller();
SDL_GameController* opened_controller();
// Closes the opened controller when its joystick has this instance id.
void close_controller_if(int instance_id);

SDL_Window* program_window();
SDL_AudioDeviceID audio_device_id();

// Destroys the window, closes the audio device and quits SDL; once, and only on the thread that
// ran the start-up (the quick exit after a game ran comes through here too).
void shell_teardown();
void mark_startup_thread();

}  // namespace zovi::shell
