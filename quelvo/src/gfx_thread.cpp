/*
 * Runs the renderer on a thread of its own and gives other threads a queue to reach it.
 * init_graphics starts the Gfx and SP Task threads, waits for both to report, and starts the VI
 * Thread only if the renderer came up. The Gfx Thread creates the context, signals its outcome,
 * then handles queued actions one by one until exit is requested. Display lists end in SP and DP
 * messages to the game, and each present publishes the refresh rate and resolution scale for other
 * threads to read.
 */
#include "quelvo/src/gfx_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "concurrentqueue/blockingconcurrentqueue.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/env.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/events.h"
#include "quelvo/src/service_threads.h"
#include "quelvo/src/threads.h"
#include "quelvo/src/vi_state.h"

namespace quelvo {
namespace {

// The atomics pass values between threads without a lock, while config needs config_mutex. The
// thread handles are never destroyed along with this object, so one left unjoined on a failed
// start cannot terminate the process through its destructor.
struct Graphics {
    moodycamel::BlockingConcurrentQueue<GfxAction> actions;
    std::mutex config_mutex;
    renderer::GraphicsConfig config;

    std::atomic<renderer::GraphicsApi> chosen_api{renderer::GraphicsApi::Auto};
    // Starts as Ok, and the Gfx Thread writes it only on failure, before it signals ready. It
    // therefore means nothing until gfx_ready has been waited for.
    std::atomic<renderer::SetupResult> setup_result{renderer::SetupResult::Ok};
    // This and the resolution scale stay 0 until the first present.
    std::atomic<std::uint32_t> refresh_rate{0};
    std::atomic<float> resolution_scale{0.0f};

    // Written only by the Gfx Thread, right before update_screen.
    ViRegisters presented{};

    std::atomic<std::uint8_t*> rdram{nullptr};
    moodycamel::LightweightSemaphore gfx_ready{0, 10000};
    moodycamel::LightweightSemaphore task_ready{0, 10000};
    std::thread gfx_thread;
    std::thread task_thread;
    std::thread vi_thread;
};

Graphics& graphics() {
    // The service threads may still run while the process ends, so this is never destroyed.
    static Graphics* g = new Graphics();
    return *g;
}

void present(renderer::RendererContext& context, const ViRegisters& registers) {
    Graphics& g = graphics();
    // The registers are stored first because the renderer can read them through get_vi_registers
    // during update_screen. The rate and scale are read afterwards, so they reflect this update.
    g.presented = registers;
    context.update_screen();
    g.refresh_rate.store(context.get_display_framerate());
    g.resolution_scale.store(context.get_resolution_scale());
}

void handle(renderer::RendererContext& context, renderer::GraphicsConfig& applied, const GfxAction& action) {
    if (const auto* task = std::get_if<SpTaskAction>(&action)) {
        context.process_display_list(task->task);
        // The game is told that the task is done only after the renderer has processed the list.
        // SP is posted before DP.
        send_sp_message();
        {
            // send_sp_message has released this mutex by now; it is not recursive, so one lock
            // could not span both posts. The inner block ends before present, so the mutex is not
            // held while the screen updates.
            std::lock_guard lock(vi_state_mutex());
            const EventRegistration dp = event_registrations().dp;
            enqueue_external_message(dp.queue, dp.message, false, EventIndex::Dp);
        }
        if (present_after_display_list()) present(context, copy_vi_registers());
    } else if (const auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        present(context, update->registers);
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        const renderer::GraphicsConfig latest = renderer::get_graphics_config();
        // applied changes only when the renderer accepts the update, so after a refusal the next
        // update is still compared with the configuration really in use.
        if (context.update_config(applied, latest)) applied = latest;
    } else if (const auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
        context.send_dummy_workload(dummy->value);
    }
}

}  // namespace

namespace renderer {

GraphicsConfig get_graphics_config() {
    Graphics& g = graphics();
    std::lock_guard lock(g.config_mutex);
    return g.config;
}

void set_graphics_config(const GraphicsConfig& config) {
    Graphics& g = graphics();
    std::lock_guard lock(g.config_mutex);
    g.config = config;
    // The action carries no configuration. The handler takes config_mutex to read it, so it waits
    // until this function returns, and after two quick calls both actions may read the second
    // configuration.
    queue_update_config_action();
}

}  // namespace renderer

void queue_gfx_action(GfxAction action) { graphics().actions.enqueue(std::move(action)); }
void queue_update_config_action() { queue_gfx_action(UpdateConfigAction{}); }

std::uint8_t* get_rdram() { return graphics().rdram.load(); }
std::uint32_t get_display_refresh_rate() { return graphics().refresh_rate.load(); }
float get_resolution_scale() { return graphics().resolution_scale.load(); }
// Points at live storage that present overwrites without a lock, so the contents hold still only
// for code on the Gfx Thread, such as update_screen.
const std::uint32_t* get_vi_registers() { return graphics().presented.data(); }

bool present_after_display_list() {
    static const bool set = platform::env_is_on("VORNAK2_PRESENT_AFTER_DL");
    return set;
}

std::unique_ptr<renderer::RendererContext> create_render_context(std::uint8_t* rdram, zovi::WindowHandle window,
                                                                 bool developer_mode) {
    const auto create = renderer::callbacks().create_render_context;
    if (create == nullptr) {
        show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
        fatal_exit("quelvo/src/renderer_context", __LINE__, "create_render_context", 1);
    }
    std::unique_ptr<renderer::RendererContext> context;
    // The host may leave context null; gfx_thread_func then reports ApiFailed.
    create(context, rdram, window, developer_mode);
    return context;
}

// Every way out of the set-up must signal ready, with setup_result stored beforehand, because
// init_graphics waits for it without a timeout.
void gfx_thread_func(std::uint8_t* rdram, moodycamel::LightweightSemaphore* ready, zovi::WindowHandle window) {
    Graphics& g = graphics();
    set_native_thread_name("Gfx Thread");
    set_native_thread_priority(1);

    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context = create_render_context(rdram, window, applied.developer_mode);
    if (context == nullptr) {
        // A host that made no context reports no reason; the start-up goes no further.
        g.setup_result.store(renderer::SetupResult::ApiFailed);
        ready->signal();
        return;
    }
    g.chosen_api.store(context->get_chosen_api());
    if (!context->valid()) {
        g.setup_result.store(context->get_setup_result());
        ready->signal();
        return;
    }
    // These callbacks run before ready is signalled, so they have finished by the time the VI
    // Thread starts.
    if (event_callbacks().gfx_init_callback != nullptr) event_callbacks().gfx_init_callback();
    if (rsp_callbacks().init != nullptr) rsp_callbacks().init();
    ready->signal();

    while (!zovi::exit_requested()) {
        GfxAction action;
        // The wait is limited to 1 ms so that an exit request is noticed even when no action
        // arrives. Actions still queued at that point are not handled.
        if (!g.actions.wait_dequeue_timed(action, std::chrono::milliseconds(1))) continue;
        handle(*context, applied, action);
    }

    // The context stays alive until this semaphore is signalled, so join_graphics_threads cannot
    // finish before then.
    zovi::renderer_shutdown_semaphore().wait();
    context->shutdown();
}

std::string renderer_setup_error_text(renderer::SetupResult result, renderer::GraphicsApi api) {
    const char* const kUpdateDrivers = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (result) {
        case renderer::SetupResult::LibrariesMissing:
            return "Failed to load dynamic libraries. Make sure the DLLs are next to the zovi executable.";
        case renderer::SetupResult::ApiUnsupported:
            return graphics_api_name(api) + " is not supported on this platform. Please select a different graphics API.";
        case renderer::SetupResult::ApiFailed:
            return "Unable to initialize " + graphics_api_name(api) + "." + kUpdateDrivers;
        case renderer::SetupResult::NoDevice:
            return std::string("Unable to find compatible graphics device.") + kUpdateDrivers;
        default:
            return {};
    }
}

void init_graphics(std::uint8_t* rdram, zovi::WindowHandle window) {
    Graphics& g = graphics();
    // Stored before the threads start, so get_rdram is valid from their first instruction.
    g.rdram.store(rdram);
    std::fprintf(stderr, "[rdram] base=%p (N64 0x80000000 maps here)\n", static_cast<void*>(rdram));
    std::fflush(stderr);

    g.gfx_thread = std::thread(gfx_thread_func, rdram, &g.gfx_ready, window);
    g.task_thread = std::thread(task_thread_func, rdram, &g.task_ready);
    // Both threads are already running, so their set-ups overlap and the order of the two waits
    // does not matter.
    g.gfx_ready.wait();
    g.task_ready.wait();

    const renderer::SetupResult result = g.setup_result.load();
    if (result == renderer::SetupResult::Ok) {
        g.vi_thread = std::thread(vi_thread_func);
        return;
    }
    const std::string text = renderer_setup_error_text(result, g.chosen_api.load());
    // A result without a text shows no message, but the process still ends below.
    if (!text.empty()) show_startup_error(text);
    // Nothing above the Game Start Thread could handle a failed start-up; end here, once the
    // message has been shown.
    std::fprintf(stderr, "Failed to initialize the renderer\n");
    fatal_exit("quelvo/src/renderer_context", __LINE__, "init_graphics", 1);
}

// Call only after a successful start, since joining a VI Thread that was never started throws.
// Exit must also have been requested, or the Gfx Thread never leaves its loop. The null task ends
// the SP Task Thread before its join.
void join_graphics_threads() {
    Graphics& g = graphics();
    g.gfx_thread.join();
    g.vi_thread.join();
    push_sp_task(nullptr);
    g.task_thread.join();
}

}  // namespace quelvo
