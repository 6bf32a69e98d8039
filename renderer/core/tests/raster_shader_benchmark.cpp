// The cost of specialisation: the renderer's optimizer over both stages of every table key next
// to the driver's creation of the pipeline from its output, in the same run. The optimizer's
// share of a specialised build is reported as "optimizer_share" (target: at most 0.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/tests/raster_test_support.h"
#include "rhi/vulkan/vulkan_backend.h"

namespace {

using namespace tarnel;
using Clock = std::chrono::steady_clock;

struct Context {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<Zaph::ShaderLibrary> library;
    std::unique_ptr<RenderPipelineLayout> layout;
    Zaph::test::SpecializationModules modules;

    Context() {
        renderInterface = CreateVulkanInterface();
        if (renderInterface == nullptr) return;
        device = renderInterface->createDevice("");
        if (device == nullptr) return;
        library = std::make_unique<Zaph::ShaderLibrary>(false, false);
        library->setupCommonPipelines(renderInterface.get(), device.get());
        layout = Zaph::BuiltinPipelines::createRasterPipelineLayout(device.get(), library.get());
    }
};

Context& context() {
    static Context instance;
    return instance;
}

void BM_SpecializedBuild(benchmark::State& state) {
    Context& c = context();
    if (c.device == nullptr || !c.modules.parsedAll()) {
        state.SkipWithError("no Vulkan device or modules");
        return;
    }
    const std::vector<Zaph::test::KeyCase> keys = Zaph::test::keyTable();
    double optimizer = 0, driver = 0;
    std::vector<uint8_t> vertex, pixel;
    for (auto _ : state) {
        for (const Zaph::test::KeyCase& key : keys) {
            const auto start = Clock::now();
            Zaph::RasterShader::specialize(key.description, 1, c.modules.modules, vertex, pixel);
            const auto specialized = Clock::now();
            auto vs = c.device->createShader(vertex.data(), vertex.size(), "VSMain", RenderShaderFormat::SPIRV);
            auto ps = c.device->createShader(pixel.data(), pixel.size(), "PSMain", RenderShaderFormat::SPIRV);
            Zaph::RasterShader::PipelineCreation creation =
                Zaph::RasterShader::pipelineState(key.description, RenderMultisampling());
            creation.device = c.device.get();
            creation.pipelineLayout = c.layout.get();
            creation.vertexShader = vs.get();
            creation.pixelShader = ps.get();
            auto pipeline = Zaph::RasterShader::createPipeline(creation);
            benchmark::DoNotOptimize(pipeline.get());
            const auto created = Clock::now();
            optimizer += std::chrono::duration<double>(specialized - start).count();
            driver += std::chrono::duration<double>(created - specialized).count();
        }
    }
    state.counters["optimizer_share"] = optimizer / (optimizer + driver);
    state.counters["optimizer_ms_per_key"] = optimizer * 1000.0 / double(state.iterations() * keys.size());
    state.counters["driver_ms_per_key"] = driver * 1000.0 / double(state.iterations() * keys.size());
}
BENCHMARK(BM_SpecializedBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
