// Installing mod packages into the mods folder in two phases: staging (each accepted package or
// library written beside its final place with ".new" appended) and commit or cancel.
#pragma once

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "libzovi/src/mods/version.h"

namespace zoviui {

struct ScreenLinks;

struct StagedMod {
    std::string mod_id;
    std::string display_name;
    zovi::Version version;
    std::filesystem::path mod_file;                // final path in the mods folder
    std::list<std::filesystem::path> extra_files;  // native libraries installed with the mod
    bool replaces_existing = false;
};

struct ModInstallation {
    std::list<std::string> errors;
    std::list<StagedMod> mods;
    // The installer's journal of the staged copies it makes (final paths), written before each
    // one is made, so that a repair after a crash deletes those and nothing else; empty when none.
    std::filesystem::path staging_journal;
    std::vector<std::filesystem::path> staged_files;
};

// Stages files into the mods folder (the loader's unless one is given). Never throws for bad
// files: each problem becomes a message in out.errors.
void begin_mod_installation(const std::list<std::filesystem::path>& files, ModInstallation& out);
void begin_mod_installation(const std::list<std::filesystem::path>& files, ModInstallation& out,
                            const std::filesystem::path& mods_folder);
// Commits every staged mod as a unit, file by file: an installed file is renamed aside to ".old"
// and the staged copy renamed in (no hard links, so any file system serves). The commit is
// journaled first, so that one interrupted at any point is completed by
// complete_interrupted_installs. On a failure that mod's files are restored, its staged copies
// deleted and "Unable to rename <name>." reported. The other mods go on.
void finish_mod_installation(ModInstallation& installation, std::vector<std::string>& errors);
// The same for one staged file (final path + ".new").
void commit_staged_file(const std::filesystem::path& final_path, std::vector<std::string>& errors);
// Repairs what an interrupted install left in the mods folder, so that every mod is one whole
// version: journaled commits are completed (or, when one failed, rolled back), and the staged
// copies that the staging journal names are deleted. Only files that the installer's own
// journals name are touched: any other ".new" or ".old" file is the player's and stays. Staging
// runs it first; the program runs it at start.
void complete_interrupted_installs(const std::filesystem::path& mods_folder);
// Deletes the staged copies.
void cancel_mod_installation(ModInstallation& installation);

// Fills the drop handler's installation links: one installation at a time, kept here between
// staging and commit or cancel.
void fill_mod_installation_links(ScreenLinks& links);

// P with a suffix appended to its last component.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);
// The checks an entry name of a plain zip passes before it names a file in the mods folder:
// '/' and '\' both separate; empty names, a leading separator, a drive and ".." are refused.
bool is_safe_entry_name(const std::string& name);

}  // namespace zoviui
