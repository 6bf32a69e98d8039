// One fuzzing step over what a mod package brings: the bytes as a zip archive (every member
// extracted, "mod.json" parsed with a configuration object) and as a manifest text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovi::mods {

void fuzz_mod_package(const std::uint8_t* data, std::size_t size);

}  // namespace zovi::mods
