/*
 * Runs the race simulation on small tracks and compares vehicles, cameras, laps and printed
 * messages with values worked out by hand. The tests mostly write vehicle state or inputs straight
 * into a player, call `update`, and read the same player back. Two kinds of time are kept apart:
 * the seconds given to `update` drive the motion, while the lap clock `now` sets lap durations, so
 * either can advance without the other. Updates of zero seconds let the world notice a new segment
 * without moving anything, which is how most lap tests go round the track. The final tests cover
 * the splitting of long stretches of time and a whole race steered by a simple driver.
 */
#include "src/logic/world.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "src/logic/preset_worlds.hpp"

namespace kartovo {
namespace {

using namespace std::chrono_literals;

constexpr PlayerId p0{0};
constexpr PlayerId p1{1};
constexpr PlayerId p2{2};

// A world on a preset map whose messages go to `out` and whose lap clock is
// `now`, moved only by the test.
struct Race {
    // The clock lambda captures `this`, so the world reads whatever `now` holds at the moment it
    // asks for the time.
    Race(std::uint64_t map, std::vector<PlayerId> ids)
        : world(World::create(RaceTrack::new_example(map).value(), ids, out, [this] { return now; })) {}
    // A copied world would keep a clock that reads the `now` of the original object, so copying is
    // ruled out.
    Race(const Race&) = delete;

    Player& player(PlayerId id) { return world.player(id); }
    PlayerVehicle& vehicle(PlayerId id) { return world.player(id).vehicle; }
    const TrackSegment& segment(std::size_t i) const { return world.get_track().segments.at(i); }

    // Puts the vehicles of `ids` at rest in the middle of segment `i` and lets
    // the world notice, without time passing.
    void teleport(std::vector<PlayerId> ids, std::size_t i) {
        // All the vehicles are placed before the single update below, so several players can cross
        // the line in the same update. The tie test depends on this.
        for (const PlayerId id : ids) {
            vehicle(id).pos = segment(i).centre();
            // The heading is left as it was. Clearing the velocity keeps the vehicle on the
            // segment if a later update has a real duration.
            vehicle(id).vel = {0.0f, 0.0f};
        }
        world.update(0.0f);
    }
    // Drives `ids` once round a map of five segments, starting from segment 0.
    void lap(std::vector<PlayerId> ids) {
        // The order matters. Stepping through 1, 2, 3 and 4 avoids a jump from 0 to a high
        // segment, which counts as driving backwards, and the last step from 4 to 0 is the one
        // that completes the lap.
        for (const std::size_t i : {1, 2, 3, 4, 0}) {
            teleport(ids, i);
        }
    }

    // Members are initialised in the order of declaration, so `out` and `now` must stay above
    // `world`, whose construction receives the stream and a clock that reads `now`.
    std::ostringstream out;
    LapClock::time_point now{};
    World world;
};

std::string lap_message(PlayerId id, std::uint32_t lap, std::chrono::nanoseconds duration) {
    char seconds[32];
    // Three decimals with rounding: 12345678900 ns becomes 12.3456789 and prints as 12.346.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(duration.count()) / 1e9);
    return "Player #" + std::to_string(id.idx()) + " completed lap " + std::to_string(lap) + " (" + seconds +
           " seconds)\n";
}

std::string winner_block(PlayerId id) {
    return "\nPlayer #" + std::to_string(id.idx()) +
           " has won the game!\n\n -   Game  Over   - \n[press R to restart]\n\n";
}

TEST(PlayerIdTest, WrapsANumberAndOrdersByIt) {
    EXPECT_EQ(PlayerId::create(7).idx(), 7u);
    EXPECT_EQ(PlayerId(65535).idx(), 65535u);
    EXPECT_LT(PlayerId(2), PlayerId(10));
    EXPECT_EQ(PlayerId(3), PlayerId::create(3));
    // Equal ids must hash alike and compare equal for the repeated 1 to collapse, leaving 1 and 4.
    std::unordered_set<PlayerId> ids{PlayerId(1), PlayerId(1), PlayerId(4)};
    EXPECT_EQ(ids.size(), 2u);
}

TEST(ChaseCameraTest, SitsFourBehindAndTwoUp) {
    EXPECT_EQ(chase_camera_offset(0.0f), glm::vec3(-4.0f, 0.0f, 2.0f));
    // The offset turns with the heading: at a quarter turn the 4 units behind move from -x to -y.
    // Sine and cosine of a rounded π are not exact, hence the tolerances, while the height of 2
    // does not depend on the angle and is compared exactly.
    const glm::vec3 north = chase_camera_offset(std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(north.x, 0.0f, 1e-6f);
    EXPECT_NEAR(north.y, -4.0f, 1e-6f);
    EXPECT_EQ(north.z, 2.0f);
    const glm::vec3 west = chase_camera_offset(std::numbers::pi_v<float>);
    EXPECT_NEAR(west.x, 4.0f, 1e-6f);
    EXPECT_NEAR(west.y, 0.0f, 1e-5f);
}

TEST(WorldTest, CreatePlacesEveryPlayerOnTheStartLine) {
    // The ids are unsorted and p2 appears twice, so four entries must give three players.
    Race race(0, {p2, p0, p1, p2});
    EXPECT_EQ(race.world.player_num(), 3);
    EXPECT_FALSE(race.world.is_game_over().has_ended());
    ASSERT_EQ(race.world.players().size(), 3u);
    const std::vector<float> across{2.0f, 1.0f, 3.0f};  // the start spread of players 0, 1, 2
    for (const PlayerId id : {p0, p1, p2}) {
        const Player& player = race.world.players().at(id);
        const PlayerVehicle& v = player.vehicle;
        EXPECT_EQ(v.pos, glm::vec2(15.0f, across[id.idx()])) << id.idx();
        EXPECT_EQ(v.angle, 0.0f);
        EXPECT_EQ(v.vel, glm::vec2(0.0f, 0.0f));
        EXPECT_EQ(v.height, 0.2f);
        EXPECT_EQ(v.fall_time, 0.0f);
        EXPECT_EQ(v.segment, 0u);
        EXPECT_EQ(v.laps, 0u);
        ASSERT_EQ(v.lap_times.size(), 1u);
        EXPECT_EQ(std::get<LapRunning>(v.lap_times[0]).since, race.now);
        EXPECT_EQ(v.pos_as_vec3(), glm::vec3(15.0f, across[id.idx()], 0.2f));
        // The camera is 4 behind x = 15 and 2 above the ground. The vehicle's own height of 0.2 is
        // not added, or z would be 2.2.
        EXPECT_EQ(player.camera, glm::vec3(11.0f, across[id.idx()], 2.0f));
        EXPECT_EQ(player.input, (PlayerInput{0.0f, 0.0f, 0.0f, 0.0f}));
    }
}

// The statement runs in a child process, which must exit with code 101 and print the quoted text
// to standard error.
TEST(WorldDeathTest, TrackWithoutSegmentsIsRefused) {
    const std::vector<PlayerId> ids{p0};
    EXPECT_EXIT(World::create(RaceTrack{}, ids), testing::ExitedWithCode(101), "at least one segment");
}

TEST(WorldTest, LatePlayersStartAtTheCentreAndAreNotCounted) {
    // Three calls that each name a player the world does not know yet. Every one of them must add
    // that player in the same way.
    const std::vector<std::function<void(World&, PlayerId)>> ways{
        [](World& world, PlayerId id) { world.set_input_digital(id, input_accelerate, true); },
        [](World& world, PlayerId id) { world.get_inputs(id)[input_brake] = 0.5f; },
        [](World& world, PlayerId id) {
            const std::vector<PlayerId> ids{id};
            world.get_world_of_player_set(ids);
        },
    };
    for (std::size_t way = 0; way < ways.size(); ++way) {
        Race race(1, {p0});
        // Moving the clock first makes the joining time differ from the creation time, so the
        // check on `since` proves that a late player's lap starts on joining.
        race.now += 5s;
        ways[way](race.world, PlayerId(3));
        EXPECT_EQ(race.world.player_num(), 1) << way;
        ASSERT_EQ(race.world.players().size(), 2u) << way;
        // Half of (0, -80) and half of the width of 10 lead from (-60, 20) to the centre at (-55,
        // -20).
        const Player& late = race.world.players().at(PlayerId(3));
        // Map 1 starts with (-60, 20) + (0, -80), 10 wide towards +x.
        EXPECT_EQ(late.vehicle.pos, glm::vec2(-55.0f, -20.0f)) << way;
        EXPECT_EQ(late.vehicle.angle, std::atan2(-80.0f, 0.0f)) << way;
        EXPECT_EQ(late.camera, glm::vec3(-55.0f, -20.0f, 0.0f) + chase_camera_offset(late.vehicle.angle)) << way;
        EXPECT_EQ(std::get<LapRunning>(late.vehicle.lap_times.at(0)).since, race.now) << way;
    }
}

TEST(WorldTest, DigitalInputsSetTheirSlot) {
    Race race(0, {p0});
    for (std::size_t slot = 0; slot < 4; ++slot) {
        race.world.set_input_digital(p0, slot, true);
        // Comparing the whole array also shows that the other three slots stay untouched.
        PlayerInput expected{0.0f, 0.0f, 0.0f, 0.0f};
        expected[slot] = 1.0f;
        EXPECT_EQ(race.player(p0).input, expected) << slot;
        race.world.set_input_digital(p0, slot, false);
        EXPECT_EQ(race.player(p0).input, (PlayerInput{0.0f, 0.0f, 0.0f, 0.0f})) << slot;
    }
    // The returned inputs are written in place and may hold fractions. Reading index 3 back also
    // pins the slot number behind `input_turn_right`.
    race.world.get_inputs(p0)[input_turn_right] = 0.25f;
    EXPECT_EQ(race.player(p0).input[3], 0.25f);
}

TEST(WorldDeathTest, InputSlotOutOfRangeStops) {
    Race race(0, {p0});
    // The four slots are 0 to 3, so 4 is the first index out of range.
    EXPECT_EXIT(race.world.set_input_digital(p0, 4, true), testing::ExitedWithCode(101), "input slot 4");
}

TEST(WorldTest, ViewListsTheShownPlayersInAscendingOrder) {
    Race race(0, {p0, p1});
    // Unsorted, with one id repeated and one the world has not met. The view must sort the ids,
    // drop the repeat and add player 4.
    const std::vector<PlayerId> shown{PlayerId(4), p1, PlayerId(4), p0};
    const PlayerSetView view = race.world.get_world_of_player_set(shown);
    EXPECT_EQ(view.ids, (std::vector<PlayerId>{p0, p1, PlayerId(4)}));
    EXPECT_EQ(view.player_num, 3);
    EXPECT_FALSE(view.game_over.has_ended());
    // Addresses are compared, not values: the view refers to the world's own track and players, so
    // it must not outlive them.
    EXPECT_EQ(&view.track(), &race.world.get_track());
    for (std::size_t k = 0; k < view.ids.size(); ++k) {
        EXPECT_EQ(&view.player(k), &race.world.players().at(view.ids[k]));
    }
    // The view counts its three shown players, whereas the world still counts the two it was
    // created with.
    EXPECT_EQ(race.world.player_num(), 2);
}

TEST(WorldTest, ZeroTimeChangesNothing) {
    Race race(0, {p0});
    Player& player = race.player(p0);
    // The velocity is at an angle to the heading and every input is non-zero, so friction, grip,
    // steering, thrust or brakes would show up if any of them ignored the duration.
    player.vehicle.vel = {3.0f, 4.0f};
    player.vehicle.angle = 0.3f;
    player.camera = {1.0f, 2.0f, 3.0f};
    player.input = {1.0f, 1.0f, 1.0f, 0.5f};
    // This has to be a copy, since `player` refers to the object that the update changes.
    const Player before = player;
    race.world.update(0.0f);
    EXPECT_EQ(player.vehicle.pos, before.vehicle.pos);
    EXPECT_EQ(player.vehicle.vel, before.vehicle.vel);
    EXPECT_EQ(player.vehicle.angle, before.vehicle.angle);
    EXPECT_EQ(player.vehicle.height, before.vehicle.height);
    EXPECT_EQ(player.camera, before.camera);
}

TEST(WorldTest, MovesWithThePreviousVelocityThenRolls) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    v.vel = {10.0f, 0.0f};
    race.world.update(0.5f);
    // The move uses the velocity from before friction: 15 + 10 × 0.5 = 20. Friction first would
    // give about 19.47.
    EXPECT_EQ(v.pos, glm::vec2(20.0f, 2.0f));
    // Rolling keeps 80% of the speed per second, so half a second keeps 0.8 to the power 0.5.
    EXPECT_EQ(v.vel.x, 10.0f * std::pow(0.8f, 0.5f));
    EXPECT_NEAR(v.vel.x, 8.944272f, 1e-5f);
    EXPECT_EQ(v.vel.y, 0.0f);
    EXPECT_EQ(v.angle, 0.0f);
}

TEST(WorldTest, GripTurnsSidewaysMotionAway) {
    struct Case {
        float angle;
        float dt;
        float speed;  // along x after the update
    };
    const float rolled = 10.0f * std::sqrt(0.8f);
    // Grip multiplies the speed by 1 - (1 - cosine) × dt. At 60 degrees and half a second this is
    // 1 - 0.5 × 0.5 = 0.75, and at a right angle with a full second it is 0.
    const std::vector<Case> cases{
        {std::numbers::pi_v<float> / 2, 1.0f, 0.0f},               // at right angles: stops at once
        {std::numbers::pi_v<float> / 3, 0.5f, rolled * 0.75f},      // cosine 0.5 loses a quarter in half a second
        {-std::numbers::pi_v<float> / 3, 0.5f, rolled * 0.75f},     // either side
        {0.0f, 0.5f, rolled},                                       // along the heading: nothing lost
    };
    for (const Case& c : cases) {
        Race race(0, {p0});
        PlayerVehicle& v = race.vehicle(p0);
        v.vel = {10.0f, 0.0f};
        v.angle = c.angle;
        race.world.update(c.dt);
        EXPECT_NEAR(v.vel.x, c.speed, 1e-5f) << c.angle;
        // Grip shortens the velocity without turning it towards the heading, so nothing appears
        // along y.
        EXPECT_EQ(v.vel.y, 0.0f) << c.angle;
    }
}

TEST(WorldTest, SteeringThrustAndBrakes) {
    struct Case {
        const char* name;
        glm::vec2 vel;
        PlayerInput input;
        glm::vec2 expected_vel;
        float expected_angle;
    };
    const float rolled = 10.0f * std::sqrt(0.8f);  // 10 after half a second of friction
    // Over half a second full thrust adds 2, full braking takes 4 and full steering turns 0.5
    // radians. Some rows fix the order of steps: if steering came before grip, the "grip before
    // steering" row would lose speed, and if braking came before thrust, the last row would end at
    // 2 instead of 0. Braking from 1 clamps at zero, as 0.894 - 4 would be negative.
    const std::vector<Case> cases{
        {"thrust from rest", {0, 0}, {1, 0, 0, 0}, {2, 0}, 0},
        {"half thrust", {0, 0}, {0.5f, 0, 0, 0}, {1, 0}, 0},
        {"turn right raises the angle", {0, 0}, {0, 0, 0, 1}, {0, 0}, 0.5f},
        {"turn left lowers it", {0, 0}, {0, 0, 1, 0}, {0, 0}, -0.5f},
        {"both cancel", {0, 0}, {0, 0, 1, 1}, {0, 0}, 0},
        {"thrust along the new heading", {0, 0}, {1, 0, 0, 1}, {2 * std::cos(0.5f), 2 * std::sin(0.5f)}, 0.5f},
        {"grip before steering", {10, 0}, {0, 0, 0, 1}, {rolled, 0}, 0.5f},
        {"brake", {10, 0}, {0, 1, 0, 0}, {rolled - 4, 0}, 0},
        {"half brake", {10, 0}, {0, 0.5f, 0, 0}, {rolled - 2, 0}, 0},
        {"brake stops without reversing", {1, 0}, {0, 1, 0, 0}, {0, 0}, 0},
        {"brake after thrust", {0, 0}, {1, 1, 0, 0}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        Race race(0, {p0});
        Player& player = race.player(p0);
        player.vehicle.vel = c.vel;
        player.input = c.input;
        race.world.update(0.5f);
        EXPECT_NEAR(player.vehicle.vel.x, c.expected_vel.x, 1e-5f) << c.name;
        EXPECT_NEAR(player.vehicle.vel.y, c.expected_vel.y, 1e-5f) << c.name;
        EXPECT_EQ(player.vehicle.angle, c.expected_angle) << c.name;
    }
}

TEST(WorldTest, ThrustActsOnTheNextMove) {
    Race race(0, {p0});
    race.player(p0).input[input_accelerate] = 1.0f;
    race.world.update(0.5f);
    // The first update moves with the old velocity of zero and gains speed afterwards. The second
    // one then covers 2 × 0.5 = 1, from 15 to 16.
    EXPECT_EQ(race.vehicle(p0).pos, glm::vec2(15.0f, 2.0f));
    EXPECT_EQ(race.vehicle(p0).vel, glm::vec2(2.0f, 0.0f));
    race.world.update(0.5f);
    EXPECT_EQ(race.vehicle(p0).pos, glm::vec2(16.0f, 2.0f));
    EXPECT_EQ(race.vehicle(p0).vel.x, 2.0f * std::pow(0.8f, 0.5f) + 2.0f);
}

TEST(WorldTest, CameraFollowsTheVehicleSmoothly) {
    Race race(0, {p0});
    race.vehicle(p0).vel = {10.0f, 0.0f};
    race.world.update(0.5f);
    // The target is 4 behind and 2 above (20, 2); after half a second the camera
    // has covered all but √0.05 of the way from (11, 2, 2).
    const glm::vec3 camera = race.player(p0).camera;
    // The gap is taken after the move: the target is x = 16, 5 away from 11. A fraction 0.05 to
    // the power 0.5, about 0.224, remains, so x is about 14.88.
    EXPECT_NEAR(camera.x, 16.0f - 5.0f * std::sqrt(0.05f), 1e-5f);
    EXPECT_NEAR(camera.y, 2.0f, 1e-6f);
    EXPECT_NEAR(camera.z, 2.0f, 1e-6f);
}

TEST(WorldTest, HeightRecoversOnTheTrack) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    v.height = 0.0f;
    // With dt = 0.5 the height halves its distance to 0.2 each update until it
    // passes 0.199, then rests at 0.2.
    for (const float expected : {0.1f, 0.15f, 0.175f, 0.1875f, 0.19375f, 0.196875f, 0.1984375f, 0.19921875f}) {
        race.world.update(0.5f);
        EXPECT_NEAR(v.height, expected, 1e-6f);
    }
    // The height before this update, 0.19921875, is already past 0.199, so it is set to exactly
    // 0.2 instead of being halved again.
    race.world.update(0.5f);
    EXPECT_EQ(v.height, 0.2f);

    // Exactly 0.199 counts as close enough, while 0.1989 below is still halved towards 0.2 and
    // gives 0.19945.
    v.height = 0.199f;
    race.world.update(0.5f);
    EXPECT_EQ(v.height, 0.2f);
    v.height = 0.1989f;
    race.world.update(0.5f);
    EXPECT_NEAR(v.height, 0.19945f, 1e-6f);
}

TEST(WorldTest, LeavingTheTrackFallsThenRespawnsOnTheSegmentBefore) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    race.teleport({p0}, 2);
    ASSERT_EQ(v.segment, 2u);
    // This point lies off every segment, so the vehicle falls from the next update on.
    v.pos = {-100.0f, -100.0f};
    v.vel = {0.0f, 0.0f};
    v.angle = 1.0f;
    // A step of 0.125 is exact in binary, so the summed fall time can be compared for equality.
    // After five steps t is 0.625 and the height about -1.56, still above the limit of -2.
    for (int k = 1; k <= 5; ++k) {
        race.world.update(0.125f);
        const float t = 0.125f * static_cast<float>(k);
        EXPECT_EQ(v.fall_time, t) << k;
        EXPECT_NEAR(v.height, 0.2f - 4.5f * t * t, 1e-6f) << k;
        EXPECT_EQ(v.pos, glm::vec2(-100.0f, -100.0f)) << k;
    }
    // 0.75 s: 0.2 - 4.5 × 0.5625 is below -2.
    race.player(p0).input[input_accelerate] = 1.0f;
    race.world.update(0.125f);
    EXPECT_EQ(v.pos, race.segment(1).centre());
    EXPECT_EQ(v.angle, race.segment(1).heading());
    EXPECT_EQ(v.height, 0.0f);
    // Respawning sets place, heading and height but leaves the fall time and the segment index.
    // The next update finds the vehicle on segment 1 and brings both up to date.
    EXPECT_EQ(v.fall_time, 0.75f);
    // Steering, thrust and camera still run in the update that respawns.
    EXPECT_NEAR(v.vel.x, 0.5f * std::cos(v.angle), 1e-6f);
    EXPECT_NEAR(v.vel.y, 0.5f * std::sin(v.angle), 1e-6f);
    EXPECT_EQ(v.segment, 2u);

    race.player(p0).input[input_accelerate] = 0.0f;
    race.world.update(0.125f);
    EXPECT_EQ(v.segment, 1u);
    EXPECT_EQ(v.fall_time, 0.0f);
    // The height climbs from 0 in an update of 0.125 s. The same rule that halves the gap in 0.5 s
    // leaves 2 to the power -0.25 of it here, so the height is about 0.032.
    EXPECT_NEAR(v.height, (1.0f - std::pow(2.0f, -0.25f)) * 0.2f, 1e-7f);
}

TEST(WorldTest, FallHeightAfterAboutAThirdOfASecond) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    v.pos = {-100.0f, -100.0f};
    for (int k = 0; k < 3; ++k) {
        race.world.update(0.1f);
    }
    // 0.2 - 4.5 × 0.09 = -0.205. Since 0.1 is not exact in binary, the sum needs a tolerance.
    EXPECT_NEAR(v.height, -0.205f, 1e-5f);
    // Still falling at 0.6 s, back on the track at 0.7 s (√(2.2 / 4.5) ≈ 0.699).
    for (int k = 0; k < 3; ++k) {
        race.world.update(0.1f);
    }
    EXPECT_NEAR(v.height, -1.42f, 1e-5f);
    race.world.update(0.1f);
    EXPECT_EQ(v.height, 0.0f);
    // The vehicle fell from segment 0, so the segment before it wraps round to the last one, 4.
    EXPECT_EQ(v.pos, race.segment(4).centre());
}

TEST(WorldTest, StartLineCrossings) {
    // Map 0 has five segments: crossings count from segments above 5 / 2 = 2.
    struct Case {
        std::size_t from;
        std::size_t to;
        std::uint32_t laps_before;
        std::uint32_t laps_after;
        std::size_t segment_after;
        bool message;
    };
    // A lap is gained on entering 0 from a segment above 2, and lost on going from 0 to a segment
    // above 2. Jumps that do not touch 0, such as 4 to 1, change nothing. The backward rows start
    // with at least one lap, because without one the vehicle is sent back to the start instead.
    const std::vector<Case> cases{
        {4, 0, 0, 1, 0, true},  {3, 0, 0, 1, 0, true},  {2, 0, 0, 0, 0, false}, {1, 0, 0, 0, 0, false},
        {0, 3, 1, 0, 3, false}, {0, 4, 2, 1, 4, false}, {0, 2, 1, 1, 2, false}, {2, 3, 1, 1, 3, false},
        {4, 1, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        Race race(0, {p0});
        PlayerVehicle& v = race.vehicle(p0);
        v.segment = c.from;
        v.laps = c.laps_before;
        // One finished time per lap and then a running one is the state a vehicle has after really
        // driving those laps. The next lap gained is then new and is reported.
        v.lap_times.assign(c.laps_before, LapFinished{1s});
        v.lap_times.push_back(LapRunning{race.now});
        race.teleport({p0}, c.to);
        EXPECT_EQ(v.laps, c.laps_after) << c.from << " -> " << c.to;
        EXPECT_EQ(v.segment, c.segment_after) << c.from << " -> " << c.to;
        EXPECT_EQ(!race.out.str().empty(), c.message) << c.from << " -> " << c.to;
    }
}

TEST(WorldTest, OverlappingSegmentsCountAsTheFirstInTrackOrder) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    // The choice of segment shows in the lap count: coming from 4, segment 0 completes a lap while
    // segment 1 would not.
    v.segment = 4;
    // (28, 1) lies in both segment 0 and segment 1 near their joint.
    ASSERT_TRUE(race.segment(0).contains({28.0f, 1.0f}));
    ASSERT_TRUE(race.segment(1).contains({28.0f, 1.0f}));
    v.pos = {28.0f, 1.0f};
    race.world.update(0.0f);
    EXPECT_EQ(v.segment, 0u);
    EXPECT_EQ(v.laps, 1u);
}

TEST(WorldTest, BackwardsOverTheLineWithoutALapGoesBackToTheCentre) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    v.vel = {-3.0f, 1.0f};
    v.angle = 2.5f;
    // Going from segment 0 to 4 would take away a lap, but there is none to take. The vehicle is
    // instead put back on the start, stopped and facing along the track.
    v.pos = race.segment(4).centre();
    race.world.update(0.0f);
    EXPECT_EQ(v.pos, glm::vec2(15.0f, 2.0f));
    EXPECT_EQ(v.angle, 0.0f);
    EXPECT_EQ(v.vel, glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(v.segment, 0u);
    EXPECT_EQ(v.laps, 0u);
    EXPECT_EQ(race.out.str(), "");
}

TEST(WorldTest, LapMessagesAndTimesFinishOnceEach) {
    const PlayerId id{7};
    Race race(0, {id});
    PlayerVehicle& v = race.vehicle(id);
    const LapClock::time_point start = race.now;
    // `lap` does not move the clock, so the whole duration of the lap is what is added here.
    race.now += 12345678900ns;
    race.lap({id});
    EXPECT_EQ(race.out.str(), "Player #7 completed lap 1 (12.346 seconds)\n");
    EXPECT_EQ(v.laps, 1u);
    ASSERT_EQ(v.lap_times.size(), 2u);
    EXPECT_EQ(std::get<LapFinished>(v.lap_times[0]).duration, 12345678900ns);
    EXPECT_EQ(std::get<LapRunning>(v.lap_times[1]).since, start + 12345678900ns);

    // Back over the line and forwards again: the lap is taken away and given
    // back without a message or a new time.
    race.now += 1s;
    race.teleport({id}, 4);
    EXPECT_EQ(v.laps, 0u);
    race.teleport({id}, 0);
    EXPECT_EQ(v.laps, 1u);
    // The running lap must not be closed when a lap is merely regained, or the list would grow to
    // three.
    EXPECT_EQ(v.lap_times.size(), 2u);
    EXPECT_EQ(std::get<LapFinished>(v.lap_times[0]).duration, 12345678900ns);

    race.now += 500ms;
    race.lap({id});
    EXPECT_EQ(race.out.str(),
              "Player #7 completed lap 1 (12.346 seconds)\n"
              "Player #7 completed lap 2 (1.500 seconds)\n");
    ASSERT_EQ(v.lap_times.size(), 3u);
    // The second lap has been running since the first crossing, so it includes the second spent
    // going back and forth: 1 s + 0.5 s.
    EXPECT_EQ(std::get<LapFinished>(v.lap_times[1]).duration, 1500ms);
}

TEST(WorldTest, FallingOffTheFirstSegmentCostsALapUntilTheLineIsCrossedAgain) {
    Race race(0, {p0});
    PlayerVehicle& v = race.vehicle(p0);
    race.lap({p0});
    race.lap({p0});
    ASSERT_EQ(v.laps, 2u);
    const std::string messages = race.out.str();
    v.pos = {-100.0f, -100.0f};
    // Respawning sets the height to exactly 0, which ends the loop. The falling heights at these
    // steps, such as 0.13 and -0.08, skip over zero.
    while (v.height != 0.0f) {
        race.world.update(0.125f);
    }
    EXPECT_EQ(v.pos, race.segment(4).centre());
    // The respawn only moves the vehicle to segment 4. This update notices the change from 0 to 4
    // and takes the lap away.
    race.world.update(0.0f);
    EXPECT_EQ(v.segment, 4u);
    EXPECT_EQ(v.laps, 1u);
    race.teleport({p0}, 0);
    EXPECT_EQ(v.laps, 2u);
    EXPECT_EQ(v.lap_times.size(), 3u);
    EXPECT_EQ(race.out.str(), messages);
}

TEST(WorldTest, ThirdLapWinsOnceAndTiesGoToTheLowestId) {
    Race race(0, {p0, p1, p2});
    for (int lap = 0; lap < 2; ++lap) {
        // p2 is named before p1 so that a win for p1 comes from the lower id, not from the order
        // of the list.
        race.lap({p2, p1});
    }
    EXPECT_FALSE(race.world.is_game_over().has_ended());
    race.out.str("");
    race.lap({p2, p1});
    EXPECT_EQ(race.world.is_game_over().winner, p1);
    // Both lap messages come first, in ascending order of id, and the winner is announced after
    // them. The durations are zero because the clock never moves in this test.
    EXPECT_EQ(race.out.str(), lap_message(p1, 3, 0ns) + lap_message(p2, 3, 0ns) + winner_block(p1));

    // Later laps are still reported, but the race stays won by the same player.
    race.out.str("");
    for (int lap = 0; lap < 3; ++lap) {
        race.lap({p0});
    }
    race.lap({p1});
    // p0 also reaches three laps here, yet no second winner block is expected.
    EXPECT_EQ(race.out.str(), lap_message(p0, 1, 0ns) + lap_message(p0, 2, 0ns) + lap_message(p0, 3, 0ns) +
                                  lap_message(p1, 4, 0ns));
    EXPECT_EQ(race.world.is_game_over().winner, p1);
    const std::vector<PlayerId> shown{p0};
    EXPECT_EQ(race.world.get_world_of_player_set(shown).game_over.winner, p1);
}

// Keeps a vehicle near the centre line: aims a few units ahead of its
// projection onto the centre line of its segment, or of the next one once the
// end is that close, at a modest speed so that corners can be taken at the
// fixed turning rate.
void autopilot(const RaceTrack& track, Player& player) {
    constexpr float lookahead = 3.0f;
    constexpr float cruise = 2.0f;
    const PlayerVehicle& v = player.vehicle;
    // Distance along the centre line of `s` from its start to the foot of `pos`,
    // the segment's length, and the unit direction.
    struct Line {
        glm::vec2 origin;
        glm::vec2 along;
        float length;
        float travelled;
    };
    const auto line = [&v](const TrackSegment& s) {
        const float length = std::sqrt(s.dir.x * s.dir.x + s.dir.y * s.dir.y);
        // `start` is one corner of the segment, so half the offset across its width leads to the
        // centre line.
        const glm::vec2 origin = s.start + 0.5f * s.offset();
        const glm::vec2 along = s.dir / length;
        const glm::vec2 r = v.pos - origin;
        return Line{origin, along, length, r.x * along.x + r.y * along.y};
    };
    Line here = line(track.segments[v.segment]);
    // The target would lie past the end of this segment, so the next one is used, wrapping from
    // the last to the first.
    if (here.travelled + lookahead > here.length) {
        here = line(track.segments[(v.segment + 1) % track.segments.size()]);
        // Before the joint the projection onto the next segment can be negative. Clamping it keeps
        // the target at least the full lookahead inside that segment.
        here.travelled = std::max(here.travelled, 0.0f);
    }
    const glm::vec2 target = here.origin + (here.travelled + lookahead) * here.along;
    const float wanted = std::atan2(target.y - v.pos.y, target.x - v.pos.x);
    // The remainder brings the difference into -π to π, so the shorter turn is taken: wanted 3 and
    // angle -3 give 6 - 2π, about -0.28, a small left turn.
    const float error = std::remainder(wanted - v.angle, 2.0f * std::numbers::pi_v<float>);
    const float speed = std::sqrt(v.vel.x * v.vel.x + v.vel.y * v.vel.y);
    player.input[input_accelerate] = speed < cruise ? 1.0f : 0.0f;
    player.input[input_brake] = 0.0f;
    // The dead zone prevents flicker between left and right. At 1 radian per second, one update of
    // 1/60 s turns about 0.017, so an error just over 0.01 ends near -0.007, inside the zone.
    player.input[input_turn_right] = error > 0.01f ? 1.0f : 0.0f;
    player.input[input_turn_left] = error < -0.01f ? 1.0f : 0.0f;
}

TEST(WorldStepsTest, SplitsLongStretchesIntoEqualStepsOfAtMostFiftyMilliseconds) {
    struct Row {
        std::uint64_t micros;
        std::uint64_t count;
        float dt;
    };
    // The count is the time divided by 50000 microseconds, rounded up, and the steps share the
    // time equally: 120000 gives 3 steps of 0.04 s. The expected values use float multiplication
    // and division in this order because they are compared for exact equality.
    const std::vector<Row> rows = {
        {0, 0, 0.0f},                  // no time, nothing to simulate
        {1, 1, 1e-6f},
        {16'666, 1, 16'666 * 0.000001f},  // an ordinary frame: one step, as measured
        {50'000, 1, 50'000 * 0.000001f},  // exactly the longest step
        {50'001, 2, 50'001 * 0.000001f / 2.0f},
        {120'000, 3, 120'000 * 0.000001f / 3.0f},
        {2'000'000, 40, 2'000'000 * 0.000001f / 40.0f},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(world_steps(row.micros), (WorldSteps{row.count, row.dt})) << row.micros;
        EXPECT_LE(row.dt, 0.05f) << row.micros;
    }
    EXPECT_NEAR(world_steps(120'000).dt, 0.04f, 1e-7f);
}

TEST(WorldStepsTest, AStallNeitherThrowsACarOffANarrowStripNorReversesIt) {
    // A car sliding sideways: heading along the strip, moving across it.
    const auto sliding = [](float strip_width, std::ostream& out) {
        // A single straight segment along x, reaching from y = 0 to y = `strip_width`.
        const RaceTrack strip{{TrackSegment{{0.0f, 0.0f}, {100.0f, 0.0f}, strip_width}}};
        World world = World::create(strip, std::vector<PlayerId>{p0}, out);
        PlayerVehicle& v = world.player(p0).vehicle;
        v.pos = {10.0f, 0.5f};
        v.vel = {0.0f, 2.0f};
        v.angle = 0.0f;
        return world;
    };
    std::ostringstream out;

    // As one step of two seconds the car jumps right across a strip 3 wide and
    // falls; on a wide one, the grip factor 1 - (1 - 0) × 2 turns it round.
    World narrow = sliding(3.0f, out);
    // The move alone takes y from 0.5 to 0.5 + 2 × 2 = 4.5, beyond the edge at 3.
    narrow.update(2.0f);
    EXPECT_GT(narrow.player(p0).vehicle.fall_time, 0.0f) << "the fixture no longer shows the fault";
    World wide = sliding(100.0f, out);
    wide.update(2.0f);
    EXPECT_LT(wide.player(p0).vehicle.vel.y, 0.0f) << "the fixture no longer shows the fault";

    // The same two seconds of clock, advanced as the game does.
    for (const float width : {3.0f, 100.0f}) {
        World world = sliding(width, out);
        // These two seconds become 40 steps of 0.05 s. Each multiplies the sideways speed by about
        // 0.94, so it shrinks without changing sign and y ends near 2.
        world.advance(2'000'000);
        const PlayerVehicle& v = world.player(p0).vehicle;
        EXPECT_EQ(v.fall_time, 0.0f) << width;
        EXPECT_EQ(v.height, 0.2f) << width;
        EXPECT_GT(v.pos.y, 1.5f) << width << ": the car still slid for two seconds";
        EXPECT_LT(v.pos.y, 3.0f) << width;
        EXPECT_GT(v.vel.y, 0.0f) << width;
        EXPECT_EQ(v.vel.x, 0.0f) << width;
    }
}

TEST(WorldTest, ScriptedRaceOnTheSmallLoop) {
    Race race(0, {p0});
    const PlayerVehicle& v = race.vehicle(p0);
    constexpr float dt = 1.0f / 60.0f;
    constexpr auto tick = 16666667ns;
    // Starts with frame 0 so that the length of each lap is the difference between two
    // neighbouring entries.
    std::vector<int> lap_frames{0};
    std::vector<std::size_t> visited{0};
    std::string expected;
    // The frame limit of 24000 makes a car that never finishes fail the check after the loop
    // instead of running forever. Otherwise the loop ends with the fourth lap, one past the win.
    for (int frame = 1; frame <= 60 * 400 && lap_frames.size() <= 4; ++frame) {
        autopilot(race.world.get_track(), race.player(p0));
        // The clock must move before the update, because a lap completed in that update is timed
        // by what `now` holds then.
        race.now += tick;
        const std::uint32_t laps_before = v.laps;
        race.world.update(dt);
        ASSERT_EQ(v.fall_time, 0.0f) << "left the track at frame " << frame;
        if (v.segment != visited.back()) {
            visited.push_back(v.segment);
        }
        if (v.laps != laps_before) {
            ASSERT_EQ(v.laps, laps_before + 1);
            lap_frames.push_back(frame);
            // The current frame has just been appended, so the entry before it is the previous
            // crossing. The duration counts clock ticks and not the sum of `dt`.
            expected += lap_message(p0, v.laps, (frame - lap_frames[lap_frames.size() - 2]) * tick);
            if (v.laps == 3) {
                expected += winner_block(p0);
            }
            EXPECT_EQ(race.out.str(), expected) << "after lap " << v.laps;
            EXPECT_EQ(race.world.is_game_over().has_ended(), v.laps >= 3);
        }
    }
    ASSERT_EQ(lap_frames.size(), 5u) << "the race did not finish";
    EXPECT_EQ(v.laps, 4u);
    EXPECT_EQ(race.world.is_game_over().winner, p0);
    // Driven in order round the loop, once per lap.
    std::vector<std::size_t> expected_visits{0};
    for (int lap = 0; lap < 4; ++lap) {
        expected_visits.insert(expected_visits.end(), {1, 2, 3, 4, 0});
    }
    // An exact match also rules out a car slipping back and forth between two segments at a joint.
    EXPECT_EQ(visited, expected_visits);
    ASSERT_EQ(v.lap_times.size(), 5u);
    for (std::size_t lap = 0; lap < 4; ++lap) {
        EXPECT_EQ(std::get<LapFinished>(v.lap_times[lap]).duration, (lap_frames[lap + 1] - lap_frames[lap]) * tick);
    }
    // Four finished laps leave a fifth entry, which is still running.
    EXPECT_TRUE(std::holds_alternative<LapRunning>(v.lap_times[4]));
}

}  // namespace
}  // namespace kartovo
