// The cost of specialisation: the renderer's optimizer over both stages of every table key next
// to the driver's creation of the pipeline from its output, in the same run. The optimizer's
// share of a specialised build is reported as "optimizer_share" (target: at most 0.05).
// Its gain: the GPU time of a 640x480 draw per table key with the specialised pipeline against
// the general one, measured by timestamps in the same command list, reported as
// "specialized_over_uber" (target: at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/descriptor_sets.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/shader_library.h"
#include "renderer/core/tests/raster_test_support.h"
#include "rhi/vulkan/vulkan_backend.h"

namespace {

using namespace tarnel;
using Clock = std::chrono::steady_clock;

// Vulkan objects shared by both benchmarks. Members are destroyed in reverse order of declaration,
// so the modules, layout and library go before the device, and the device before the interface;
// keep new members that depend on the device below it.
struct Context {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<Zaph::ShaderLibrary> library;
    std::unique_ptr<RenderPipelineLayout> layout;
    Zaph::test::SpecializationModules modules;

    // A failed step returns early and leaves the later pointers null. The benchmarks therefore
    // test `device` before they touch anything else here.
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
    // Built on the first call, from inside a benchmark body, and then reused, so device and
    // library setup happens once per process and outside the timed loops.
    static Context instance;
    return instance;
}

void BM_SpecializedBuild(benchmark::State& state) {
    Context& c = context();
    if (c.device == nullptr || !c.modules.parsedAll()) {
        state.SkipWithError("no Vulkan device or modules");
        // SkipWithError only marks the run as failed and does not leave the function, so the
        // return is what keeps the null device from being used.
        return;
    }
    const std::vector<Zaph::test::KeyCase> keys = Zaph::test::keyTable();
    // Seconds summed over all keys and all iterations; they become per-key figures only after the
    // loop.
    double optimizer = 0, driver = 0;
    // Declared outside the loops so that their storage can be reused from key to key.
    std::vector<uint8_t> vertex, pixel;
    for (auto _ : state) {
        for (const Zaph::test::KeyCase& key : keys) {
            const auto start = Clock::now();
            // Produces the bytecode of both stages for this key. This call alone is charged to the
            // optimizer.
            Zaph::RasterShader::specialize(key.description, 1, c.modules.modules, vertex, pixel);
            const auto specialized = Clock::now();
            // From here to `created` the time is charged to the driver: both shader objects, the
            // filled-in creation state and the pipeline itself.
            auto vs = c.device->createShader(vertex.data(), vertex.size(), "VSMain", RenderShaderFormat::SPIRV);
            auto ps = c.device->createShader(pixel.data(), pixel.size(), "PSMain", RenderShaderFormat::SPIRV);
            Zaph::RasterShader::PipelineCreation creation =
                Zaph::RasterShader::pipelineState(key.description, RenderMultisampling());
            creation.device = c.device.get();
            creation.pipelineLayout = c.layout.get();
            creation.vertexShader = vs.get();
            creation.pixelShader = ps.get();
            auto pipeline = Zaph::RasterShader::createPipeline(creation);
            // Keeps the pipeline pointer observable so that the compiler cannot treat the result
            // as unused.
            benchmark::DoNotOptimize(pipeline.get());
            // Taken before the end of the scope, so destroying the pipeline and both shaders falls
            // outside both sums, though still inside the wall time the benchmark library reports.
            const auto created = Clock::now();
            optimizer += std::chrono::duration<double>(specialized - start).count();
            driver += std::chrono::duration<double>(created - specialized).count();
        }
    }
    // A share of the two sums, not a ratio of one to the other: 1 ms of optimizer beside 19 ms of
    // driver gives 1 / 20 = 0.05.
    state.counters["optimizer_share"] = optimizer / (optimizer + driver);
    // Seconds to milliseconds, divided by the number of builds, which is iterations times keys.
    state.counters["optimizer_ms_per_key"] = optimizer * 1000.0 / double(state.iterations() * keys.size());
    state.counters["driver_ms_per_key"] = driver * 1000.0 / double(state.iterations() * keys.size());
}
// The iteration count is fixed at two, as one iteration already builds the whole table;
// UseRealTime reports wall time rather than the CPU time of this thread.
BENCHMARK(BM_SpecializedBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

constexpr uint32_t Width = 640, Height = 480;
constexpr uint32_t DrawsPerPipeline = 4;

// Zero-filled device-local copy of `size` bytes (at least `data` when given).
std::unique_ptr<RenderBuffer> hostBuffer(RenderDevice& device, const void* data, size_t size, uint32_t flags) {
    // An upload heap lets the CPU map the buffer and write it directly, with no staging copy.
    auto buffer = device.createBuffer(RenderBufferDesc{size, RenderHeapType::UPLOAD, flags, false});
    if (void* mapped = buffer->map()) {
        std::memset(mapped, 0, size);
        // Reads `size` bytes from `data`, so the source must be at least that long; with null the
        // buffer keeps the zeros.
        if (data != nullptr) std::memcpy(mapped, data, size);
        buffer->unmap();
    }
    return buffer;
}

// Per key: the general pipeline and the specialised one draw the same full-target quad
// DrawsPerPipeline times each between timestamps; the sums over the table give the ratio.
void BM_SpecializedDrawGpuTime(benchmark::State& state) {
    Context& c = context();
    if (c.device == nullptr || !c.modules.parsedAll()) {
        state.SkipWithError("no Vulkan device or modules");
        return;
    }
    RenderDevice& device = *c.device;
    Zaph::BuiltinPipelines builtin(&device, RenderShaderFormat::SPIRV, RenderMultisampling(), c.library.get(), 2);
    // Blocks until the general pipelines are built, since getRasterPipeline is asked for them
    // below.
    builtin.waitForBuild();
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device.createCommandFence();

    // Every texture here has a single mip, a single layer and a depth of one; only extent, format,
    // usage and dimension vary.
    auto textureOf = [&](uint32_t w, uint32_t h, RenderFormat format, uint32_t flags, RenderTextureDimension dimension) {
        RenderTextureDesc desc;
        desc.dimension = dimension;
        desc.width = w;
        desc.height = h;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        desc.flags = flags;
        return device.createTexture(desc);
    };
    auto color = textureOf(Width, Height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET,
                           RenderTextureDimension::TEXTURE_2D);
    auto depth = textureOf(Width, Height, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET,
                           RenderTextureDimension::TEXTURE_2D);
    auto tmem = textureOf(4096, 1, RenderFormat::R8_UINT, RenderTextureFlag::NONE, RenderTextureDimension::TEXTURE_1D);
    auto cached = textureOf(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE, RenderTextureDimension::TEXTURE_2D);
    const RenderTexture* attachments[] = {color.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = depth.get();
    auto framebuffer = device.createFramebuffer(fbDesc);

    using namespace Zaph::test;
    const FrameParamsRecord frame{7, 0, 1.0f, 0};
    // A reference to the array, not a pointer, so that sizeof(tiles) below covers both records.
    const RDPTileRecord (&tiles)[2] = tableTiles;
    GPUTileRecord gpuTiles[2] = {};
    for (GPUTileRecord& g : gpuTiles) {
        g.tcScale[0] = g.tcScale[1] = g.ulScale[0] = g.ulScale[1] = 1.0f;
        g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
        // Matches the 8x8 extent of the `cached` texture bound to set 1.
        g.textureDimensions[0] = g.textureDimensions[1] = 8.0f;
        g.textureDimensions[2] = 1.0f;
    }
    const RDPParamsRecord& rdp = tableRDPParams;
    const FramebufferParamsRecord fbParams{{float(Width), float(Height)}, {1, 1}, 0, {}};
    auto frameBuffer = hostBuffer(device, &frame, sizeof(frame), RenderBufferFlag::CONSTANT);
    auto tileBuffer = hostBuffer(device, tiles, sizeof(tiles), RenderBufferFlag::STORAGE);
    auto gpuTileBuffer = hostBuffer(device, gpuTiles, sizeof(gpuTiles), RenderBufferFlag::STORAGE);
    auto fbParamsBuffer = hostBuffer(device, &fbParams, sizeof(fbParams), RenderBufferFlag::CONSTANT);

    Zaph::RasterDescriptorSet set0(c.library.get(), device.getCapabilities().raytracing, &device);
    Zaph::TextureCacheDescriptorSet set1(&device, 1);
    Zaph::TextureCacheDescriptorSet set2(&device, 1);
    Zaph::FramebufferDescriptorSet set3(&device);
    // The first number is the element stride in bytes and must equal the size of the record packed
    // in that buffer. With a stride of 20, index record 3 is read at byte 60; a record that grows
    // without its view would shift every later element.
    const RenderBufferStructuredView rdpView{128, 0}, tileView{64, 0}, gpuTileView{52, 0}, indexView{20, 0},
        paramsView{20, 0};
    set0.get()->setBuffer(set0.FrParams, frameBuffer.get(), sizeof(frame));
    set0.get()->setBuffer(set0.RDPTiles, tileBuffer.get(), sizeof(tiles), &tileView);
    set0.get()->setBuffer(set0.GPUTiles, gpuTileBuffer.get(), sizeof(gpuTiles), &gpuTileView);
    // The descriptor names the SHADER_READ layout in advance; the barrier in the first recorded
    // list brings both textures into it before any draw.
    set1.get()->setTexture(set1.gTextures, cached.get(), RenderTextureLayout::SHADER_READ);
    set2.get()->setTexture(set2.gTextures, tmem.get(), RenderTextureLayout::SHADER_READ);
    set3.get()->setBuffer(set3.FbParams, fbParamsBuffer.get(), sizeof(fbParams));

    // Key k draws as instance k: its render indices, description and call parameters.
    const std::vector<Zaph::test::KeyCase> keys = Zaph::test::keyTable();
    std::vector<RenderIndicesRecord> indices;
    std::vector<Zaph::ShaderDescription> descriptions;
    // Every key gets the same call parameters, so the keys differ only in their description and
    // geometry.
    std::vector<RDPParamsRecord> calls(keys.size(), rdp);
    for (uint32_t k = 0; k < keys.size(); k++) {
        indices.push_back({k, 0, 0, 2, 0});
        descriptions.push_back(keys[k].description);
    }
    auto rdpBuffer = hostBuffer(device, calls.data(), calls.size() * sizeof(rdp), RenderBufferFlag::STORAGE);
    auto indexBuffer = hostBuffer(device, indices.data(), indices.size() * sizeof(RenderIndicesRecord), RenderBufferFlag::STORAGE);
    auto paramsBuffer = hostBuffer(device, descriptions.data(), descriptions.size() * sizeof(Zaph::ShaderDescription),
                                   RenderBufferFlag::STORAGE);
    set0.get()->setBuffer(set0.instanceRDPParams, rdpBuffer.get(), calls.size() * sizeof(rdp), &rdpView);
    set0.get()->setBuffer(set0.instanceRenderIndices, indexBuffer.get(), indices.size() * sizeof(RenderIndicesRecord),
                          &indexView);
    set0.get()->setBuffer(set0.DynamicRenderParams, paramsBuffer.get(),
                          descriptions.size() * sizeof(Zaph::ShaderDescription), &paramsView);
    // Everything one key needs for its draws. `uber` is borrowed from `builtin`, which is declared
    // earlier and so outlives this; the rest is owned.
    struct Prepared {
        std::unique_ptr<RenderBuffer> positions, uvs, colors;
        std::unique_ptr<RenderShader> vs, ps;
        std::unique_ptr<RenderPipeline> specialized;
        const RenderPipeline* uber = nullptr;
    };
    // One slot per key even if it stays empty, so that k means the same thing for the instance
    // buffers, the push constants and the query numbers.
    std::vector<Prepared> prepared(keys.size());
    for (size_t k = 0; k < keys.size(); k++) {
        const Zaph::ShaderDescription& key = keys[k].description;
        Prepared& p = prepared[k];
        std::vector<uint8_t> vertex, pixel;
        // A key that fails here keeps null pipelines, and the recording and readout loops both
        // skip it.
        if (!Zaph::RasterShader::specialize(key, 1, c.modules.modules, vertex, pixel)) continue;
        p.vs = device.createShader(vertex.data(), vertex.size(), "VSMain", RenderShaderFormat::SPIRV);
        p.ps = device.createShader(pixel.data(), pixel.size(), "PSMain", RenderShaderFormat::SPIRV);
        Zaph::RasterShader::PipelineCreation creation = Zaph::RasterShader::pipelineState(key, RenderMultisampling());
        creation.device = &device;
        // The layout comes from `builtin` rather than the shared context, because the draws bind
        // this same layout for both pipelines.
        creation.pipelineLayout = builtin.rasterPipelineLayout.get();
        creation.vertexShader = p.vs.get();
        creation.pixelShader = p.ps.get();
        p.specialized = Zaph::RasterShader::createPipeline(creation);
        // The general pipeline is looked up with the values the specialised one was created with,
        // so both run under the same choice of these three states.
        p.uber = builtin.getRasterPipeline(creation.zCmp, creation.zUpd, creation.cvgAdd);
        // A quad over the whole target, in pixels or in clip space as the key's flags say, with
        // texture coordinates of half a texel per pixel.
        const bool pixels = (key.flags & 1) == 0;
        // With flag bit 0 clear the quad spans 0..640 by 0..480. With it set, it spans -1..1, and
        // the top edge is +1 because y points the other way.
        const float l = pixels ? 0.0f : -1.0f, r = pixels ? float(Width) : 1.0f;
        const float t = pixels ? 0.0f : 1.0f, b = pixels ? float(Height) : -1.0f;
        // Two triangles as x, y and then two 0-or-1 factors that mark the right and bottom edges;
        // the attributes below are interpolated from those factors.
        const float corners[6][4] = {{l, t, 0, 0}, {r, t, 1, 0}, {l, b, 0, 1}, {r, t, 1, 0}, {r, b, 1, 1}, {l, b, 0, 1}};
        std::vector<float> positions, uvs, colors;
        for (const auto& v : corners) {
            // Depth runs from 0.2 at the left edge to 0.8 at the right, with w fixed at 1.
            positions.insert(positions.end(), {v[0], v[1], 0.2f + 0.6f * v[2], 1.0f});
            // At the right edge u is 640 * 0.5 = 320.
            uvs.insert(uvs.end(), {v[2] * Width * 0.5f, v[3] * Height * 0.5f});
            colors.insert(colors.end(), {0.9f - 0.8f * v[3], 0.2f + 0.5f * v[3], 0.4f, 0.8f - 0.6f * v[3]});
        }
        // Sizes are in bytes, four per float: 6 vertices of 4 floats give 96, which matches the 6
        // * 16 of the vertex buffer view.
        p.positions = hostBuffer(device, positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
        p.uvs = hostBuffer(device, uvs.data(), uvs.size() * 4, RenderBufferFlag::VERTEX);
        p.colors = hostBuffer(device, colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);
    }

    // Four timestamps per key: start and end for each of the two pipelines.
    auto queries = device.createQueryPool(uint32_t(4 * keys.size()));
    double uberNs = 0, specializedNs = 0;
    // Counts keys once per iteration, so it grows to iterations times usable keys.
    uint32_t measured = 0;
    bool first = true;
    for (auto _ : state) {
        list->begin();
        // The sampled textures are never written afterwards, so one transition in the first list
        // lasts for all iterations.
        if (first) {
            RenderTextureBarrier toRead[] = {{tmem.get(), RenderTextureLayout::SHADER_READ},
                                             {cached.get(), RenderTextureLayout::SHADER_READ}};
            list->barriers(RenderBarrierStage::ALL, nullptr, 0, toRead, 2);
            first = false;
        }
        RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                          {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
        // Vulkan requires a query to be reset before it is written again, and forbids the reset
        // inside a render pass, so it comes ahead of the draws in every list.
        list->resetQueryPool(queries.get(), 0, queries->getCount());
        list->setFramebuffer(framebuffer.get());
        const RenderViewport viewport{0, 0, float(Width), float(Height), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Width), int32_t(Height)};
        for (size_t k = 0; k < keys.size(); k++) {
            Prepared& p = prepared[k];
            if (p.specialized == nullptr || p.uber == nullptr) continue;
            // The push constant carries k, which selects this key's records in the instance
            // buffers; the draw call itself always starts at instance 0.
            const Zaph::test::RasterParamsRecord push{uint32_t(k), {}, {1, 1}, {0, 0}};
            const RenderPipeline* pipelines[2] = {p.uber, p.specialized.get()};
            // The general pipeline goes first. Key 3 thus writes queries 12 and 13 for it, then 14
            // and 15 for the specialised one.
            for (uint32_t which = 0; which < 2; which++) {
                list->setPipeline(pipelines[which]);
                list->setGraphicsPipelineLayout(builtin.rasterPipelineLayout.get());
                list->setGraphicsDescriptorSet(set0.get(), 0);
                list->setGraphicsDescriptorSet(set1.get(), 1);
                list->setGraphicsDescriptorSet(set2.get(), 2);
                list->setGraphicsDescriptorSet(set3.get(), 3);
                list->setGraphicsPushConstants(0, &push);
                list->setViewports(&viewport, 1);
                list->setScissors(&scissor, 1);
                const RenderVertexBufferView views[3] = {{RenderBufferReference(p.positions.get()), 6 * 16},
                                                         {RenderBufferReference(p.uvs.get()), 6 * 8},
                                                         {RenderBufferReference(p.colors.get()), 6 * 16}};
                list->setVertexBuffers(0, views, 3, Zaph::RasterShader::inputSlots());
                // Written after all state is bound, so that the interval brackets just the draws.
                list->writeTimestamp(queries.get(), uint32_t(4 * k + 2 * which));
                for (uint32_t d = 0; d < DrawsPerPipeline; d++) list->drawInstanced(6, 1, 0, 0);
                list->writeTimestamp(queries.get(), uint32_t(4 * k + 2 * which + 1));
            }
        }
        list->end();
        queue->executeCommandLists(list.get(), fence.get());
        // The timestamps are complete only once the GPU has finished, and the next iteration
        // records into this same list, so the wait must precede both.
        queue->waitForCommandFence(fence.get());
        queries->queryResults();
        const uint64_t* ns = queries->getResults();
        for (size_t k = 0; k < keys.size(); k++) {
            // Must be the same test as in the recording loop, since a skipped key wrote no
            // timestamps.
            if (prepared[k].specialized == nullptr || prepared[k].uber == nullptr) continue;
            // Subtracted as integers before the conversion, as large absolute timestamps would
            // lose precision in a double.
            uberNs += double(ns[4 * k + 1] - ns[4 * k]);
            specializedNs += double(ns[4 * k + 3] - ns[4 * k + 2]);
            measured++;
        }
    }
    // A ratio of sums, so slow keys weigh more: general times of 100 and 10 against specialised
    // times of 50 and 10 give 60 / 110, about 0.55, not the mean of 0.5 and 1. It is 0 when
    // nothing was measured.
    state.counters["specialized_over_uber"] = uberNs > 0 ? specializedNs / uberNs : 0.0;
    // Nanoseconds to microseconds, over measured keys times draws; the lower bound of 1 avoids a
    // division by zero when every key was skipped.
    state.counters["uber_us_per_draw"] = uberNs / 1000.0 / double(std::max<uint32_t>(measured, 1) * DrawsPerPipeline);
    state.counters["specialized_us_per_draw"] =
        specializedNs / 1000.0 / double(std::max<uint32_t>(measured, 1) * DrawsPerPipeline);
    // Keys measured per iteration; a value below the table size shows that some were skipped.
    state.counters["keys"] = double(measured) / double(state.iterations());
}
BENCHMARK(BM_SpecializedDrawGpuTime)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
