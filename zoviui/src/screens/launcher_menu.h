// The launcher: the full-window first screen with the program's title and version and the list of
// options that start the game (or load its ROM), open the controls, settings and mods tabs and quit;
// the launcher's context and the thumbnail sources of games and mods.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "libzovi/src/mods/mod_context.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

// Declared only, since this header just holds and returns pointers to it; code that calls into the
// menu has to include its full definition.
class GameModeMenu;

enum class GameOptionsMenuLayout : int { Left = 0, Center = 1, Right = 2 };

// The bytes of an encoded image (not owned).
struct ThumbnailSpan {
    // The span is a bare view, so whoever supplies the bytes must keep them alive and unmoved for
    // as long as some copy of the span is still read.
    const char* data = nullptr;
    std::size_t size = 0;
    // Either half missing counts as empty: a default span is empty, and so is a valid pointer with
    // size 0.
    bool empty() const { return data == nullptr || size == 0; }
};

class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& text, std::function<void()> callback,
               GameOptionsMenuLayout layout);
    std::string_view get_type_name() override { return "GameOption"; }
    void set_primary(bool primary);
    // One callback is held, so this replaces the one given to the constructor.
    void set_callback(std::function<void()> callback) { this->callback = std::move(callback); }
    void set_option_text(const std::string& text);
    // Refers to the option's own string; copy it if it has to outlive the option.
    const std::string& get_option_text() const { return text; }
    Label* get_label() const { return label; }

    // Held by value, so these styles live exactly as long as the option does.
    Style hover_style, focus_style, disabled_style, hover_disabled_style;

protected:
    void process_event(const Event& event) override;

private:
    void apply_default_look();
    std::string text;
    std::function<void()> callback;
    // A plain pointer, null until assigned. The class declares no destructor, so it does not free
    // the label itself.
    Label* label = nullptr;
};

class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, std::string game_id, std::string mod_game_id,
                    std::string display_name, ThumbnailSpan thumbnail, GameOptionsMenuLayout layout);
    std::string_view get_type_name() override { return "GameOptionsMenu"; }

    GameOption* add_option(const std::string& text, std::function<void()> callback);
    GameOption* add_start_game_or_load_rom_option(const std::string& load_rom_text, const std::string& start_game_text);
    GameOption* add_setup_controls_option(const std::string& text);
    GameOption* add_settings_option(const std::string& text);
    GameOption* add_mods_option(const std::string& text);
    GameOption* add_exit_option(const std::string& text);

    // Gives the member itself, not a copy. Growing the vector can reallocate it, so iterators must
    // not be kept while options are being added.
    const std::vector<GameOption*>& get_options() const { return options; }
    // Null by default, so check it before use on a menu that may have no start option.
    GameOption* get_start_option() const { return start_option; }
    // Reports the stored flag, false by default, and checks no ROM itself.
    bool is_rom_valid() const { return rom_valid; }

private:
    GameOption* add_tab_option(const std::string& text, const char* tab_id);
    void start_option_action(GameOption* option, const std::string& start_game_text);
    // The outcome goes to the completion and not to the return value, so work that depends on the
    // choice belongs in the callback.
    void select_rom(std::function<void(bool)> completion);

    std::vector<GameOption*> options;
    GameOption* start_option = nullptr;
    std::string game_id, mod_game_id, display_name;
    // A copy of the span but not of the image, whose bytes must therefore stay valid while the
    // menu can still read them.
    ThumbnailSpan thumbnail;
    bool rom_valid = false;
    // Unlike the pointers and the flag above it has no initializer here, so the constructor must
    // set it.
    GameOptionsMenuLayout layout;
};

class LauncherMenu : public Element {
public:
    LauncherMenu(ResourceId id, Element* parent, ContextId context);
    std::string_view get_type_name() override { return "LauncherMenu"; }

    GameOptionsMenu* init_game_options_menu(std::string game_id, std::string mod_game_id, std::string display_name,
                                            ThumbnailSpan thumbnail, GameOptionsMenuLayout layout);
    void remove_title();
    void open_game_mode_menu(const std::string& game_id, const std::string& display_name, ThumbnailSpan thumbnail);
    void close_game_mode_menu();

    GameOptionsMenu* get_game_options_menu() const { return game_options_menu; }
    // Null by default; callers have to allow for no game mode menu being there.
    GameModeMenu* get_game_mode_menu() const { return game_mode_menu; }
    Element* get_title_container() const { return title_container; }
    Label* get_version_label() const { return version_label; }

    // Public and null by default, while the title container beside them can be read from outside
    // only through its getter.
    Element* background_container = nullptr;
    Element* options_container = nullptr;

private:
    ContextId context;
    Label* version_label = nullptr;
    Element* title_container = nullptr;
    GameOptionsMenu* game_options_menu = nullptr;
    GameModeMenu* game_mode_menu = nullptr;
};

// Builds the launcher's context (the UI's init hook).
void init_launcher_menu();
void set_launcher_init_callback(std::function<void(LauncherMenu*)> callback);
ContextId get_launcher_context_id();
LauncherMenu* get_current_launcher();
void update_launcher_menu();
void update_game_mod_id(const std::string& mod_game_id);
// Returns a reference; a caller that needs the earlier id after update_game_mod_id must take a
// copy first.
const std::string& get_game_mod_id();

std::string get_game_thumbnail_src(const std::string& game_id);
std::string get_mod_thumbnail_src(const zovi::mods::ModDetails& mod);

// Forgets the launcher (the UI's shutdown; tests). The callbacks stay.
void reset_launcher_menu();
// The launcher's members of the core's screen links.
void fill_launcher_screen_links(ScreenLinks& links);

}  // namespace zoviui
