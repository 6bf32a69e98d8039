// Descriptor sets and their layouts. A set numbers its descriptors consecutively over all ranges;
// the layout turns such a flat index into a binding and an array element.
#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

// Builds Vulkan descriptor set layouts, allocates one set per pool from them, and writes single
// descriptors into those sets. The set's constructor first sums descriptors per type, then makes
// the layout, then the pool, then the set, and leaves vk null when a step fails. The setters share
// one path: prepareWrite asks the layout's locate for the binding and element, fills the common
// part of the write, and the setter attaches its payload and updates the set at once. Boundless
// handling must agree between layout, pool and allocation, so the three test the same conditions.
uint32_t boundlessVariableCount(const RenderDescriptorSetDesc& desc) {
    // A size of 0 counts as 1, because Vulkan does not accept a pool size with zero descriptors.
    return desc.boundlessRangeSize != 0 ? desc.boundlessRangeSize : 1;
}

// Range j becomes setBindings[j], and two parallel tables get one entry per descriptor for locate.
// Ranges of 2 and 3 descriptors give descriptorIndexBases {0,0,2,2,2} and descriptorBindingIndices
// {0,0,1,1,1}, so flat index 3 is element 1 of the second binding.
VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
    // Scratch storage that keeps its capacity between calls on a thread. It still holds the
    // previous layout's entries here, hence the clear calls.
    thread_local std::vector<VkSampler> immutableSamplers;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    immutableSamplers.clear();
    bindingFlags.clear();

    // Reserve first: the bindings point into this vector.
    size_t samplerCount = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        if (desc.descriptorRanges[i].immutableSampler != nullptr) samplerCount += desc.descriptorRanges[i].count;
    }
    immutableSamplers.reserve(samplerCount);

    for (uint32_t j = 0; j < desc.descriptorRangesCount; j++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[j];
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVkDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            // Where this range's samplers start in the shared vector; the binding points there and
            // not at the vector's beginning.
            const size_t first = immutableSamplers.size();
            for (uint32_t k = 0; k < range.count; k++) {
                const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[k]);
                immutableSamplers.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
            }
            binding.pImmutableSamplers = immutableSamplers.data() + first;
        }
        setBindings.push_back(binding);
        // The table's size before this range is added equals the flat index of the range's first
        // descriptor.
        const uint32_t base = static_cast<uint32_t>(descriptorIndexBases.size());
        for (uint32_t k = 0; k < range.count; k++) {
            descriptorIndexBases.push_back(base);
            descriptorBindingIndices.push_back(j);
        }
    }

    VkDescriptorSetLayoutCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Declared outside the branch because createInfo.pNext may still point to it when the layout
    // is created.
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    if (desc.lastRangeIsBoundless && !setBindings.empty()) {
        if (device->capabilities.descriptorIndexing) {
            // Vulkan wants one flags entry per binding, so the others get 0. A variable count is
            // allowed only on the binding with the highest number, so a boundless range must also
            // have the largest binding number in the set. Its descriptorCount stays range.count
            // and acts as the upper limit; the real count is given at allocation.
            bindingFlags.assign(setBindings.size(), 0);
            bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                  VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                  VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
            flagsInfo.bindingCount = static_cast<uint32_t>(bindingFlags.size());
            flagsInfo.pBindingFlags = bindingFlags.data();
            createInfo.pNext = &flagsInfo;
            // A layout with this flag can only be allocated from a pool created with the matching
            // update-after-bind flag, which the set's constructor requests under the same
            // condition.
            createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
        } else {
            // Without descriptor indexing the range holds exactly the descriptors reserved for it.
            setBindings.back().descriptorCount = boundlessVariableCount(desc);
        }
    }
    createInfo.bindingCount = static_cast<uint32_t>(setBindings.size());
    createInfo.pBindings = setBindings.data();
    VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // The set's constructor tests for this null handle and stops before making a pool.
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateDescriptorSetLayout", result);
    }
    // The immutable samplers were copied by the driver; the bindings must not keep pointers to
    // the thread's scratch vector.
    for (VkDescriptorSetLayoutBinding& binding : setBindings) binding.pImmutableSamplers = nullptr;
    // Remembered separately because the sampler pointers were just cleared; prepareWrite uses it
    // to refuse writes to these bindings.
    immutableSamplerBindings.resize(setBindings.size(), false);
    for (uint32_t j = 0; j < desc.descriptorRangesCount; j++)
        immutableSamplerBindings[j] = desc.descriptorRanges[j].immutableSampler != nullptr;
    lastRangeIsBoundless = desc.lastRangeIsBoundless && !setBindings.empty();
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
}

// Indices inside the table are looked up directly. Later ones fall into the boundless last range,
// counted from its base: with ranges of 2 and a boundless 1, the bases are {0,0,2}, and index 10
// gives binding position 1, element 8. Keeping that element below the allocated count is up to the
// caller.
bool VulkanDescriptorSetLayout::locate(uint32_t descriptorIndex, uint32_t* bindingIndex, uint32_t* element) const {
    if (descriptorIndex < descriptorBindingIndices.size()) {
        *bindingIndex = descriptorBindingIndices[descriptorIndex];
        *element = descriptorIndex - descriptorIndexBases[descriptorIndex];
        return true;
    }
    if (lastRangeIsBoundless && !descriptorIndexBases.empty()) {
        *bindingIndex = static_cast<uint32_t>(setBindings.size() - 1);
        *element = descriptorIndex - descriptorIndexBases.back();
        return true;
    }
    // The outputs are left untouched here, so callers must check the result before using them.
    return false;
}

// The pool has room for exactly one set, and the caller owns it. It is created without the flag
// for freeing single sets, so a set's memory is returned by destroying the pool. On failure the
// error is printed and a null handle returned.
VkDescriptorPool VulkanDevice::createDescriptorPool(const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                                    bool updateAfterBind) {
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    for (const auto& [type, count] : typeCounts) poolSizes.push_back({type, count});
    VkDescriptorPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.data();
    if (updateAfterBind) createInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult result = vkCreateDescriptorPool(vk, &createInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    thread_local std::unordered_map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();
    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    // Must stay alive until vkAllocateDescriptorSets, since countInfo may point to it.
    const uint32_t variableCount = boundlessVariableCount(desc);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        const bool last = i + 1 == desc.descriptorRangesCount;
        // Added up because several ranges can share a type: 4 sampled images plus a boundless last
        // range of 1000 more need 1004 in the pool.
        typeCounts[toVkDescriptorType(range.type)] += (boundless && last) ? variableCount : range.count;
    }

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    if (setLayout->vk == VK_NULL_HANDLE) return;
    // Mirrors the condition under which the layout got its variable-count and update-after-bind
    // flags.
    const bool updateAfterBind = boundless && device->capabilities.descriptorIndexing;
    descriptorPool = device->createDescriptorPool(typeCounts, updateAfterBind);
    if (descriptorPool == VK_NULL_HANDLE) return;

    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    // Without this structure Vulkan would take the variable count as zero, leaving the boundless
    // range empty.
    if (updateAfterBind) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &variableCount;
        allocateInfo.pNext = &countInfo;
    }
    VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkAllocateDescriptorSets", result);
    }
}

// Destroying the pool also frees the set. The layout goes afterwards, when the setLayout member is
// destroyed.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
}

// Fills in the parts shared by the setters and returns whether the write may go ahead. It refuses
// when the set was never allocated, when the index lies outside the ranges, or when the binding's
// samplers are fixed in the layout. In that last case write is already filled, so only the return
// value counts.
bool VulkanDescriptorSet::prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    if (vk == VK_NULL_HANDLE) return false;
    uint32_t bindingIndex = 0;
    uint32_t element = 0;
    if (!setLayout->locate(descriptorIndex, &bindingIndex, &element)) return false;
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[bindingIndex];
    // Resets the caller's uninitialised structure, including pNext and the payload pointers.
    write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = vk;
    // The shader-visible binding number, which can differ from bindingIndex, the position in
    // setBindings.
    write.dstBinding = binding.binding;
    write.dstArrayElement = element;
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return !setLayout->immutableSamplerBindings[bindingIndex];
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    // A null buffer writes nothing, so the descriptor keeps its earlier content.
    if (vulkanBuffer == nullptr || vulkanBuffer->vk == VK_NULL_HANDLE) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    const bool texel = write.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
                       write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    const auto* formattedView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView);
    VkDescriptorBufferInfo bufferInfo = {vulkanBuffer->vk, 0, VK_WHOLE_SIZE};
    if (formattedView == nullptr && bufferStructuredView != nullptr) {
        // Widened before multiplying so that a large offset does not wrap at 32 bits. First
        // element 10 with a stride of 16 starts at byte 160. A formatted view takes precedence and
        // leaves the offset at 0.
        bufferInfo.offset = uint64_t(bufferStructuredView->firstElement) * bufferStructuredView->structureByteStride;
    }
    // Size 0 binds everything from the offset to the end of the buffer.
    if (bufferSize != 0) bufferInfo.range = bufferSize;
    // Texel buffer descriptors take their range and format from the view, so bufferInfo plays no
    // part and a missing view means no write.
    if (texel) {
        if (formattedView == nullptr || formattedView->vk == VK_NULL_HANDLE) return;
        write.pTexelBufferView = &formattedView->vk;
    } else {
        write.pBufferInfo = &bufferInfo;
    }
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
    if (vulkanTexture == nullptr) return;
    // Without an explicit view the texture's own imageView is used.
    const VkImageView view = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                    : vulkanTexture->imageView;
    if (view == VK_NULL_HANDLE) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    // The layout is the one the image must be in when shaders access it; this write performs no
    // transition.
    VkDescriptorImageInfo imageInfo = {VK_NULL_HANDLE, view, toVkImageLayout(textureLayout)};
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    const auto* vulkanSampler = static_cast<const VulkanSampler*>(sampler);
    if (vulkanSampler == nullptr || vulkanSampler->vk == VK_NULL_HANDLE) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    VkDescriptorImageInfo imageInfo = {vulkanSampler->vk, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(accelerationStructure);
    if (structure == nullptr || structure->vk == VK_NULL_HANDLE) return;
    VkWriteDescriptorSet write;
    if (!prepareWrite(descriptorIndex, write)) return;
    VkWriteDescriptorSetAccelerationStructureKHR structureInfo = {
        VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    structureInfo.accelerationStructureCount = 1;
    structureInfo.pAccelerationStructures = &structure->vk;
    // Acceleration structures have no payload pointer in the write itself and travel in its pNext
    // chain. Vulkan requires accelerationStructureCount to equal descriptorCount, here 1.
    write.pNext = &structureInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

}  // namespace tarnel
