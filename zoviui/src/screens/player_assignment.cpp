/*
 * Builds the player assignment modal and keeps it in step with the input layer by polling. Buttons
 * only send requests to zoviinput; on every Update the open modal reads back who is assigned,
 * refreshes the cards and buttons and queues the next Update. init_assign_players_modal must run
 * first, since opening and closing do nothing without a modal. The free functions share the modal
 * pointer and its context under ui_mutex, and those that build, show or hide the modal close the
 * caller's context first and reopen it afterwards.
 */
#include "zoviui/src/screens/player_assignment.h"

#include <mutex>
#include <string>

#include "input/input.h"
#include "zoviui/src/core/ui_state.h"

namespace zoviui {

using theme::color;

namespace {

// A plain pointer that owns nothing: the constructor sets it, and the destructor or
// reset_assign_players_modal clears it.
AssignPlayersModal* modal = nullptr;
ContextId modal_context;

// Shrinks a footer group to its content, so the footer's SpaceBetween can push the two groups to
// opposite edges.
void set_footer_container(Container* side) {
    side->set_align_items(AlignItems::Center);
    side->set_width_auto();
    side->set_height_auto();
    side->set_flex_basis_auto();
    side->set_gap(12);
}

}  // namespace

// Builds the whole tree once in the context that is open at the time; only the cards are made
// later, by create_player_cards. Update is missing from the event mask because it is asked for
// through queue_update.
AssignPlayersModal::AssignPlayersModal(ResourceId rid, Document* parent)
    : Element(rid, parent, event_bit(EventType::MenuAction), "div", false) {
    modal = this;
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Column);
    set_background_color(color::Transparent, -1);
    // Replaces the Flex set above, so the modal starts hidden until open_assign_players_modal sets
    // Block.
    set_display(Display::None);
    set_as_navigation_container(NavigationType::Free);
    name = "AssignPlayersModal";
    ContextId c = get_current_context();

    Element* backdrop = create_div_element(c, this);
    backdrop->set_background_color(color::BGOverlay, -1);
    backdrop->set_position(Position::Absolute);
    backdrop->set_inset(0);

    Element* centre = create_div_element(c, this);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    Element* dialog = create_div_element(c, centre);
    dialog->set_display(Display::Flex);
    dialog->set_position(Position::Relative);
    dialog->set_flex(1, 1);
    // Asks for the full width, which the 700 maximum below then caps; the auto margins centre what
    // is left.
    dialog->set_flex_basis(100, Unit::Percent);
    dialog->set_flex_direction(FlexDirection::Column);
    dialog->set_width(100, Unit::Percent);
    dialog->set_gap(20);
    dialog->set_max_width(700);
    dialog->set_height_auto();
    dialog->set_margin_auto();
    dialog->set_border_width(theme::border_width);
    dialog->set_border_radius(theme::border_radius_large);
    dialog->set_border_color(color::Border, -1);
    dialog->set_background_color(color::ModalOverlay, -1);

    // An invisible, zero-sized element that can hold the focus. It keeps the focus off the footer
    // buttons while players are still joining.
    focus_sink = c.create_element<Element>(dialog, 0u, std::string("button"), false);
    focus_sink->set_position(Position::Absolute);
    focus_sink->set_width(0);
    focus_sink->set_height(0);
    focus_sink->set_opacity(0);
    focus_sink->set_focusable();

    Element* title = create_div_element(c, dialog);
    title->set_display(Display::Block);
    title->set_width(100, Unit::Percent);
    title->set_height_auto();
    title->set_padding_top(16);
    title->set_padding_left(20);
    title->set_padding_right(20);
    c.create_element<Label>(title, std::string("Assign Players"), theme::Typography::Header3);

    card_area = create_div_element(c, dialog);
    card_area->set_width(100, Unit::Percent);
    card_area->set_padding_left(20);
    card_area->set_padding_right(20);
    card_area->set_padding_top(0);
    card_area->set_padding_bottom(0);

    Element* footer = create_div_element(c, dialog);
    footer->set_display(Display::Flex);
    footer->set_position(Position::Relative);
    footer->set_flex_direction(FlexDirection::Row);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_align_items(AlignItems::Center);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_width(100, Unit::Percent);
    footer->set_height_auto();
    footer->set_padding_top(0);
    footer->set_padding_bottom(20);
    footer->set_padding_left(20);
    footer->set_padding_right(20);

    auto* left = c.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    keep_button = c.create_element<Button>(left, std::string("Keep players"), ButtonStyle::Elevated, 72);
    keep_button->name = "KeepPlayersButton";
    keep_button->set_enabled(false);
    // Only tells the input layer to stop; the modal stays up until close_assign_players_modal is
    // called.
    keep_button->add_pressed_callback([] { zoviinput::stop_player_assignment(); });
    set_footer_container(left);

    auto* right = c.create_element<Container>(footer, FlexDirection::Row, JustifyContent::FlexEnd, 0u);
    retry_button = c.create_element<Button>(right, std::string("Retry"), ButtonStyle::Warning, 72);
    retry_button->name = "RetryPlayerAssignmentButton";
    retry_button->set_enabled(false);
    confirm_button = c.create_element<Button>(right, std::string("Confirm"), ButtonStyle::Primary, 72);
    confirm_button->name = "ConfirmPlayerAssignmentButton";
    confirm_button->set_enabled(false);
    set_footer_container(right);
    // The sink takes the focus before anything else, because update_buttons then disables the
    // Retry button that was just pressed. The assignment must start before update_buttons, which
    // picks its layout from is_assigning_players.
    retry_button->add_pressed_callback([this] {
        focus_sink->set_enabled(true);
        focus_sink->set_focus(Focus::Auto);
        focus_sink->focus();
        zoviinput::start_player_assignment();
        update_buttons();
    });
    confirm_button->add_pressed_callback([] { zoviinput::commit_player_assignment(); });
}

AssignPlayersModal::~AssignPlayersModal() {
    // The constructor overwrites the pointer, so a modal that is no longer the registered one must
    // not clear its successor's entry.
    if (modal == this) modal = nullptr;
}

// Rebuilds the cards for the current number of players. The cards vector holds plain pointers to
// elements inside card_area, so both are emptied together.
void AssignPlayersModal::create_player_cards() {
    card_area->clear_children();
    cards.clear();
    const int n = zoviinput::get_num_players();
    // Twelve players fill three rows of four and need no frame. From the thirteenth on, the area
    // is limited to a height of 528 and scrolls between a top and a bottom border.
    if (n <= 12) {
        card_area->set_max_height(1080);
        card_area->set_overflow_y(Overflow::Auto);
        card_area->set_padding_top(0);
        card_area->set_padding_bottom(0);
        card_area->set_border_top_width(0);
        card_area->set_border_bottom_width(0);
        card_area->set_border_color(color::Transparent, -1);
    } else {
        card_area->set_overflow_y(Overflow::Auto);
        card_area->set_max_height(528);
        card_area->set_padding_top(20);
        card_area->set_padding_bottom(20);
        card_area->set_border_top_width(theme::border_width);
        card_area->set_border_bottom_width(theme::border_width);
        card_area->set_border_color(color::Border, -1);
    }
    ContextId c = get_current_context();
    Element* row = nullptr;
    for (int i = 0; i < n; ++i) {
        // Every fourth card opens a new row: player index 4 starts PlayerCardRowWrapper1.
        if (i % 4 == 0) {
            row = create_div_element(c, card_area);
            row->set_display(Display::Flex);
            row->set_flex_direction(FlexDirection::Row);
            row->set_justify_content(JustifyContent::SpaceBetween);
            row->set_align_items(AlignItems::Center);
            row->set_width(100, Unit::Percent);
            row->set_gap(12);
            row->set_as_navigation_container(NavigationType::Horizontal);
            row->name = "PlayerCardRowWrapper" + std::to_string(i / 4);
        }
        PlayerCard* card = c.create_element<PlayerCard>(row, i, true);
        // The negative margin cancels the top padding, so the box stays in place while the card's
        // own area reaches 20 further up. That area is what the card scrolls into view.
        if (n > 12) {
            card->set_margin_top(-20);
            card->set_padding_top(20);
            // Adds the gap between rows only where a card sits underneath: with 8 players, cards 0
            // to 3 get it and 4 to 7 do not.
            card->set_padding_bottom(20);
        } else if (i + 4 < n) {
            card->set_padding_bottom(20);
        }
        cards.push_back(card);
    }
    // Fills a short last row with blanks as wide as a compact card, so SpaceBetween keeps its
    // cards under the columns above. Six players leave 6 % 4 = 2 cards there and get two blanks. A
    // single row of up to four is simply spread out.
    if (n > 4 && n % 4 != 0)
        for (int k = 0; k < 4 - n % 4; ++k) create_div_element(c, row)->set_width(128);
}

// Switches the footer between two layouts. During an assignment Confirm is shown and Retry is
// locked until the Update handler finds all pending players assigned; otherwise Confirm gives way
// to Keep players and Reassign.
void AssignPlayersModal::update_buttons() {
    if (zoviinput::is_assigning_players()) {
        keep_button->set_display(Display::None);
        keep_button->set_enabled(false);
        retry_button->set_enabled(false);
        retry_button->set_text("Retry");
        confirm_button->set_display(Display::Flex);
        return;
    }
    const bool all = zoviinput::all_players_assigned();
    keep_button->set_display(Display::Flex);
    keep_button->set_enabled(all);
    retry_button->set_enabled(true);
    retry_button->set_text("Reassign");
    // Focus comes after the enabling above, and goes to Keep players only when every slot is
    // filled, since that button is disabled otherwise.
    if (all) keep_button->focus();
    else retry_button->focus();
    confirm_button->set_display(Display::None);
}

// Turning the sink on also takes the focus, on every call. Turning it off is put off while it
// still holds the focus, so focus is not dropped; the next Update tries again.
void AssignPlayersModal::set_focus_sink_active(bool active) {
    if (active) {
        if (!focus_sink->is_enabled()) {
            focus_sink->set_enabled(true);
            focus_sink->set_focus(Focus::Auto);
        }
        focus_sink->focus();
        return;
    }
    if (focus_sink->is_enabled() && get_current_context().get_focused_element() != focus_sink) {
        focus_sink->set_enabled(false);
        focus_sink->set_focus(Focus::None);
    }
}

// A closed modal ignores its events. This also ends the polling, because the return comes before
// queue_update.
void AssignPlayersModal::process_event(const Event& e) {
    if (!is_open) return;
    switch (e.type) {
        case EventType::Update: {
            // Catches a change in the number of players while the modal is open.
            if (cards.empty() || cards.size() != static_cast<std::size_t>(zoviinput::get_num_players())) create_player_cards();
            for (PlayerCard* card : cards) card->update();
            if (zoviinput::is_assigning_players()) {
                // Confirm and Retry unlock together once all pending players are assigned, and
                // lock again if that stops being true.
                const bool done = zoviinput::all_pending_players_assigned();
                set_focus_sink_active(!done);
                confirm_button->set_enabled(done);
                retry_button->set_enabled(done);
            } else {
                set_focus_sink_active(false);
            }
            queue_update();
            break;
        }
        case EventType::MenuAction: {
            // Back does nothing while a slot waits for its player. Otherwise the first press moves
            // to Keep players, and a press with that button focused stops the assignment.
            if (zoviinput::is_awaiting_player()) break;
            if (std::get<EventMenuAction>(e.variant).action != MenuAction::Back) break;
            if (get_current_context().get_focused_element() == keep_button) zoviinput::stop_player_assignment();
            else keep_button->focus();
            break;
        }
        default: break;
    }
}

// The new context has to be open while the modal is built, since the constructor takes the current
// context for its children. The element's pointer is not kept here because the constructor
// registers it.
void init_assign_players_modal() {
    std::lock_guard ui(ui_mutex());
    ContextId c = create_context();
    ContextId previous = try_close_current_context();
    c.open();
    modal_context = c;
    c.create_element<AssignPlayersModal>(c.get_root_element());
    c.close();
    if (!(previous == ContextId::null())) previous.open();
}

// Shows the modal but does not start an assignment. is_open must be true before the queued Update
// arrives, or process_event would drop it and the polling would never begin.
void open_assign_players_modal() {
    std::lock_guard ui(ui_mutex());
    if (modal == nullptr) return;
    ContextId previous = try_close_current_context();
    if (!is_context_shown(modal_context)) show_context(modal_context);
    modal_context.open();
    modal->is_open = true;
    modal->set_display(Display::Block);
    modal->create_player_cards();
    modal->update_buttons();
    modal->queue_update();
    modal_context.close();
    if (!(previous == ContextId::null())) previous.open();
}

// is_open is cleared even when the context is already hidden, so the polling stops in either case.
void close_assign_players_modal() {
    std::lock_guard ui(ui_mutex());
    if (modal == nullptr) return;
    if (is_context_shown(modal_context)) {
        ContextId previous = try_close_current_context();
        modal_context.open();
        modal->set_display(Display::None);
        modal_context.close();
        hide_context(modal_context);
        if (!(previous == ContextId::null())) previous.open();
    }
    modal->is_open = false;
}

AssignPlayersModal* get_assign_players_modal() {
    std::lock_guard ui(ui_mutex());
    return modal;
}

// Gives the null context when no modal exists, even if modal_context still holds an older value.
ContextId get_assign_players_context_id() {
    std::lock_guard ui(ui_mutex());
    return modal == nullptr ? ContextId::null() : modal_context;
}

// Destroys no elements. Opening and closing do nothing from here until the modal is built again.
void reset_assign_players_modal() {
    std::lock_guard ui(ui_mutex());
    modal = nullptr;
    modal_context = ContextId::null();
}

}  // namespace zoviui
