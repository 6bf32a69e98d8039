// The renderer's root object: owns every renderer object, holds the three configurations, brings
// the renderer up on a graphics API with its fallbacks, tears it down, and is its window's
// listener for the developer inspector's input.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "renderer/app/application_window.h"
#include "renderer/app/frame_stages.h"
#include "renderer/app/inspector_part.h"
#include "renderer/app/shared_resources.h"
#include "renderer/core/application_paths.h"
#include "renderer/core/profiling_timer.h"
#include "renderer/core/renderer_configuration.h"
#include "renderer/core/user_configuration.h"
#include "rhi/render_interface.h"
#include "rhi/render_interface_factory.h"

namespace Zaph {

class BufferUploader;
class DisplayListProcessor;
class RasterShaderCache;
class RenderWorker;
class ShaderLibrary;
class State;

// What the host hands the renderer of the console: the window, the interface memory and
// registers, and the VI registers the screen update reads.
struct CoreRecord {
    void *windowHandle = nullptr;
    uint8_t *romHeader = nullptr;
    uint8_t *rdram = nullptr;
    size_t rdramSize = 0;
    uint8_t *dmem = nullptr;
    uint8_t *imem = nullptr;
    // MI interrupt, then the RDP command registers: start, end, current, status, clock, buffer
    // busy, pipe busy, TMEM.
    uint32_t *interfaceRegisters[9] = {};
    const uint32_t *viRegisters[14] = {};
    std::function<void()> checkInterrupts;
};

struct ApplicationConfiguration {
    std::filesystem::path appId = "zaph";
    std::filesystem::path dataPath;
    bool useDataFolder = true;
    bool useConfigurationFile = true;
};

// The device workarounds of set-up for one device on one API.
struct DeviceWorkaround {
    bool hardwareResolveOff = false;
    bool fallBackToVulkan = false;
};
DeviceWorkaround deviceWorkaroundFor(const tarnel::RenderDeviceDescription &description,
                                     const tarnel::RenderDeviceCapabilities &capabilities,
                                     UserConfiguration::GraphicsAPI chosenAPI, const UserConfiguration &config);

// The keys the host's hotkeys own: 5, 7, Escape, F1, F2, F5, F7 to F11 and keypad 7, and F3
// unless the inspector is open. The renderer neither acts on nor consumes them.
bool isHostHotkey(const SDL_Event *event, bool inspectorOpen);

class Application : public ApplicationWindow::Listener {
public:
    enum class SetupResult : uint32_t { Ok = 0, LibrariesMissing = 1, ApiUnsupported = 2, ApiFailed = 3, NoDevice = 4 };
    using InterfaceCreator = std::function<std::unique_ptr<tarnel::RenderInterface>(tarnel::RenderBackend)>;

    CoreRecord core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenAPI = UserConfiguration::GraphicsAPI::Automatic;
    std::atomic<bool> inspectorOpened{false};
    ApplicationPaths paths;

    std::unique_ptr<DisplayListProcessor> processor;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<tarnel::RenderDevice> device;
    std::unique_ptr<tarnel::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::unique_ptr<BufferUploader> bufferUploaders[6];
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    // The optional inspector, made with the application from the installed parts; the stages
    // link it at each set-up (it outlives them).
    std::unique_ptr<InspectorPart> inspector;
    std::unique_ptr<FrameStages> stages;
    std::unique_ptr<SharedResources> sharedResources;
    std::unique_ptr<tarnel::RenderInterface> renderInterface;

    uint32_t threadCount = 1;
    // Workers of the texture cache's streaming: a quarter of the threads, at least one.
    uint32_t textureStreamWorkerCount() const { return threadCount / 4 > 1 ? threadCount / 4 : 1; }
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};

    // Set-up's decisions, read by the stages.
    bool usesHDR = false;
    bool usesHardwareResolve = false;
    tarnel::RenderMultisampling multisampling;

    // How set-up makes a render interface (the back ends by default; tests give fakes).
    InterfaceCreator interfaceCreator = tarnel::CreateRenderInterface;
    // What set-up resolves the graphics API against (this process and build; tests give others).
    GraphicsAPIPlatform apiPlatform = GraphicsAPIPlatform::current();

    // Raises a file-system error when the data folder cannot be made. `hardwareThreads` stands
    // for what the system reports (negative: ask the system: the processors the process may run on).
    Application(const CoreRecord &core, const ApplicationConfiguration &appConfig, int hardwareThreads = -1);
    ~Application() override;
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    SetupResult setup(uint32_t threadId);
    virtual void end();
    virtual void processDisplayLists(uint8_t *memory, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE);
    // A graphics task's display list at `data`: the RSP starts afresh, the task's microcode (text
    // and data addresses) is loaded keeping the interpreter's state, the workload takes the game's
    // source rate (Hz) and the list runs as a task's.
    void processDisplayList(uint32_t ucode, uint32_t ucodeData, uint32_t data, uint32_t sourceRate);
    // A workload that only fills the 320 x 240 16-bit framebuffer at `address`, flushed at once;
    // returns the interpreter's time for it in milliseconds (0 before set-up).
    double sendDummyWorkload(uint32_t address);
    // A word of the guest memory the interpreter reads (0 before set-up and outside it).
    uint32_t guestWord(uint32_t offset) const;
    virtual void updateScreen();
    virtual void updateUserConfig(bool discardFramebuffers);
    virtual void updateEmulatorConfig();
    virtual void updateMultisampling();
    virtual void setFullScreen(bool fullScreen);
    virtual void toggleInspector(uint32_t kind);
    virtual bool isInspectorOpen();
    bool saveConfiguration();

    // Developer mode is read and written atomically (event filters and the UI thread); the user
    // configuration's copy follows it at each hand-over.
    void setDeveloperMode(bool on) { developerMode = on; }
    bool getDeveloperMode() const { return developerMode; }

    bool wantsEvents() override { return developerMode; }
    bool filterSdlEvent(SDL_Event *event) override;
    bool filterWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;

private:
    SetupResult createDevice();
    void releaseObjects();

    std::atomic<bool> developerMode{false};
    bool initHookCalled = false;
};

} // namespace Zaph
