#include "src/bots/computer_driver.hpp"

#include "src/logic/preset_worlds.hpp"
#include "tests/assets/allocation_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kartovo {
namespace {

constexpr float step = 1.0f / 60.0f;

// A race on preset map `map` stepped at a fixed 1/60 s, with its own clock so
// that lap times are simulated seconds.
class Race {
public:
    Race(std::uint64_t map, const std::vector<PlayerId>& players, const std::vector<PlayerId>& computers)
        : world_(World::create(*RaceTrack::new_example(map), players, out_, [this] { return now(); })),
          drivers_(ComputerDrivers::create(computers)) {}

    // One frame: the drivers decide, the world moves.
    void frame() {
        drivers_.drive(world_);
        world_.update(step);
        ++frames_;
    }
    // Frames until `done` holds or `seconds` of race time have passed; whether `done` held.
    template <typename Done>
    bool run_until(float seconds, Done done) {
        while (static_cast<float>(frames_) * step < seconds) {
            if (done()) {
                return true;
            }
            frame();
        }
        return done();
    }

    float seconds() const { return static_cast<float>(frames_) * step; }
    World& world() { return world_; }
    ComputerDrivers& drivers() { return drivers_; }
    const PlayerVehicle& vehicle(PlayerId id) const { return world_.players().at(id).vehicle; }
    std::string messages() const { return out_.str(); }

private:
    LapClock::time_point now() const {
        return LapClock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(frames_) * 1'000'000'000 / 60));
    }

    std::ostringstream out_;
    std::uint64_t frames_ = 0;
    World world_;
    ComputerDrivers drivers_;
};

std::vector<PlayerId> ids_from(std::uint16_t first, std::uint16_t count) {
    std::vector<PlayerId> ids;
    for (std::uint16_t k = 0; k < count; ++k) {
        ids.emplace_back(static_cast<std::uint16_t>(first + k));
    }
    return ids;
}

// Simulated seconds one driver needs for three laps, as measured, and the
// bound a test allows: half as much again, for a change of the driving that
// costs some time without breaking it.
struct MapCase {
    std::uint64_t map;
    float measured_alone;
    float measured_eight;
};
constexpr MapCase map_cases[] = {
    {0, 105.0f, 112.0f},
    {1, 283.0f, 287.0f},
    {2, 178.0f, 188.0f},
    {3, 535.0f, 545.0f},
};
float bound(float measured) { return measured * 1.5f; }

TEST(ComputerDriver, AloneFinishesThreeLapsOnEveryMapAndBeatsAPlayerWhoDoesNothing) {
    for (const MapCase& c : map_cases) {
        SCOPED_TRACE("map " + std::to_string(c.map));
        const PlayerId idle(0);
        const PlayerId computer(1);
        Race race(c.map, {idle, computer}, {computer});
        const bool finished = race.run_until(bound(c.measured_alone), [&] { return race.vehicle(computer).laps >= 3; });
        ASSERT_TRUE(finished) << "laps " << race.vehicle(computer).laps << " after " << race.seconds() << " s";
        EXPECT_EQ(race.world().is_game_over().winner, computer);
        EXPECT_EQ(race.vehicle(idle).laps, 0u);
        // Named like any player by the race's own messages.
        EXPECT_NE(race.messages().find("Player #1 has won the game!"), std::string::npos) << race.messages();
    }
}

TEST(ComputerDriver, EightDriversAllFinishAndDoNotDriveAsOneCar) {
    for (const MapCase& c : map_cases) {
        SCOPED_TRACE("map " + std::to_string(c.map));
        const std::vector<PlayerId> computers = ids_from(1, 8);
        Race race(c.map, computers, computers);
        auto all_past = [&](std::uint32_t laps) {
            return std::ranges::all_of(computers, [&](PlayerId id) { return race.vehicle(id).laps >= laps; });
        };

        ASSERT_TRUE(race.run_until(bound(c.measured_eight), [&] { return all_past(1); }));
        // Once all have a lap behind them, no two are in one place.
        float closest = INFINITY;
        for (std::size_t a = 0; a < computers.size(); ++a) {
            for (std::size_t b = a + 1; b < computers.size(); ++b) {
                const glm::vec2 apart = race.vehicle(computers[a]).pos - race.vehicle(computers[b]).pos;
                closest = std::min(closest, std::hypot(apart.x, apart.y));
            }
        }
        EXPECT_GT(closest, 0.1f);

        ASSERT_TRUE(race.run_until(bound(c.measured_eight), [&] { return all_past(3); }))
            << "after " << race.seconds() << " s";
    }
}

TEST(ComputerDriver, StylesDifferAndStayWithinTheTrack) {
    for (std::uint32_t a = 0; a < 8; ++a) {
        const DriverStyle style = driver_style(a);
        SCOPED_TRACE("driver " + std::to_string(a));
        EXPECT_GE(style.line, 0.3f);
        EXPECT_LE(style.line, 0.7f);
        EXPECT_GE(style.pace, 0.85f);
        EXPECT_LE(style.pace, 1.0f);
        EXPECT_EQ(driver_style(a), style) << "the same index drives the same way";
        for (std::uint32_t b = a + 1; b < 8; ++b) {
            EXPECT_NE(driver_style(b).line, style.line) << "driver " << b;
            EXPECT_NE(driver_style(b).pace, style.pace) << "driver " << b;
        }
    }
}

// Wherever a driver finds its car (a respawn, a spin, a late join), it gets
// going again and completes a lap.
TEST(ComputerDriver, RecoversWhereverItFindsItsCar) {
    struct Case {
        std::string name;
        std::uint64_t map;
        glm::vec2 pos;
        float angle;
        glm::vec2 vel;
    };
    const float pi = std::numbers::pi_v<float>;
    const Case cases[] = {
        {"facing backwards on the start line", 0, {15.0f, 2.0f}, pi, {0.0f, 0.0f}},
        {"sliding sideways at speed", 0, {15.0f, 2.0f}, pi / 2.0f, {12.0f, 0.0f}},
        {"off the track, falling", 0, {15.0f, -6.0f}, 0.0f, {0.0f, -3.0f}},
        {"far along the track, at rest", 1, {60.0f, 45.0f}, 0.0f, {0.0f, 0.0f}},
        // Too slow to jump the gap ahead: it falls, and goes again from the respawn.
        {"at rest ten units before the gap before the line", 3, {0.0f, -20.0f}, pi / 2.0f, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayerId computer(1);
        Race race(c.map, {computer}, {computer});
        PlayerVehicle& vehicle = race.world().player(computer).vehicle;
        vehicle.pos = c.pos;
        vehicle.angle = c.angle;
        vehicle.vel = c.vel;
        // A lap is counted once the car comes round to the first segment.
        const float lap = bound(map_cases[c.map].measured_alone) / 3.0f;
        EXPECT_TRUE(race.run_until(1.5f * lap, [&] { return race.vehicle(computer).laps >= 1; }))
            << "at (" << race.vehicle(computer).pos.x << ", " << race.vehicle(computer).pos.y << ") after "
            << race.seconds() << " s";
    }
}

TEST(ComputerDrivers, WriteOnlyTheirOwnPlayersInputs) {
    const PlayerId human(0);
    const std::vector<PlayerId> computers = {PlayerId(2), PlayerId(5)};
    Race race(0, {human, PlayerId(2), PlayerId(5)}, computers);
    race.world().get_inputs(human) = {0.25f, 0.5f, 0.75f, 1.0f};
    race.drivers().drive(race.world());
    EXPECT_EQ(race.world().players().at(human).input, (PlayerInput{0.25f, 0.5f, 0.75f, 1.0f}));
    for (const PlayerId id : computers) {
        const PlayerInput& input = race.world().players().at(id).input;
        EXPECT_GT(input[input_accelerate], 0.0f) << "a driver on the start line sets off";
        for (const float value : input) {
            EXPECT_GE(value, 0.0f);
            EXPECT_LE(value, 1.0f);
        }
    }
}

TEST(ComputerDrivers, ASteadyFrameAllocatesNothing) {
    const std::vector<PlayerId> computers = ids_from(1, 8);
    Race race(3, computers, computers);
    for (int k = 0; k < 60; ++k) {
        race.frame();
    }
    const test_assets::AllocationCount count;
    for (int k = 0; k < 600; ++k) {
        race.drivers().drive(race.world());
    }
    EXPECT_EQ(count.bytes(), 0u);
}

TEST(ComputerDrivers, ARestartForgetsWhereTheCarsWere) {
    const std::vector<PlayerId> computers = ids_from(1, 2);
    Race race(3, computers, computers);
    race.run_until(20.0f, [] { return false; });
    ASSERT_GT(race.drivers().drivers()[0].place().stretch, 0u);
    race.drivers().restart();
    for (const ComputerDriver& driver : race.drivers().drivers()) {
        EXPECT_EQ(driver.place(), TrackPlace{});
    }
    EXPECT_EQ(race.drivers().ids(), computers);
}

}  // namespace
}  // namespace kartovo
