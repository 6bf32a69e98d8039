// The fixture of the frame pipeline's GPU tests: the shared Vulkan device with a shader library
// whose common and single-sample pipelines are built for each test.
#pragma once

#include <memory>

#include "renderer/core/shader_library.h"
#include "rhi/tests/vulkan_test_support.h"

namespace Zaph::test {

class LibraryGpuTest : public tarnel::test::VulkanTest {
protected:
    std::unique_ptr<ShaderLibrary> library;

    void SetUp() override {
        VulkanTest::SetUp();
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonPipelines(tarnel::test::gpu().renderInterface.get(), &device());
        tarnel::RenderMultisampling one;
        library->setupMultisamplingPipelines(tarnel::test::gpu().renderInterface.get(), &device(), one);
    }
    void TearDown() override {
        library.reset();
        VulkanTest::TearDown();
    }
};

} // namespace Zaph::test
