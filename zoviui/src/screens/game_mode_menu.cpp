/*
 * Shows a scrollable list of game modes over the launcher and starts the game in the one that is
 * clicked. LauncherMenu::open_game_mode_menu creates the menu once and hands the game's id, name
 * and thumbnail to prepare, which drops the old rows and asks for an Update. That Update runs
 * make_options, and two Updates later the selected row is scrolled into view. A click travels from
 * the row through its callback to zovi::start_game. Image sources queued for the rows stay in
 * registered_sources until the next build, closing the menu or the destructor releases them.
 */
#include "zoviui/src/screens/game_mode_menu.h"

#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/zovi.h"
#include "zoviui/src/core/ui_pressable.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

// Update is requested along with the default events because process_event drives the focus pulse
// from it.
GameModeOption::GameModeOption(ResourceId rid, Element* parent, std::function<void(const std::string&)> cb,
                               const std::string& mode, std::string name, std::string source)
    : Element(rid, parent, default_events | event_bit(EventType::Update), "div", false),
      mode_id(mode),
      callback(std::move(cb)) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    // 120 of image plus 8 of padding above and below gives 136.
    set_height(136);
    set_padding(8);
    set_border_left_width(2);
    set_border_color(theme::color::Transparent, -1);
    set_background_color(theme::color::Transparent, -1);
    set_cursor(Cursor::Pointer);
    set_color(theme::color::Text, -1);
    set_focus(Focus::Auto);
    set_tab_index_auto();
    hover_style.set_background_color(theme::color::Elevated, -1);
    focus_style.set_color(theme::color::SecondaryA80, -1);
    // process_event switches these styles by the same two names, so a renamed style must be
    // renamed there too.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");

    ContextId context = get_current_context();
    image = context.create_element<Image>(this, source);
    image->set_width(120);
    image->set_height(120);
    // The minimum equals the width, so a long name cannot make the flex row shrink the image.
    image->set_min_width(120);
    image->set_min_height(120);
    text_container = create_div_element(context, this);
    text_container->set_display(Display::Flex);
    text_container->set_flex_direction(FlexDirection::Column);
    text_container->set_justify_content(JustifyContent::Center);
    text_container->set_align_items(AlignItems::FlexStart);
    text_container->set_width_auto();
    text_container->set_margin_left(16);
    text_container->set_padding_top(8);
    text_container->set_padding_bottom(8);
    // The fixed height and hidden overflow cut off a name of many lines instead of letting it
    // outgrow the row.
    text_container->set_height(120);
    text_container->set_max_height(120);
    text_container->set_overflow_y(Overflow::Hidden);
    name_label = context.create_element<Label>(text_container, name, theme::Typography::Header2);
}

void GameModeOption::process_event(const Event& e) {
    switch (e.type) {
        // An empty mode_id is passed on as well: it stands for the base game.
        case EventType::Click: callback(mode_id); break;
        case EventType::Focus: {
            set_style_enabled("focus", std::get<EventFocus>(e.variant).active);
            // The flag is cleared by the first focus event after it is set, so that one passes
            // false and later ones pass true. The queued update then starts the pulse handled in
            // the Update case.
            scroll_into_view(!scroll_instantly_once);
            scroll_instantly_once = false;
            queue_update();
            break;
        }
        case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(e.variant).active); break;
        case EventType::Update: pulse_focus_style(*this, focus_style); break;
        default: break;
    }
}

GameModeMenu::GameModeMenu(ResourceId rid, Element* parent)
    : Element(rid, parent, event_bit(EventType::MenuAction) | event_bit(EventType::Update), "div", false) {
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_position(Position::Absolute);
    set_left(0);
    set_top(0);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    set_background_color(theme::color::ModalOverlay, -1);

    ContextId context = get_current_context();
    content_container = create_div_element(context, this);
    content_container->set_position(Position::Relative);
    content_container->set_height_auto();
    content_container->set_width(100, Unit::Percent);
    content_container->set_max_width(1376);
    content_container->set_as_navigation_container(NavigationType::Vertical);

    Element* header = create_div_element(context, content_container);
    header->set_display(Display::Flex);
    header->set_align_items(AlignItems::Center);
    header->set_justify_content(JustifyContent::Center);
    header->set_height(112);
    header->set_width(100, Unit::Percent);
    header->set_gap(16);
    context.create_element<Label>(header, "Select Game Mode", theme::Typography::Header3);

    Element* scroll = create_div_element(context, content_container);
    scroll->set_position(Position::Relative);
    scroll->set_height_auto();
    // 612 is four and a half rows of 136, so a fifth row (680 in all) makes the list scroll.
    scroll->set_max_height(612);
    scroll->set_width(100, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    option_list = create_div_element(context, scroll);
    option_list->set_position(Position::Relative);
    option_list->set_height_auto();
    option_list->set_width(100, Unit::Percent);
    option_list->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = create_div_element(context, content_container);
    footer->set_display(Display::Flex);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_align_items(AlignItems::Center);
    footer->set_height(112);
    footer->set_width(100, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    Element* left = create_div_element(context, footer);
    left->set_flex(1, 1);
    left->set_display(Display::Flex);
    left->set_flex_direction(FlexDirection::Row);
    left->set_justify_content(JustifyContent::FlexStart);
    left->set_align_items(AlignItems::Center);
    Button* back = context.create_element<Button>(left, "Go back", ButtonStyle::Basic, 48);
    back->set_width_auto();
    back->set_white_space(WhiteSpace::Nowrap);
    back->add_pressed_callback([] {
        if (LauncherMenu* l = get_current_launcher()) l->close_game_mode_menu();
    });
}

// Images still registered when the menu is destroyed are released here.
GameModeMenu::~GameModeMenu() { release_images(); }

// Clearing the set makes a repeated call do nothing, which matters because closing the menu,
// rebuilding the rows and the destructor all come through here.
void GameModeMenu::release_images() {
    for (const std::string& source : registered_sources) release_image(source);
    registered_sources.clear();
}

// Stores the thumbnail as a pointer and size, so its bytes must stay in place until make_options
// copies them at the next Update.
void GameModeMenu::prepare(const std::string& gid, const std::string& name, ThumbnailSpan thumb) {
    game_id = gid;
    display_name = name;
    thumbnail = thumb;
    show();
    option_list->clear_children();
    // These are plain pointers to the rows just removed, so both lists have to be emptied
    // together.
    options.clear();
    needs_options = true;
    queue_update();
}

void GameModeMenu::make_options() {
    // The sources of the previous build go first, as the same names may be queued again below.
    release_images();
    selected_mode_id.clear();
    const std::string latest = zovi::mods::get_latest_game_mode();
    ContextId context = get_current_context();
    // Closing only hides the menu and releases its images, so the members read afterwards still
    // hold. The chosen id is copied into selected_mode_id before anything else happens.
    auto choose = [this](const std::string& mode) {
        selected_mode_id = mode;
        const std::string gid = game_id;
        if (LauncherMenu* l = get_current_launcher()) l->close_game_mode_menu();
        zovi::start_game(gid, selected_mode_id);
        hide_all_contexts();
    };
    auto queue = [this](const std::string& source, const char* data, std::size_t size) {
        // Without bytes nothing is queued or registered, so release_images never sees a source
        // that was not queued here.
        if (size == 0) return;
        queue_image_from_bytes(source, std::vector<char>(data, data + size));
        registered_sources.insert(source);
    };

    const std::string base_source = get_game_thumbnail_src(game_id);
    if (!thumbnail.empty()) queue(base_source, thumbnail.data, thumbnail.size);
    // The base game is the first row and has the empty mode id.
    GameModeOption* base = context.create_element<GameModeOption>(option_list, choose, "", display_name, base_source);
    options.push_back(base);

    bool matched = false;
    // get_game_mod_id must already name this game; start_option_action sets it before opening the
    // picker.
    for (const zovi::mods::ModDetails& mod : zovi::mods::get_mod_details(get_game_mod_id())) {
        if (!mod.custom_gamemode) continue;
        if (!zovi::mods::is_mod_enabled(mod.mod_id) && !zovi::mods::is_mod_auto_enabled(mod.mod_id)) continue;
        const std::string source = get_mod_thumbnail_src(mod);
        const std::vector<std::uint8_t> bytes = zovi::mods::get_mod_thumbnail(mod.mod_id);
        // queue copies the bytes into its own vector, so the local ones may go at the end of the
        // iteration.
        queue(source, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        GameModeOption* option =
            context.create_element<GameModeOption>(option_list, choose, mod.mod_id, mod.display_name, source);
        options.push_back(option);
        if (mod.mod_id == latest) {
            // The flag has to be set before focus(), since the focus event is what uses it up.
            option->set_scroll_instantly_once();
            option->focus();
            matched = true;
        }
    }
    // If the latest mode is empty, or its mod is disabled or gone, no row matched:
    // selected_mode_id stays empty and the base game gets the focus.
    if (matched && !latest.empty()) {
        selected_mode_id = latest;
    } else {
        base->set_scroll_instantly_once();
        base->focus();
    }
}

void GameModeMenu::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Update:
            if (needs_options) {
                make_options();
                needs_options = false;
                // The countdown runs 2, 1, 0 over the next two Updates, each asking for the
                // following one; the scroll happens on reaching 0, when the new rows have been
                // through two updates.
                scroll_countdown = 2;
                queue_update();
            } else if (scroll_countdown > 0) {
                --scroll_countdown;
                if (scroll_countdown == 0) {
                    for (GameModeOption* o : options) {
                        // With the base game selected both ids are empty, so the first row
                        // matches.
                        if (o->get_mode_id() == selected_mode_id) {
                            o->scroll_into_view(false);
                            break;
                        }
                    }
                } else {
                    queue_update();
                }
            }
            break;
        case EventType::MenuAction: {
            const MenuAction a = std::get<EventMenuAction>(e.variant).action;
            if (a == MenuAction::Back || a == MenuAction::Toggle) {
                if (LauncherMenu* l = get_current_launcher()) l->close_game_mode_menu();
            }
            break;
        }
        default: break;
    }
}

// The picker's half of the launcher.
void LauncherMenu::open_game_mode_menu(const std::string& game_id, const std::string& display_name,
                                       ThumbnailSpan thumbnail) {
    if (game_options_menu != nullptr) game_options_menu->hide();
    // The menu is created at the first opening and reused afterwards; prepare replaces its
    // contents.
    if (game_mode_menu == nullptr) game_mode_menu = context.create_element<GameModeMenu>(this);
    game_mode_menu->prepare(game_id, display_name, thumbnail);
}

// Reached from the Back button, the Back and Toggle actions and the choice of a mode. Focus
// returns to the start option, so navigation goes on from the row that opened the picker.
void LauncherMenu::close_game_mode_menu() {
    if (game_mode_menu != nullptr) {
        game_mode_menu->hide();
        game_mode_menu->release_images();
    }
    if (game_options_menu != nullptr) {
        game_options_menu->show();
        if (GameOption* start = game_options_menu->get_start_option()) start->focus();
    }
}

}  // namespace zoviui
