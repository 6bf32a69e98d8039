// The pipeline stages with the developer inspector as a real set-up builds them (software Vulkan
// under Xvfb, validation layer on): every link of the State is installed (the pipeline stages' with the inspector's two),
// the flush matches every draw call against the draw-call presets, and the editor's "Hardware
// Resolve" reaches the render targets' resolve.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "renderer/app/application.h"
#include "renderer/app/pipeline_stages.h"
#include "renderer/core/shader_library.h"
#include "renderer/dl/display_list_processor.h"
#include "renderer/dl/gbi_handlers.h"
#include "renderer/dl/state.h"
#include "renderer/dl/tests/harness.h"
#include "renderer/inspector/developer_inspector.h"

namespace Zaph {
namespace {

using ZaphTest::List;

// Builds a complete application with the pipeline stages and the developer inspector for each
// test, then takes it down and searches the captured output for validation messages. SetUp goes
// from window to core record, application and interpreter, and the tests reach the parts through
// borrowed pointers that the application owns. Display lists placed in the fixture's memory travel
// through the processor into the State's flush, where one test reads the resulting material
// attributes. The other tests inspect the installed links and switch an editor setting directly.
class DeveloperInspectorSetup : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and the test body does not run, but TearDown still does,
        // hence its null checks.
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr);
        // The core record gets only a placeholder handle, so this window is never passed on here;
        // its ID is pinned instead. SDL2 numbers windows from 1 again after the video subsystem
        // restarts, so the check holds for each test as long as TearDown quits it.
        ASSERT_EQ(SDL_GetWindowID(window), 1u);

        CoreRecord core;
        static int token;
        // The address only serves as a non-null handle; being static, it outlives every
        // application built here.
        core.windowHandle = &token;
        // The core points into the fixture's own members, so `ram` and `interrupt` must live
        // longer than `app`. TearDown resets the application first.
        core.rdram = ram.data();
        core.rdramSize = ram.size();
        core.interfaceRegisters[0] = &interrupt;
        ApplicationConfiguration config;
        config.useDataFolder = false;
        config.useConfigurationFile = false;
        // The part list is global and must be in place before the set-up below, which is expected
        // to create the stages and the inspector from it.
        installApplicationParts({makePipelineStages, makeDeveloperInspector});
        app = std::make_unique<Application>(core, config, 2);
        app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        // Standard-precision targets, as the program's graphics settings give them.
        app->userConfig.internalColorFormat = UserConfiguration::InternalColorFormat::Standard;
        // The validation layer's messages would show in either stream.
        testing::internal::CaptureStdout();
        // Both captures start after the application exists and with no assertion in between, so a
        // non-null `app` in TearDown means there is captured output to collect.
        testing::internal::CaptureStderr();
        const Application::SetupResult result = app->setup(0);
        // Cleared before the result is asserted: a failed ASSERT returns at once and would leave
        // the parts installed for later tests.
        installApplicationParts({});
        ASSERT_EQ(result, Application::SetupResult::Ok);
        // Borrowed pointer; it dangles once TearDown resets the application. The cast also proves
        // that the concrete stages were installed.
        stages = dynamic_cast<PipelineStages *>(app->stages.get());
        ASSERT_NE(stages, nullptr);
        inspector = dynamic_cast<DeveloperInspector *>(app->inspector.get());
        ASSERT_NE(inspector, nullptr);

        // The interpreter on the F3DEX2 command set.
        DisplayListProcessor &processor = *app->processor;
        GBI &gbi = processor.gbiManager.gbis[static_cast<size_t>(GBIUCode::F3DEX2)];
        // A zero `ucodeId` marks a table entry that is not filled in yet, so an entry already set
        // up is left as it is.
        if (gbi.ucodeId == 0) {
            gbi.ucodeId = static_cast<uint32_t>(GBIUCode::F3DEX2);
            GBIManager::setupRDPCommands(&gbi, true);
            setupFamily(&gbi, GBIUCode::F3DEX2);
        }
        processor.currentGBI = &gbi;
        // The processor and the RSP must hold the same command set, so both are given this one
        // entry.
        app->state->rsp->setGBI(&gbi);
        if (gbi.resetFromTask != nullptr) {
            gbi.resetFromTask(app->state.get(), nullptr);
        }
    }
    void TearDown() override {
        if (app != nullptr) {
            app->end();
            // Destroyed before the captures are read, so messages raised during destruction are
            // checked too.
            app.reset();
            const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
            EXPECT_EQ(out.find("VUID"), std::string::npos) << out;
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Writes the list into emulated memory and runs it from there. The address given to `place`
    // and the one given to the processor must agree; the lists here draw to 0x100000, well above
    // the start at 0x10000.
    void run(const List &list) {
        list.place(ram, 0x10000);
        app->processor->runDisplayList(0x10000, app->state->commandPointer(0x10000));
    }

    ZaphTest::Ram ram{0x800000};
    uint32_t interrupt = 0;
    SDL_Window *window = nullptr;
    std::unique_ptr<Application> app;
    PipelineStages *stages = nullptr;
    DeveloperInspector *inspector = nullptr;
};

TEST_F(DeveloperInspectorSetup, TheProgramsStagesInstallEveryLinkOfTheState) {
    const State &state = *app->state;
    const StatePorts &ports = state.ports();
    const FlushLinks &links = ports.flush;
    // Each link is reduced to a flag with its name, so the loop can report every missing link by
    // name instead of stopping at the first.
    const struct {
        const char *name;
        bool installed;
    } installed[] = {
        {"submitShader", bool(links.submitShader)},
        {"finishTextureUploads", bool(links.finishTextureUploads)},
        {"queueDrawDataUploads", bool(links.queueDrawDataUploads)},
        {"waitForBuiltinPipelines", bool(links.waitForBuiltinPipelines)},
        {"beginRenderToRAM", bool(links.beginRenderToRAM)},
        {"renderPairsToRAM", bool(links.renderPairsToRAM)},
        {"endRenderToRAM", bool(links.endRenderToRAM)},
        {"matchMaterials", bool(links.matchMaterials)},
        {"advanceWriteCursor", bool(links.advanceWriteCursor)},
        {"writeCursor", bool(links.writeCursor)},
        {"drawInspector", bool(links.drawInspector)},
        {"present", ports.present != nullptr},
        {"workloadHold.waitForWorkloadId", bool(ports.workloadHold.waitForWorkloadId)},
        {"workloadHold.waitForIdle", bool(ports.workloadHold.waitForIdle)},
        {"workloadHold.lastWrittenSlot", bool(ports.workloadHold.lastWrittenSlot)},
        {"workloadHold.repeatLastWorkload", bool(ports.workloadHold.repeatLastWorkload)},
        {"drawCPUWrites", bool(ports.drawCPUWrites)},
        {"textures", ports.textures != nullptr},
        {"replacementLookup", bool(ports.replacementLookup)},
        {"framebuffers.worker", ports.framebuffers.worker != nullptr},
        {"framebuffers.shaderLibrary", ports.framebuffers.shaderLibrary != nullptr},
        {"framebuffers.temporaryPool", ports.framebuffers.temporaryPool != nullptr},
    };
    for (const auto &link : installed) {
        EXPECT_TRUE(link.installed) << link.name;
    }
    // The texture hashing goes through the State's texture manager into the stages' own cache.
    EXPECT_EQ(ports.textures, stages->textureCache());
}

TEST_F(DeveloperInspectorSetup, TheFlushAppliesTheMaterialOfAMatchingPreset) {
    // A preset that compares nothing matches every call; its material sets the specular exponent.
    PresetDrawCall everything;
    everything.enabled = true;
    // The presets are joined by name: this string must equal the key under which the material is
    // stored below.
    everything.materialPresetName = "shiny";
    inspector->presetLibrary().drawCallPresets["all"] = everything;
    PresetMaterial shiny;
    shiny.description.enabledAttributes = MaterialSpecularExponent;
    shiny.description.specularExponent = 42.0f;
    inspector->materialPresets()["shiny"] = shiny;

    std::vector<float> exponents;
    // The sink collects one exponent per material block, so the vector's size also tells how many
    // draw calls the flush held.
    app->state->flushSink = [&](Workload &w) {
        for (const auto &block : w.drawData.materialAttributes) {
            MaterialAttributes attributes;
            // The block is raw storage, so the attributes are copied out rather than read through
            // a cast pointer.
            std::memcpy(&attributes, block.data(), sizeof(attributes));
            exponents.push_back(attributes.specularExponent);
        }
    };
    List l;
    l.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 64, 64)
        .fullSync()
        .ex2EndDisplayList();
    run(l);
    ASSERT_EQ(exponents.size(), 1u);
    EXPECT_EQ(exponents[0], 42.0f);
    // One rectangle gives one draw call and so one remembered key.
    EXPECT_EQ(inspector->presetLibrary().matchedKeys.size(), 1u);

    // Without the preset, a call with a new key keeps the default.
    inspector->presetLibrary().drawCallPresets.clear();
    // Without this the 42 from the first run would remain and the count below would be 3 instead
    // of 2.
    exponents.clear();
    List other;
    other.setColorImage(0, 2, 320, 0x100000)
        .setScissor(0, 0, 0, 1280, 960)
        .setOtherMode(3u << 20, 0)
        .fillRect(0, 0, 32, 32)
        .setCombine(1u << 20, 0)
        .fillRect(0, 0, 16, 16)
        .fullSync()
        .ex2EndDisplayList();
    run(other);
    // A key compared before keeps its result; the new combine is a new key.
    ASSERT_EQ(exponents.size(), 2u);
    // The rectangle is now 32 wide instead of 64 yet still gets 42, so its size does not take part
    // in the key.
    EXPECT_EQ(exponents[0], 42.0f);
    EXPECT_EQ(exponents[1], 5.0f);
}

TEST_F(DeveloperInspectorSetup, HardwareResolveReachesTheResolveAtOnce) {
    GameEditorLinks &links = inspector->editorLinks();
    // An ASSERT, because the next line calls the link and must not be reached if it is empty.
    ASSERT_TRUE(links.setHardwareResolve);
    // Off and then on, so at least one call has to change the flag whatever its initial value. No
    // display list runs in between, so the setting must arrive within the call itself.
    links.setHardwareResolve(false);
    EXPECT_FALSE(app->shaderLibrary->usesHardwareResolve);
    links.setHardwareResolve(true);
    EXPECT_TRUE(app->shaderLibrary->usesHardwareResolve);
}

} // namespace
} // namespace Zaph
