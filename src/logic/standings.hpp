#pragma once

// Where each player stands in a race, as plain data read from the world: the
// order of places, the lap being driven, the lap times, and the text of a time.
// Nothing here changes the world; the heads-up display reads it every frame.

#include "src/logic/world.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kartovo {

// How far one player has come, as the order of places compares it.
struct RaceProgress {
    PlayerId id;
    // When the player completed its last lap of the race; none while it races.
    std::optional<LapClock::time_point> finished;
    // Completed laps now (a backwards crossing of the line takes one away).
    std::uint32_t laps = 0;
    // The segment the vehicle was last found on, and how far along it.
    std::size_t segment = 0;
    float along = 0.0f;

    friend bool operator==(const RaceProgress&, const RaceProgress&) = default;
};

// Whether `a` is ahead of `b`: a player who finished is ahead of one who has not,
// and of one who finished later; of two racing, the one with more laps, then
// on a later segment, then further along it. Equal progress goes to the lower
// id, so that two level cars never swap places from frame to frame.
bool is_ahead(const RaceProgress& a, const RaceProgress& b);

// Sorts `players` into the order of places, first place first.
void order_places(std::span<RaceProgress> players);

// The progress of `player` (number `id`) on `track`. A player has finished once
// it has ever completed `laps_to_win` laps, whatever it drove afterwards: the
// instant is when it completed the last of them.
RaceProgress race_progress(PlayerId id, const Player& player, const RaceTrack& track);

// The distance of `pos` along `segment`'s direction from its start.
float distance_along(const TrackSegment& segment, glm::vec2 pos);

// What the display shows of one player.
struct Standing {
    PlayerId id;
    // 1 for the leader.
    std::uint32_t place = 0;
    // The lap being driven, 1 to `laps_to_win`; `laps_to_win` once finished.
    std::uint32_t lap = 1;
    bool finished = false;
    // The running lap's time; once finished, the time of the whole race (its
    // laps added up).
    std::chrono::nanoseconds time{0};
    // The fastest completed lap of the race, if any.
    std::optional<std::chrono::nanoseconds> best_lap;

    friend bool operator==(const Standing&, const Standing&) = default;
};

// The standing of every player of a world, kept from frame to frame so that
// reading it again allocates nothing (unless players joined).
class Standings {
public:
    // Reads `world` at instant `now` of its lap clock. Players keep the world's
    // ascending id order in `players()`; `in_place_order()` lists them by place.
    void update(const World& world, LapClock::time_point now);

    std::span<const Standing> players() const { return standings_; }
    std::span<const Standing> in_place_order() const { return by_place_; }
    // The standing of `id`, or null for a player the world did not have.
    const Standing* find(PlayerId id) const;

private:
    std::vector<RaceProgress> progress_;
    std::vector<Standing> standings_;
    std::vector<Standing> by_place_;
};

// A time as "m:ss.t": minutes without leading zeros, seconds in two digits and
// tenths, each cut off, not rounded, so that a running clock never shows a tenth
// before it has passed. From 100 minutes on it stays at "99:59.9"; a negative
// time shows as "0:00.0".
struct TimeText {
    std::array<char, 8> chars{};
    std::size_t size = 0;

    std::string_view view() const { return {chars.data(), size}; }
};
TimeText format_lap_time(std::chrono::nanoseconds time);

// "1St", "2nd", "3rd", "4th", … "11th", "12th", "13th", "21St": the ordinal of
// `place`, with the suffix in the letters the display can draw. Places from 100
// on show their last two digits.
struct PlaceText {
    std::array<char, 4> chars{};
    std::size_t size = 0;
    // The digits, before the suffix.
    std::size_t digits = 0;

    std::string_view view() const { return {chars.data(), size}; }
};
PlaceText format_place(std::uint32_t place);

}  // namespace kartovo
