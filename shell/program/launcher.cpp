/*
 * Turns the first registered game entry into this game's launcher, and registers texture packs as
 * mod content. The plan overload of host_build_launcher fills in plain data, and the menu overload
 * calls it first, then builds the elements from that plan in the current UI context. Both read
 * front() of the shared entry list, so an entry must be added before either runs. The art flag
 * lives across calls: once the image bytes are queued they are not read again, while the elements
 * are built on each call.
 */
#include "shell/program/launcher.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/game_registry.h"
#include "platform/paths.h"
#include "zoviui/src/core/program_config.h"
#include "zoviui/src/core/ui_basic_widgets.h"
#include "zoviui/src/core/ui_state.h"
#include "zoviui/src/screens/launcher_menu.h"

namespace zovi::shell {
namespace {

// Set only after the bytes are queued. A failed read leaves it false, so the next launcher build
// tries the file again.
bool art_loaded = false;
constexpr const char* kArtImage = "vornak2-launcher-art";

}  // namespace

std::vector<GameEntry>& host_game_entries() {
    // Made on the first call and shared by later callers. A reference taken with front() or back()
    // stays valid only while the vector does not grow.
    static std::vector<GameEntry> entries;
    return entries;
}

void host_build_launcher(ui_link::LauncherPlan& menu) {
    const GameEntry& game = host_game_entries().front();
    menu.game_id = game.game_id;
    menu.mod_game_id = game.mod_game_id;
    menu.display_name = game.display_name;
    // The menu overload reads indices 1 to 4 by position, so the order must hold. It does not use
    // index 0: there the start option gets both texts itself.
    menu.options = {zovi::is_rom_valid(game.game_id) ? "Jogar" : "Carregar ROM", "Controles", "Opcoes", "Mods", "Sair"};
    menu.primary_first = true;
    menu.title_removed = true;

    if (!art_loaded) {
        const std::filesystem::path path = zoviui::get_asset_path("launcher-background.png");
        std::ifstream in(path, std::ios::binary);
        // A stream that did not open yields no characters, so bytes is then empty. The inner
        // parentheses keep this line from being parsed as a function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.is_open() && !bytes.empty()) {
            ui_link::queue_image_from_bytes(kArtImage, bytes);
            art_loaded = true;
        } else {
            std::fprintf(stderr, "[ui] arte do launcher nao carregada: %s\n", platform::path_to_utf8(path).c_str());
        }
    }
    menu.art_loaded = art_loaded;
    menu.title = "VORNAK 2";
    menu.subtitle = "Glass Hollow  \xC2\xB7  Ondrith";
    menu.rom_status = zovi::is_rom_valid(game.game_id) ? "ROM NTSC-U pronta" : "Precisa da ROM NTSC-U de Vornak 2";
}

void host_build_launcher(zoviui::LauncherMenu* launcher) {
    using namespace zoviui;
    ui_link::LauncherPlan plan;
    host_build_launcher(plan);
    const GameEntry& game = host_game_entries().front();
    // Points into the entry's own bytes without copying them here.
    const ThumbnailSpan thumb{reinterpret_cast<const char*>(game.launcher_bytes.data()), game.launcher_bytes.size()};
    GameOptionsMenu* options = launcher->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                                thumb, GameOptionsMenuLayout::Left);
    options->add_start_game_or_load_rom_option("Carregar ROM", "Jogar")->set_primary(true);
    options->add_setup_controls_option(plan.options[1]);
    options->add_settings_option(plan.options[2]);
    options->add_mods_option(plan.options[3]);
    options->add_exit_option(plan.options[4]);
    launcher->remove_title();

    ContextId context = get_current_context();
    Element* background = launcher->background_container;
    // Looked up by the name the bytes were queued under. The element is made even when the art
    // could not be read.
    Element* picture = context.create_element<Image>(background, kArtImage);
    picture->set_position(Position::Absolute);
    picture->set_top(0);
    picture->set_left(0);
    picture->set_width(100, Unit::Percent);
    picture->set_height(100, Unit::Percent);

    Element* shade = create_div_element(context, background);
    shade->set_position(Position::Absolute);
    shade->set_top(0);
    shade->set_left(0);
    shade->set_bottom(0);
    shade->set_width(36, Unit::Percent);
    shade->set_background_color(Color{0x08, 0x06, 0x04, 0xE6});

    Element* content = launcher->options_container;
    content->set_top(0);
    content->set_left(0);
    content->set_right(0);
    content->set_bottom(0);

    // Anchored to the bottom left of the container, which was just stretched to all four edges.
    // The title block is added first and the options menu second, so the menu comes below the
    // texts.
    Element* column = create_div_element(context, content);
    column->set_position(Position::Absolute);
    column->set_left(48);
    column->set_bottom(56);
    column->set_width(400);
    column->set_display(Display::Flex);
    column->set_flex_direction(FlexDirection::Column);
    column->set_align_items(AlignItems::FlexStart);
    column->set_gap(28);

    Element* title_block = create_div_element(context, column);
    title_block->set_display(Display::Flex);
    title_block->set_flex_direction(FlexDirection::Column);
    title_block->set_align_items(AlignItems::FlexStart);
    title_block->set_gap(8);
    title_block->set_width(100, Unit::Percent);
    create_label_element(context, title_block, plan.title.c_str(), 0)->set_color(theme::color::Text, -1);
    Element* accent = create_div_element(context, title_block);
    accent->set_width(72);
    accent->set_height(3);
    accent->set_background_color(theme::color::Primary, -1);
    create_label_element(context, title_block, plan.subtitle.c_str(), 4)->set_color(theme::color::Primary, -1);
    create_label_element(context, title_block, plan.rom_status.c_str(), 7)->set_color(theme::color::TextDim, -1);

    // The menu was made by the launcher and is moved into the column here. Relative position lets
    // it take its place in the column's flow.
    options->set_parent(column);
    options->set_position(Position::Relative);
    options->set_left(0);
    options->set_bottom(0);
    options->set_width(100, Unit::Percent);
    options->set_align_items(AlignItems::Stretch);
    options->set_gap(4);
}

void register_texture_pack_content_type() {
    mods::ModContentType type;
    type.content_filename = "zaph.json";
    type.allow_runtime_toggle = true;
    type.on_enabled = [](mods::ModContext& context, mods::ModHandle& mod) { ui_link::enable_texture_pack(context, mod); };
    type.on_disabled = [](mods::ModContext& context, mods::ModHandle& mod) { ui_link::disable_texture_pack(context, mod); };
    type.on_reordered = [](mods::ModContext&) { ui_link::trigger_texture_pack_update(); };
    // The content type goes first because the container type needs its id.
    const mods::ModContentTypeId id = mods::register_mod_content_type(type);
    mods::register_mod_container_type("qvz", {id}, false);
}

}  // namespace zovi::shell
