// Frame pacing and the frame-rate line, on plain values.
#include "src/main/frame_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace kartovo {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The period is a second divided by the limit, cut to whole microseconds: 144 gives 6'944. An
// absent limit counts as 60, while 0 means no limit. Above 1'000'000 the division would come to
// zero microseconds, so those limits give no period either.
TEST(FramePeriod, FromTheFrameLimit) {
    const std::vector<std::pair<std::optional<std::uint32_t>, std::optional<microseconds>>> cases = {
        {std::nullopt, microseconds(16'666)},
        {60, microseconds(16'666)},
        {0, std::nullopt},
        {1, microseconds(1'000'000)},
        {144, microseconds(6'944)},
        {1'000'000, microseconds(1)},
        {1'000'001, std::nullopt},
        {4'294'967'295u, std::nullopt},
    };
    for (const auto& [limit, period] : cases) {
        EXPECT_EQ(frame_period(limit), period) << (limit ? std::to_string(*limit) : "absent");
    }
}

struct SlotCase {
    const char* name;
    // Time from the start of the current slot to the end of the frame's work.
    GameClock::duration elapsed;
    GameClock::duration expected_sleep;
    // The next slot relative to the current one; for an overdue frame, now.
    GameClock::duration expected_next;
    // Counted from the start of the slot, not from the end of its period: a 40 ms frame reports
    // 40'000. Empty for a frame of up to and including two periods.
    std::optional<std::int64_t> expected_overdue;
};

TEST(FrameSlot, SleepsCatchesUpOrStartsOver) {
    const GameClock::duration p = microseconds(16'666);
    const std::vector<SlotCase> cases = {
        {"early frame sleeps out its slot", milliseconds(10), microseconds(6'666), p, std::nullopt},
        {"frame taking exactly its period", p, GameClock::duration::zero(), p, std::nullopt},
        {"20 ms frame catches up without sleeping", milliseconds(20), GameClock::duration::zero(), p, std::nullopt},
        {"frame taking exactly two periods", 2 * p, GameClock::duration::zero(), p, std::nullopt},
        {"40 ms frame is overdue", milliseconds(40), GameClock::duration::zero(), milliseconds(40), 40'000},
        {"overdue rounds down to whole microseconds", std::chrono::nanoseconds(33'333'999),
         GameClock::duration::zero(), std::chrono::nanoseconds(33'333'999), 33'333},
    };
    const GameClock::time_point slot = GameClock::time_point(std::chrono::seconds(100));
    for (const SlotCase& c : cases) {
        // Both times are passed in, so the cases need no real waiting and compare exactly.
        SlotAdvance advance = advance_frame_slot(slot, slot + c.elapsed, p);
        EXPECT_EQ(advance.sleep, c.expected_sleep) << c.name;
        EXPECT_EQ(advance.next_slot, slot + c.expected_next) << c.name;
        EXPECT_EQ(advance.overdue_micros, c.expected_overdue) << c.name;
    }
}

TEST(FrameSlot, SlowFramesAreMadeUpWithoutDrift) {
    // Frames of 20, 10, 10, 10 ms against 16.666 ms slots: the late frame is made
    // up by shorter sleeps, and every slot starts a whole number of periods in.
    const GameClock::duration p = microseconds(16'666);
    const GameClock::time_point origin = GameClock::time_point(std::chrono::seconds(5));
    GameClock::time_point slot = origin;
    GameClock::time_point now = origin;
    std::vector<GameClock::duration> sleeps;
    // In ms from the origin, work ends at 20, 30, 43.332 and 59.998, against slot ends at 16.666,
    // 33.332, 49.998 and 66.664. The first frame doesn't sleep; the second sleeps only the 3.332
    // left, which puts the loop back on the grid.
    for (milliseconds work : {milliseconds(20), milliseconds(10), milliseconds(10), milliseconds(10)}) {
        now += work;
        SlotAdvance advance = advance_frame_slot(slot, now, p);
        ASSERT_FALSE(advance.overdue_micros.has_value());
        sleeps.push_back(advance.sleep);
        now += advance.sleep;
        slot = advance.next_slot;
    }
    EXPECT_EQ(sleeps, (std::vector<GameClock::duration>{GameClock::duration::zero(), microseconds(3'332),
                                                         microseconds(6'666), microseconds(6'666)}));
    EXPECT_EQ(slot, origin + 4 * p);
    EXPECT_EQ(now, slot);
}

TEST(FrameLimiter, WritesTheOverdueLineOnlyForAFrameLateByMoreThanTwoPeriods) {
    std::ostringstream out;
    FrameLimiter unlimited(std::nullopt);
    std::this_thread::sleep_for(milliseconds(2));
    unlimited.end_frame(out);
    EXPECT_EQ(out.str(), "");

    // A 1 µs period: a frame of at least 2 ms is far more than two periods late.
    FrameLimiter limiter(microseconds(1));
    std::this_thread::sleep_for(milliseconds(2));
    limiter.end_frame(out);
    std::smatch match;
    const std::string text = out.str();
    // The whole text has to match, so a second line would fail too. The match points into `text`,
    // which must therefore outlive it.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("Overdue: ([0-9]+)\n"))) << text;
    // Only a lower bound holds, since a sleep may last longer than asked.
    EXPECT_GE(std::stoll(match[1]), 2000);
}

// The limiter reads the clock itself, so the exact slot start is unknown. Measuring the roomy
// cases from `before` and the others from `after` makes each hold wherever the start fell between
// them. Exactly half the period still has room.
TEST(FrameLimiter, HasRoomUpToHalfOfTheSlot) {
    const GameClock::time_point before = GameClock::now();
    FrameLimiter limiter(milliseconds(10));
    const GameClock::time_point after = GameClock::now();
    // The slot starts between `before` and `after`.
    const struct {
        GameClock::time_point now;
        bool room;
    } cases[] = {
        {before, true},
        {before + milliseconds(5), true},
        {after + milliseconds(5) + microseconds(1), false},
        {after + milliseconds(30), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limiter.has_room(c.now), c.room) << (c.now - before).count() << " ns after";
    }
    FrameLimiter unlimited(std::nullopt);
    // Without a period there is no slot to run out of.
    EXPECT_TRUE(unlimited.has_room(after + std::chrono::hours(1)));
}

TEST(FrameLimiter, AnEarlyFramesWaitEndsWhereTheNextSlotStartsALateFrameHasNone) {
    std::ostringstream out;
    // A period long enough that the first frame ends well within it.
    constexpr milliseconds period(100);
    const GameClock::time_point before = GameClock::now();
    FrameLimiter limiter(period);
    const GameClock::time_point after = GameClock::now();
    limiter.end_frame(out);
    ASSERT_TRUE(limiter.wait_end().has_value());
    EXPECT_GE(*limiter.wait_end(), before + period);
    EXPECT_LE(*limiter.wait_end(), after + period);
    EXPECT_GE(GameClock::now(), *limiter.wait_end()) << "the frame waited at least until then";

    // The next frame overruns its slot: it catches up without a wait.
    std::this_thread::sleep_for(period + milliseconds(1));
    // The work must end between one and two periods into the slot: 101 ms leaves almost a period's
    // margin before an overdue line would break the check on `out` below. The earlier frame's wait
    // end must not linger.
    limiter.end_frame(out);
    EXPECT_EQ(limiter.wait_end(), std::nullopt);

    FrameLimiter unlimited(std::nullopt);
    unlimited.end_frame(out);
    EXPECT_EQ(unlimited.wait_end(), std::nullopt);
    EXPECT_EQ(out.str(), "");
}

TEST(FrameRate, PrintsOnTheFirstPassOfEachNewSecond) {
    FrameRateCounter counter;
    for (int i = 0; i < 59; ++i) {
        EXPECT_EQ(counter.pass(0), std::nullopt);
    }
    // The pass that opens the new second is counted too: 59 + 1 over one second. Numbers are
    // right-aligned to four columns, and the carriage return lets each line overwrite the last.
    EXPECT_EQ(counter.pass(1), "\rFPS:   60 ");
    EXPECT_EQ(counter.pass(1), std::nullopt);
    EXPECT_EQ(counter.pass(1), std::nullopt);
    // A pass longer than a second: the count is spread over the seconds passed.
    EXPECT_EQ(counter.pass(4), "\rFPS:    1 ");
    for (int i = 0; i < 12344; ++i) {
        counter.pass(4);
    }
    // 12344 + 1 passes in one second: a five-digit number widens the field and is not cut.
    EXPECT_EQ(counter.pass(5), "\rFPS: 12345 ");
}

}  // namespace
}  // namespace kartovo
