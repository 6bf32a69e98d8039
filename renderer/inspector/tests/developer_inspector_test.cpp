// The developer inspector as the application's part, on an application that was not set up: the
// installed maker, opening and closing, the layout file's place and the event and dialog answers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include "renderer/app/application.h"
#include "renderer/inspector/file_dialog.h"
#include "renderer/inspector/inspector.h"
#include "renderer/app/pipeline_stages.h"
#include "renderer/inspector/developer_inspector.h"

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
        config.dataPath = std::filesystem::path(testing::TempDir()) / "developer_inspector_data";
    }
    return std::make_unique<Application>(core, config, 1);
}

TEST(DeveloperInspector, TheApplicationIsMadeWithTheInstalledPartWhichOpensAndCloses) {
    installApplicationParts({makePipelineStages, makeDeveloperInspector});
    auto app = makeApplication(false);
    installApplicationParts({});
    auto *part = dynamic_cast<DeveloperInspector *>(app->inspector.get());
    ASSERT_NE(part, nullptr);
    // Without the part installed an application has none.
    EXPECT_EQ(makeApplication(false)->inspector, nullptr);

    ASSERT_TRUE(app->paths.dataPath.empty());
    EXPECT_FALSE(part->open());
    EXPECT_FALSE(part->shown());
    part->openWindow(*app);
    ASSERT_TRUE(part->open());
    EXPECT_TRUE(part->shown());
    // Without a device the renderer back end stays down and nothing is drawn.
    EXPECT_FALSE(part->currentInspector()->rendererReady());
    // No data folder: ImGui keeps its own name.
    EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    EXPECT_FALSE(part->consumes(&key));
    EXPECT_FALSE(part->dialogOpen());
    FileDialog::dialogOpen = true;
    EXPECT_TRUE(part->dialogOpen());
    FileDialog::dialogOpen = false;
    part->closeWindow();
    EXPECT_FALSE(part->open());
    EXPECT_FALSE(part->shown());
}

TEST(DeveloperInspector, TheLayoutGoesToTheDataFolder) {
    DeveloperInspector part;
    auto app = makeApplication(true);
    ASSERT_FALSE(app->paths.dataPath.empty());
    part.openWindow(*app);
    EXPECT_EQ(std::filesystem::path(ImGui::GetIO().IniFilename), app->paths.dataPath / "zaph-imgui.ini");
    part.closeWindow();
}

} // namespace
} // namespace Zaph
