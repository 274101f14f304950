/*
 * Turns the lap records of a world's players into race places, lap numbers and times, and formats
 * times and places as short texts. Standings::update rebuilds its three lists from scratch: it
 * reduces each player to a RaceProgress, sorts those with is_ahead, then writes the places back
 * into the standings and copies them out in place order. Lookups by id therefore reflect the
 * latest update, which must run first.
 */
#include "src/logic/standings.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace kartovo {

namespace {

// Every lap but the last is finished, and each began when the one before it
// ended: the world starts the next lap at the instant it ends the last.
std::chrono::nanoseconds duration_of(const LapTime& lap) {
    const auto* finished = std::get_if<LapFinished>(&lap);
    // A lap still running counts as zero, so it adds nothing to a sum.
    return finished != nullptr ? finished->duration : std::chrono::nanoseconds(0);
}

// Only the last entry is looked at; a vehicle without laps or whose last lap is not running gives
// none.
std::optional<LapClock::time_point> running_since(const PlayerVehicle& vehicle) {
    if (vehicle.lap_times.empty()) {
        return std::nullopt;
    }
    const auto* running = std::get_if<LapRunning>(&vehicle.lap_times.back());
    if (running == nullptr) {
        return std::nullopt;
    }
    return running->since;
}

// The entry after the last race lap is the proof of finishing, since that next lap starts at the
// instant the race lap ends.
bool has_finished(const PlayerVehicle& vehicle) {
    // One entry per lap ever started: a lap taken away and driven again adds none.
    return vehicle.lap_times.size() > laps_to_win;
}

}  // namespace

// Finished players come before unfinished ones, the earlier finish first. Two equal finish
// instants skip the track position and go straight to the id; unfinished players compare laps,
// then segment, then distance along it.
bool is_ahead(const RaceProgress& a, const RaceProgress& b) {
    if (a.finished.has_value() != b.finished.has_value()) {
        return a.finished.has_value();
    }
    if (a.finished && *a.finished != *b.finished) {
        return *a.finished < *b.finished;
    }
    if (!a.finished) {
        if (a.laps != b.laps) {
            return a.laps > b.laps;
        }
        if (a.segment != b.segment) {
            return a.segment > b.segment;
        }
        if (a.along != b.along) {
            return a.along > b.along;
        }
    }
    return a.id < b.id;
}

void order_places(std::span<RaceProgress> players) {
    // The order is total (ties go by id), so a plain sort is stable enough.
    std::sort(players.begin(), players.end(), is_ahead);
}

// Projects the position onto the segment's direction: for a segment from (0, 0) with dir (30, 0),
// the point (12, 3) gives 360 / 30 = 12. The result is negative before the start and may exceed
// the length beyond the end.
float distance_along(const TrackSegment& segment, glm::vec2 pos) {
    const float length = std::sqrt(segment.dir.x * segment.dir.x + segment.dir.y * segment.dir.y);
    // Written as a negation so that a NaN length is caught too. Dividing by zero would yield NaN,
    // which has no order and would break the sort's comparison.
    if (!(length > 0.0f)) {
        return 0.0f;
    }
    const glm::vec2 r = pos - segment.start;
    return (r.x * segment.dir.x + r.y * segment.dir.y) / length;
}

RaceProgress race_progress(PlayerId id, const Player& player, const RaceTrack& track) {
    const PlayerVehicle& v = player.vehicle;
    RaceProgress progress{.id = id, .finished = std::nullopt, .laps = v.laps, .segment = v.segment, .along = 0.0f};
    // A segment index beyond the track, as with an empty track, leaves the distance at 0.
    if (v.segment < track.segments.size()) {
        progress.along = distance_along(track.segments[v.segment], v.pos);
    }
    if (has_finished(v)) {
        if (const auto since = running_since(v)) {
            // Back from the lap being driven over the laps completed after the race.
            LapClock::time_point instant = *since;
            // Stops before the last entry, the running lap. Right after the finish nothing is
            // subtracted; with two more laps completed, both durations are taken off, so the
            // finish instant stays the same however long the player drives on.
            for (std::size_t k = laps_to_win; k + 1 < v.lap_times.size(); ++k) {
                instant -= duration_of(v.lap_times[k]);
            }
            progress.finished = instant;
        }
    }
    return progress;
}

void Standings::update(const World& world, LapClock::time_point now) {
    const auto& players = world.players();
    progress_.clear();
    standings_.clear();
    for (const auto& [id, player] : players) {
        progress_.push_back(race_progress(id, player, world.get_track()));
        const PlayerVehicle& v = player.vehicle;
        Standing standing{.id = id, .best_lap = std::nullopt};
        standing.finished = has_finished(v);
        // Completed laps plus one is the lap being driven, so a player with none completed is on
        // lap 1; the cap keeps the number within the race.
        standing.lap = standing.finished ? laps_to_win : std::min(v.laps + 1, laps_to_win);
        // Laps driven after the race do not count towards the best lap.
        const std::size_t race_laps = std::min<std::size_t>(v.lap_times.size(), laps_to_win);
        for (std::size_t k = 0; k < race_laps; ++k) {
            if (const auto* lap = std::get_if<LapFinished>(&v.lap_times[k])) {
                if (!standing.best_lap || lap->duration < *standing.best_lap) {
                    standing.best_lap = lap->duration;
                }
            }
        }
        if (standing.finished) {
            // A finished player has more than laps_to_win entries, so these indices exist. The sum
            // is the total race time and no longer depends on `now`.
            for (std::size_t k = 0; k < laps_to_win; ++k) {
                standing.time += duration_of(v.lap_times[k]);
            }
        } else if (const auto since = running_since(v)) {
            // Before the finish the time is that of the current lap only, held at zero if `now`
            // lies before its start.
            standing.time = std::max(std::chrono::nanoseconds(0), now - *since);
        }
        standings_.push_back(standing);
    }
    order_places(progress_);
    by_place_.clear();
    for (std::size_t k = 0; k < progress_.size(); ++k) {
        // Both lists are short (the players of one race): a scan beats a map,
        // and needs no room of its own.
        const auto found = std::ranges::find(standings_, progress_[k].id, &Standing::id);
        // The search cannot fail: the loop above added one entry to both lists for each player.
        found->place = static_cast<std::uint32_t>(k + 1);
    }
    // Runs after the places are written, because these are copies and would otherwise lack them.
    for (const RaceProgress& p : progress_) {
        by_place_.push_back(*std::ranges::find(standings_, p.id, &Standing::id));
    }
}

// The pointer leads into the list that update clears and refills, so it must not be kept across an
// update.
const Standing* Standings::find(PlayerId id) const {
    const auto found = std::ranges::find(standings_, id, &Standing::id);
    return found == standings_.end() ? nullptr : &*found;
}

TimeText format_lap_time(std::chrono::nanoseconds time) {
    using namespace std::chrono;
    constexpr auto longest = minutes(99) + seconds(59) + milliseconds(900);
    // Negative times show as 0:00.0 and long ones stop at 99:59.9, which keeps the minutes to two
    // digits.
    const auto clamped = std::clamp(time, nanoseconds(0), duration_cast<nanoseconds>(longest));
    // Cuts off rather than rounds: 83.47 s becomes 834 tenths, then 1 minute, 23 seconds and 4
    // tenths, shown as 1:23.4.
    const auto tenths = duration_cast<duration<std::int64_t, std::deci>>(clamped).count();
    const auto minutes_part = tenths / 600;
    const auto seconds_part = (tenths / 10) % 60;
    const auto tenth = tenths % 10;

    TimeText text;
    const auto put = [&](char c) { text.chars[text.size++] = c; };
    if (minutes_part >= 10) {
        put(static_cast<char>('0' + minutes_part / 10));
    }
    put(static_cast<char>('0' + minutes_part % 10));
    put(':');
    put(static_cast<char>('0' + seconds_part / 10));
    put(static_cast<char>('0' + seconds_part % 10));
    put('.');
    put(static_cast<char>('0' + tenth));
    return text;
}

PlaceText format_place(std::uint32_t place) {
    // Only the last two digits are shown, so the text has at most two: 112 becomes 12th.
    const std::uint32_t shown = place % 100;
    PlaceText text;
    const auto put = [&](char c) { text.chars[text.size++] = c; };
    if (shown >= 10) {
        put(static_cast<char>('0' + shown / 10));
    }
    put(static_cast<char>('0' + shown % 10));
    // Taken before the suffix is added, so it marks where the digits end.
    text.digits = text.size;
    const std::uint32_t tens = shown / 10;
    const std::uint32_t ones = shown % 10;
    const char* suffix = "th";
    // 11, 12 and 13 keep "th" although they end in 1, 2 and 3: 12 gives 12th, but 22 gives 22nd.
    if (tens != 1) {
        if (ones == 1) {
            suffix = "St";
        } else if (ones == 2) {
            suffix = "nd";
        } else if (ones == 3) {
            suffix = "rd";
        }
    }
    put(suffix[0]);
    put(suffix[1]);
    return text;
}

}  // namespace kartovo
