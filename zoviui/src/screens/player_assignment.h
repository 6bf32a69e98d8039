// The player assignment modal: one compact card per player slot in a context of its own above
// the settings modal, the slot that waits for the next player, and Confirm, Retry/Reassign and
// "Keep players".
#pragma once

#include <vector>

#include "zoviui/src/core/ui_widgets.h"
#include "zoviui/src/screens/player_cards.h"

namespace zoviui {

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Document* parent);
    ~AssignPlayersModal() override;
    std::string_view get_type_name() override { return "AssignPlayersModal"; }
    void create_player_cards();
    void update_buttons();
    void set_focus_sink_active(bool active);

    bool is_open = false;
    Element* card_area = nullptr;
    Element* focus_sink = nullptr;
    std::vector<PlayerCard*> cards;
    Button* keep_button = nullptr;
    Button* retry_button = nullptr;
    Button* confirm_button = nullptr;

protected:
    void process_event(const Event& event) override;
};

// Builds the modal in its own context (the UI's init hook).
void init_assign_players_modal();
// Shows the modal with fresh cards; the context open on this thread stays open.
void open_assign_players_modal();
// Hides it (the input layer, once an assignment has finished).
void close_assign_players_modal();
AssignPlayersModal* get_assign_players_modal();
ContextId get_assign_players_context_id();
// Forgets the modal's context (the UI's shutdown).
void reset_assign_players_modal();

}  // namespace zoviui
