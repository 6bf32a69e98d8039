// A shared Vulkan device for the GPU tests, with a messenger that counts validation errors, and
// helpers that move data in and out of the GPU through the render interface only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rhi/vulkan/vulkan_backend.h"

namespace tarnel::test {

struct Gpu {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
    bool validating = false;  // the validation layer is loaded into the instance

    VulkanInterface* vulkanInterface() const { return static_cast<VulkanInterface*>(renderInterface.get()); }
    VulkanDevice* vulkanDevice() const { return static_cast<VulkanDevice*>(device.get()); }
};

// The tests switch the validation layer on themselves and fail when it cannot be loaded, unless
// this variable is on.
inline constexpr const char* kNoValidationVariable = "ZOVI_GPU_TESTS_WITHOUT_VALIDATION";
inline constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
bool validationOptedOut();

// Creates the interface (with the validation layer, and the debug-utils extension so that
// validation messages reach the counter) once per test program.
Gpu& gpu();

// Validation errors seen since the last reset, with their texts.
int validationErrorCount();
std::string validationErrorText();
void resetValidationErrors();

// Installs the error-counting messenger on an instance made by the test itself.
void watchInstance(VkInstance instance);
void unwatchInstance(VkInstance instance);

class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    RenderDevice& device() { return *gpu().device; }

    // Records with `record` into the shared list, submits it and waits for the GPU.
    void submit(const std::function<void(RenderCommandList&)>& record);

    std::unique_ptr<RenderBuffer> uploadBuffer(const void* data, uint64_t size, uint32_t flags = RenderBufferFlag::NONE);
    std::unique_ptr<RenderBuffer> defaultBuffer(uint64_t size, uint32_t flags);
    // Copies a buffer into a readback buffer and returns its bytes.
    std::vector<uint8_t> readBuffer(RenderBuffer& buffer, uint64_t size);
    // The texels (or blocks) of one mip of a 2D texture, rows packed, read through a copy into a
    // buffer; the texture is left in COPY_SOURCE.
    std::vector<uint8_t> readSubresource(RenderTexture& texture, RenderFormat format, uint32_t width, uint32_t height,
                                         uint32_t mip = 0);
    std::unique_ptr<RenderShader> shader(const unsigned char* code, size_t size, const char* entry);

    // Samples a 2D texture (in SHADER_READ) with a point sampler at the centre of every texel and
    // returns one RGBA float per texel, rows top to bottom.
    std::vector<RenderColor> readTexels(RenderTexture& texture, uint32_t width, uint32_t height);
    // Samples at the given normalised coordinates.
    std::vector<RenderColor> sampleAt(RenderTexture& texture, const std::vector<std::pair<float, float>>& uvs);
};

}  // namespace tarnel::test
