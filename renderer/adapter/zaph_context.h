// The renderer-context adapter: the console-OS layer's renderer context over the renderer
// application, and the free functions through which the host, the settings, the mod menu and the
// mod loader reach the renderer (texture packs, F1 inspector, F2 texture dumps, event pass-through,
// developer-mode sync, the MSAA limit).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <variant>

#include "libzovi/src/runtime/runtime_config.h"
#include "quelvo/src/renderer_context.h"

union SDL_Event;

namespace Zaph {
class Application;
}

namespace zovi::config {
struct ConfigOption;
}

namespace zovi::mods {
class ModContext;
struct ModHandle;
}  // namespace zovi::mods

namespace zoviui::renderer {

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
struct TexturePackUpdateAction {};
using TexturePackAction = std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                                       TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// What the program gives the adapter of the UI, which the adapter does not link: the installer of
// the renderer hooks (none: no hooks) and the message-box sink.
struct UiLinks {
    void (*install_ui_hooks)() = nullptr;
    void (*message_box)(const char* text) = nullptr;
};
void set_ui_links(const UiLinks& links);

// Where the pack list's order and paths come from: the mod list by default (tests give their own).
struct ModLookup {
    std::int64_t (*order_index)(const std::string& mod_id) = nullptr;
    std::filesystem::path (*file_path)(const std::string& mod_id) = nullptr;
};
void set_mod_lookup(const ModLookup& lookup);

inline constexpr const char* kHdTexturePackOptionId = "_zovi_texture_pack_enabled";

class ZaphContext final : public quelvo::renderer::RendererContext {
public:
    // Builds and sets up the renderer on the calling thread (the Gfx Thread).
    ZaphContext(std::uint8_t* rdram, zovi::WindowHandle window, std::uint32_t presentation_mode, bool developer_mode);
    // Adopts an application made elsewhere, which becomes the current one (tests of the tables).
    explicit ZaphContext(std::unique_ptr<Zaph::Application> application);
    ~ZaphContext() override;

    bool valid() override;
    quelvo::renderer::SetupResult get_setup_result() override;
    quelvo::renderer::GraphicsApi get_chosen_api() override;
    bool update_config(const quelvo::renderer::GraphicsConfig& old_config,
                       const quelvo::renderer::GraphicsConfig& new_config) override;
    void enable_early_present() override;
    void process_display_list(const OSTask& task) override;
    std::uint64_t send_dummy_workload(std::uint32_t value) override;
    void update_screen() override;
    void shutdown() override;
    std::uint32_t get_display_framerate() override;
    float get_resolution_scale() override;

    Zaph::Application* application() const { return app_.get(); }
    // The enabled and secondary-disabled pack sets (Gfx Thread).
    const std::unordered_set<std::string>& enabled_texture_packs() const { return enabled_packs_; }
    const std::unordered_set<std::string>& secondary_disabled_texture_packs() const { return secondary_disabled_; }

private:
    void drain_texture_pack_actions();

    quelvo::renderer::SetupResult setup_result_ = quelvo::renderer::SetupResult::Ok;
    quelvo::renderer::GraphicsApi chosen_api_ = quelvo::renderer::GraphicsApi::Auto;
    std::unique_ptr<Zaph::Application> app_;
    std::unordered_set<std::string> enabled_packs_;
    std::unordered_set<std::string> secondary_disabled_;
    std::uint32_t last_refresh_rate_ = 0;
    std::thread::id gfx_thread_;
};

// The host's create-render-context callback calls this with the presentation mode it chose
// (0 "Console", 1 "Skip Buffering", 2 "Present Early").
quelvo::renderer::RendererContext* create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out,
                                                       std::uint8_t* rdram, zovi::WindowHandle window,
                                                       std::uint32_t presentation_mode, bool developer_mode);

// Writes the user configuration from the console-OS graphics options; values outside the tables
// are clamped as the configuration's validation would.
void apply_graphics_config(Zaph::Application& application, const quelvo::renderer::GraphicsConfig& config);
// The maximum MSAA level for a device's sample counts (0 none, 1 2x, 2 4x, 3 8x).
int msaa_level_for(bool sample_locations, std::uint32_t sample_counts);

int get_max_supported_msaa();
void sync_developer_mode();
void enable_texture_pack(zovi::mods::ModContext& context, const zovi::mods::ModHandle& mod);
void disable_texture_pack(zovi::mods::ModContext& context, const zovi::mods::ModHandle& mod);
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
void trigger_texture_pack_update();
bool is_hd_texture_pack_option(const zovi::config::ConfigOption& option, bool report);
bool pass_event_to_renderer(SDL_Event* event);
// On the thread that pumps the window's events: the window changes the renderer asked for there.
void run_window_calls();
bool is_inspector_open();
bool toggle_inspector();
bool toggle_texture_dump();

// The current application (tests).
Zaph::Application* current_application();
// Pushes an action as the free functions do (tests of the queue from other threads).
void push_texture_pack_action(TexturePackAction action);

}  // namespace zoviui::renderer
