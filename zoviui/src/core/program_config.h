// Who the program is (its name and id) and the folders derived from it and from the executable:
// the data folder with its portable mode, the program folder and the assets folder.
#pragma once

#include <filesystem>
#include <string>

namespace zoviui {

namespace programconfig {
void set_program_id(const std::string& id);
void set_program_name(const std::string& name);
// Throw std::runtime_error while unset.
const std::string& get_program_id();
const std::string& get_program_name();
}  // namespace programconfig

// "portable.txt" (file, folder or link) in the working directory selects it; else one beside the
// executable selects the program folder; else the per-user local data folder joined with the
// program id (empty when there is none). Does not create the folder.
std::filesystem::path get_app_folder_path();
// The executable's folder; the working directory when it cannot be had.
std::filesystem::path get_program_folder();
// Program folder / "assets" / name (UTF-8); an empty name gives the assets folder.
std::filesystem::path get_asset_path(const char* name);

}  // namespace zoviui
