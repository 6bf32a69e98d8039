// The page of the controls tab: the rows of the 24 game and menu inputs of the profile being
// edited, two binding buttons per input, clearing or resetting an input or the whole profile, the
// keyboard/controller switch of single-player mode, and, with single-player mode off, the player
// cards from which a player's profile is chosen and opened and the player assignment is started.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/input.h"
#include "input/input_links.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_widgets.h"
#include "zoviui/src/screens/binding_button.h"
#include "zoviui/src/screens/config_page.h"

namespace zoviui {

class PlayerCard;

// One input as the page shows it.
struct GameInputContext {
    std::string name;
    std::string description;
    zoviinput::GameInput input = zoviinput::GameInput::COUNT;
    bool clearable = true;
};

struct GameInputGroup {
    std::string title;
    std::vector<GameInputContext> inputs;
};

// The row's target of scroll-into-view: a little larger than the row.
class ScrollBuffer : public Element {
public:
    ScrollBuffer(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ScrollBuffer"; }
};

class GameInputRowsWrapper : public Element {
public:
    GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool is_menu_group);
    std::string_view get_type_name() override { return "GameInputRowsWrapper"; }
    bool is_menu_group = false;
};

class GameInputRow : public Element {
public:
    GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_focus,
                 std::function<void(zoviinput::GameInput, int slot)> on_bind,
                 std::function<void(zoviinput::GameInput, bool reset)> on_clear_or_reset);
    std::string_view get_type_name() override { return "GameInputRow"; }

    zoviinput::GameInput input;
    std::array<zoviinput::InputBinding, 2> shown_bindings{};
    ScrollBuffer* scroll_buffer = nullptr;
    std::array<BindingButton*, 2> binding_buttons{};
    IconButton* clear_button = nullptr;

protected:
    void process_event(const Event& event) override;

private:
    Style active_style;
    std::function<void()> on_focus;
};

class ConfigPageControls : public ConfigPage {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;
    std::string_view get_type_name() override { return "ConfigPageControls"; }
    void force_update() { update_counter += 1; }

    // For tests and the menu host.
    const std::vector<GameInputRow*>& get_rows() const { return rows; }
    const std::vector<GameInputRowsWrapper*>& get_row_wrappers() const { return row_wrappers; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    IconToggle* get_device_toggle() const { return device_toggle; }
    Label* get_profile_label() const { return profile_label; }
    Element* get_description() const { return description; }
    Button* get_reset_button() const { return reset_button; }
    Button* get_go_back_button() const { return go_back_button; }
    Button* get_assign_players_button() const { return assign_players_button; }
    Label* get_editing_label() const { return editing_label; }
    GameInputRow* find_row(zoviinput::GameInput input) const;
    int get_profile() const { return profile; }
    bool is_showing_mappings() const { return showing_mappings; }
    // The device kind being edited: 0 controller, 1 keyboard, 2 none.
    int current_device_kind() const;

protected:
    void process_event(const Event& event) override;

private:
    void render();
    void render_header();
    void render_body_players();
    void render_control_mappings();
    void render_footer();
    void rebuild_input_groups();
    void update_control_mappings();
    void set_description(zoviinput::GameInput input);
    void start_binding(zoviinput::GameInput input, int slot);
    void clear_or_reset(zoviinput::GameInput input, bool reset);
    void forget_left_panel();
    const char* profile_label_text() const;

    std::int32_t last_update = 0;
    std::int32_t update_counter = 0;
    std::int32_t selected_player = 0;
    std::int32_t profile = -1;
    std::uint64_t player_count = 1;
    bool multiplayer = false;
    bool showing_mappings = true;
    bool keyboard_selected = true;
    bool awaiting_scan = false;
    bool scan_was_menu_input = false;
    bool focus_first_row = false;
    bool refocus_player_card = false;
    GameInputGroup game_group{"Jogo", {}};
    GameInputGroup menu_group{"Menus", {}};
    std::vector<PlayerCard*> player_cards;
    std::vector<GameInputRowsWrapper*> row_wrappers;
    std::vector<GameInputRow*> rows;
    IconToggle* device_toggle = nullptr;
    Button* reset_button = nullptr;
    Label* profile_label = nullptr;
    Element* description = nullptr;
    Label* editing_label = nullptr;
    std::string editing_text;
    Button* go_back_button = nullptr;
    Button* assign_players_button = nullptr;
};

// The controls page registered as the open one (null when none is open).
ConfigPageControls* get_current_controls_page();
// Asks the open controls page, if any, to render again at its next update (any thread).
void refresh_current_controls_page();

// The controls page's and the player assignment's members of the core's screen links (the modal
// built by the init hook, the controls tab's page builder) and of the input layer's links.
void fill_controls_screen_links(ScreenLinks& links);
void fill_controls_input_links(zoviinput::InputLinks& links);

}  // namespace zoviui
