// The DXGI factory and adapter list of the Direct3D 12 back end.
#include "rhi/d3d12/d3d12_interface.h"

#include <cstdio>
#include <string>
#include <vector>

#include "rhi/d3d12/d3d12_adapters.h"
#include "rhi/d3d12/d3d12_backend.h"

namespace tarnel {

// The cast matches the %lX format, which expects an unsigned long whatever the width of uint32_t.
void reportD3D12Failure(const char *call, uint32_t result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(result));
}

// Converts in two passes: the first call only measures, the second writes into a string of that
// size. Lengths are passed explicitly, so no terminator is counted. The empty case returns early
// because the Windows call treats a zero length as an error. A failed measurement gives an empty
// string.
std::string Utf16ToUtf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length, nullptr, nullptr);
    }
    return out;
}

// The same two passes in the other direction, with the length now counted in UTF-16 units and not
// in bytes.
std::wstring Utf8ToUtf16(const std::string &text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length);
    }
    return out;
}

D3D12Interface::D3D12Interface() {
    IDXGIFactory4 *created = nullptr;
    const HRESULT res = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void **>(&created));
    if (FAILED(res)) {
        reportD3D12Failure("CreateDXGIFactory2", uint32_t(res));
        return;
    }
    dxgiFactory = created;
    IDXGIFactory5 *factory5 = nullptr;
    // Tearing support can be asked only through the newer factory interface. Its absence is no
    // error and leaves tearingSupported false.
    if (SUCCEEDED(dxgiFactory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void **>(&factory5)))) {
        BOOL allow = FALSE;
        if (SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allow, sizeof(allow)))) {
            tearingSupported = allow != FALSE;
        }
        factory5->Release();
    }
    capabilities.shaderFormat = RenderShaderFormat::DXIL;
    // Collects names only, without creating devices. An adapter whose description cannot be read
    // is left out.
    for (UINT i = 0;; i++) {
        IDXGIAdapter1 *adapter = nullptr;
        if (dxgiFactory->EnumAdapters1(i, &adapter) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        DXGI_ADAPTER_DESC1 desc{};
        if (SUCCEEDED(adapter->GetDesc1(&desc))) {
            AdapterRecord record;
            record.flags = desc.Flags;
            if (adapterListed(record)) {
                deviceNames.push_back(Utf16ToUtf8(desc.Description));
            }
        }
        // Each enumerated adapter arrives with a reference, which is given back whether or not its
        // name was listed.
        adapter->Release();
    }
}

D3D12Interface::~D3D12Interface() { releaseCom(dxgiFactory); }

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string &preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    // The device constructor cannot return a failure, so a null d3d stands for one. The unusable
    // object is destroyed on return.
    if (device->d3d == nullptr) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    // A missing factory becomes a null interface, so callers never receive one that cannot
    // enumerate adapters.
    if (renderInterface->dxgiFactory == nullptr) {
        return nullptr;
    }
    return renderInterface;
}

} // namespace tarnel
