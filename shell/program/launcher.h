// The launcher as this game dresses it (its options with Portuguese labels, the art, the title
// block), the texture-pack mod content type, and the host's list of game entries it reads.
#pragma once

#include <vector>

#include "libzovi/src/runtime/game_entry.h"
#include "shell/program/ui_link.h"

namespace zovi::shell {

// The game entries the host registered, in order; the launcher shows the first.
std::vector<GameEntry>& host_game_entries();

void host_build_launcher(ui_link::LauncherPlan& menu);
void register_texture_pack_content_type();

// Forgets that the art was handed to the UI (tests).
void reset_launcher_for_testing();

}  // namespace zovi::shell
