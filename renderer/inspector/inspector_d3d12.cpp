#include "renderer/inspector/inspector_backends.h"

#include "rhi/d3d12/d3d12_backend.h"
#include "rhi/d3d12/d3d12_translate.h"

#include <imgui.h>

#include <backends/imgui_impl_dx12.h>

namespace Zaph {

namespace {

// The back end keeps at most two frames' vertex and index buffers.
constexpr int FramesInFlight = 2;

} // namespace

bool initDirect3D12Backend(tarnel::RenderDevice *device, tarnel::RenderSwapChain *swapChain,
                           tarnel::RenderFormat format, std::unique_ptr<tarnel::RenderDescriptorSet> &fontSet) {
    auto *d3d12Device = dynamic_cast<tarnel::D3D12Device *>(device);
    if (d3d12Device == nullptr || d3d12Device->d3d == nullptr || d3d12Device->viewHeapAllocator == nullptr) {
        return false;
    }
    tarnel::RenderDescriptorRange range;
    range.type = tarnel::RenderDescriptorRangeType::TEXTURE;
    range.count = 1;
    tarnel::RenderDescriptorSetDesc desc;
    desc.descriptorRanges = &range;
    desc.descriptorRangesCount = 1;
    desc.lastRangeIsBoundless = false;
    fontSet = device->createDescriptorSet(desc);
    auto *set = dynamic_cast<tarnel::D3D12DescriptorSet *>(fontSet.get());
    // Without a slot of the heap the back end would write the font's descriptor nowhere.
    if (set == nullptr || !set->hasViews()) {
        return false;
    }
    auto *d3d12SwapChain = dynamic_cast<tarnel::D3D12SwapChain *>(swapChain);
    const DXGI_FORMAT nativeFormat = d3d12SwapChain != nullptr ? d3d12SwapChain->nativeFormat : tarnel::toDXGI(format);
    const tarnel::D3D12DescriptorHeapAllocator &heap = *d3d12Device->viewHeapAllocator;
    return ImGui_ImplDX12_Init(d3d12Device->d3d, FramesInFlight, nativeFormat, heap.heap,
                               heap.cpuHandle(set->viewOffset), heap.gpuHandle(set->viewOffset));
}

void newDirect3D12Frame() { ImGui_ImplDX12_NewFrame(); }

void drawDirect3D12(ImDrawData *data, tarnel::RenderCommandList *commandList) {
    auto *list = dynamic_cast<tarnel::D3D12CommandList *>(commandList);
    if (list == nullptr || list->targetFramebuffer == nullptr || !list->setDescriptorHeaps()) {
        return;
    }
    ImGui_ImplDX12_RenderDrawData(data, list->d3d);
    // The back end set its own root signature, pipeline, topology and buffers: the next draw
    // through the list sets its own again.
    list->activeGraphicsPipelineLayout = nullptr;
    list->activeGraphicsPipeline = nullptr;
    list->activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

void shutdownDirect3D12Backend() { ImGui_ImplDX12_Shutdown(); }

} // namespace Zaph
