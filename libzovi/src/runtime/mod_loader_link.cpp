#include "libzovi/src/runtime/mod_loader_link.h"

#include <optional>

#include "libzovi/src/mods/mod_exports.h"
#include "libzovi/src/mods/mod_heap.h"
#include "libzovi/src/mods/mod_hooks.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/saves.h"
#include "quelvo/src/threads.h"
#include "translator/translate.h"

// Where the runtime meets the mod loader and the live translator. Operations those components do
// not offer yet are marked SEAM: they do nothing (no mods are loaded) until they connect to the
// operation named in their comment.

namespace zovi {

std::mutex& mod_mutex() { return mods::get_mod_mutex(); }

}  // namespace zovi

namespace zovi::mods_link {

namespace {
// A game can be started (from the command line) before the runtime has told the mod context where
// "mods.json" lives; the mode is handed over once it knows, so that the save goes to that file.
// Both are guarded by the mod mutex.
bool paths_known = false;
std::optional<std::string> pending_game_mode;
}  // namespace

void set_latest_game_mode(const std::string& game_mode_id) {
    if (!paths_known) {
        pending_game_mode = game_mode_id;
        return;
    }
    mods::get_mod_context().set_latest_game_mode(game_mode_id);
}

void register_game(const std::string& mod_game_id) { mods::get_mod_context().register_game(mod_game_id); }

void set_mod_paths(const std::filesystem::path& mods_folder, const std::filesystem::path& mods_config,
                   const std::filesystem::path& mod_config_directory) {
    mods::set_mods_folder_path(mods_folder);
    mods::set_mods_config_path(mods_config);
    mods::set_mod_config_directory(mod_config_directory);
    std::lock_guard lock(mods::get_mod_mutex());
    paths_known = true;
    if (pending_game_mode) mods::get_mod_context().set_latest_game_mode(*pending_game_mode);
    pending_game_mode.reset();
}

void scan_mods() { mods::scan_mods(); }

void register_exports() {
    set_mod_api_links({change_save_file, get_save_file_path});
    register_heap_exports();
    register_mod_api_exports();
    register_hook_exports();
}

std::vector<ModLoadFailure> load_mods(const GameEntry& game, const std::string& game_mode_id, std::uint8_t* rdram,
                                      std::uint32_t mod_ram_base, std::uint32_t& mod_ram_used) {
    mods::ModLoadGame load_game;
    load_game.mod_game_id = game.mod_game_id;
    load_game.project_version = get_project_version();
    load_game.transform_rom = game.use_mod_rom_callback;
    if (game.mod_rom_callback) {
        load_game.rom_transform = [&](std::span<const std::uint8_t> rom) {
            return game.mod_rom_callback(rom, game, game_mode_id);
        };
    }
    mods::set_guest_idle_loop([](std::uint8_t* memory) { guest_idle_loop(memory, nullptr); });
    std::lock_guard lock(mods::get_mod_mutex());
    auto& context = mods::get_mod_context();
    const auto errors = context.load_mods(load_game, game_mode_id, rdram, mod_ram_base, mod_ram_used);
    std::vector<ModLoadFailure> failures;
    for (const auto& e : errors) {
        const auto details = context.get_details_for_mod(e.mod_id);
        failures.push_back({details ? details->display_name : e.mod_id, mods::load_error_to_string(e.error), e.error_param});
    }
    return failures;
}

void init_heap(std::uint8_t* rdram, std::uint32_t first_free_address) { zovi::init_heap(rdram, first_free_address); }

}  // namespace zovi::mods_link

namespace zovi::translator_link {

void disable_decoder_pseudo_instructions() { Zovigen::disable_decoder_pseudo_instructions(); }

}  // namespace zovi::translator_link
