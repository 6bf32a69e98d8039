// The UI's start and end as the renderer calls them: the init hook starts the engine state, then
// builds the launcher, the prompt and the modals; the shutdown hook ends them and the state.
#pragma once

#include "rhi/render_interface.h"

namespace zoviui {

// Hands the renderer these hooks with the draw hook (zoviui/src/core/ui_state.h).
void install_ui_hooks();
// May throw std::runtime_error (no primary font, a font that does not load); the hook handed to
// the renderer reports that in a message box and ends the program with status 1.
void init_hook(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device);
void shutdown_hook();
// The init hook as the renderer gets it.
void init_hook_or_exit(tarnel::RenderInterface* render_interface, tarnel::RenderDevice* device);

}  // namespace zoviui
