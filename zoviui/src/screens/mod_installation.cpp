#include "zoviui/src/screens/mod_installation.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/zip/zip_reader.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/screens/staged_file.h"

namespace zoviui {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEntryNameBytes = 1023;

std::string file_name(const fs::path& path) { return path.filename().string(); }

bool exists_any(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::unique_ptr<zovi::zip::ZipReader> open_zip(const fs::path& path) {
    zovi::zip::OpenError error;
    std::string reason;
    zovi::zip::OpenOptions options;
    options.refuse_duplicate_names = true;
    return zovi::zip::ZipReader::open_file(path, error, reason, options);
}

struct Identity {
    std::string mod_id;
    std::string display_name;
    zovi::Version version;
};

// The mod a package holds: its manifest, or a texture pack by its marker file.
std::optional<Identity> identify(zovi::zip::ZipReader& zip, const fs::path& final_path, const zovi::Version& pack_version) {
    if (auto index = zip.find("mod.json")) {
        std::vector<std::uint8_t> text;
        if (zip.read(*index, text, zovi::mods::kMaxModFileSize) != zovi::zip::ReadStatus::Ok) return std::nullopt;
        zovi::mods::ModManifest manifest;
        std::string error_param;
        if (zovi::mods::parse_mod_manifest(manifest, text, error_param, nullptr) != zovi::mods::ModOpenError::Good)
            return std::nullopt;
        return Identity{manifest.mod_id, manifest.display_name, manifest.version};
    }
    if (final_path.extension() != ".qvz" || !zip.find_ignore_case("zaph.json")) return std::nullopt;
    std::string id = final_path.stem().string();
    return Identity{id, id, pack_version};
}

// A known-issue record for this mod and version gives its message.
bool reject_known_issue(const Identity& id, const std::string& name, ModInstallation& out) {
    if (!zovi::mods::is_mod_known_issue_version(id.mod_id, id.version)) return false;
    out.errors.push_back("Ignoring " + name + " for installation. " +
                         zovi::mods::get_known_issue_reason_text(zovi::mods::get_mod_known_issue(id.mod_id)));
    return true;
}

StagedMod make_staged(const Identity& id, const fs::path& final_path) {
    StagedMod mod;
    mod.mod_id = id.mod_id;
    mod.display_name = id.display_name;
    mod.version = id.version;
    mod.mod_file = final_path;
    mod.replaces_existing = exists_any(final_path);
    return mod;
}

void stage_mod_package(const fs::path& source, zovi::zip::ZipReader& zip, ModInstallation& out, const fs::path& mods_folder) {
    const fs::path final_path = mods_folder / source.filename();
    const fs::path staged = with_suffix(final_path, ".new");
    auto id = identify(zip, final_path, zovi::Version{0, 0, 0, {}});
    if (id && reject_known_issue(*id, file_name(source), out)) return;
    if (!id) {
        out.errors.push_back(source.string() + " is not a mod.");
        return;
    }
    std::error_code ec;
    if (!fs::copy_file(source, staged, fs::copy_options::none, ec) || ec) {
        out.errors.push_back("Unable to install " + file_name(source) + " to mod directory.");
        return;
    }
    if (!flush_file(staged)) {
        remove_quietly(staged);
        out.errors.push_back("Unable to install " + file_name(source) + " to mod directory.");
        return;
    }
    out.mods.push_back(make_staged(*id, final_path));
}

// Streams a member into a newly created staged file, chunk by chunk; nothing is left on a failure.
enum class ExtractResult { Ok, CannotOpen, Failed };
ExtractResult extract_to(zovi::zip::ZipReader& zip, std::size_t index, const fs::path& staged) {
    StagedFile file;
    if (!file.open(staged)) return ExtractResult::CannotOpen;
    bool ok = zip.read_to(index, [&file](std::uint64_t, const std::uint8_t* data, std::size_t size) {
        return file.write(data, size) ? size : 0;
    }) == zovi::zip::ReadStatus::Ok;
    ok = file.close() && ok;
    if (!ok) {
        remove_quietly(staged);
        return ExtractResult::Failed;
    }
    return ExtractResult::Ok;
}

void stage_mods_from_zip(const fs::path& source, zovi::zip::ZipReader& zip, ModInstallation& out, const fs::path& mods_folder) {
    const std::string archive_name = file_name(source);
    const std::string failed = "Failed to install " + archive_name + " to mod directory.";
    std::vector<fs::path> libraries;
    StagedMod* owner = nullptr;
    bool found_package = false;
    for (std::size_t i = 0; i < zip.entries().size(); ++i) {
        const auto& entry = zip.entries()[i];
        if (entry.name.size() > kMaxEntryNameBytes || !is_safe_entry_name(entry.name) || entry.is_directory()) continue;
        std::string relative = entry.name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path final_path = mods_folder / fs::path(relative);
        const fs::path ext = final_path.extension();
        const fs::path staged = with_suffix(final_path, ".new");
        if (ext == ".zvk" || ext == ".qvz") {
            found_package = true;
            auto result = extract_to(zip, i, staged);
            if (result == ExtractResult::CannotOpen) {
                out.errors.push_back("Unable to write to mod directory.");
                continue;
            }
            if (result == ExtractResult::Failed) {
                out.errors.push_back(failed);
                continue;
            }
            const std::string invalid = "Invalid mod (" + file_name(final_path) + ") in " + archive_name + ".";
            std::optional<Identity> id;
            if (auto inner = open_zip(staged)) id = identify(*inner, final_path, zovi::Version{});
            if (id && reject_known_issue(*id, file_name(final_path), out)) {
                remove_quietly(staged);
                continue;
            }
            if (!id) {
                out.errors.push_back(invalid);
                remove_quietly(staged);
                continue;
            }
            out.mods.push_back(make_staged(*id, final_path));
            if (!owner && ext == ".zvk") owner = &out.mods.back();
        } else if (ext == ".dll") {
            if (extract_to(zip, i, staged) != ExtractResult::Ok) {
                out.errors.push_back(failed);
                continue;
            }
            libraries.push_back(final_path);
        }
    }
    for (const auto& library : libraries) {
        if (!owner) {
            remove_quietly(with_suffix(library, ".new"));
            continue;
        }
        owner->extra_files.push_back(library);
        if (exists_any(library)) owner->replaces_existing = true;
    }
    if (!found_package) out.errors.push_back("No mods found in " + archive_name + ".");
}

struct Commit {
    fs::path final_path;
    bool had_old = false;
    bool moved = false;  // a folder moved aside rather than linked
    bool renamed_in = false;
};

// Puts one mod's files in place as a unit; on a failure restores what was there.
void commit_mod(const StagedMod& mod, std::vector<std::string>& errors) {
    std::vector<Commit> files;
    files.push_back({mod.mod_file});
    for (const auto& extra : mod.extra_files) files.push_back({extra});
    auto fail = [&](const fs::path& failing) {
        for (auto& f : files) {
            std::error_code ec;
            const fs::path old = with_suffix(f.final_path, ".old");
            if (f.renamed_in) {
                if (f.had_old) fs::rename(old, f.final_path, ec);
                else fs::remove(f.final_path, ec);
            } else if (f.moved) {
                fs::rename(old, f.final_path, ec);
            } else if (f.had_old) {
                fs::remove(old, ec);
            }
            remove_quietly(with_suffix(f.final_path, ".new"));
        }
        errors.push_back("Unable to rename " + file_name(failing) + ".");
    };
    // The existing files are kept under ".old" while the final names stay in place.
    for (auto& f : files) {
        if (!exists_any(f.final_path)) continue;
        const fs::path old = with_suffix(f.final_path, ".old");
        std::error_code ec;
        fs::remove(old, ec);
        bool kept = false;
        if (fs::is_directory(fs::symlink_status(f.final_path, ec))) {
            fs::rename(f.final_path, old, ec);
            kept = !ec;
            f.moved = kept;
        } else {
            fs::create_hard_link(f.final_path, old, ec);
            kept = !ec;
        }
        if (!kept) return fail(f.final_path);
        f.had_old = true;
    }
    for (auto& f : files) {
        std::error_code ec;
        fs::rename(with_suffix(f.final_path, ".new"), f.final_path, ec);
        if (ec) return fail(f.final_path);
        f.renamed_in = true;
    }
    for (auto& f : files)
        if (f.had_old) {
            std::error_code ec;
            fs::remove_all(with_suffix(f.final_path, ".old"), ec);
        }
}

}  // namespace

fs::path with_suffix(const fs::path& path, const char* suffix) {
    return fs::path(path.u8string() + reinterpret_cast<const char8_t*>(suffix));
}

bool is_safe_entry_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        if (part == "..") return false;
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            return false;
        first = false;
        start = end + 1;
    }
    return true;
}

void begin_mod_installation(const std::list<fs::path>& files, ModInstallation& out) {
    begin_mod_installation(files, out, zovi::mods::get_mods_folder_path());
}

void begin_mod_installation(const std::list<fs::path>& files, ModInstallation& out, const fs::path& mods_folder) {
    out.errors.clear();
    out.mods.clear();
    for (const auto& path : files)
        if (path.extension() == ".dll") {
            out.errors.push_back(
                "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod "
                "ZIP file(s) directly.");
            return;
        }
    for (const auto& path : files) {
        auto zip = open_zip(path);
        if (!zip) {
            out.errors.push_back(file_name(path) + " is not a valid zip or mod.");
            continue;
        }
        const fs::path ext = path.extension();
        if (ext == ".qvz" || ext == ".zvk") stage_mod_package(path, *zip, out, mods_folder);
        else stage_mods_from_zip(path, *zip, out, mods_folder);
    }
}

void finish_mod_installation(ModInstallation& installation, std::vector<std::string>& errors) {
    errors.clear();
    for (const auto& mod : installation.mods) commit_mod(mod, errors);
}

void cancel_mod_installation(ModInstallation& installation) {
    for (const auto& mod : installation.mods) {
        remove_quietly(with_suffix(mod.mod_file, ".new"));
        for (const auto& extra : mod.extra_files) remove_quietly(with_suffix(extra, ".new"));
    }
}

void fill_mod_installation_links(ScreenLinks& links) {
    static ModInstallation current;
    links.begin_mod_installation = [](const std::list<fs::path>& files, std::list<std::string>& errors,
                                      std::list<ScreenLinks::StagedMod>& mods) {
        begin_mod_installation(files, current);
        errors = current.errors;
        mods.clear();
        for (const auto& m : current.mods)
            mods.push_back({m.display_name, m.version.to_string(), m.mod_file, m.replaces_existing});
    };
    links.finish_mod_installation = [](std::vector<std::string>& errors) {
        finish_mod_installation(current, errors);
        current = {};
    };
    links.cancel_mod_installation = [] {
        cancel_mod_installation(current);
        current = {};
    };
    links.get_installed_mod = [](const fs::path& path) -> std::optional<ScreenLinks::InstalledMod> {
        const std::string id = zovi::mods::get_mod_id_from_path(path);
        if (id.empty()) return std::nullopt;
        auto details = zovi::mods::get_details_for_mod(id);
        if (!details) return std::nullopt;
        return ScreenLinks::InstalledMod{details->display_name, details->version.to_string()};
    };
    links.clear_mod_list = [] { zovi::mods::clear_mod_list(); };
}

}  // namespace zoviui
