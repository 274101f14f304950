#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec2.hpp>

#include "src/logic/track.hpp"
#include "src/logic/world.hpp"

namespace kartovo {

// How one computer driver differs from the others: no two drive as one car.
struct DriverStyle {
    // Where across the track it holds its line: 0 the reference edge, 1 the
    // offset edge.
    float line = 0.5f;
    // Fraction of the speed the track allows that it aims for.
    float pace = 1.0f;
    // Multiplies how far ahead it aims its steering.
    float look_ahead = 1.0f;

    friend bool operator==(const DriverStyle&, const DriverStyle&) = default;
};

// The style of the driver with index `index` (0 for the first of a run): the
// same index always drives the same way, so a race can be replayed, and
// neighbouring indices differ in line, pace and look-ahead.
DriverStyle driver_style(std::uint32_t index);

// Where a car is along the driver's line: the line runs in two stretches per
// segment (into its middle, and out of it); `stretch` 2k and 2k + 1 belong to
// segment k, and `along` is the fraction of the stretch behind the car.
struct TrackPlace {
    std::size_t stretch = 0;
    float along = 0.0f;

    friend bool operator==(const TrackPlace&, const TrackPlace&) = default;
};

// A driver of the machine: reads its car and the track and answers with the
// four inputs a human would give (accelerate, brake, turn left, turn right,
// analog). Keeps only where it believes its car is along the track, so a
// step costs no allocation and a few segments' worth of arithmetic.
class ComputerDriver {
public:
    ComputerDriver(PlayerId id, DriverStyle style) : id_(id), style_(style) {}

    // The inputs for `vehicle` on `track` now. Follows the track's segments
    // in driving order towards a point ahead on its line, slows before turns
    // it could not take at speed, and never asks for less than a crawl, so
    // it never stops for good (also after a fall and respawn).
    PlayerInput drive(const RaceTrack& track, const PlayerVehicle& vehicle);

    PlayerId id() const { return id_; }
    const DriverStyle& style() const { return style_; }
    // Where the driver last found its car.
    TrackPlace place() const { return place_; }

private:
    // Finds the car along the track near where it was last, or anywhere when
    // it is far from there (a respawn, a new race).
    TrackPlace locate(const RaceTrack& track, glm::vec2 pos);

    PlayerId id_;
    DriverStyle style_;
    TrackPlace place_;
    bool placed_ = false;
    bool was_falling_ = false;
    // Multiplies the speeds the driver aims for: lowered by each fall.
    float caution_ = 1.0f;
};

// The computer drivers of a run: each drives its own player of the world
// through that player's input slots, like a human's controls would.
class ComputerDrivers {
public:
    // One driver per id, the first with style 0.
    static ComputerDrivers create(std::span<const PlayerId> ids);

    // Writes every driver's inputs into the world (creating its player as a
    // late joiner if the world lacks it). Once per pass, before the world
    // advances. Allocates nothing once the world has every driver's player.
    void drive(World& world);
    // Forgets where the cars were: for a new race on a new track.
    void restart();

    std::span<const ComputerDriver> drivers() const { return drivers_; }
    // The ids of the drivers' players, in the order given to `create`.
    const std::vector<PlayerId>& ids() const { return ids_; }

private:
    std::vector<ComputerDriver> drivers_;
    std::vector<PlayerId> ids_;
};

}  // namespace kartovo
