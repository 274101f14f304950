#include "src/net/replica.hpp"

#include "src/logic/preset_worlds.hpp"
#include "src/net/codec.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

namespace kartovo::net {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr float pi = std::numbers::pi_v<float>;

// A world on map 0 whose lap clock is a counter the test moves.
struct ClockedWorld {
    explicit ClockedWorld(std::vector<PlayerId> ids)
        : world(World::create(RaceTrack::new_example(0).value(), ids, out, [this] { return now; })) {}
    LapClock::time_point now{std::chrono::seconds(1000)};
    std::ostringstream out;
    World world;
};

TEST(RaceStateOf, CarriesTheVehiclesAndTheirLapsAndRoundTripsIntoAnotherWorld) {
    ClockedWorld host({PlayerId(0), PlayerId(3)});
    // Two finished laps of player 3, the third running for 4 s.
    PlayerVehicle& v = host.world.player(PlayerId(3)).vehicle;
    v.lap_times = {LapFinished{21s}, LapFinished{19s}, LapRunning{host.now - 4s}};
    v.laps = 2;
    v.pos = {5.0f, 6.0f};
    v.vel = {1.0f, -1.0f};
    v.angle = 2.0f;
    v.segment = 7;

    const std::vector<PlayerId> racers{PlayerId(0), PlayerId(3)};
    const RaceState state = race_state_of(host.world, racers, 4, 9, 12, 5'000'000);
    EXPECT_EQ(state.race, 4u);
    EXPECT_EQ(state.input_sequence, 12u);
    ASSERT_EQ(state.players.size(), 2u);
    const PlayerState& p = state.players[1];
    EXPECT_EQ(p.player, PlayerId(3));
    EXPECT_EQ(p.lap_times.first_finished, 0u);
    EXPECT_EQ(p.lap_times.finished, (std::vector<std::chrono::nanoseconds>{21s, 19s}));
    EXPECT_EQ(p.lap_times.running, 4s);
    // What the host sends, the codec accepts.
    EXPECT_TRUE(encode(state).has_value());

    ClockedWorld guest({});
    guest.now += 100s;  // another machine's clock
    apply_state(guest.world.player(PlayerId(3)).vehicle, p, guest.now);
    const PlayerVehicle& copy = guest.world.players().at(PlayerId(3)).vehicle;
    EXPECT_EQ(copy.pos, v.pos);
    EXPECT_EQ(copy.segment, 7u);
    EXPECT_EQ(copy.laps, 2u);
    ASSERT_EQ(copy.lap_times.size(), 3u);
    EXPECT_EQ(std::get<LapFinished>(copy.lap_times[1]).duration, 19s);
    EXPECT_EQ(std::get<LapRunning>(copy.lap_times[2]).since, guest.now - 4s);
}

TEST(RaceStateOf, SendsOnlyTheLatestLapTimesOfALongDrive) {
    ClockedWorld host({PlayerId(1)});
    PlayerVehicle& v = host.world.player(PlayerId(1)).vehicle;
    v.lap_times.clear();
    for (int k = 0; k < 12; ++k) {
        v.lap_times.push_back(LapFinished{std::chrono::seconds(30 + k)});
    }
    v.lap_times.push_back(LapRunning{host.now});
    v.laps = 12;
    const RaceState state = race_state_of(host.world, std::vector<PlayerId>{PlayerId(1)}, 1, 1, 0, 0);
    const LapTimesState& times = state.players.at(0).lap_times;
    EXPECT_EQ(times.first_finished, 4u);
    EXPECT_EQ(times.finished.size(), max_lap_times_in_state);
    EXPECT_EQ(times.finished.back(), 41s);
    EXPECT_TRUE(encode(state).has_value());
}

TEST(AngleDifference, IsTheShortestTurn) {
    struct Case {
        float from, to, expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f},           {1.0f, 0.0f, -1.0f},          {3.0f, -3.0f, 2.0f * pi - 6.0f},
        {-3.0f, 3.0f, 6.0f - 2 * pi}, {0.0f, 4.0f * pi + 0.5f, 0.5f}, {0.0f, pi, pi},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(angle_difference(c.from, c.to), c.expected, 1e-4f) << c.from << " -> " << c.to;
    }
}

PlayerState lapped(std::uint16_t id, std::uint32_t first, std::vector<std::chrono::nanoseconds> finished) {
    PlayerState p;
    p.player = PlayerId(id);
    p.laps = first + static_cast<std::uint32_t>(finished.size());
    p.lap_times = {.first_finished = first, .finished = std::move(finished), .running = 0s};
    return p;
}

TEST(RaceAnnouncer, TellsEachNewLapOnceAndTheWinnerOnce) {
    RaceAnnouncer announcer;
    RaceState state;
    state.players = {lapped(2, 0, {12s})};
    // First sight: what happened before this machine saw the player is not news.
    EXPECT_EQ(announcer.announce(state), "");
    EXPECT_EQ(announcer.announce(state), "");
    // Two laps in one state (the one between was lost).
    state.players = {lapped(2, 0, {12s, 11s, 10'500ms})};
    EXPECT_EQ(announcer.announce(state), lap_completed_text(PlayerId(2), 2, 11s) +
                                             lap_completed_text(PlayerId(2), 3, 10'500ms));
    state.game_over.winner = PlayerId(2);
    const std::string won = announcer.announce(state);
    EXPECT_NE(won.find("Player #2 has won the game!\n"), std::string::npos);
    EXPECT_EQ(announcer.announce(state), "");
    announcer.restart();
    state.game_over.winner.reset();
    state.players = {lapped(2, 0, {})};
    EXPECT_EQ(announcer.announce(state), "");
}

TEST(RaceAnnouncer, LapsOfSeveralPlayersInOneStateAreToldInTheOrderTheyWereFinished) {
    // Player 0 finished 82 ms after player 1, and player 1 its next lap since.
    PlayerState first = lapped(0, 0, {7'164ms});
    first.lap_times.running = 1'000ms;
    PlayerState second = lapped(1, 0, {7'082ms, 1'050ms});
    second.lap_times.running = 32ms;
    // Two finished in the same step: told in the players' order.
    PlayerState third = lapped(2, 0, {7'500ms});
    third.lap_times.running = 1'000ms;
    RaceAnnouncer announcer;
    RaceState state;
    state.players = {lapped(0, 0, {}), lapped(1, 0, {}), lapped(2, 0, {})};
    EXPECT_EQ(announcer.announce(state), "");
    state.players = {first, second, third};
    EXPECT_EQ(announcer.announce(state), lap_completed_text(PlayerId(1), 1, 7'082ms) +
                                             lap_completed_text(PlayerId(0), 1, 7'164ms) +
                                             lap_completed_text(PlayerId(2), 1, 7'500ms) +
                                             lap_completed_text(PlayerId(1), 2, 1'050ms));
}

// A replica of a race with one own car (id 1) and one other (id 2).
struct ReplicaFixture {
    ReplicaFixture() : local({PlayerId(1), PlayerId(2)}) {
        local.world.follow_remote_referee();
        replica.restart(1);
    }
    PlayerState state_of(PlayerId id, glm::vec2 pos, float angle = 0.0f) const {
        PlayerState p;
        p.player = id;
        p.pos = pos;
        p.angle = angle;
        p.laps = 0;
        p.lap_times = {.first_finished = 0, .finished = {}, .running = 1s};
        return p;
    }
    void receive(std::vector<PlayerState> players, std::uint32_t input_sequence, SteadyClock::time_point at) {
        RaceState state;
        state.race = 1;
        state.sequence = ++sequence;
        state.input_sequence = input_sequence;
        state.race_micros = micros += 16'667;
        state.players = std::move(players);
        replica.receive(state, at);
    }
    glm::vec2& own_pos() { return local.world.player(PlayerId(1)).vehicle.pos; }
    glm::vec2 other_pos() { return local.world.players().at(PlayerId(2)).vehicle.pos; }

    ClockedWorld local;
    RaceReplica replica;
    std::uint32_t sequence = 0;
    std::uint64_t micros = 0;
    std::vector<PlayerId> own{PlayerId(1)};
    std::vector<PlayerId> others{PlayerId(2)};
};

TEST(RaceReplica, CorrectsAnOwnCarSmoothlyAndOnlyOncePerError) {
    ReplicaFixture f;
    const SteadyClock::time_point t0 = SteadyClock::now();
    f.own_pos() = {10.0f, 0.0f};
    f.replica.record(f.local.world, f.own, 5);
    // The host saw the same inputs put the car 1 unit further.
    f.receive({f.state_of(PlayerId(1), {11.0f, 0.0f}), f.state_of(PlayerId(2), {0.0f, 0.0f})}, 5, t0);
    f.replica.reconcile(f.local.world, f.own, f.others, 1.0f / 60.0f, t0);
    const float first_step = f.own_pos().x - 10.0f;
    EXPECT_GT(first_step, 0.0f);
    EXPECT_LT(first_step, 0.5f) << "a small error is glided, not jumped";
    // The same state again (as if re-measured) must not add a second correction.
    for (int k = 0; k < 120; ++k) {
        f.replica.record(f.local.world, f.own, 6 + k);
        f.receive({f.state_of(PlayerId(1), {11.0f, 0.0f}), f.state_of(PlayerId(2), {0.0f, 0.0f})}, 5, t0);
        f.replica.reconcile(f.local.world, f.own, f.others, 1.0f / 60.0f, t0);
    }
    EXPECT_NEAR(f.own_pos().x, 11.0f, 0.01f);
}

TEST(RaceReplica, PutsAnOwnCarThatIsFarOffInPlaceAtOnce) {
    ReplicaFixture f;
    const SteadyClock::time_point t0 = SteadyClock::now();
    f.own_pos() = {10.0f, 0.0f};
    f.replica.record(f.local.world, f.own, 5);
    f.receive({f.state_of(PlayerId(1), {40.0f, 3.0f})}, 5, t0);
    f.replica.reconcile(f.local.world, f.own, f.others, 1.0f / 60.0f, t0);
    EXPECT_EQ(f.own_pos(), glm::vec2(40.0f, 3.0f));
}

TEST(RaceReplica, GlidesOtherCarsBetweenStatesWithoutJumps) {
    ReplicaFixture f;
    SteadyClock::time_point t = SteadyClock::now();
    // States every 16.7 ms of a car moving 0.2 units each, arriving unevenly.
    const int gaps_ms[] = {17, 5, 30, 16, 16, 40, 2, 16, 16, 16};
    float x = 0.0f;
    glm::vec2 last = {0.0f, 0.0f};
    float largest_step = 0.0f;
    bool first = true;
    for (const int gap : gaps_ms) {
        f.receive({f.state_of(PlayerId(2), {x, 0.0f})}, 0, t);
        x += 0.2f;
        // Frames every 4 ms until the next arrival.
        for (int ms = 0; ms < gap; ms += 4) {
            f.replica.reconcile(f.local.world, f.own, f.others, 0.004f, t + std::chrono::milliseconds(ms));
            const glm::vec2 now = f.other_pos();
            if (!first) {
                largest_step = std::max(largest_step, glm::length(now - last));
            }
            first = false;
            last = now;
        }
        t += std::chrono::milliseconds(gap);
    }
    // Never more than one state's move at once, and never backwards.
    EXPECT_LE(largest_step, 0.2f + 1e-4f);
    EXPECT_GT(last.x, 1.0f);
}

// As a game runs: a frame every 16.7 ms, and the host's state for it arriving
// just before it is drawn, now and then one lost on the way. The car must
// keep up with the states and move on every frame, not wait for a pause
// between states that never comes.
TEST(RaceReplica, KeepsOtherCarsUpWithAStateEveryFrame) {
    ReplicaFixture f;
    SteadyClock::time_point t = SteadyClock::now();
    constexpr float step = 0.2f;
    float largest_step = 0.0f;
    float largest_lag = 0.0f;
    glm::vec2 last{0.0f, 0.0f};
    for (int frame = 0; frame < 120; ++frame) {
        const float x = step * static_cast<float>(frame);
        if (frame % 20 != 10) {
            f.receive({f.state_of(PlayerId(2), {x, 0.0f})}, 0, t);
        } else {
            f.micros += 16'667;  // a state the host sent that never came
        }
        f.replica.reconcile(f.local.world, f.own, f.others, 1.0f / 60.0f, t + std::chrono::microseconds(500));
        const glm::vec2 now = f.other_pos();
        if (frame > 0) {
            largest_step = std::max(largest_step, glm::length(now - last));
            largest_lag = std::max(largest_lag, x - now.x);
        }
        last = now;
        t += std::chrono::microseconds(16'667);
    }
    // One state's move a frame, two after a lost one; a state or two behind.
    EXPECT_LE(largest_step, 2.0f * step + 1e-4f);
    EXPECT_LE(largest_lag, 2.0f * step + 1e-4f);
}

TEST(RaceReplica, IgnoresStatesOfAnotherRaceAndOlderStates) {
    ReplicaFixture f;
    RaceState state;
    state.race = 1;
    state.sequence = 10;
    EXPECT_TRUE(f.replica.receive(state, SteadyClock::now()));
    state.sequence = 9;
    EXPECT_FALSE(f.replica.receive(state, SteadyClock::now()));
    state.sequence = 11;
    state.race = 0;
    EXPECT_FALSE(f.replica.receive(state, SteadyClock::now()));
    EXPECT_EQ(f.replica.newest()->sequence, 10u);
}

TEST(RaceReplica, TakesTheWinnerFromTheHostAndNeverDecidesOne) {
    ReplicaFixture f;
    // The local guess has the own car finish first; the host says player 2 won.
    f.local.world.player(PlayerId(1)).vehicle.laps = laps_to_win;
    f.local.world.update(0.0f);
    EXPECT_FALSE(f.local.world.is_game_over().has_ended());
    RaceState state;
    state.race = 1;
    state.sequence = 1;
    state.game_over.winner = PlayerId(2);
    f.replica.receive(state, SteadyClock::now());
    f.replica.reconcile(f.local.world, f.own, f.others, 0.016f, SteadyClock::now());
    EXPECT_EQ(f.local.world.is_game_over().winner, PlayerId(2));
}

}  // namespace
}  // namespace kartovo::net
