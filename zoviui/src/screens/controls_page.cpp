/*
 * Builds the controls page, where game inputs are bound to keys or controller buttons. Single
 * player goes straight to the list of mappings, while multiplayer starts with a grid of player
 * cards and opens the mappings of the card being edited. Callbacks mostly change state flags and
 * call force_update, and the next Update event sees that the counter moved and renders header,
 * body and footer again. Binding is asynchronous: pressing a slot starts a scan in zoviinput, and
 * Update events poll until it ends and then refresh the buttons. The functions at the end connect
 * the page to the settings modal and the input code.
 */
#include "zoviui/src/screens/controls_page.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "zoviui/src/screens/config_modal.h"
#include "zoviui/src/screens/player_assignment.h"
#include "zoviui/src/screens/player_cards.h"

namespace zoviui {

using theme::color;
using zoviinput::GameInput;

namespace {

// The page built most recently, or null when there is none. It does not own the page: the
// constructor sets it and the destructor clears it.
ConfigPageControls* current_page = nullptr;

}  // namespace

ConfigPageControls* get_current_controls_page() { return current_page; }

// Entry point for code outside the page, reached through the input links. The UI mutex covers both
// the null test and the call. The rebuild itself is done by process_event once it sees the changed
// counter.
void refresh_current_controls_page() {
    std::lock_guard ui(ui_mutex());
    if (current_page != nullptr) current_page->force_update();
}

// An invisible box reaching 16 px past its parent on all four sides, so a parent 52 px tall gets a
// buffer of 84 px. Scrolling this into view instead of the row leaves some space around the row.
// It ignores the pointer, since it would otherwise cover the row's buttons and its neighbours'
// edges.
ScrollBuffer::ScrollBuffer(ResourceId rid, Element* parent) : Element(rid, parent, 0, "div", false) {
    set_position(Position::Absolute);
    set_top(-16);
    set_right(-16);
    set_bottom(-16);
    set_left(-16);
    set_pointer_events(PointerEvents::None);
}

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId rid, Element* parent, const std::string& title, bool menu_group)
    : Element(rid, parent, 0, "div", false), is_menu_group(menu_group) {
    set_display(Display::Block);
    // A group without a title gets no label, and its rows start right at the top of the wrapper.
    if (title.empty()) return;
    Label* label = get_current_context().create_element<Label>(this, title, theme::Typography::Header4);
    label->set_margin_top(16);
    label->set_margin_left(16);
    label->set_margin_bottom(6);
    label->set_color(color::TextDim, -1);
}

// Builds one line of the list: the input's name, two binding slots and a clear or reset button.
// The row changes no bindings itself but reports presses through the callbacks it was given. The
// button callbacks copy the input and the functions, so they do not depend on the context
// reference, which is valid just during construction.
GameInputRow::GameInputRow(ResourceId rid, Element* parent, const GameInputContext& context,
                           std::function<void()> focus_callback, std::function<void(GameInput, int)> on_bind,
                           std::function<void(GameInput, bool)> on_clear_or_reset)
    : Element(rid, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      input(context.input), on_focus(std::move(focus_callback)) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(52);
    set_padding_top(2);
    set_padding_right(12);
    set_padding_bottom(2);
    set_padding_left(16);
    set_border_radius(theme::border_radius_small);
    set_background_color(color::Transparent, -1);
    active_style.set_background_color(color::ElevatedSoft, -1);
    // process_event switches this style by name, so the string must match the one used there.
    add_style(&active_style, "cont_opt_active");
    name = "GameInputRow (" + context.name + ")";

    ContextId c = get_current_context();
    Label* label = c.create_element<Label>(this, context.name, theme::Typography::Header4);
    label->set_flex_grow(0);
    label->set_flex_shrink(1);
    // The bases of 160% here and 240% on the bindings are weights, not real widths. Both overflow
    // the row and shrink in proportion, which leaves about 2 to 3: of 500 px, the label gets
    // roughly 200 and the bindings 300, unless a minimum width stops the shrinking.
    label->set_flex_basis(160, Unit::Percent);
    label->set_min_width(120);
    label->set_height_auto();

    Element* bindings = create_div_element(c, this);
    bindings->set_display(Display::Flex);
    bindings->set_position(Position::Relative);
    bindings->set_flex_grow(1);
    bindings->set_flex_shrink(1);
    bindings->set_flex_basis(240, Unit::Percent);
    bindings->set_min_width(200);
    bindings->set_flex_direction(FlexDirection::Row);
    bindings->set_align_items(AlignItems::Center);
    bindings->set_justify_content(JustifyContent::SpaceBetween);
    bindings->set_width(100, Unit::Percent);
    bindings->set_height(44);
    bindings->set_padding_right(8);
    bindings->set_padding_left(4);
    bindings->set_gap(8);
    for (int slot = 0; slot < 2; ++slot) {
        BindingButton* b = c.create_element<BindingButton>(bindings, std::string());
        b->name = "BindingButton (" + context.name + " Binding " + std::to_string(slot) + ")";
        // The slot number is captured by value, so the first button reports 0 and the second 1
        // after the loop has ended.
        b->add_pressed_callback([on_bind, in = input, slot] {
            if (on_bind) on_bind(in, slot);
        });
        binding_buttons[static_cast<std::size_t>(slot)] = b;
    }
    binding_buttons[0]->set_as_primary_focus(true);

    // One button serves two purposes. A clearable input gets the trash icon and passes reset as
    // false, which ends in clear_input_bindings. An input that may not be left unbound gets the
    // reset icon and passes true, which ends in reset_input_to_default.
    const bool clearable = context.clearable;
    clear_button = c.create_element<IconButton>(this, std::string(clearable ? "icons/Trash.svg" : "icons/Reset.svg"),
                                                clearable ? ButtonStyle::Danger : ButtonStyle::Warning, 48);
    clear_button->add_pressed_callback([on_clear_or_reset, in = input, clearable] {
        if (on_clear_or_reset) on_clear_or_reset(in, !clearable);
    });
    scroll_buffer = c.create_element<ScrollBuffer>(this);
}

// Focus and hover both highlight the row and show its description. Scrolling is limited to focus,
// because scrolling on hover would move the list away under the pointer.
void GameInputRow::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: {
            const bool active = std::get<EventFocus>(e.variant).active;
            set_style_enabled("cont_opt_active", active);
            if (active) {
                if (on_focus) on_focus();
                scroll_buffer->scroll_into_view(false);
            }
            break;
        }
        case EventType::Hover: {
            const bool active = std::get<EventHover>(e.variant).active;
            set_style_enabled("cont_opt_active", active);
            if (active && on_focus) on_focus();
            break;
        }
        default: break;
    }
}

// Single player counts as one player and starts in the mappings view, so the cards are never its
// first screen. The first render runs directly in the constructor, and queue_update then starts
// the chain of Update events that process_event keeps alive.
ConfigPageControls::ConfigPageControls(ResourceId rid, Element* parent) : ConfigPage(rid, parent, 0) {
    current_page = this;
    multiplayer = !zoviinput::is_single_player_mode();
    player_count = multiplayer ? static_cast<std::uint64_t>(zoviinput::get_num_players()) : 1;
    showing_mappings = !multiplayer;
    set_as_navigation_container(NavigationType::Vertical);
    name = "ConfigPageControls";
    // The rows scroll inside the body: the page never grows past the modal, and the body may shrink
    // below its rows so the footer stays in view.
    set_max_height(100, Unit::Percent);
    body->set_min_height(0);
    render();
    queue_update();
}

ConfigPageControls::~ConfigPageControls() {
    // If a new page was constructed before the old one is destroyed, the pointer already refers to
    // the new page, and the old destructor must leave it alone.
    if (current_page == this) current_page = nullptr;
}

// In multiplayer the device is the one assigned to the selected player, which can be device_none.
// In single player it is whatever the footer toggle selects, so it is always keyboard or
// controller.
int ConfigPageControls::current_device_kind() const {
    if (multiplayer) return zoviinput::get_player_device_kind(selected_player, false);
    return keyboard_selected ? zoviinput::device_keyboard : zoviinput::device_controller;
}

const char* ConfigPageControls::profile_label_text() const {
    return current_device_kind() == zoviinput::device_keyboard ? "Perfil: Teclado" : "Perfil: Controle";
}

GameInputRow* ConfigPageControls::find_row(GameInput input) const {
    for (GameInputRow* r : rows)
        if (r->input == input) return r;
    return nullptr;
}

// Drops the raw pointers into the left pane, and must accompany clear_children on that pane. The
// null labels also act as guards: set_description and the device toggle's callback check them
// before use.
void ConfigPageControls::forget_left_panel() {
    rows.clear();
    row_wrappers.clear();
    player_cards.clear();
    profile_label = nullptr;
    description = nullptr;
}

// Rebuilds the page from the current flags. The mappings must be rendered before the footer is
// used, because in single player that step chooses the profile that the reset button acts on.
void ConfigPageControls::render() {
    render_header();
    if (showing_mappings) {
        body->right->set_display(Display::Flex);
        body->set_as_navigation_container(NavigationType::Vertical);
        body->right->clear_children();
        body->right->set_display(Display::None);
        render_control_mappings();
    } else {
        body->right->set_display(Display::None);
        render_body_players();
    }
    render_footer();
}

// Header elements are created the first time they are needed and afterwards shown or hidden,
// unlike the body and footer contents, which are recreated. A null pointer therefore means not
// created yet, and switching views must hide the other view's elements.
void ConfigPageControls::render_header() {
    if (!multiplayer) {
        hide_header();
        return;
    }
    ConfigHeaderFooter* h = show_header();
    h->set_as_navigation_container(NavigationType::Horizontal);
    ContextId c = get_current_context();
    if (showing_mappings) {
        const std::string text = "Editing: " + zoviinput::get_profile_name(profile);
        if (editing_label == nullptr) {
            editing_label = c.create_element<Label>(h->left, text, LabelStyle::Large);
        } else if (text != editing_text) {
            editing_label->set_text(text);
        }
        editing_text = text;
        editing_label->set_display(Display::Block);
        if (go_back_button == nullptr) {
            go_back_button = c.create_element<Button>(h->right, std::string("Go back"), ButtonStyle::Elevated, 72);
            go_back_button->set_as_primary_focus(true);
            go_back_button->add_pressed_callback([this] {
                showing_mappings = false;
                // Makes the next render of the cards return the focus to the player that was being
                // edited.
                refocus_player_card = true;
                force_update();
            });
        }
        go_back_button->set_display(Display::Flex);
        if (assign_players_button != nullptr) assign_players_button->set_display(Display::None);
        return;
    }
    if (editing_label != nullptr) editing_label->set_display(Display::None);
    if (assign_players_button == nullptr) {
        assign_players_button = c.create_element<Button>(h->right, std::string("Assign players"), ButtonStyle::Primary, 72);
        assign_players_button->name = "AssignPlayersButton";
        assign_players_button->set_as_primary_focus(true);
        assign_players_button->add_pressed_callback([] {
            // The modal opens in either case, but a new assignment is started only while some
            // player still lacks a device.
            if (!zoviinput::all_players_assigned()) zoviinput::start_player_assignment();
            open_assign_players_modal();
        });
    }
    if (go_back_button != nullptr) go_back_button->set_display(Display::None);
    assign_players_button->set_display(Display::Flex);
}

void ConfigPageControls::render_body_players() {
    ContextId c = get_current_context();
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_max_height(100, Unit::Percent);
    Element* left = body->left;
    left->clear_children();
    forget_left_panel();
    left->set_display(Display::Block);
    left->set_padding_top(0);
    left->set_padding_bottom(0);
    left->set_padding_right(64);
    left->set_padding_left(64);
    left->set_as_navigation_container(NavigationType::GridColumn);
    left->set_position(Position::Relative);
    left->set_height_auto();
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);

    Element* last_row = nullptr;
    // Lays the cards out in rows of four. With 6 players, the first row holds players 0 to 3 and
    // the second holds 4 and 5 plus two empty 256 px boxes, which keep the centred cards in line
    // with those above. With 3 players there is a single row, so the loop stops early and the
    // cards are simply centred.
    for (std::uint64_t start = 0; start < player_count; start += 4) {
        Element* row = create_div_element(c, left);
        row->set_as_navigation_container(NavigationType::GridRow);
        row->set_display(Display::Flex);
        row->set_flex_direction(FlexDirection::Row);
        row->set_justify_content(JustifyContent::Center);
        row->set_align_items(AlignItems::Center);
        row->set_width(100, Unit::Percent);
        row->set_height_auto();
        row->set_gap(64);
        row->set_margin_bottom(-64);
        for (std::uint64_t i = start; i < start + 4; ++i) {
            if (i >= player_count) {
                if (player_count <= 4) break;
                create_div_element(c, row)->set_width(256);
                continue;
            }
            const int player = static_cast<int>(i);
            PlayerCard* card = c.create_element<PlayerCard>(row, player, false);
            card->on_profile_change = [](int p, int chosen) {
                // A profile choice is stored per player and device kind, so without a device there
                // is nowhere to store it and the choice is dropped.
                const int kind = zoviinput::get_player_device_kind(p, false);
                if (kind != zoviinput::device_none) zoviinput::set_player_profile_index(p, chosen, kind);
            };
            // Opens the mappings of this player, using the profile that belongs to the kind of
            // device in use. Without a device the page stays on the cards. The profile must be set
            // here, because in multiplayer render_control_mappings uses it as it stands.
            card->on_edit = [this](int p) {
                selected_player = p;
                const int kind = zoviinput::get_player_device_kind(p, false);
                if (kind == zoviinput::device_none) return;
                profile = zoviinput::get_player_profile_index(p, kind);
                force_update();
                showing_mappings = true;
                focus_first_row = true;
            };
            if (player == 0) card->set_as_primary_focus(true);
            player_cards.push_back(card);
        }
        last_row = row;
    }
    // The negative margin pulls the following row up by 64 px. The last row has none after it, so
    // its margin goes back to 0.
    if (last_row != nullptr) last_row->set_margin_bottom(0);

    // A one-time request, cleared before use so that later renders do not take the focus again.
    // Cards are pushed in player order, so the player number is also the index, and the range
    // check covers a selection that no longer has a card.
    if (refocus_player_card) {
        refocus_player_card = false;
        if (selected_player >= 0 && static_cast<std::size_t>(selected_player) < player_cards.size()) {
            PlayerCard* card = player_cards[static_cast<std::size_t>(selected_player)];
            card->focus_requested = true;
            card->queue_update();
        }
    }
}

// Sorts the inputs that are not hidden into the game and menu groups, in the order of their enum
// values. The rows, the descriptions and the binding lookup all work from these two groups, so a
// hidden input has no row and no entry there.
void ConfigPageControls::rebuild_input_groups() {
    game_group.inputs.clear();
    menu_group.inputs.clear();
    for (int i = 0; i < zoviinput::num_game_inputs; ++i) {
        const GameInput input = static_cast<GameInput>(i);
        if (zoviinput::is_input_hidden(input)) continue;
        GameInputContext ctx{zoviinput::get_input_name(input), zoviinput::get_input_description(input), input,
                             zoviinput::is_input_clearable(input)};
        (zoviinput::is_menu_input(input) ? menu_group : game_group).inputs.push_back(std::move(ctx));
    }
}

void ConfigPageControls::render_control_mappings() {
    ContextId c = get_current_context();
    Element* left = body->left;
    left->clear_children();
    forget_left_panel();
    left->set_display(Display::Block);
    left->set_padding(0);
    left->set_as_navigation_container(NavigationType::Vertical);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);
    left->set_max_height(100, Unit::Percent);
    left->set_overflow_y(Overflow::Auto);

    Element* scroll = create_div_element(c, left);
    scroll->set_display(Display::Block);
    scroll->set_width(100, Unit::Percent);
    scroll->set_max_height(100, Unit::Percent);
    scroll->set_overflow_y(Overflow::Scroll);
    scroll->set_as_navigation_container(NavigationType::GridColumn);
    scroll->set_padding_left(8);
    scroll->set_padding_right(8);
    scroll->name = "Mappings Scroll Container";

    // The groups are filled before any row is made, and the single player profile is chosen before
    // the refresh below reads bindings from it.
    rebuild_input_groups();
    if (!multiplayer)
        profile = keyboard_selected ? zoviinput::get_sp_keyboard_profile_index() : zoviinput::get_sp_controller_profile_index();

    profile_label = create_label_element(c, scroll, profile_label_text(), static_cast<int>(theme::Typography::Header3Wide));
    profile_label->set_margin_top(8);
    profile_label->set_margin_left(16);
    Label* hint = create_label_element(c, scroll, "Clique no slot e aperte a tecla. Esc cancela.",
                                       static_cast<int>(theme::Typography::Body));
    hint->set_color(color::TextDim, -1);
    hint->set_margin_left(16);
    hint->set_margin_bottom(8);
    description = c.create_element<Element>(scroll, 0u, std::string("p"), true);
    description->set_text("");
    description->set_color(color::Text, -1);
    description->set_margin_left(16);
    description->set_margin_bottom(8);

    // The menu group comes last, and update_control_mappings depends on that order. An empty group
    // is skipped along with its title.
    for (GameInputGroup* group : {&game_group, &menu_group}) {
        if (group->inputs.empty()) continue;
        auto* wrapper = c.create_element<GameInputRowsWrapper>(scroll, group->title, group == &menu_group);
        row_wrappers.push_back(wrapper);
        for (const GameInputContext& ctx : group->inputs) {
            const GameInput input = ctx.input;
            auto* row = c.create_element<GameInputRow>(
                wrapper, ctx, [this, input] { set_description(input); },
                [this](GameInput in, int slot) { start_binding(in, slot); },
                [this](GameInput in, bool reset) { clear_or_reset(in, reset); });
            row->set_as_navigation_container(NavigationType::GridRow);
            rows.push_back(row);
        }
    }
    // New buttons have no text yet, and this call fills in the current bindings.
    update_control_mappings();
    // The request is cleared only once a row has taken the focus, so it stays pending if the list
    // is empty.
    if (focus_first_row && !rows.empty()) {
        rows.front()->binding_buttons[0]->focus();
        focus_first_row = false;
    }
}

void ConfigPageControls::render_footer() {
    if (multiplayer && !showing_mappings) {
        hide_footer();
        return;
    }
    ConfigHeaderFooter* f = show_footer();
    f->set_as_navigation_container(NavigationType::Horizontal);
    ContextId c = get_current_context();
    f->left->clear_children();
    // The old toggle was just removed with the other children, and multiplayer creates no new one,
    // so the pointer must not be kept.
    device_toggle = nullptr;
    if (!multiplayer) {
        device_toggle = c.create_element<IconToggle>(f->left, "icons/Cont.svg", "icons/Keyboard.svg", 1);
        device_toggle->set_checked(keyboard_selected);
        // Switching device updates the label and buttons in place. A full render would clear the
        // footer and with it the toggle whose callback is still running.
        device_toggle->add_checked_callback([this](bool checked) {
            keyboard_selected = checked;
            if (profile_label != nullptr) profile_label->set_text(profile_label_text());
            update_control_mappings();
        });
    }
    f->right->clear_children();
    reset_button = c.create_element<Button>(f->right, std::string("Restaurar padrao"), ButtonStyle::Warning, 72);
    // The profile and device are read when the button is pressed, so the reset follows a device
    // switch made after the footer was rendered.
    reset_button->add_pressed_callback([this] {
        zoviinput::reset_profile_to_defaults(profile, current_device_kind());
        update_control_mappings();
    });
}

// Brings the existing rows up to date without recreating them, so focus and scroll position are
// not disturbed by a rebuild. Single player selects its profile again here, as the toggle may have
// changed. The multiplayer cards view has no rows and returns early.
void ConfigPageControls::update_control_mappings() {
    if (!multiplayer) {
        selected_player = 0;
        profile = keyboard_selected ? zoviinput::get_sp_keyboard_profile_index() : zoviinput::get_sp_controller_profile_index();
    } else if (!showing_mappings) {
        return;
    }
    const int device = current_device_kind();
    // Clears the old margins first, because which wrappers are at the ends depends on the device.
    // On a keyboard the menu group is hidden, so the game group is both first and last and gets 8
    // px above and below. On a controller the game group gets the top margin and the menu group
    // the bottom one.
    for (GameInputRowsWrapper* w : row_wrappers) {
        w->set_margin_top(0);
        w->set_margin_bottom(0);
        if (w->is_menu_group) {
            w->set_display(device == zoviinput::device_keyboard ? Display::None : Display::Block);
            break;
        }
    }
    GameInputRowsWrapper* first = nullptr;
    GameInputRowsWrapper* last = nullptr;
    for (GameInputRowsWrapper* w : row_wrappers) {
        if (w->get_display() == Display::None) continue;
        if (first == nullptr) first = w;
        last = w;
    }
    if (first != nullptr) first->set_margin_top(8);
    if (last != nullptr) last->set_margin_bottom(8);

    std::map<int, std::array<zoviinput::InputBinding, 2>> bindings;
    for (const GameInputGroup* group : {&game_group, &menu_group})
        for (const GameInputContext& ctx : group->inputs)
            bindings[static_cast<int>(ctx.input)] = {zoviinput::get_input_binding(profile, ctx.input, 0),
                                                     zoviinput::get_input_binding(profile, ctx.input, 1)};
    for (GameInputRow* row : rows) {
        auto found = bindings.find(static_cast<int>(row->input));
        // The rows were made from these same groups, so a missing entry means that the two are out
        // of step, and this reports it instead of showing a wrong binding.
        if (found == bindings.end()) throw std::out_of_range("invalid map<K, T> key");
        for (std::size_t slot = 0; slot < 2; ++slot) {
            BindingButton* button = row->binding_buttons[slot];
            // Done even when the binding is unchanged: a cancelled scan leaves the same binding,
            // but the button still has to stop showing that it records.
            button->set_recording(false);
            const zoviinput::InputBinding& b = found->second[slot];
            const zoviinput::InputBinding& shown = row->shown_bindings[slot];
            // Compares with what the button last showed, so the display name is looked up and set
            // only for slots that changed.
            if (b.input_type != shown.input_type || b.input_id != shown.input_id) {
                button->set_binding_text(zoviinput::get_binding_display_name(b));
                row->shown_bindings[slot] = b;
            }
        }
    }
}

// Shows the text of the row that has focus or the pointer. An input found in neither group empties
// the description.
void ConfigPageControls::set_description(GameInput input) {
    if (description == nullptr) return;
    for (const GameInputGroup* group : {&game_group, &menu_group})
        for (const GameInputContext& ctx : group->inputs)
            if (ctx.input == input) {
                description->set_text(ctx.description);
                return;
            }
    description->set_text("");
}

// Starts the scan and returns at once. The result is picked up by process_event, which needs
// awaiting_scan to know that an ended scan is news. Whether it is a menu input is remembered here,
// because the input is not kept until then.
void ConfigPageControls::start_binding(GameInput input, int slot) {
    const int device = current_device_kind();
    std::fprintf(stderr, "[ui] bind start input=%d slot=%d device=%d profile=%d\n", static_cast<int>(input), slot,
                 device, profile);
    zoviinput::start_input_scan(selected_player, input, slot, device);
    awaiting_scan = true;
    scan_was_menu_input = zoviinput::is_menu_input(input);
}

// Resetting depends on the device kind, since defaults differ between keyboard and controller,
// while clearing needs just the profile and input. Both change the stored bindings, so the buttons
// are refreshed afterwards.
void ConfigPageControls::clear_or_reset(GameInput input, bool reset) {
    if (reset) zoviinput::reset_input_to_default(profile, current_device_kind(), input);
    else zoviinput::clear_input_bindings(profile, input);
    update_control_mappings();
}

void ConfigPageControls::process_event(const Event& e) {
    if (e.type != EventType::Update) return;
    // The scan is over as soon as zoviinput stops scanning, whether a binding was made or not.
    // Clearing the flag first makes the refresh run once per scan.
    if (awaiting_scan && !zoviinput::is_scanning_input()) {
        awaiting_scan = false;
        update_control_mappings();
        if (scan_was_menu_input) {
            // The footer's hints show the menu bindings.
            try {
                config::get_modal()->update_footer();
            } catch (const std::runtime_error&) {
                // No settings modal (a page shown on its own).
            }
        }
    }
    // Several changes between two Update events lead to a single render. The counter is copied
    // before rendering, so a change made during the render is noticed at the next Update.
    if (update_counter != last_update) {
        last_update = update_counter;
        render();
    }
    // Without this request the polling would stop, and neither the end of a scan nor a forced
    // update would be noticed here.
    queue_update();
}

// Registers builders, not elements: the page is created when the settings modal runs the builder
// with its context and parent, and that constructor makes it the current page.
void fill_controls_screen_links(ScreenLinks& links) {
    links.build_player_assignment_modal = [] { init_assign_players_modal(); };
    config::set_tab_page_builder(config::TabPage::Controls, [](ContextId context, Element* parent) {
        context.create_element<ConfigPageControls>(parent);
    });
}

// Gives the input code two functions to call back into the UI. The refresh does nothing when no
// controls page exists.
void fill_controls_input_links(zoviinput::InputLinks& links) {
    links.close_player_assignment_modal = [] { close_assign_players_modal(); };
    links.refresh_controls_page = [] { refresh_current_controls_page(); };
}

}  // namespace zoviui
