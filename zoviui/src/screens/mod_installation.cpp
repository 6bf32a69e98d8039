#include "zoviui/src/screens/mod_installation.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "libzovi/src/mods/manifest.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/zip/zip_reader.h"
#include "platform/file_sync.h"
#include "platform/paths.h"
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

// A mod's commit is journaled beside its mod file before anything moves: each line names one of
// its files (relative to the journal's folder) and whether an installed file was there. While
// ".commit" is present every staged copy is whole, so an interrupted commit is completed; ".undo"
// marks a commit that failed and is being rolled back.
constexpr const char* kRedoJournal = ".commit";
constexpr const char* kUndoJournal = ".undo";

struct Commit {
    fs::path final_path;
    bool had_old = false;
};

bool is_installed_kind(const fs::path& path) {
    const fs::path ext = path.extension();
    return ext == ".zvk" || ext == ".qvz" || ext == ".dll";
}

bool write_journal(const fs::path& journal, const std::vector<Commit>& files) {
    std::string text;
    const fs::path dir = journal.parent_path();
    for (const auto& f : files) {
        const std::u8string relative = f.final_path.lexically_relative(dir).generic_u8string();
        text += f.had_old ? "1 " : "0 ";
        text.append(reinterpret_cast<const char*>(relative.data()), relative.size());
        text += '\n';
    }
    // Written whole under another name and renamed: a journal is never seen half written.
    const fs::path partial = with_suffix(journal, ".tmp");
    StagedFile file;
    if (!file.open(partial)) return false;
    bool ok = file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ok = file.close() && ok;
    std::error_code ec;
    if (ok) fs::rename(partial, journal, ec);
    if (!ok || ec) {
        remove_quietly(partial);
        return false;
    }
    return true;
}

// The files a journal names, each inside the mods folder and of an installed kind; nullopt for
// anything else (such a journal is left alone).
std::optional<std::vector<Commit>> read_journal(const fs::path& journal, const fs::path& mods_folder) {
    std::ifstream in(journal, std::ios::binary);
    if (!in) return std::nullopt;
    const fs::path root = mods_folder.lexically_normal();
    std::vector<Commit> files;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') return std::nullopt;
        const std::string name = line.substr(2);
        const fs::path path =
            (journal.parent_path() / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size())))
                .lexically_normal();
        const fs::path inside = path.lexically_relative(root);
        if (inside.empty() || *inside.begin() == ".." || !is_installed_kind(path)) return std::nullopt;
        files.push_back({path, line[0] == '1'});
    }
    if (files.empty()) return std::nullopt;
    return files;
}

// Staging is journaled in the mods folder before each staged copy is made: the journal names
// the final paths (one "0 " line each, as a commit journal) whose staged copies this install
// made, so that copies left by an install that never finished are known for its own.
constexpr const char* kStagingJournal = ".staging";

bool journal_staged(ModInstallation& out, const fs::path& mods_folder, const fs::path& final_path) {
    out.staging_journal = mods_folder / kStagingJournal;
    out.staged_files.push_back(final_path);
    std::vector<Commit> files;
    for (const auto& f : out.staged_files) files.push_back({f});
    return write_journal(out.staging_journal, files);
}

// The install is over (committed or cancelled): its journal goes.
void end_staging(ModInstallation& installation) {
    if (!installation.staging_journal.empty()) remove_quietly(installation.staging_journal);
    installation.staging_journal.clear();
    installation.staged_files.clear();
}

// The mod a package holds: its manifest, or a texture pack by its marker file.
std::optional<Identity> identify(zovi::zip::ZipReader& zip, const fs::path& final_path, const zovi::Version& pack_version) {
    if (auto index = zip.find("mod.json")) {
        std::vector<std::uint8_t> text;
        if (zip.read(*index, text, zovi::mods::kMaxManifestSize) != zovi::zip::ReadStatus::Ok) return std::nullopt;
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
    // A staged path already there is none of this install's (the copy below would refuse it).
    if (exists_any(staged) || !journal_staged(out, mods_folder, final_path) ||
        !fs::copy_file(source, staged, fs::copy_options::none, ec) || ec) {
        out.errors.push_back("Unable to install " + file_name(source) + " to mod directory.");
        return;
    }
    if (!platform::sync_file(staged)) {
        remove_quietly(staged);
        out.errors.push_back("Unable to install " + file_name(source) + " to mod directory.");
        return;
    }
    out.mods.push_back(make_staged(*id, final_path));
}

// What a member may expand to: packages and libraries are archives and code, which pack a few
// times at most, so a member declaring more is a bomb and is refused before a byte is written
// (the stream never passes the declared size).
constexpr std::uint64_t kMaxExpansion = 100;
constexpr std::uint64_t kExpansionSlack = std::uint64_t{16} << 20;

std::uint64_t output_cap(const zovi::zip::ZipEntry& entry) {
    const std::uint64_t packed = entry.compressed_size;
    if (packed > (std::numeric_limits<std::uint64_t>::max() - kExpansionSlack) / kMaxExpansion)
        return std::numeric_limits<std::uint64_t>::max();
    return packed * kMaxExpansion + kExpansionSlack;
}

// Streams a member into a newly created staged file, chunk by chunk; nothing is left on a failure.
enum class ExtractResult { Ok, CannotOpen, Failed };
ExtractResult extract_to(zovi::zip::ZipReader& zip, std::size_t index, const fs::path& final_path, ModInstallation& out,
                         const fs::path& mods_folder) {
    const fs::path staged = with_suffix(final_path, ".new");
    StagedFile file;
    if (!journal_staged(out, mods_folder, final_path) || !file.open(staged)) return ExtractResult::CannotOpen;
    bool ok = zip.read_to(index, [&file](std::uint64_t, const std::uint8_t* data, std::size_t size) {
        return file.write(data, size) ? size : 0;
    }, output_cap(zip.entries()[index])) == zovi::zip::ReadStatus::Ok;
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
            auto result = extract_to(zip, i, final_path, out, mods_folder);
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
            if (extract_to(zip, i, final_path, out, mods_folder) != ExtractResult::Ok) {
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

// One file's step of a commit: the installed file (if any) is moved aside to ".old", then the
// staged copy is renamed in. Without a staged copy the file is already in place; a staged path
// that is no file is none of ours and fails the step.
bool put_in_place(const Commit& f) {
    const fs::path staged = with_suffix(f.final_path, ".new");
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(staged, ec).type();
    if (type == fs::file_type::not_found) return true;
    if (type != fs::file_type::regular) return false;
    if (exists_any(f.final_path)) {
        fs::rename(f.final_path, with_suffix(f.final_path, ".old"), ec);
        if (ec) return false;
    }
    fs::rename(staged, f.final_path, ec);
    return !ec;
}

// Rolls a commit back: every installed file that was moved aside comes back, files the commit
// added go, and the staged copies are deleted. The journal, marked ".undo", stays until all of
// that succeeded, so that the next repair finishes the rollback.
void roll_back(const std::vector<Commit>& files, const fs::path& journal) {
    std::error_code ec;
    fs::path undo = journal;
    if (journal.extension() != kUndoJournal) {
        undo.replace_extension(kUndoJournal);
        fs::rename(journal, undo, ec);
        if (ec) undo = journal;
    }
    bool restored = true;
    for (const auto& f : files) {
        const fs::path old = with_suffix(f.final_path, ".old");
        const fs::path staged = with_suffix(f.final_path, ".new");
        if (f.had_old && exists_any(old)) {
            fs::rename(old, f.final_path, ec);
            restored = restored && !ec;
        } else if (!f.had_old && !exists_any(staged) && exists_any(f.final_path)) {
            fs::remove(f.final_path, ec);
            restored = restored && !ec;
        }
        remove_quietly(staged);
    }
    if (restored) remove_quietly(undo);
}

// Puts a journaled set of files in place as a unit; on a failure restores what was there and
// gives the file that failed.
std::optional<fs::path> run_commit(const std::vector<Commit>& files, const fs::path& journal) {
    for (const auto& f : files)
        if (!put_in_place(f)) {
            roll_back(files, journal);
            return f.final_path;
        }
    for (const auto& f : files)
        if (f.had_old) {
            std::error_code ec;
            fs::remove_all(with_suffix(f.final_path, ".old"), ec);
        }
    remove_quietly(journal);
    return std::nullopt;
}

void commit_files(std::vector<Commit> files, std::vector<std::string>& errors) {
    auto fail = [&](const fs::path& failing) {
        for (const auto& f : files) remove_quietly(with_suffix(f.final_path, ".new"));
        errors.push_back("Unable to rename " + file_name(failing) + ".");
    };
    // Where an installed file is to be moved aside, a safety copy left from before goes first;
    // one that stays (a non-empty folder) fails the commit before anything moves, so that every
    // safety copy a rollback restores is this commit's. Where there is no installed file, a ".old"
    // beside it is not the installer's and is left alone.
    for (auto& f : files) {
        f.had_old = exists_any(f.final_path);
        if (!f.had_old) continue;
        const fs::path old = with_suffix(f.final_path, ".old");
        remove_quietly(old);
        if (exists_any(old)) return fail(f.final_path);
    }
    const fs::path journal = with_suffix(files.front().final_path, kRedoJournal);
    if (!write_journal(journal, files)) return fail(files.front().final_path);
    if (auto failing = run_commit(files, journal)) errors.push_back("Unable to rename " + file_name(*failing) + ".");
}

void commit_mod(const StagedMod& mod, std::vector<std::string>& errors) {
    std::vector<Commit> files;
    files.push_back({mod.mod_file});
    for (const auto& extra : mod.extra_files) files.push_back({extra});
    commit_files(std::move(files), errors);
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
    out.staging_journal.clear();
    out.staged_files.clear();
    complete_interrupted_installs(mods_folder);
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
    // Nothing staged is left (each copy made was refused and deleted): the install is over.
    if (out.mods.empty()) end_staging(out);
}

void commit_staged_file(const fs::path& final_path, std::vector<std::string>& errors) {
    commit_files({{final_path}}, errors);
}

void complete_interrupted_installs(const fs::path& mods_folder) {
    std::vector<fs::path> journals, partial_journals;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(mods_folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const fs::path ext = path.extension();
        if (ext == kRedoJournal || ext == kUndoJournal) {
            if (is_installed_kind(path.stem())) journals.push_back(path);
        } else if (ext == ".tmp" && (path.stem().extension() == kRedoJournal ||
                                     (it.depth() == 0 && path.stem() == kStagingJournal))) {
            partial_journals.push_back(path);
        }
    }
    for (const auto& journal : journals) {
        auto files = read_journal(journal, mods_folder);
        if (!files) {
            std::fprintf(stderr, "[mods] %s names files outside the mods folder: left alone\n",
                         platform::path_to_utf8(journal).c_str());
            continue;
        }
        if (journal.extension() == kUndoJournal) {
            roll_back(*files, journal);
        } else if (auto failing = run_commit(*files, journal)) {
            std::fprintf(stderr, "[mods] an interrupted install could not be completed (%s): rolled back\n",
                         platform::path_to_utf8(*failing).c_str());
        }
    }
    // A journal never seen whole names nothing: what it was to name was not made yet.
    for (const auto& path : partial_journals)
        if (fs::is_regular_file(fs::symlink_status(path, ec))) remove_quietly(path);
    // The staged copies of an install that never finished: those its journal names go.
    const fs::path staging = mods_folder / kStagingJournal;
    if (!exists_any(staging)) return;
    auto files = read_journal(staging, mods_folder);
    if (!files) {
        std::fprintf(stderr, "[mods] %s names files outside the mods folder: left alone\n",
                     platform::path_to_utf8(staging).c_str());
        return;
    }
    std::size_t removed = 0;
    for (const auto& f : *files) {
        const fs::path staged = with_suffix(f.final_path, ".new");
        if (fs::symlink_status(staged, ec).type() != fs::file_type::regular) continue;
        if (fs::remove(staged, ec)) ++removed;
    }
    if (removed > 0)
        std::fprintf(stderr, "[mods] an install that did not finish left %zu staged file(s): deleted\n", removed);
    remove_quietly(staging);
}

void finish_mod_installation(ModInstallation& installation, std::vector<std::string>& errors) {
    errors.clear();
    for (const auto& mod : installation.mods) commit_mod(mod, errors);
    end_staging(installation);
}

void cancel_mod_installation(ModInstallation& installation) {
    for (const auto& mod : installation.mods) {
        remove_quietly(with_suffix(mod.mod_file, ".new"));
        for (const auto& extra : mod.extra_files) remove_quietly(with_suffix(extra, ".new"));
    }
    end_staging(installation);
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
