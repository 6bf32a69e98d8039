// The card of one player slot: the device icon in its frame, and either the player's profile
// choice with "Edit Profile" (the full card of the controls page) or the joining animation (the
// compact card of the player assignment modal).
#pragma once

#include <functional>

#include "zoviui/src/core/ui_widgets.h"

namespace zoviui {

class PlayerCard : public Element {
public:
    PlayerCard(ResourceId id, Element* parent, int player, bool compact);
    std::string_view get_type_name() override { return "PlayerCard"; }
    void update_icon();
    // The modal calls this every frame for its cards.
    void update();
    void add_keyboard_pill();

    Element* box = nullptr;
    Svg* icon = nullptr;
    PillButton* keyboard_pill = nullptr;
    Button* edit_button = nullptr;
    Select* profile_select = nullptr;
    int player = 0;
    bool compact = false;
    // 0 hidden, 1 keyboard, 2 controller, 3 waiting, 4 next to be assigned.
    int icon_state = 0;
    bool was_next = false;
    bool focus_requested = false;
    bool focus_by_request = false;
    std::function<void(int player, int profile)> on_profile_change;
    std::function<void(int player)> on_edit;

protected:
    void process_event(const Event& event) override;

private:
    // The pending table while a compact card watches a running assignment, else the committed one.
    bool reads_pending() const;
};

}  // namespace zoviui
