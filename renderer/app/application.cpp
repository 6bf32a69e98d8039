/*
 * Brings the renderer up on a graphics device, feeds it display lists and screen updates, and
 * takes it down again. `setup` works strictly forwards: configuration, guest state and processor,
 * window, device, workers, swap chain, shaders, then the frame stages, with later steps using the
 * objects made before them. After that, display lists go through the processor into `state`, while
 * `updateScreen` hands the stages a copy of the video registers. Configuration changes reach the
 * stages through `sharedResources`. `releaseObjects` takes everything apart for both `end` and the
 * destructor, and also copes with a set-up that stopped halfway.
 */
#include "renderer/app/application.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/file_dialog.h"
#include "platform/thread.h"
#include "renderer/core/builtin_pipelines.h"
#include "renderer/core/dynamic_libraries.h"
#include "renderer/core/raster_shader.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/render_hooks.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/rdp.h"
#include "renderer/dl/rsp.h"
#include "renderer/dl/state.h"
#include "renderer/framebuffers/buffer_uploader.h"
#include "renderer/framebuffers/render_target.h"
#include "renderer/framebuffers/render_worker.h"

namespace Zaph {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

namespace {

// Runs fn under the inspector lock unless a file dialog is open: a dialog runs inside an editor
// frame, which holds the lock for as long as the dialog is on screen. False when fn did not run.
bool underInspectorLockUnlessDialog(FrameStages &stages, const std::function<void()> &fn) {
    // The dialog flag is read again before each attempt, so a dialog that opens while this thread
    // is waiting ends the wait. A plain blocking lock would hang the caller until the user closed
    // the dialog.
    while (!stages.inspectorDialogOpen()) {
        if (stages.tryWithInspectorLock(fn)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

} // namespace

// Picks driver workarounds from the vendor and driver version, only when D3D12 was chosen. The
// version bounds are inclusive. The two results never come together: only the first vendor case
// sets `hardwareResolveOff`, and its driver range starts above the range that falls back.
DeviceWorkaround deviceWorkaroundFor(const tarnel::RenderDeviceDescription &description,
                                     const tarnel::RenderDeviceCapabilities &capabilities, GraphicsAPI chosen,
                                     const UserConfiguration &config) {
    DeviceWorkaround result;
    if (chosen != GraphicsAPI::D3D12) {
        return result;
    }
    const uint64_t driver = description.driverVersion;
    const bool automaticAPI = config.graphicsAPI == GraphicsAPI::Automatic;
    switch (description.vendor) {
        case 0x10DE: // NVIDIA
            // An explicit hardware resolve setting is left alone; only Automatic is turned off.
            // The upper bound leaves out a version with all bits set, which therefore matches
            // neither test in this case.
            if (config.hardwareResolve == UserConfiguration::HardwareResolve::Automatic &&
                driver >= 0x00200000000F19BEULL && driver <= 0xFFFFFFFFFFFFFFFEULL) {
                result.hardwareResolveOff = true;
            }
            if (automaticAPI && driver <= 0x001E0000000E1D5AULL) {
                result.fallBackToVulkan = true;
            }
            break;
        case 0x1002: // AMD
            // This test ignores `automaticAPI`, so an old driver moves to Vulkan even when the
            // user asked for D3D12 by name. The test after it applies only if both the API and the
            // colour format are Automatic and the device prefers HDR.
            if (driver <= 0x001800142B080004ULL) {
                result.fallBackToVulkan = true;
            } else if (automaticAPI &&
                       (description.name.find("AMD Radeon RX 7") != std::string::npos ||
                        description.name.find("AMD Radeon(TM) RX 7") != std::string::npos) &&
                       config.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic &&
                       capabilities.preferHDR) {
                result.fallBackToVulkan = true;
            }
            break;
        case 0x8086: // Intel
            if (driver <= 0x001F000000650843ULL) {
                result.fallBackToVulkan = true;
            }
            break;
        default: break;
    }
    return result;
}

// Tells which key presses belong to the host, so that `filterSdlEvent` leaves them alone. The
// numbers are SDL scancodes. Key releases, other events and null are never hotkeys.
bool isHostHotkey(const SDL_Event *event, bool inspectorOpen) {
    if (event == nullptr || event->type != SDL_KEYDOWN) {
        return false;
    }
    switch (event->key.keysym.scancode) {
        case 34: case 36: case 41: case 58: case 59: case 62:
        case 64: case 65: case 66: case 67: case 68: case 95:
            return true;
        // Scancode 60 (F3) changes owner: the host has it while the inspector is closed, the
        // renderer while it is open.
        case 60: return !inspectorOpen;
        default: return false;
    }
}

Application::Application(const CoreRecord &coreRecord, const ApplicationConfiguration &configuration, int hardwareThreads)
    : core(coreRecord), appConfig(configuration) {
    // The inspector's dialogs run on this thread: it is readied for them (COM on Windows). A
    // thread that cannot show them only loses the dialogs.
    platform::begin_file_dialogs();
    // A negative `hardwareThreads` asks the platform for its processor count, and a zero from
    // either source becomes 1. So -1 on a machine reporting 8 gives 8, and 0 gives 1; `setup`
    // derives the shader thread counts from this.
    const uint32_t reported = hardwareThreads >= 0 ? uint32_t(hardwareThreads) : platform::available_processor_count();
    threadCount = reported == 0 ? 1 : reported;
    std::filesystem::path dataFolder = appConfig.dataPath;
    if (appConfig.useDataFolder) {
        dataFolder = getDataFolderPath(appConfig.appId.string());
    }
    paths.setupFromDataPath(dataFolder);
    if (auto makeInspector = installedApplicationParts().makeInspector) {
        inspector = makeInspector();
    }
    // An empty data path is allowed: no folder is made, and `saveConfiguration` then writes
    // nothing. A folder that cannot be created leaves the constructor as an exception, not as a
    // `SetupResult`.
    if (!paths.dataPath.empty() && !std::filesystem::is_directory(paths.dataPath)) {
        std::error_code error;
        std::filesystem::create_directories(paths.dataPath, error);
        if (error) {
            throw std::filesystem::filesystem_error("create_directories", paths.dataPath, error);
        }
    }
}

Application::~Application() {
    platform::end_file_dialogs();
    // Whatever a partial set-up left goes in the order of `end`, so the render interface outlives
    // its device, workers and swap chain.
    releaseObjects();
    // The window goes only after `releaseObjects` has dropped the swap chain that was created on
    // it. If `end` ran earlier, that call finds empty pointers and does nothing more.
    appWindow.reset();
    state.reset();
    processor.reset();
}

// Chooses the API and makes `renderInterface` and `device`, then may replace both when a driver
// workaround asks for it. On Ok, `chosenAPI` names the API of the device that was kept, which can
// differ from the configured one.
Application::SetupResult Application::createDevice() {
    chosenAPI = UserConfiguration::resolveGraphicsAPI(userConfig.graphicsAPI, apiPlatform);
    if (const char *reason = UserConfiguration::graphicsAPIFallbackReason(userConfig.graphicsAPI, apiPlatform)) {
        std::fprintf(stderr, "%s\n", reason);
    }
    // "Automatic" tries the other API when the first makes no device, Direct3D 12 only where it
    // can draw.
    const uint32_t attempts = userConfig.graphicsAPI == GraphicsAPI::Automatic ? 2 : 1;
    for (uint32_t attempt = 0; attempt < attempts && device == nullptr; attempt++) {
        if (attempt == 1) {
            if (chosenAPI == GraphicsAPI::D3D12) {
                std::fprintf(stderr, "Unable to initialize a D3D12 device. Falling back to Vulkan.\n");
                chosenAPI = GraphicsAPI::Vulkan;
            } else if (chosenAPI == GraphicsAPI::Vulkan && !apiPlatform.canDrawWithD3D12()) {
                // Leaving before the reset keeps the interface of the first attempt. The checks
                // after the loop can then tell a missing device (`NoDevice`) from a missing
                // interface (`ApiFailed`).
                break;
            } else if (chosenAPI == GraphicsAPI::Vulkan) {
                std::fprintf(stderr, "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
                chosenAPI = GraphicsAPI::D3D12;
            }
            renderInterface.reset();
        }
        switch (chosenAPI) {
            case GraphicsAPI::D3D12: renderInterface = interfaceCreator(tarnel::RenderBackend::D3D12); break;
            case GraphicsAPI::Vulkan: renderInterface = interfaceCreator(tarnel::RenderBackend::Vulkan); break;
            case GraphicsAPI::Metal:
                std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
                return SetupResult::ApiUnsupported;
            default:
                std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
                return SetupResult::ApiUnsupported;
        }
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice(std::string());
        }
    }
    // These checks see the outcome of the last attempt made. With Automatic, a first API that
    // failed is no error as long as the second one gave a device.
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "Unable to initialize graphics API.\n");
        return SetupResult::ApiFailed;
    }
    if (device == nullptr) {
        std::fprintf(stderr, "Unable to find compatible graphics device.\n");
        return SetupResult::NoDevice;
    }
    const tarnel::RenderDeviceDescription &description = device->getDescription();
    std::printf("Device Name: %s\n", description.name.c_str());
    std::printf("Device Vendor: 0x%X\n", description.vendor);
    std::printf("Driver Version: 0x%llx\n", static_cast<unsigned long long>(description.driverVersion));
    std::fflush(stdout);

    usesHardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    const DeviceWorkaround workaround = deviceWorkaroundFor(description, device->getCapabilities(), chosenAPI, userConfig);
    if (workaround.hardwareResolveOff) {
        usesHardwareResolve = false;
    }
    // The device is released before the interface that made it. `description` may refer into the
    // old device, so it must not be read after this point. There is no second round: the
    // workarounds are not worked out again for the Vulkan device, and a failure here ends the
    // set-up.
    if (workaround.fallBackToVulkan) {
        std::printf("Falling back to Vulkan due to device workaround.\n");
        std::fflush(stdout);
        device.reset();
        renderInterface.reset();
        renderInterface = interfaceCreator(tarnel::RenderBackend::Vulkan);
        if (renderInterface == nullptr) {
            std::fprintf(stderr, "Unable to initialize graphics API.\n");
            return SetupResult::ApiFailed;
        }
        chosenAPI = GraphicsAPI::Vulkan;
        device = renderInterface->createDevice(std::string());
        if (device == nullptr) {
            std::fprintf(stderr, "Unable to find compatible graphics device.\n");
            return SetupResult::NoDevice;
        }
    }
    return SetupResult::Ok;
}

// Returns at the first step that fails and leaves what was already built in place; `end` or the
// destructor releases it. `threadId` matters only when the host supplies a window to attach to.
Application::SetupResult Application::setup(uint32_t threadId) {
    if (!loadDynamicLibraries()) {
        std::fprintf(stderr, "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n");
        return SetupResult::LibrariesMissing;
    }

    if (!appConfig.useConfigurationFile || paths.dataPath.empty()) {
        saveConfiguration();
    } else {
        std::ifstream file(paths.userConfigPath);
        if (file.is_open()) {
            const bool read = userConfig.read(file);
            // Validation also runs after a failed read, so whatever was read is brought into range
            // before it is used. The file is closed before the save because `saveConfiguration`
            // reopens the same path and truncates it.
            userConfig.validate();
            file.close();
            if (!read) {
                saveConfiguration();
            }
        } else {
            saveConfiguration();
        }
    }

    // The processor keeps a raw pointer to the `State`, so it is dropped before the `State` it
    // points to is replaced.
    processor.reset();
    state = std::make_unique<State>(core.rdram, core.rdramSize, core.interfaceRegisters[0],
                                    [this](State *) {
                                        // The callback captures `this`, so the `State` must not
                                        // outlive the application. A host may leave
                                        // `checkInterrupts` null, and interrupts are then raised
                                        // without notifying it.
                                        if (core.checkInterrupts) {
                                            core.checkInterrupts();
                                        }
                                    });
    processor = std::make_unique<DisplayListProcessor>(state.get());
    // State and processor point at each other without owning. The RDP command table comes from the
    // processor's `gbiManager`, which is why the processor has to exist before the next line.
    state->displayListProcessor = processor.get();
    state->rdp->setRDPCommandGBI(processor->gbiManager.getRDPCommandGBI());

    appWindow = std::make_unique<ApplicationWindow>();
    if (core.windowHandle != nullptr) {
        appWindow->attach(core.windowHandle, this, threadId);
    } else {
        appWindow->create("Zaph", this);
    }
    appWindow->detectRefreshRate();

    if (const SetupResult result = createDevice(); result != SetupResult::Ok) {
        return result;
    }

    // Has to follow `createDevice`, since Automatic asks the device finally kept, after any
    // fallback. The sample-count check and the shader library depend on the result, so it must be
    // settled before them.
    switch (userConfig.internalColorFormat) {
        case UserConfiguration::InternalColorFormat::High: usesHDR = true; break;
        case UserConfiguration::InternalColorFormat::Automatic: usesHDR = device->getCapabilities().preferHDR; break;
        default: usesHDR = false; break;
    }

    if (InitHook initHook = getInitHook(); initHook != nullptr) {
        initHook(renderInterface.get(), device.get());
        // Remembers that the hook was called, so `releaseObjects` calls the matching deinit hook
        // even if a later step of the set-up fails.
        initHookCalled = true;
    }

    for (std::unique_ptr<BufferUploader> &uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get());
    }
    using tarnel::RenderCommandListType;
    framebufferGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);

    const bool presentWait = device->getCapabilities().presentWait;
    tarnel::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->renderWindow();
    swapChainDesc.format = tarnel::RenderFormat::B8G8R8A8_UNORM;
    // A `displayBuffering` of 1 gives three textures and any other value two. The frame latency is
    // set only when the device supports present wait: 2 on Vulkan and 1 on the other APIs,
    // otherwise 0.
    swapChainDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    swapChainDesc.presentWait = presentWait;
    swapChainDesc.maxFrameLatency = presentWait ? (chosenAPI == GraphicsAPI::Vulkan ? 2 : 1) : 0;
    if (presentGraphicsWorker->commandQueue != nullptr) {
        swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
    }
    if (swapChain == nullptr) {
        // Nothing could be presented: set-up stops here rather than run without a swap chain.
        std::fprintf(stderr, "Unable to create the swap chain.\n");
        return SetupResult::ApiFailed;
    }

    // A sample count is usable only if both the colour and the depth format support it, hence the
    // AND of the two masks. With colour 0xF and depth 0x7 the result is 0x7, so a configured count
    // of 8 finds no bit and antialiasing becomes None. This changes `userConfig` itself, so a
    // later save writes None as well.
    const uint32_t sampleCounts = device->getSampleCountsSupported(RenderTarget::colorBufferFormat(usesHDR)) &
                                  device->getSampleCountsSupported(RenderTarget::depthBufferFormat());
    if ((sampleCounts & userConfig.msaaSampleCount()) == 0) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    const bool sampleLocations = device->getCapabilities().sampleLocations;
    multisampling = computeMultisampling(userConfig.msaaSampleCount(), sampleLocations);

    shaderLibrary = std::make_unique<ShaderLibrary>(usesHDR, usesHardwareResolve);
    shaderLibrary->setupCommonPipelines(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);

    rasterShaderCache = std::make_unique<RasterShaderCache>(RasterShaderCache::compileThreadCountFor(threadCount),
                                                            RasterShaderCache::buildThreadCountFor(threadCount));
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);

    const ApplicationParts parts = installedApplicationParts();
    // Without an installed factory, `BasicFrameStages` takes the place of the stages, so `stages`
    // is not left empty here.
    stages = parts.makeStages != nullptr ? parts.makeStages() : std::make_unique<BasicFrameStages>();
    sharedResources = std::make_unique<SharedResources>();
    // The application's own `developerMode` overrides whatever the configuration file held.
    // `updateUserConfig` does the same, so both ways of publishing the configuration agree.
    userConfig.developerMode = developerMode;
    sharedResources->setUserConfig(userConfig, false);
    sharedResources->setEmulatorConfig(emulatorConfig);
    sharedResources->setEnhancementConfig(enhancementConfig);
    sharedResources->setSwapChainSize(swapChain->getWidth(), swapChain->getHeight());
    sharedResources->setDisplayRefreshRate(appWindow->getRefreshRate());
    // Comes last because the stages receive the whole application: the configurations, swap chain
    // size and refresh rate must already be in `sharedResources`.
    stages->setup(*this);
    return SetupResult::Ok;
}

// Releases in dependency order and can be called repeatedly, since resetting an empty pointer does
// nothing. The stages are stopped before anything they were set up with goes away.
void Application::releaseObjects() {
    if (stages != nullptr) {
        stages->stop();
    }
    state.reset();
    stages.reset();
    // The hook's owner let go of the device before it goes, also after a partial set-up.
    if (initHookCalled) {
        // The flag is cleared before the call, so when the destructor follows `end` the hook is
        // not run twice.
        initHookCalled = false;
        if (DeinitHook deinitHook = getDeinitHook(); deinitHook != nullptr) {
            deinitHook();
        }
    }
    for (std::unique_ptr<BufferUploader> &uploader : bufferUploaders) {
        uploader.reset();
    }
    sharedResources.reset();
    // The cache was set up with pointers to the shader library and the device, so it has to go
    // before both of them.
    rasterShaderCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    // The swap chain was created from the present worker's command queue and must go before that
    // worker.
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
}

void Application::end() {
    // The State goes first; the display-list processor stays until the destructor.
    releaseObjects();
    // The processor outlives the `State` here, so its raw pointer is cleared rather than left
    // dangling. Later calls to `processDisplayLists` return at once because `state` is null.
    if (processor != nullptr) {
        processor->state = nullptr;
    }
}

// Runs one list in one of two forms. With `isHLE`, the processor interprets from the start
// address, the end address is ignored, and the SP interrupt is raised afterwards. Otherwise the
// range from start to end is run as raw RDP commands, and an end address of 0 runs nothing.
void Application::processDisplayLists(uint8_t *, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE) {
    if (state == nullptr || processor == nullptr) {
        return;
    }
    // While the debugger holds the display lists nothing runs: the game only sees them done, and
    // the screen update keeps showing the held workload.
    if (state->debuggerPaused) {
        state->raiseDPInterrupt();
        if (isHLE) {
            state->raiseSPInterrupt();
        }
        return;
    }
    if (stages != nullptr) {
        stages->beginDisplayList();
    }
    if (isHLE) {
        displayListTimer.logAndRestart();
        processor->runDisplayList(dlStartAddress, state->commandPointer(dlStartAddress));
        state->raiseSPInterrupt();
    } else if (dlEndAddress != 0) {
        processor->runRDPCommands(dlStartAddress, state->commandPointer(dlStartAddress),
                                  state->commandPointer(dlEndAddress));
    }
    // The inspector's editor asked for the user configuration to be saved: once the workload
    // thread took it, it is written and the request ends.
    if (state->userConfigChanged && sharedResources != nullptr) {
        bool applied = false;
        {
            // Only the flag is read under the lock; the file is written after it is released, so
            // disk access does not hold up other users of `configMutex`. If the configuration has
            // not been taken yet, the request stays set and the next display list checks again. A
            // failed save still ends the request.
            std::lock_guard<std::mutex> lock(sharedResources->configMutex);
            applied = sharedResources->userConfigApplied;
        }
        if (applied) {
            saveConfiguration();
            state->userConfigChanged = false;
        }
    }
}

void Application::processDisplayList(uint32_t ucode, uint32_t ucodeData, uint32_t data, uint32_t sourceRate) {
    if (state == nullptr || processor == nullptr) {
        return;
    }
    // The RSP is reset and the microcode loaded before the list runs, as the list is interpreted
    // with that microcode. Only the low 16 bits of the rate count: 0x1003C becomes 0x3C, or 60.
    state->rsp->reset();
    state->setSourceRate(sourceRate & 0xFFFF);
    processor->loadUCode(ucode, ucodeData, true);
    processDisplayLists(core.rdram, data, 0, true);
}

// Times one filled rectangle drawn to a colour image at `address`. The flush belongs before
// `endProfiling`, so that the drawing falls inside the measured span. Without a `State` the result
// is 0.
double Application::sendDummyWorkload(uint32_t address) {
    if (state == nullptr) {
        return 0.0;
    }
    state->startProfiling();
    state->rdp->setColorImage(0, 2, 320, address);
    state->rdp->setOtherMode(0x382C30, 0);
    state->rdp->fillRect(0, 0, 1280, 960);
    state->flush();
    return state->endProfiling();
}

// A result of 0 can be a real word in guest memory or mean that there is no `State`; the caller
// cannot tell which.
uint32_t Application::guestWord(uint32_t offset) const { return state != nullptr ? state->rdram.word(offset) : 0; }

void Application::updateScreen() {
    if (appWindow != nullptr) {
        appWindow->installSdlEventFilter();
    }
    screenUpdateTimer.logAndRestart();
    // The snapshot of the fourteen registers, each masked to the bits the VI keeps.
    auto read = [this](int index, uint32_t mask) {
        return core.viRegisters[index] != nullptr ? (*core.viRegisters[index] & mask) : 0;
    };
    VI vi;
    vi.status = read(0, 0xFFFFFFFF);
    vi.origin = read(1, 0xFFFFFF);
    vi.width = read(2, 0xFFF);
    vi.intr = read(3, 0x3FF);
    vi.current = read(4, 0x3FF);
    vi.burst = read(5, 0xFFFFFFFF);
    vi.vSync = read(6, 0x3FF);
    vi.hSync = read(7, 0xFFFFFFFF);
    vi.leap = read(8, 0xFFFFFFFF);
    vi.hStart = read(9, 0xFFFFFFFF);
    vi.vStart = read(10, 0xFFFFFFFF);
    vi.vBurst = read(11, 0xFFFFFFFF);
    vi.xScale = read(12, 0xFFFFFFFF);
    vi.yScale = read(13, 0xFFFFFFFF);
    if (stages != nullptr) {
        stages->updateScreen(vi);
    }
}

// Publishes the current `userConfig` to the stages. Before set-up only the local copy changes, and
// `setup` passes it on later.
void Application::updateUserConfig(bool discardFramebuffers) {
    userConfig.developerMode = developerMode;
    if (sharedResources != nullptr) {
        sharedResources->setUserConfig(userConfig, discardFramebuffers);
    }
}

void Application::updateEmulatorConfig() {
    if (sharedResources != nullptr) {
        sharedResources->setEmulatorConfig(emulatorConfig);
    }
}

// Rebuilds everything that depends on the sample count, blocking until it is done. Call it only
// after `setup` has returned Ok, because the cache and library used here are made later than the
// device. Without sample locations it returns early and the pipelines stay as they are.
void Application::updateMultisampling() {
    if (device == nullptr || !device->getCapabilities().sampleLocations) {
        return;
    }
    if (stages != nullptr) {
        // Frames in flight are finished first, and then queued shader work is discarded and waited
        // for. Replacing the pipelines earlier could pull them from under work still using them.
        stages->waitIdle();
    }
    rasterShaderCache->discardQueueAndWait();
    rasterShaderCache->clear();
    multisampling = computeMultisampling(userConfig.msaaSampleCount(), true);
    // The library's pipelines are rebuilt before the cache is set up again, because the cache is
    // given the library and the same `multisampling` value.
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, shaderLibrary.get(),
                             multisampling);
    if (stages != nullptr) {
        stages->resetMultisampling();
    }
    if (BuiltinPipelines *builtin = rasterShaderCache->getBuiltinPipelines(); builtin != nullptr) {
        builtin->waitForBuild();
    }
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow != nullptr) {
        appWindow->setFullScreen(fullScreen);
    }
}

void Application::toggleInspector(uint32_t kind) {
    if (stages == nullptr) {
        return;
    }
    switch (kind) {
        case 0:
            if (!developerMode) {
                std::printf("Inspector is not available: developer mode is not enabled in the configuration.\n");
                std::fflush(stdout);
                return;
            }
            // While a file dialog is open the inspector stays as it is.
            underInspectorLockUnlessDialog(*stages, [this] {
                if (stages->hasInspector()) {
                    stages->closeInspector();
                } else {
                    stages->openInspector(*this);
                    inspectorOpened = true;
                }
            });
            break;
        // These kinds go straight to the stages and, unlike kind 0, do not require developer mode.
        case 1: case 2: case 3: stages->toggleDebug(kind); break;
        default: break;
    }
}

bool Application::isInspectorOpen() {
    if (stages == nullptr) {
        return false;
    }
    // Not under the lock, which an editor frame holds for as long as a file dialog is open.
    return stages->inspectorShown();
}

// Returns true when the renderer has taken the event and the host should not handle it. Host
// hotkeys are let through first, then an open inspector is asked, and only then are the renderer's
// own keys tried. For example, scancode 60 returns false while the inspector is closed; while it
// is open, the inspector may consume it, and otherwise it toggles kind 2.
bool Application::filterSdlEvent(SDL_Event *event) {
    if (event == nullptr || isHostHotkey(event, isInspectorOpen())) {
        return false;
    }
    if (developerMode && stages != nullptr && state != nullptr) {
        bool consumed = false;
        underInspectorLockUnlessDialog(*stages,
                                       [&] { consumed = stages->hasInspector() && stages->inspectorConsumes(event); });
        if (consumed) {
            return true;
        }
    }
    if (event->type != SDL_KEYDOWN) {
        return false;
    }
    switch (event->key.keysym.scancode) {
        case 58: toggleInspector(0); return true;
        case 59: toggleInspector(1); return true;
        case 60: toggleInspector(2); return true;
        case 61: toggleInspector(3); return true;
        default: return false;
    }
}

// The counterpart of `filterSdlEvent` for Windows messages: an open inspector is asked first, then
// the function keys. It does not consult `isHostHotkey`.
bool Application::filterWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (developerMode && stages != nullptr && state != nullptr) {
        bool consumed = false;
        underInspectorLockUnlessDialog(*stages, [&] {
            consumed = stages->hasInspector() && stages->inspectorConsumesMessage(message, wParam, lParam);
        });
        if (consumed) {
            return true;
        }
    }
    constexpr uint32_t KeyDown = 0x0100;
    if (message != KeyDown || wParam < 0x70 || wParam > 0x73) {
        return false;
    }
    // The virtual key codes 0x70 to 0x73 (F1 to F4) map to kinds 0 to 3, so 0x72 gives kind 2. The
    // message counts as taken even when `toggleInspector` declines, for instance with developer
    // mode off.
    toggleInspector(uint32_t(wParam - 0x70));
    return true;
}

// Returns true only if the file was opened and written. Unlike the constructor, it reports a
// folder it cannot create by returning false instead of throwing, so display list processing can
// call it without handling exceptions for that case.
bool Application::saveConfiguration() {
    if (!appConfig.useConfigurationFile || paths.dataPath.empty()) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(paths.dataPath, error)) {
        std::filesystem::create_directories(paths.dataPath, error);
        if (error) {
            return false;
        }
    }
    // Opening truncates the old file at once, so the previous contents are gone even if the write
    // that follows fails.
    std::ofstream file(paths.userConfigPath, std::ios::trunc);
    if (!file.is_open()) {
        return false;
    }
    return userConfig.write(file);
}

} // namespace Zaph
