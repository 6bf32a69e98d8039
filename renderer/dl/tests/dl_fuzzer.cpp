#include <cstddef>
#include <cstdint>

#include "random_lists.h"
#include "renderer/dl/state.h"

// Bad lists are what the fuzzer feeds: their report lines would only slow it down.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Zaph::setBadListReports(false);
    return 0;
}

// The first byte picks the microcode family; the rest is the list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    ZaphTest::runArbitraryList(data + 1, size - 1, data[0] % 13);
    return 0;
}
