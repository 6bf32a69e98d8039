// Buffers, textures, views, samplers, pools and query pools.
#pragma once

#include <vector>

#include "rhi/vulkan/vulkan_device.h"

namespace tarnel {

// Wraps Vulkan and vkmem handles in the renderer's resource interfaces. Each class starts with a
// null handle and keeps plain pointers to the device, pool, buffer or texture it was made from.
// Those pointers keep nothing alive, so the objects behind them must outlive any use made through
// them. A pool hands out buffers and textures as unique pointers, which leaves their lifetime to
// the caller. A texture may also wrap an image that belongs to a swap chain.
class VulkanPool;

class VulkanBuffer : public RenderBuffer {
public:
    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    vkmem::Allocation* allocation = nullptr;
    RenderBufferDesc desc;
    uint32_t barrierStages = RenderBarrierStage::NONE;

    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    // Names are accepted and dropped, so a call has no effect.
    void setName(const std::string& name) override {}
    uint64_t getDeviceAddress() const override;
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

class VulkanTexture : public RenderTexture {
public:
    VkImage vk = VK_NULL_HANDLE;
    // Kept apart from the image because the view can be destroyed while the texture object lives
    // on, as happens when a swap chain is resized.
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    vkmem::Allocation* allocation = nullptr;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    uint32_t barrierStages = RenderBarrierStage::NONE;
    // Tells an image made for this texture from one that is only wrapped. Swap chain images are
    // freed with their swap chain and must not be passed to vkDestroyImage.
    bool ownsImage = false;
    RenderTextureDesc desc;

    VulkanTexture() = default;
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned by someone else (a swap chain's).
    VulkanTexture(VulkanDevice* device, VkImage image, const RenderTextureDesc& desc, VkFormat viewFormat);
    ~VulkanTexture() override;
    // A copy would hold the same image and view handles as the original, with nothing to say which
    // of the two should release them.
    VulkanTexture(const VulkanTexture&) = delete;
    VulkanTexture& operator=(const VulkanTexture&) = delete;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override {}

    void createImageView(VkFormat format);
    // Public because the swap chain calls it on its textures before replacing the images: a view
    // has to go before the image it looks at.
    void destroyImageView();
};

class VulkanTextureView : public RenderTextureView {
public:
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;
    // `aspect` 0 views depth targets through their depth aspect and everything else as colour.
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspect = 0);
    ~VulkanTextureView() override;
};

class VulkanSampler : public RenderSampler {
public:
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
};

class VulkanPool : public RenderPool {
public:
    vkmem::Pool* vk = nullptr;
    VulkanDevice* device = nullptr;
    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanDevice* device = nullptr;
    VkQueryPool vk = VK_NULL_HANDLE;
    // Its size doubles as the query count that getCount() reports. getResults() points straight
    // into this storage, so the pointer goes stale if the vector reallocates or the pool is
    // destroyed.
    std::vector<uint64_t> results;
    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }
};

// A buffer reference as a device address.
VkDeviceAddress deviceAddressOf(const RenderBufferReference& reference);

}  // namespace tarnel
