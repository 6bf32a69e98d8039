/*
 * Lets mkdtemp choose an unused name and create the folder in one step.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace platform {

std::filesystem::path create_temp_dir(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    // mkdtemp overwrites the six trailing X's in place, so the string must be mutable.
    std::string folder = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr) return {};  // mode 0700
    return folder;
}

}  // namespace platform
