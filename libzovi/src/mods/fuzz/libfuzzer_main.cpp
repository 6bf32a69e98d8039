// libFuzzer entry over mod packages and manifests.
#include <cstddef>
#include <cstdint>

#include "libzovi/src/mods/fuzz/mod_package_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zovi::mods::fuzz_mod_package(data, size);
    return 0;
}
