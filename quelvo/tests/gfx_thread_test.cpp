// The graphics start-up and the Gfx Thread, each scenario in a child process (the service threads
// live for their process).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "libzovi/src/base/guest_memory.h"
#include "libzovi/src/runtime/runtime_state.h"
#include "platform/testing/child_process.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/console_os.h"
#include "quelvo/src/events.h"
#include "quelvo/src/gfx_thread.h"
#include "quelvo/src/guest_routines.h"
#include "quelvo/src/renderer_context.h"
#include "quelvo/src/service_threads.h"
#include "quelvo/src/threads.h"
#include "quelvo/testing/recording_renderer.h"

namespace {

using namespace quelvo;
using platform::testing::run_in_child;
using quelvo::testing::RendererRecord;

// Each child sets this before start_graphics, which passes it on to the recording context. It is
// never freed, because the service threads may write to it until the process ends.
RendererRecord* record = nullptr;
int gfx_init_calls = 0;
void gfx_init() { ++gfx_init_calls; }

// Registers everything before init_graphics, since the start-up already creates the context and
// calls gfx_init. Without with_renderer the renderer callbacks stay as they are, so a test can
// register its own first or leave them out. The guest memory is not freed, as the threads use it
// as long as the process lives.
std::uint8_t* start_graphics(bool with_renderer) {
    auto* memory = new GuestMemory();
    if (!memory->allocate()) std::abort();
    if (with_renderer) {
        zovi::RendererCallbacks renderer{};
        renderer.create_render_context = quelvo::testing::create_recording_context;
        renderer::set_callbacks(renderer);
    }
    quelvo::testing::renderer_record() = record;
    zovi::EventsCallbacks events{};
    events.gfx_init_callback = gfx_init;
    set_event_callbacks(events);
    init_graphics(memory->rdram(), zovi::WindowHandle{});
    return memory->rdram();
}

// Polls up to 5000 times with 1 ms between tries, so it gives up after about 5 seconds or more.
// Callers may ignore the result, because a condition that never came true shows in the values they
// print afterwards.
template <typename Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// The join comes last, as it waits for threads that the two calls before it tell to finish. Once
// it returns, the record's counters are final.
void stop_graphics() {
    zovi::quit_game();
    zovi::renderer_shutdown_semaphore().signal();
    join_event_threads();
}

TEST(GfxThread, RendererSetupFailuresShowTheirTextAndEndTheProcess) {
    // Only the ApiUnsupported and ApiFailed texts name the chosen API; the other two are the same
    // whichever one is set.
    const struct {
        renderer::SetupResult result;
        renderer::GraphicsApi api;
        const char* text;
    } cases[] = {
        {renderer::SetupResult::ApiUnsupported, renderer::GraphicsApi::Vulkan,
         "An error has been encountered on startup: Vulkan is not supported on this platform. Please select a "
         "different graphics API.\n"},
        {renderer::SetupResult::LibrariesMissing, renderer::GraphicsApi::D3D12,
         "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the DLLs are next to "
         "the zovi executable.\n"},
        {renderer::SetupResult::ApiFailed, renderer::GraphicsApi::D3D12,
         "An error has been encountered on startup: Unable to initialize D3D12.\nPlease make sure your GPU drivers and "
         "your OS are up to date.\n"},
        {renderer::SetupResult::NoDevice, renderer::GraphicsApi::Auto,
         "An error has been encountered on startup: Unable to find compatible graphics device.\nPlease make sure your "
         "GPU drivers and your OS are up to date.\n"},
    };
    for (const auto& c : cases) {
        // The failure ends the whole process, so each case needs a child of its own.
        const auto r = run_in_child([&] {
            record = new RendererRecord();
            record->valid = false;
            record->setup_result = c.result;
            record->chosen_api = c.api;
            start_graphics(true);
            // Printed only if the start-up wrongly goes on; the check for empty output below
            // relies on it.
            std::printf("init_graphics returned\n");
        });
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Failed to initialize the renderer\nExiting with exit status '1'. Function init_graphics"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Leaves the pointer empty, which the start-up has to treat like a context that reports itself
// invalid.
void create_nothing(std::unique_ptr<renderer::RendererContext>&, std::uint8_t*, zovi::WindowHandle, bool) {}

TEST(GfxThread, AHostThatMakesNoContextFailsTheStartUp) {
    const auto r = run_in_child([] {
        record = new RendererRecord();
        zovi::RendererCallbacks renderer{};
        renderer.create_render_context = create_nothing;
        renderer::set_callbacks(renderer);
        // false keeps the callback registered just above; true would replace it with the recording
        // one.
        start_graphics(false);
        std::printf("init_graphics returned\n");
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Failed to initialize the renderer\nExiting with exit status '1'. Function init_graphics"),
              std::string::npos)
        << r.err;
}

TEST(GfxThread, AMissingRendererCallbackIsFatal) {
    const auto r = run_in_child([] {
        record = new RendererRecord();
        start_graphics(false);
    });
    EXPECT_EQ(r.exit_code, 1);
    // The text stops at the colon before the source position, so the test does not depend on it.
    EXPECT_NE(r.err.find("[Error] The mandatory render callback `create_render_context` was not registered\n"
                         "Exiting with exit status '1'. Function create_render_context, at file "
                         "quelvo/src/renderer_context:"),
              std::string::npos)
        << r.err;
}

TEST(GfxThread, ServesTasksScreenUpdatesAndConfigurationChanges) {
    const auto r = run_in_child([] {
        record = new RendererRecord();
        renderer::GraphicsConfig initial;
        initial.developer_mode = true;
        // Set before the start-up so that the context is created with developer mode on. It also
        // queues an update, the first of the three awaited below.
        renderer::set_graphics_config(initial);
        std::uint8_t* rdram = start_graphics(true);
        std::printf("created on %s, developer %d, gfx init %d\n", record->created_on.c_str(), record->developer_mode,
                    gfx_init_calls);

        // Every set queues one update; each applies the latest configuration to what the renderer
        // had. Whether the second set lands before the Gfx Thread takes the first is up to the
        // scheduler, so the updates are checked as a chain from the first configuration to the last.
        renderer::GraphicsConfig a = initial, b = initial;
        a.res_option = 1;
        b.res_option = 2;
        renderer::set_graphics_config(a);
        renderer::set_graphics_config(b);
        eventually([] {
            std::lock_guard lock(record->mutex);
            return record->config_updates.size() == 3;
        });
        {
            std::lock_guard lock(record->mutex);
            int previous = 0;
            bool chained = true;
            // Each update must start from the configuration the one before ended with. With 0 as
            // the initial res_option, a slow second set gives 0 to 0, 0 to 1, 1 to 2, and a fast
            // one may give 0 to 0, 0 to 2, 2 to 2. Both are chained and end at 2.
            for (const auto& [old_config, new_config] : record->config_updates) {
                chained = chained && old_config.res_option == previous;
                previous = new_config.res_option;
            }
            std::printf("updates %s, last %d\n", chained ? "chained" : "broken", previous);
        }

        // A graphics task below 8 MiB goes through the game's translation; its size is normalised.
        set_main_thread();
        // Two queues of 4 messages, with their buffers at 0x80200100 and 0x80200120. Event 4 goes
        // to the first with message 0x44 and event 9 to the second with 0x99, so the SP and DP
        // events can be told apart.
        create_message_queue(rdram, 0x80200000, 0x80200100, 4);
        create_message_queue(rdram, 0x80200020, 0x80200120, 4);
        set_event_message(rdram, 4, 0x80200000, 0x44);
        set_event_message(rdram, 9, 0x80200020, 0x99);
        // The 16 words of a guest task: word 0 is the type, word 4 the microcode, word 12 the list
        // address and word 13 its size. The size is given as 0x80001000 and has to reach the
        // renderer as 0x1000.
        const std::uint32_t task[16] = {1, 0, 0, 0, 0x80324000, 0, 0, 0, 0, 0, 0, 0, 0x80310000, 0x80001000, 0, 0};
        for (std::uint32_t i = 0; i < 16; ++i) guest::write_u32_at(rdram, 0x3F0000 + 4 * i, task[i]);
        GuestContext ctx{};
        // r4 carries the first argument in the MIPS calling convention, here the task's address.
        ctx.r4 = 0x3F0000;
        guest_sp_task_start(rdram, &ctx);
        eventually([] {
            std::lock_guard lock(record->mutex);
            return !record->tasks.empty();
        });
        {
            std::lock_guard lock(record->mutex);
            std::printf("task data %08X size %X\n", record->tasks[0].data, record->tasks[0].data_size);
        }
        // The SP and DP events follow each display list.
        eventually([&] {
            // The events are posted from another thread and reach the guest queues only through
            // this call, so it is repeated on each try. Offset 8 of a queue is its message count.
            dequeue_external_messages(rdram);
            return guest::read_u32_at(rdram, 0x200008) == 1 && guest::read_u32_at(rdram, 0x200028) == 1;
        });
        // The first slot of each message buffer.
        std::printf("sp %X dp %X\n", guest::read_u32_at(rdram, 0x200100), guest::read_u32_at(rdram, 0x200120));

        // The VI Thread asks for screen updates while it runs.
        eventually([] {
            std::lock_guard lock(record->mutex);
            return record->screens.size() >= 3;
        });
        std::printf("refresh %u scale %.1f\n", get_display_refresh_rate(), static_cast<double>(get_resolution_scale()));
        stop_graphics();
        // Read after the join, so the context has been shut down and destroyed exactly once by
        // now.
        std::printf("shut down %d, destroyed %d\n", record->shutdowns.load(), record->destroyed.load());
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A sanitizer can report a problem and still let the child exit with 0, so its output is
    // searched as well.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              "created on Gfx Thread, developer 1, gfx init 1\n"
              "updates chained, last 2\n"
              "task data 80310000 size 1000\n"
              "sp 44 dp 99\n"
              "refresh 60 scale 2.0\n"
              "shut down 1, destroyed 1\n");
}

TEST(TimerThread, OneShotAndPeriodicTimersPostTheirMessages) {
    const auto r = run_in_child([] {
        auto* memory = new GuestMemory();
        if (!memory->allocate()) std::abort();
        std::uint8_t* rdram = memory->rdram();
        set_main_thread();
        create_message_queue(rdram, 0x80200000, 0x80200100, 8);
        create_message_queue(rdram, 0x80200020, 0x80200140, 8);
        start_timer_thread(rdram);
        // Values are absolute count ticks; the 64-bit fields keep their low half first.
        auto arm = [&](std::uint32_t timer, std::uint64_t value, std::uint64_t interval, std::uint32_t queue,
                       std::uint32_t message) {
            // Turns the guest address into an RDRAM offset: 0x80210040 becomes 0x210040.
            const std::uint32_t o = timer - 0x80000000u;
            guest::write_u32_at(rdram, o + 0x08, static_cast<std::uint32_t>(interval));
            guest::write_u32_at(rdram, o + 0x0C, static_cast<std::uint32_t>(interval >> 32));
            guest::write_u32_at(rdram, o + 0x10, static_cast<std::uint32_t>(value));
            guest::write_u32_at(rdram, o + 0x14, static_cast<std::uint32_t>(value >> 32));
            guest::write_u32_at(rdram, o + 0x18, queue);
            guest::write_u32_at(rdram, o + 0x1C, message);
            // The fields must be complete before this call, as the Timer Thread may read them at
            // once. Action 0 adds the timer; 1, used below, removes it.
            queue_timer_action({timer, 0});
        };
        const std::uint64_t now = get_cpu_count();
        // Count ticks in one millisecond, at 46.875 MHz.
        const std::uint64_t ms = 46875;
        // An interval of 0 makes the timer fire once, after 10 ms. The next one fires after 5 ms
        // and then every 5 ms.
        arm(0x80210000, now + 10 * ms, 0, 0x80200000, 0x77);
        arm(0x80210040, now + 5 * ms, 5 * ms, 0x80200020, 0x88);
        // Removed long before it is due, however slowly the Timer Thread is scheduled.
        arm(0x80210080, now + 2000 * ms, 0, 0x80200000, 0x99);
        queue_timer_action({0x80210080, 1});
        eventually([&] {
            dequeue_external_messages(rdram);
            return guest::read_u32_at(rdram, 0x200028) >= 4;
        });
        // The fourth periodic message is due at about 20 ms, after the one-shot. The extra 40 ms
        // let a late one-shot arrive and would also show one that fired twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        dequeue_external_messages(rdram);
        std::printf("one-shot %d message %X\n", guest::read_u32_at(rdram, 0x200008), guest::read_u32_at(rdram, 0x200100));
        // (The periodic timer's value field is the Timer Thread's to rewrite; it is not read here.)
        std::printf("periodic at least 4: %d, message %X\n", guest::read_u32_at(rdram, 0x200028) >= 4,
                    guest::read_u32_at(rdram, 0x200140));
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "one-shot 1 message 77\nperiodic at least 4: 1, message 88\n");
}

}  // namespace
