/*
 * Draws one player slot, either as a compact box with an icon or as a full card with a profile
 * list and an edit button. The constructor builds the elements from the input layer's state, and
 * the owner then calls update() repeatedly to refresh icon, colours and animation, as nothing here
 * queues that itself. A compact card follows the pending assignment while one is running; a full
 * card reads the settled one. The user's choices leave through on_profile_change and on_edit.
 */
#include "zoviui/src/screens/player_cards.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "input/input.h"

namespace zoviui {

using theme::color;

namespace {

// States 1 and 2 are assigned slots (keyboard, other device), 3 is an empty slot and 4 the slot
// next in line. For state 0 update_icon hides the icon and never asks for a source.
const char* icon_source(int state) {
    switch (state) {
        case 1: return "icons/Keyboard.svg";
        case 2: return "icons/Cont.svg";
        case 3: return "icons/RecordBorder.svg";
        case 4: return "icons/RecordSpinner.svg";
        default: return "";
    }
}

}  // namespace

// A compact card returns halfway, without the profile list and edit button, so code shared by both
// forms must check for them.
PlayerCard::PlayerCard(ResourceId rid, Element* parent, int card_player, bool is_compact)
    : Element(rid, parent, event_bit(EventType::Focus), "div", false), player(card_player), compact(is_compact) {
    const float s = compact ? 128.0f : 256.0f;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_width(s);
    set_height_auto();
    set_gap(8);
    ContextId c = get_current_context();
    if (!compact) {
        set_as_navigation_container(NavigationType::GridColumn);
        set_padding_top(64);
        set_padding_bottom(64);
        c.create_element<Label>(this, "Player " + std::to_string(player + 1), LabelStyle::Normal);
    }
    box = create_div_element(c, this);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex_direction(FlexDirection::Column);
    box->set_align_items(AlignItems::Center);
    box->set_justify_content(JustifyContent::Center);
    box->set_width(s);
    box->set_height(s);
    box->set_border_color(color::BorderSoft, -1);
    box->set_border_width(theme::border_width);
    box->set_border_radius(theme::border_radius_small);
    box->set_background_color(color::Transparent, -1);
    if (compact) {
        Label* tag = c.create_element<Label>(box, "P" + std::to_string(player + 1), LabelStyle::Small);
        tag->set_position(Position::Absolute);
        tag->set_top(8);
        tag->set_left(8);
        tag->set_color(color::TextDim, -1);
    }
    icon = c.create_element<Svg>(box, "icons/RecordBorder.svg");
    icon->set_width(s / 2);
    icon->set_height(s / 2);
    icon->set_image_color(color::TextDim, -1);
    // Hidden until update_icon has chosen a source; a compact card waits for its first update()
    // for that.
    icon->set_display(Display::None);
    if (compact) return;

    update_icon();
    c.create_element<Label>(this, std::string("Profile"), LabelStyle::Normal)->set_margin_top(8);
    // Anything that is not a controller counts as a keyboard, so a player without a controller is
    // offered the keyboard profiles.
    const int kind = zoviinput::get_player_device_kind(player, false) != zoviinput::device_controller
                         ? zoviinput::device_keyboard
                         : zoviinput::device_controller;
    const int current = zoviinput::get_player_profile_index(player, kind);
    std::vector<int> choices;
    if (kind == zoviinput::device_keyboard) {
        // The player's own profile comes first and may be created by this very call, so building a
        // card can add a profile.
        choices.push_back(zoviinput::get_or_create_keyboard_player_profile(player));
        choices.push_back(zoviinput::get_sp_keyboard_profile_index());
    } else {
        SDL_GameController* controller = zoviinput::get_player_entry(player, false).controller;
        // An index of -1 means there is no profile of the controller's own, and that choice is
        // left out.
        const int own = controller != nullptr ? zoviinput::get_controller_profile_index(controller) : -1;
        if (own != -1) choices.push_back(own);
        choices.push_back(zoviinput::get_sp_controller_profile_index());
    }
    for (int custom : zoviinput::get_custom_profiles(kind)) choices.push_back(custom);
    std::vector<SelectOption> options;
    // The option's value carries the profile index as text, which the change callback parses back:
    // index 7 travels as "7".
    for (int index : choices) options.push_back({zoviinput::get_profile_name(index), std::to_string(index), 2});
    // Read once at construction; update() does not enable or disable the list and the button
    // afterwards.
    const bool assigned = zoviinput::is_player_assigned(player, false);
    profile_select = c.create_element<Select>(this, std::move(options), std::to_string(current));
    profile_select->set_width(100, Unit::Percent);
    profile_select->set_enabled(assigned);
    profile_select->add_change_callback([this](SelectOption& option, int) {
        const int value = static_cast<int>(std::strtol(option.value.c_str(), nullptr, 10));
        if (on_profile_change) on_profile_change(player, value);
    });
    edit_button = c.create_element<Button>(this, std::string("Edit Profile"), ButtonStyle::Secondary, 48);
    edit_button->set_width(100, Unit::Percent);
    edit_button->set_enabled(assigned);
    edit_button->add_pressed_callback([this] {
        if (on_edit) on_edit(player);
    });
}

// Compact cards show the assignment in progress, so players see their slot fill before it is
// confirmed. Full cards never do.
bool PlayerCard::reads_pending() const { return compact && zoviinput::is_assigning_players(); }

// Picks the state from the assignment. An unassigned full card shows no icon, while a compact one
// shows the waiting icon, or the spinner when its player is next.
void PlayerCard::update_icon() {
    const bool pending = reads_pending();
    if (zoviinput::is_player_assigned(player, pending)) {
        icon_state = zoviinput::get_player_device_kind(player, pending) == zoviinput::device_keyboard ? 1 : 2;
    } else if (!compact) {
        icon_state = 0;
    } else {
        icon_state = zoviinput::is_next_player_to_assign(player) ? 4 : 3;
    }
    if (icon_state == 0) {
        icon->set_display(Display::None);
        return;
    }
    icon->set_display(Display::Block);
    icon->set_src(icon_source(icon_state));
}

void PlayerCard::update() {
    update_icon();
    const double ms = static_cast<double>(ui_time().count() / 1000000);
    // Half a turn per second while the slot is next: 500 ms gives 90 degrees. Other states are
    // reset to 0 so an icon does not stay tilted after the spinner.
    icon->set_rotation(icon_state == 4 ? static_cast<float>(ms * 0.001 * 360 * 0.5) : 0.0f);

    const bool next = zoviinput::is_next_player_to_assign(player);
    // The pill is added while a keyboard player is pending and stays until the card is no longer
    // next. Scrolling happens only on the change to next, not on every update, so the user can
    // still scroll away.
    if (next) {
        if (zoviinput::is_keyboard_player_pending()) add_keyboard_pill();
        if (!was_next) scroll_into_view(true);
    } else if (keyboard_pill != nullptr) {
        box->remove_child(keyboard_pill->resource_id, true);
        // Cleared with the removal, because add_keyboard_pill takes a set pointer to mean that the
        // pill exists.
        keyboard_pill = nullptr;
    }
    was_next = next;

    if (zoviinput::is_player_assigned(player, reads_pending())) {
        box->set_background_color(color::PrimaryA20, -1);
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(zoviinput::time_since_player_assigned(player));
        const double t = static_cast<double>(since.count()) / 1000.0;
        // A short pulse after joining: f falls from 1 to 0 within a quarter of a second. At 0.125
        // s it is 0.5, giving scale 1.075 and alpha 227; it ends at the resting scale 1 and alpha
        // 200 without a jump.
        if (t > 0 && t < 0.25) {
            const double f = 1 - 4 * t;
            const float scale = static_cast<float>(1 + 0.15 * f);
            icon->set_scale_2D(scale, scale);
            icon->set_image_color(color::Text, 200 + static_cast<int>(55 * f));
        } else {
            icon->set_scale_2D(1, 1);
            icon->set_image_color(color::Text, 200);
        }
        return;
    }
    // Only unassigned slots get here. These calls also undo the look of a player who has since
    // been removed.
    icon->set_scale_2D(next ? 1.1f : 1.0f, next ? 1.1f : 1.0f);
    if (next) box->set_background_color(color::PrimaryL, 51);
    else box->set_background_color(color::Transparent, -1);
    icon->set_image_color(next ? color::PrimaryL : color::TextDim, -1);
}

// Runs on every update while a keyboard player is pending, so the early return keeps it to one
// pill.
void PlayerCard::add_keyboard_pill() {
    if (keyboard_pill != nullptr) return;
    keyboard_pill = get_current_context().create_element<PillButton>(box, std::string(), std::string("icons/PlusKeyboard.svg"),
                                                                     ButtonStyle::Elevated, 32);
    keyboard_pill->set_position(Position::Absolute);
    keyboard_pill->set_right(4);
    keyboard_pill->set_bottom(4);
    keyboard_pill->name = "AddMultiplayerPill";
    keyboard_pill->add_pressed_callback([] { zoviinput::add_keyboard_player(); });
}

void PlayerCard::process_event(const Event& e) {
    switch (e.type) {
        case EventType::Focus: {
            const bool active = std::get<EventFocus>(e.variant).active;
            if (compact || !active) break;
            // Focus that came from a focus request passes false to scroll_into_view, other focus
            // passes true. The flag is used up here and applies to one focus change.
            scroll_into_view(!focus_by_request);
            focus_by_request = false;
            break;
        }
        case EventType::Update:
            // A request is served once, and dropped on a compact card, which has no edit button.
            // focus_by_request is set before focus() so that the Focus case can already see it.
            if (focus_requested) {
                focus_requested = false;
                if (edit_button != nullptr) {
                    focus_by_request = true;
                    edit_button->focus();
                }
            }
            break;
        default: break;
    }
}

}  // namespace zoviui
