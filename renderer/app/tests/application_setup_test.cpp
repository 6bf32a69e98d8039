// Set-up of the renderer application over fake interfaces and devices: the fallback messages,
// the device workarounds, Metal, the MSAA check, thread counts, a failing swap chain and the
// order in which a partial set-up is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "platform/thread.h"
#include "renderer/app/application.h"
#include "renderer/app/pipeline_stages.h"
#include "renderer/core/raster_shader_cache.h"
#include "renderer/core/render_hooks.h"
#include "renderer/dl/state.h"
#include "renderer/pipeline/frames_on_screen.h"
#include "renderer/pipeline/workload_queue.h"
#include "renderer/textures/texture_cache.h"
#include "rhi/testing/recording_device.h"

namespace {

using UC = Zaph::UserConfiguration;
using Result = Zaph::Application::SetupResult;

// The log that the destructors of the fake swap chain, device and interface append to, so a test
// can check the order of release. It lives as long as the program and collects from test after
// test, so a test clears it just before the release it looks at.
std::vector<std::string> &lifecycle() {
    static std::vector<std::string> events;
    return events;
}

// A swap chain with a size and a lifetime but no images. It keeps the description it was made
// from, so a test can read back what set-up asked for, and its fixed height of 720 is what the
// shared record holds after set-up.
class FakeSwapChain : public tarnel::RenderSwapChain {
public:
    explicit FakeSwapChain(const tarnel::RenderSwapChainDesc &d) : desc(d) {}
    ~FakeSwapChain() override { lifecycle().push_back("swap chain-"); }
    bool present(uint32_t, tarnel::RenderCommandSemaphore **, uint32_t) override { return true; }
    void wait() override {}
    bool resize() override { return true; }
    bool needsResize() const override { return false; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    uint32_t getWidth() const override { return 1280; }
    uint32_t getHeight() const override { return 720; }
    tarnel::RenderTexture *getTexture(uint32_t) override { return nullptr; }
    // Echoes the count asked for rather than a fixed one; the display buffering test reads
    // set-up's choice through it.
    uint32_t getTextureCount() const override { return desc.textureCount; }
    // No image is ever acquired, which fits getTexture having none to give.
    bool acquireTexture(tarnel::RenderCommandSemaphore *, uint32_t *) override { return false; }
    tarnel::RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override { return false; }
    uint32_t getRefreshRate() const override { return 60; }
    tarnel::RenderSwapChainDesc desc;
};

// What a fake back end reports and where it fails. The interface and the device each take a copy,
// so a test must fill the script in before set-up; later edits do not reach objects already made.
struct DeviceScript {
    std::string name = "Fake GPU";
    // Not one of the vendors the workaround table treats specially (0x10DE, 0x1002, 0x8086), so a
    // device left at its defaults sets off no workaround.
    uint32_t vendor = 0x10005;
    uint64_t driver = 1;
    // One and four samples: a request for MSAA4X is kept, while MSAA8X has no bit here and becomes
    // None. A test that needs two samples has to add that bit.
    uint32_t sampleCounts = tarnel::RenderSampleCount::COUNT_1 | tarnel::RenderSampleCount::COUNT_4;
    bool preferHDR = false;
    bool sampleLocations = false;
    // The interface is still made but gives no device. That separates NoDevice from ApiFailed,
    // which a null script produces by making no interface at all.
    bool noDevice = false;
    bool failSwapChain = false;
};

// Wraps the recording device's queue and forwards command lists and fences to it. Swap chain
// creation alone is replaced, to give the fake chain or to fail on request.
class FakeQueue : public tarnel::RenderCommandQueue {
public:
    FakeQueue(std::unique_ptr<tarnel::RenderCommandQueue> inner, bool fail) : inner(std::move(inner)), fail(fail) {}
    std::unique_ptr<tarnel::RenderCommandList> createCommandList() override { return inner->createCommandList(); }
    std::unique_ptr<tarnel::RenderSwapChain> createSwapChain(const tarnel::RenderSwapChainDesc &desc) override {
        // The null makes set-up end with ApiFailed at a point where the interface and the device
        // already exist, which is the partial set-up the release tests need.
        if (fail) return nullptr;
        return std::make_unique<FakeSwapChain>(desc);
    }
    void executeCommandLists(const tarnel::RenderCommandList *const *l, uint32_t n, tarnel::RenderCommandSemaphore *const *w,
                             uint32_t wn, tarnel::RenderCommandSemaphore *const *s, uint32_t sn,
                             tarnel::RenderCommandFence *f) override {
        inner->executeCommandLists(l, n, w, wn, s, sn, f);
    }
    void waitForCommandFence(tarnel::RenderCommandFence *f) override { inner->waitForCommandFence(f); }
    std::unique_ptr<tarnel::RenderCommandQueue> inner;
    bool fail;
};

// A recording device that answers with the script's description and capabilities, takes turns in
// its creation calls and logs its own destruction. Each creation override locks and then calls the
// base's version by its qualified name.
class FakeDevice : public tarnel::testing::RecordingDevice {
public:
    // The sample counts go to the base's constructor; the rest is copied into the members below,
    // which getDescription and getCapabilities return by reference and which must therefore live
    // as long as the device.
    explicit FakeDevice(const DeviceScript &s) : RecordingDevice(s.sampleCounts), script(s) {
        description.name = s.name;
        description.vendor = s.vendor;
        description.driverVersion = s.driver;
        capabilities.preferHDR = s.preferHDR;
        capabilities.sampleLocations = s.sampleLocations;
    }
    ~FakeDevice() override { lifecycle().push_back("device-"); }
    const tarnel::RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const tarnel::RenderDeviceDescription &getDescription() const override { return description; }
    std::unique_ptr<tarnel::RenderCommandQueue> createCommandQueue(tarnel::RenderCommandListType type) override {
        std::lock_guard lock(mutex);
        // The swap chain failure is handed on here, since it is the queue and not the device that
        // makes swap chains.
        return std::make_unique<FakeQueue>(RecordingDevice::createCommandQueue(type), script.failSwapChain);
    }
    // The recording device keeps one log; the shader cache's build threads and the uploaders
    // create objects at once, so every creation here takes turns.
    std::unique_ptr<tarnel::RenderPipeline> createGraphicsPipeline(const tarnel::RenderGraphicsPipelineDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createGraphicsPipeline(d);
    }
    std::unique_ptr<tarnel::RenderPipeline> createComputePipeline(const tarnel::RenderComputePipelineDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createComputePipeline(d);
    }
    std::unique_ptr<tarnel::RenderShader> createShader(const void *data, uint64_t size, const char *entry,
                                                       tarnel::RenderShaderFormat format) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createShader(data, size, entry, format);
    }
    std::unique_ptr<tarnel::RenderPipelineLayout> createPipelineLayout(const tarnel::RenderPipelineLayoutDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createPipelineLayout(d);
    }
    std::unique_ptr<tarnel::RenderDescriptorSet> createDescriptorSet(const tarnel::RenderDescriptorSetDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createDescriptorSet(d);
    }
    std::unique_ptr<tarnel::RenderBuffer> createBuffer(const tarnel::RenderBufferDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createBuffer(d);
    }
    std::unique_ptr<tarnel::RenderTexture> createTexture(const tarnel::RenderTextureDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createTexture(d);
    }
    std::unique_ptr<tarnel::RenderSampler> createSampler(const tarnel::RenderSamplerDesc &d) override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createSampler(d);
    }
    std::unique_ptr<tarnel::RenderCommandFence> createCommandFence() override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createCommandFence();
    }
    std::unique_ptr<tarnel::RenderCommandSemaphore> createCommandSemaphore() override {
        std::lock_guard lock(mutex);
        return RecordingDevice::createCommandSemaphore();
    }
    // Shared by all the creation overrides and not recursive. While holding it, an override must
    // not call another override of this class, or the thread would lock it a second time and hang;
    // calling the base's function by qualified name avoids that.
    std::mutex mutex;
    DeviceScript script;
    tarnel::RenderDeviceDescription description;
    tarnel::RenderDeviceCapabilities capabilities;
};

// Makes fake devices from its own copy of the script and logs its destruction. The device name
// asked for is ignored, so a test cannot tell devices apart by request, just by the name in the
// script.
class FakeInterface : public tarnel::testing::RecordingInterface {
public:
    explicit FakeInterface(const DeviceScript &s) : script(s) {}
    ~FakeInterface() override { lifecycle().push_back("interface-"); }
    std::unique_ptr<tarnel::RenderDevice> createDevice(const std::string &) override {
        if (script.noDevice) return nullptr;
        return std::make_unique<FakeDevice>(script);
    }
    DeviceScript script;
};

// Which back ends exist and what their devices are; a missing script makes no interface.
struct Backends {
    // Null means the back end does not exist: the creator then returns no interface, as on a
    // machine without that API.
    std::unique_ptr<DeviceScript> d3d12;
    std::unique_ptr<DeviceScript> vulkan;
    // The back ends in the order they were tried, failed attempts included.
    std::vector<std::string> created;
};

// A Windows build with DXIL outside Wine: Direct3D 12 can draw, so "Automatic" tries it first.
Zaph::GraphicsAPIPlatform drawingD3D12() {
    // Both flags are needed for Direct3D 12 to be tried: a platform that has it but holds no DXIL
    // goes to Vulkan, as the rows of WhereD3D12CannotDrawEverySettingStartsVulkan show.
    Zaph::GraphicsAPIPlatform platform;
    platform.hasD3D12 = true;
    platform.holdsDXIL = true;
    return platform;
}

// Builds an application over the fakes without setting it up, so that a test can still change
// userConfig. The creator keeps a reference to the backends, so they must outlive the application;
// the tests declare them first. A thread count of -1 leaves the application to count the
// processors itself, and 0 or more replaces that count.
std::unique_ptr<Zaph::Application> makeApplication(Backends &backends, int hardwareThreads = -1,
                                                   const Zaph::GraphicsAPIPlatform &platform = drawingD3D12()) {
    Zaph::CoreRecord core;
    // The core record holds plain pointers into this memory, so it is static and outlives each
    // application. It is shared by all the tests and zeroed just once, at program start, so a test
    // that relies on a register's value must set it first.
    static uint8_t ram[0x10000];
    static uint32_t registers[9];
    core.rdram = ram;
    core.rdramSize = sizeof(ram);
    for (int i = 0; i < 9; i++) core.interfaceRegisters[i] = &registers[i];
    static int windowToken;
    core.windowHandle = &windowToken;  // a host window: nothing is created
    Zaph::ApplicationConfiguration config;
    // With no data folder and no configuration file, the settings a test puts in userConfig do not
    // depend on what is on the disk. The save test turns the file back on for itself.
    config.useDataFolder = false;
    config.useConfigurationFile = false;
    auto app = std::make_unique<Zaph::Application>(core, config, hardwareThreads);
    app->apiPlatform = platform;
    // Takes the place of the real interface creation. Whatever is not D3D12 is logged and looked
    // up as Vulkan.
    app->interfaceCreator = [&backends](tarnel::RenderBackend backend) -> std::unique_ptr<tarnel::RenderInterface> {
        const bool d3d12 = backend == tarnel::RenderBackend::D3D12;
        // Logged before the script is looked up, so an attempt that yields nothing is seen too:
        // with no D3D12 script, Automatic leaves "D3D12", "Vulkan".
        backends.created.push_back(d3d12 ? "D3D12" : "Vulkan");
        const std::unique_ptr<DeviceScript> &script = d3d12 ? backends.d3d12 : backends.vulkan;
        if (script == nullptr) return nullptr;
        return std::make_unique<FakeInterface>(*script);
    };
    return app;
}

struct SetupRun {
    Result result;
    std::string err;
    std::string out;
};

// Runs set-up with both output streams captured and gives back the result with the text. Set-up
// has returned before the text is collected, and both captures are ended here, so the next call
// can start them again.
SetupRun setUp(Zaph::Application &app) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Result result = app.setup(0);
    SetupRun run{result, testing::internal::GetCapturedStderr(), testing::internal::GetCapturedStdout()};
    return run;
}

// Basic stages whose slot holds an inspector that records the host-window messages it is given
// and consumes one kind of them.
struct MessageStages : Zaph::BasicFrameStages {
    // Static because the application makes the stages through the installed maker and the test
    // does not hold the object. The values therefore outlast an application, and the test resets
    // them before use.
    static inline std::vector<uint32_t> seen;
    static inline uint32_t consumed = 0;
    bool hasInspector() override { return true; }
    bool inspectorConsumesMessage(uint32_t message, uint64_t, int64_t) override {
        seen.push_back(message);
        return message == consumed;
    }
};

// Sends the same kinds of message with developer mode off and then on, and checks both who saw
// them and the return value, which is true when the inspector or a hotkey took the message.
TEST(Events, HostWindowMessagesReachTheInspectorInDeveloperModeBeforeTheHotkeys) {
    // The installed parts belong to the whole process and are used when the application makes its
    // stages, so they go in before it is built. The empty set at the end of the test gives later
    // tests the default stages again.
    Zaph::installApplicationParts(
        {[]() -> std::unique_ptr<Zaph::FrameStages> { return std::make_unique<MessageStages>(); }});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    ASSERT_NE(app->state, nullptr);
    // The Win32 values of WM_KEYDOWN, WM_CHAR and VK_F2, written out so the test needs no Windows
    // header.
    constexpr uint32_t KeyDown = 0x0100, Char = 0x0102, F2 = 0x71;
    MessageStages::seen.clear();
    MessageStages::consumed = Char;
    // Without developer mode the inspector hears nothing; the hotkeys still work.
    app->setDeveloperMode(false);
    EXPECT_FALSE(app->filterWindowMessage(Char, 'a', 0));
    // F2 flips debug toggle 1. The toggle goes on here and off again at the second press below,
    // which shows that a key the inspector saw but left alone still reaches the hotkeys.
    EXPECT_TRUE(app->filterWindowMessage(KeyDown, F2, 0));
    EXPECT_TRUE(app->stages->debugToggle(1));
    EXPECT_TRUE(MessageStages::seen.empty());
    // With it the inspector sees each message first; what it leaves goes on to the hotkeys.
    app->setDeveloperMode(true);
    EXPECT_TRUE(app->filterWindowMessage(Char, 'a', 0));
    EXPECT_TRUE(app->filterWindowMessage(KeyDown, F2, 0));
    EXPECT_FALSE(app->stages->debugToggle(1));
    EXPECT_FALSE(app->filterWindowMessage(KeyDown, 'A', 0));
    // Three messages were sent in developer mode: the character, F2 and the letter key. The last
    // two are both key-down messages, hence the repeated entry; the consumed character is recorded
    // as well.
    EXPECT_EQ(MessageStages::seen, (std::vector<uint32_t>{Char, KeyDown, KeyDown}));
    app->end();
    Zaph::installApplicationParts({});
}

// The default platform can draw with D3D12 but there is no script for it, so Automatic prints the
// fallback line to the error stream and goes on to Vulkan. The device's details go to standard
// output, with vendor and driver in hexadecimal without leading zeros.
TEST(Setup, AutomaticFallsBackFromD3D12ToVulkan) {
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    const SetupRun run = setUp(*app);
    EXPECT_EQ(run.result, Result::Ok);
    EXPECT_EQ(app->chosenAPI, UC::GraphicsAPI::Vulkan);
    EXPECT_EQ(backends.created, (std::vector<std::string>{"D3D12", "Vulkan"}));
    EXPECT_NE(run.err.find("Unable to initialize a D3D12 device. Falling back to Vulkan.\n"), std::string::npos);
    EXPECT_NE(run.out.find("Device Name: Fake GPU\nDevice Vendor: 0x10005\nDriver Version: 0x1\n"), std::string::npos);
    app->end();
}

// An API named in the configuration gets no replacement when it fails. A working Vulkan script is
// present in each row, so an unwanted fallback would succeed and show up both in the result and in
// the list of attempts.
TEST(Setup, ExplicitApiIsTriedOnce) {
    struct Row {
        UC::GraphicsAPI api;
        bool d3d12Interface;
        Result result;
        const char *line;
    };
    // The two D3D12 rows differ in how far set-up gets: no interface gives ApiFailed, an interface
    // without a device gives NoDevice. Metal and the out-of-range value 7 are both ApiUnsupported
    // but print different lines.
    const Row rows[] = {
        {UC::GraphicsAPI::D3D12, false, Result::ApiFailed, "Unable to initialize graphics API.\n"},
        {UC::GraphicsAPI::D3D12, true, Result::NoDevice, "Unable to find compatible graphics device.\n"},
        {UC::GraphicsAPI::Metal, false, Result::ApiUnsupported,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {UC::GraphicsAPI(7), false, Result::ApiUnsupported, "Unknown Graphics API specified in configuration.\n"},
    };
    for (const Row &row : rows) {
        Backends backends;
        if (row.d3d12Interface) {
            backends.d3d12 = std::make_unique<DeviceScript>();
            backends.d3d12->noDevice = true;
        }
        backends.vulkan = std::make_unique<DeviceScript>();
        auto app = makeApplication(backends);
        app->userConfig.graphicsAPI = row.api;
        const SetupRun run = setUp(*app);
        EXPECT_EQ(run.result, row.result) << row.line;
        // The whole text is compared, not searched, so an extra line such as a fallback notice
        // fails the row.
        EXPECT_EQ(run.err, row.line);
        EXPECT_EQ(std::count(backends.created.begin(), backends.created.end(), "Vulkan"), 0) << row.line;
    }
}

// Both attempts fail, each at its own stage: D3D12 has no interface and Vulkan has no device. The
// result comes from the last attempt, and the fallback line is printed before the final one.
TEST(Setup, AutomaticWithNoDeviceAnywhere) {
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    backends.vulkan->noDevice = true;
    auto app = makeApplication(backends);
    const SetupRun run = setUp(*app);
    EXPECT_EQ(run.result, Result::NoDevice);
    EXPECT_EQ(run.err, "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"
                       "Unable to find compatible graphics device.\n");
}

// The back ends set-up tries for each setting where Direct3D 12 cannot draw (both back ends
// make devices), and the line it prints: Vulkan only, "D3D12" with the reason.
TEST(Setup, WhereD3D12CannotDrawEverySettingStartsVulkan) {
    const char *noDXIL =
        "The graphics API is set to D3D12, but this build holds no Direct3D 12 shaders (DXIL): using Vulkan instead.\n";
    const char *noD3D12 = "The graphics API is set to D3D12, but this platform has no Direct3D 12: using Vulkan instead.\n";
    struct Row {
        bool wine, d3d12;
        UC::GraphicsAPI setting;
        const char *line;
    };
    // The printed reason follows the platform: an explicit D3D12 setting gives noD3D12 where the
    // platform lacks it and noDXIL where it has it, under Wine or not. Automatic and Vulkan print
    // nothing, as the user did not ask for what was skipped.
    const Row rows[] = {
        {false, false, UC::GraphicsAPI::Automatic, ""}, {false, false, UC::GraphicsAPI::D3D12, noD3D12},
        {false, false, UC::GraphicsAPI::Vulkan, ""},    {false, true, UC::GraphicsAPI::Automatic, ""},
        {false, true, UC::GraphicsAPI::D3D12, noDXIL},  {true, true, UC::GraphicsAPI::Automatic, ""},
        {true, true, UC::GraphicsAPI::D3D12, noDXIL},
    };
    for (const Row &row : rows) {
        // holdsDXIL keeps its default in each row; that is what keeps Direct3D 12 from drawing
        // even where hasD3D12 is true.
        Zaph::GraphicsAPIPlatform platform;
        platform.runsUnderWine = row.wine;
        platform.hasD3D12 = row.d3d12;
        Backends backends;
        // A working D3D12 device is on offer, so the list of attempts holding just "Vulkan" shows
        // that the platform check, and not a failed creation, ruled it out.
        backends.d3d12 = std::make_unique<DeviceScript>();
        backends.vulkan = std::make_unique<DeviceScript>();
        auto app = makeApplication(backends, -1, platform);
        app->userConfig.graphicsAPI = row.setting;
        const SetupRun run = setUp(*app);
        const std::string what = std::to_string(uint32_t(row.setting)) + (row.wine ? " wine" : "") + (row.d3d12 ? " d3d12" : "");
        EXPECT_EQ(run.result, Result::Ok) << what;
        EXPECT_EQ(app->chosenAPI, UC::GraphicsAPI::Vulkan) << what;
        EXPECT_EQ(backends.created, (std::vector<std::string>{"Vulkan"})) << what;
        // (The shader compiler's own line, printed once, is not part of it.)
        std::string err = run.err;
        const std::string compilerLine = "No shader compiler library is present: HLSL shaders cannot be compiled.\n";
        if (err.find(compilerLine) != std::string::npos) err.erase(err.find(compilerLine), compilerLine.size());
        EXPECT_EQ(err, row.line) << what;
        app->end();
    }
    // With no Vulkan device "Automatic" tries no Direct3D 12 that cannot draw.
    Backends backends;
    // The same check from the other side: D3D12 would give a device and Vulkan does not, yet
    // set-up ends with NoDevice and no fallback line.
    backends.d3d12 = std::make_unique<DeviceScript>();
    backends.vulkan = std::make_unique<DeviceScript>();
    backends.vulkan->noDevice = true;
    auto app = makeApplication(backends, -1, Zaph::GraphicsAPIPlatform{});
    const SetupRun run = setUp(*app);
    EXPECT_EQ(run.result, Result::NoDevice);
    EXPECT_EQ(backends.created, (std::vector<std::string>{"Vulkan"}));
    EXPECT_EQ(run.err, "Unable to find compatible graphics device.\n");
}

// Checks the workaround rules as a plain function, without an application. Each row is asked
// twice, once as if D3D12 had been chosen and once for Vulkan.
TEST(Workarounds, VendorCasesAndTheCasesThatStay) {
    struct Row {
        const char *what;
        uint32_t vendor;
        uint64_t driver;
        std::string name;
        UC::GraphicsAPI configured;
        UC::InternalColorFormat color;
        UC::HardwareResolve resolve;
        bool preferHDR;
        bool resolveOff;
        bool fallBack;
    };
    const auto Auto = UC::GraphicsAPI::Automatic;
    const auto D3D = UC::GraphicsAPI::D3D12;
    const auto CAuto = UC::InternalColorFormat::Automatic;
    const auto CStd = UC::InternalColorFormat::Standard;
    const auto RAuto = UC::HardwareResolve::Automatic;
    const auto ROn = UC::HardwareResolve::Enabled;
    // The last three columns are the HDR preference, then the two expected answers: resolve off
    // and fall back. Rows come in pairs around a driver limit. For vendor 0x10DE, a driver ending
    // in 19BE with automatic resolve turns resolve off, and one lower, 19BD, does not. For 0x8086,
    // ending in 0843 falls back and 0844 does not. The RX 7 fallback needs the HDR preference, an
    // automatic colour format and an automatic API together; the rows drop the colour or the HDR
    // condition.
    const Row rows[] = {
        {"nvidia new, resolve automatic", 0x10DE, 0x00200000000F19BEULL, "GeForce", D3D, CAuto, RAuto, false, true, false},
        {"nvidia new, resolve enabled", 0x10DE, 0x00200000000F19BEULL, "GeForce", D3D, CAuto, ROn, false, false, false},
        {"nvidia just older", 0x10DE, 0x00200000000F19BDULL, "GeForce", D3D, CAuto, RAuto, false, false, false},
        {"nvidia old, automatic", 0x10DE, 0x001E0000000E1D5AULL, "GeForce", Auto, CAuto, RAuto, false, false, true},
        {"nvidia old, explicit", 0x10DE, 0x001E0000000E1D5AULL, "GeForce", D3D, CAuto, RAuto, false, false, false},
        {"amd old", 0x1002, 0x001800142B080004ULL, "Radeon", D3D, CAuto, RAuto, false, false, true},
        {"amd rx 7 hdr automatic", 0x1002, 0x001800142B080005ULL, "AMD Radeon(TM) RX 7900", Auto, CAuto, RAuto, true, false, true},
        {"amd rx 7 standard colour", 0x1002, 0x001800142B080005ULL, "AMD Radeon(TM) RX 7900", Auto, CStd, RAuto, true, false, false},
        {"amd rx 7 without hdr", 0x1002, 0x001800142B080005ULL, "AMD Radeon RX 7600", Auto, CAuto, RAuto, false, false, false},
        {"intel old", 0x8086, 0x001F000000650843ULL, "Arc", D3D, CAuto, RAuto, false, false, true},
        {"intel new", 0x8086, 0x001F000000650844ULL, "Arc", D3D, CAuto, RAuto, false, false, false},
        {"other vendor", 0x10005, 0, "llvmpipe", Auto, CAuto, RAuto, true, false, false},
    };
    for (const Row &row : rows) {
        tarnel::RenderDeviceDescription description;
        description.vendor = row.vendor;
        description.driverVersion = row.driver;
        description.name = row.name;
        tarnel::RenderDeviceCapabilities caps;
        caps.preferHDR = row.preferHDR;
        UC config;
        config.graphicsAPI = row.configured;
        config.internalColorFormat = row.color;
        config.hardwareResolve = row.resolve;
        // The chosen API and the configured one are separate inputs. Vendor 0x10DE with the oldest
        // driver falls back when the setting was Automatic but stays when D3D12 was asked for,
        // while the old drivers of 0x1002 and 0x8086 fall back even then.
        const Zaph::DeviceWorkaround w = Zaph::deviceWorkaroundFor(description, caps, UC::GraphicsAPI::D3D12, config);
        EXPECT_EQ(w.hardwareResolveOff, row.resolveOff) << row.what;
        EXPECT_EQ(w.fallBackToVulkan, row.fallBack) << row.what;
        // The rules concern D3D12 alone, so the same device and settings must give neither answer
        // on Vulkan, whatever the row expects above.
        const Zaph::DeviceWorkaround onVulkan = Zaph::deviceWorkaroundFor(description, caps, UC::GraphicsAPI::Vulkan, config);
        EXPECT_FALSE(onVulkan.fallBackToVulkan || onVulkan.hardwareResolveOff) << row.what;
    }
}

// The full path through set-up for a rule that overrides an explicit setting. The D3D12 device is
// created first, since its vendor and driver are what the rule reads, and is then replaced by the
// Vulkan one.
TEST(Setup, IntelWorkaroundFallsBackEvenWithD3D12Configured) {
    Backends backends;
    backends.d3d12 = std::make_unique<DeviceScript>();
    backends.d3d12->vendor = 0x8086;
    backends.d3d12->driver = 0x001F000000650843ULL;
    backends.vulkan = std::make_unique<DeviceScript>();
    backends.vulkan->name = "Vulkan GPU";
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::D3D12;
    const SetupRun run = setUp(*app);
    EXPECT_EQ(run.result, Result::Ok);
    EXPECT_EQ(app->chosenAPI, UC::GraphicsAPI::Vulkan);
    EXPECT_NE(run.out.find("Falling back to Vulkan due to device workaround.\n"), std::string::npos);
    // The two scripts carry different names, so this shows that the device itself was exchanged
    // and not just the recorded API.
    EXPECT_EQ(app->device->getDescription().name, "Vulkan GPU");
    app->end();
}

// Once a workaround has sent set-up to Vulkan, it does not return to the D3D12 device it had. With
// no Vulkan interface the result is ApiFailed, and with an interface but no device it is NoDevice,
// the same two endings as for a first choice.
TEST(Setup, AWorkaroundFallbackThatFindsNothing) {
    for (const bool vulkanInterface : {false, true}) {
        Backends backends;
        backends.d3d12 = std::make_unique<DeviceScript>();
        backends.d3d12->vendor = 0x1002;
        backends.d3d12->driver = 0x001800142B080004ULL;
        if (vulkanInterface) {
            backends.vulkan = std::make_unique<DeviceScript>();
            backends.vulkan->noDevice = true;
        }
        auto app = makeApplication(backends);
        app->userConfig.graphicsAPI = UC::GraphicsAPI::D3D12;
        const SetupRun run = setUp(*app);
        EXPECT_NE(run.out.find("Falling back to Vulkan due to device workaround.\n"), std::string::npos);
        EXPECT_EQ(run.result, vulkanInterface ? Result::NoDevice : Result::ApiFailed);
        EXPECT_EQ(run.err, vulkanInterface ? "Unable to find compatible graphics device.\n" : "Unable to initialize graphics API.\n");
    }
}

// The check writes its answer back into userConfig, so later readers see the level in use. With
// the default counts of one and four samples, MSAA8X turns into None rather than dropping to the
// nearest level, and MSAA4X stays.
TEST(Setup, MsaaTheDeviceCannotDoBecomesNone) {
    for (const auto &[level, expected] : {std::pair{UC::Antialiasing::MSAA8X, UC::Antialiasing::None},
                                         std::pair{UC::Antialiasing::MSAA4X, UC::Antialiasing::MSAA4X}}) {
        Backends backends;
        backends.vulkan = std::make_unique<DeviceScript>();
        auto app = makeApplication(backends);
        app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
        app->userConfig.antialiasing = level;
        EXPECT_EQ(setUp(*app).result, Result::Ok);
        EXPECT_EQ(app->userConfig.antialiasing, expected);
        app->end();
    }
}

TEST(Setup, SwapChainTexturesFollowDisplayBuffering) {
    // The pairs are the buffering setting and the texture count it must lead to: 1 asks for three
    // textures and 0 for two.
    for (const auto &[buffering, textures] : {std::pair{1u, 3u}, std::pair{0u, 2u}}) {
        Backends backends;
        backends.vulkan = std::make_unique<DeviceScript>();
        auto app = makeApplication(backends);
        app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
        app->userConfig.displayBuffering = buffering;
        ASSERT_EQ(setUp(*app).result, Result::Ok);
        EXPECT_EQ(app->swapChain->getTextureCount(), textures);
        EXPECT_EQ(app->sharedResources->swapChainHeight, 720u);
        app->end();
    }
}

// The thread counts are fixed when the application is built, so no set-up is needed and the
// backends stay empty. Zero is raised to one; otherwise the pools sized from it could end up with
// no thread to do their work. Eight hardware threads give two texture stream workers.
TEST(Setup, ZeroHardwareThreadsGiveOneOfEach) {
    Backends backends;
    auto app = makeApplication(backends, 0);
    EXPECT_EQ(app->threadCount, 1u);
    EXPECT_EQ(Zaph::RasterShaderCache::compileThreadCountFor(app->threadCount), 1u);
    EXPECT_EQ(Zaph::RasterShaderCache::buildThreadCountFor(app->threadCount), 1u);
    EXPECT_EQ(app->textureStreamWorkerCount(), 1u);
    auto eight = makeApplication(backends, 8);
    EXPECT_EQ(eight->textureStreamWorkerCount(), 2u);
}

// Started under `taskset -c 0`, the program sizes its threads for the one processor it may run on.
TEST(Setup, ThreadsAreSizedByTheProcessorsTheProcessMayRunOn) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    // The first processor this process may use, which need not be number 0 when the test itself
    // runs under a restricted set. Asking for one outside the set would fail.
    int first = 0;
    while (!CPU_ISSET(first, &own)) ++first;
    // Held in a thread of its own, so the test's other threads keep their processors.
    uint32_t threads = 0;
    std::thread held([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // Process id 0 means the calling thread. If this fails, the assertion returns from the
        // lambda alone; threads then stays 0 and the check after the join fails too.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        Backends backends;
        // The application must be built inside the held thread, as the count is taken from the
        // processors allowed to the thread that builds it. It is a temporary, gone at the end of
        // this statement and so before the backends it refers to.
        threads = makeApplication(backends)->threadCount;
    });
    held.join();
    EXPECT_EQ(threads, 1u);
}

TEST(Setup, AFailingSwapChainReleasesTheInterfaceLast) {
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    backends.vulkan->failSwapChain = true;
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    const SetupRun run = setUp(*app);
    EXPECT_EQ(run.result, Result::ApiFailed);
    EXPECT_EQ(run.err, "Unable to create the swap chain.\n");
    // Cleared after set-up has failed, so the two entries expected below come from destroying the
    // application: the failed set-up leaves the device and interface alive, and the device must go
    // before the interface that made it. No swap chain entry appears because none was made.
    lifecycle().clear();
    app.reset();
    EXPECT_EQ(lifecycle(), (std::vector<std::string>{"device-", "interface-"}));
}

TEST(Setup, EndReleasesInOrderAndKeepsTheWindow) {
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    lifecycle().clear();
    app->end();
    // Each object is released before the one it was made from: the swap chain, then the device,
    // then the interface. The window and the processor outlast end, while the State is gone.
    EXPECT_EQ(lifecycle(), (std::vector<std::string>{"swap chain-", "device-", "interface-"}));
    EXPECT_NE(app->appWindow, nullptr);
    EXPECT_NE(app->processor, nullptr);
    EXPECT_EQ(app->state, nullptr);
}

// Counts kept outside the test because the hooks are plain functions with no object to keep them
// in. The test zeroes both before each pass.
int hookInits = 0, hookDeinits = 0;
void countInit(tarnel::RenderInterface *, tarnel::RenderDevice *) { hookInits++; }
void countDeinit() { hookDeinits++; }

// Init and deinit must pair up one to one on both ways out. After a good set-up, end and then the
// destructor both run, and the second must not call the hook again; after a failed swap chain the
// destructor alone has to call it.
TEST(Setup, TheUiHooksSeeTheDeviceComeAndGoOnce) {
    Zaph::setRenderHooks(countInit, nullptr, countDeinit);
    for (const bool failSwapChain : {false, true}) {
        hookInits = hookDeinits = 0;
        Backends backends;
        backends.vulkan = std::make_unique<DeviceScript>();
        backends.vulkan->failSwapChain = failSwapChain;
        auto app = makeApplication(backends);
        app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
        setUp(*app);
        EXPECT_EQ(hookInits, 1);
        if (!failSwapChain) app->end();
        app.reset();
        EXPECT_EQ(hookDeinits, 1) << failSwapChain;
    }
    // The hooks are shared by the whole process, so they are removed before other tests make
    // devices.
    Zaph::setRenderHooks(nullptr, nullptr, nullptr);
}

std::vector<std::string> rendererThreads() { return platform::thread_names("Zaph"); }

// Sets up an application with the pipeline stages and checks the links between the State, the
// queues and the shared record, then the toggles and dump requests, and finally that end leaves
// none of the renderer's threads running.
TEST(PipelineStages, LinkTheStateAndEndWithEveryThread) {
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    // The application holds its stages by their base type. A null here would mean that the
    // installed maker was not the one used.
    auto *stages = dynamic_cast<Zaph::PipelineStages *>(app->stages.get());
    ASSERT_NE(stages, nullptr);
    EXPECT_TRUE(stages->drawsFrames());
    // The frames on screen draw each display frame and own the present queue the screen update
    // fills.
    ASSERT_NE(stages->framesOnScreen(), nullptr);
    EXPECT_EQ(app->state->ports().present, stages->presentQueue());
    EXPECT_EQ(stages->framesOnScreen()->shared, app->sharedResources.get());
    // The pipeline stages fill every hook of the flush but the inspector's two.
    const Zaph::FlushLinks &links = app->state->ports().flush;
    // Each hook is listed with its name so that a mismatch says which link is wrong. The last two
    // are expected to be empty because nothing but the stages' maker was installed, with no
    // inspector part.
    const struct {
        const char *name;
        bool installed;
        bool expected;
    } hooks[] = {
        {"submitShader", bool(links.submitShader), true},
        {"queueDrawDataUploads", bool(links.queueDrawDataUploads), true},
        {"waitForBuiltinPipelines", bool(links.waitForBuiltinPipelines), true},
        {"finishTextureUploads", bool(links.finishTextureUploads), true},
        {"beginRenderToRAM", bool(links.beginRenderToRAM), true},
        {"renderPairsToRAM", bool(links.renderPairsToRAM), true},
        {"endRenderToRAM", bool(links.endRenderToRAM), true},
        {"advanceWriteCursor", bool(links.advanceWriteCursor), true},
        {"writeCursor", bool(links.writeCursor), true},
        {"matchMaterials", bool(links.matchMaterials), false},
        {"drawInspector", bool(links.drawInspector), false},
    };
    for (const auto &hook : hooks) {
        EXPECT_EQ(hook.installed, hook.expected) << hook.name;
    }
    EXPECT_EQ(app->state->ports().textures, stages->textureCache());
    // Right after set-up the State already writes into the queue's own first slot, so its first
    // workload is handed over in place.
    EXPECT_EQ(app->state->workload, &stages->workloadQueue()->slot(0));
    // The threads name themselves as they start.
    bool named = false;
    // Set-up can return before the new thread has named itself, so the name is polled for: at most
    // 2000 tries 10 ms apart, about 20 seconds, ending at the first sighting.
    for (int i = 0; i < 2000 && !named; ++i) {
        const std::vector<std::string> running = rendererThreads();
        named = std::find(running.begin(), running.end(), "Zaph Workload") != running.end();
        if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(named);

    // F4 flips replacements through the cache; dumps are requests the next display list applies.
    const bool before = stages->textureCache()->replacementsEnabled();
    app->toggleInspector(3);
    // Compared with the value read before the toggle, so the check holds whichever way
    // replacements start out.
    EXPECT_NE(stages->textureCache()->replacementsEnabled(), before);
    // Kind 2 flips whether the present thread shows RDRAM.
    EXPECT_FALSE(stages->presentQueue()->presentFromRAM());
    app->toggleInspector(2);
    EXPECT_TRUE(stages->presentQueue()->presentFromRAM());
    app->toggleInspector(2);
    EXPECT_FALSE(stages->presentQueue()->presentFromRAM());
    stages->requestTextureDump("/tmp/zaph-dump-request");
    EXPECT_TRUE(stages->textureDumpActive());
    // A request counts as active at once, but the State's folder changes at the next
    // beginDisplayList, so a dump does not start or stop in the middle of a list. Stopping below
    // works the same way.
    EXPECT_TRUE(app->state->dumpFolder.empty());
    stages->beginDisplayList();
    EXPECT_EQ(app->state->dumpFolder, "/tmp/zaph-dump-request");
    stages->requestTextureDumpStop();
    stages->beginDisplayList();
    EXPECT_TRUE(app->state->dumpFolder.empty());

    app->end();
    // Gives the threads up to ten seconds to disappear after end; on failure the message shows how
    // many are left.
    EXPECT_TRUE(platform::wait_threads_gone("Zaph", std::chrono::seconds(10))) << rendererThreads().size();
    Zaph::installApplicationParts({});
}

// The shared targets take the sample count the pipelines draw with; a change of it waits for both
// queues, and the targets are made again with the new count.
TEST(PipelineStages, TargetsTakeTheSampleCountAndAChangeMakesThemAgain) {
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    backends.vulkan->sampleLocations = true;
    // Two samples are added to the default counts because the test moves from MSAA4X to MSAA2X,
    // and a level the device lacks would become None.
    backends.vulkan->sampleCounts =
        tarnel::RenderSampleCount::COUNT_1 | tarnel::RenderSampleCount::COUNT_2 | tarnel::RenderSampleCount::COUNT_4;
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    app->userConfig.antialiasing = UC::Antialiasing::MSAA4X;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    // The manager is a member of the shared record, so this reference stays good while
    // updateMultisampling empties and reconfigures it.
    Zaph::RenderTargetManager &targets = app->sharedResources->targetManager;
    EXPECT_EQ(targets.multisampling.sampleCount, 4u);
    // Asking for a key that has no target yet makes one, with the manager's current sample count.
    // This leaves a four-sample target behind for the change below to clear away.
    EXPECT_EQ(targets.get({0x100000, 320, 2, Zaph::RenderTarget::KindColor}).multisampling.sampleCount, 4u);

    app->userConfig.antialiasing = UC::Antialiasing::MSAA2X;
    app->updateMultisampling();
    EXPECT_EQ(app->multisampling.sampleCount, 2u);
    EXPECT_EQ(targets.multisampling.sampleCount, 2u);
    // The old target has to be gone, since the same key is asked for next and a kept one would
    // come back with four samples instead of two.
    EXPECT_EQ(targets.size(), 0u);
    EXPECT_EQ(targets.get({0x100000, 320, 2, Zaph::RenderTarget::KindColor}).multisampling.sampleCount, 2u);
    EXPECT_EQ(app->state->msaaIndex, 1u);
    app->end();
    Zaph::installApplicationParts({});
}

// The workload queue reports a changed user configuration as applied after its next workload,
// and the frames on screen use the application's uploaders for the matching's velocities and the
// tile records.
TEST(PipelineStages, AWorkloadAppliesTheConfigurationThroughTheApplicationsUploaders) {
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    auto *stages = dynamic_cast<Zaph::PipelineStages *>(app->stages.get());
    ASSERT_NE(stages, nullptr);
    Zaph::FramesOnScreen *screen = stages->framesOnScreen();
    // The application owns the uploaders and the frames on screen just point at them. The
    // positions matter: 5 carries the tile records and 4 the velocities, so reordering the
    // application's list breaks this link.
    EXPECT_EQ(screen->recorder->tileUploader, app->bufferUploaders[5].get());
    EXPECT_EQ(screen->interpolation->velocityUploader(), app->bufferUploaders[4].get());
    {
        // Set-up leaves the configuration marked as changed but not yet applied. The flags are
        // shared with the workload thread, hence the lock; its scope closes before the waits
        // below, so it is not held while that thread works.
        std::lock_guard<std::mutex> lock(app->sharedResources->configMutex);
        EXPECT_TRUE(app->sharedResources->userConfigChanged);
        EXPECT_FALSE(app->sharedResources->userConfigApplied);
    }
    Zaph::WorkloadQueue &queue = *stages->workloadQueue();
    // The id is written while the slot still belongs to this thread; advancing the cursor hands
    // the slot over, and the wait below looks for this id.
    queue.writeSlot().workloadId = 1;
    queue.advanceWriteCursor();
    queue.waitForWorkloadId(1);
    // Waits for the whole queue as well as the id, so the flags are read when the workload thread
    // has nothing left to do.
    queue.waitForIdle();
    {
        std::lock_guard<std::mutex> lock(app->sharedResources->configMutex);
        EXPECT_FALSE(app->sharedResources->userConfigChanged);
        EXPECT_TRUE(app->sharedResources->userConfigApplied);
    }
    app->end();
    Zaph::installApplicationParts({});
}

// The inspector's editor asks for the user configuration to be saved; the next display list
// writes it once the workload thread took the change, and not before.
TEST(PipelineStages, AConfigurationSaveRequestIsWrittenOnceTheChangeWasApplied) {
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder. A leftover from an earlier process with the same id is removed next.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zaph-save-request-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // Undoes the setting from makeApplication. The switch and the path must both be in place
    // before set-up, which is expected to have created the file by the time the test checks for
    // it.
    app->appConfig.useConfigurationFile = true;
    app->paths.setupFromDataPath(folder);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    // Reads the setting back from the file. When the file is missing, unreadable or lacks the
    // setting, the answer is the opposite of the application's current value, so equality below
    // can come just from a value really written. With the setting now true, read starts as false
    // and turns true if the file says so.
    auto written = [&] {
        std::ifstream file(app->paths.userConfigPath);
        UC read;
        read.threePointFiltering = !app->userConfig.threePointFiltering;
        return file.is_open() && read.read(file) ? read.threePointFiltering : !app->userConfig.threePointFiltering;
    };
    ASSERT_TRUE(std::filesystem::exists(app->paths.userConfigPath));
    app->userConfig.threePointFiltering = !app->userConfig.threePointFiltering;
    Zaph::State &state = *app->state;
    // Stands in for the editor's request. The setting was flipped in memory alone, so the file
    // still holds the old value and the two now differ.
    state.userConfigChanged = true;
    {
        std::lock_guard<std::mutex> lock(app->sharedResources->configMutex);
        // Set by hand so the test decides when the change counts as taken, without having to run a
        // workload.
        app->sharedResources->userConfigApplied = false;
    }
    // Not yet taken by the workload thread: nothing is written and the request stays.
    app->processDisplayLists(nullptr, 0x100, 0, true);
    EXPECT_NE(written(), app->userConfig.threePointFiltering);
    EXPECT_TRUE(state.userConfigChanged);
    {
        std::lock_guard<std::mutex> lock(app->sharedResources->configMutex);
        app->sharedResources->userConfigApplied = true;
    }
    app->processDisplayLists(nullptr, 0x100, 0, true);
    EXPECT_EQ(written(), app->userConfig.threePointFiltering);
    // The request is dropped once the file is written, so later lists do not write it again.
    EXPECT_FALSE(state.userConfigChanged);
    app->end();
    Zaph::installApplicationParts({});
    std::filesystem::remove_all(folder);
}

// While the debugger holds the display lists nothing runs: the game only sees the DP interrupt,
// and a task's SP interrupt.
TEST(PipelineStages, WhileTheDebuggerHoldsTheListsNothingRuns) {
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    Backends backends;
    backends.vulkan = std::make_unique<DeviceScript>();
    auto app = makeApplication(backends);
    app->userConfig.graphicsAPI = UC::GraphicsAPI::Vulkan;
    ASSERT_EQ(setUp(*app).result, Result::Ok);
    Zaph::State &state = *app->state;
    ASSERT_NE(state.interruptWord, nullptr);
    state.debuggerPaused = true;
    // Kept as the measure of whether a list ran: it must not move while paused and must go up by
    // exactly one after resuming.
    const uint64_t lists = state.displayListCounter;
    *state.interruptWord = 0;
    app->processDisplayLists(nullptr, 0x100, 0x200, false);
    // 0x20 is the DP interrupt bit. The list was given with the last argument false, so it is not
    // a task and raises no SP interrupt.
    EXPECT_EQ(*state.interruptWord, 0x20u);
    app->processDisplayLists(nullptr, 0x100, 0, true);
    // The word is not cleared between the calls, so the bits add up: 0x20 is already there, and
    // the task adds SP, 0x01, giving 0x21. The game still gets the interrupts it waits for
    // although nothing was drawn.
    EXPECT_EQ(*state.interruptWord, 0x21u);
    EXPECT_EQ(state.displayListCounter, lists);
    // Resumed, a task's list runs.
    state.debuggerPaused = false;
    app->processDisplayLists(nullptr, 0x100, 0, true);
    EXPECT_EQ(state.displayListCounter, lists + 1);
    app->end();
    Zaph::installApplicationParts({});
}

} // namespace
