/*
 * Checks how cars are ranked, how lap times are kept and how both are written as text. The ranking
 * is first tested on plain RaceProgress rows, without a world. After that, Race drives a real
 * World by moving cars from segment to segment and setting the clock by hand, so that no test
 * waits for real time; standing() then brings the Standings up to date and reads one player's
 * entry. The last tests cover the formatting of times and places.
 */
#include "src/logic/standings.hpp"

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kartovo {
namespace {

using namespace std::chrono_literals;

constexpr PlayerId p0{0};
constexpr PlayerId p1{1};
constexpr PlayerId p2{2};
constexpr PlayerId p3{3};

std::vector<std::uint16_t> ids_in(const std::vector<RaceProgress>& order) {
    std::vector<std::uint16_t> ids;
    for (const RaceProgress& p : order) {
        ids.push_back(p.id.number());
    }
    return ids;
}

RaceProgress racing(PlayerId id, std::uint32_t laps, std::size_t segment, float along) {
    return RaceProgress{.id = id, .finished = std::nullopt, .laps = laps, .segment = segment, .along = along};
}

// The instant counts from the clock's epoch. laps_now may differ from laps_to_win because a
// finished car can drive on or lose a lap; the ranking must ignore it, so 80 s with 2 laps beats
// 85 s with 5.
RaceProgress finished_at(PlayerId id, std::chrono::seconds instant, std::uint32_t laps_now = laps_to_win) {
    return RaceProgress{.id = id, .finished = LapClock::time_point(instant), .laps = laps_now, .segment = 0, .along = 0};
}

TEST(PlacesTest, OrderByLapsThenSegmentThenDistanceThenId) {
    struct Row {
        std::string label;
        std::vector<RaceProgress> players;
        std::vector<std::uint16_t> order;
    };
    const std::vector<Row> rows = {
        {"more laps first, wherever the others are",
         {racing(p0, 0, 4, 9.0f), racing(p1, 1, 0, 0.5f), racing(p2, 2, 0, 0.1f)},
         {2, 1, 0}},
        {"same laps: the later segment",
         {racing(p0, 1, 1, 9.0f), racing(p1, 1, 3, 0.0f), racing(p2, 1, 2, 5.0f)},
         {1, 2, 0}},
        {"same segment: further along it",
         {racing(p0, 1, 2, 3.0f), racing(p1, 1, 2, 7.5f), racing(p2, 1, 2, 7.25f)},
         {1, 2, 0}},
        {"two cars exactly level: the lower id, in either order given",
         {racing(p3, 1, 2, 4.0f), racing(p1, 1, 2, 4.0f)},
         {1, 3}},
        {"a lap taken away by a backwards crossing puts the car behind those on the lap it lost",
         // p1 crossed back from segment 0 to segment 4: 1 lap, segment 4; p0 is on lap 2's start.
         {racing(p1, 1, 4, 9.0f), racing(p0, 2, 0, 0.0f), racing(p2, 1, 3, 2.0f)},
         {0, 1, 2}},
        {"a late joiner on segment 0 without a lap is behind everyone who has one",
         {racing(p3, 0, 0, 15.0f), racing(p0, 1, 0, 1.0f), racing(p1, 0, 2, 1.0f)},
         {0, 1, 3}},
        {"finished players lead, in the order they finished, even if others drove on",
         {racing(p0, 2, 4, 9.0f), finished_at(p1, 90s), finished_at(p2, 80s, 2), finished_at(p3, 85s, 5)},
         {2, 3, 1, 0}},
        {"finished at the same instant: the lower id, as the world picks the winner",
         {finished_at(p2, 60s), finished_at(p1, 60s)},
         {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<RaceProgress> players = row.players;
        order_places(players);
        EXPECT_EQ(ids_in(players), row.order);
        // The order is total: whichever way the list came, the same places.
        std::vector<RaceProgress> reversed(row.players.rbegin(), row.players.rend());
        order_places(reversed);
        EXPECT_EQ(ids_in(reversed), row.order);
    }
}

TEST(PlacesTest, DistanceIsMeasuredAlongTheSegmentsDirection) {
    const TrackSegment segment{.start = {10.0f, 0.0f}, .dir = {0.0f, 20.0f}, .width = 8.0f};
    EXPECT_FLOAT_EQ(distance_along(segment, {10.0f, 0.0f}), 0.0f);
    EXPECT_FLOAT_EQ(distance_along(segment, {14.0f, 5.0f}), 5.0f);  // across does not count
    EXPECT_FLOAT_EQ(distance_along(segment, {10.0f, 20.0f}), 20.0f);
    // A NaN would fail this comparison, so a default segment has to give a plain 0.
    EXPECT_FLOAT_EQ(distance_along(TrackSegment{}, {3.0f, 4.0f}), 0.0f);
}

// A race on map 0 (five segments) whose lap clock the test moves.
struct Race {
    explicit Race(std::vector<PlayerId> ids)
        : world(World::create(RaceTrack::new_example(0).value(), ids, out, [this] { return now; })) {}
    // The clock given to world captures this, so a copy would go on reading the time of the Race
    // it came from.
    Race(const Race&) = delete;

    PlayerVehicle& vehicle(PlayerId id) { return world.player(id).vehicle; }
    // The zero velocity and zero time step keep the cars where they are put, while the update lets
    // the world notice their new segments.
    void teleport(std::vector<PlayerId> ids, std::size_t i) {
        for (const PlayerId id : ids) {
            vehicle(id).pos = world.get_track().segments.at(i).centre();
            vehicle(id).vel = {0.0f, 0.0f};
        }
        world.update(0.0f);
    }
    // Visits the segments in order, because a jump from 0 straight to 4 counts as a backwards
    // crossing. The clock moves just before the return to segment 0, so the crossing is timed at
    // the new instant. Time that passed since the last crossing counts too: 4 s of waiting and
    // took = 30 s make a 34 s lap.
    void lap(std::vector<PlayerId> ids, std::chrono::seconds took) {
        for (const std::size_t i : {1, 2, 3, 4}) {
            teleport(ids, i);
        }
        now += took;
        teleport(ids, 0);
    }
    // Expects id to be in the race. The reference points into standings, which the next call
    // updates again, so copy the entry to compare it later.
    const Standing& standing(PlayerId id) {
        standings.update(world, now);
        return *standings.find(id);
    }

    // The order of these members matters: world is constructed with out and with a clock that
    // reads now, so both must be declared before it.
    std::ostringstream out;
    LapClock::time_point now{};
    World world;
    Standings standings;
};

TEST(StandingsTest, LapsTimesAndPlacesFollowTheRace) {
    Race race({p0, p1});
    race.now += 4s;
    Standing s0 = race.standing(p0);
    EXPECT_EQ(s0.lap, 1u);
    EXPECT_FALSE(s0.finished);
    EXPECT_EQ(s0.time, 4s);
    EXPECT_EQ(s0.best_lap, std::nullopt);
    // Level on the start line: the lower id leads.
    EXPECT_EQ(s0.place, 1u);
    EXPECT_EQ(race.standing(p1).place, 2u);

    race.lap({p0}, 30s);
    race.now += 2s;
    s0 = race.standing(p0);
    EXPECT_EQ(s0.lap, 2u);
    EXPECT_EQ(s0.time, 2s);
    EXPECT_EQ(s0.best_lap, 34s);
    EXPECT_EQ(s0.place, 1u);

    race.lap({p1}, 1s);  // p1 drove its lap in 37 s and now leads p0 on lap 2
    race.teleport({p1}, 1);
    EXPECT_EQ(race.standing(p1).place, 1u);
    EXPECT_EQ(race.standing(p0).place, 2u);
    EXPECT_EQ(race.standing(p1).best_lap, 37s);
}

TEST(StandingsTest, ABackwardsCrossingTakesAPlaceAwayAndALateJoinerStartsLast) {
    Race race({p0, p1});
    race.lap({p0, p1}, 20s);
    race.teleport({p0}, 1);
    race.teleport({p1}, 4);  // backwards over the line: a lap taken away
    ASSERT_EQ(race.vehicle(p1).laps, 0u);
    EXPECT_EQ(race.standing(p0).place, 1u);
    const Standing back = race.standing(p1);
    EXPECT_EQ(back.place, 2u);
    // The lap shown is the one being driven, completed laps plus one, so 0 laps gives 1.
    EXPECT_EQ(back.lap, 1u);
    EXPECT_EQ(back.best_lap, 20s) << "the lap it drove still counts for the best";

    race.now += 5s;
    // Looking up an unknown id adds the player. The clock has already moved on, so the 0 s below
    // shows that its lap time starts when it joins.
    race.world.player(p2);  // joins at the centre of segment 0 with no lap
    const Standing late = race.standing(p2);
    EXPECT_EQ(late.place, 3u);
    EXPECT_EQ(late.lap, 1u);
    EXPECT_EQ(late.time, 0s);
    ASSERT_EQ(race.standings.in_place_order().size(), 3u);
    EXPECT_EQ(race.standings.in_place_order()[2].id, p2);
}

TEST(StandingsTest, TheWinnerFinishesFirstWithTheRaceTimeAndKeepsItsPlace) {
    Race race({p0, p1});
    race.lap({p0}, 10s);
    race.lap({p0}, 12s);
    race.lap({p0}, 11s);
    ASSERT_EQ(race.world.is_game_over().winner, p0);
    Standing winner = race.standing(p0);
    EXPECT_TRUE(winner.finished);
    EXPECT_EQ(winner.lap, laps_to_win);
    EXPECT_EQ(winner.time, 33s);
    EXPECT_EQ(winner.best_lap, 10s);
    EXPECT_EQ(winner.place, 1u);

    // The winner drives on and even loses a lap backwards; p1 then does more laps.
    race.lap({p0}, 5s);
    race.teleport({p0}, 4);
    // Four laps put p1 ahead of p0 on laps alone. The place still holds, as p0 finished at 33 s
    // and p1 first crosses the line at 58 s.
    for (int k = 0; k < 4; ++k) {
        race.lap({p1}, 20s);
    }
    winner = race.standing(p0);
    EXPECT_EQ(winner.place, 1u);
    EXPECT_EQ(winner.time, 33s);
    EXPECT_EQ(winner.best_lap, 10s) << "laps after the finish are not the race's";
    EXPECT_EQ(race.standing(p1).place, 2u);
    EXPECT_TRUE(race.standing(p1).finished);
}

TEST(TimeTextTest, MinutesSecondsAndTenthsCutOff) {
    struct Row {
        std::chrono::nanoseconds time;
        std::string text;
    };
    // Tenths are cut, not rounded: 9.95 s stays 0:09.9. Negative times show as zero, and times
    // from 100 minutes up stay at 99:59.9.
    const std::vector<Row> rows = {
        {0ns, "0:00.0"},
        {9'950ms, "0:09.9"},
        {59'990ms, "0:59.9"},
        {61s, "1:01.0"},
        {std::chrono::nanoseconds(99'999'999), "0:00.0"},
        {100ms, "0:00.1"},
        {10min, "10:00.0"},
        {10min + 5s + 300ms, "10:05.3"},
        {99min + 59s + 999ms, "99:59.9"},
        {100min, "99:59.9"},
        {5h, "99:59.9"},
        {-3s, "0:00.0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(std::string(format_lap_time(row.time).view()), row.text) << row.time.count() << " ns";
    }
}

TEST(PlaceTextTest, OrdinalsInTheDisplaysLetters) {
    const std::vector<std::pair<std::uint32_t, std::string>> rows = {
        {1, "1St"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {9, "9th"}, {10, "10th"}, {11, "11th"},
        {12, "12th"}, {13, "13th"}, {21, "21St"}, {22, "22nd"}, {23, "23rd"}, {111, "11th"},
    };
    for (const auto& [place, text] : rows) {
        const PlaceText formatted = format_place(place);
        EXPECT_EQ(std::string(formatted.view()), text) << place;
        // The suffix is two letters, so 10th has 4 - 2 = 2 digits.
        EXPECT_EQ(formatted.digits, text.size() - 2) << place;
    }
}

}  // namespace
}  // namespace kartovo
