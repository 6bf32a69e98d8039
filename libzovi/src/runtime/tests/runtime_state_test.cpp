/*
 * Exercises process-wide runtime state: the status word moved by starting and quitting, the
 * selected and current game, and the register context a guest thread begins with. That state
 * outlives a test, so the fixture resets it on both sides. The guest thread checks register a
 * function that copies its context into a global, which can then be examined once run_guest_thread
 * has returned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "libzovi/src/base/code_registry.h"
#include "libzovi/src/runtime/runtime_state.h"

namespace {

using namespace zovi;

class RuntimeState : public ::testing::Test {
protected:
    void SetUp() override {
        reset_runtime_state_for_tests();
        reset_code_registry_for_tests();
    }
    void TearDown() override { reset_runtime_state_for_tests(); }
};

TEST_F(RuntimeState, StartAndQuitMoveTheGameStatusWord) {
    struct Case {
        const char* what;
        std::vector<char> steps;  // 's' start_game, 'q' quit_game
        std::uint32_t status;
        bool exit_flag;
    };
    const Case cases[] = {
        {"start", {'s'}, kGameStartRequested, false},
        {"quit while waiting", {'q'}, kGameQuitRequested, true},
        {"quit during a game leaves it started", {'s', 'q'}, kGameStartRequested, true},
        {"start after quit", {'q', 's'}, kGameStartRequested, true},
    };
    for (const Case& c : cases) {
        // The exit flag is sticky: in {'q', 's'} the start replaces the status but the flag stays
        // true. Without this reset it would leak into the next case.
        reset_runtime_state_for_tests();
        for (char step : c.steps) step == 's' ? request_game_start("game.id", "mode") : quit_game();
        EXPECT_EQ(game_status().load(), c.status) << c.what;
        EXPECT_EQ(exit_requested(), c.exit_flag) << c.what;
        EXPECT_EQ(is_game_started(), c.status != kGameWaiting) << c.what;
    }
}

TEST_F(RuntimeState, StartWakesAWaiterAndQuitForgetsTheSelection) {
    // The wait returns at once if the status has already moved, so it does not matter which thread
    // runs first.
    std::thread waiter([] { game_status().wait(kGameWaiting); });
    request_game_start("game.id", "mode-a");
    waiter.join();
    EXPECT_EQ(get_selected_game_id(), "game.id");
    EXPECT_EQ(get_current_game_id(), "game.id");
    EXPECT_EQ(get_current_game_mode_id(), "mode-a");
    quit_game();
    EXPECT_EQ(get_selected_game_id(), std::nullopt);
    EXPECT_EQ(get_current_game_id(), "");
}

GuestContext seen;
int hook_calls = 0;
void record_context(std::uint8_t*, GuestContext* ctx) {
    seen = *ctx;
    // The copied pointer still refers to the caller's context, so the comparison is made here
    // while that is alive. Only null or non-null is kept as the result.
    seen.odd_float_base = ctx->odd_float_base == reinterpret_cast<std::uint32_t*>(&ctx->f0) + 1 ? &seen.status : nullptr;
}
void count_hook(std::uint8_t*, GuestContext* ctx) {
    ++hook_calls;
    ctx->r5 = 0x5555;
}

TEST_F(RuntimeState, GuestThreadBodyGetsASignExtendedStackAndArgumentAndTheHook) {
    register_guest_function(0x80001000, record_context);
    run_guest_thread(nullptr, 0x80001000, 0x803EFFC0, 0x00001234);
    // Bit 31 of 0x803EFFC0 is set, so the upper half fills with ones, while 0x1234 keeps a zero
    // upper half.
    EXPECT_EQ(seen.r29, 0xFFFFFFFF803EFFC0ull);
    EXPECT_EQ(seen.r4, 0x1234u);
    EXPECT_EQ(seen.r5, 0u);
    EXPECT_EQ(seen.status, 0u);
    EXPECT_EQ(seen.float64_mode, 0u);
    EXPECT_NE(seen.odd_float_base, nullptr) << "odd floats not at the FR = 0 position";

    GameEntry game;
    game.game_id = "game.id";
    game.thread_create_hook = count_hook;
    request_game_start("game.id", "");
    set_started_game(game);
    // A quit forgets the selection, but threads created afterwards still find the started game.
    quit_game();
    run_guest_thread(nullptr, 0x80001000, 0x80400000, 0xFFFFFFFF);
    EXPECT_EQ(hook_calls, 1);
    // The function sees the value the hook put in r5, so the hook must run first and on the same
    // context.
    EXPECT_EQ(seen.r5, 0x5555u);
    EXPECT_EQ(seen.r4, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(get_current_game_id(), "game.id");
}

}  // namespace
