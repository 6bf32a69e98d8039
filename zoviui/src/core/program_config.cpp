/*
 * Keeps the program's id and name and works out its folders from them, the working directory and
 * the executable. The data folder needs the id only in its per-user case, while asset paths build
 * on the program folder alone.
 */
#include "zoviui/src/core/program_config.h"

#include <stdexcept>

#include "platform/paths.h"

namespace zoviui {

namespace programconfig {

namespace {
// Empty means unset. The getters return references to these strings, and no lock guards them, so
// set them before other threads read.
std::string program_id;
std::string program_name;
}  // namespace

void set_program_id(const std::string& id) { program_id = id; }
void set_program_name(const std::string& name) { program_name = name; }

const std::string& get_program_id() {
    if (program_id.empty())
        throw std::runtime_error("Program ID has not been set. Run zoviui::programconfig::set_program_id(...) first.");
    return program_id;
}

const std::string& get_program_name() {
    if (program_name.empty())
        throw std::runtime_error(
            "Program name has not been set. Run zoviui::programconfig::set_program_name(...) first.");
    return program_name;
}

}  // namespace programconfig

namespace {

// Exists as anything, a dangling link included; errors other than "not found" propagate.
bool entry_exists(const std::filesystem::path& p) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(p, ec);
    // A missing entry may also set the error code; it is let through and yields false below.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("exists", p, ec);
    return std::filesystem::exists(status);
}

}  // namespace

std::filesystem::path get_app_folder_path() {
    const std::filesystem::path cwd = std::filesystem::current_path();
    if (entry_exists(cwd / "portable.txt")) return cwd;
    const std::filesystem::path program = get_program_folder();
    if (!program.empty() && entry_exists(program / "portable.txt")) return program;
    const std::filesystem::path local = platform::local_data_dir();
    if (local.empty()) return {};
    // The only branch that needs the id: it throws when the id is unset, while portable mode works
    // without one.
    return local / platform::path_from_utf8(programconfig::get_program_id());
}

std::filesystem::path get_program_folder() {
    std::filesystem::path exe = platform::executable_path();
    if (exe.empty() || !exe.has_parent_path()) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path get_asset_path(const char* name) {
    std::filesystem::path assets = get_program_folder() / "assets";
    // Null and "" return early, since joining an empty path would leave a trailing separator.
    if (name == nullptr || *name == '\0') return assets;
    return assets / platform::path_from_utf8(name);
}

}  // namespace zoviui
