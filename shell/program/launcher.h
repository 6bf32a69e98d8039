// The launcher as this game dresses it (its options with Portuguese labels, the art, the title
// block), the texture-pack mod content type, and the host's list of game entries it reads.
#pragma once

#include <vector>

#include "libzovi/src/runtime/game_entry.h"
#include "shell/program/ui_link.h"

namespace zoviui {
class LauncherMenu;
}

namespace zovi::shell {

// The game entries the host registered, in order; the launcher shows the first.
std::vector<GameEntry>& host_game_entries();

// What the launcher shows (labels, art, texts); the art goes to the UI once.
void host_build_launcher(ui_link::LauncherPlan& menu);
// The launcher-init callback: the options, the art and the layout in the launcher's open context.
void host_build_launcher(zoviui::LauncherMenu* launcher);
void register_texture_pack_content_type();

}  // namespace zovi::shell
