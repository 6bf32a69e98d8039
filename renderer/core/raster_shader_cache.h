// The raster shader cache: keys submitted by the display-list state are built into specialised
// raster shaders by low-priority "Zaph Shader" threads, while the general pipelines it owns stand
// in. Nothing is kept on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/spirv/spirv_module.h"

namespace Zaph {

class ShaderCompiler;
class ShaderLibrary;

class RasterShaderCache {
public:
    struct CompileThread {
        RasterShaderCache* cache = nullptr;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> running{true};

        explicit CompileThread(RasterShaderCache* cache);
        ~CompileThread();
        void loop();
    };

    // Builds one shader; the default makes a RasterShader on the cache's device. Tests give their
    // own. A null result or one without a pipeline is not stored.
    using ShaderBuilder = std::function<std::unique_ptr<RasterShader>(const ShaderDescription&)>;

    // max(1, N / 2) compile threads and max(1, N - 2) build threads for N hardware threads (1
    // when the system reports 0).
    static uint32_t compileThreadCountFor(uint32_t hardwareThreads);
    static uint32_t buildThreadCountFor(uint32_t hardwareThreads);

    RasterShaderCache(uint32_t compileThreadCount, uint32_t buildThreadCount, ShaderBuilder builder = nullptr);
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    // Only while no compile thread is building (after discardQueueAndWait).
    void setup(tarnel::RenderDevice* device, tarnel::RenderShaderFormat shaderFormat, const ShaderLibrary* library,
               const tarnel::RenderMultisampling& multisampling);
    void submit(const ShaderDescription& description);
    // The built shader or null; not to be held across clear or the cache's end.
    RasterShader* getGPUShader(const ShaderDescription& description);
    BuiltinPipelines* getBuiltinPipelines() const { return builtinPipelines.get(); }
    uint32_t shaderCount();
    void discardQueueAndWait();
    void clear();

    // Called by the destructor once the queue is empty and every running flag is clear, before
    // the first join (tests open their stand-in builders' gates here).
    std::function<void()> onStopRequested;

    uint32_t compileThreadCount() const { return threadCount; }
    uint32_t buildThreadCount() const { return builtinBuildThreadCount; }

private:
    tarnel::RenderDevice* device = nullptr;
    std::unique_ptr<BuiltinPipelines> builtinPipelines;
    SpirvModule specializationModules[SpecializationSlot::Count];
    std::mutex submittedMutex;
    std::deque<ShaderDescription> compileQueue;
    std::mutex queueMutex;
    int busyCount = 0;
    std::condition_variable queueCondition;
    // Signalled when the busy counter drops, for discardQueueAndWait.
    std::condition_variable idleCondition;
    std::unordered_map<uint64_t, bool> submittedSet;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> shaderMap;
    std::mutex shaderMapMutex;
    std::vector<std::unique_ptr<CompileThread>> compileThreads;
    uint32_t threadCount = 0;
    uint32_t builtinBuildThreadCount = 0;
    tarnel::RenderShaderFormat shaderFormat = tarnel::RenderShaderFormat::UNKNOWN;
    std::unique_ptr<ShaderCompiler> compiler;
    tarnel::RenderMultisampling multisampling;
    ShaderBuilder builder;

    std::unique_ptr<RasterShader> build(const ShaderDescription& description);
};

}  // namespace Zaph
