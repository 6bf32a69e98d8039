// libFuzzer entry over mod packages and manifests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "libzovi/src/mods/fuzz/mod_package_fuzz.h"

// Each step also loads the input as a mod configuration file, from a folder of this process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto folder = std::filesystem::temp_directory_path() / ("zovi-mods-fuzz-" + std::to_string(getpid()));
    zovi::mods::set_fuzz_config_folder(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zovi::mods::fuzz_mod_package(data, size);
    return 0;
}
