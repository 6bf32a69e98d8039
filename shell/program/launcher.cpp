#include "shell/program/launcher.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/game_registry.h"
#include "platform/paths.h"
#include "zoviui/src/core/program_config.h"

namespace zovi::shell {
namespace {

bool art_loaded = false;

}  // namespace

std::vector<GameEntry>& host_game_entries() {
    static std::vector<GameEntry> entries;
    return entries;
}

void host_build_launcher(ui_link::LauncherPlan& menu) {
    const GameEntry& game = host_game_entries().front();
    menu.game_id = game.game_id;
    menu.mod_game_id = game.mod_game_id;
    menu.display_name = game.display_name;
    menu.options = {zovi::is_rom_valid(game.game_id) ? "Jogar" : "Carregar ROM", "Controles", "Opcoes", "Mods", "Sair"};
    menu.primary_first = true;
    menu.title_removed = true;

    if (!art_loaded) {
        const std::filesystem::path path = zoviui::get_asset_path("launcher-background.png");
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.is_open() && !bytes.empty()) {
            ui_link::queue_image_from_bytes("vornak2-launcher-art", bytes);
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

void register_texture_pack_content_type() {
    mods::ModContentType type;
    type.content_filename = "zaph.json";
    type.allow_runtime_toggle = true;
    type.on_enabled = [](mods::ModContext& context, mods::ModHandle& mod) { ui_link::enable_texture_pack(context, mod); };
    type.on_disabled = [](mods::ModContext& context, mods::ModHandle& mod) { ui_link::disable_texture_pack(context, mod); };
    type.on_reordered = [](mods::ModContext&) { ui_link::trigger_texture_pack_update(); };
    const mods::ModContentTypeId id = mods::register_mod_content_type(type);
    mods::register_mod_container_type("qvz", {id}, false);
}

void reset_launcher_for_testing() { art_loaded = false; }

}  // namespace zovi::shell
