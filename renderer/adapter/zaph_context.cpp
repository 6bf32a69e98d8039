/*
 * Drives a Zaph::Application on behalf of the runtime's renderer interface: it builds one from the
 * graphics settings, feeds it display lists and settings changes, and tears it down. The thread
 * that constructs the context is recorded as the Gfx Thread, and the application is published
 * through current_app, which the free functions for events, the inspector and texture dumps read.
 * Texture pack actions and developer-mode changes made on other threads wait in a queue and a flag
 * until the next process_display_list. shutdown ends the application but keeps the object; the
 * destructor withdraws the pointer and then frees it.
 */
#include "renderer/adapter/zaph_context.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "concurrentqueue/concurrentqueue.h"
#include "config/config.h"
#include "config/settings.h"
#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/errors/errors.h"
#include "libzovi/src/mods/mod_context.h"
#include "libzovi/src/mods/mods.h"
#include "libzovi/src/runtime/game_registry.h"
#include "patches/cadence.h"
#include "renderer/app/application.h"
#include "renderer/core/switches.h"

namespace zoviui::renderer {

namespace {

using quelvo::renderer::GraphicsApi;
using quelvo::renderer::GraphicsConfig;
using quelvo::renderer::SetupResult;
using Zaph::UserConfiguration;

// Not an owner: ZaphContext holds the application. It is null until a context publishes one, after
// a failed set-up and once that context is destroyed, so readers must check it.
std::atomic<Zaph::Application*> current_app{nullptr};
std::atomic<int> max_msaa_level{0};
// Set when a developer-mode sync off the Gfx Thread waits for the next display list.
std::atomic<bool> developer_handover_pending{false};
std::atomic<std::thread::id> gfx_thread_id{};

// The shared objects here are function-local statics, built on first use, so they also work when
// called during another file's static initialisation.
std::mutex& ui_links_mutex() {
    static std::mutex mutex;
    return mutex;
}
UiLinks& ui_links() {
    static UiLinks links;
    return links;
}
// Returns a copy so that callers run the hooks without holding the lock; a hook that itself calls
// set_ui_links therefore does not deadlock.
UiLinks get_ui_links() {
    std::lock_guard lock(ui_links_mutex());
    return ui_links();
}

ModLookup& mod_lookup() {
    static ModLookup lookup{&zovi::mods::get_mod_order_index, &zovi::mods::get_mod_file_path};
    return lookup;
}

// Any thread may enqueue, and only drain_texture_pack_actions dequeues. The queue keeps order only
// among items from the same producer thread, so actions on one pack that depend on their order
// must come from one thread.
moodycamel::ConcurrentQueue<TexturePackAction>& texture_pack_actions() {
    static moodycamel::ConcurrentQueue<TexturePackAction> queue;
    return queue;
}

// The console's interface memory and registers, which nothing in this system writes.
std::uint8_t rom_header[64] = {};
std::uint8_t dmem[0x1000] = {};
std::uint8_t imem[0x1000] = {};
std::uint32_t interface_registers[9] = {};

template <typename Enum>
Enum enum_value(std::int32_t value) {
    // There is no range check here: a value outside the enum passes through, and
    // apply_graphics_config relies on its later validate() call to deal with it.
    return static_cast<Enum>(static_cast<std::uint32_t>(value));
}

GraphicsApi chosen_api_of(UserConfiguration::GraphicsAPI api) {
    switch (api) {
        case UserConfiguration::GraphicsAPI::D3D12: return GraphicsApi::D3D12;
        case UserConfiguration::GraphicsAPI::Vulkan: return GraphicsApi::Vulkan;
        case UserConfiguration::GraphicsAPI::Metal: return GraphicsApi::Metal;
        case UserConfiguration::GraphicsAPI::Automatic: return GraphicsApi::Auto;
        default:
            // No value is returned after this call, so it must not come back.
            zovi::fatal_error("Unhandled `Zaph::UserConfiguration::GraphicsAPI` ?\n");
    }
}

bool on_gfx_thread() { return std::this_thread::get_id() == gfx_thread_id.load(); }

// Runs only on the Gfx Thread: directly from sync_developer_mode when that is called there,
// otherwise from process_display_list once the pending flag is seen.
void hand_over_developer_mode(Zaph::Application& app) {
    app.updateUserConfig(false);
    app.updateEmulatorConfig();
}

// The game's word that the source-rate diagnostic prints as "ticks" (a guest offset).
constexpr std::uint32_t GameTicksWord = 0x11AD10;

// The source-rate diagnostic's switch.
bool fps_diagnostics_enabled() { return Zaph::rendererSwitches().fpsDiagnostics; }

}  // namespace

void set_ui_links(const UiLinks& links) {
    std::lock_guard lock(ui_links_mutex());
    ui_links() = links;
}

void set_mod_lookup(const ModLookup& lookup) {
    // A lookup with only one of its two pointers set falls back to the defaults as a whole, so the
    // drain can call both without a null check. No lock guards it, so it must be set while no
    // display list is being processed.
    mod_lookup() = lookup.order_index != nullptr && lookup.file_path != nullptr
                       ? lookup
                       : ModLookup{&zovi::mods::get_mod_order_index, &zovi::mods::get_mod_file_path};
}

Zaph::Application* current_application() { return current_app.load(); }

void push_texture_pack_action(TexturePackAction action) { texture_pack_actions().enqueue(std::move(action)); }

// Each bit of the mask has the value of the sample count it stands for, and the levels 0 to 3 mean
// none, 2x, 4x and 8x. Levels cannot skip a step: 0x7 (1, 2 and 4 samples) gives 2, while 0xB (1,
// 2 and 8) gives 1 because 4 is missing.
int msaa_level_for(bool sample_locations, std::uint32_t sample_counts) {
    if (!sample_locations) return 0;
    if ((sample_counts & 0x2) == 0) return 0;
    if ((sample_counts & 0x4) == 0) return 1;
    if ((sample_counts & 0x8) != 0) return 3;
    return 2;
}

void apply_graphics_config(Zaph::Application& app, const GraphicsConfig& config) {
    UserConfiguration& user = app.userConfig;
    // Zero and negative settings become 1, so the multipliers below cannot drop to zero.
    const std::int32_t downsample = std::max(config.ds_option, 1);
    switch (config.res_option) {
        case 0:
            user.resolution = UserConfiguration::Resolution::Manual;
            // Rendering is enlarged and then reduced by the same factor, so the output keeps its
            // original size: a ds_option of 2 renders at 2 and downsamples by 2.
            user.resolutionMultiplier = downsample;
            user.downsampleMultiplier = downsample;
            break;
        case 1:
            user.resolution = UserConfiguration::Resolution::Manual;
            // The output ends up at twice the original size whatever the downsampling: a ds_option
            // of 4 renders at 8 and reduces by 4.
            user.resolutionMultiplier = 2.0 * downsample;
            user.downsampleMultiplier = downsample;
            break;
        default:
            // The window decides the scale here, so ds_option has no effect, and
            // resolutionMultiplier keeps whatever an earlier call left in it.
            user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
            user.downsampleMultiplier = 1;
            break;
    }
    switch (config.hr_option) {
        case 1:
            user.extAspectRatio = UserConfiguration::AspectRatio::Manual;
            user.extAspectTarget = 16.0 / 9.0;
            break;
        case 2: user.extAspectRatio = UserConfiguration::AspectRatio::Expand; break;
        default: user.extAspectRatio = UserConfiguration::AspectRatio::Original; break;
    }
    user.aspectRatio = enum_value<UserConfiguration::AspectRatio>(config.ar_option);
    user.antialiasing = enum_value<UserConfiguration::Antialiasing>(config.msaa_option);
    // These two refresh values hold only until the next display list, where process_display_list
    // overwrites them in the same configuration.
    user.refreshRate = enum_value<UserConfiguration::RefreshRate>(config.rr_option);
    user.refreshRateTarget = config.rr_manual_value;
    switch (config.hpfb_option) {
        case 0: user.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic; break;
        case 1: user.internalColorFormat = UserConfiguration::InternalColorFormat::High; break;
        case 2: user.internalColorFormat = UserConfiguration::InternalColorFormat::Standard; break;
        default: user.internalColorFormat = enum_value<UserConfiguration::InternalColorFormat>(config.hpfb_option); break;
    }
    user.displayBuffering = 1;
    // A damaged settings file can carry values outside the tables: clamp them as the
    // configuration's own validation does (graphicsAPI and developerMode are written elsewhere).
    const UserConfiguration::GraphicsAPI api = user.graphicsAPI;
    user.validate();
    // Restores the API in case validate() changed it. During construction the configured API is
    // written only after this function has returned.
    user.graphicsAPI = api;
}

// Wraps an application that is already built: it is published at once, with no set-up call and no
// settings applied.
ZaphContext::ZaphContext(std::unique_ptr<Zaph::Application> application) : app_(std::move(application)) {
    gfx_thread_ = std::this_thread::get_id();
    gfx_thread_id = gfx_thread_;
    current_app = app_.get();
}

ZaphContext::ZaphContext(std::uint8_t* rdram, zovi::WindowHandle window, std::uint32_t presentation_mode,
                         bool developer_mode) {
    gfx_thread_ = std::this_thread::get_id();
    gfx_thread_id = gfx_thread_;
    // The hooks go in before the application is created, so they are in place during its set-up
    // but cannot yet reach it through current_application().
    if (UiLinks links = get_ui_links(); links.install_ui_hooks != nullptr) {
        links.install_ui_hooks();
    }

    Zaph::CoreRecord core;
    core.windowHandle = window.window;
    core.romHeader = rom_header;
    core.rdram = rdram;
    core.rdramSize = GuestMemory::kUsableSize;
    core.dmem = dmem;
    core.imem = imem;
    for (int i = 0; i < 9; ++i) core.interfaceRegisters[i] = &interface_registers[i];
    const std::uint32_t* vi = quelvo::get_vi_registers();
    // The application gets the addresses of the 14 consecutive VI registers, not their values, so
    // it sees later changes to them.
    for (int i = 0; i < 14; ++i) core.viRegisters[i] = vi + i;
    core.checkInterrupts = [] {};

    Zaph::ApplicationConfiguration app_config;
    app_config.appId = "zaph";
    app_config.useDataFolder = true;
    // The settings come from apply_graphics_config and the lines after it, not from a
    // configuration file of the application's own.
    app_config.useConfigurationFile = false;
    app_ = std::make_unique<Zaph::Application>(core, app_config);

    const GraphicsConfig config = quelvo::renderer::get_graphics_config();
    // All settings, including the API choice below, have to be in place before setup() runs.
    apply_graphics_config(*app_, config);
    app_->setDeveloperMode(developer_mode);
    app_->enhancementConfig.forceBranch = true;
    app_->enhancementConfig.scaleLOD = true;
    app_->enhancementConfig.presentationMode =
        static_cast<Zaph::EnhancementConfiguration::PresentationMode>(presentation_mode);
    switch (config.api_option) {
        case 1: app_->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12; break;
        case 2: app_->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan; break;
        case 3: app_->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Metal; break;
        default: app_->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic; break;
    }

    const auto result = static_cast<std::uint32_t>(app_->setup(window.thread_id));
    // The range is checked before the cast, so setup_result_ only ever receives the codes 0 to 4
    // from here.
    if (result > 4) {
        zovi::fatal_error("Unhandled `Zaph::Application::SetupResult` ?\n");
    }
    setup_result_ = static_cast<SetupResult>(result);
    // Read before a failed application is freed, so get_chosen_api() can still tell which API the
    // attempt ended on.
    chosen_api_ = chosen_api_of(app_->chosenAPI);

    // A failed set-up does not throw. The context lives on without an application: valid() returns
    // false, get_setup_result() holds the reason, and the other methods return early on the null
    // pointer.
    if (setup_result_ != SetupResult::Ok) {
        app_.reset();
        current_app = nullptr;
        return;
    }
    // Must come before sync_developer_mode, which finds the application through this pointer and
    // would return without doing anything. That call replaces the developer_mode argument with the
    // stored setting when the settings exist.
    current_app = app_.get();
    sync_developer_mode();
    app_->setFullScreen(config.wm_option == 1);

    const bool sample_locations = app_->device->getCapabilities().sampleLocations;
    // A sample count is usable only if both the colour and the depth format support it: 0xF and
    // 0x7 leave 0x7, which is level 2.
    const std::uint32_t counts = app_->device->getSampleCountsSupported(tarnel::RenderFormat::R8G8B8A8_UNORM) &
                                 app_->device->getSampleCountsSupported(tarnel::RenderFormat::D32_FLOAT);
    max_msaa_level = msaa_level_for(sample_locations, counts);
    try {
        zoviui::config::update_msaa_availability(sample_locations);
    } catch (const std::exception&) {
        // The graphics settings do not exist (hosts without the settings tabs).
    }
}

ZaphContext::~ZaphContext() {
    // create_zaph_context builds the new context before the old one in out is destroyed. The
    // comparison stops the old context from clearing the pointer that the new one has just
    // published.
    if (app_ != nullptr && current_app.load() == app_.get()) {
        current_app = nullptr;
    }
    enabled_packs_.clear();
    secondary_disabled_.clear();
    app_.reset();
}

bool ZaphContext::valid() { return app_ != nullptr; }
SetupResult ZaphContext::get_setup_result() { return setup_result_; }
GraphicsApi ZaphContext::get_chosen_api() { return chosen_api_; }

// Returns whether anything differed. The fields are compared by hand, so a new GraphicsConfig
// field must be added to the list or a change to it alone is ignored. A change of api_option alone
// returns true, yet the running API stays, since apply_graphics_config preserves it.
bool ZaphContext::update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) {
    if (app_ == nullptr) return false;
    const GraphicsConfig& a = old_config;
    const GraphicsConfig& b = new_config;
    if (a.developer_mode == b.developer_mode && a.res_option == b.res_option && a.wm_option == b.wm_option &&
        a.hr_option == b.hr_option && a.api_option == b.api_option && a.ar_option == b.ar_option &&
        a.msaa_option == b.msaa_option && a.rr_option == b.rr_option && a.hpfb_option == b.hpfb_option &&
        a.rr_manual_value == b.rr_manual_value && a.ds_option == b.ds_option) {
        return false;
    }
    if (a.wm_option != b.wm_option) app_->setFullScreen(b.wm_option == 1);
    apply_graphics_config(*app_, b);
    sync_developer_mode();
    // Only resolution, aspect ratio, downsampling and MSAA changes pass true to updateUserConfig.
    // MSAA also needs updateMultisampling, which runs after the new configuration has been handed
    // over.
    if (a.res_option == b.res_option && a.ar_option == b.ar_option && a.ds_option == b.ds_option &&
        a.msaa_option == b.msaa_option) {
        app_->updateUserConfig(false);
    } else {
        app_->updateUserConfig(true);
        if (a.msaa_option != b.msaa_option) app_->updateMultisampling();
    }
    return true;
}

void ZaphContext::enable_early_present() {
    if (app_ == nullptr) return;
    app_->enhancementConfig.presentationMode = Zaph::EnhancementConfiguration::PresentationMode::PresentEarly;
    // The application's own copy is changed in either case; the shared copy is updated only once
    // the shared resources exist.
    if (app_->sharedResources != nullptr) app_->sharedResources->setEnhancementConfig(app_->enhancementConfig);
}

void ZaphContext::drain_texture_pack_actions() {
    bool any = false;
    TexturePackAction action;
    // Empties the queue even without an application, so the two sets stay current. However many
    // actions are waiting, they lead to at most one reload.
    while (texture_pack_actions().try_dequeue(action)) {
        any = true;
        std::visit(
            [this](auto& a) {
                using A = std::decay_t<decltype(a)>;
                // TexturePackUpdateAction matches none of these branches: it leaves the sets alone
                // and only marks that something arrived, which forces a reload of the same packs.
                if constexpr (std::is_same_v<A, TexturePackEnableAction>) enabled_packs_.insert(a.mod_id);
                else if constexpr (std::is_same_v<A, TexturePackDisableAction>) enabled_packs_.erase(a.mod_id);
                else if constexpr (std::is_same_v<A, TexturePackSecondaryEnableAction>) secondary_disabled_.erase(a.mod_id);
                else if constexpr (std::is_same_v<A, TexturePackSecondaryDisableAction>) secondary_disabled_.insert(a.mod_id);
            },
            action);
    }
    if (!any || app_ == nullptr || app_->stages == nullptr) return;
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    for (const std::string& id : enabled_packs_) {
        // A pack switched off by its secondary option stays in enabled_packs_, so a secondary
        // enable brings it back without a new enable action.
        if (secondary_disabled_.count(id) == 0) {
            ordered.emplace_back(static_cast<std::uint64_t>(mod_lookup().order_index(id)), id);
        }
    }
    // Higher order indexes come first, and equal ones are sorted by id so that the result does not
    // vary: a at 0, c at 2 and b at 2 give b, c, a.
    std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    std::vector<Zaph::TexturePackEntry> packs;
    for (const auto& [index, id] : ordered) packs.push_back({mod_lookup().file_path(id), std::string()});
    if (packs.empty()) app_->stages->clearReplacements();
    else app_->stages->loadReplacements(packs);
}

void ZaphContext::process_display_list(const OSTask& task) {
    drain_texture_pack_actions();
    if (app_ == nullptr || app_->state == nullptr) return;
    // The exchange reads and clears the flag in one step, so a request that arrives just
    // afterwards stays set for the next display list.
    if (developer_handover_pending.exchange(false)) hand_over_developer_mode(*app_);
    const auto ticks = static_cast<std::int32_t>(app_->guestWord(GameTicksWord));
    std::uint32_t display = quelvo::get_display_refresh_rate();
    // An unknown display rate counts as 60. The value is used only in the diagnostic line below;
    // the rate passed to processDisplayList is the source rate.
    if (display == 0) display = 60;
    const std::uint32_t source = get_cadence_rate_hz();
    // Set again for each display list, so the refresh settings written by apply_graphics_config do
    // not last beyond this point.
    app_->userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    app_->userConfig.refreshRateTarget = 60;
    if (fps_diagnostics_enabled()) {
        static std::int32_t last_ticks = -1;
        static std::uint32_t last_display = 0, last_source = 0;
        // Prints only when one of the three values has changed since the last line.
        if (ticks != last_ticks || display != last_display || source != last_source) {
            std::fprintf(stderr, "[zaph:source-rate] ticks=%d source=%uHz present=%uHz display=%u interp=off\n", ticks,
                         source, source, display);
            last_ticks = ticks;
            last_display = display;
            last_source = source;
        }
    }
    // The mask keeps the low 26 bits, which turns a guest address into an offset into memory:
    // 0x80123450 becomes 0x00123450.
    app_->processDisplayList(task.ucode & 0x3FFFFFF, task.ucode_data & 0x3FFFFFF, task.data & 0x3FFFFFF, source);
}

std::uint64_t ZaphContext::send_dummy_workload(std::uint32_t address) {
    if (app_ == nullptr) return 0;
    return static_cast<std::uint64_t>(app_->sendDummyWorkload(address));
}

void ZaphContext::update_screen() {
    if (app_ == nullptr) return;
    const std::uint32_t rate = app_->sharedResources != nullptr ? app_->sharedResources->displayRefreshRate() : 0;
    // The rate is remembered even when it is zero or the settings refuse it, so each change is
    // passed on at most once instead of being retried every frame.
    if (rate != last_refresh_rate_) {
        if (rate != 0) {
            try {
                zoviui::config::set_display_refresh_rate(rate);
            } catch (const std::exception&) {
            }
        }
        last_refresh_rate_ = rate;
    }
    app_->updateScreen();
}

void ZaphContext::shutdown() {
    // The application is ended but not freed, so valid() stays true and current_app still points
    // at it until the destructor runs.
    if (app_ != nullptr) app_->end();
}

std::uint32_t ZaphContext::get_display_framerate() {
    return app_ != nullptr && app_->sharedResources != nullptr ? app_->sharedResources->displayRefreshRate() : 0;
}

float ZaphContext::get_resolution_scale() {
    if (app_ == nullptr) return 1.0f;
    switch (app_->userConfig.resolution) {
        case UserConfiguration::Resolution::WindowIntegerScale: {
            const std::uint32_t h = app_->sharedResources != nullptr ? app_->sharedResources->currentSwapChainHeight() : 0;
            if (h == 0) return 1.0f;
            // Rounds up to whole multiples of 240 lines: a height of 720 gives 3 and 1080 gives 5,
            // as 4.5 is rounded up. An unknown height has already returned 1.
            return static_cast<float>(std::max<std::uint32_t>(1, (h + 239) / 240));
        }
        // This is the rendering scale before downsampling: res_option 1 with a ds_option of 2
        // gives 4, not 2.
        case UserConfiguration::Resolution::Manual: return static_cast<float>(app_->userConfig.resolutionMultiplier);
        default: return 1.0f;
    }
}

// The returned pointer is only a view of the object that out owns. It is non-null even when set-up
// failed, so callers have to ask valid().
quelvo::renderer::RendererContext* create_zaph_context(std::unique_ptr<quelvo::renderer::RendererContext>& out,
                                                       std::uint8_t* rdram, zovi::WindowHandle window,
                                                       std::uint32_t presentation_mode, bool developer_mode) {
    out = std::make_unique<ZaphContext>(rdram, window, presentation_mode, developer_mode);
    return out.get();
}

int get_max_supported_msaa() { return max_msaa_level; }

// May be called from any thread. The mode is set on the application at once, but the configuration
// update is left to the Gfx Thread. If the setting cannot be read, nothing changes.
void sync_developer_mode() {
    Zaph::Application* app = current_app;
    if (app == nullptr) return;
    try {
        app->setDeveloperMode(zoviui::config::get_developer_mode_enabled());
    } catch (const std::exception&) {
        return;
    }
    if (on_gfx_thread()) {
        hand_over_developer_mode(*app);
    } else {
        developer_handover_pending = true;
    }
}

void enable_texture_pack(zovi::mods::ModContext& context, const zovi::mods::ModHandle& mod) {
    const std::string& id = mod.manifest.mod_id;
    // Queued before the option is looked at, so a mod without the special option is enabled too,
    // with its secondary state left as it was.
    push_texture_pack_action(TexturePackEnableAction{id});
    const zovi::config::ConfigSchema& schema = context.get_mod_config_schema(id);
    const auto found = schema.options_by_id.find(kHdTexturePackOptionId);
    // The map yields an index into options, which is checked against the list's size before use.
    if (found == schema.options_by_id.end() || found->second >= schema.options.size()) return;
    const zovi::config::ConfigOption& option = schema.options[found->second];
    const bool two_value_enum = option.type == zovi::config::ConfigOptionType::Enum &&
                                std::holds_alternative<zovi::config::EnumOptionData>(option.data) &&
                                std::get<zovi::config::EnumOptionData>(option.data).options.size() == 2;
    const bool is_bool = option.type == zovi::config::ConfigOptionType::Bool;
    if (!two_value_enum && !is_bool) return;
    const zovi::config::ConfigValueVariant value = context.get_mod_config_value(id, option.id);
    bool on = false;
    // For an enum, 0 means off and the other value on. A stored value of the wrong type counts as
    // off, since the type is tested before std::get, which would throw.
    if (two_value_enum) on = std::holds_alternative<std::uint32_t>(value) && std::get<std::uint32_t>(value) != 0;
    else on = std::holds_alternative<bool>(value) && std::get<bool>(value);
    if (on) push_texture_pack_action(TexturePackSecondaryEnableAction{id});
    else push_texture_pack_action(TexturePackSecondaryDisableAction{id});
}

void disable_texture_pack(zovi::mods::ModContext&, const zovi::mods::ModHandle& mod) {
    push_texture_pack_action(TexturePackDisableAction{mod.manifest.mod_id});
}

void secondary_enable_texture_pack(const std::string& mod_id) { push_texture_pack_action(TexturePackSecondaryEnableAction{mod_id}); }
void secondary_disable_texture_pack(const std::string& mod_id) { push_texture_pack_action(TexturePackSecondaryDisableAction{mod_id}); }
void trigger_texture_pack_update() { push_texture_pack_action(TexturePackUpdateAction{}); }

// Accepts the same shapes as enable_texture_pack, a bool or an enum with exactly two values, so
// the two must change together. A different id is rejected silently; a wrong shape is also shown
// in a message box if report is set and the UI supplied one.
bool is_hd_texture_pack_option(const zovi::config::ConfigOption& option, bool report) {
    if (option.id != kHdTexturePackOptionId) return false;
    const std::string prefix = std::string("Mod has the special config option id for enabling an HD texture pack (\"") +
                               option.id + "\"), but the config option ";
    auto say = [&](const char* ending) {
        if (!report) return;
        const std::string text = prefix + ending;
        if (UiLinks links = get_ui_links(); links.message_box != nullptr) links.message_box(text.c_str());
    };
    switch (option.type) {
        case zovi::config::ConfigOptionType::Enum: {
            const auto* data = std::get_if<zovi::config::EnumOptionData>(&option.data);
            if (data != nullptr && data->options.size() == 2) return true;
            say("doesn't have exactly 2 values.");
            return false;
        }
        case zovi::config::ConfigOptionType::Bool: return true;
        default: say("is not an enum."); return false;
    }
}

bool pass_event_to_renderer(SDL_Event* event) {
    Zaph::Application* app = current_app;
    if (app == nullptr || event == nullptr) return false;
    // The window's filter has offered the event already.
    if (app->appWindow != nullptr && app->appWindow->sdlEventFilterInstalled()) return false;
    // Host hotkeys are held back from the renderer and left to the caller; which ones count may
    // depend on whether the inspector is open.
    if (Zaph::isHostHotkey(event, app->isInspectorOpen())) return false;
    return app->filterSdlEvent(event);
}

void run_window_calls() {
    Zaph::Application* app = current_app;
    if (app != nullptr && app->appWindow != nullptr) app->appWindow->runWindowCalls();
}

bool is_inspector_open() {
    Zaph::Application* app = current_app;
    return app != nullptr && app->isInspectorOpen();
}

// Returns whether the inspector is open afterwards, not whether the call worked: false can mean it
// was closed, the renderer is not ready or the API does not support it.
bool toggle_inspector() {
    Zaph::Application* app = current_app;
    if (app == nullptr) {
        std::fprintf(stderr, "[zaph] inspector: renderer not ready\n");
        return false;
    }
    if (app->chosenAPI == UserConfiguration::GraphicsAPI::Metal || app->chosenAPI == UserConfiguration::GraphicsAPI::Automatic) {
        std::fprintf(stderr,
                     "[zaph] inspector skipped: API is not D3D12/Vulkan (this Mac build uses Metal). F2 dumps textures "
                     "without the editor.\n");
        return false;
    }
    // Developer mode is switched on before each toggle, and closing the inspector does not switch
    // it off again.
    app->setDeveloperMode(true);
    app->toggleInspector(0);
    const bool open = is_inspector_open();
    std::fprintf(stderr, "[zaph] inspector %s (F1)\n", open ? "open" : "closed");
    return open;
}

// Returns true only when a new dump has been requested. Stopping a running dump returns false,
// just as the failures do.
bool toggle_texture_dump() {
    Zaph::Application* app = current_app;
    if (app == nullptr || app->state == nullptr || app->stages == nullptr) {
        std::fprintf(stderr, "[zaph] texture dump: renderer not ready\n");
        return false;
    }
    if (app->stages->textureDumpActive()) {
        app->stages->requestTextureDumpStop();
        std::fprintf(stderr, "[zaph] texture dump stopped\n");
        return false;
    }
    const std::filesystem::path folder = zovi::get_app_folder_path() / "texture-dumps";
    std::error_code error;
    // With the error_code overload a failure is reported below instead of thrown, and a folder
    // that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "[zaph] texture dump: failed to create %s (%s)\n", folder.string().c_str(),
                     error.message().c_str());
        return false;
    }
    app->stages->requestTextureDump(folder);
    std::fprintf(stderr, "[zaph] texture dump started: %s\n", folder.string().c_str());
    return true;
}

}  // namespace zoviui::renderer
