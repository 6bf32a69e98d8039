/*
 * Turns submitted keys into specialised shaders on background threads and hands them out by hash.
 * A key goes from submit, which drops repeats, through compileQueue to a compile thread, whose
 * finished shader lands in shaderMap for getGPUShader. Separate mutexes guard the submitted set,
 * the queue with its busy count, and the shader map, and no method here takes one while holding
 * another. The compile threads read the device, format, layout and modules without a lock, so
 * setup has to finish before keys are built with them.
 */
#include "renderer/core/raster_shader_cache.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/thread.h"
#include "renderer/core/shader_compiler.h"
#include "renderer/core/shader_library.h"

#include "rasterSpecPSFlatMS_frag.h"
#include "rasterSpecPSFlat_frag.h"
#include "rasterSpecPSMS_frag.h"
#include "rasterSpecPS_frag.h"
#include "rasterSpecVSFlat_vert.h"
#include "rasterSpecVS_vert.h"

namespace Zaph {

using namespace tarnel;

uint32_t RasterShaderCache::compileThreadCountFor(uint32_t hardwareThreads) {
    const uint32_t n = hardwareThreads == 0 ? 1 : hardwareThreads;
    return std::max(1u, n / 2);
}

uint32_t RasterShaderCache::buildThreadCountFor(uint32_t hardwareThreads) {
    const uint32_t n = hardwareThreads == 0 ? 1 : hardwareThreads;
    // The test keeps the unsigned subtraction from wrapping when n is 1; 3 threads give 1, 4 give
    // 2 and 8 give 6.
    return n > 3 ? n - 2 : 1;
}

RasterShaderCache::CompileThread::CompileThread(RasterShaderCache* cache) : cache(cache) {
    // The thread may enter loop before this constructor returns, so it relies on `running` and
    // `cache` being initialised already.
    thread = std::make_unique<std::thread>(&CompileThread::loop, this);
}

RasterShaderCache::CompileThread::~CompileThread() {
    running = false;
    // All threads wait on this one condition, so waking a single one could reach a thread whose
    // own flag is still set.
    cache->queueCondition.notify_all();
    thread->join();
    thread.reset();
}

void RasterShaderCache::CompileThread::loop() {
    platform::set_current_thread_name("Zaph Shader");
    platform::set_current_thread_priority(platform::ThreadPriority::Idle);
    while (running) {
        bool taken = false;
        ShaderDescription description;
        {
            std::unique_lock lock(cache->queueMutex);
            // busyCount counts the threads that are not waiting for work. It starts at the thread
            // count, so 4 new threads bring it from 4 to 0 as they go idle.
            cache->busyCount--;
            cache->idleCondition.notify_all();
            cache->queueCondition.wait(lock, [this] { return !running || !cache->compileQueue.empty(); });
            // Raised under the same lock that pops the key, so discardQueueAndWait cannot see an
            // empty queue and a zero count while a key is in hand.
            cache->busyCount++;
            if (!cache->compileQueue.empty()) {
                description = cache->compileQueue.front();
                cache->compileQueue.pop_front();
                taken = true;
            }
        }
        // Woken only to stop: the loop test ends the thread, and the decrement after the loop
        // balances the increment above.
        if (!taken) continue;
        std::unique_ptr<RasterShader> shader;
        // An exception leaving a thread function would end the process; caught here, it leaves
        // `shader` null and falls into the report below.
        try {
            shader = cache->build(description);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Raster shader 0x%016llX: %s\n", static_cast<unsigned long long>(description.hash()),
                         error.what());
        }
        if (shader == nullptr || !shader->built()) {
            std::fprintf(stderr, "Raster shader 0x%016llX was not built; its draws keep the general pipelines.\n",
                         static_cast<unsigned long long>(description.hash()));
            // The hash stays in submittedSet, so a failed key is not queued again until clear.
            continue;
        }
        std::lock_guard lock(cache->shaderMapMutex);
        cache->shaderMap[description.hash()] = std::move(shader);
    }
    std::lock_guard lock(cache->queueMutex);
    cache->busyCount--;
    cache->idleCondition.notify_all();
}

RasterShaderCache::RasterShaderCache(uint32_t compileThreadCount, uint32_t buildThreadCount, ShaderBuilder shaderBuilder)
    : threadCount(compileThreadCount), builtinBuildThreadCount(buildThreadCount), builder(std::move(shaderBuilder)) {
    compiler = std::make_unique<ShaderCompiler>();
    submittedSet.max_load_factor(1.0f);
    submittedSet.reserve(8);
    shaderMap.max_load_factor(1.0f);
    shaderMap.reserve(8);
    // Set before the first thread starts, because each thread lowers it at once; the compiler is
    // likewise made beforehand.
    busyCount = int(compileThreadCount);
    for (uint32_t i = 0; i < compileThreadCount; i++) compileThreads.push_back(std::make_unique<CompileThread>(this));
}

RasterShaderCache::~RasterShaderCache() {
    // Empty the queue and stop every thread before the first join, so that each ends after at
    // most the build it is doing.
    {
        std::lock_guard lock(queueMutex);
        compileQueue.clear();
        // Changed under queueMutex so that no thread can test its flag, miss the change and then
        // sleep through the notification.
        for (auto& thread : compileThreads) thread->running = false;
    }
    queueCondition.notify_all();
    if (onStopRequested) onStopRequested();
    // Joins every thread, which must come before the compiler, modules and pipelines they use are
    // released.
    compileThreads.clear();
    compiler.reset();
    shaderMap.clear();
    submittedSet.clear();
    compileQueue.clear();
    for (int i = SpecializationSlot::Count - 1; i >= 0; i--) specializationModules[i] = SpirvModule();
    // Released after shaderMap, whose shaders were created with its raster pipeline layout.
    builtinPipelines.reset();
}

void RasterShaderCache::setup(RenderDevice* newDevice, RenderShaderFormat format, const ShaderLibrary* library,
                              const RenderMultisampling& newMultisampling) {
    device = newDevice;
    shaderFormat = format;
    multisampling = newMultisampling;
    // The old set goes first, so the two sets do not exist side by side while the new one is
    // built.
    builtinPipelines.reset();
    builtinPipelines = std::make_unique<BuiltinPipelines>(device, format, multisampling, library, builtinBuildThreadCount);
    if (format != RenderShaderFormat::SPIRV) return;
    struct Embedded {
        uint32_t slot;
        const unsigned char* code;
        size_t size;
    };
    const Embedded modules[] = {
        {SpecializationSlot::VertexSmooth, rasterSpecVSVertSPIRV, rasterSpecVSVertSPIRVSize},
        {SpecializationSlot::VertexFlat, rasterSpecVSFlatVertSPIRV, rasterSpecVSFlatVertSPIRVSize},
        {SpecializationSlot::PixelSmooth, rasterSpecPSFragSPIRV, rasterSpecPSFragSPIRVSize},
        {SpecializationSlot::PixelSmoothMS, rasterSpecPSMSFragSPIRV, rasterSpecPSMSFragSPIRVSize},
        {SpecializationSlot::PixelFlat, rasterSpecPSFlatFragSPIRV, rasterSpecPSFlatFragSPIRVSize},
        {SpecializationSlot::PixelFlatMS, rasterSpecPSFlatMSFragSPIRV, rasterSpecPSFlatMSFragSPIRVSize},
    };
    for (const Embedded& m : modules) {
        if (!specializationModules[m.slot].parse(m.code, m.size)) {
            std::fprintf(stderr, "Specialisation module %u failed to parse; its keys keep the general pipelines.\n", m.slot);
        }
    }
}

std::unique_ptr<RasterShader> RasterShaderCache::build(const ShaderDescription& description) {
    if (builder) return builder(description);
    const RenderPipelineLayout* layout = builtinPipelines != nullptr ? builtinPipelines->rasterPipelineLayout.get() : nullptr;
    return std::make_unique<RasterShader>(device, description, layout, shaderFormat, multisampling, compiler.get(),
                                          specializationModules);
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    const uint64_t hash = description.hash();
    {
        std::lock_guard lock(submittedMutex);
        // A new hash is inserted as false, so only the first caller gets past the test, even when
        // two threads submit the same key.
        bool& submitted = submittedSet[hash];
        if (submitted) return;
        submitted = true;
    }
    {
        std::lock_guard lock(queueMutex);
        compileQueue.push_back(description);
    }
    queueCondition.notify_all();
}

// Null covers a key that is still queued, failed to build or was never submitted; the caller
// cannot tell these apart.
RasterShader* RasterShaderCache::getGPUShader(const ShaderDescription& description) {
    std::lock_guard lock(shaderMapMutex);
    auto it = shaderMap.find(description.hash());
    return it == shaderMap.end() ? nullptr : it->second.get();
}

uint32_t RasterShaderCache::shaderCount() {
    std::lock_guard lock(shaderMapMutex);
    return uint32_t(shaderMap.size());
}

void RasterShaderCache::discardQueueAndWait() {
    std::unique_lock lock(queueMutex);
    compileQueue.clear();
    idleCondition.wait(lock, [this] { return busyCount <= 0; });
}

// Forgetting the hashes as well lets the same keys be submitted and built again. The queue and
// running builds are left alone, so a build that ends later still stores its shader.
void RasterShaderCache::clear() {
    {
        std::lock_guard lock(shaderMapMutex);
        shaderMap.clear();
    }
    std::lock_guard lock(submittedMutex);
    submittedSet.clear();
}

}  // namespace Zaph
