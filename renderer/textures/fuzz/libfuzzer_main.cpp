// libFuzzer entry over texture pack databases and texture files.
#include <cstddef>
#include <cstdint>

#include "renderer/textures/fuzz/texture_pack_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Zaph::fuzzTexturePack(data, size);
    return 0;
}
