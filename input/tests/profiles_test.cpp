/*
 * Checks the input layer's profiles, bindings and player assignment through its free functions,
 * without an SDL device or window. The state under test is global to the process, so the fixture
 * resets it around each test and installs links whose clock and counters belong to the test. The
 * assignment tests start an assignment, fill the pending table with key events or direct calls,
 * and in some cases commit it and query the result. The boolean passed to the player queries picks
 * the table: true reads the pending one, false the committed one.
 */
#include <gtest/gtest.h>

#include "input/input.h"
#include "input/input_links.h"

using namespace zoviinput;

namespace {

class Profiles : public ::testing::Test {
protected:
    // Tests rely on starting with no profiles, no players and default mappings that may still be
    // changed, so the state is reset here as well as in TearDown.
    void SetUp() override {
        reset_input_state_for_testing();
        InputLinks links;
        links.time_since_start = [this] { return clock; };
        links.close_player_assignment_modal = [this] { closed++; };
        links.refresh_controls_page = [this] { refreshed++; };
        set_input_links(links);
    }
    void TearDown() override {
        // The installed links capture this fixture, so they are replaced with empty ones before it
        // is destroyed; a later call through them would reach a dead object.
        set_input_links({});
        reset_input_state_for_testing();
    }

    // Moves only when a test advances it, which lets elapsed times be compared exactly.
    std::chrono::nanoseconds clock{1000};
    int closed = 0;
    int refreshed = 0;
};

InputBinding key(int scancode) { return {static_cast<uint32_t>(InputType::Keyboard), scancode}; }
InputBinding button(int index) { return {static_cast<uint32_t>(InputType::ControllerDigital), index}; }

// Everything except the type and scancode stays zero, so the event carries no modifiers and is not
// a repeat.
SDL_Event key_down(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return event;
}

}  // namespace

TEST_F(Profiles, AddingAnExistingKeyKeepsTheFirstProfile) {
    int first = add_profile("pad", "Pad", device_controller, true);
    // Same key but a different name, device and last argument: the call must return the first
    // index and change none of the stored values.
    int again = add_profile("pad", "Other", device_keyboard, false);
    EXPECT_EQ(first, again);
    EXPECT_EQ(get_profile_name(first), "Pad");
    EXPECT_EQ(get_profile_device(first), device_controller);
    EXPECT_EQ(get_custom_profiles(device_controller), std::vector<int>{first});
    // The second call named the keyboard, so an empty keyboard list shows that the ignored call
    // left nothing behind there either.
    EXPECT_TRUE(get_custom_profiles(device_keyboard).empty());
    EXPECT_TRUE(get_custom_profiles(device_none).empty());
    EXPECT_EQ(find_profile("pad"), first);
    EXPECT_EQ(find_profile("nope"), -1);
}

TEST_F(Profiles, SlotsOutsideTwoReadEmptyAndIgnoreWrites) {
    int p = add_profile("k", "K", device_keyboard, false);
    set_input_binding(p, GameInput::A, 0, key(4));
    // Only slots 0 and 1 exist. Writes to 5 and -1 must vanish without being clamped or wrapped
    // into a real slot, which the reads of slots 0 and 1 below confirm.
    set_input_binding(p, GameInput::A, 5, key(5));
    set_input_binding(p, GameInput::A, -1, key(6));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), key(4));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 1), InputBinding{});
    EXPECT_EQ(get_input_binding(p, GameInput::A, 2), InputBinding{});
    // A bad slot is ignored, but a bad input throws: COUNT is one past the last input, and
    // reading, writing and clearing all reject it.
    EXPECT_THROW(get_input_binding(p, GameInput::COUNT, 0), std::out_of_range);
    EXPECT_THROW(set_input_binding(p, GameInput::COUNT, 0, key(4)), std::out_of_range);
    EXPECT_THROW(clear_input_bindings(p, GameInput::COUNT), std::out_of_range);
    clear_input_bindings(p, GameInput::A);
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), InputBinding{});
    EXPECT_EQ(get_input_binding(99, GameInput::A, 0), InputBinding{});  // no such profile
}

TEST_F(Profiles, DefaultsFreezeOnFirstRead) {
    // Has to come before anything reads the defaults, since the first read locks them. Three keys
    // are given to show that a profile takes only as many as it has slots.
    set_default_keyboard_mapping(GameInput::A, {key(10), key(11), key(12)});
    int p = add_profile("k", "K", device_keyboard, false);
    apply_default_bindings(p, device_keyboard);
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), key(10));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 1), key(11));  // only two of three
    EXPECT_EQ(get_input_binding(p, GameInput::Z, 0), key(20));   // built-in default Q
    try {
        // Only keyboard defaults have been applied so far, yet the controller mapping is locked
        // too: one freeze covers both devices. If the call returns normally, FAIL() ends the test.
        set_default_controller_mapping(GameInput::B, {button(1)});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot set default mapping after it has been used.");
    }
    // The refused call must leave the earlier mapping in place, so B still gives button 2 and not
    // button 1.
    EXPECT_EQ(get_default_mapping(device_controller, GameInput::B), std::vector<InputBinding>{button(2)});
    EXPECT_TRUE(get_default_mapping(device_none, GameInput::B).empty());

    int c = add_profile("c", "C", device_controller, false);
    apply_default_bindings(c, device_controller);
    EXPECT_EQ(get_input_binding(c, GameInput::C_UP, 0), (InputBinding{4, -4}));
    EXPECT_EQ(get_input_binding(c, GameInput::C_UP, 1), button(8));
    // C_UP fills both slots from its defaults, while A has a single controller default and leaves
    // slot 1 empty.
    EXPECT_EQ(get_input_binding(c, GameInput::A, 1), InputBinding{});
}

TEST_F(Profiles, ResetOfACommittedKeyboardPlayerProfileEmptiesIt) {
    start_player_assignment();
    add_keyboard_player();
    commit_player_assignment();
    int mp = get_player_profile_index(0, device_keyboard);
    EXPECT_EQ(get_profile_name(mp), "Keyboard (Player 1)");
    EXPECT_EQ(mp, find_profile("keyboard_mp_player_0"));
    // Gives the reset something to remove; without this write the empty result below would prove
    // nothing.
    set_input_binding(mp, GameInput::A, 0, key(4));
    reset_profile_to_defaults(mp, device_keyboard);
    EXPECT_EQ(get_input_binding(mp, GameInput::A, 0), InputBinding{});

    // Same device and same reset call, but this profile receives the built-in key. The outcome
    // depends on which profile is reset, not on the device argument alone.
    int sp = add_profile("keyboard_sp", "Keyboard (SP)", device_keyboard, false);
    reset_profile_to_defaults(sp, device_keyboard);
    EXPECT_EQ(get_input_binding(sp, GameInput::A, 0), key(44));
}

TEST_F(Profiles, PlayerTableQueries) {
    start_player_assignment();
    add_keyboard_player();
    add_keyboard_player();
    commit_player_assignment();
    EXPECT_EQ(get_assigned_player_count(), 2);
    EXPECT_EQ(get_player_device_kind(1, false), device_keyboard);
    // Index 5 has no committed player, 128 lies past the table and -1 before it. All three must
    // read as no device instead of throwing or indexing out of bounds.
    EXPECT_EQ(get_player_device_kind(5, false), device_none);
    EXPECT_EQ(get_player_device_kind(128, false), device_none);
    EXPECT_EQ(get_player_device_kind(-1, false), device_none);
    EXPECT_FALSE(is_player_assigned(2, false));
    EXPECT_EQ(get_player_profile_index(0, device_none), -1);
    EXPECT_EQ(get_num_players(), 4);
    set_single_player_mode(true);
    EXPECT_EQ(get_num_players(), 1);
    // In single-player mode one player is enough, and two are committed.
    EXPECT_TRUE(all_players_assigned());
}

TEST_F(Profiles, KeyboardAssignmentRefreshesInsteadOfAddingAgain) {
    start_player_assignment();
    EXPECT_TRUE(is_awaiting_player());
    EXPECT_TRUE(is_capturing_input());
    EXPECT_TRUE(is_next_player_to_assign(0));

    handle_player_assignment_event(key_down(SDL_SCANCODE_LEFT));  // arrows are ignored
    EXPECT_FALSE(is_player_assigned(0, true));

    handle_player_assignment_event(key_down(SDL_SCANCODE_SPACE));
    EXPECT_TRUE(is_keyboard_player_pending());
    EXPECT_EQ(get_player_device_kind(0, true), device_keyboard);
    // Two seconds pass on the fake clock, so the refresh below has a visible effect: the elapsed
    // time falls from 2 s back to 0.
    clock += std::chrono::seconds(2);
    EXPECT_EQ(time_since_player_assigned(0), std::chrono::seconds(2));

    // A different key from the same keyboard must renew player 0's timestamp and not join as
    // player 1.
    handle_player_assignment_event(key_down(SDL_SCANCODE_X));
    EXPECT_FALSE(is_player_assigned(1, true));
    EXPECT_EQ(time_since_player_assigned(0), std::chrono::nanoseconds(0));
    // Player 1 was never assigned, and its elapsed time reads as zero, so a zero here does not by
    // itself mean a fresh assignment.
    EXPECT_EQ(time_since_player_assigned(1), std::chrono::nanoseconds(0));
    EXPECT_TRUE(all_pending_players_assigned());
    EXPECT_FALSE(is_awaiting_player());

    commit_player_assignment();
    EXPECT_FALSE(is_assigning_players());
    // The commit does not close the modal itself; it leaves that to the next event routed to the
    // assignment handler.
    EXPECT_EQ(closed, 0);
    handle_player_assignment_event(key_down(SDL_SCANCODE_X));  // the next event closes the modal
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(refreshed, 1);
    // Closing happens once per commit, so a further event must leave the counter at 1.
    handle_player_assignment_event(key_down(SDL_SCANCODE_X));
    EXPECT_EQ(closed, 1);
}

TEST_F(Profiles, EscapeStopsAnAssignmentWithoutCommitting) {
    start_player_assignment();
    handle_player_assignment_event(key_down(SDL_SCANCODE_SPACE));
    handle_player_assignment_event(key_down(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_assigning_players());
    EXPECT_TRUE(is_player_assigned(0, true));  // kept until the next start
    // Escape leaves the pending entry visible but copies nothing to the committed table, hence a
    // count of 0 beside an assigned pending player.
    EXPECT_EQ(get_assigned_player_count(), 0);
    handle_player_assignment_event(key_down(SDL_SCANCODE_SPACE));
    EXPECT_EQ(closed, 0);  // no finish flag was set
    start_player_assignment();
    EXPECT_FALSE(is_player_assigned(0, true));
}

TEST_F(Profiles, PendingTableHoldsAtMost128Players) {
    start_player_assignment();
    // Two calls more than the table can hold. Unlike key events, which refresh the existing
    // keyboard player, each direct call adds another one until indexes 0 to 127 are filled; the
    // surplus is dropped.
    for (int i = 0; i < 130; i++) {
        add_keyboard_player();
    }
    EXPECT_TRUE(is_player_assigned(127, true));
    EXPECT_FALSE(is_player_assigned(128, true));
}
