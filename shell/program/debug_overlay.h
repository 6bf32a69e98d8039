// The debug overlay: a text panel in the top-left corner with the cinema flag, the frame cadence,
// the camera, fog and visibility values of the patches' snapshot, the hotkey help and the last
// overlay message; an ordinary UI context driven by the UI's per-frame callback.
#pragma once

#include <cstdint>
#include <string>

#include "zoviui/src/core/ui_context.h"

namespace zovi::shell {

inline constexpr const char* kFirstOverlayMessage = "Esc/F10 menu   Backspace/P skip   5 save   7 load   F3 HUD";

// Empty or null: nothing. Otherwise the message becomes the overlay's and goes to standard error.
void post_overlay_message(const char* text);
std::string overlay_message();

bool overlay_visible();
void set_overlay_visible(bool visible);
void toggle_overlay();
void set_overlay_cinema(std::uint32_t cinema);

// The panel's status text from the current cadence, snapshot and message.
std::string format_hud_text();

void hud_frame_callback();
void ensure_hud_context();
void refresh_hud();
zoviui::ContextId hud_context_id();
// The panel (null until made) and how often its text was set (tests).
zoviui::Element* hud_panel_element();
int hud_panel_text_count();

// Back to the state at program start (tests).
void reset_debug_overlay_for_testing();

}  // namespace zovi::shell
