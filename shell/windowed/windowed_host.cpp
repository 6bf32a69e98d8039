#include "shell/windowed/windowed_host.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/zovi.h"
#include "platform/thread.h"
#include "quelvo/src/renderer_context.h"
#include "renderer/adapter/zaph_context.h"
#include "renderer/app/application.h"
#include "renderer/app/pipeline_stages.h"
#include "shell/audio_output.h"
#include "shell/audio_task.h"
#include "shell/game_description.h"
#include "shell/runtime_setup.h"
#include "shell/windowed/native_window.h"
#include "standin/game.h"
#include "standin/scene_ucode_record.h"
#include "standin/shell_recorders.h"
#include "standin/standin_rom.h"

extern char** environ;

namespace zovi::shell {
namespace {

namespace fs = std::filesystem;

// Controller 0's record makes the background fill one colour: its buttons equal its stick bytes
// (0, -82), so both pixels of the fill word are alike.
struct ControllerScript {
    bool present;
    std::uint16_t buttons;
    float x, y;
};
// As a signed byte -82 is 0xAE, so the stick bytes form 0x00AE, the same halfword as the buttons,
// and the fill word becomes 0x00AE00AE.
constexpr ControllerScript kScript[4] = {
    {true, 0x00AE, 0.0f, -1.0f},
    {false, 0, 0, 0},
    {true, 0x0F0F, 0.0f, -0.5f},
    {false, 0, 0, 0},
};

// Fields written from the runtime's threads are atomic; the plain ones are set before the runtime
// starts or stay on the main thread.
struct Host {
    WindowedOptions options;
    fs::path app;
    SDL_Window* window = nullptr;
    unsigned long xwindow = 0;

    std::atomic<std::uint32_t> display_lists{0};
    std::atomic<std::uint32_t> screen_updates{0};
    std::atomic<bool> context_valid{false};
    std::atomic<int> chosen_api{-1};
    std::atomic<bool> created_on_gfx_thread{false};
    std::atomic<bool> draws_frames{false};
    std::atomic<int> threads_after_shutdown{-1};
    std::atomic<std::uint32_t> shot_request{0};  // display-list count a screenshot waits for
    std::size_t next_shot = 0;                    // main thread only
    std::uint32_t shots_taken = 0;                // main thread only
    bool started = false;                         // main thread only
};

// Set before any callback can run and kept until the process ends, because the exit handler still
// reads it.
Host* host = nullptr;

int renderer_threads() { return static_cast<int>(platform::thread_names("Zaph").size()); }

// The real context, counted: ends the run after the last display list and records the checks.
class CountingContext final : public quelvo::renderer::RendererContext {
public:
    explicit CountingContext(std::unique_ptr<quelvo::renderer::RendererContext> inner) : inner_(std::move(inner)) {}
    bool valid() override { return inner_->valid(); }
    quelvo::renderer::SetupResult get_setup_result() override { return inner_->get_setup_result(); }
    quelvo::renderer::GraphicsApi get_chosen_api() override { return inner_->get_chosen_api(); }
    bool update_config(const quelvo::renderer::GraphicsConfig& a, const quelvo::renderer::GraphicsConfig& b) override {
        return inner_->update_config(a, b);
    }
    void enable_early_present() override { inner_->enable_early_present(); }
    // The list is counted only after the real context has processed it. The increment returns the
    // new value, so a single call matches the limit and asks for the quit: with 300 it is the
    // 300th. Lists arriving after that still count, and the report then fails because it wants the
    // exact number.
    void process_display_list(const OSTask& task) override {
        inner_->process_display_list(task);
        const std::uint32_t n = ++host->display_lists;
        if (n == host->options.display_lists) zovi::quit_game();
    }
    std::uint64_t send_dummy_workload(std::uint32_t value) override { return inner_->send_dummy_workload(value); }
    void update_screen() override {
        inner_->update_screen();
        ++host->screen_updates;
    }
    void shutdown() override {
        inner_->shutdown();
        // Threads may take a moment to disappear after the shutdown, so the count is taken once
        // they are gone or ten seconds have passed. The field starts at -1, which tells a shutdown
        // that never ran from one that left no threads.
        platform::wait_threads_gone("Zaph", std::chrono::seconds(10));
        host->threads_after_shutdown = renderer_threads();
    }
    std::uint32_t get_display_framerate() override { return inner_->get_display_framerate(); }
    float get_resolution_scale() override { return inner_->get_resolution_scale(); }

private:
    std::unique_ptr<quelvo::renderer::RendererContext> inner_;
};

// Runs on the thread that is to own the renderer, so that thread's own name shows where the
// context was created. The findings are read from the real context before it is moved into the
// wrapper, since inner is empty afterwards.
void create_context(std::unique_ptr<quelvo::renderer::RendererContext>& out, std::uint8_t* rdram, zovi::WindowHandle window,
                    bool developer_mode) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    host->created_on_gfx_thread = std::string(name) == "Gfx Thread";
    std::unique_ptr<quelvo::renderer::RendererContext> inner;
    zoviui::renderer::create_zaph_context(inner, rdram, window, 1, developer_mode || host->options.developer_mode);
    host->context_valid = inner->valid();
    const Zaph::Application* app = zoviui::renderer::current_application();
    // Without a current application or its stages the answer stays false.
    host->draws_frames = app != nullptr && app->stages != nullptr && app->stages->drawsFrames();
    host->chosen_api = static_cast<int>(inner->get_chosen_api());
    out = std::make_unique<CountingContext>(std::move(inner));
}

bool get_input(int controller, std::uint16_t* buttons, float* x, float* y) {
    // The mask keeps the index within the four entries, so controller 4 reads entry 0. An absent
    // controller returns false and leaves the outputs unwritten.
    const ControllerScript& c = kScript[controller & 3];
    if (!c.present) return false;
    *buttons = c.buttons;
    *x = c.x;
    *y = c.y;
    return true;
}

std::uint64_t get_connected_device_info(int controller) { return kScript[controller & 3].present ? 1 : 0; }

// `import -window` on the game's window, started with an argument list.
bool screenshot(const std::string& path) {
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", host->xwindow);
    const char* argv[] = {"import", "-window", id, path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each call drains the window events, starts the game if this is the first call, and takes at most
// one screenshot.
void update_gfx(void*) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) zoviui::renderer::pass_event_to_renderer(&event);
    if (!host->started) {
        host->started = true;
        zovi::start_game("vornak2.n64.us.1.0", "");
    }
    const auto& shots = host->options.screenshot_after;
    // A few display lists after the chosen one, so that its frame has been presented.
    if (host->next_shot < shots.size() && host->display_lists.load() >= shots[host->next_shot] + 3) {
        // The index moves on before the attempt, so a failed shot is not tried again; shots_taken
        // then falls short and the report fails.
        const std::uint32_t n = shots[host->next_shot++];
        if (!host->options.screenshot_prefix.empty() &&
            screenshot(host->options.screenshot_prefix + std::to_string(n) + ".png")) {
            ++host->shots_taken;
        }
    }
}

void show_error(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

const char* yes(bool v) { return v ? "yes" : "no"; }

// Called both as a quick-exit handler and after the runtime returns. It stays silent unless an
// exit was requested.
void print_report() {
    if (!zovi::exit_requested()) return;
    Host& h = *host;
    const bool want_shots = !h.options.screenshot_prefix.empty();
    // Without a prefix no screenshots are taken, and none are demanded.
    const bool shots = !want_shots || h.shots_taken == h.options.screenshot_after.size();
    const bool ok = h.created_on_gfx_thread && h.context_valid && h.chosen_api == 2 &&
                    h.display_lists.load() == h.options.display_lists && h.screen_updates > 0 && h.threads_after_shutdown == 0 &&
                    shots;
    std::printf("renderer context on the Gfx Thread: %s, valid: %s, API %d\n", yes(h.created_on_gfx_thread),
                yes(h.context_valid), h.chosen_api.load());
    std::printf("renderer threads left after shutdown: %d\n", h.threads_after_shutdown.load());
    // Offset 0x14 is the second word of the third eight-byte command in display list 0.
    std::printf("background fill: 0x%08X\n", guest::read_u32(quelvo::get_rdram(), standin::display_list_address(0) + 0x14));
    std::printf("frame draws rendered: %s\n", yes(h.draws_frames));
    std::printf("stand-in windowed run: %u display lists, %u screen updates, %u screenshots: %s\n", h.display_lists.load(),
                h.screen_updates.load(), h.shots_taken, ok ? "ok" : "FAILED");
    // Neither quick_exit nor _Exit is sure to flush the streams, so a piped report could be lost
    // without this.
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(h.app, ec);
    // A handler cannot change the status passed to quick_exit, so a failed check ends the process
    // here with 1.
    if (!ok) std::_Exit(1);
}

}  // namespace

void run_windowed(const WindowedOptions& options) {
    host = new Host();
    host->options = options;
    // mkdtemp replaces the six X characters in place, so the string must be writable, and it holds
    // the real folder name only after the call.
    std::string folder = (fs::temp_directory_path() / "standin-windowed-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        std::exit(1);
    }
    host->app = folder;

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        std::exit(1);
    }
    host->window = SDL_CreateWindow("Vornak 2: Ondrith", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                    SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    // A window that could not be created and one without an X11 id both end up as 0 and take the
    // same exit.
    host->xwindow = host->window != nullptr ? native_window_id(host->window) : 0;
    if (host->xwindow == 0) {
        std::fprintf(stderr, "no native window: %s\n", SDL_GetError());
        std::exit(1);
    }
    set_audio_device(open_sdl_audio_device());

    standin::add_scene_microcode_record();
    patches::install_shell_services(standin::recording_shell_services());
    Zaph::installApplicationParts({Zaph::makePipelineStages});
    zovi::set_app_folder_path(host->app);
    // The game is registered before its ROM is selected by id. The id must match the entry's
    // game_id here and in update_gfx.
    zovi::register_game(make_game_entry());
    game_register_sections();
    if (zovi::select_rom(standin::kRomPath, "vornak2.n64.us.1.0") != zovi::RomValidationError::Good) {
        std::fprintf(stderr, "the stand-in ROM at %s was not accepted\n", standin::kRomPath);
        std::exit(1);
    }

    // The graphics settings of the run: the colour targets' precision of the options, rendered at
    // the window's integer scale (2 for the 240-line view in the 480-line window).
    quelvo::renderer::GraphicsConfig graphics;
    graphics.hpfb_option = options.colour_format;
    graphics.res_option = 2;
    // A target of 240 sets both the mode and the value; 0 leaves both at their defaults.
    if (options.refresh_target != 0) {
        graphics.rr_option = 2;
        graphics.rr_manual_value = static_cast<std::int32_t>(options.refresh_target);
    }
    quelvo::renderer::set_graphics_config(graphics);

    zovi::RuntimeConfig config = make_runtime_config();
    config.window_handle = zovi::WindowHandle{host->window, static_cast<std::uint32_t>(::syscall(SYS_gettid))};
    config.rsp_callbacks.get_rsp_microcode = [](const OSTask* task) { return host_get_rsp_microcode(*task); };
    config.renderer_callbacks.create_render_context = create_context;
    config.audio_callbacks = {host_queue_samples, [] { return std::size_t{host_get_frames_remaining()}; }, host_set_frequency};
    config.input_callbacks.get_input = get_input;
    config.input_callbacks.get_connected_device_info = get_connected_device_info;
    config.gfx_callbacks.update_gfx = update_gfx;
    config.error_handling_callbacks.show_error_message = show_error;

    // Registered before the start, so the report also appears if the process ends by quick_exit
    // inside it.
    std::at_quick_exit(print_report);
    zovi::start(config);
    print_report();
    // A return from the runtime counts as a failure whatever the report said. std::exit does not
    // run quick-exit handlers, so the report is not printed twice.
    std::exit(1);
}

}  // namespace zovi::shell
