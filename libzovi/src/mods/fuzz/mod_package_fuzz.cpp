#include "libzovi/src/mods/fuzz/mod_package_fuzz.h"

#include <span>

#include "config/config.h"
#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/zip/zip_reader.h"

namespace zovi::mods {

namespace {

// Members beyond this are refused: fuzzing looks for faults, not for big allocations.
constexpr std::uint64_t kFuzzMemberLimit = 1u << 20;

void parse_manifest(std::span<const std::uint8_t> text) {
    ModManifest manifest;
    config::Config config;
    std::string detail;
    parse_mod_manifest(manifest, text, detail, &config);
    ModManifest unchecked;
    parse_mod_manifest(unchecked, text, detail, nullptr);
}

}  // namespace

void fuzz_mod_package(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    zip::OpenError error;
    if (auto archive = zip::ZipReader::open_memory(bytes, error)) {
        std::vector<std::uint8_t> member;
        for (std::size_t i = 0; i < archive->entries().size(); ++i) {
            archive->find(archive->entries()[i].name);
            if (archive->read(i, member, kFuzzMemberLimit) == zip::ReadStatus::Ok &&
                archive->entries()[i].name == "mod.json") {
                parse_manifest(member);
            }
        }
    }
    parse_manifest(bytes);
}

}  // namespace zovi::mods
