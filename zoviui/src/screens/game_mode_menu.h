// The game-mode picker over the launcher: the base game and every enabled mod that offers a custom
// game mode, each a row with its thumbnail and name; choosing one starts the game in that mode.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "zoviui/src/screens/launcher_menu.h"

namespace zoviui {

class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> callback,
                   const std::string& mode_id, std::string name, std::string thumbnail_source);
    std::string_view get_type_name() override { return "GameModeOption"; }
    const std::string& get_mode_id() const { return mode_id; }
    Image* get_image() const { return image; }
    void set_scroll_instantly_once() { scroll_instantly_once = true; }

    Style hover_style, focus_style;

protected:
    void process_event(const Event& event) override;

private:
    std::string mode_id;
    std::function<void(const std::string&)> callback;
    Image* image = nullptr;
    Element* text_container = nullptr;
    Label* name_label = nullptr;
    bool scroll_instantly_once = false;
};

class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;
    std::string_view get_type_name() override { return "GameModeMenu"; }

    // What opening the picker stores and asks for: the rows are built on the next Update.
    void prepare(const std::string& game_id, const std::string& display_name, ThumbnailSpan thumbnail);
    void make_options();
    void release_images();

    const std::vector<GameModeOption*>& get_options() const { return options; }
    const std::string& get_selected_mode_id() const { return selected_mode_id; }
    const std::unordered_set<std::string>& get_registered_sources() const { return registered_sources; }
    Element* get_option_list() const { return option_list; }

protected:
    void process_event(const Event& event) override;

private:
    Element* content_container = nullptr;
    Element* option_list = nullptr;
    std::vector<GameModeOption*> options;
    bool needs_options = false;
    int scroll_countdown = 0;
    std::string game_id, display_name;
    ThumbnailSpan thumbnail;
    std::string selected_mode_id;
    std::unordered_set<std::string> registered_sources;
};

}  // namespace zoviui
