/*
 * Turns the descriptor ranges of a render description into two matching views of the same data:
 * where each descriptor of a set sits in its heap run, and the root signature through which
 * shaders reach it. buildDescriptorSetLayout numbers the descriptors of a set, and descriptorSlot
 * later maps an index to its place. buildRootSignatureLayout lays out the root parameters, and
 * desc() presents them in the form Direct3D takes. Views and samplers are counted separately
 * throughout, and both builders must number them alike, or shaders would read other descriptors
 * than those written.
 */
#include "rhi/d3d12/d3d12_layouts.h"

#include "rhi/d3d12/d3d12_sampler.h"
#include "rhi/d3d12/d3d12_translate.h"

namespace tarnel {

namespace {

// A sampler range counts here only if its samplers are written at run time. Immutable samplers
// become part of the root signature and take no descriptor.
bool isSamplerRange(const RenderDescriptorRange &range) {
    return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr;
}

} // namespace

// Flattens the ranges to one entry per descriptor, with a boundless last range as a single entry.
// For one constant buffer, two samplers and three textures, the view offsets are 0 and then 1, 2,
// 3, the sampler offsets are 0 and 1, and the counts end at four views and two samplers.
DescriptorSetLayout buildDescriptorSetLayout(const RenderDescriptorSetDesc &desc) {
    DescriptorSetLayout layout;
    const uint32_t rangeCount = desc.descriptorRanges != nullptr ? desc.descriptorRangesCount : 0;
    const bool boundless = desc.lastRangeIsBoundless && rangeCount > 0;
    // A boundless last range is kept out of the loop because its size comes from
    // boundlessRangeSize and not from its own count.
    const uint32_t fixedRanges = boundless ? rangeCount - 1 : rangeCount;
    for (uint32_t r = 0; r < fixedRanges; r++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[r];
        for (uint32_t i = 0; i < range.count; i++) {
            layout.descriptorTypes.push_back(range.type);
            // An immutable sampler still gets an entry, so that later descriptor indices keep
            // their positions. Its offset of 0 is a placeholder and uses no slot.
            if (range.immutableSampler != nullptr) {
                layout.descriptorOffsets.push_back(0);
                layout.immutable.push_back(1);
            } else if (range.type == RenderDescriptorRangeType::SAMPLER) {
                layout.descriptorOffsets.push_back(layout.samplerCount++);
                layout.immutable.push_back(0);
            } else {
                layout.descriptorOffsets.push_back(layout.viewCount++);
                layout.immutable.push_back(0);
            }
        }
    }
    // The entry stores the offset of the range's first descriptor, and the count grows by the
    // whole size. After three fixed views, a boundless range of 100 textures starts at offset 3
    // and brings viewCount to 103.
    if (boundless) {
        const RenderDescriptorRange &range = desc.descriptorRanges[rangeCount - 1];
        layout.descriptorTypes.push_back(range.type);
        layout.immutable.push_back(0);
        if (range.type == RenderDescriptorRangeType::SAMPLER) {
            layout.descriptorOffsets.push_back(layout.samplerCount);
            layout.samplerCount += desc.boundlessRangeSize;
        } else {
            layout.descriptorOffsets.push_back(layout.viewCount);
            layout.viewCount += desc.boundlessRangeSize;
        }
        layout.boundless = true;
        layout.boundlessSize = desc.boundlessRangeSize;
    }
    // lastEntry is 0 both for an empty layout and for one with a single entry, which is why
    // descriptorSlot tests for emptiness first.
    layout.lastEntry = layout.descriptorTypes.empty() ? 0 : uint32_t(layout.descriptorTypes.size() - 1);
    return layout;
}

// Maps a descriptor index to its slot, or returns a default slot when there is nothing to write.
// Take one constant buffer followed by a boundless range of 100 textures: index 5 becomes entry 1
// with 4 past it, so its offset is 1 + 4 = 5. Index 100 is the last that fits, and index 101 is
// refused.
DescriptorSlot descriptorSlot(const DescriptorSetLayout &layout, uint32_t index) {
    DescriptorSlot slot;
    if (layout.descriptorTypes.empty()) {
        return slot;
    }
    const uint32_t entry = index < layout.lastEntry ? index : layout.lastEntry;
    const uint32_t past = index - entry;
    // An index beyond the last entry is acceptable only inside a boundless range.
    if (past > 0 && (!layout.boundless || past >= layout.boundlessSize)) {
        return slot;
    }
    // The test above lets through the first index of a boundless range, as nothing is past it.
    // With a size of zero even that descriptor has no room.
    if (layout.boundless && entry == layout.lastEntry && layout.boundlessSize == 0) {
        return slot;
    }
    // Immutable samplers have no place in the heap, and their placeholder offset would point at
    // another sampler's slot.
    if (layout.immutable[entry] != 0) {
        return slot;
    }
    slot.valid = true;
    slot.type = layout.descriptorTypes[entry];
    slot.sampler = slot.type == RenderDescriptorRangeType::SAMPLER;
    // The offset counts within the set's views or within its samplers, as slot.sampler tells, and
    // not from the start of the heap.
    slot.offset = layout.descriptorOffsets[entry] + past;
    return slot;
}

// Types not named here become read-only shader resource views, so a new writable type has to be
// added to the list.
D3D12_DESCRIPTOR_RANGE_TYPE toDescriptorRangeType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case RenderDescriptorRangeType::SAMPLER: return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

// Root parameters come in a fixed order: push constants, then for each set its view table and its
// sampler table, then root descriptors. With one push range, a set with views and samplers, a set
// with views only and one root descriptor, the view tables are parameters 1 and 3, the sampler
// table is 2 and the root descriptor is 4.
RootSignatureLayout buildRootSignatureLayout(const RenderPipelineLayoutDesc &desc) {
    RootSignatureLayout layout;
    const uint32_t pushCount = desc.pushConstantRanges != nullptr ? desc.pushConstantRangesCount : 0;
    for (uint32_t i = 0; i < pushCount; i++) {
        const RenderPushConstantRange &range = desc.pushConstantRanges[i];
        layout.pushConstantRanges.push_back(range);
        D3D12_ROOT_PARAMETER p{};
        p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
        p.Constants.ShaderRegister = range.binding;
        p.Constants.RegisterSpace = range.set;
        // Sizes in bytes are rounded up to whole 32-bit values: 6 bytes take 2 values, and so do
        // 8.
        p.Constants.Num32BitValues = (range.size + 3) / 4;
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        layout.parameters.push_back(p);
    }

    const uint32_t setCount = desc.descriptorSetDescs != nullptr ? desc.descriptorSetDescsCount : 0;
    // Table ranges live in tableRanges; parameters point at them once everything is built.
    std::vector<std::pair<size_t, size_t>> tableOf; // parameter index -> tableRanges index
    for (uint32_t s = 0; s < setCount; s++) {
        const RenderDescriptorSetDesc &set = desc.descriptorSetDescs[s];
        std::vector<D3D12_DESCRIPTOR_RANGE> views, samplers;
        uint32_t viewOffset = 0, samplerOffset = 0;
        const uint32_t rangeCount = set.descriptorRanges != nullptr ? set.descriptorRangesCount : 0;
        for (uint32_t r = 0; r < rangeCount; r++) {
            const RenderDescriptorRange &range = set.descriptorRanges[r];
            const bool boundless = r + 1 == rangeCount && set.lastRangeIsBoundless;
            // Each immutable sampler becomes a static sampler at consecutive registers from the
            // range's binding. Skipping the rest of the loop keeps it out of the table and leaves
            // the offsets unchanged, as in buildDescriptorSetLayout.
            if (range.immutableSampler != nullptr) {
                for (uint32_t j = 0; j < range.count; j++) {
                    const auto *sampler = static_cast<const D3D12Sampler *>(range.immutableSampler[j]);
                    D3D12_STATIC_SAMPLER_DESC ss{};
                    if (sampler != nullptr) {
                        const D3D12_SAMPLER_DESC &d = sampler->samplerDesc;
                        ss.Filter = d.Filter;
                        ss.AddressU = d.AddressU;
                        ss.AddressV = d.AddressV;
                        ss.AddressW = d.AddressW;
                        ss.MipLODBias = d.MipLODBias;
                        ss.MaxAnisotropy = d.MaxAnisotropy;
                        ss.ComparisonFunc = d.ComparisonFunc;
                        ss.MinLOD = d.MinLOD;
                        ss.MaxLOD = d.MaxLOD;
                        // A static sampler takes one of a few predefined border colours, not the
                        // four floats of an ordinary sampler description, so the colour comes from
                        // the sampler object.
                        ss.BorderColor = toStaticBorderColor(sampler->borderColor);
                        ss.ShaderVisibility = toShaderVisibility(sampler->shaderVisibility);
                    }
                    ss.ShaderRegister = range.binding + j;
                    ss.RegisterSpace = s;
                    layout.staticSamplers.push_back(ss);
                }
                continue;
            }
            D3D12_DESCRIPTOR_RANGE d{};
            d.RangeType = toDescriptorRangeType(range.type);
            // The largest value is how Direct3D marks an unbounded range. Only the last range can
            // be one, so no later offset depends on its length.
            d.NumDescriptors = boundless ? 0xFFFFFFFFu : range.count;
            d.BaseShaderRegister = range.binding;
            // The set's index is its register space, so different sets can use the same binding
            // without clashing.
            d.RegisterSpace = s;
            if (isSamplerRange(range)) {
                d.OffsetInDescriptorsFromTableStart = samplerOffset;
                samplerOffset += range.count;
                samplers.push_back(d);
            } else {
                d.OffsetInDescriptorsFromTableStart = viewOffset;
                viewOffset += range.count;
                views.push_back(d);
            }
        }
        // An index is stored even when the set has no views, to keep the list indexed by set. It
        // then names whichever parameter comes next, so it means a table only for a set that has
        // views. The sampler index below works the same way.
        layout.setViewRootIndex.push_back(uint32_t(layout.parameters.size()));
        if (!views.empty()) {
            tableOf.emplace_back(layout.parameters.size(), layout.tableRanges.size());
            layout.tableRanges.push_back(std::move(views));
            D3D12_ROOT_PARAMETER p{};
            p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
            p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
            layout.parameters.push_back(p);
        }
        layout.setSamplerRootIndex.push_back(uint32_t(layout.parameters.size()));
        // Samplers need a table of their own because Direct3D does not allow them in one table
        // with views.
        if (!samplers.empty()) {
            tableOf.emplace_back(layout.parameters.size(), layout.tableRanges.size());
            layout.tableRanges.push_back(std::move(samplers));
            D3D12_ROOT_PARAMETER p{};
            p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
            p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
            layout.parameters.push_back(p);
        }
    }

    const uint32_t rootCount = desc.rootDescriptorDescs != nullptr ? desc.rootDescriptorDescsCount : 0;
    for (uint32_t i = 0; i < rootCount; i++) {
        const RenderRootDescriptorDesc &root = desc.rootDescriptorDescs[i];
        D3D12_ROOT_PARAMETER p{};
        switch (root.type) {
        case RenderRootDescriptorType::CONSTANT_BUFFER: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV; break;
        case RenderRootDescriptorType::SHADER_RESOURCE: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV; break;
        case RenderRootDescriptorType::UNORDERED_ACCESS: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV; break;
        default: p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV; break;
        }
        p.Descriptor.ShaderRegister = root.shaderRegister;
        p.Descriptor.RegisterSpace = root.registerSpace;
        p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        // The index is taken before the parameter is added, so the current size is the position
        // that it will get.
        layout.rootDescriptors.push_back({uint32_t(layout.parameters.size()), root.type});
        layout.parameters.push_back(p);
    }

    // The pointers are filled in last, when no more parameters or range lists will be added that
    // could move the data. tableOf holds positions for the same reason.
    for (const auto &[parameter, table] : tableOf) {
        layout.parameters[parameter].DescriptorTable.NumDescriptorRanges = UINT(layout.tableRanges[table].size());
        layout.parameters[parameter].DescriptorTable.pDescriptorRanges = layout.tableRanges[table].data();
    }

    uint32_t flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
    if (desc.allowInputLayout) flags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
    if (desc.isLocal) flags |= D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
    layout.flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(flags);
    return layout;
}

// The result only borrows the arrays of this layout, so the layout must stay alive and unchanged
// while the description is in use. Empty lists are given as null pointers.
D3D12_ROOT_SIGNATURE_DESC RootSignatureLayout::desc() const {
    D3D12_ROOT_SIGNATURE_DESC d{};
    d.NumParameters = UINT(parameters.size());
    d.pParameters = parameters.empty() ? nullptr : parameters.data();
    d.NumStaticSamplers = UINT(staticSamplers.size());
    d.pStaticSamplers = staticSamplers.empty() ? nullptr : staticSamplers.data();
    d.Flags = flags;
    return d;
}

} // namespace tarnel
