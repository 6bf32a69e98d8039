// The swap chain.
#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

// Each failure returns early with d3d null and no textures, a state that the other methods check
// for. The command queue must be non-null, since its device is read first.
D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue *commandQueue, const RenderSwapChainDesc &desc)
    : desc(desc), commandQueue(commandQueue) {
    nativeFormat = toDXGI(desc.format);
    // Reads the window from the member desc, which the initializer list has already set.
    getClientSize(width, height);
    D3D12Interface *renderInterface = commandQueue->device->renderInterface;
    swapChainFlags = tarnel::swapChainFlags(renderInterface->tearingSupported);
    if (commandQueue->d3d == nullptr) return;

    DXGI_SWAP_CHAIN_DESC1 chainDesc{};
    chainDesc.Width = width;
    chainDesc.Height = height;
    chainDesc.Format = nativeFormat;
    chainDesc.Stereo = FALSE;
    // Flip-model chains do not support multisampling, so the sample count must be 1.
    chainDesc.SampleDesc.Count = 1;
    chainDesc.SampleDesc.Quality = 0;
    chainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    chainDesc.BufferCount = desc.textureCount;
    chainDesc.Scaling = DXGI_SCALING_STRETCH;
    chainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    chainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    chainDesc.Flags = swapChainFlags;
    const HWND window = static_cast<HWND>(desc.window.window);
    IDXGISwapChain1 *chain1 = nullptr;
    // For D3D12 the first argument is the command queue, not the device, since presents are
    // ordered on that queue.
    HRESULT res = renderInterface->dxgiFactory->CreateSwapChainForHwnd(commandQueue->d3d, window, &chainDesc, nullptr,
                                                                       nullptr, &chain1);
    if (FAILED(res)) {
        reportD3D12Failure("CreateSwapChainForHwnd", uint32_t(res));
        return;
    }
    // Stops DXGI from switching to full screen by itself on Alt+Enter.
    res = renderInterface->dxgiFactory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(res)) {
        reportD3D12Failure("MakeWindowAssociation", uint32_t(res));
        chain1->Release();
        return;
    }
    // The newer interface is needed for GetCurrentBackBufferIndex, the latency limit and the
    // waitable object.
    res = chain1->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void **>(&d3d));
    // QueryInterface added its own reference on success, so this one is dropped in either case.
    chain1->Release();
    if (FAILED(res)) {
        d3d = nullptr;
        reportD3D12Failure("QueryInterface", uint32_t(res));
        return;
    }
    // Allowed only on a chain created with the frame-latency waitable flag, so it depends on
    // swapChainFlags.
    d3d->SetMaximumFrameLatency(desc.maxFrameLatency);
    waitableObject = d3d->GetFrameLatencyWaitableObject();

    RenderTextureDesc imageDesc;
    imageDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    imageDesc.format = desc.format;
    imageDesc.mipLevels = 1;
    imageDesc.arraySize = 1;
    imageDesc.depth = 1;
    imageDesc.flags = RenderTextureFlag::RENDER_TARGET;
    // The textures are empty shells at this point; takeBuffers attaches the chain's buffers and
    // sets their size.
    for (uint32_t i = 0; i < desc.textureCount; i++) {
        textures.push_back(std::make_unique<D3D12Texture>(commandQueue->device, imageDesc));
    }
    takeBuffers();
}

// The image references must be dropped by hand, because a texture without an allocation does not
// release its d3d. The waitable handle belongs to the caller of GetFrameLatencyWaitableObject, so
// it is closed here.
D3D12SwapChain::~D3D12SwapChain() {
    releaseBuffers();
    if (waitableObject != nullptr) CloseHandle(waitableObject);
    releaseCom(d3d);
    textures.clear();
}

// Gives 0 by 0 when there is no window or the query fails. Windows also reports an empty client
// area for a minimized window.
void D3D12SwapChain::getClientSize(uint32_t &clientWidth, uint32_t &clientHeight) const {
    RECT rect{};
    if (desc.window.window != nullptr && GetClientRect(static_cast<HWND>(desc.window.window), &rect)) {
        clientWidth = uint32_t(rect.right - rect.left);
        clientHeight = uint32_t(rect.bottom - rect.top);
    } else {
        clientWidth = clientHeight = 0;
    }
}

// Runs after creation and after each successful resize, reusing the same texture objects so that
// pointers from getTexture stay valid.
void D3D12SwapChain::takeBuffers() {
    for (uint32_t i = 0; i < textures.size(); i++) {
        D3D12Texture &texture = *textures[i];
        ID3D12Resource *buffer = nullptr;
        // GetBuffer adds a reference, which releaseBuffers later gives back. An image that cannot
        // be fetched is left null.
        if (FAILED(d3d->GetBuffer(i, __uuidof(ID3D12Resource), reinterpret_cast<void **>(&buffer)))) {
            buffer = nullptr;
        }
        texture.d3d = buffer;
        texture.desc.width = width;
        texture.desc.height = height;
        // Back buffers start in the PRESENT state, so tracking has to be reset along with the
        // resource.
        texture.resourceState = D3D12_RESOURCE_STATE_PRESENT;
        texture.layout = RenderTextureLayout::PRESENT;
    }
    imagesReleased = false;
}

void D3D12SwapChain::releaseBuffers() {
    for (auto &texture : textures) releaseCom(texture->d3d);
}

// Returns false without calling DXGI when the images are gone. The index and semaphores are
// unused, as DXGI presents the current back buffer.
bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore **, uint32_t) {
    if (d3d == nullptr || imagesReleased) return false;
    const PresentParameters parameters =
        presentParameters(vsyncEnabled, desc.presentWait, (swapChainFlags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) != 0);
    return SUCCEEDED(d3d->Present(parameters.syncInterval, parameters.flags));
}

// Blocks until DXGI is ready to accept another frame, which is how the frame latency limit paces
// the caller.
void D3D12SwapChain::wait() {
    if (waitableObject != nullptr) WaitForSingleObject(waitableObject, INFINITE);
}

// DXGI needs every back-buffer reference gone before resizing, so the GPU must be done with the
// old images when this is called.
bool D3D12SwapChain::resize() {
    if (d3d == nullptr) return false;
    getClientSize(width, height);
    // A minimized window leaves the images attached but records the zero size, so isEmpty is true
    // and needsResize fires once the window has an area again.
    if (width == 0 || height == 0) return false;
    releaseBuffers();
    // Set before the call so that a failure leaves it true; takeBuffers clears it after success.
    imagesReleased = true;
    // A count of 0 and an unknown format keep the existing values. The flags must be passed again,
    // since DXGI would otherwise try to change them.
    const HRESULT res = d3d->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, swapChainFlags);
    if (FAILED(res)) {
        reportD3D12Failure("ResizeBuffers", uint32_t(res));
        return false;
    }
    takeBuffers();
    return true;
}

bool D3D12SwapChain::needsResize() const {
    // Images released by a failed resize stay unusable until a resize succeeds.
    if (d3d == nullptr || imagesReleased) return true;
    uint32_t clientWidth = 0, clientHeight = 0;
    getClientSize(clientWidth, clientHeight);
    return clientWidth != width || clientHeight != height;
}

RenderTexture *D3D12SwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// There is no semaphore to signal: DXGI already knows the current image. The index moves on after
// each present, so it should be fetched anew for every frame.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore *, uint32_t *textureIndex) {
    if (d3d == nullptr || textureIndex == nullptr) return false;
    *textureIndex = d3d->GetCurrentBackBufferIndex();
    return true;
}

// Covers a chain that failed to build, one whose resize failed, and a window with no area.
bool D3D12SwapChain::isEmpty() const { return d3d == nullptr || imagesReleased || width == 0 || height == 0; }

} // namespace tarnel
