/*
 * Builds the text of the debug panel and keeps it on screen. Once per call, hud_frame_callback
 * checks the visible flag and whether a game has started, then creates the panel on first need,
 * shows it and rewrites its text, or hides it. The text joins a camera snapshot, the cadence mode,
 * the cinema flag and the latest message. Message and flags sit behind a mutex or atomics so that
 * other threads can set them, while the panel state has no lock and stays on the UI thread.
 */
#include "shell/program/debug_overlay.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libzovi/src/runtime/runtime_state.h"
#include "patches/cadence.h"
#include "patches/camera_snapshot.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_style.h"

namespace zovi::shell {
namespace {

constexpr const char* kFirstPanelText =
    "DEBUG\nEsc ou F10  menu grafico\nF2 dump texturas\nBackspace ou P  pular cinema\n9  confirmar menu\n"
    "5 gravar    7 carregar\nF3 esconder HUD";

// Guards message alone. The two atomics below are independent values that publish no other data,
// so relaxed order is enough for them.
std::mutex message_mutex;
std::string message = kFirstOverlayMessage;
std::atomic<bool> visible{false};
std::atomic<std::uint32_t> cinema_flag{0};

// UI thread only.
zoviui::ContextId hud_context = zoviui::ContextId::null();
zoviui::Element* hud_panel = nullptr;
// What refresh_hud last wrote. The first panel text is not recorded here, so the first refresh
// replaces it.
std::string last_shown;
// Counts text writes, the first one included: the frame that creates the panel brings it from 0 to
// 2.
int panel_texts = 0;

// Needs hud_panel set and hud_context open; both callers see to that first.
void set_panel_text(const std::string& text) {
    hud_panel->set_text(text);
    ++panel_texts;
}

// Reinterprets the bits rather than converting the number: 0x3F800000 gives 1.0, not 1065353216.
float as_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const char* cadence_name(int mode) {
    if (mode == 0) return "Original";
    if (mode == 1) return "60Hz";
    return "120Hz";
}

}  // namespace

// Null or empty text leaves the previous message in place. The text is copied, so the caller may
// reuse its buffer, and logging under the lock keeps the log in the order the messages were
// stored.
void post_overlay_message(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    std::lock_guard lock(message_mutex);
    message = text;
    std::fprintf(stderr, "[debug] %s\n", text);
}

// Returns a copy made under the lock, which stays valid when another thread posts.
std::string overlay_message() {
    std::lock_guard lock(message_mutex);
    return message;
}

bool overlay_visible() { return visible.load(std::memory_order_relaxed); }
void set_overlay_visible(bool v) { visible.store(v, std::memory_order_relaxed); }
void toggle_overlay() { visible.store(!visible.load(std::memory_order_relaxed), std::memory_order_relaxed); }
void set_overlay_cinema(std::uint32_t cinema) { cinema_flag.store(cinema, std::memory_order_relaxed); }

std::string format_hud_text() {
    CameraStateSnapshot s;
    get_camera_state_snapshot(&s);
    const std::uint32_t* w = s.words;
    const std::string last = overlay_message();
    char text[768];
    // The message goes last because output stops at 767 characters: a long one loses its own tail,
    // not the readings.
    std::snprintf(text, sizeof text,
                  "DEBUG   cinema=%d   %s\nfog min=%u->%u  rgb=%02X%02X%02X  far=%.0f\npitch=%.2f yaw=%.2f  region=%d "
                  "vis=%08X\npreg=%08X  sky=%d a=%.2f\nEsc ou F10  menu grafico\nF2 dump texturas\nBackspace ou P  "
                  "pular cinema\n9  confirmar menu\n5  gravar    7  carregar\nF3 esconder HUD\n%s",
                  static_cast<int>(cinema_flag.load(std::memory_order_relaxed)), cadence_name(get_cadence_mode()), w[19],
                  w[18], w[15], w[16], w[17], static_cast<double>(as_float(w[20])), static_cast<double>(as_float(w[21])),
                  static_cast<double>(as_float(w[22])), static_cast<std::int32_t>(w[23]), w[24], w[25],
                  static_cast<std::int32_t>(w[27]), static_cast<double>(as_float(w[28])), last.c_str());
    return text;
}

void ensure_hud_context() {
    if (!(hud_context == zoviui::ContextId::null())) return;
    // Whatever context was open on entry is set aside here and reopened at the end, so the caller
    // can go on with its own UI work.
    zoviui::ContextId previous = zoviui::try_close_current_context();
    hud_context = zoviui::create_context();
    hud_context.open();
    hud_context.set_captures_input(false);
    hud_context.set_captures_mouse(false);
    hud_panel = hud_context.create_element<zoviui::Element>(hud_context.get_root_element(), 0u, std::string("div"), true);
    hud_panel->set_position(zoviui::Position::Absolute);
    hud_panel->set_left(18);
    hud_panel->set_top(16);
    hud_panel->set_padding(12);
    hud_panel->set_border_radius(8);
    hud_panel->set_background_color(zoviui::Color{0x00, 0x00, 0x00, 0xAA});
    hud_panel->set_color(zoviui::Color{0xF0, 0xF0, 0xEB, 0xFF});
    hud_panel->set_font_family(zoviui::get_primary_font_family());
    hud_panel->set_font_size(18);
    hud_panel->set_line_height(24);
    // Keeps the line breaks and double spaces that lay out the text.
    hud_panel->set_white_space(zoviui::WhiteSpace::Pre);
    set_panel_text(kFirstPanelText);
    hud_context.close();
    if (!(previous == zoviui::ContextId::null())) previous.open();
    zoviui::show_context(hud_context);
}

void refresh_hud() {
    if (hud_context == zoviui::ContextId::null() || hud_panel == nullptr) return;
    std::string text = format_hud_text();
    // Unchanged readings end the frame here, without switching contexts or touching the panel.
    if (text == last_shown) return;
    last_shown = text;
    zoviui::ContextId previous = zoviui::try_close_current_context();
    hud_context.open();
    set_panel_text(last_shown);
    hud_context.close();
    if (!(previous == zoviui::ContextId::null())) previous.open();
}

void hud_frame_callback() {
    // The HUD is the game's: before a game runs it would cover the launcher (which is shown only
    // while no other context is).
    if (overlay_visible() && zovi::is_game_started()) {
        ensure_hud_context();
        // ensure_hud_context shows the context only when it creates it, so one hidden earlier has
        // to be shown again here.
        if (!(hud_context == zoviui::ContextId::null()) && !zoviui::is_context_shown(hud_context)) zoviui::show_context(hud_context);
        refresh_hud();
    } else if (!(hud_context == zoviui::ContextId::null()) && zoviui::is_context_shown(hud_context)) {
        zoviui::hide_context(hud_context);
    }
}

zoviui::ContextId hud_context_id() { return hud_context; }
zoviui::Element* hud_panel_element() { return hud_panel; }
int hud_panel_text_count() { return panel_texts; }

void reset_debug_overlay_for_testing() {
    {
        std::lock_guard lock(message_mutex);
        message = kFirstOverlayMessage;
    }
    visible = false;
    cinema_flag = 0;
    hud_context = zoviui::ContextId::null();
    hud_panel = nullptr;
    panel_texts = 0;
    // Without this, a new panel whose text equals the old one would keep showing the first panel
    // text.
    last_shown.clear();
}

}  // namespace zovi::shell
