// Direct3D 12 exists only on Windows: creating the interface fails as a missing factory does.
#include "rhi/d3d12/d3d12_interface.h"

#include <cstdio>

#include "rhi/d3d12/d3d12_headers.h"

namespace tarnel {

void reportD3D12Failure(const char *call, uint32_t result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(result));
}

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
    reportD3D12Failure("CreateDXGIFactory2", DxgiErrorUnsupported);
    return nullptr;
}

} // namespace tarnel
