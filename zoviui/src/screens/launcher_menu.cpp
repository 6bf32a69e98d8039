/*
 * Builds the launcher in a context of its own and turns its rows into actions: loading a ROM,
 * starting the game, opening a configuration tab or quitting. init_launcher_menu creates the
 * context and the LauncherMenu, then has the registered callback, or a default for the first
 * registered game, fill a GameOptionsMenu whose GameOption rows run their callback on a click. The
 * context, the current launcher and the current mod game id are shared by the functions here. The
 * mod game id has to be set before the game-mode picker lists its mods.
 */
#include "zoviui/src/screens/launcher_menu.h"

#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/game_registry.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "libzovi/src/runtime/zovi.h"
#include "zoviui/src/core/file_dialogs.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_pressable.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/core/ui_theme.h"
#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/game_mode_menu.h"

namespace zoviui {

namespace {

ContextId launcher_context;
// Null until init_launcher_menu has run and again after reset_launcher_menu, so users test it
// first.
LauncherMenu* current_launcher = nullptr;
std::function<void(LauncherMenu*)>& init_callback() {
    // A function-local static is built at the first call, so a callback can be registered even
    // from another file's static initialiser, whatever the initialisation order.
    static std::function<void(LauncherMenu*)> value;
    return value;
}
std::string& game_mod_id() {
    static std::string value;
    return value;
}

// The texts of the ROM intake's results 1 to 8.
const char* rom_error_text(zovi::RomValidationError e) {
    switch (e) {
        case zovi::RomValidationError::FailedToOpen: return "Failed to open ROM file.";
        case zovi::RomValidationError::NotARom: return "This is not a valid ROM file.";
        case zovi::RomValidationError::IncorrectRom: return "This ROM is not the correct game.";
        case zovi::RomValidationError::NotYet: return "This game isn't supported yet.";
        case zovi::RomValidationError::IncorrectVersion:
            return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 "
                   "version of the game.";
        case zovi::RomValidationError::OtherError: return "An unknown error has occurred.";
        case zovi::RomValidationError::TooLarge: return "This file is too large to be a ROM.";
        case zovi::RomValidationError::CannotStore: return "The ROM could not be stored in the program's data folder.";
        // A result without a text gives null, and select_rom then shows no message box.
        default: return nullptr;
    }
}

}  // namespace

// --- GameOption -------------------------------------------------------------------------------

GameOption::GameOption(ResourceId rid, Element* parent, const std::string& option_text, std::function<void()> cb,
                       GameOptionsMenuLayout layout)
    : Element(rid, parent, default_events, "button", false), text(option_text), callback(std::move(cb)) {
    set_opacity(1.0f);
    set_cursor(Cursor::Pointer);
    set_focusable();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_height_auto();
    switch (layout) {
        case GameOptionsMenuLayout::Left: set_justify_content(JustifyContent::FlexStart); break;
        case GameOptionsMenuLayout::Center: set_justify_content(JustifyContent::Center); break;
        case GameOptionsMenuLayout::Right: set_justify_content(JustifyContent::FlexEnd); break;
    }
    // A disabled row also leaves the tab order, so keyboard navigation passes over it.
    disabled_style.set_tab_index_none();
    disabled_style.set_cursor(Cursor::None);
    label = get_current_context().create_element<Label>(this, text, theme::Typography::Header4);
    set_width(100, Unit::Percent);
    set_padding_top(10);
    set_padding_bottom(10);
    set_padding_left(12);
    set_padding_right(12);
    set_border_radius(theme::border_radius_small);
    // Must come after the label is created, as it clears a property of the label.
    apply_default_look();
    disabled_style.set_opacity(0.5f);
    disabled_style.set_background_color(theme::color::Transparent, -1);
    hover_disabled_style.set_opacity(0.5f);
    hover_disabled_style.set_background_color(theme::color::Transparent, -1);
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");
    add_style(&disabled_style, "disabled");
    // Covers a row that is hovered and disabled at once, with the same half opacity and
    // transparent background as disabled alone.
    add_style(&hover_disabled_style, {"hover", "disabled"});
}

void GameOption::apply_default_look() {
    set_background_color(theme::color::Transparent, -1);
    set_color(theme::color::TextDim, -1);
    // Removes the colour set_primary(true) puts on the label itself, so the text follows the row's
    // colour again, including its hover and focus colours.
    label->clear_property(uie::PropertyId::Color);
    hover_style.set_background_color(theme::color::Elevated, -1);
    hover_style.set_color(theme::color::TextActive, -1);
    focus_style.set_background_color(theme::color::Elevated, -1);
    focus_style.set_color(theme::color::TextActive, -1);
}

void GameOption::set_primary(bool primary) {
    if (primary) {
        set_background_color(theme::color::Primary, -1);
        set_color(theme::color::TextActive, -1);
        label->set_color(theme::color::TextActive, -1);
        hover_style.set_background_color(theme::color::PrimaryL, -1);
        hover_style.set_color(theme::color::TextActive, -1);
        focus_style.set_background_color(theme::color::PrimaryL, -1);
        focus_style.set_color(theme::color::TextActive, -1);
    } else {
        apply_default_look();
    }
    // The style objects were changed in place, so the ones now in force are applied again.
    apply_styles();
}

void GameOption::set_option_text(const std::string& value) {
    text = value;
    label->set_text(value);
}

void GameOption::process_event(const Event& e) {
    const PressResult r = handle_press_event(*this, e);
    if (r.change == PressChange::Click) callback();
    // Gaining focus asks for the Update that runs the pulse below; losing it asks for none.
    if (r.change == PressChange::Focus && r.active) queue_update();
    if (e.type == EventType::Update) pulse_focus_style(*this, focus_style);
}

// --- GameOptionsMenu --------------------------------------------------------------------------

GameOptionsMenu::GameOptionsMenu(ResourceId rid, Element* parent, std::string gid, std::string mgid, std::string name,
                                 ThumbnailSpan thumb, GameOptionsMenuLayout menu_layout)
    : Element(rid, parent, 0, "div", false),
      game_id(std::move(gid)),
      mod_game_id(std::move(mgid)),
      display_name(std::move(name)),
      thumbnail(thumb),
      rom_valid(zovi::is_rom_valid(game_id)),
      layout(menu_layout) {
    set_position(Position::Absolute);
    set_display(Display::Flex);
    set_height_auto();
    set_width(50, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_gap(8);
    set_align_items(AlignItems::Center);
    set_as_navigation_container(NavigationType::Vertical);
    set_nav_wrapping(true);
    // Left and Right anchor the menu to a bottom corner, 24 from the edges of its container.
    switch (layout) {
        case GameOptionsMenuLayout::Left:
            set_left(24);
            set_bottom(24);
            break;
        case GameOptionsMenuLayout::Center:
            // The menu is half the container wide and is moved back by half its own width, so it
            // spans 25 to 75 percent of the container and is centred.
            set_left(50, Unit::Percent);
            set_bottom(25, Unit::Percent);
            set_translate_2D(-50, 0, Unit::Percent);
            break;
        case GameOptionsMenuLayout::Right:
            set_right(24);
            set_bottom(24);
            break;
    }
}

GameOption* GameOptionsMenu::add_option(const std::string& text, std::function<void()> callback) {
    // The row is created in the current context, so the launcher's context must be open when
    // options are added. Rows appear in the order of these calls.
    GameOption* option = get_current_context().create_element<GameOption>(this, text, std::move(callback), layout);
    options.push_back(option);
    return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(const std::string& load_rom_text,
                                                               const std::string& start_game_text) {
    // Created without a callback because the callback needs the row's own pointer; it is set
    // below, before the row can be clicked.
    GameOption* option = add_option(rom_valid ? start_game_text : load_rom_text, nullptr);
    option->set_as_primary_focus(true);
    get_current_context().set_autofocus_element(option);
    start_option = option;
    option->set_callback([this, option, start_game_text] { start_option_action(option, start_game_text); });
    return option;
}

// Without a valid ROM a click only asks for one: acceptance renames the row, and it takes a second
// click to start the game.
void GameOptionsMenu::start_option_action(GameOption* option, const std::string& start_game_text) {
    if (!rom_valid) {
        // The menu and the row must still exist when the file dialog answers, as both are used
        // then.
        select_rom([this, option, start_game_text](bool accepted) {
            if (!accepted) return;
            rom_valid = true;
            // Changing the label needs the launcher's context open. It is closed again only if it
            // was opened here, so a context that was already open stays open.
            const bool opened = launcher_context.open_if_not_already();
            option->set_option_text(start_game_text);
            if (opened) launcher_context.close();
        });
        return;
    }
    // Set before the picker can open, because make_options lists the mods of this id.
    update_game_mod_id(mod_game_id);
    if (zovi::mods::num_game_mode_mods(mod_game_id, false) > 0) {
        if (current_launcher != nullptr) current_launcher->open_game_mode_menu(game_id, display_name, thumbnail);
    } else {
        // With no game mode mods there is nothing to pick, and the empty mode id starts the base
        // game.
        zovi::start_game(game_id, "");
        hide_all_contexts();
    }
}

// Calls completion once on each path: false for a cancelled dialog, true for an accepted ROM, and
// false after any other result. The id is copied so that the dialog's callback does not use this
// menu itself.
void GameOptionsMenu::select_rom(std::function<void(bool)> completion) {
    const std::string id = game_id;
    open_file_dialog([completion = std::move(completion), id](bool chosen, const std::filesystem::path& path) {
        if (!chosen) {
            completion(false);
            return;
        }
        std::string reason;
        const zovi::RomValidationError result = zovi::select_rom(path, id, &reason);
        if (result == zovi::RomValidationError::Good) {
            completion(true);
            return;
        }
        // Why the copy could not be written (a full disk, a folder in its place) is the player's to mend.
        if (const char* text = rom_error_text(result)) {
            // The reason is added only when storing failed. The joined string is a temporary that
            // lives until message_box returns, so its pointer must not be kept longer.
            message_box(result == zovi::RomValidationError::CannotStore ? (std::string(text) + "\n" + reason).c_str() : text);
        }
        completion(false);
    });
}

GameOption* GameOptionsMenu::add_tab_option(const std::string& text, const char* tab_id) {
    const std::string mgid = mod_game_id;
    // Copied into a string, so the callback does not depend on how long the caller's pointer stays
    // valid.
    const std::string tab = tab_id;
    return add_option(text, [mgid, tab] {
        update_game_mod_id(mgid);
        // The tab is chosen before the modal appears, and the contexts are hidden before
        // open_modal, since the reverse order would hide the modal too.
        config::open_tab(tab);
        hide_all_contexts();
        config::open_modal();
    });
}

GameOption* GameOptionsMenu::add_setup_controls_option(const std::string& text) { return add_tab_option(text, "controls"); }
GameOption* GameOptionsMenu::add_settings_option(const std::string& text) { return add_tab_option(text, "general"); }
GameOption* GameOptionsMenu::add_mods_option(const std::string& text) { return add_tab_option(text, "mods"); }
GameOption* GameOptionsMenu::add_exit_option(const std::string& text) {
    return add_option(text, [] { zovi::quit_game(); });
}

// --- LauncherMenu -----------------------------------------------------------------------------

LauncherMenu::LauncherMenu(ResourceId rid, Element* parent, ContextId owner)
    : Element(rid, parent, 0, "div", false), context(owner) {
    set_position(Position::Relative);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_background_color(theme::color::Background1, -1);

    // The containers are created from back to front: background, title, options, then the version
    // label.
    background_container = create_div_element(context, this);
    background_container->set_position(Position::Absolute);
    background_container->set_top(0);
    background_container->set_left(0);
    background_container->set_width(100, Unit::Percent);
    background_container->set_height(100, Unit::Percent);

    title_container = create_div_element(context, this);
    title_container->set_position(Position::Absolute);
    title_container->set_top(25, Unit::Percent);
    title_container->set_left(50, Unit::Percent);
    // Moving back by half its own size puts the title's centre, not its corner, at half the width
    // and a quarter of the height.
    title_container->set_translate_2D(-50, -50, Unit::Percent);
    title_container->set_width_auto();
    title_container->set_height_auto();
    Label* title = context.create_element<Label>(title_container, programconfig::get_program_name(),
                                                 theme::Typography::Header1);
    title->set_color(theme::color::Primary, -1);

    options_container = create_div_element(context, this);
    options_container->set_position(Position::Absolute);
    // Together with the 24 of the Left and Right layouts this places the options menu 48 from the
    // launcher's edges.
    options_container->set_top(24);
    options_container->set_right(24);
    options_container->set_bottom(24);
    options_container->set_left(24);

    version_label =
        context.create_element<Label>(this, "v" + zovi::get_project_version().to_string(), LabelStyle::Normal);
    version_label->set_position(Position::Absolute);
    version_label->set_bottom(4);
    version_label->set_left(4);
}

GameOptionsMenu* LauncherMenu::init_game_options_menu(std::string game_id, std::string mod_game_id,
                                                      std::string display_name, ThumbnailSpan thumbnail,
                                                      GameOptionsMenuLayout layout) {
    // A second call replaces the menu, so pointers to the earlier menu or its options must not be
    // used afterwards.
    if (game_options_menu != nullptr) {
        options_container->remove_child(game_options_menu->resource_id, true);
        game_options_menu = nullptr;
    }
    // Copied first, because mod_game_id is moved into the new menu before update_game_mod_id needs
    // it.
    const std::string mgid = mod_game_id;
    game_options_menu = context.create_element<GameOptionsMenu>(options_container, std::move(game_id), std::move(mod_game_id),
                                                                std::move(display_name), thumbnail, layout);
    update_game_mod_id(mgid);
    return game_options_menu;
}

// Clearing the pointer makes a second call do nothing.
void LauncherMenu::remove_title() {
    if (title_container == nullptr) return;
    remove_child(title_container->resource_id, true);
    title_container = nullptr;
}

// --- Module -----------------------------------------------------------------------------------

void init_launcher_menu() {
    std::lock_guard ui(ui_mutex());
    // Whatever context was open is closed for the build and opened again at the end, so the caller
    // finds it as it was.
    ContextId previous = try_close_current_context();
    launcher_context = create_context();
    launcher_context.open();
    current_launcher = launcher_context.create_element<LauncherMenu>(launcher_context.get_root_element(), launcher_context);
    // A registered callback replaces the default menu entirely. It runs with the launcher's
    // context open, as add_option needs.
    if (init_callback()) {
        init_callback()(current_launcher);
    } else {
        // The first registered game; with none, the menu has no start option.
        const std::vector<std::string> ids = zovi::registered_game_ids();
        const zovi::GameEntry* game = ids.empty() ? nullptr : zovi::find_game(ids.front());
        GameOptionsMenu* menu;
        if (game != nullptr) {
            // Only a view of the entry's bytes, so the entry must keep them for as long as the
            // picker may be opened.
            ThumbnailSpan thumb{reinterpret_cast<const char*>(game->launcher_bytes.data()), game->launcher_bytes.size()};
            menu = current_launcher->init_game_options_menu(game->game_id, game->mod_game_id, game->display_name, thumb,
                                                            GameOptionsMenuLayout::Center);
            menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
        } else {
            menu = current_launcher->init_game_options_menu("", "", "", {}, GameOptionsMenuLayout::Center);
        }
        menu->add_setup_controls_option("Controls");
        menu->add_settings_option("Settings");
        menu->add_mods_option("Mods");
        menu->add_exit_option("Exit");
    }
    // The launcher's own context is closed before the previous one is opened again.
    launcher_context.close();
    if (!(previous == ContextId::null())) previous.open();
}

void set_launcher_init_callback(std::function<void(LauncherMenu*)> callback) { init_callback() = std::move(callback); }
ContextId get_launcher_context_id() { return launcher_context; }
LauncherMenu* get_current_launcher() { return current_launcher; }

void update_launcher_menu() {
    if (current_launcher == nullptr) return;
    // Opens the context and closes it again; if it is already open, nothing happens here.
    const bool opened = launcher_context.open_if_not_already();
    if (opened) launcher_context.close();
}

void update_game_mod_id(const std::string& mod_game_id) { game_mod_id() = mod_game_id; }
// A reference to the shared value, so a later update_game_mod_id changes what an earlier caller
// sees through it.
const std::string& get_game_mod_id() { return game_mod_id(); }

// The id "abc" gives "?/game/abc/thumb", while a mod's source starts with "?/mods/", so a game and
// a mod with the same id keep separate images.
std::string get_game_thumbnail_src(const std::string& game_id) { return "?/game/" + game_id + "/thumb"; }
std::string get_mod_thumbnail_src(const zovi::mods::ModDetails& mod) { return "?/mods/" + mod.mod_id + "/thumb"; }

// Only forgets the context and the launcher; it destroys neither.
void reset_launcher_menu() {
    launcher_context = ContextId::null();
    current_launcher = nullptr;
}

void fill_launcher_screen_links(ScreenLinks& links) {
    links.build_launcher_menu = [] { init_launcher_menu(); };
    // Reads the context id at each call, so links filled before init_launcher_menu still return
    // the later context.
    links.get_launcher_context_id = [] { return get_launcher_context_id(); };
    links.update_launcher_menu = [] { update_launcher_menu(); };
}

}  // namespace zoviui
