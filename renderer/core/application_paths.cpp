/*
 * Joins the platform's local data folder with an application id, then derives the games,
 * configuration, ImGui and log paths from a data folder by appending fixed names.
 */
#include "renderer/core/application_paths.h"

#include "platform/paths.h"

namespace Zaph {

namespace {

const std::filesystem::path GamesDirectoryName = "games";
const std::filesystem::path UserConfigFileName = "zaph.json";
const std::filesystem::path ImGuiFileName = "zaph-imgui.ini";
const std::filesystem::path LogFileName = "zaph.log";

} // namespace

std::filesystem::path getDataFolderPath(std::string_view applicationId) {
    const std::filesystem::path localData = platform::local_data_dir();
    // Without this check the join would give a relative path holding just the id, which would
    // resolve against the working directory.
    if (localData.empty()) {
        return {};
    }

    return localData / platform::path_from_utf8(applicationId);
}

void ApplicationPaths::setupFromDataPath(const std::filesystem::path &dataFolder) {
    dataPath = dataFolder;
    if (dataPath.empty()) {
        return;
    }

    gamesPath = dataPath / GamesDirectoryName;
    userConfigPath = dataPath / UserConfigFileName;
    imguiPath = dataPath / ImGuiFileName;
    logPath = dataPath / LogFileName;
}

} // namespace Zaph
