/*
 * Gives the Vulkan tests one shared device and turns validation errors into test failures. The
 * first gpu() call enables the validation layer, creates the interface, attaches a message
 * callback and then builds device, queue, list and fence; a global test environment releases them
 * after the last test. The callback adds errors to a locked counter that the fixture clears in
 * SetUp and checks in TearDown. The remaining helpers upload, copy and sample data through one
 * blocking submit(), so their results are ready on return.
 */
#include "vulkan_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <unordered_map>

#include "sample_points_comp.h"

namespace tarnel::test {

namespace {

// Guards errorCount and errorText, since Vulkan calls the message callback on whichever thread
// triggered the message.
std::mutex errorMutex;
int errorCount = 0;
std::string errorText;
// Remembers the messenger of each watched instance, as destroying it needs both handles.
std::unordered_map<VkInstance, VkDebugUtilsMessengerEXT> messengers;

VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                         void*) {
    // Warnings are delivered as well but not counted; only errors can fail a test.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        std::lock_guard lock(errorMutex);
        errorCount++;
        errorText += data->pMessage;
        errorText += "\n";
    }
    // VK_FALSE lets the Vulkan call that caused the message carry on.
    return VK_FALSE;
}

class GpuEnvironment : public ::testing::Environment {
public:
    void TearDown() override { release(); }
    static void release();
};

Gpu* sharedGpu = nullptr;

// Children go before their parents: list, fence and queue before the device, the messenger before
// its instance. Unwatching after the device is gone lets errors from its destruction still reach
// onMessage. Does nothing if no test ever called gpu().
void GpuEnvironment::release() {
    if (sharedGpu == nullptr) return;
    sharedGpu->list.reset();
    sharedGpu->fence.reset();
    sharedGpu->queue.reset();
    sharedGpu->device.reset();
    // The interface is null when its creation failed, and then no instance was watched.
    if (sharedGpu->renderInterface != nullptr) unwatchInstance(sharedGpu->vulkanInterface()->instance);
    sharedGpu->renderInterface.reset();
    delete sharedGpu;
    sharedGpu = nullptr;
}

// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it.
[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GpuEnvironment);

}  // namespace

void watchInstance(VkInstance instance) {
    // The pointer stays null when the debug extension is not loaded; the tests then run without
    // collecting messages.
    if (vkCreateDebugUtilsMessengerEXT == nullptr) return;
    VkDebugUtilsMessengerCreateInfoEXT createInfo = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    createInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                             VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    createInfo.pfnUserCallback = onMessage;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    // A failed creation leaves no entry, which makes the later unwatchInstance a no-op.
    if (vkCreateDebugUtilsMessengerEXT(instance, &createInfo, nullptr, &messenger) == VK_SUCCESS)
        messengers[instance] = messenger;
}

void unwatchInstance(VkInstance instance) {
    auto it = messengers.find(instance);
    if (it == messengers.end()) return;
    vkDestroyDebugUtilsMessengerEXT(instance, it->second, nullptr);
    messengers.erase(it);
}

// Set and not "0", as the program's switches read.
bool validationOptedOut() {
    const char* value = std::getenv(kNoValidationVariable);
    // Unset and "0" give false; "1" gives true.
    return value != nullptr && std::strcmp(value, "0") != 0;
}

namespace {

// Asks for the count first and the properties second, the usual Vulkan pattern.
bool validationLayerAvailable() {
    if (vkEnumerateInstanceLayerProperties == nullptr) return false;
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const VkLayerProperties& layer : layers) {
        if (std::strcmp(layer.layerName, kValidationLayer) == 0) return true;
    }
    return false;
}

// The Vulkan loader reads this variable when an instance is created, so the call must come before
// CreateVulkanInterface.
void enableValidationLayer() {
    const char* current = std::getenv("VK_INSTANCE_LAYERS");
    std::string layers = current != nullptr ? current : "";
    if (layers.find(kValidationLayer) != std::string::npos) return;
    // Layers the user already chose are kept: "A" becomes "A:" followed by the validation layer,
    // and a list that names it already is left alone.
    if (!layers.empty()) layers += ":";
    layers += kValidationLayer;
    setenv("VK_INSTANCE_LAYERS", layers.c_str(), 1);
}

}  // namespace

// Built on first use. If the interface or device can't be created, the half-filled object is still
// stored and returned, so later calls don't retry and callers must check for null members, as
// SetUp does.
Gpu& gpu() {
    if (sharedGpu != nullptr) return *sharedGpu;
    sharedGpu = new Gpu();
    // The tests validate whoever runs them: the layer is switched on here, not by the caller.
    if (!validationOptedOut()) enableValidationLayer();
    // Asked for only while this interface is created; the erase below keeps the global set
    // unchanged for interfaces created afterwards.
    VulkanOptionalInstanceExtensions().insert("VK_EXT_debug_utils");
    sharedGpu->renderInterface = CreateVulkanInterface();
    VulkanOptionalInstanceExtensions().erase("VK_EXT_debug_utils");
    if (sharedGpu->renderInterface == nullptr) return *sharedGpu;
    // Tells whether the layer is really present, as setting the variable alone doesn't prove that.
    sharedGpu->validating = !validationOptedOut() && validationLayerAvailable();
    // Attached before the device is created so that messages from its creation are seen too.
    watchInstance(sharedGpu->vulkanInterface()->instance);
    sharedGpu->device = sharedGpu->renderInterface->createDevice("");
    if (sharedGpu->device == nullptr) return *sharedGpu;
    sharedGpu->queue = sharedGpu->device->createCommandQueue(RenderCommandListType::DIRECT);
    sharedGpu->list = sharedGpu->queue->createCommandList();
    sharedGpu->fence = sharedGpu->device->createCommandFence();
    return *sharedGpu;
}

int validationErrorCount() {
    std::lock_guard lock(errorMutex);
    return errorCount;
}

std::string validationErrorText() {
    std::lock_guard lock(errorMutex);
    return errorText;
}

void resetValidationErrors() {
    std::lock_guard lock(errorMutex);
    errorCount = 0;
    errorText.clear();
}

// The checks follow the order of creation in gpu(), so the message names the first step that
// failed. A missing layer fails the test unless the user opted out; otherwise it would pass
// without validating anything.
void VulkanTest::SetUp() {
    ASSERT_NE(gpu().renderInterface, nullptr) << "no Vulkan interface";
    ASSERT_TRUE(gpu().validating || validationOptedOut())
        << "the validation layer " << kValidationLayer << " cannot be loaded; set " << kNoValidationVariable
        << "=1 to run without it";
    ASSERT_NE(gpu().device, nullptr) << "no Vulkan device";
    // Clears what earlier tests or the setup of the device left, so TearDown counts this test's
    // own errors.
    resetValidationErrors();
}

void VulkanTest::TearDown() {
    EXPECT_EQ(validationErrorCount(), 0) << validationErrorText();
}

// Blocks until the GPU is done, so resources used by `record` may be freed right after. It records
// into the one shared list, so `record` must neither begin nor end it, nor call submit() again.
void VulkanTest::submit(const std::function<void(RenderCommandList&)>& record) {
    Gpu& g = gpu();
    g.list->begin();
    record(*g.list);
    g.list->end();
    g.queue->executeCommandLists(g.list.get(), g.fence.get());
    g.queue->waitForCommandFence(g.fence.get());
}

std::unique_ptr<RenderBuffer> VulkanTest::uploadBuffer(const void* data, uint64_t size, uint32_t flags) {
    auto buffer = device().createBuffer(RenderBufferDesc{size, RenderHeapType::UPLOAD, flags, false});
    void* mapped = buffer->map();
    // A failed map is noted as a test failure, but the buffer is still returned, without the data.
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memcpy(mapped, data, size);
        buffer->unmap();
    }
    return buffer;
}

std::unique_ptr<RenderBuffer> VulkanTest::defaultBuffer(uint64_t size, uint32_t flags) {
    return device().createBuffer(RenderBufferDesc{size, RenderHeapType::DEFAULT, flags, false});
}

std::vector<uint8_t> VulkanTest::readBuffer(RenderBuffer& buffer, uint64_t size) {
    // The source need not be visible to the CPU, so its bytes go through a temporary readback
    // buffer.
    auto readback = device().createBuffer(RenderBufferDesc{size, RenderHeapType::READBACK, 0, false});
    submit([&](RenderCommandList& list) {
        RenderBufferBarrier toCopy[] = {{&buffer, RenderBufferAccess::READ}};
        list.barriers(RenderBarrierStage::COPY, toCopy, 1, nullptr, 0);
        list.copyBufferRegion(readback.get(), &buffer, size);
        RenderBufferBarrier toHost[] = {{readback.get(), RenderBufferAccess::READ}};
        list.barriers(RenderBarrierStage::COPY, toHost, 1, nullptr, 0);
    });
    // Starts out zeroed, so a failed map yields `size` zero bytes next to the recorded failure.
    std::vector<uint8_t> bytes(size);
    const void* mapped = readback->map();
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memcpy(bytes.data(), mapped, size);
        readback->unmap();
    }
    return bytes;
}

// `width` and `height` are those of mip 0. Returns the level tightly packed and leaves the texture
// in the COPY_SOURCE layout, so sampling it afterwards needs a barrier.
std::vector<uint8_t> VulkanTest::readSubresource(RenderTexture& texture, RenderFormat format, uint32_t width,
                                                 uint32_t height, uint32_t mip) {
    const uint32_t edge = RenderFormatIsBlockCompressed(format) ? 4 : 1;
    // Small levels stop at one texel: a width of 4 at mip 3 shifts to 0 and becomes 1.
    const uint32_t levelWidth = std::max(width >> mip, 1u), levelHeight = std::max(height >> mip, 1u);
    // Rounds up to whole blocks. A 10x6 block-compressed texture at mip 1 is 5x3, giving (5+3)/4 =
    // 2 by (3+3)/4 = 1 blocks; uncompressed, it is 15 texels.
    const uint64_t size =
        uint64_t((levelWidth + edge - 1) / edge) * ((levelHeight + edge - 1) / edge) * RenderFormatSize(format);
    auto buffer = defaultBuffer(size, RenderBufferFlag::NONE);
    submit([&](RenderCommandList& list) {
        RenderTextureBarrier toCopy[] = {{&texture, RenderTextureLayout::COPY_SOURCE}};
        RenderBufferBarrier toWrite[] = {{buffer.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COPY, toWrite, 1, toCopy, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, levelWidth, levelHeight, 1, levelWidth),
            RenderTextureCopyLocation::Subresource(&texture, mip));
    });
    return readBuffer(*buffer, size);
}

std::unique_ptr<RenderShader> VulkanTest::shader(const unsigned char* code, size_t size, const char* entry) {
    return device().createShader(code, size, entry, RenderShaderFormat::SPIRV);
}

// Runs a compute shader that writes one colour per coordinate, in input order. No barrier is
// recorded for the texture, so the caller must already have it in the SHADER_READ layout.
std::vector<RenderColor> VulkanTest::sampleAt(RenderTexture& texture, const std::vector<std::pair<float, float>>& uvs) {
    RenderSamplerDesc samplerDesc;
    // Nearest filtering returns stored texels unblended, and clamping keeps coordinates at the
    // border from wrapping to the other side.
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
    samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
    auto sampler = device().createSampler(samplerDesc);

    // Bindings 0 to 3 must match the shader. The indices returned for the ranges are what the
    // descriptor set expects below, and the same builder describes both the layout and the set.
    DescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.add_immutable_sampler(0, sampler.get());
    const uint32_t textureIndex = setBuilder.add_range(RenderDescriptorRangeType::TEXTURE, 1, 1);
    const uint32_t uvIndex = setBuilder.add_range(RenderDescriptorRangeType::STRUCTURED_BUFFER, 2, 1);
    const uint32_t outIndex = setBuilder.add_range(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3, 1);
    setBuilder.end();
    PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.add_push_constant(0, 0, 4, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.add_descriptor_set(setBuilder);
    layoutBuilder.end();
    auto layout = device().createPipelineLayout(layoutBuilder.desc());
    auto computeShader = shader(sample_pointsCompSPIRV, sample_pointsCompSPIRVSize, "CSMain");
    auto pipeline = device().createComputePipeline(RenderComputePipelineDesc{layout.get(), computeShader.get()});

    std::vector<float> coordinates;
    for (auto [u, v] : uvs) {
        coordinates.push_back(u);
        coordinates.push_back(v);
    }
    const uint32_t count = static_cast<uint32_t>(uvs.size());
    auto uvBuffer = uploadBuffer(coordinates.data(), coordinates.size() * sizeof(float), RenderBufferFlag::STORAGE);
    // 16 bytes per point, four floats, which is what the copy into RenderColor relies on.
    const uint64_t outSize = uint64_t(count) * 16;
    auto output = defaultBuffer(outSize, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto set = device().createDescriptorSet(setBuilder.desc());
    set->setTexture(textureIndex, &texture, RenderTextureLayout::SHADER_READ);
    set->setBuffer(uvIndex, uvBuffer.get());
    set->setBuffer(outIndex, output.get());

    submit([&](RenderCommandList& list) {
        RenderBufferBarrier barrier[] = {{output.get(), RenderBufferAccess::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, barrier, 1, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        list.setComputePushConstants(0, &count);
        // One group per 16 points, rounded up: 16 points need one group, 17 need two.
        list.dispatch((count + 15) / 16, 1, 1);
    });
    std::vector<uint8_t> bytes = readBuffer(*output, outSize);
    std::vector<RenderColor> colors(count);
    std::memcpy(colors.data(), bytes.data(), outSize);
    return colors;
}

// Row by row, so texel (x, y) ends up at index y * width + x. Sampling hits texel centres, where
// nearest filtering is unambiguous: for a width of 4, u runs 0.125, 0.375, 0.625, 0.875.
std::vector<RenderColor> VulkanTest::readTexels(RenderTexture& texture, uint32_t width, uint32_t height) {
    std::vector<std::pair<float, float>> uvs;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) uvs.emplace_back((x + 0.5f) / width, (y + 0.5f) / height);
    }
    return sampleAt(texture, uvs);
}

}  // namespace tarnel::test
