#include "libzovi/src/runtime/mod_loader_link.h"

namespace zovi::mods_link {

// MOD-LOADER SEAM: connects to ModContext::set_latest_game_mode once the mod loader lands.
void set_latest_game_mode(const std::string& /*game_mode_id*/) {}

}  // namespace zovi::mods_link
