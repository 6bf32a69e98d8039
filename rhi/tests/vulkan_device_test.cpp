/*
 * Exercises the Vulkan backend on the llvmpipe software device, from instance creation to buffers,
 * pools, queues and descriptor sets. Tests on the shared fixture reach the device through device()
 * and gpu(), and cast to the Vulkan classes where they need to see internal state. Failures are
 * provoked by impossible sizes, by made-up required extensions or by swapping a Vulkan entry
 * point, and the text printed to stderr is compared. Any global state changed for this has to be
 * put back, since later tests use the same process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vulkan_test_support.h"

namespace tarnel::test {
namespace {

using ::testing::HasSubstr;

// The device name is a preference and not a filter: a name without a match falls back to the best
// device, which is expected to be llvmpipe here.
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
    // The list of required extensions is shared by the whole process. The made-up name is taken
    // out again before the checks, so that later tests can still create an interface.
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
    // The interface is made before the made-up name is added, so that only device creation can
    // fail. Instance and device extensions are kept in separate lists.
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

// Adds nothing to the shared fixture and serves to give these tests a suite name of their own.
class VulkanDeviceTest : public VulkanTest {};

// The expected values describe the software device, so they would not hold for just any adapter.
TEST_F(VulkanDeviceTest, CapabilitiesOfTheSoftwareDevice) {
    const RenderDeviceCapabilities& caps = device().getCapabilities();
    EXPECT_TRUE(caps.raytracing);
    EXPECT_TRUE(caps.descriptorIndexing);
    EXPECT_TRUE(caps.scalarBlockLayout);
    EXPECT_TRUE(caps.bufferDeviceAddress);
    EXPECT_TRUE(caps.timestampQueries);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_GE(caps.maxTextureSize, 4096u);
    VulkanDevice* vulkan = gpu().vulkanDevice();
    EXPECT_TRUE(vulkan->nullDescriptorSupported);
    EXPECT_EQ(vulkan->nullBuffer, nullptr) << "null descriptors make the stand-in buffer unnecessary";

    const VkPhysicalDeviceLimits& limits = vulkan->physicalDeviceProperties.limits;
    // A depth format must be answered from the depth limits and a colour format from the colour
    // limits.
    EXPECT_EQ(device().getSampleCountsSupported(RenderFormat::D32_FLOAT), limits.framebufferDepthSampleCounts);
    EXPECT_EQ(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), limits.framebufferColorSampleCounts);
    EXPECT_TRUE(device().getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
}

// There can be more queue objects than real Vulkan queues. Several objects then point to one
// VulkanQueue, which carries a mutex, since Vulkan requires access to a queue to be synchronised,
// and a record of its users.
TEST_F(VulkanDeviceTest, QueueObjectsShareTheDevicesQueues) {
    VulkanDevice* vulkan = gpu().vulkanDevice();
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    // DIRECT appears twice, so at least two objects ask for the same kind of queue.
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
    // Kept as a pointer to the device's own record, because the queue objects that lead to it are
    // destroyed below.
    VulkanQueue* shared = first->queue;
    const size_t users = shared->users.size();
    queues.clear();
    // The sum holds only if all four objects used this one queue, as they do when the device
    // offers a single queue. Other users in the record, if any, do not disturb the comparison.
    // Adding 4 on the left avoids an unsigned subtraction.
    EXPECT_EQ(shared->users.size() + 4, users) << "queue objects leave the record when destroyed";
}

TEST_F(VulkanDeviceTest, FailedCreationGivesNoBufferAndTheDriverNeverSeesIt) {
    // Larger than any heap: the allocator refuses it before the driver sees it, and the caller
    // gets no buffer (never one that maps to nothing).
    RenderBufferDesc hugeDesc{1ull << 50, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE, false};
    ::testing::internal::CaptureStderr();
    // The size is 1 PiB. The same description is then tried through a pool, because that is a
    // separate way to create a buffer.
    auto huge = device().createBuffer(hugeDesc);
    auto pool = device().createPool(RenderPoolDesc{RenderHeapType::UPLOAD, 0, 0, true, true});
    auto pooled = pool->createBuffer(hugeDesc);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(huge, nullptr);
    EXPECT_EQ(pooled, nullptr);
    // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, which prints as 0xFFFFFFFE when read as an unsigned
    // 32-bit number.
    EXPECT_THAT(output, HasSubstr("vmaCreateBuffer failed with error code 0xFFFFFFFE.\n"));

    // The device stays usable.
    auto small = uploadBuffer("abcdefgh", 8, RenderBufferFlag::STORAGE);
    EXPECT_EQ(readBuffer(*small, 8), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));
}

TEST_F(VulkanDeviceTest, ResourcesShareMemoryBlocks) {
    VulkanDevice* vulkan = gpu().vulkanDevice();
    // The device may already hold allocations, so the checks compare against this snapshot and not
    // against fixed counts.
    const vkmem::AllocatorStatistics before = vulkan->allocator->statistics();
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (int i = 0; i < 200; i++) buffers.push_back(defaultBuffer(4096, RenderBufferFlag::STORAGE));
    const vkmem::AllocatorStatistics during = vulkan->allocator->statistics();
    EXPECT_EQ(during.allocationCount, before.allocationCount + 200);
    // The 200 buffers need about 800 KiB in total. They should fit into existing blocks or open
    // one more at the most.
    EXPECT_LE(during.blockCount, before.blockCount + 1);
    EXPECT_EQ(during.dedicatedCount, before.dedicatedCount);

    // The last field asks for committed memory, so this buffer adds one dedicated allocation
    // although it is as small as the others.
    auto committed = device().createBuffer(RenderBufferDesc{4096, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, true});
    EXPECT_EQ(vulkan->allocator->statistics().dedicatedCount, before.dedicatedCount + 1);
}

// Upload buffers made, mapped, written and unmapped on two threads at once share memory blocks
// without a report of the validation layer's thread checks.
TEST_F(VulkanDeviceTest, UploadBuffersMapOnTwoThreadsAtOnce) {
    // The fixture checks run on the main thread, while both workers create, map and destroy
    // buffers on the same device.
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 100; i++) {
                auto buffer = device().createBuffer(RenderBufferDesc{1024, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
                void* data = buffer->map();
                // An assertion inside the lambda leaves only that thread's function, so the join
                // below is still reached.
                ASSERT_NE(data, nullptr);
                // The value differs between the threads in the same round, such as 5 and 6 in
                // round 5, and stays below 256. A write that landed in the other thread's buffer
                // could therefore be noticed.
                std::memset(data, t + i, 1024);
                buffer->unmap();
                // Maps a second time to show that the data survives an unmap. The last byte is
                // read, as it is the one nearest to a neighbour in the block.
                data = buffer->map();
                EXPECT_EQ(static_cast<const uint8_t*>(data)[1023], uint8_t(t + i));
                buffer->unmap();
            }
        });
    }
    // Both threads must be finished before the error count is read, or late messages would be
    // missed.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(validationErrorCount(), 0) << validationErrorText();
}

// Two buffers from one pool must name that pool, share one memory object and lie one behind the
// other.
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
    // Seven bytes are the six letters and the terminating zero, which the string constructor needs
    // to find the end. The vector from readBuffer lives until the end of the full expression, so
    // the pointer into it is still valid here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer(*a, 7).data())), "pooled");
}

// Vulkan requires a buffer size greater than zero, so the call is turned down with
// VK_ERROR_INITIALIZATION_FAILED before it can cause a validation message.
TEST_F(VulkanDeviceTest, AZeroSizeBufferIsRefusedBeforeTheDriver) {
    ::testing::internal::CaptureStderr();
    auto buffer = device().createBuffer(RenderBufferDesc{0, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(buffer, nullptr);
    // The expected code is formatted from the constant: -3 becomes FFFFFFFD. Eight digits and the
    // terminator fit easily into the 16 characters.
    EXPECT_EQ(err, "vmaCreateBuffer failed with error code 0x" + [] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<uint32_t>(VK_ERROR_INITIALIZATION_FAILED));
        return std::string(hex);
    }() + ".\n");
    buffer.reset();
    // No validation message either (checked when the test ends).
}

}  // namespace
}  // namespace tarnel::test

namespace tarnel::test {
namespace {

// The suites rely on the messenger to fail on validation errors; make sure it hears them.
TEST_F(VulkanDeviceTest, ValidationErrorsReachTheCounter) {
    // Without the validation layer nothing would be counted, so the test is skipped when
    // validation was switched off on purpose. If it is merely absent, the assertion below fails.
    if (validationOptedOut()) GTEST_SKIP() << "validation switched off by " << kNoValidationVariable;
    ASSERT_TRUE(gpu().validating);
    VkBufferCreateInfo invalid = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Size zero breaks a rule of the Vulkan specification. The call goes straight to the driver,
    // because createBuffer would refuse it first.
    invalid.size = 0;
    invalid.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(gpu().vulkanDevice()->vk, &invalid, nullptr, &buffer);
    // The driver may create the buffer in spite of the error, and it would then leak.
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(gpu().vulkanDevice()->vk, buffer, nullptr);
    EXPECT_GT(validationErrorCount(), 0);
    // The error was intended, so the count is cleared before the check at the end of the test sees
    // it.
    resetValidationErrors();
}

}  // namespace
}  // namespace tarnel::test

namespace tarnel::test {
namespace {

// A flat index counts descriptors through the ranges in order. The counts 4, 1, 1 and 100 put the
// ranges at 0, 4, 5 and 6, so index 105 is element 99 of binding 4.
TEST_F(VulkanDeviceTest, FlatDescriptorIndicesMapToBindingsAndElements) {
    RenderSamplerDesc samplerDesc;
    auto sampler = device().createSampler(samplerDesc);
    const RenderSampler* samplers[] = {sampler.get()};
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 2, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 3, samplers},
        {RenderDescriptorRangeType::TEXTURE, 100, 4, nullptr},
    };
    struct Case {
        uint32_t index;
        bool found;
        uint32_t binding;
        uint32_t element;
    };
    for (bool boundless : {false, true}) {
        // The same ranges are used with and without the boundless flag. The boundless size of 10
        // does not limit the lookup.
        RenderDescriptorSetDesc desc{ranges, 4, boundless, 10};
        VulkanDescriptorSetLayout layout(gpu().vulkanDevice(), desc);
        ASSERT_NE(layout.vk, VkDescriptorSetLayout(VK_NULL_HANDLE));
        // Only the last two rows depend on the flag. Index 106 is one past the declared end, and
        // with a boundless range it is element 106 - 6 = 100, just as 5000 gives 4994.
        const Case cases[] = {
            {0, true, 1, 0}, {3, true, 1, 3}, {4, true, 2, 0}, {5, true, 3, 0},
            {6, true, 4, 0}, {105, true, 4, 99}, {106, boundless, 4, 100}, {5000, boundless, 4, 4994},
        };
        for (const Case& c : cases) {
            uint32_t bindingIndex = 0;
            uint32_t element = 0;
            ASSERT_EQ(layout.locate(c.index, &bindingIndex, &element), c.found) << c.index;
            if (!c.found) continue;
            // locate returns a position in setBindings and not a binding number, so the number has
            // to be looked up there.
            EXPECT_EQ(layout.setBindings[bindingIndex].binding, c.binding) << c.index;
            EXPECT_EQ(element, c.element) << c.index;
        }
        // This list is indexed by the position of the range. Position 2 is the sampler range with
        // given samplers, and position 1 is the one without.
        EXPECT_TRUE(layout.immutableSamplerBindings[2]);
        EXPECT_FALSE(layout.immutableSamplerBindings[1]);
    }
    // A reserved size of 0 is raised to 1. A size of 300 is kept as it is, although the range
    // declares only 100.
    EXPECT_EQ(boundlessVariableCount(RenderDescriptorSetDesc{ranges, 4, true, 0}), 1u);
    EXPECT_EQ(boundlessVariableCount(RenderDescriptorSetDesc{ranges, 4, true, 300}), 300u);
}

// Without descriptor indexing a boundless range becomes a plain range of the reserved size, so the
// layout asks for no feature the device lacks; with it, the declared count stays the upper bound.
TEST_F(VulkanDeviceTest, BoundlessRangesUseDescriptorIndexingOnlyWhereSupported) {
    VulkanDevice* vulkan = gpu().vulkanDevice();
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 64, 1, nullptr},
    };
    const RenderDescriptorSetDesc desc{ranges, 2, true, 4};
    // Remembered because the loop changes the capability on the device that other tests use.
    const bool supported = vulkan->capabilities.descriptorIndexing;
    ASSERT_TRUE(supported);
    for (bool indexing : {true, false}) {
        vulkan->capabilities.descriptorIndexing = indexing;
        VulkanDescriptorSet set(vulkan, desc);
        // Put back right after construction and before the assertion, which could leave the test
        // early.
        vulkan->capabilities.descriptorIndexing = supported;
        ASSERT_NE(set.vk, VkDescriptorSet(VK_NULL_HANDLE)) << indexing;
        // With indexing the binding keeps the declared 64, and without it the reserved 4.
        EXPECT_EQ(set.setLayout->setBindings.back().descriptorCount, indexing ? 64u : 4u);
        RenderTextureDesc textureDesc;
        textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        textureDesc.width = textureDesc.height = textureDesc.depth = textureDesc.mipLevels = textureDesc.arraySize = 1;
        textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
        auto texture = device().createTexture(textureDesc);
        RenderDescriptorSet& renderSet = set;
        // The buffer range takes index 0, so the textures start at 1. Four of them fill the
        // smaller layout exactly and stay inside the larger one.
        for (uint32_t i = 0; i < 4; i++) renderSet.setTexture(1 + i, texture.get(), RenderTextureLayout::SHADER_READ);
    }
}

}  // namespace
}  // namespace tarnel::test

namespace tarnel::test {
namespace {

// Creation calls replaced, one at a time, by one that fails: the object comes back without its
// handle, prints the call's line, and nothing later hands the missing handle to the driver.
VKAPI_ATTR VkResult VKAPI_CALL failCommandPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*,
                                               VkCommandPool*) {
    // Returns the error without writing the output handle, so the caller must not rely on the
    // driver having set it. The other three replacements below work the same way.
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failDescriptorPool(VkDevice, const VkDescriptorPoolCreateInfo*,
                                                  const VkAllocationCallbacks*, VkDescriptorPool*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failShaderModule(VkDevice, const VkShaderModuleCreateInfo*,
                                                const VkAllocationCallbacks*, VkShaderModule*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL failImage(VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*, VkImage*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Swaps a Vulkan function pointer for the lifetime of the object and puts the old one back in the
// destructor, even when an assertion leaves the scope early. The slot is held by reference, so the
// change reaches every caller that goes through that pointer.
template <typename Pointer>
struct Replaced {
    Pointer& slot;
    Pointer saved;
    // The old pointer is saved by the initialiser, which runs before the body overwrites the slot.
    Replaced(Pointer& target, Pointer replacement) : slot(target), saved(target) { slot = replacement; }
    ~Replaced() { slot = saved; }
};

// Each block below breaks one creation call, compares the printed lines and then keeps using the
// result. The buffer, the set description and the pipeline layout are made first, while the driver
// calls still work, so a failure can come only from the replaced call.
TEST_F(VulkanDeviceTest, FailedCreationsAreNeverUsedLater) {
    auto storage = defaultBuffer(256, RenderBufferFlag::STORAGE);
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = textureDesc.height = 4;
    textureDesc.depth = textureDesc.mipLevels = textureDesc.arraySize = 1;
    textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
    textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.add_range(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0, 1);
    setBuilder.end();
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.add_descriptor_set(setBuilder);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());

    {
        ::testing::internal::CaptureStderr();
        Replaced replaced(vkCreateCommandPool, &failCommandPool);
        auto list = gpu().queue->createCommandList();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkCreateCommandPool failed with error code 0xFFFFFFFE.\n");
        // Recording, submitting and waiting must all cope with a list that has no command pool.
        // The wait has to return as well, or the test would hang here.
        list->begin();
        list->copyBuffer(storage.get(), storage.get());
        list->end();
        gpu().queue->executeCommandLists(list.get(), gpu().fence.get());
        gpu().queue->waitForCommandFence(gpu().fence.get());
    }
    {
        ::testing::internal::CaptureStderr();
        Replaced replaced(vkCreateDescriptorPool, &failDescriptorPool);
        auto set = device().createDescriptorSet(setBuilder.desc());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkCreateDescriptorPool failed with error code 0xFFFFFFFE.\n");
        // Writing to the set and then binding it must both be harmless when there is no descriptor
        // set behind the object.
        set->setBuffer(0, storage.get());
        submit([&](RenderCommandList& list) {
            list.setComputePipelineLayout(layout.get());
            list.setComputeDescriptorSet(set.get(), 0);
        });
    }
    {
        ::testing::internal::CaptureStderr();
        Replaced replaced(vkCreateShaderModule, &failShaderModule);
        auto computeShader = device().createShader("\x03\x02\x23\x07", 4, "CSMain", RenderShaderFormat::SPIRV);
        // The missing shader module makes the pipeline fail in turn. The first line carries the
        // replacement's error, -2, and the second carries -3 for the pipeline that could not be
        // built.
        auto pipeline = device().createComputePipeline(RenderComputePipelineDesc{layout.get(), computeShader.get()});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vkCreateShaderModule failed with error code 0xFFFFFFFE.\n"
                  "vkCreateComputePipelines failed with error code 0xFFFFFFFD.\n");
        // Setting a pipeline without a handle and dispatching with it must not reach the driver.
        submit([&](RenderCommandList& list) {
            list.setPipeline(pipeline.get());
            list.dispatch(1, 1, 1);
        });
    }
    {
        ::testing::internal::CaptureStderr();
        Replaced replaced(vkCreateImage, &failImage);
        auto texture = device().createTexture(textureDesc);
        // The pool is created while only vkCreateImage is replaced, so it works, and the failure
        // comes from the texture made in it.
        auto pool = device().createPool(RenderPoolDesc{RenderHeapType::DEFAULT, 0, 0, false, false});
        auto pooled = pool->createTexture(textureDesc);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "vmaCreateImage failed with error code 0xFFFFFFFE.\n"
                  "vmaCreateImage failed with error code 0xFFFFFFFE.\n");
        // Textures come back as null, unlike the list, set and pipeline above, which are objects
        // that merely lack their handle.
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(pooled, nullptr);
    }
    // The device is still usable.
    auto upload = uploadBuffer("still usable", 13);
    // Twelve characters and the terminating zero make 13 bytes. The upload and the read back go
    // through the entry points restored at the end of the blocks above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer(*upload, 13).data())), "still usable");
}

}  // namespace
}  // namespace tarnel::test
