// A host and machines that join it, in one process over real ENet on loopback.

#include "src/net/race_guest.hpp"
#include "src/net/race_host.hpp"

#include "src/logic/preset_worlds.hpp"
#include "tests/net/race_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kartovo::net {
namespace {

using test_support::LoopbackRace;
using test_support::steering_script;

// The largest distance between a car on the host and the same car on a joined
// machine once the host's state has arrived and settled (loopback: a state
// every frame, a millisecond on the way).
constexpr float settled_tolerance = 0.25f;

TEST(RaceSession, JoinedMachinesFollowTheHostsRaceAndPredictTheirOwnCars) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& a = race.join();
    LoopbackRace::Guest& b = race.join();
    EXPECT_EQ(a.guest.track(), race.host_world->get_track());

    // Scripted driving: both machines steer and accelerate, differently.
    float max_own_gap = 0.0f;
    for (int frame = 0; frame < 300; ++frame) {
        race.round([&](const World&, PlayerId id) { return steering_script(frame, id); });
        // The own car answers at once here and is glided to the host's path:
        // it stays close to the host's car whenever both are on the track (a
        // fall and respawn may come a frame apart on the two machines).
        for (LoopbackRace::Guest* guest : {&a, &b}) {
            const PlayerId own = guest->shown.front();
            if (race.on_track(*guest, own)) {
                max_own_gap = std::max(max_own_gap, race.gap(*guest, own));
            }
        }
    }
    EXPECT_LT(max_own_gap, 0.5f);
    ASSERT_EQ(race.host.remote_players().size(), 2u);

    // Everyone lets go; after the states have settled all worlds agree.
    for (int frame = 0; frame < 90; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{0.0f, 1.0f, 0.0f, 0.0f}; });
    }
    for (const LoopbackRace::Guest* guest : {&a, &b}) {
        for (const PlayerId id : race.racers()) {
            EXPECT_LT(race.gap(*guest, id), settled_tolerance) << "player " << id.idx();
        }
    }
    // Each machine shows the others' cars, and its own with a view.
    EXPECT_EQ(a.guest.others().size(), 2u);  // the host's player and b's
    EXPECT_EQ(b.guest.others().size(), 2u);
    EXPECT_NE(a.shown.front(), b.shown.front());

    const std::string host_lines = race.host_out.str();
    for (const LoopbackRace::Guest* guest : {&a, &b}) {
        EXPECT_NE(host_lines.find("Player #" + std::to_string(guest->shown.front().idx()) + " joined from 127.0.0.1:"),
                  std::string::npos)
            << host_lines;
    }
}

TEST(RaceSession, LapsAndTheWinnerAreAnnouncedOnEveryMachineNamingTheSamePlayers) {
    // A track of two short segments: laps come quickly.
    LoopbackRace race(test_support::short_loop());
    LoopbackRace::Guest& a = race.join();
    // Computer drivers at the wheel of the host's player and the joined one's.
    test_support::Drivers host_drivers;
    test_support::Drivers guest_drivers;
    for (int frame = 0; frame < 60 * 120 && !race.host_world->is_game_over().has_ended(); ++frame) {
        race.round(std::ref(guest_drivers), std::ref(host_drivers));
    }
    ASSERT_TRUE(race.host_world->is_game_over().has_ended());
    for (int frame = 0; frame < 30; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
    }
    const auto winner = race.host_world->is_game_over().winner;
    const std::string winner_line = "Player #" + std::to_string(winner->idx()) + " has won the game!\n";
    EXPECT_NE(race.host_out.str().find(winner_line), std::string::npos);
    EXPECT_NE(a.out.str().find(winner_line), std::string::npos) << a.out.str();
    EXPECT_EQ(a.world->is_game_over(), race.host_world->is_game_over());
    // The same lap lines, in the same order, on both machines.
    EXPECT_EQ(test_support::lap_lines(a.out.str()), test_support::lap_lines(race.host_out.str()));
    EXPECT_FALSE(test_support::lap_lines(a.out.str()).empty());
}

TEST(RaceSession, AMachineThatLeavesIsNoLongerDrivenOrShown) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& a = race.join();
    LoopbackRace::Guest& b = race.join();
    for (int frame = 0; frame < 30; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{1.0f, 0.0f, 0.0f, 0.0f}; });
    }
    const PlayerId gone = b.shown.front();
    ASSERT_EQ(race.host.remote_players().size(), 2u);
    race.leave(b);
    for (int frame = 0; frame < 20; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{1.0f, 0.0f, 0.0f, 0.0f}; });
    }
    EXPECT_EQ(race.host.remote_players(), std::vector<PlayerId>{a.shown.front()});
    EXPECT_NE(race.host_out.str().find("Player #" + std::to_string(gone.idx()) + " left\n"), std::string::npos);
    // Nobody drives it on: its inputs are released.
    EXPECT_EQ(race.host_world->players().at(gone).input, (PlayerInput{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(std::ranges::count(a.guest.others(), gone), 0);
    EXPECT_EQ(race.ids.taken().count(gone), 0u);
}

TEST(RaceSession, ALateJoinerStartsAsALatePlayerAndIsShownEverywhere) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& a = race.join();
    for (int frame = 0; frame < 120; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{1.0f, 0.0f, 0.0f, 0.0f}; });
    }
    LoopbackRace::Guest& late = race.join();
    race.round([](const World&, PlayerId) { return PlayerInput{}; });
    race.round([](const World&, PlayerId) { return PlayerInput{}; });
    const PlayerId id = late.shown.front();
    // Placed where players who join a running race start: the first segment's centre.
    const TrackSegment& first = race.host_world->get_track().segments.front();
    EXPECT_LT(glm::length(race.host_world->players().at(id).vehicle.pos - first.centre()), 0.5f);
    for (int frame = 0; frame < 10; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
    }
    EXPECT_EQ(std::ranges::count(a.guest.others(), id), 1);
    EXPECT_LT(race.gap(a, id), settled_tolerance);
    EXPECT_LT(race.gap(late, a.shown.front()), 1.0f);
}

TEST(RaceSession, ARestartOnTheHostStartsTheNextRaceEverywhere) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& a = race.join();
    LoopbackRace::Guest& b = race.join();
    for (int frame = 0; frame < 60; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{1.0f, 0.0f, 0.0f, 0.3f}; });
    }
    const std::uint32_t before = a.guest.race();
    race.restart(RaceTrack::new_example(2).value());
    for (int frame = 0; frame < 5; ++frame) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
    }
    for (const LoopbackRace::Guest* guest : {&a, &b}) {
        EXPECT_EQ(guest->guest.race(), before + 1);
        EXPECT_EQ(guest->world->get_track(), race.host_world->get_track());
        for (const PlayerId id : race.racers()) {
            EXPECT_LT(race.gap(*guest, id), settled_tolerance) << "player " << id.idx();
            EXPECT_EQ(guest->world->players().at(id).vehicle.laps, 0u);
        }
    }
}

TEST(RaceSession, AHostOfAnotherProtocolVersionIsRefusedWithBothVersionsNamed) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    Transport stranger = race.connect_raw();
    stranger.send(stranger.server(), encode(Hello{.protocol_version = 99, .player_count = 1}).value(),
                  Channel::reliable);
    stranger.flush();
    std::optional<Refused> refused;
    for (int k = 0; k < 200 && !refused; ++k) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
        while (std::optional<NetEvent> next = stranger.poll()) {
            if (const auto* received = std::get_if<event::Received>(&*next)) {
                if (auto message = decode(received->packet.bytes())) {
                    if (const auto* r = std::get_if<Refused>(&*message)) {
                        refused = *r;
                    }
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, (std::variant<VersionMismatch, RaceFull>(VersionMismatch{protocol_version, 99})));
    EXPECT_NE(race.host_out.str().find("Refused a machine at 127.0.0.1:"), std::string::npos);
    EXPECT_NE(race.host_out.str().find("version 99 of the race protocol, this host version " +
                                       std::to_string(protocol_version)),
              std::string::npos);
    EXPECT_EQ(race.host.drops().refused, 1u);
}

TEST(RaceSession, AMachineDrivesOnlyItsOwnPlayers) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    LoopbackRace::Guest& a = race.join();
    race.round([](const World&, PlayerId) { return PlayerInput{}; });
    // A hand-made connection that says hello and then sends inputs for the
    // host's own player 0 and for a's player.
    Transport intruder = race.connect_raw();
    intruder.send(intruder.server(), encode(Hello{}).value(), Channel::reliable);
    intruder.flush();
    for (int k = 0; k < 20; ++k) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
        while (intruder.poll()) {
        }
    }
    for (const PlayerId victim : {PlayerId(0), a.shown.front()}) {
        const Inputs hijack{.sequence = 100u + victim.number(),
                            .players = {{victim, PlayerInput{1.0f, 0.0f, 1.0f, 0.0f}}}};
        intruder.send(intruder.server(), encode(hijack).value(), Channel::unreliable_sequenced);
    }
    intruder.flush();
    for (int k = 0; k < 20; ++k) {
        race.round([](const World&, PlayerId) { return PlayerInput{}; });
        while (intruder.poll()) {
        }
    }
    EXPECT_EQ(race.host_world->players().at(PlayerId(0)).input, (PlayerInput{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(race.host_world->players().at(a.shown.front()).input, (PlayerInput{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_GE(race.host.drops().foreign_players, 1u);
}

}  // namespace
}  // namespace kartovo::net

namespace kartovo::net {
namespace {

// A host that answers every hello with `answer`.
std::expected<RaceGuest, NetError> join_a_host_answering(const Message& answer) {
    Transport host = Transport::listen(0, 4).value();
    std::atomic<bool> done = false;
    std::thread host_side([&] {
        while (!done) {
            if (std::optional<NetEvent> next = host.poll(std::chrono::milliseconds(1))) {
                if (const auto* received = std::get_if<event::Received>(&*next)) {
                    host.send(received->peer, encode_unchecked(answer), Channel::reliable);
                    host.flush();
                }
            }
        }
    });
    std::expected<RaceGuest, NetError> guest =
        RaceGuest::join({"127.0.0.1", host.port()}, std::chrono::milliseconds(3000));
    done = true;
    host_side.join();
    return guest;
}

TEST(RaceGuestJoin, ARefusalIsTheErrorInWords) {
    struct Case {
        Message answer;
        std::string error;
    };
    const Case cases[] = {
        {Refused{.protocol_version = 7, .reason = VersionMismatch{7, protocol_version}},
         "the host runs version 7 of the race protocol, this game version " + std::to_string(protocol_version)},
        {Refused{.reason = RaceFull{0}}, "the race is full"},
        // A welcome that breaks the protocol (no player given) is not taken.
        {Welcome{.race = 1, .players = {}, .track = PresetMap{0}}, "no welcome within 3000 ms"},
    };
    for (const Case& c : cases) {
        const std::expected<RaceGuest, NetError> guest = join_a_host_answering(c.answer);
        ASSERT_FALSE(guest.has_value());
        EXPECT_EQ(guest.error().what, c.error);
    }
}

TEST(RaceGuestJoin, NobodyAtTheAddressEndsWithinTheTimeOut) {
    // A port nobody listens on: bound here, never serviced.
    Transport silent = Transport::listen(0, 1).value();
    const auto start = std::chrono::steady_clock::now();
    const std::expected<RaceGuest, NetError> guest =
        RaceGuest::join({"127.0.0.1", silent.port()}, std::chrono::milliseconds(500));
    ASSERT_FALSE(guest.has_value());
    EXPECT_EQ(guest.error().what, "no answer within 500 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kartovo::net
