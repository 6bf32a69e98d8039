// The inspector's slot in the pipeline stages, on an application that was not set up: the
// factory, opening and closing, the layout file's place and the event and dialog answers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include "renderer/app/application.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/inspector.h"
#include "renderer/inspector/inspector_stages.h"

namespace Zaph {
namespace {

std::unique_ptr<Application> makeApplication(bool dataFolder) {
    CoreRecord core;
    static uint8_t ram[0x1000];
    core.rdram = ram;
    core.rdramSize = sizeof(ram);
    ApplicationConfiguration config;
    config.useDataFolder = dataFolder;
    config.useConfigurationFile = false;
    if (dataFolder) {
        config.dataPath = std::filesystem::path(testing::TempDir()) / "inspector_stages_data";
    }
    return std::make_unique<Application>(core, config, 1);
}

TEST(InspectorStages, TheFactoryMakesThemAndTheSlotOpensAndCloses) {
    installInspectorStages();
    std::unique_ptr<FrameStages> made = createFrameStages();
    setFrameStagesFactory(nullptr);
    auto *stages = dynamic_cast<InspectorStages *>(made.get());
    ASSERT_NE(stages, nullptr);

    auto app = makeApplication(false);
    ASSERT_TRUE(app->paths.dataPath.empty());
    EXPECT_FALSE(stages->hasInspector());
    stages->withInspectorLock([&] { stages->openInspector(*app); });
    ASSERT_TRUE(stages->hasInspector());
    // Without a device the renderer back end stays down and nothing is drawn.
    EXPECT_FALSE(stages->currentInspector()->rendererReady());
    // No data folder: ImGui keeps its own name.
    EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    EXPECT_FALSE(stages->inspectorConsumes(&key));
    EXPECT_FALSE(stages->inspectorDialogOpen());
    FileDialog::dialogOpen = true;
    EXPECT_TRUE(stages->inspectorDialogOpen());
    FileDialog::dialogOpen = false;
    stages->withInspectorLock([&] { stages->closeInspector(); });
    EXPECT_FALSE(stages->hasInspector());
}

TEST(InspectorStages, TheLayoutGoesToTheDataFolder) {
    InspectorStages stages;
    auto app = makeApplication(true);
    ASSERT_FALSE(app->paths.dataPath.empty());
    stages.withInspectorLock([&] { stages.openInspector(*app); });
    EXPECT_EQ(std::filesystem::path(ImGui::GetIO().IniFilename), app->paths.dataPath / "zaph-imgui.ini");
    stages.withInspectorLock([&] { stages.closeInspector(); });
}

} // namespace
} // namespace Zaph
