// The control manager against the real race world and the real game-pad
// library (virtual pads, no hardware).
#include "src/input/control_manager.hpp"

#include "src/logic/track.hpp"
#include "src/logic/world.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kartovo {
namespace {

using windowing::Action;

// Gives each test its own manager with game-pads and a log for the worlds it makes. Keys and pads
// go in through the manager, and the effect is read back from the world's inputs or from the
// manager's own lookups.
class Controls : public testing::Test {
protected:
    // The world is made for the players shown at that moment. Tests that call this before anyone
    // has joined start with player 0 alone, yet inputs of players who join later can still be read
    // back.
    World make_world() {
        std::vector<PlayerId> players = manager_.active_players();
        return World::create(RaceTrack::new_example(0).value(), players, log_);
    }

    PlayerInput input_of(World& world, std::uint16_t player) { return world.get_inputs(PlayerId(player)); }

    std::ostringstream log_;
    ControlManager manager_ = ControlManager::create();
};

TEST_F(Controls, NobodyYetMeansOnlyPlayerZero) {
    // Player 0 is shown as a stand-by although no controller holds it. So active_players() is not
    // empty here, and controller_of() is the way to tell whether somebody really drives.
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
}

TEST_F(Controls, EveryKeyOfEverySetDrivesItsSlot) {
    for (std::uint8_t set = 0; set < keyboard_sets().size(); ++set) {
        for (std::size_t slot = 0; slot < 4; ++slot) {
            for (windowing::Key key : keyboard_sets()[set].keys[slot]) {
                // A new manager for each key makes that key the first input, so its set joins as
                // player 0. The world comes from the fixture's own manager, which nobody has
                // joined, and so has player 0 as well.
                ControlManager manager = ControlManager::create();
                World world = make_world();
                manager.input(key, Action::Press, world);
                ASSERT_EQ(manager.player_of(KeyboardController{set}), PlayerId(0)) << "key " << key;
                PlayerInput expected{0, 0, 0, 0};
                // The slots are accelerate, brake, left and right, in that order. One key sets its
                // slot to the full 1 and leaves the other three at 0.
                expected[slot] = 1.0f;
                EXPECT_EQ(input_of(world, 0), expected) << "key " << key;
                // A held key sends repeats, and they must leave the input as the press set it.
                manager.input(key, Action::Repeat, world);
                EXPECT_EQ(input_of(world, 0), expected) << "key " << key;
                manager.input(key, Action::Release, world);
                EXPECT_EQ(input_of(world, 0), (PlayerInput{0, 0, 0, 0})) << "key " << key;
            }
        }
    }
}

TEST_F(Controls, SetsJoinWithTheLowestFreeIdAndDeleteFreesThemOnRelease) {
    World world = make_world();
    manager_.input(GLFW_KEY_W, Action::Press, world);
    // Any key of an unused set makes the set join. W belongs to set 0 and Y to set 1, and they get
    // ids 0 and 1 in the order of pressing.
    manager_.input(GLFW_KEY_Y, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{0}), PlayerId(0));
    EXPECT_EQ(manager_.player_of(KeyboardController{1}), PlayerId(1));
    EXPECT_EQ(manager_.active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(1)}));

    // Pressing and holding Delete changes nothing; the keyboard players go when it is let go.
    manager_.input(GLFW_KEY_DELETE, Action::Press, world);
    manager_.input(GLFW_KEY_DELETE, Action::Repeat, world);
    EXPECT_EQ(manager_.active_players().size(), 2u);
    manager_.input(GLFW_KEY_DELETE, Action::Release, world);
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
    EXPECT_EQ(manager_.player_of(KeyboardController{0}), std::nullopt);
    // Player 0 is shown again, but as the stand-by: no controller is left behind the id.
    EXPECT_EQ(manager_.controller_of(PlayerId(0)), std::nullopt);

    // Ids do not belong to sets. Set 2 joins next and receives the freed id 0.
    manager_.input(GLFW_KEY_P, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{2}), PlayerId(0));
}

TEST_F(Controls, ComputerDriversTakeTheirOwnIdsAndAreNeverShown) {
    World world = make_world();
    // The drivers begin at 1 although id 0 is free, which leaves player 0 to the first human.
    EXPECT_EQ(manager_.add_computer_players(3), (std::vector<PlayerId>{PlayerId(1), PlayerId(2), PlayerId(3)}));
    // Player 0 stays the shown player of nobody yet.
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});

    // Humans still get the lowest free id, around the drivers'.
    manager_.input(GLFW_KEY_W, Action::Press, world);
    manager_.input(GLFW_KEY_Y, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{0}), PlayerId(0));
    // Ids 0 to 3 are taken by now, one by a human and three by drivers, so the second human gets
    // 4.
    EXPECT_EQ(manager_.player_of(KeyboardController{1}), PlayerId(4));
    EXPECT_EQ(manager_.active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(4)}));
    // Drivers are numbered from 0 in the order they were added, apart from their player ids:
    // player 2 is driver 1.
    EXPECT_EQ(manager_.controller_of(PlayerId(2)), Controller(ComputerController{1}));

    // Removing the keyboard players leaves the drivers; more drivers take the next free ids.
    manager_.input(GLFW_KEY_DELETE, Action::Release, world);
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
    // The call returns all the drivers, not just the new ones. The new ones take 4, freed by the
    // second keyboard set, and 5; id 0 is free too but is passed over.
    EXPECT_EQ(manager_.add_computer_players(2),
              (std::vector<PlayerId>{PlayerId(1), PlayerId(2), PlayerId(3), PlayerId(4), PlayerId(5)}));
    EXPECT_EQ(manager_.computer_players().size(), 5u);
    manager_.input(GLFW_KEY_G, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{1}), PlayerId(0));
}

TEST_F(Controls, PlayersOfOtherMachinesTakeIdsBelowTheLimitAndAreNeverShown) {
    World world = make_world();
    manager_.add_computer_players(2);
    // Here the result lists the new ids alone, unlike the call for drivers. The second argument is
    // the limit, itself excluded.
    EXPECT_EQ(manager_.add_remote_players(2, 32), (std::vector<PlayerId>{PlayerId(3), PlayerId(4)}));
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
    // A human here steps around them.
    manager_.input(GLFW_KEY_W, Action::Press, world);
    manager_.input(GLFW_KEY_Y, Action::Press, world);
    EXPECT_EQ(manager_.active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(5)}));
    // Ids past the limit are not handed out: the race is full.
    EXPECT_EQ(manager_.add_remote_players(5, 8), (std::vector<PlayerId>{PlayerId(6), PlayerId(7)}));
    EXPECT_EQ(manager_.add_remote_players(1, 8), std::vector<PlayerId>{});
    // Given back, they are free again; a human's id is never taken by it.
    const std::vector<PlayerId> back{PlayerId(4), PlayerId(5)};
    manager_.remove_remote_players(back);
    EXPECT_EQ(manager_.player_of(KeyboardController{1}), PlayerId(5));
    EXPECT_EQ(manager_.add_remote_players(1, 8), std::vector<PlayerId>{PlayerId(4)});
}

TEST_F(Controls, OnAJoinedMachineHumansTakeOnlyTheIdsTheHostGranted) {
    World world = make_world();
    // The pool is given out of order, and the humans still take its ids from the lowest up: W gets
    // 6, then Y gets 9.
    manager_.set_id_pool(std::vector<PlayerId>{PlayerId(9), PlayerId(6)});
    // Nobody yet: the shown player is the lowest granted id, not 0.
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(6)});
    manager_.input(GLFW_KEY_W, Action::Press, world);
    manager_.input(GLFW_KEY_Y, Action::Press, world);
    EXPECT_EQ(manager_.active_players(), (std::vector<PlayerId>{PlayerId(6), PlayerId(9)}));
    // No id left: a third set does not join, and its keys drive nobody.
    manager_.input(GLFW_KEY_P, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{2}), std::nullopt);
    // P would be full acceleration for set 2. Without an id the press must not fall through to
    // player 0.
    EXPECT_EQ(input_of(world, 0), (PlayerInput{0, 0, 0, 0}));
    // Without the pool (the host is gone) the next one takes any free id, and
    // the shown player of nobody stays where it was.
    manager_.set_id_pool(std::nullopt);
    manager_.input(GLFW_KEY_P, Action::Press, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{2}), PlayerId(0));
    // Delete frees ids 6, 9 and 0. The stand-by is then 6 again and not 0, so removing the pool
    // does not move the view of a machine on which nobody plays.
    manager_.input(GLFW_KEY_DELETE, Action::Release, world);
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(6)});
}

TEST_F(Controls, ReleaseOfAnUnusedSetJoinsItReleased) {
    World world = make_world();
    // A release can be the first event from a set. It joins the set like a press would, but the
    // slot gets 0, so the kart does not start driving.
    manager_.input(GLFW_KEY_UP, Action::Release, world);
    EXPECT_EQ(manager_.player_of(KeyboardController{3}), PlayerId(0));
    // The lookup must agree in both directions, from controller to player and from player to
    // controller.
    EXPECT_EQ(manager_.controller_of(PlayerId(0)), Controller(KeyboardController{3}));
    EXPECT_EQ(input_of(world, 0), (PlayerInput{0, 0, 0, 0}));
}

TEST_F(Controls, OtherKeysDoNothing) {
    World world = make_world();
    // These keys belong to no player set, so they must not make anyone join. GLFW_KEY_UNKNOWN is
    // -1, which also shows that a negative key code is handled.
    for (windowing::Key key : {GLFW_KEY_Q, GLFW_KEY_ESCAPE, GLFW_KEY_F10, GLFW_KEY_KP_7, GLFW_KEY_UNKNOWN}) {
        manager_.input(key, Action::Press, world);
    }
    EXPECT_EQ(manager_.player_of(KeyboardController{0}), std::nullopt);
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
}

TEST_F(Controls, SetsKeepTheirOwnInputs) {
    World world = make_world();
    // S and H are the brakes of sets 0 and 1. Letting go of one must clear the slot of its own
    // player and leave the other at 1.
    manager_.input(GLFW_KEY_S, Action::Press, world);
    manager_.input(GLFW_KEY_H, Action::Press, world);
    EXPECT_EQ(input_of(world, 0)[input_brake], 1.0f);
    EXPECT_EQ(input_of(world, 1)[input_brake], 1.0f);
    manager_.input(GLFW_KEY_S, Action::Release, world);
    EXPECT_EQ(input_of(world, 0)[input_brake], 0.0f);
    EXPECT_EQ(input_of(world, 1)[input_brake], 1.0f);
}

// Two keys feed the one brake slot, which stores a value and does not count the keys held. Letting
// go of Kp2 therefore sets it to 0 while Kp5 is still down.
TEST_F(Controls, EitherNumpadBrakeReleasesTheBrake) {
    World world = make_world();
    manager_.input(GLFW_KEY_KP_5, Action::Press, world);
    manager_.input(GLFW_KEY_KP_2, Action::Press, world);
    EXPECT_EQ(input_of(world, 0)[input_brake], 1.0f);
    manager_.input(GLFW_KEY_KP_2, Action::Release, world);
    EXPECT_EQ(input_of(world, 0)[input_brake], 0.0f);
}

// One row of the mapping table. Fields of the pad state that a row does not name keep their
// defaults, which mean a pad at rest.
struct PadCase {
    const char* name;
    PadState pad;
    PlayerInput expected;
};

// A slot takes the largest of its sources and does not add them up: a full stick and a half
// trigger give 1, not 1.5. In this state Y is positive when pushed forward, so left_y = -0.5 is
// half brake. Left and right are found separately, so -0.1 on one stick and 0.9 on the other give
// both 0.1 left and 0.9 right.
TEST(PadInput, MapsSticksTriggersAndZAxes) {
    // Comparisons with NaN are false, so the order of the operands in a maximum decides whether
    // NaN gets through. The rows check that a real value wins over it and that 0 is left when
    // there is no real value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<PadCase> cases = {
        {"at rest", {}, {0, 0, 0, 0}},
        {"stick forward, right trigger half", {.left_y = 1.0f, .right_trigger_2 = 0.5f}, {1, 0, 0, 0}},
        {"stick half back", {.left_y = -0.5f, .right_trigger_2 = 0.25f}, {0.25f, 0.5f, 0, 0}},
        {"right stick back beats left trigger", {.right_y = -0.75f, .left_trigger_2 = 0.5f}, {0, 0.75f, 0, 0}},
        {"z axes", {.left_z = 0.3f, .right_z = 0.6f}, {0.6f, 0.3f, 0, 0}},
        {"left", {.left_x = -0.8f, .right_x = -0.2f}, {0, 0, 0.8f, 0}},
        {"right stick right", {.left_x = -0.1f, .right_x = 0.9f}, {0, 0, 0.1f, 0.9f}},
        {"NaN never wins", {.left_x = nan, .left_y = nan, .right_trigger_2 = 0.5f, .left_z = nan},
         {0.5f, 0, 0, 0}},
        {"all NaN gives rest", {nan, nan, nan, nan, nan, nan, nan, nan}, {0, 0, 0, 0}},
    };
    for (const PadCase& c : cases) {
        // The comparison can be exact because the expected slots are values taken from the pad, at
        // most with the sign turned.
        EXPECT_EQ(pad_input(c.pad), c.expected) << c.name;
    }
}

// SDL's device indices shift as pads come and go, while an instance id stays with its pad. This
// finds the present index for an instance, or -1 when the pad is no longer attached.
int device_index_of(SDL_JoystickID instance) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
            return i;
        }
    }
    return -1;
}

// A virtual pad the real library reports as a game controller.
class VirtualPad {
public:
    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        // SDL refuses a description whose version does not match. The fields that are not set here
        // stay zero.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Kartovo test pad";
        // Returns the device index, or a negative number on failure, in which case SDL_GetError()
        // has the reason.
        index_ = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index_, 0) << SDL_GetError();
        // The axes can be set through an open joystick handle only, so the pad stays open until it
        // is unplugged.
        joystick_ = SDL_JoystickOpen(index_);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        instance_ = SDL_JoystickInstanceID(joystick_);
    }
    ~VirtualPad() { unplug(); }

    // Raw library values: sticks -32768..32767 (Y down), triggers -32768..32767.
    void set(SDL_GameControllerAxis axis, Sint16 value) {
        // SDL stores the value and applies it at its next joystick update, so a test has to let
        // the manager update before it sees the change.
        SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    }
    void unplug() {
        // The null check lets a test unplug the pad early: the destructor then finds nothing more
        // to do.
        if (joystick_ != nullptr) {
            SDL_JoystickClose(joystick_);
            joystick_ = nullptr;
            // The index is looked up again because the one from attaching may have changed. The
            // instance number is kept, so id() still names the pad after it is gone.
            SDL_JoystickDetachVirtual(device_index_of(instance_));
        }
    }
    // The manager knows a pad by its instance number. A pad that failed to attach would keep -1
    // here, which becomes the largest std::size_t.
    std::size_t id() const { return static_cast<std::size_t>(instance_); }

private:
    int index_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_ = -1;
};

TEST_F(Controls, PadsJoinMapTheirAxesAndLeaveWhenUnplugged) {
    World world = make_world();
    manager_.input(GLFW_KEY_W, Action::Press, world);  // set 1 is player 0

    VirtualPad pad;
    pad.set(SDL_CONTROLLER_AXIS_LEFTY, -32768);        // stick fully forward
    // Raw triggers rest at -32768, so 0 is the middle of their range. The stick's full 1 hides
    // this half in the accelerate slot.
    pad.set(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);      // right trigger half pressed
    pad.set(SDL_CONTROLLER_AXIS_LEFTX, 16384);         // half right
    manager_.update(world);                             // joins; states refresh with the events drained
    manager_.update(world);
    ASSERT_EQ(manager_.player_of(GamePadController{pad.id()}), PlayerId(1));
    PlayerInput input = input_of(world, 1);
    EXPECT_FLOAT_EQ(input[input_accelerate], 1.0f);
    EXPECT_FLOAT_EQ(input[input_brake], 0.0f);
    EXPECT_FLOAT_EQ(input[input_turn_left], 0.0f);
    // The stick gives 16384 / 32767, slightly more than a half, hence the tolerance.
    EXPECT_NEAR(input[input_turn_right], 0.5f, 1e-3f);

    pad.set(SDL_CONTROLLER_AXIS_LEFTY, 16384);          // stick half back
    pad.set(SDL_CONTROLLER_AXIS_LEFTX, 0);
    // The trigger must go back to the end of its range. Left at 0 it would still give half
    // acceleration once the stick no longer pushes forward.
    pad.set(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // trigger released
    manager_.update(world);
    manager_.update(world);
    input = input_of(world, 1);
    EXPECT_FLOAT_EQ(input[input_accelerate], 0.0f);
    EXPECT_NEAR(input[input_brake], 0.5f, 1e-3f);

    // Removing the keyboard players leaves the pad's player.
    manager_.input(GLFW_KEY_DELETE, Action::Release, world);
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(1)});

    // Confirms that SDL still lists the pad, so its leaving below comes from the unplugging and
    // from nothing earlier.
    ASSERT_GE(device_index_of(static_cast<SDL_JoystickID>(pad.id())), 0);
    pad.unplug();
    // A single update is enough for leaving; the second one elsewhere is needed for fresh axis
    // values.
    manager_.update(world);
    EXPECT_EQ(manager_.player_of(GamePadController{pad.id()}), std::nullopt);
    EXPECT_EQ(manager_.controller_of(PlayerId(1)), std::nullopt);
    // With the last player gone the view falls back to player 0 as the stand-by.
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(0)});
}

// Like the mapping table above, but with the library's raw numbers, so that the conversion of sign
// and range is tested as well.
struct RawPadCase {
    const char* name;
    std::vector<std::pair<SDL_GameControllerAxis, Sint16>> axes;  // the rest stay at rest
    PlayerInput expected;
};

TEST_F(Controls, PadAxesReachTheirSlots) {
    World world = make_world();
    // One pad serves all the rows, and so its player must stay the same throughout; the loop
    // asserts id 0 every time.
    VirtualPad pad;
    const std::vector<RawPadCase> cases = {
        {"at rest", {}, {0, 0, 0, 0}},
        {"right stick forward", {{SDL_CONTROLLER_AXIS_RIGHTY, -32768}}, {1, 0, 0, 0}},
        {"right stick half back", {{SDL_CONTROLLER_AXIS_RIGHTY, 16384}}, {0, 0.5f, 0, 0}},
        {"right stick left", {{SDL_CONTROLLER_AXIS_RIGHTX, -32768}}, {0, 0, 1, 0}},
        {"left stick right", {{SDL_CONTROLLER_AXIS_LEFTX, 32767}}, {0, 0, 0, 1}},
        {"left trigger fully pressed", {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767}}, {0, 1, 0, 0}},
        {"right trigger half pressed", {{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0}}, {0.5f, 0, 0, 0}},
        {"stick half back, right trigger half pressed",
         {{SDL_CONTROLLER_AXIS_LEFTY, 16384}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0}},
         {0.5f, 0.5f, 0, 0}},
        {"left trigger beats a lighter stick back",
         {{SDL_CONTROLLER_AXIS_LEFTY, 8192}, {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384}},
         {0, 0.75f, 0, 0}},
    };
    for (const RawPadCase& c : cases) {
        // All six axes go back to rest before a row sets its own, since values from the row before
        // would otherwise remain. Rest is 0 for sticks but -32768 for triggers.
        for (SDL_GameControllerAxis axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                            SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY}) {
            pad.set(axis, 0);
        }
        pad.set(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        pad.set(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        // In the last row the trigger gives (16384 + 32768) / 65535, about 0.75, and the stick
        // 8192 / 32767, about 0.25. The larger one becomes the brake.
        for (const auto& [axis, value] : c.axes) {
            pad.set(axis, value);
        }
        manager_.update(world);  // the library refreshes its states while the events are drained
        manager_.update(world);
        ASSERT_EQ(manager_.player_of(GamePadController{pad.id()}), PlayerId(0));
        const PlayerInput input = input_of(world, 0);
        for (std::size_t slot = 0; slot < 4; ++slot) {
            // The tolerance takes up the uneven raw range, where a half is not exactly 0.5.
            EXPECT_NEAR(input[slot], c.expected[slot], 1e-3f) << c.name << ", slot " << slot;
        }
    }
}

TEST_F(Controls, ReplugTakesTheLowestFreeId) {
    World world = make_world();
    // Held in an optional so that the test can destroy it, and with that unplug it, at a chosen
    // moment.
    std::optional<VirtualPad> first(std::in_place);
    manager_.update(world);
    manager_.input(GLFW_KEY_Y, Action::Press, world);  // set 2 after the pad
    ASSERT_EQ(manager_.player_of(GamePadController{first->id()}), PlayerId(0));
    ASSERT_EQ(manager_.player_of(KeyboardController{1}), PlayerId(1));

    first.reset();
    manager_.update(world);
    // The remaining player keeps id 1 when player 0 leaves, so a running race does not swap karts.
    EXPECT_EQ(manager_.active_players(), std::vector<PlayerId>{PlayerId(1)});

    VirtualPad again;
    manager_.update(world);
    // Makes sure that the second pad really attached; its id would otherwise be -1 converted to
    // std::size_t.
    EXPECT_NE(again.id(), std::size_t(-1));
    // The new pad takes id 0 because that is the lowest free one, not because it is recognised as
    // the old pad.
    EXPECT_EQ(manager_.player_of(GamePadController{again.id()}), PlayerId(0));
    EXPECT_EQ(manager_.active_players(), (std::vector<PlayerId>{PlayerId(0), PlayerId(1)}));
}

TEST(PadLibraryFailure, UnsupportedPlatformOnlyWarns) {
    testing::internal::CaptureStderr();
    // This one reason is matched by its text and lets the call return. The comparison with the
    // captured output is exact, so the warning has no line break at its end.
    handle_pad_library_failure("SDL not built with joystick support");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: game-pads are not supported on this platform by the game-pad library (SDL)");
}

TEST(PadLibraryFailureDeathTest, AnyOtherFailureStops) {
    // Any other reason ends the process with code 101 after two lines: the first carries the
    // library's own reason, the second is fixed.
    EXPECT_EXIT(handle_pad_library_failure("Couldn't open /dev/input"), testing::ExitedWithCode(101),
                "^The game-pad library \\(SDL\\) failed to initialise: Couldn't open /dev/input\n"
                "Failed to initialise the game-pad library \\(SDL\\)\n$");
}

// Updates `manager` until its game-pad library's start is done and taken over
// (or stopped the program); false if it is not done within ten seconds.
bool update_until_pads(ControlManager& manager, World& world) {
    // At most 1000 rounds with a pause of 10 ms make up the ten seconds. The condition is checked
    // first, so a manager that already has its pads returns at once.
    for (int k = 0; k < 1000 && !manager.has_pads(); ++k) {
        // Waiting alone would not help: the finished start is taken over inside update(), on the
        // thread that calls it.
        manager.update(world);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return manager.has_pads();
}

TEST(PadLibraryLater, PadsComeInWithTheFirstUpdateAfterTheStartIsDone) {
    std::ostringstream log;
    ControlManager manager = ControlManager::create_without_pads();
    World world = World::create(RaceTrack::new_example(0).value(), manager.active_players(), log);
    // Without a library start to wait for, an update must work and leave the manager without pads.
    manager.update(world);
    EXPECT_FALSE(manager.has_pads());

    manager.take_pad_library(PadLibraryStart::begin());
    ASSERT_TRUE(update_until_pads(manager, world));
    // The virtual pad can be attached only now, since SDL needs its joystick part running for
    // that.
    VirtualPad pad;
    pad.set(SDL_CONTROLLER_AXIS_LEFTY, -32768);  // stick fully forward
    manager.update(world);                       // joins; states refresh with the events drained
    manager.update(world);
    EXPECT_EQ(manager.player_of(GamePadController{pad.id()}), PlayerId(0));
    EXPECT_FLOAT_EQ(world.get_inputs(PlayerId(0))[input_accelerate], 1.0f);
}

TEST(PadLibraryLater, AManagerDroppedWhileItsLibraryStartsShutsTheLibraryDown) {
    {
        ControlManager manager = ControlManager::create_without_pads();
        // No update follows, so the manager goes out of scope with the start still in its hands,
        // finished or not. Its destruction has to deal with both cases.
        manager.take_pad_library(PadLibraryStart::begin());
    }
    // A library left started would still count the subsystem as in use.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

TEST(PadLibraryFailureDeathTest, ALibraryThatDoesNotLoadStopsWithTheLoadersReason) {
    struct Case {
        const char* file;
        const char* reason;  // a pattern: the loader names paths its own way
    };
    // The two rows fail at different steps: the first file cannot be opened, while the second
    // opens but lacks a function that is looked up by name. Both must end in the same form of
    // message with the loader's reason inside.
    const Case cases[] = {
        {"libkartovo-no-such-pad-library.so.0",
         "libkartovo-no-such-pad-library\\.so\\.0: cannot open shared object file: No such file or directory"},
        // A library that loads but is not the game-pad library.
        {"libm.so.6", ".*libm\\.so\\.6: undefined symbol: SDL_SetHint"},
    };
    for (const Case& c : cases) {
        const std::string expected = std::string("^The game-pad library \\(SDL\\) failed to initialise: ") +
                                     c.reason + "\nFailed to initialise the game-pad library \\(SDL\\)\n$";
        // The block runs in a child process, so the exit does not end the test program. The
        // failure comes out during the updates; if it did not come within their ten seconds, the
        // block would run to its end and the test would fail.
        EXPECT_EXIT(
            {
                std::ostringstream log;
                ControlManager manager = ControlManager::create_without_pads();
                World world = World::create(RaceTrack::new_example(0).value(), manager.active_players(), log);
                manager.take_pad_library(PadLibraryStart::begin(c.file));
                update_until_pads(manager, world);
            },
            testing::ExitedWithCode(101), expected)
            << c.file;
    }
}

TEST(ControlsText, ListsEveryKeyWithPaddedLabels) {
    std::ostringstream out;
    // The key names come from the function passed in, so the listing does not depend on the
    // keyboard layout of the machine that runs the test.
    print_controls_text(out, windowing::symbolic_key_name);
    const std::string expected =
        "\n"
        "== Keyboard Controls ==\n"
        "\n"
        "General:\n"
        "  Quit:                   Escape or F12\n"
        "  Change GPU:             F5\n"
        "  Recreate swapchain:     F6\n"
        "  Toggle wire frame:      F9\n"
        "  Print display modes:    F10\n"
        "  Toggle window mode:     F11\n"
        "\n"
        "Gameplay:\n"
        "  Restart:                R or Backspace\n"
        "  Remove keyboard players: Delete\n"
        "\n"
        "Player set 1:\n"
        "  Accelerate:             W\n"
        "  Break:                  S\n"
        "  Turn left:              A\n"
        "  Turn right:             D\n"
        "\n"
        "Player set 2:\n"
        "  Accelerate:             Y\n"
        "  Break:                  H\n"
        "  Turn left:              G\n"
        "  Turn right:             J\n"
        "\n"
        "Player set 3:\n"
        "  Accelerate:             P\n"
        "  Break:                  Semicolon\n"
        "  Turn left:              L\n"
        "  Turn right:             Apostrophe\n"
        "\n"
        "Player set 4:\n"
        "  Accelerate:             Up\n"
        "  Break:                  Down\n"
        "  Turn left:              Left\n"
        "  Turn right:             Right\n"
        "\n"
        "Player set 5 (Numpad):\n"
        "  Accelerate:             Kp8\n"
        "  Break:                  Kp5 or Kp2\n"
        "  Turn left:              Kp4\n"
        "  Turn right:             Kp6\n"
        "\n";
    // The whole text is compared, spaces included. Values start 24 characters after their label
    // does, but "Remove keyboard players:" fills all 24 itself, so one space follows and its value
    // stands one column further right. Two keys for one action are joined by "or", as in "Kp5 or
    // Kp2".
    EXPECT_EQ(out.str(), expected);
}

}  // namespace
}  // namespace kartovo
