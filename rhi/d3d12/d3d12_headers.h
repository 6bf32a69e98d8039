// The Direct3D 12 and DXGI records the back end fills: the Windows headers on Windows, the same
// headers over their Linux adapter elsewhere (records and constants only, no calls).
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <wsl/winadapter.h>
#endif
#include <d3d12.h>
#include <dxgiformat.h>

namespace tarnel {

// The GPU-upload heap type (newer than the headers in use).
constexpr D3D12_HEAP_TYPE D3D12HeapTypeGpuUpload = static_cast<D3D12_HEAP_TYPE>(5);

// The present flag that allows tearing (from the DXGI headers).
constexpr uint32_t DxgiPresentAllowTearing = 0x200u;

// The result code of an interface that this platform does not offer.
constexpr uint32_t DxgiErrorUnsupported = 0x887A0004u;

} // namespace tarnel
