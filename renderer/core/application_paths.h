// The renderer's data folder and the paths inside it.
#pragma once
#include <filesystem>
#include <string_view>

namespace Zaph {

// The user's local application-data folder joined with `applicationId`; empty when that folder
// cannot be determined.
std::filesystem::path getDataFolderPath(std::string_view applicationId);

struct ApplicationPaths {
    std::filesystem::path dataPath;
    std::filesystem::path gamesPath;
    std::filesystem::path userConfigPath;
    std::filesystem::path imguiPath;
    std::filesystem::path logPath;

    // Fills every path from the data folder; an empty data folder empties only `dataPath`.
    void setupFromDataPath(const std::filesystem::path &dataFolder);
    bool isEmpty() const { return dataPath.empty(); }
};

} // namespace Zaph
