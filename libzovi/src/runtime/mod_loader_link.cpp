#include "libzovi/src/runtime/mod_loader_link.h"

// These are the seams at which the runtime meets the mod loader and the live translator. Until
// those components exist each call site below does nothing (and loads no mods); each is marked
// SEAM and connects to the operation named in its comment.

namespace zovi::mods_link {

// SEAM: ModContext::set_latest_game_mode.
void set_latest_game_mode(const std::string& /*game_mode_id*/) {}

// SEAM: ModContext::register_game.
void register_game(const std::string& /*mod_game_id*/) {}

// SEAM: ModContext::set_mods_config_path and ModContext::set_mod_config_directory.
void set_mod_paths(const std::filesystem::path& /*mods_config*/, const std::filesystem::path& /*mod_config_directory*/) {}

// SEAM: zovi::mods::scan_mods.
void scan_mods() {}

// SEAM: zovi::register_heap_exports, zovi::register_mod_api_exports, zovi::register_hook_exports.
void register_exports() {}

// SEAM: ModContext::load_mods, with ModContext::get_details_for_mod for the display names and
// zovi::mods::load_error_to_string for the messages.
std::vector<ModLoadFailure> load_mods(const GameEntry& /*game*/, const std::string& /*game_mode_id*/,
                                      std::uint8_t* /*rdram*/, std::uint32_t /*mod_ram_base*/,
                                      std::uint32_t& mod_ram_used) {
    mod_ram_used = 0;
    return {};
}

// SEAM: zovi::init_heap.
void init_heap(std::uint8_t* /*rdram*/, std::uint32_t /*first_free_address*/) {}

}  // namespace zovi::mods_link

namespace zovi::translator_link {

// SEAM: Zovigen::disable_decoder_pseudo_instructions.
void disable_decoder_pseudo_instructions() {}

}  // namespace zovi::translator_link
