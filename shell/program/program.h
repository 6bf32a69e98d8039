// The program's start-up sequence: identity, theme, application folder, font, default bindings,
// settings tabs and their files, the overlay hook, the game description, the launcher, an optional
// ROM from the command line, and the runtime configuration handed to zovi::start; then the
// teardown.
#pragma once

#include <filesystem>
#include <string>

#include "input/input.h"
#include "libzovi/src/runtime/runtime_config.h"

namespace zovi::shell {

void apply_theme();
void install_default_bindings();
void set_game_input_texts();
bool is_keyboard_input_unbound(zoviinput::GameInput input);
// The links of the input layer and the settings, and config's data-folder and version sources.
void install_program_links();

// Everything before zovi::start (steps up to the texture-pack content type); the configuration
// to start the runtime with. An application folder that cannot be created ends the process with
// status 1.
RuntimeConfig prepare_program(const std::filesystem::path& rom_path);
RuntimeConfig make_program_runtime_config();

// The whole program: start-up, the runtime, teardown. Returns the exit status.
int run_program(int argc, char** argv);

}  // namespace zovi::shell
