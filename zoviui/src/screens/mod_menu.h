// The Mods tab of the settings modal: the installed mods of the current game in load order with
// their thumbnails, the details panel of the selected one, reordering by dragging, the mod-config
// modal, and a footer that installs packages, rescans the mods folder and opens it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "libzovi/src/mods/mod_context.h"
#include "zoviui/src/core/ui_links.h"
#include "zoviui/src/core/ui_widgets.h"
#include "zoviui/src/screens/mod_details.h"

namespace zoviui {

class ModEntryView : public Element {
public:
    ModEntryView(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ModEntryView"; }
    void set_mod_details(const zovi::mods::ModDetails& details);
    Image* get_image() const { return image; }
    Label* get_name_label() const { return name_label; }
    Label* get_description_label() const { return description_label; }

protected:
    void process_event(const Event& event) override;

private:
    Image* image = nullptr;
    Element* body = nullptr;
    Label* name_label = nullptr;
    Label* description_label = nullptr;
    Style checked_style, hover_style, checked_hover_style, focus_style;
};

class ModEntryButton : public Element {
public:
    ModEntryButton(ResourceId id, Element* parent, std::uint32_t index);
    std::string_view get_type_name() override { return "ModEntryButton"; }
    void set_focused(bool focused);
    void set_view(ModEntryView* v) { view = v; }
    ModEntryView* get_view() const { return view; }
    std::uint32_t get_index() const { return index; }

    std::function<void(std::uint32_t)> select_callback;
    std::function<void(std::uint32_t, EventDrag)> drag_callback;

protected:
    void process_event(const Event& event) override;

private:
    std::uint32_t index;
    ModEntryView* view = nullptr;
};

class ModEntrySpacer : public Element {
public:
    ModEntrySpacer(ResourceId id, Element* parent);
    std::string_view get_type_name() override { return "ModEntrySpacer"; }
    // Moves toward the target height from now on (queued Updates), or snaps when already there.
    void animate_to(float target);
    // Sets both heights at once.
    void snap_to(float height);
    void set_highlighted(bool value);
    bool is_highlighted() const { return highlighted; }
    float get_current_height() const { return current_height; }
    float get_target_height() const { return target_height; }

protected:
    void process_event(const Event& event) override;

private:
    float current_height = 0;
    float target_height = 0;
    bool highlighted = false;
    std::uint64_t last_animation_time = 0;
};

class ModMenu : public Element {
public:
    ModMenu(ResourceId id, Element* parent);
    ~ModMenu() override;
    std::string_view get_type_name() override { return "ModMenu"; }

    void create_mod_list();
    void mod_selected(std::uint32_t index);
    void mod_dragged(std::uint32_t index, EventDrag drag);
    void mod_configure_requested();
    void open_install_dialog();
    void refresh_mods(bool rescan);
    // Marks the menu for a refresh at its next Update and queues that Update.
    void request_refresh(bool rescan);

    const std::vector<ModEntryButton*>& get_entries() const { return entry_buttons; }
    const std::vector<ModEntrySpacer*>& get_spacers() const { return spacers; }
    const std::vector<zovi::mods::ModDetails>& get_mod_details() const { return mod_details; }
    int get_active_mod_index() const { return active_mod_index; }
    std::uint32_t get_drop_target() const { return drop_target; }
    ModDetailsPanel* get_details_panel() const { return details_panel; }
    Element* get_body() const { return body; }
    Element* get_empty_state() const { return empty_state; }
    ScrollContainer* get_list() const { return list; }
    ModEntryView* get_floating_view() const { return floating_view; }
    Button* get_install_button() const { return install_button; }
    IconButton* get_refresh_button() const { return refresh_button; }
    Button* get_open_folder_button() const { return open_folder_button; }
    const std::unordered_set<std::string>& get_loaded_thumbnails() const { return loaded_thumbnails; }

protected:
    void process_event(const Event& event) override;

private:
    void toggle_active_mod(bool enabled);
    void update_opacities();
    ModEntrySpacer* slot_spacer(std::uint32_t target, std::uint32_t dragged) const;

    Container* body = nullptr;
    Container* list_pane = nullptr;
    ScrollContainer* list = nullptr;
    ModDetailsPanel* details_panel = nullptr;
    Container* empty_state = nullptr;
    Container* footer = nullptr;
    Button* install_button = nullptr;
    IconButton* refresh_button = nullptr;
    Button* open_folder_button = nullptr;
    int active_mod_index = -1;
    std::vector<ModEntryButton*> entry_buttons;
    std::vector<ModEntrySpacer*> spacers;
    std::vector<float> entry_tops;
    ModEntryView* floating_view = nullptr;
    float drag_start_x = 0, drag_start_y = 0;
    float dragged_entry_top = 0;
    std::uint32_t drop_target = 0;
    std::vector<zovi::mods::ModDetails> mod_details;
    std::unordered_set<std::string> loaded_thumbnails;
    std::string game_mod_id;
    bool refresh_pending = false;
    bool rescan_requested = false;
};

// The menu that exists (null before the Mods tab is first shown).
ModMenu* get_current_mod_menu();
// Queues an Update of the mod menu (the host, once after the game has started).
void update_mod_menu();
// The same after marking it for a refresh (a rescan of the mods folder when rescan is set).
void refresh_mod_menu(bool rescan);
// The shared mod-config modal (null until a menu is built).
Modal* get_mod_config_modal();

// What the mod menu asks of the layers above the UI: the renderer's HD texture packs and the
// system's file browser. Empty members do nothing (no option is an HD-pack option).
struct ModMenuLinks {
    std::function<bool(const zovi::config::ConfigOption&, bool report)> is_hd_texture_pack_option;
    std::function<void(const zovi::mods::ModDetails&)> secondary_enable_texture_pack;
    std::function<void(const zovi::mods::ModDetails&)> secondary_disable_texture_pack;
    // Shows the folder in the file browser; the system's opener unless replaced.
    std::function<void(const std::filesystem::path&)> open_folder;
};
void set_mod_menu_links(ModMenuLinks links);
ModMenuLinks& get_mod_menu_links();
// Shows the folder in the system's file browser: "xdg-open" started with the folder as its one
// argument (no shell), the shell's "open" verb on Windows; false when it cannot start.
bool open_folder_in_file_browser(const std::filesystem::path& folder);

// Registers the Mods page builder with the settings modal and fills the mod menu's links.
void fill_mod_menu_screen_links(ScreenLinks& links);
void fill_mod_menu_settings_links(config::SettingsLinks& links);
// Forgets the menu and the modal (the UI's shutdown; tests).
void reset_mod_menu();

}  // namespace zoviui
