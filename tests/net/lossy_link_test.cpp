// A host and two joined machines racing through a slow, lossy link: every
// datagram 100 ms late each way and 5 % of them lost (lossy_relay.hpp), in a
// network namespace of the test's own (private_network_main.cpp). The same
// race on plain loopback is the comparison.

#include "src/net/race_guest.hpp"
#include "src/net/race_host.hpp"

#include "src/logic/preset_worlds.hpp"
#include "tests/net/lossy_relay.hpp"
#include "tests/net/race_fixture.hpp"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kartovo::net {
namespace {

using test_support::LinkShape;
using test_support::LoopbackRace;
using test_support::LossyRelay;

struct Link {
    std::string name;
    // No shape: the machines talk to the host directly.
    std::optional<LinkShape> shape;
};

void PrintTo(const Link& link, std::ostream* out) { *out << link.name; }

// The largest distance a car that another machine drives may move in one
// frame as a joined machine draws it. Measured over 10 s of racing with
// computer drivers at 60 frames per second, the largest move in a frame of
// another machine's car on a joined machine (the same cars on the host moved
// at most 0.149 in a frame):
//   plain loopback:        0.29 to 0.49
//   100 ms and 5 % loss:   0.40 to 0.59, once 0.85 while the machine was busy
// A state arrives about every frame, so a car drawn between the last two
// states moves one state's way in a frame, two or three around a lost state,
// and the way of every state held up when this process or the relay is
// paused. The bound leaves room for a pause of about 100 ms; a glide that
// fell behind and caught up moved 3.2 to 3.4 here.
constexpr float other_car_jump_bound = 1.2f;

// How far apart a car may be on a joined machine and on the host once every
// car has stopped and the last states have arrived.
constexpr float settled_tolerance = 0.25f;

constexpr float frame_seconds = static_cast<float>(LoopbackRace::step_micros) * 1e-6f;

PlayerInput braking(const World&, PlayerId) { return {0.0f, 1.0f, 0.0f, 0.0f}; }

class RaceThroughLink : public testing::TestWithParam<Link> {};

TEST_P(RaceThroughLink, GoesOnAnswersSteeringAtOnceAndShowsOtherCarsWithoutJumps) {
    LoopbackRace race(RaceTrack::new_example(0).value());
    race.real_time = true;
    std::optional<LossyRelay> relay;
    if (GetParam().shape) {
        relay.emplace(race.host.port(), *GetParam().shape);
    }
    const std::uint16_t port = relay ? relay->port() : race.host.port();
    LoopbackRace::Guest& a = race.join_through(port);
    LoopbackRace::Guest& b = race.join_through(port);
    const std::vector<LoopbackRace::Guest*> guests{&a, &b};

    // The race: computer drivers at every wheel.
    test_support::Drivers drivers;
    test_support::Drivers host_driver;
    struct Seen {
        glm::vec2 pos;
        bool falling;
    };
    // The cars as last drawn, by machine (-1: the host) and player.
    std::map<std::pair<int, PlayerId>, Seen> last;
    float jump = 0.0f;
    float host_move = 0.0f;
    // The largest move since the last frame of a car that neither fell then nor now.
    auto track_move = [&](int machine, PlayerId id, const PlayerVehicle& vehicle, float& largest) {
        const Seen now{vehicle.pos, vehicle.fall_time > 0.0f};
        const auto [before, first] = last.try_emplace({machine, id}, now);
        if (!first && !now.falling && !before->second.falling) {
            largest = std::max(largest, glm::length(now.pos - before->second.pos));
        }
        before->second = now;
    };
    std::map<PlayerId, float> driven;
    std::vector<std::uint32_t> newest(guests.size(), 0);
    constexpr int race_rounds = 600;
    for (int round = 0; round < race_rounds; ++round) {
        race.round(std::ref(drivers), std::ref(host_driver));
        for (std::size_t k = 0; k < guests.size(); ++k) {
            ASSERT_FALSE(guests[k]->lost) << "machine " << k << " lost the host in round " << round;
            for (const PlayerId id : guests[k]->guest.others()) {
                const auto found = guests[k]->world->players().find(id);
                if (found != guests[k]->world->players().end()) {
                    track_move(static_cast<int>(k), id, found->second.vehicle, jump);
                }
            }
        }
        for (const PlayerId id : race.racers()) {
            const PlayerVehicle& vehicle = race.host_world->players().at(id).vehicle;
            const auto before = last.find({-1, id});
            if (before != last.end()) {
                driven[id] += glm::length(vehicle.pos - before->second.pos);
            }
            track_move(-1, id, vehicle, host_move);
        }
        // Every two seconds: every car drove on (at least at the drivers'
        // crawl, 1.6 units in two seconds), and each machine got newer states
        // from the host.
        if (round % 120 == 119) {
            EXPECT_EQ(race.host.remote_players().size(), guests.size()) << "round " << round;
            EXPECT_EQ(driven.size(), guests.size() + 1) << "round " << round;
            for (auto& [id, distance] : driven) {
                EXPECT_GT(distance, 0.5f) << "player " << id.idx() << ", round " << round;
                distance = 0.0f;
            }
            for (std::size_t k = 0; k < guests.size(); ++k) {
                const std::optional<RaceState>& state = guests[k]->guest.replica().newest();
                ASSERT_TRUE(state) << "machine " << k << ", round " << round;
                EXPECT_GT(state->sequence, newest[k]) << "machine " << k << ", round " << round;
                newest[k] = state->sequence;
            }
        }
    }
    std::cout << "[ measured ] " << GetParam().name << ": largest move of another machine's car in a frame "
              << jump << " on a joined machine, " << host_move << " on the host";
    if (relay) {
        std::cout << "; relay forwarded " << relay->forwarded() << ", lost " << relay->lost();
    }
    std::cout << '\n';
    EXPECT_LT(jump, other_car_jump_bound);
    for (const LoopbackRace::Guest* guest : guests) {
        EXPECT_EQ(guest->guest.others().size(), 2u);  // the host's car and the other machine's
    }

    // Everyone stops; once the last states have arrived the machines agree.
    for (int round = 0; round < 180; ++round) {
        race.round(braking, braking);
    }
    for (std::size_t k = 0; k < guests.size(); ++k) {
        for (const PlayerId id : race.racers()) {
            EXPECT_LT(race.gap(*guests[k], id), settled_tolerance) << "machine " << k << ", player " << id.idx();
        }
    }

    // Each machine steers its standing car, one to the left, one to the
    // right: the heading answers in that frame, before the host has even seen
    // the input (and long before a state showing it could come back).
    struct Turn {
        LoopbackRace::Guest* guest;
        std::size_t slot;
        // Which way the heading turns.
        float sign;
    };
    const std::vector<Turn> turns{{&a, input_turn_left, -1.0f}, {&b, input_turn_right, 1.0f}};
    std::map<PlayerId, std::size_t> slot_of;
    std::map<PlayerId, float> heading;
    for (const Turn& turn : turns) {
        const PlayerId own = turn.guest->shown.front();
        slot_of[own] = turn.slot;
        heading[own] = turn.guest->world->players().at(own).vehicle.angle;
    }
    const auto steering = [&](const World&, PlayerId id) {
        PlayerInput input = braking(race.host_world.value(), id);
        if (const auto found = slot_of.find(id); found != slot_of.end()) {
            input[found->second] = 1.0f;
        }
        return input;
    };
    race.round(steering, braking);
    for (const Turn& turn : turns) {
        const PlayerId own = turn.guest->shown.front();
        const float turned = turn.guest->world->players().at(own).vehicle.angle - heading[own];
        EXPECT_NEAR(turned, turn.sign * frame_seconds, 0.05f * frame_seconds) << "player " << own.idx();
        EXPECT_EQ(race.host_world->players().at(own).input[turn.slot], 0.0f) << "player " << own.idx();
    }
    // The turn reaches the host soon after.
    for (int round = 0; round < 60; ++round) {
        race.round(steering, braking);
    }
    for (const Turn& turn : turns) {
        const PlayerId own = turn.guest->shown.front();
        EXPECT_EQ(race.host_world->players().at(own).input[turn.slot], 1.0f) << "player " << own.idx();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RaceThroughLink,
                         testing::Values(Link{"PlainLoopback", std::nullopt},
                                         Link{"DelayAndLoss", LinkShape{.delay = std::chrono::milliseconds(100),
                                                                        .loss = 0.05,
                                                                        .seed = 0x6c6f'7373}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kartovo::net
