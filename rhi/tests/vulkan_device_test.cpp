#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vulkan_test_support.h"

namespace tarnel::test {
namespace {

using ::testing::HasSubstr;

TEST(VulkanInterfaceTest, FindsTheSoftwareDeviceAndReportsSpirv) {
    auto renderInterface = CreateVulkanInterface();
    ASSERT_NE(renderInterface, nullptr);
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const std::vector<std::string>& names = renderInterface->getDeviceNames();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.find("llvmpipe") != std::string::npos; }));

    // A name that matches nothing still gives the best device.
    auto device = renderInterface->createDevice("no such adapter");
    ASSERT_NE(device, nullptr);
    EXPECT_THAT(device->getDescription().name, HasSubstr("llvmpipe"));
    EXPECT_EQ(device->getDescription().type, RenderDeviceType::CPU);
    EXPECT_GT(device->getDescription().dedicatedVideoMemory, 0u);
}

TEST(VulkanInterfaceTest, MissingRequiredInstanceExtensionGivesNoInterface) {
    VulkanRequiredInstanceExtensions().insert("VK_KHR_missing_for_test");
    ::testing::internal::CaptureStderr();
    auto renderInterface = CreateVulkanInterface();
    const std::string output = ::testing::internal::GetCapturedStderr();
    VulkanRequiredInstanceExtensions().erase("VK_KHR_missing_for_test");
    EXPECT_EQ(renderInterface, nullptr);
    EXPECT_EQ(output,
              "Missing required extension: VK_KHR_missing_for_test.\n"
              "Unable to create instance. Required extensions are missing.\n");
}

TEST(VulkanInterfaceTest, MissingRequiredDeviceExtensionGivesNoDevice) {
    auto renderInterface = CreateVulkanInterface();
    ASSERT_NE(renderInterface, nullptr);
    VulkanRequiredDeviceExtensions().insert("VK_KHR_missing_for_test");
    ::testing::internal::CaptureStderr();
    auto device = renderInterface->createDevice("");
    const std::string output = ::testing::internal::GetCapturedStderr();
    VulkanRequiredDeviceExtensions().erase("VK_KHR_missing_for_test");
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(output,
              "Missing required extension: VK_KHR_missing_for_test.\n"
              "Unable to create device. Required extensions are missing.\n");
}

class VulkanDeviceTest : public VulkanTest {};

TEST_F(VulkanDeviceTest, CapabilitiesOfTheSoftwareDevice) {
    const RenderDeviceCapabilities& caps = device().getCapabilities();
    EXPECT_TRUE(caps.raytracing);
    EXPECT_TRUE(caps.descriptorIndexing);
    EXPECT_TRUE(caps.scalarBlockLayout);
    EXPECT_TRUE(caps.bufferDeviceAddress);
    EXPECT_TRUE(caps.timestampQueries);
    EXPECT_FALSE(caps.presentWait);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_GE(caps.maxTextureSize, 4096u);
    VulkanDevice* vulkan = gpu().vulkanDevice();
    EXPECT_TRUE(vulkan->nullDescriptorSupported);
    EXPECT_EQ(vulkan->nullBuffer, nullptr) << "null descriptors make the stand-in buffer unnecessary";

    const VkPhysicalDeviceLimits& limits = vulkan->physicalDeviceProperties.limits;
    EXPECT_EQ(device().getSampleCountsSupported(RenderFormat::D32_FLOAT), limits.framebufferDepthSampleCounts);
    EXPECT_EQ(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), limits.framebufferColorSampleCounts);
    EXPECT_TRUE(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
}

TEST_F(VulkanDeviceTest, QueueObjectsShareTheDevicesQueues) {
    VulkanDevice* vulkan = gpu().vulkanDevice();
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    for (auto type : {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE, RenderCommandListType::COPY,
                      RenderCommandListType::DIRECT}) {
        queues.push_back(device().createCommandQueue(type));
    }
    for (auto& queue : queues) {
        auto* vulkanQueue = static_cast<VulkanCommandQueue*>(queue.get());
        ASSERT_NE(vulkanQueue->queue, nullptr);
        ASSERT_NE(vulkanQueue->queue->mutex, nullptr);
        EXPECT_TRUE(vulkanQueue->queue->users.count(vulkanQueue));
        const auto& family = vulkan->queues[vulkanQueue->familyIndex];
        EXPECT_LE(family.size(), 4u);
        if (family.size() == 1) {
            EXPECT_EQ(vulkanQueue->queue, &family[0]) << "one queue serves every queue object";
        }
    }
    auto* first = static_cast<VulkanCommandQueue*>(queues[0].get());
    VulkanQueue* shared = first->queue;
    const size_t users = shared->users.size();
    queues.clear();
    EXPECT_EQ(shared->users.size() + 4, users) << "queue objects leave the record when destroyed";
}

TEST_F(VulkanDeviceTest, FailedCreationLeavesAnObjectThatIsNeverHandedToTheDriver) {
    // Larger than any heap: the allocator refuses it before the driver sees it.
    RenderBufferDesc hugeDesc{1ull << 50, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, false};
    ::testing::internal::CaptureStderr();
    auto huge = device().createBuffer(hugeDesc);
    void* mapped = huge->map();
    auto view = huge->createBufferFormattedView(RenderFormat::R32_UINT);
    const std::string output = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(static_cast<VulkanBuffer*>(huge.get())->vk, VkBuffer(VK_NULL_HANDLE));
    EXPECT_EQ(mapped, nullptr);
    EXPECT_THAT(output, HasSubstr("vmaCreateBuffer failed with error code 0xFFFFFFFE.\n"));
    EXPECT_THAT(output, HasSubstr("vmaMapMemory failed with error code"));
    EXPECT_THAT(output, HasSubstr("vkCreateBufferView failed with error code"));

    // Using the empty buffer records nothing and the device stays usable.
    auto small = uploadBuffer("abcdefgh", 8, RenderBufferFlag::STORAGE);
    DescriptorSetBuilder builder;
    builder.begin();
    builder.add_range(RenderDescriptorRangeType::STRUCTURED_BUFFER, 0, 1);
    builder.end();
    auto set = device().createDescriptorSet(builder.desc());
    set->setBuffer(0, huge.get());
    set->setBuffer(0, small.get());
    submit([&](RenderCommandList& list) {
        RenderBufferBarrier barriers[] = {{huge.get(), RenderBufferAccess::READ}};
        list.barriers(RenderBarrierStage::COPY, barriers, 1, nullptr, 0);
        list.copyBuffer(huge.get(), small.get());
        list.copyBuffer(small.get(), huge.get());
        list.copyBufferRegion(small.get(), huge.get(), 8);
    });
    EXPECT_EQ(readBuffer(*small, 8), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

TEST_F(VulkanDeviceTest, ResourcesShareMemoryBlocks) {
    VulkanDevice* vulkan = gpu().vulkanDevice();
    const vkmem::AllocatorStatistics before = vulkan->allocator->statistics();
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (int i = 0; i < 200; i++) buffers.push_back(defaultBuffer(4096, RenderBufferFlag::STORAGE));
    const vkmem::AllocatorStatistics during = vulkan->allocator->statistics();
    EXPECT_EQ(during.allocationCount, before.allocationCount + 200);
    EXPECT_LE(during.blockCount, before.blockCount + 1);
    EXPECT_EQ(during.dedicatedCount, before.dedicatedCount);

    auto committed = device().createBuffer(RenderBufferDesc{4096, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, true});
    EXPECT_EQ(vulkan->allocator->statistics().dedicatedCount, before.dedicatedCount + 1);
}

TEST_F(VulkanDeviceTest, PoolsPlaceBuffersInTheirOwnBlocks) {
    auto pool = device().createPool(RenderPoolDesc{RenderHeapType::UPLOAD, 1, 0, true, true});
    auto* vulkanPool = static_cast<VulkanPool*>(pool.get());
    ASSERT_NE(vulkanPool->vk, nullptr);
    auto a = pool->createBuffer(RenderBufferDesc{1024, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    auto b = pool->createBuffer(RenderBufferDesc{1024, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    auto* va = static_cast<VulkanBuffer*>(a.get());
    auto* vb = static_cast<VulkanBuffer*>(b.get());
    ASSERT_NE(va->allocation, nullptr);
    ASSERT_NE(vb->allocation, nullptr);
    EXPECT_EQ(va->allocation->pool, vulkanPool->vk);
    EXPECT_EQ(va->allocation->memory, vb->allocation->memory);
    EXPECT_GT(vb->allocation->offset, va->allocation->offset);
    std::memcpy(a->map(), "pooled", 7);
    a->unmap();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer(*a, 7).data())), "pooled");
}

}  // namespace
}  // namespace tarnel::test

namespace tarnel::test {
namespace {

// The suites rely on the messenger to fail on validation errors; make sure it hears them.
TEST_F(VulkanDeviceTest, ValidationErrorsReachTheCounter) {
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    if (layers == nullptr || std::string(layers).find("VK_LAYER_KHRONOS_validation") == std::string::npos) {
        GTEST_SKIP() << "validation layer not enabled";
    }
    VkBufferCreateInfo invalid = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    invalid.size = 0;
    invalid.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(gpu().vulkanDevice()->vk, &invalid, nullptr, &buffer);
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(gpu().vulkanDevice()->vk, buffer, nullptr);
    EXPECT_GT(validationErrorCount(), 0);
    resetValidationErrors();
}

}  // namespace
}  // namespace tarnel::test
