/*
 * Runs a game on behalf of a host. The calling thread sets up callbacks, folders, mods and guest
 * memory, then calls the host's frame callback until an exit is requested, while a second thread
 * performs the start attempts and runs the game's entry function. The two meet in the atomic
 * status word of game_status(): start requests and quits wake the second thread, and a failed
 * attempt sets the word back to waiting so that another can follow. Shutdown joins the threads
 * before guest memory is released.
 */
#include "libzovi/src/runtime/zovi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/base/rom_image.h"
#include "libzovi/src/errors/errors.h"
#include "platform/paths.h"
#include "platform/quick_exit.h"
#include "platform/word_wait.h"
#include "quelvo/src/callbacks.h"
#include "quelvo/src/console_os.h"
#include "quelvo/src/events.h"
#include "quelvo/src/rsp_support.h"
#include "quelvo/src/threads.h"

namespace zovi {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBootCopyRom = 0x1000;
// The same place in the ROM as kBootCopyRom, seen as a cartridge address: 0x10000000 + 0x1000. The
// two must change together, or the functions registered would not match the bytes copied.
constexpr std::uint32_t kBootCopyCart = 0x10001000;
constexpr std::uint32_t kBootCopySize = 0x100000;
// 16 MiB above 0x80000000, and so beyond the 8 MiB (0x800000) that write_boot_words reports to the
// game as its memory size.
constexpr std::uint32_t kModRamBase = 0x81000000;

void write_boot_words(std::uint8_t* rdram) {
    guest::write_u32(rdram, 0x80000300, 1);           // TV type
    guest::write_u32(rdram, 0x80000308, 0xB0000000);  // ROM base
    guest::write_u32(rdram, 0x8000030C, 0);           // reset type
    guest::write_u32(rdram, 0x80000318, 0x800000);    // memory size
}

// Back to waiting for a start request. A quit that came while the start was under way would find
// the word at 1 and leave it there, so the exit flag is checked after the word returns to 0.
void return_to_waiting() {
    std::atomic<std::uint32_t>& status = game_status();
    status.store(kGameWaiting);
    platform::wake_word_waiters(status);
    if (exit_requested()) {
        std::uint32_t expected = kGameWaiting;
        // Replaces the word only if it is still at waiting, so a value another thread has stored
        // in the meantime is kept.
        status.compare_exchange_strong(expected, kGameQuitRequested);
        platform::wake_word_waiters(status);
    }
}

}  // namespace

void start_game(const std::string& game_id, const std::string& game_mode_id) {
    // Lock order: game-selection mutex (held by request_game_start around the call) before the mod mutex.
    request_game_start(game_id, game_mode_id, [](const std::string& mode) {
        std::lock_guard mods(mod_mutex());
        mods_link::set_latest_game_mode(mode);
    });
}

std::string format_mod_load_errors(const std::vector<mods_link::ModLoadFailure>& failures) {
    std::string text = "Error loading mods:\n\n";
    for (const mods_link::ModLoadFailure& f : failures) {
        text += f.display_name + ": " + f.message;
        if (!f.detail.empty()) text += " (" + f.detail + ")";
        text += "\n";
    }
    return text;
}

void create_folders() {
    translator_link::disable_decoder_pseudo_instructions();
    const fs::path app = get_app_folder_path();
    // A folder that cannot be made (a file in its place, no rights, a full disk) ends the program
    // with one line naming it.
    for (const char* name : {"mods", "mod_config"}) {
        std::error_code ec;
        // A folder that already exists is not an error here, so repeated runs pass.
        fs::create_directories(app / name, ec);
        if (ec) {
            fatal_error("Cannot create the folder %s: %s\n", platform::path_to_utf8(app / name).c_str(),
                        ec == std::errc::file_exists || ec == std::errc::not_a_directory ? "a file of that name is in its place" : ec.message().c_str());
        }
    }
    // The mods.json path is only handed over; the file is not created here. scan_mods runs after
    // this call because it depends on these paths.
    mods_link::set_mod_paths(app / "mods", app / "mods.json", app / "mod_config");
}

// Blocks until the status word leaves waiting. A false return means the error has been shown and
// the word reset, so the caller's next call blocks again; true covers both a quit and a game that
// has ended. The lookup and the ROM check come before anything is written to guest memory.
bool try_start_game(std::uint8_t* rdram, GuestContext* ctx) {
    std::atomic<std::uint32_t>& status = game_status();
    std::uint32_t word;
    while ((word = status.load()) == kGameWaiting) platform::wait_while_word_is(status, kGameWaiting);
    if (word != kGameStartRequested) return true;

    const std::optional<std::string> selected = get_selected_game_id();
    if (!selected) return true;  // a quit has forgotten the selection
    const GameEntry* game = find_game(*selected);
    if (game == nullptr) {
        show_error_message("The selected game is not registered: " + *selected);
        return_to_waiting();
        return false;
    }
    if (!load_stored_rom(*selected)) {
        show_error_message("Error opening stored ROM! Please restart this program.");
        return_to_waiting();
        return false;
    }

    init_sections();
    load_overlays(kBootCopyRom, static_cast<std::uint32_t>(game->entry_address), kBootCopySize);
    do_rom_dma(rdram, game->entry_address, kBootCopyCart, kBootCopySize);
    load_patch_data(rdram, 0x80801000);
    set_odd_float_base(ctx, false);
    ctx->float64_mode = 0;
    write_boot_words(rdram);
    // The hook sees the boot copy, patch data and boot words in place, but runs before mods are
    // loaded and before the save memory is set up.
    if (game->on_init_hook != nullptr) game->on_init_hook(rdram, ctx);

    // Stays 0 for a game without a mod id, so the heap then starts right at kModRamBase. If mods
    // took 0x1000 bytes, it would start at 0x81001000.
    std::uint32_t mod_ram_used = 0;
    if (!game->mod_game_id.empty()) {
        const std::vector<mods_link::ModLoadFailure> failures =
            mods_link::load_mods(*game, get_current_game_mode_id(), rdram, kModRamBase, mod_ram_used);
        if (!failures.empty()) {
            show_error_message(format_mod_load_errors(failures));
            return_to_waiting();
            return false;
        }
    }
    mods_link::init_heap(rdram, kModRamBase + mod_ram_used);

    set_started_game(*game);
    set_save_type(game->save_type);
    init_saves(rdram);

    try {
        // A game ended by thread_terminated counts as finished. Uncaught, the exception would
        // leave the thread's function and end the whole program through std::terminate.
        game->entry_function(rdram, ctx);
    } catch (const quelvo::thread_terminated&) {
    }
    return true;
}

void game_start_thread(std::uint8_t* rdram, WindowHandle window) {
    quelvo::set_native_thread_name("Game Start Thread");
    // Done once, before the first wait, so the renderer is up even if no game is ever started. The
    // context below is likewise shared by successive attempts.
    quelvo::init(rdram, window);
    GuestContext ctx;
    init_guest_context(&ctx);
    while (!try_start_game(rdram, &ctx)) {
    }
}

void start(const RuntimeConfig& config) {
    set_project_version(config.project_version);

    for (const std::string& id : registered_game_ids()) {
        if (check_stored_rom(*find_game(id))) mark_rom_valid(id);
    }

    set_rsp_microcode_callback(config.rsp_callbacks.get_rsp_microcode);
    const quelvo::RspPair rsp{rsp_init_reciprocal_tables, run_rsp_microcode};
    quelvo::set_callbacks(&rsp, &config.renderer_callbacks, &config.audio_callbacks, &config.input_callbacks,
                          &config.gfx_callbacks, &config.events_callbacks,
                          config.error_handling_callbacks.show_error_message,
                          config.threads_callbacks.get_game_thread_name);

    void* gfx = config.gfx_callbacks.create_gfx != nullptr ? config.gfx_callbacks.create_gfx() : nullptr;
    WindowHandle window = config.window_handle;
    if (window.window == nullptr && window.thread_id == WindowHandle::kNoThread &&
        config.gfx_callbacks.create_window != nullptr) {
        window = config.gfx_callbacks.create_window(gfx);
    }

    quelvo::set_message_requeue_flags(config.message_queue_control);
    create_folders();
    mods_link::scan_mods();

    // Owned for the process: guest threads may touch guest memory until the process ends.
    auto* memory = new GuestMemory();
    if (!memory->allocate()) {
        delete memory;
        show_error_message("Failed to allocate memory!");
        return;
    }
    std::uint8_t* rdram = memory->rdram();

    mods_link::register_exports();

    // Started only now because it uses the callbacks, the window, the scanned mods and guest
    // memory prepared above.
    std::thread game_start(game_start_thread, rdram, window);

    // The flag is tested before each frame, so a quit made inside update_gfx ends the loop without
    // another call.
    while (!exit_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (config.gfx_callbacks.update_gfx != nullptr) config.gfx_callbacks.update_gfx(gfx);
    }

    // Signalled before the joins because the Gfx Thread shuts the renderer down only after taking
    // this release.
    renderer_shutdown_semaphore().signal();
    game_start.join();
    quelvo::join_event_threads();
    quelvo::join_thread_cleaner();
    join_save_thread();

    if (quelvo::any_guest_thread_created()) {
        // Guest threads stay blocked or running until the process ends and may still touch guest
        // memory, so the memory is left to the process end.
        std::fflush(stdout);
        std::fflush(stderr);
        // A quick exit runs no static destructors, which running guest threads could still depend
        // on, and does not flush the streams, hence the two flushes before it.
        platform::quick_exit(0);
    }
    if (!memory->release()) std::printf("Failed to free rdram\n");
    delete memory;
}

}  // namespace zovi
