/*
 * Backs DMEM with a zero-initialised static array.
 */
#include "libzovi/src/base/rsp_dmem.h"

namespace zovi {

std::uint8_t* rsp_dmem() {
    // Quad loads and stores use aligned SSE accesses, which need 16-byte alignment.
    alignas(16) static std::uint8_t dmem[kRspDmemSize];
    return dmem;
}

}  // namespace zovi
