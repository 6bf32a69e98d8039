// Buffers, textures, views, samplers, pools and query pools.
#include <algorithm>
#include <cstdio>

#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel {

namespace {

// Creates and destroys buffers, textures, their views, samplers, memory pools and timestamp
// queries. Buffers and textures take the same path: create the handle, ask for its memory
// requirements, allocate, then bind, undoing it all if a step fails. Constructors print an error
// and leave a null handle, which users of the object test and the pool's factory methods turn into
// a null pointer. Views keep plain pointers to their buffer or texture and read the device through
// them when destroyed, so they must go first.
vkmem::AllocationCreateInfo bufferAllocationInfo(RenderHeapType heapType, VkBufferUsageFlags& usage) {
    vkmem::AllocationCreateInfo info;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        info.hostAccess = vkmem::HostAccess::SEQUENTIAL_WRITE;
        break;
    case RenderHeapType::READBACK:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.hostAccess = vkmem::HostAccess::RANDOM;
        break;
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.hostAccess = vkmem::HostAccess::SEQUENTIAL_WRITE;
        // Both properties are required, not preferred: the memory has to be local to the device
        // and reachable by the CPU at the same time.
        info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default:
        break;
    }
    return info;
}

// Chooses an array view only for more than one layer, so 0 or 1 gives a plain view. A cube texture
// with 6 layers gets a 2D array view here; a real cube view has to be requested through
// createTextureView.
VkImageViewType defaultViewType(RenderTextureDimension dimension, uint32_t arraySize) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D: return arraySize < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case RenderTextureDimension::TEXTURE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    default: return static_cast<VkImageViewType>(VulkanInvalidValue);
    }
}

}  // namespace

// Buffers.

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    VkBufferCreateInfo createInfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    createInfo.size = desc.size;
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.usage = toVkBufferUsage(desc.flags, device->capabilities.bufferDeviceAddress);
    // Also adds transfer bits to createInfo.usage through the reference, so it must run before
    // vkCreateBuffer reads that field.
    vkmem::AllocationCreateInfo allocationInfo = bufferAllocationInfo(desc.heapType, createInfo.usage);
    allocationInfo.dedicated = desc.committed;
    if (pool != nullptr) allocationInfo.pool = pool->vk;

    // Binding tables must start at a base-aligned address, which the buffer's own requirements
    // need not ensure. The larger value wins further down: a reported alignment of 16 and a base
    // alignment of 64 give 64. The max with 1 keeps a zero property from becoming an alignment of
    // 0.
    VkDeviceSize minimumAlignment = 1;
    if (desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE)
        minimumAlignment = std::max<VkDeviceSize>(device->rtPipelineProperties.shaderGroupBaseAlignment, 1);

    const char* call = "vmaCreateBuffer";
    // A buffer of no bytes is invalid in Vulkan: it is refused here, never handed to the driver.
    if ((pool != nullptr && pool->vk == nullptr) || desc.size == 0) {
        printVulkanError(call, VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result = vkCreateBuffer(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError(call, result);
        return;
    }
    // Chained into the query below, so one call also tells whether the driver prefers or requires
    // memory of its own for this buffer.
    VkMemoryDedicatedRequirements dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
    VkMemoryRequirements2 requirements2 = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicated};
    VkBufferMemoryRequirementsInfo2 requirementsInfo = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
    requirementsInfo.buffer = vk;
    vkGetBufferMemoryRequirements2(device->vk, &requirementsInfo, &requirements2);
    vkmem::ResourceRequirements requirements;
    requirements.memory = requirements2.memoryRequirements;
    requirements.memory.alignment = std::max(requirements.memory.alignment, minimumAlignment);
    requirements.kind = vkmem::ResourceKind::LINEAR;
    requirements.prefersDedicated = dedicated.prefersDedicatedAllocation;
    requirements.requiresDedicated = dedicated.requiresDedicatedAllocation;
    requirements.buffer = vk;

    result = device->allocator->allocate(requirements, allocationInfo, &allocation);
    if (result == VK_SUCCESS) {
        // The allocator supplies both memory and offset, so nothing here assumes that the buffer
        // begins at byte 0 of its memory.
        result = device->allocator->bind(allocation, [&](VkDeviceMemory memory, VkDeviceSize offset) {
            return vkBindBufferMemory(device->vk, vk, memory, offset);
        });
    }
    // Covers a failed allocation and a failed bind alike. Clearing both members makes the
    // destructor and map treat the buffer as never made.
    if (result != VK_SUCCESS) {
        device->allocator->free(allocation);
        allocation = nullptr;
        vkDestroyBuffer(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
        printVulkanError(call, result);
    }
}

// With a null handle the constructor has already cleaned up. Otherwise the buffer goes before its
// memory, so nothing is still bound to the memory when it is given back.
VulkanBuffer::~VulkanBuffer() {
    if (vk == VK_NULL_HANDLE) return;
    vkDestroyBuffer(device->vk, vk, nullptr);
    device->allocator->free(allocation);
}

// Returns a CPU pointer, or null after printing an error. The heap type chosen at creation decides
// what host access was requested. A null allocation means that construction failed.
void* VulkanBuffer::map(uint32_t subresource, const RenderRange* readRange) {
    if (allocation == nullptr) {
        printVulkanError("vmaMapMemory", VK_ERROR_MEMORY_MAP_FAILED);
        return nullptr;
    }
    void* data = nullptr;
    VkResult result = device->allocator->map(allocation, &data);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaMapMemory", result);
        return nullptr;
    }
    return data;
}

// Does nothing for a buffer whose construction failed, which matches the null that map returned
// for it.
void VulkanBuffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
    if (allocation != nullptr) device->allocator->unmap(allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

// Gives 0 when there is no buffer or no address support. The same capability is passed to
// toVkBufferUsage at creation, because Vulkan hands out addresses only for buffers created with
// the matching usage bit.
uint64_t VulkanBuffer::getDeviceAddress() const {
    if (vk == VK_NULL_HANDLE || !device->capabilities.bufferDeviceAddress) return 0;
    VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// Adds the byte offset to the buffer's address: 0x20000 with offset 256 gives 0x20100. A null
// reference gives 0, so callers can pass an absent buffer without testing it first.
VkDeviceAddress deviceAddressOf(const RenderBufferReference& reference) {
    if (reference.ref == nullptr) return 0;
    return reference.ref->getDeviceAddress() + reference.offset;
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    if (buffer->vk == VK_NULL_HANDLE) {
        printVulkanError("vkCreateBufferView", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkBufferViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    createInfo.buffer = buffer->vk;
    createInfo.format = toVkFormat(format);
    createInfo.offset = 0;
    // The range must hold whole texels (a 256-byte buffer holds 21 texels of 12 bytes).
    const uint64_t texel = RenderFormatSize(format);
    createInfo.range = buffer->desc.size - buffer->desc.size % texel;
    // A buffer smaller than one texel rounds down to nothing (8 bytes with 12-byte texels: 8 - 8 =
    // 0), and Vulkan rejects an explicit range of 0.
    if (createInfo.range == 0) {
        createInfo.range = VK_WHOLE_SIZE;
    }
    VkResult result = vkCreateBufferView(buffer->device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateBufferView", result);
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) vkDestroyBufferView(buffer->device->vk, vk, nullptr);
}

// Textures.

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), ownsImage(true), desc(desc) {
    // Plain desc is the parameter here and this->desc the stored copy. The clear value is a
    // pointer supplied by the caller, so the copy drops it rather than keep an address that may go
    // stale.
    this->desc.optimizedClearValue = nullptr;
    VkImageCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: createInfo.imageType = VK_IMAGE_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_2D: createInfo.imageType = VK_IMAGE_TYPE_2D; break;
    case RenderTextureDimension::TEXTURE_3D: createInfo.imageType = VK_IMAGE_TYPE_3D; break;
    default: createInfo.imageType = static_cast<VkImageType>(VulkanInvalidValue); break;
    }
    createInfo.format = toVkFormat(desc.format);
    createInfo.extent = {desc.width, desc.height, desc.depth};
    createInfo.mipLevels = desc.mipLevels;
    createInfo.arrayLayers = desc.arraySize;
    // Vulkan's sample count bits equal the count itself, 4 for four samples, so a cast is enough
    // as long as the count is a power of two up to 64.
    createInfo.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    // Linear tiling stores texels row by row, but devices support it for fewer formats and uses
    // than optimal tiling. The choice also sets the resource kind given to the allocator.
    createInfo.tiling = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? VK_IMAGE_TILING_LINEAR
                                                                                       : VK_IMAGE_TILING_OPTIMAL;
    // The contents start out undefined, so the image needs a layout transition before its first
    // use.
    createInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    createInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.usage = toVkImageUsage(desc.flags);
    // Vulkan refuses cube views of an image created without this flag.
    if (desc.flags & RenderTextureFlag::CUBE) createInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Has to be chosen at creation if depth is to be rendered with custom sample locations.
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled)
        createInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;

    vkmem::AllocationCreateInfo allocationInfo;
    allocationInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    allocationInfo.dedicated = desc.committed;
    if (pool != nullptr) allocationInfo.pool = pool->vk;

    const char* call = "vmaCreateImage";
    // A pool that failed to be created has a null handle; the texture is then refused rather than
    // placed in memory outside the pool.
    if (pool != nullptr && pool->vk == nullptr) {
        printVulkanError(call, VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkResult result = vkCreateImage(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError(call, result);
        return;
    }
    VkMemoryDedicatedRequirements dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
    VkMemoryRequirements2 requirements2 = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicated};
    VkImageMemoryRequirementsInfo2 requirementsInfo = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2};
    requirementsInfo.image = vk;
    vkGetImageMemoryRequirements2(device->vk, &requirementsInfo, &requirements2);
    vkmem::ResourceRequirements requirements;
    requirements.memory = requirements2.memoryRequirements;
    // Vulkan requires linear and optimal resources that are neighbours in one memory block to be
    // kept bufferImageGranularity apart, so the allocator has to know which kind this is.
    requirements.kind = createInfo.tiling == VK_IMAGE_TILING_LINEAR ? vkmem::ResourceKind::LINEAR
                                                                     : vkmem::ResourceKind::OPTIMAL;
    requirements.prefersDedicated = dedicated.prefersDedicatedAllocation;
    requirements.requiresDedicated = dedicated.requiresDedicatedAllocation;
    requirements.image = vk;
    result = device->allocator->allocate(requirements, allocationInfo, &allocation);
    if (result == VK_SUCCESS) {
        result = device->allocator->bind(allocation, [&](VkDeviceMemory memory, VkDeviceSize offset) {
            return vkBindImageMemory(device->vk, vk, memory, offset);
        });
    }
    // The image exists at this point, so it must be destroyed whether the allocation or the bind
    // failed. The null handle then tells the pool's createTexture to return null.
    if (result != VK_SUCCESS) {
        device->allocator->free(allocation);
        allocation = nullptr;
        vkDestroyImage(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
        printVulkanError(call, result);
        return;
    }

    // Reached only with memory bound, which a view needs. The default view spans all mips and
    // layers.
    imageFormat = createInfo.format;
    imageSubresourceRange = {viewAspect(desc.flags), 0, desc.mipLevels, 0, desc.arraySize};
    createImageView(imageFormat);
}

// Wraps an image made elsewhere and allocates no memory. Since ownsImage is false, the destructor
// removes only the view. The view uses viewFormat, which may differ from desc.format, and covers
// one mip and one layer of colour.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image, const RenderTextureDesc& desc, VkFormat viewFormat)
    : vk(image), device(device), ownsImage(false), desc(desc) {
    imageFormat = viewFormat;
    imageSubresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    createImageView(viewFormat);
}

// The view goes first, then the image it refers to, then the memory behind the image.
VulkanTexture::~VulkanTexture() {
    destroyImageView();
    if (ownsImage && vk != VK_NULL_HANDLE) {
        vkDestroyImage(device->vk, vk, nullptr);
        device->allocator->free(allocation);
    }
}

// Views the range in imageSubresourceRange, so that must be set beforehand. The old handle is
// overwritten, so a caller replacing a view must call destroyImageView first. A failure leaves
// imageView null but keeps the image.
void VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    createInfo.image = vk;
    createInfo.viewType = defaultViewType(desc.dimension, desc.arraySize);
    createInfo.format = format;
    createInfo.subresourceRange = imageSubresourceRange;
    VkResult result = vkCreateImageView(device->vk, &createInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        imageView = VK_NULL_HANDLE;
        printVulkanError("vkCreateImageView", result);
    }
}

// Resets the handle, so a second call, or the destructor after it, does nothing.
void VulkanTexture::destroyImageView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
        imageView = VK_NULL_HANDLE;
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

// Views part of a texture, cut down to the mips and layers it has. Format, dimension and swizzle
// come from the view description and may differ from the texture's. A non-zero aspect replaces the
// one derived from the texture's flags.
VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc,
                                     VkImageAspectFlags aspect)
    : texture(texture), desc(desc) {
    if (texture->vk == VK_NULL_HANDLE) {
        printVulkanError("vkCreateImageView", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    const RenderTextureDesc& textureDesc = texture->desc;
    // The inner min caps the start, so the unsigned subtraction cannot wrap. With 10 mips, start 8
    // and 5 requested, 10 - 8 leaves 2 levels; a start of 12 is capped to 10 and leaves 0.
    const uint32_t levels =
        std::min(textureDesc.mipLevels - std::min(desc.mipSlice, textureDesc.mipLevels), desc.mipLevels);
    // The same clamp for layers. The clamped count, not the requested one, decides between plain
    // and array views below.
    const uint32_t layers =
        std::min(textureDesc.arraySize - std::min(desc.arrayIndex, textureDesc.arraySize), desc.arraySize);
    VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    createInfo.image = texture->vk;
    switch (desc.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        createInfo.viewType = layers < 2 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        createInfo.viewType = layers < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        break;
    case RenderTextureViewDimension::TEXTURE_3D: createInfo.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // A cube has 6 faces, so up to 6 layers make a single cube and 12 make an array of two.
        createInfo.viewType = layers <= 6 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        break;
    default: createInfo.viewType = static_cast<VkImageViewType>(VulkanInvalidValue); break;
    }
    createInfo.format = toVkFormat(desc.format);
    createInfo.components = {toVkSwizzle(desc.componentMapping.r), toVkSwizzle(desc.componentMapping.g),
                             toVkSwizzle(desc.componentMapping.b), toVkSwizzle(desc.componentMapping.a)};
    createInfo.subresourceRange = {aspect != 0 ? aspect : viewAspect(textureDesc.flags), desc.mipSlice, levels,
                                   desc.arrayIndex, layers};
    VkResult result = vkCreateImageView(texture->device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateImageView", result);
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) vkDestroyImageView(texture->device->vk, vk, nullptr);
}

// Samplers.

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    VkSamplerCreateInfo createInfo = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    createInfo.magFilter = toVkFilter(desc.magFilter);
    createInfo.minFilter = toVkFilter(desc.minFilter);
    createInfo.mipmapMode = toVkMipmapMode(desc.mipmapMode);
    createInfo.addressModeU = toVkAddressMode(desc.addressU);
    createInfo.addressModeV = toVkAddressMode(desc.addressV);
    createInfo.addressModeW = toVkAddressMode(desc.addressW);
    createInfo.mipLodBias = desc.mipLODBias;
    // maxAnisotropy takes effect only with this enabled, just as compareOp depends on
    // compareEnable.
    createInfo.anisotropyEnable = desc.anisotropyEnabled;
    createInfo.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    createInfo.compareEnable = desc.comparisonEnabled;
    createInfo.compareOp = toVkCompareOp(desc.comparisonFunc);
    createInfo.minLod = desc.minLOD;
    createInfo.maxLod = desc.maxLOD;
    createInfo.borderColor = toVkBorderColor(desc.borderColor);
    // Texture coordinates run from 0 to 1 whatever the size of the texture.
    createInfo.unnormalizedCoordinates = VK_FALSE;
    VkResult result = vkCreateSampler(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateSampler", result);
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) vkDestroySampler(device->vk, vk, nullptr);
}

// Pools.

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    // A pool is tied to a single memory type, so the heap type is resolved once here, through a
    // template allocation like those the pool will serve.
    vkmem::AllocationCreateInfo templateInfo;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT: templateInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: templateInfo.hostAccess = vkmem::HostAccess::SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: templateInfo.hostAccess = vkmem::HostAccess::RANDOM; break;
    default: break;
    }
    uint32_t memoryTypeIndex = 0;
    // All 32 type bits are allowed because there is no resource yet whose requirements could
    // narrow them; the template alone guides the choice.
    VkResult result = device->allocator->findMemoryTypeIndex(0xFFFFFFFF, templateInfo, &memoryTypeIndex);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaFindMemoryTypeIndex", result);
        return;
    }
    vkmem::PoolCreateInfo poolInfo;
    poolInfo.memoryTypeIndex = memoryTypeIndex;
    poolInfo.minBlockCount = desc.minBlockCount;
    poolInfo.maxBlockCount = desc.maxBlockCount;
    poolInfo.linear = desc.useLinearAlgorithm;
    result = device->allocator->createPool(poolInfo, &vk);
    if (result != VK_SUCCESS) {
        // Null marks the failure; the buffer and texture constructors test for it before they
        // create anything.
        vk = nullptr;
        printVulkanError("vmaCreatePool", result);
    }
}

VulkanPool::~VulkanPool() {
    if (vk != nullptr) device->allocator->destroyPool(vk);
}

// As the device's: null when the object or its memory could not be made.
std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    // The constructor signals failure through a null vk. By then it has undone its own work, so
    // the destructor of the discarded object has nothing left to free.
    auto buffer = std::make_unique<VulkanBuffer>(device, this, desc);
    if (buffer->vk == VK_NULL_HANDLE) return nullptr;
    return buffer;
}

// Only vk is tested, so a texture whose default view alone failed is still returned.
std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    auto texture = std::make_unique<VulkanTexture>(device, this, desc);
    if (texture->vk == VK_NULL_HANDLE) return nullptr;
    return texture;
}

// Query pools.

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
    VkQueryPoolCreateInfo createInfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    VkResult result = vkCreateQueryPool(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        printVulkanError("vkCreateQueryPool", result);
        return;
    }
    // Sized only after success, so queryResults also finds an empty array for a pool that failed.
    results.resize(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) vkDestroyQueryPool(device->vk, vk, nullptr);
}

// Reads all timestamps and converts them in place from ticks to nanoseconds. No wait flag is
// passed, so call it once the GPU has written the queries; otherwise Vulkan answers VK_NOT_READY,
// which is printed as an error and skips the conversion. A successful read replaces the whole
// array with fresh ticks, so earlier results are not scaled twice.
void VulkanQueryPool::queryResults() {
    if (vk == VK_NULL_HANDLE || results.empty()) return;
    // One 64-bit value per query: 16 queries fill 128 bytes at a stride of 8.
    VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, static_cast<uint32_t>(results.size()),
                                            results.size() * sizeof(uint64_t), results.data(), sizeof(uint64_t),
                                            VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetQueryPoolResults", result);
        return;
    }
    // timestampPeriod is the number of nanoseconds per tick, so with a period of 10, 500 ticks
    // stand for 5000 ns. The factor is worked out once for the whole loop.
    const uint64_t factor = timestampFactor(device->physicalDeviceProperties.limits.timestampPeriod);
    for (uint64_t& value : results) value = ticksToNanoseconds(value, factor);
}

}  // namespace tarnel
