// One fuzzing step over what a mod package brings: the bytes as a zip archive (every member
// extracted, "mod.json" parsed with a configuration object), as a manifest text and, once a
// folder is given, as a mod configuration file loaded from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace zovi::mods {

void fuzz_mod_package(const std::uint8_t* data, std::size_t size);

// The data folder whose "mod_config" subfolder receives the configuration file of each step.
void set_fuzz_config_folder(const std::filesystem::path& folder);

}  // namespace zovi::mods
