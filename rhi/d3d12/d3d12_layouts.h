// The slot layout of a Direct3D 12 descriptor set in its two heap runs, and the root-signature
// parameters of a pipeline layout, computed without the device.
#pragma once

#include <cstdint>
#include <vector>

#include "rhi/d3d12/d3d12_headers.h"
#include "rhi/render_types.h"

namespace tarnel {

struct DescriptorSetLayout {
    // One entry per descriptor index, except a boundless last range, which has one entry.
    std::vector<RenderDescriptorRangeType> descriptorTypes;
    std::vector<uint32_t> descriptorOffsets;
    // Entries of ranges with immutable samplers: they take no slot and are never written.
    std::vector<uint8_t> immutable;
    uint32_t viewCount = 0;
    uint32_t samplerCount = 0;
    uint32_t lastEntry = 0;
    bool boundless = false;
    uint32_t boundlessSize = 0;
};

DescriptorSetLayout buildDescriptorSetLayout(const RenderDescriptorSetDesc &desc);

// Where a write of descriptor `index` goes inside the set's runs. Writes beyond the set (past the
// last descriptor of a set without a boundless range, or past a boundless range's reserved size)
// and writes to immutable-sampler entries have no slot.
struct DescriptorSlot {
    bool valid = false;
    bool sampler = false;
    uint32_t offset = 0;
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
};

DescriptorSlot descriptorSlot(const DescriptorSetLayout &layout, uint32_t index);

struct RootDescriptorEntry {
    uint32_t rootIndex = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Root parameters in the order the pipeline layout expects: push constants, then per set its view
// table and its sampler table, then root descriptors; immutable samplers become static samplers.
struct RootSignatureLayout {
    RootSignatureLayout() = default;
    RootSignatureLayout(RootSignatureLayout &&) = default;
    RootSignatureLayout &operator=(RootSignatureLayout &&) = default;
    // The table parameters point into tableRanges, so a copy would point into the original.
    RootSignatureLayout(const RootSignatureLayout &) = delete;
    RootSignatureLayout &operator=(const RootSignatureLayout &) = delete;

    std::vector<D3D12_ROOT_PARAMETER> parameters;
    std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> tableRanges;
    std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    std::vector<uint32_t> setViewRootIndex;
    std::vector<uint32_t> setSamplerRootIndex;
    std::vector<RootDescriptorEntry> rootDescriptors;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;

    // The description to serialise; valid while this object lives unchanged.
    D3D12_ROOT_SIGNATURE_DESC desc() const;
};

RootSignatureLayout buildRootSignatureLayout(const RenderPipelineLayoutDesc &desc);

D3D12_DESCRIPTOR_RANGE_TYPE toDescriptorRangeType(RenderDescriptorRangeType type);

} // namespace tarnel
