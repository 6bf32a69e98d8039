// A test host: a runtime configuration with recording callbacks and no window starts the runtime
// in a child process, drives it from the per-frame callback, and prints what it saw.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/runtime/tests/runtime_test_support.h"
#include "libzovi/src/runtime/zovi.h"
#include "platform/testing/child_process.h"
#include "platform/printf_format.h"
#include "platform/thread.h"
#include "quelvo/src/threads.h"
#include "quelvo/testing/recording_renderer.h"

namespace {

using namespace zovi;
using namespace zovi::testing;
namespace fs = std::filesystem;
using platform::testing::run_in_child;

// StartThenQuit covers two outcomes: with a stored ROM the entry runs and the host then quits, and
// without one the start fails and the host quits from waiting. QuitAtOnce never requests a start,
// and StartUnregistered requests an id that find_game cannot find.
enum class Script { StartThenQuit, QuitAtOnce, StartUnregistered };

Script script;
// Atomic because the Game Start Thread sets it while update_gfx polls it from the main loop, on
// the thread that called start; error_seen crosses threads the same way.
std::atomic<bool> entry_done{false};
std::atomic<bool> error_seen{false};
std::atomic<bool> init_hook_ran{false};
bool create_guest_thread = false;
// 0 before the first frame, 1 once a start is requested, 2 once the quit is requested. It is
// touched only by update_gfx, so it needs no atomic.
int phase = 0;

// The Gfx Thread needs a renderer context; these hosts draw nothing.
RuntimeConfig& with_renderer(RuntimeConfig& config) {
    // Static because renderer_record() holds its address and run_host still reads the shutdown
    // count from it after start has returned.
    static quelvo::testing::RendererRecord record;
    quelvo::testing::renderer_record() = &record;
    config.renderer_callbacks.create_render_context = quelvo::testing::create_recording_context;
    return config;
}

void say(const char* format, ...) ZOVI_PRINTF_FORMAT(1, 2);
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

void idle_thread(std::uint8_t* rdram, GuestContext* ctx) { guest_idle_loop(rdram, ctx); }

void on_init(std::uint8_t*, GuestContext*) { init_hook_ran = true; }

// Called by try_start_game in place of a real game's code. Most checks print their line only when
// they hold, so a failed one shows up as a line missing from the output the test compares.
void entry(std::uint8_t* rdram, GuestContext* ctx) {
    const std::string name = platform::current_thread_name();
    // The platform may cut thread names short: with a limit of 15 characters, for example, the
    // name to expect is "Game Start Thre".
    const std::string expected_name = std::string("Game Start Thread").substr(0, platform::max_thread_name_length());
    if (name == expected_name && quelvo::is_game_thread() && quelvo::get_current_thread() == 0) {
        say("entry on the Game Start Thread, status %u\n", game_status().load());
    }
    // The function table puts entry at offset 0 of a section at 0x80000400, so this address
    // resolves to it once load_overlays has run.
    if (find_guest_function(0x80000400) == entry) say("boot section loaded\n");
    const std::span<const std::uint8_t> rom = get_rom();
    // Starting from the size check keeps the loop from indexing a ROM that is missing or short;
    // the loop then stops at the first byte that differs.
    bool copied = rom.size() == standin::kRomSize;
    for (std::uint32_t k = 0; copied && k < standin::kBootCodeSize; ++k) {
        copied = guest::read_u8(rdram, standin::kEntryAddress + k) == rom[standin::kBootCodeOffset + k];
    }
    if (copied) say("1 MiB boot copy matches the ROM\n");
    say("boot words %X %X %X %X\n", guest::read_u32(rdram, 0x80000300), guest::read_u32(rdram, 0x80000308),
        guest::read_u32(rdram, 0x8000030C), guest::read_u32(rdram, 0x80000318));
    if (init_hook_ran) say("on-init hook ran first\n");
    say("save buffer %zu bytes, float mode %u\n", copy_save_buffer().size(), ctx->float64_mode);
    if (create_guest_thread) {
        // create_thread names its code by guest address, so the function is registered under
        // 0x80000500 before a thread is made with that address.
        zovi::register_guest_function(0x80000500, idle_thread);
        quelvo::create_thread(rdram, 0x80100000, 1, 0x80000500, 0, 0x80400000, 0);
        quelvo::start_thread(rdram, 0x80100000);
        say("guest thread started\n");
    }
    // Set last, so that the quit update_gfx makes on seeing it comes after the checks above and
    // after any guest thread has been created.
    entry_done = true;
}

void update_gfx(void*) {
    switch (phase) {
        case 0:
            say("first frame, status %u, ROM valid %d\n", game_status().load(), is_rom_valid(kGameId) ? 1 : 0);
            if (script == Script::QuitAtOnce) {
                quit_game();
                phase = 2;
                return;
            }
            // This only posts the request; the Game Start Thread, asleep on the status word, does
            // the work, so the outcome is looked for in later frames.
            start_game(script == Script::StartUnregistered ? "no.such.game" : kGameId, "");
            phase = 1;
            return;
        case 1:
            // An error alone is not enough to quit on: try_start_game shows the message first and
            // resets the status word afterwards. Waiting for both proves that the runtime is ready
            // for another request before the quit arrives.
            if (entry_done) {
                quit_game();
                phase = 2;
            } else if (error_seen && game_status().load() == kGameWaiting) {
                say("back to waiting\n");
                quit_game();
                phase = 2;
            }
            return;
        default:
            return;
    }
}

// Runs on the Game Start Thread when a start attempt fails, and on the thread that called start
// when guest memory cannot be reserved. The flag follows the print, so "back to waiting" cannot
// come out ahead of the error.
void show_error(const std::string& text) {
    say("error shown: %s\n", text.c_str());
    error_seen = true;
}

FunctionEntry boot_functions[] = {{entry, 0, 0x100}};
// ROM address 0x1000 is where try_start_game begins its 1 MiB boot copy, so this 0x100-byte
// section lies inside the range handed to load_overlays.
CodeSection sections[] = {{0x1000, 0x80000400, 0x100, boot_functions, 1, nullptr, 0, 0}};
const std::uint32_t section_numbers[] = {0xFFFFFFFF};

// Sets up the host side as the program's entry does, runs the runtime, and reports what is left.
void run_host(const fs::path& app, Script which, bool store_rom, bool with_thread) {
    // The child starts from the parent's state, which earlier tests of this program may have changed.
    reset_game_registry_for_tests();
    reset_runtime_state_for_tests();
    reset_code_registry_for_tests();
    script = which;
    create_guest_thread = with_thread;
    set_app_folder_path(app);
    GameEntry game = standin_entry();
    game.entry_function = entry;
    game.on_init_hook = on_init;
    register_game(game);
    register_code_sections(sections, 27, section_numbers);
    // The ROM is stored before start, which checks the stored ROM of each registered game ahead of
    // its first frame. A failed intake adds a line to the output and so fails the comparison.
    if (store_rom && select_rom(standin::kRomPath, kGameId) != RomValidationError::Good) say("intake failed\n");

    RuntimeConfig config;
    config.project_version = {0, 1, 0, ""};
    config.gfx_callbacks.update_gfx = update_gfx;
    config.error_handling_callbacks.show_error_message = show_error;
    config.message_queue_control = {true, true, true, false, false, false, true, false};
    start(with_renderer(config));

    say("start returned, status %u\n", game_status().load());
    for (const char* folder : {"mods", "mod_config", "saves"}) {
        // "saves" is expected only from a run that gets as far as init_saves; the other two exist
        // after any start, since create_folders makes them.
        if (fs::is_directory(app / folder)) say("folder %s\n", folder);
    }
    // The Gfx Thread takes the semaphore's one release before it shuts the renderer down.
    int left = 0;
    while (renderer_shutdown_semaphore().tryWait()) ++left;
    say("renderer shut down %d time(s), shutdown semaphore left %d\n",
        quelvo::testing::renderer_record()->shutdowns.load(), left);
}

TEST(RuntimeStart, AStartedGameRunsItsEntryOnTheGameStartThreadAfterTheBootCopy) {
    ScratchFolder app;
    auto r = run_in_child([&] { run_host(app.path, Script::StartThenQuit, true, false); });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The error stream is searched as well because a sanitizer can print a report and still let
    // the process exit with status 0.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    // The heap offset is kModRamBase less the guest base, 0x81000000 - 0x80000000 = 0x01000000,
    // with no mod memory added. The status stays 1 to the end because a quit does not overwrite a
    // start that was already requested.
    EXPECT_EQ(r.out,
              "first frame, status 0, ROM valid 1\n"
              "Initializing zovi heap at offset 0x01000000 with size 0x1F000000\n"  // no mods: the whole mod area
              "entry on the Game Start Thread, status 1\n"
              "boot section loaded\n"
              "1 MiB boot copy matches the ROM\n"
              "boot words 1 B0000000 0 800000\n"
              "on-init hook ran first\n"
              "save buffer 131072 bytes, float mode 0\n"
              "start returned, status 1\n"
              "folder mods\n"
              "folder mod_config\n"
              "folder saves\n"
              "renderer shut down 1 time(s), shutdown semaphore left 0\n");
}

// The quit sets the status word to 2, which wakes try_start_game; any word but a start request
// makes it return true, so the thread ends before a ROM is opened or a saves folder made.
TEST(RuntimeStart, QuitBeforeAnyGameEndsTheGameStartThreadAndShutsDown) {
    ScratchFolder app;
    auto r = run_in_child([&] { run_host(app.path, Script::QuitAtOnce, false, false); });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.out,
              "first frame, status 0, ROM valid 0\n"
              "start returned, status 2\n"
              "folder mods\n"
              "folder mod_config\n"
              "renderer shut down 1 time(s), shutdown semaphore left 0\n");
}

// The first case passes the registry lookup and fails on the missing ROM; the second has a ROM but
// fails at the lookup, which comes first. Both go 1, 0, 2: requested, back to waiting, quit.
TEST(RuntimeStart, FailedStartsShowOneErrorAndReturnToWaiting) {
    const struct {
        Script script;
        bool store_rom;
        const char* error;
    } cases[] = {
        {Script::StartThenQuit, false, "error shown: Error opening stored ROM! Please restart this program.\n"},
        {Script::StartUnregistered, true, "error shown: The selected game is not registered: no.such.game\n"},
    };
    for (const auto& c : cases) {
        ScratchFolder app;
        auto r = run_in_child([&] { run_host(app.path, c.script, c.store_rom, false); });
        EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, std::string("first frame, status 0, ROM valid ") + (c.store_rom ? "1" : "0") + "\n" + c.error +
                             "back to waiting\n"
                             "start returned, status 2\n"
                             "folder mods\n"
                             "folder mod_config\n"
                             "renderer shut down 1 time(s), shutdown semaphore left 0\n");
    }
}

// Once a guest thread has been created, start leaves through quick_exit(0), so the exit status is
// still 0 but the "start returned" line in run_host is never reached.
TEST(RuntimeStart, WithGuestThreadsTheProcessEndsAfterTheJoinsWithoutReleasingGuestMemory) {
    ScratchFolder app;
    auto r = run_in_child([&] { run_host(app.path, Script::StartThenQuit, true, true); });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("guest thread started\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("start returned"), std::string::npos) << r.out;
}

TEST(RuntimeStart, ModLoadErrorsAreListedOnePerLine) {
    const std::vector<mods_link::ModLoadFailure> failures = {
        {"Shiny Mod", "Missing dependency", "needs other.mod"},
        {"plain.mod.id", "Failed to load mod code", ""},
    };
    // An empty detail drops the parentheses as well, as the second line shows.
    EXPECT_EQ(format_mod_load_errors(failures),
              "Error loading mods:\n\n"
              "Shiny Mod: Missing dependency (needs other.mod)\n"
              "plain.mod.id: Failed to load mod code\n");
}

}  // namespace

namespace {

// Each case counts in its own child, so the parent's value stays 0 and every case starts from
// there. Its address also serves as a non-null pointer for the gfx and window handles.
int windows_made = 0;
zovi::WindowHandle make_window(void* gfx) {
    ++windows_made;
    return {gfx, 7};
}
void* make_gfx() { return &windows_made; }
// Quits from the first frame, so start returns after a single pass of its main loop.
void quit_now(void*) { zovi::quit_game(); }

// A window is made only when both the pointer and the thread id are unset; the third case shows
// that a thread id alone counts as a window the host already has.
TEST(RuntimeStart, AWindowIsCreatedOnlyWhenTheHostHasNone) {
    const struct {
        zovi::WindowHandle given;
        int made;
    } cases[] = {
        {{nullptr, zovi::WindowHandle::kNoThread}, 1},
        {{&windows_made, 1}, 0},
        {{nullptr, 5}, 0},
    };
    for (const auto& c : cases) {
        ScratchFolder app;
        auto r = run_in_child([&] {
            reset_runtime_state_for_tests();
            set_app_folder_path(app.path);
            RuntimeConfig config;
            config.window_handle = c.given;
            config.gfx_callbacks = {make_gfx, make_window, quit_now};
            start(with_renderer(config));
            say("windows made %d\n", windows_made);
        });
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "windows made " + std::to_string(c.made) + "\n");
    }
}

#if defined(_WIN32)
TEST(RuntimeStart, WithoutAddressSpaceForGuestMemoryStartShowsTheErrorAndReturns) {
    GTEST_SKIP() << "the address-space limit is set with setrlimit, which Windows lacks";
}
#elif !defined(ZOVI_SANITIZE_ADDRESS) && !defined(ZOVI_SANITIZE_THREAD)
// Left out under the address and thread sanitizers, which reserve far more address space than the
// limit set here.
TEST(RuntimeStart, WithoutAddressSpaceForGuestMemoryStartShowsTheErrorAndReturns) {
    ScratchFolder app;
    auto r = run_in_child([&] {
        reset_runtime_state_for_tests();
        set_app_folder_path(app.path);
        // Widened before the shift, since 2 << 30 does not fit a 32-bit int. The limit is set
        // inside the child, so the tests that follow keep their full address space.
        const rlim_t two_gib = rlim_t{2} << 30;
        const rlimit limit{two_gib, two_gib};  // less than the 4 GiB reservation
        setrlimit(RLIMIT_AS, &limit);
        RuntimeConfig config;
        config.error_handling_callbacks.show_error_message = show_error;
        config.gfx_callbacks.update_gfx = [](void*) { say("main loop ran\n"); };
        // No renderer is set up: start returns before it creates the Game Start Thread, which is
        // what would initialise one. For the same reason the update callback must not print.
        start(config);
        say("start returned\n");
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "error shown: Failed to allocate memory!\nstart returned\n");
    // The folders are made before the reservation is tried, so they exist even after this failure.
    EXPECT_TRUE(fs::is_directory(app.path / "mods"));
}
#endif

}  // namespace
