/*
 * Runs the player view of the controls page and the assignment modal end to end: keys and pad
 * buttons go through the input layer, which assigns players, and the modal's and page's cards are
 * then read back after a few frames. Time for the input layer comes from a clock the tests move by
 * hand, which makes the card animation exact. The page and the modal live in different UI
 * contexts, so checks on the modal run inside in_assignment, which swaps the contexts and swaps
 * them back. After a confirmed assignment one more event is needed before the modal closes and the
 * page shows the new players.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "zoviui/src/screens/player_assignment.h"
#include "zoviui/src/screens/player_cards.h"
#include "zoviui/src/screens/tests/controls_test_support.h"

namespace zoviui {
namespace {

using test::ControlsPageTest;
using P = uie::PropertyId;
using namespace std::chrono_literals;

// Single-player mode off, as only process tests have it: the player view of the controls page,
// the assignment modal and a virtual controller made in the process.
class PlayerAssignment : public ControlsPageTest {
protected:
    // Pairs with the quit in TearDownTestSuite: SDL counts subsystem starts, so each init needs
    // its own quit with the same flags.
    static void SetUpTestSuite() {
        ControlsPageTest::SetUpTestSuite();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
        ControlsPageTest::TearDownTestSuite();
    }
    void SetUp() override {
        ControlsPageTest::SetUp();
        // Has to follow the base SetUp and hold before a page is opened, since the page's layout
        // depends on this mode.
        zoviinput::set_single_player_mode(false);
        zoviinput::InputLinks links;
        // The usual links are filled in first and only the time source is replaced after that; the
        // other way round the fill could overwrite it.
        fill_controls_input_links(links);
        links.time_since_start = [] { return input_clock; };
        zoviinput::set_input_links(links);
        input_clock = 1s;
        // The modal outlives a single test, so it is made once and reused; TearDown closes it to
        // give the next test a closed one.
        if (get_assign_players_modal() == nullptr) init_assign_players_modal();
    }
    void TearDown() override {
        if (modal_open_) modal_.close();
        modal_open_ = false;
        close_assign_players_modal();
        if (pad_ != nullptr) {
            // Detaching takes a device index, which can shift as devices come and go, so the pad
            // is found again by its instance id.
            for (int i = 0; i < SDL_NumJoysticks(); ++i)
                if (SDL_JoystickGetDeviceInstanceID(i) == pad_id_) SDL_JoystickDetachVirtual(i);
            // Sends the removal through the input layer while its links are still in place, so no
            // event about this pad is left for the next test.
            pump();
            pad_ = nullptr;
        }
        zoviinput::set_input_links({});
        ControlsPageTest::TearDown();
    }
    // Every pending SDL event through the input layer's routing, as the host's pump does.
    static void pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) zoviinput::poll_input_events(nullptr, &event);
    }
    void attach_pad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        // One bit for each button below the maximum: shifting 1 up by the count and subtracting 1
        // sets all the lower bits. The axis mask is made the same way.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Virtual Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        // The index is only good for the moment; the instance id stays with the device and is what
        // the input layer and TearDown look it up by.
        pad_id_ = SDL_JoystickGetDeviceInstanceID(index);
        // The device-added event has to reach the input layer before the next line, because SDL
        // finds a joystick by instance id only once it has been opened.
        pump();
        pad_ = SDL_JoystickFromInstanceID(pad_id_);
        ASSERT_NE(pad_, nullptr);
        ASSERT_NE(zoviinput::find_controller(pad_id_), nullptr);
    }
    // Setting a virtual button only stores its state, and SDL turns it into an event when pumped.
    // Without the pump in between, press and release would cancel out and no event would come.
    void press_pad(int button) {
        SDL_JoystickSetVirtualButton(pad_, button, 1);
        pump();
        SDL_JoystickSetVirtualButton(pad_, button, 0);
        pump();
    }
    // Any further event: the one after an assignment ended closes the modal.
    static void next_event() {
        // Handed straight to the input layer, without going through SDL's queue, so it is handled
        // before the call returns.
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        zoviinput::poll_input_events(nullptr, &e);
    }
    // Runs f with the assignment modal's context open in place of the settings modal's.
    template <typename F>
    void in_assignment(F&& f) {
        modal_.close();
        ContextId c = get_assign_players_context_id();
        c.open();
        f(get_assign_players_modal());
        c.close();
        modal_.open();
    }
    // Gives 1 both for an element without a transform and for a transform without a 2D scale, so
    // an icon at rest reads the same either way.
    static float scale_of(Element* e) {
        const uie::Property* t = e->base->GetLocalProperty(P::Transform);
        if (t == nullptr) return 1.0f;
        for (const uie::TransformPrimitive& prim : t->GetTransform()->GetPrimitives())
            if (prim.type == uie::TransformPrimitive::Type::Scale2D) return prim.values[0].number;
        return 1.0f;
    }
    // Hands the element a click directly, skipping hit testing, so the element need not be under a
    // pointer.
    static void press(Element* e) { e->handle_event(Event::click(0, 0)); }

    // Static so that the time source can be a lambda without captures; it then holds no pointer to
    // a fixture that is gone.
    static inline std::chrono::nanoseconds input_clock{0};
    SDL_Joystick* pad_ = nullptr;
    int pad_id_ = -1;
};

TEST_F(PlayerAssignment, ThePageShowsOneRowOfFourFullCards) {
    ConfigPageControls* p = open_controls();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->is_showing_mappings());
    ASSERT_EQ(p->get_player_cards().size(), 4u);
    Element* row = p->get_player_cards()[0]->get_parent();
    // The parent's children are counted as well as the cards, since a filler element would not
    // show up in get_player_cards().
    EXPECT_EQ(row->get_children().size(), 4u);  // no filler
    for (PlayerCard* card : p->get_player_cards()) {
        EXPECT_EQ(card->get_parent(), row);
        EXPECT_FALSE(card->compact);
        EXPECT_EQ(card->icon_state, 0);
        // With no player assigned there is no profile to edit, so the button is off on every card.
        EXPECT_FALSE(card->edit_button->is_enabled());
    }
    EXPECT_TRUE(p->get_player_cards()[0]->is_primary_focus);
    EXPECT_EQ(p->header->get_display(), Display::Flex);
    EXPECT_EQ(p->footer->get_display(), Display::None);
    ASSERT_NE(p->get_assign_players_button(), nullptr);
    EXPECT_EQ(p->get_assign_players_button()->name, "AssignPlayersButton");
    EXPECT_EQ(text_of(p->get_assign_players_button()), "Assign players");
}

TEST_F(PlayerAssignment, APadButtonJoinsAndConfirmCommits) {
    ConfigPageControls* p = open_controls();
    attach_pad();
    // The press starts the assignment and shows the modal in its own context; the page stays
    // behind it.
    press(p->get_assign_players_button());
    EXPECT_TRUE(zoviinput::is_assigning_players());
    EXPECT_EQ(get_current_context(), modal_);  // the page's context stays open
    EXPECT_TRUE(is_context_shown(get_assign_players_context_id()));
    frames();
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_TRUE(m->is_open);
        ASSERT_EQ(m->cards.size(), 4u);
        ASSERT_EQ(m->card_area->get_children().size(), 1u);
        EXPECT_EQ(m->card_area->get_children()[0]->name, "PlayerCardRowWrapper0");
        EXPECT_EQ(m->card_area->get_children()[0]->get_children().size(), 4u);
        EXPECT_FLOAT_EQ(local(m->card_area, P::BorderTopWidth)->GetFloat(), 0.0f);
        // While assigning, 4 marks the slot that the next device will take and 3 a slot further
        // back. After a join, 1 stands for a keyboard and 2 for a controller.
        EXPECT_EQ(m->cards[0]->icon_state, 4);
        EXPECT_EQ(m->cards[1]->icon_state, 3);
        EXPECT_EQ(m->keep_button->get_display(), Display::None);
        // Nobody has joined yet, so there is nothing to start over or to commit; one join enables
        // both buttons below.
        EXPECT_FALSE(m->retry_button->is_enabled());
        EXPECT_FALSE(m->confirm_button->is_enabled());
    });
    // The pad's button joins player 0; 100 ms later its card is still popping.
    press_pad(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(zoviinput::is_player_assigned(0, true));
    EXPECT_EQ(zoviinput::get_player_device_kind(0, true), zoviinput::device_controller);
    input_clock += 100ms;
    frames();
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_EQ(m->cards[0]->icon_state, 2);
        EXPECT_EQ(m->cards[0]->icon->base->GetAttribute("src"), "icons/Cont.svg");
        // 100 ms into the pop, 0.6 of it is left: the scale is 1 + 0.15 * 0.6 = 1.09. The alpha
        // follows the same share, as 33 is 0.6 of the 55 between 200 and 255.
        EXPECT_NEAR(scale_of(m->cards[0]->icon), 1 + 0.15 * 0.6, 1e-4);
        EXPECT_EQ(local_colour(m->cards[0]->icon, P::ImageColor).alpha, 200 + 33);
        EXPECT_TRUE(m->retry_button->is_enabled());
        EXPECT_TRUE(m->confirm_button->is_enabled());
    });
    // Now 300 ms after the join. The pop is over, so scale and alpha are expected back at their
    // resting values of 1 and 200.
    input_clock += 200ms;
    frames();
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_FLOAT_EQ(scale_of(m->cards[0]->icon), 1.0f);
        EXPECT_EQ(local_colour(m->cards[0]->icon, P::ImageColor).alpha, 200);
        press(m->confirm_button);
    });
    // Confirming ends the assignment at once while the modal is still shown; closing it is left to
    // the next event.
    EXPECT_FALSE(zoviinput::is_assigning_players());
    EXPECT_TRUE(is_context_shown(get_assign_players_context_id()));
    next_event();
    EXPECT_FALSE(is_context_shown(get_assign_players_context_id()));
    EXPECT_FALSE(get_assign_players_modal()->is_open);
    // The page was refreshed: the committed player's card shows the controller.
    frames();
    ASSERT_EQ(p->get_player_cards().size(), 4u);
    EXPECT_EQ(p->get_player_cards()[0]->icon_state, 2);
    // Only the card of the committed player can be edited; the second one has no player and stays
    // off.
    EXPECT_TRUE(p->get_player_cards()[0]->edit_button->is_enabled());
    EXPECT_FALSE(p->get_player_cards()[1]->edit_button->is_enabled());
}

TEST_F(PlayerAssignment, TheKeyboardPillAddsASecondKeyboardPlayer) {
    ConfigPageControls* p = open_controls();
    press(p->get_assign_players_button());
    route(key_event(SDL_SCANCODE_K));
    route(key_event(SDL_SCANCODE_K));  // the same keyboard joins once
    // A second join by the same key would have filled slot 1, so this shows that the repeated
    // press was ignored.
    EXPECT_EQ(zoviinput::is_player_assigned(1, true), false);
    frames();
    PillButton* pill = nullptr;
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_EQ(m->cards[0]->icon_state, 1);
        EXPECT_EQ(m->cards[1]->icon_state, 4);
        ASSERT_NE(m->cards[1]->keyboard_pill, nullptr);
        // The pill sits only on the slot waiting for a device. It is on card 1 now and moves to
        // card 2 once slot 1 is filled.
        EXPECT_EQ(m->cards[0]->keyboard_pill, nullptr);
        pill = m->cards[1]->keyboard_pill;
        EXPECT_EQ(pill->name, "AddMultiplayerPill");
        // The pill does what the repeated key could not: it adds another player on the keyboard
        // already in use. It is gone from this card after the next frames, so the pointer is not
        // used again.
        press(pill);
    });
    // The input layer has the player as soon as the pill is pressed; the cards follow only after
    // the frames below.
    EXPECT_TRUE(zoviinput::is_player_assigned(1, true));
    EXPECT_EQ(zoviinput::get_player_device_kind(1, true), zoviinput::device_keyboard);
    frames();
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_EQ(m->cards[1]->icon_state, 1);
        EXPECT_EQ(m->cards[1]->keyboard_pill, nullptr);
        EXPECT_NE(m->cards[2]->keyboard_pill, nullptr);
        EXPECT_EQ(m->cards[2]->icon_state, 4);
    });
}

TEST_F(PlayerAssignment, EscapeStopsTheAssignmentAndTheModalStays) {
    ConfigPageControls* p = open_controls();
    press(p->get_assign_players_button());
    frames();
    route(key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(zoviinput::is_assigning_players());
    // After a confirm this event would close the modal. After Escape it must not, which the check
    // below and the one at the end of the test look at.
    next_event();
    frames();
    EXPECT_TRUE(is_context_shown(get_assign_players_context_id()));
    in_assignment([&](AssignPlayersModal* m) {
        EXPECT_TRUE(m->is_open);
        EXPECT_EQ(m->keep_button->get_display(), Display::None);
        EXPECT_EQ(text_of(m->retry_button), "Retry");
        // Both buttons stay disabled because no device joined before Escape was pressed.
        EXPECT_FALSE(m->retry_button->is_enabled());
        EXPECT_EQ(m->confirm_button->get_display(), Display::Flex);
        EXPECT_FALSE(m->confirm_button->is_enabled());
        // Back only tries to focus the hidden "Keep players".
        m->handle_event(Event::menu_action(MenuAction::Back));
    });
    next_event();
    EXPECT_TRUE(is_context_shown(get_assign_players_context_id()));
}

TEST_F(PlayerAssignment, FullCardsListTheProfilesAndEditOpensTheMappings) {
    ConfigPageControls* p = open_controls();
    press(p->get_assign_players_button());
    route(key_event(SDL_SCANCODE_K));
    frames();
    in_assignment([&](AssignPlayersModal* m) { press(m->confirm_button); });
    next_event();
    frames();
    PlayerCard* card = p->get_player_cards()[0];
    EXPECT_EQ(card->icon_state, 1);
    // The player's own keyboard profile, apart from the shared single-player one; the select must
    // list it first and the single-player one second.
    const int own = zoviinput::get_or_create_keyboard_player_profile(0);
    ASSERT_NE(card->profile_select, nullptr);
    const auto& options = card->profile_select->get_option_elements();
    // A lower bound, because only the first two entries are checked and further profiles may
    // follow them.
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(options[0]->get_value(), std::to_string(own));
    EXPECT_EQ(text_of(options[0]), "Keyboard (Player 1)");
    EXPECT_EQ(options[1]->get_value(), std::to_string(zoviinput::get_sp_keyboard_profile_index()));
    EXPECT_TRUE(card->edit_button->is_enabled());

    press(card->edit_button);
    frames();
    EXPECT_TRUE(p->is_showing_mappings());
    // Edit opens the mappings on the profile of that card's player, not on the single-player
    // profile.
    EXPECT_EQ(p->get_profile(), own);
    EXPECT_EQ(text_of(p->get_editing_label()), "Editing: Keyboard (Player 1)");
    EXPECT_EQ(p->get_go_back_button()->get_display(), Display::Flex);
    EXPECT_EQ(p->get_assign_players_button()->get_display(), Display::None);
    EXPECT_EQ(p->get_device_toggle(), nullptr);  // no device switch with players
    ASSERT_EQ(p->get_rows().size(), 24u);
    // Focus lands on the first binding of the first row, so a keyboard or pad user can go on from
    // there.
    EXPECT_EQ(engine_->GetFocusElement(), p->get_rows()[0]->binding_buttons[0]->base);
    EXPECT_EQ(text_of(p->get_profile_label()), "Perfil: Teclado");

    // Binding in the player view writes the player's own profile.
    ::testing::internal::CaptureStderr();
    // The press makes slot 1 of START wait for input, and the next key routed becomes its binding.
    // The two lines must stay in this order.
    press(p->find_row(zoviinput::GameInput::START)->binding_buttons[1]);
    route(key_event(SDL_SCANCODE_H));
    ::testing::internal::GetCapturedStderr();
    frames();
    // Read back from the player's profile by its index, so a binding written to the single-player
    // profile would fail here.
    EXPECT_EQ(zoviinput::get_input_binding(own, zoviinput::GameInput::START, 1), (zoviinput::InputBinding{1, SDL_SCANCODE_H}));

    press(p->get_go_back_button());
    frames(3);
    EXPECT_FALSE(p->is_showing_mappings());
    // The cards are fetched from the page again after the view has changed, without relying on the
    // card pointer taken earlier.
    ASSERT_EQ(p->get_player_cards().size(), 4u);
    // Going back returns the focus to the edit button that opened the mappings.
    EXPECT_EQ(engine_->GetFocusElement(), p->get_player_cards()[0]->edit_button->base);
}

}  // namespace
}  // namespace zoviui
