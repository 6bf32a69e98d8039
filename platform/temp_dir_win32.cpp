#include "platform/temp_dir.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>

#include "platform/paths.h"

namespace platform {

std::filesystem::path create_temp_dir(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    // The folder inherits the access list of the user's own temporary folder. A name taken by
    // another folder or file is passed over.
    std::random_device seed;
    std::mt19937_64 random(seed());
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        const std::filesystem::path folder = base / path_from_utf8(name);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

}  // namespace platform
