// Scratch folders: a new, empty folder of the system's temporary folder that only its owner may use.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Creates a folder named `prefix` followed by a unique suffix in the temporary folder; the empty
// path when none could be created.
std::filesystem::path create_temp_dir(std::string_view prefix);

}  // namespace platform
