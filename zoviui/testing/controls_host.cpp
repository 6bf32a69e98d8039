/*
 * Resolves the script's names for the controls page and the assignment modal, either to an element
 * to act on or to a string to compare. Both entry points try the modal before the page, because
 * its names have to work without a page. Names with numbers go through two parsing helpers that
 * check the range before anything is indexed. Nothing is cached: the page and the modal are
 * fetched again on each call, under the UI mutex.
 */
#include "zoviui/testing/controls_host.h"

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "zoviui/src/core/ui_context.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/screens/controls_page.h"
#include "zoviui/src/screens/player_assignment.h"
#include "zoviui/src/screens/player_cards.h"

namespace zoviui::host {

namespace {

// "prefix:I:S" into the page's binding button; null when the page, the row or the form is missing.
BindingButton* binding_button(const std::string& name, const std::string& prefix, int& input, int& slot) {
    if (name.rfind(prefix, 0) != 0) return nullptr;
    // "bind:3:1" gives input 3, slot 1, while "bind:3:2" is refused because a row is indexed with
    // slots 0 and 1 only. The outputs may be written even when the result is null, so callers use
    // them only after a non-null return.
    if (std::sscanf(name.c_str() + prefix.size(), "%d:%d", &input, &slot) != 2 || slot < 0 || slot > 1) return nullptr;
    // Checked before the cast below, so find_row() never gets a number outside the enum's range.
    if (input < 0 || input >= zoviinput::num_game_inputs) return nullptr;
    ConfigPageControls* page = get_current_controls_page();
    GameInputRow* row = page != nullptr ? page->find_row(static_cast<zoviinput::GameInput>(input)) : nullptr;
    return row != nullptr ? row->binding_buttons[static_cast<std::size_t>(slot)] : nullptr;
}

// "prefix:N" into card N of the list; null when the name or the index does not fit.
PlayerCard* card(const std::string& name, const std::string& prefix, const std::vector<PlayerCard*>& cards) {
    if (name.rfind(prefix, 0) != 0) return nullptr;
    // With two cards, "card-edit:1" gives the second one and "card-edit:2" gives null.
    const std::size_t i = std::strtoul(name.c_str() + prefix.size(), nullptr, 10);
    return i < cards.size() ? cards[i] : nullptr;
}

}  // namespace

// A known name also gives null while its modal or page does not exist, so a script may have to
// wait for it.
Element* lookup_controls(const std::string& name) {
    if (AssignPlayersModal* m = get_assign_players_modal()) {
        if (name == "players-confirm") return m->confirm_button;
        if (name == "players-retry") return m->retry_button;
        if (name == "players-keep") return m->keep_button;
    }
    ConfigPageControls* page = get_current_controls_page();
    if (page == nullptr) return nullptr;
    if (name == "assign-players") return page->get_assign_players_button();
    if (PlayerCard* c = card(name, "card-edit:", page->get_player_cards())) return c->edit_button;
    if (name == "device-toggle") return page->get_device_toggle();
    if (name == "controls-reset") return page->get_reset_button();
    int input = 0, slot = 0;
    return binding_button(name, "bind:", input, slot);
}

std::string query_controls(const std::string& name) {
    // The menu host's query() calls this with the mutex already held, so the mutex must allow the
    // same thread to lock it again.
    std::lock_guard lock(ui_mutex());
    if (name == "assigning") return zoviinput::is_assigning_players() ? "yes" : "no";
    AssignPlayersModal* m = get_assign_players_modal();
    // The null test comes first; a modal that is open but whose context is not shown still answers
    // "no".
    if (name == "players-shown")
        return m != nullptr && m->is_open && is_context_shown(get_assign_players_context_id()) ? "yes" : "no";
    if (m != nullptr)
        if (PlayerCard* c = card(name, "modal-card:", m->cards)) return std::to_string(c->icon_state);
    ConfigPageControls* page = get_current_controls_page();
    // Without a page even "page-view" answers empty, which a script can tell apart from "cards".
    if (page == nullptr) return {};
    if (name == "page-view") return page->is_showing_mappings() ? "mappings" : "cards";
    if (PlayerCard* c = card(name, "card-icon:", page->get_player_cards())) return std::to_string(c->icon_state);
    if (name == "controls-profile") {
        Label* l = page->get_profile_label();
        return l != nullptr ? l->base->GetInnerRML() : std::string("none");
    }
    int input = 0, slot = 0;
    if (BindingButton* b = binding_button(name, "recording:", input, slot)) return b->is_recording() ? "yes" : "no";
    // Here the button only proves that the name is valid; the call also fills input and slot for
    // the lookup below.
    if (binding_button(name, "bind:", input, slot) != nullptr) {
        // Read from the profile the page is showing, so the same name can answer differently after
        // a profile change. Type 1 with id 30 reads "1 30".
        const zoviinput::InputBinding v =
            zoviinput::get_input_binding(page->get_profile(), static_cast<zoviinput::GameInput>(input), slot);
        return std::to_string(v.input_type) + " " + std::to_string(v.input_id);
    }
    return {};
}

}  // namespace zoviui::host
