// The fixture of the texture cache's GPU tests: the shader library (made once per suite), the
// "Texture Direct" and "Texture Copy" workers and a cache with one stream thread.
#pragma once

#include <memory>

#include "renderer/core/shader_library.h"
#include "renderer/core/tests/gpu_helpers.h"
#include "renderer/framebuffers/render_worker.h"
#include "renderer/textures/texture_cache.h"

namespace Zaph::test {

class TextureCacheGpuTest : public GpuTest {
protected:
    static void TearDownTestSuite() { library.reset(); }
    void SetUp() override {
        GpuTest::SetUp();
        if (library == nullptr) {
            library = std::make_unique<ShaderLibrary>(false, false);
            library->setupCommonPipelines(gpu().renderInterface.get(), &device());
        }
        direct = std::make_unique<RenderWorker>(&device(), "Texture Direct", tarnel::RenderCommandListType::DIRECT);
        copy = std::make_unique<RenderWorker>(&device(), "Texture Copy", tarnel::RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(direct.get(), copy.get(), 1, library.get());
    }
    void TearDown() override {
        cache.reset();
        copy.reset();
        direct.reset();
        GpuTest::TearDown();
    }

    static inline std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> direct, copy;
    std::unique_ptr<TextureCache> cache;
};

} // namespace Zaph::test
