/*
 * Feeds one block of bytes to three consumers in turn: the zip reader, the manifest parser and the
 * configuration loader. Members are extracted one by one into a reused buffer, and one named
 * "mod.json" goes through the manifest parser as well. The configuration step works through a real
 * file, so set_fuzz_config_folder has to run first; until then that step is skipped.
 */
#include "libzovi/src/mods/fuzz/mod_package_fuzz.h"

#include <fstream>
#include <span>

#include "config/config.h"
#include "libzovi/src/mods/config_schema.h"
#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/zip/zip_reader.h"

namespace zovi::mods {

namespace {

// Members beyond this are refused: fuzzing looks for faults, not for big allocations.
constexpr std::uint64_t kFuzzMemberLimit = 1u << 20;

// Parses twice, since the parser takes a configuration object or null and both paths are to be
// run. Each pass gets a fresh manifest because parsing appends to its lists.
void parse_manifest(std::span<const std::uint8_t> text) {
    ModManifest manifest;
    config::Config config;
    std::string detail;
    parse_mod_manifest(manifest, text, detail, &config);
    ModManifest unchecked;
    parse_mod_manifest(unchecked, text, detail, nullptr);
}

std::filesystem::path config_folder;

// The bytes as the configuration file of a mod with one option of each kind.
void load_mod_config(std::span<const std::uint8_t> bytes) {
    // An empty path means that no folder was set.
    if (config_folder.empty()) return;
    {
        // The inner scope closes the stream, so the bytes are written out before config.load runs.
        std::ofstream out(config_folder / "mod_config" / "fuzz.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    config::Config config;
    config.add_option({"n", "N", "", false, config::ConfigOptionType::Number, config::NumberOptionData{0, 1e12, 1, 0, false, 3}});
    config.add_option({"e", "E", "", false, config::ConfigOptionType::Enum,
                       config::EnumOptionData{{{0, "A", "A"}, {1, "B", "B"}}, 0}});
    config.add_option({"s", "S", "", false, config::ConfigOptionType::String, config::StringOptionData{"x"}});
    config.add_option({"b", "B", "", false, config::ConfigOptionType::Bool, config::BoolOptionData{false}});
    // The id matches the stem of the "fuzz.json" written above.
    config.set_id("fuzz");
    config.set_mod_version("1.0.0");
    config.load([](nlohmann::json& document) { return validate_mod_config_file(document, "fuzz"); });
}

}  // namespace

void set_fuzz_config_folder(const std::filesystem::path& folder) {
    config_folder = folder;
    std::filesystem::create_directories(folder / "mod_config");
    // The lambda holds its own copy of the path, so the caller's argument may go away.
    config::set_data_folder_source([folder] { return folder; });
}

void fuzz_mod_package(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    zip::OpenError error;
    if (auto archive = zip::ZipReader::open_memory(bytes, error)) {
        std::vector<std::uint8_t> member;
        for (std::size_t i = 0; i < archive->entries().size(); ++i) {
            // The result is not needed; the call just runs the name through the lookup.
            archive->find(archive->entries()[i].name);
            if (archive->read(i, member, kFuzzMemberLimit) == zip::ReadStatus::Ok &&
                archive->entries()[i].name == "mod.json") {
                parse_manifest(member);
            }
        }
    }
    // Done for archives too: the raw bytes are always tried as manifest text.
    parse_manifest(bytes);
    load_mod_config(bytes);
}

}  // namespace zovi::mods
