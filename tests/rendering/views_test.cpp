// How the window is shared between the views.
#include "src/rendering/views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kartovo {
namespace {

TEST(SplitScreenTest, StripsSideBySideOverTheFullHeight) {
    EXPECT_EQ(split_screen_strip(0, 1), (WindowFraction{0.0f, 0.0f, 1.0f, 1.0f}));
    const std::vector<WindowFraction> three = {split_screen_strip(0, 3), split_screen_strip(1, 3),
                                               split_screen_strip(2, 3)};
    EXPECT_EQ(three[0], (WindowFraction{0.0f, 0.0f, 1.0f / 3.0f, 1.0f}));
    EXPECT_EQ(three[1], (WindowFraction{1.0f / 3.0f, 0.0f, 1.0f / 3.0f, 1.0f}));
    EXPECT_EQ(three[2], (WindowFraction{2.0f / 3.0f, 0.0f, 1.0f / 3.0f, 1.0f}));
    // Each strip starts where the one before it ends, and the last ends at the edge.
    for (const std::uint16_t n : {2, 3, 5, 7, 16}) {
        for (std::uint16_t i = 0; i < n; ++i) {
            const WindowFraction strip = split_screen_strip(i, n);
            // The last strip is compared with the window's edge at 1.0, since asking for strip n
            // of n would end the process instead of returning a neighbour.
            const float end = i + 1 < n ? split_screen_strip(static_cast<std::uint16_t>(i + 1), n).x : 1.0f;
            // A tolerance is needed because thirds, fifths and sevenths are rounded as floats, so
            // x + width can miss the next x by a last digit.
            EXPECT_NEAR(strip.x + strip.width, end, 1e-6f) << i << " of " << n;
        }
    }
}

TEST(SplitScreenDeathTest, AViewBeyondTheSplitIsABrokenContract) {
    // The call runs in a child process, which must exit with code 101 and print the message. Views
    // count from 0, so 3 is the first index that three views do not have.
    EXPECT_EXIT(split_screen_strip(3, 3), testing::ExitedWithCode(101), "view 3 of 3 does not exist");
    // The window has pixels here, so the count of zero views is the only thing wrong with the
    // call.
    EXPECT_EXIT(player_view_aspect(0, false, 800, 600), testing::ExitedWithCode(101), "at least one view");
}

TEST(SplitScreenTest, AspectIsTheStripsShareOfTheWindowUntilTheRaceIsWon) {
    struct Row {
        std::uint16_t n_views;
        bool won;
        std::uint32_t width, height;
        std::optional<float> aspect;
    };
    const std::vector<Row> rows = {
        {1, false, 800, 600, 800.0f / 600.0f},
        {3, false, 1280, 720, (1.0f / 3.0f) * 1280.0f / 720.0f},
        {3, true, 1280, 720, 1280.0f / 720.0f},
        {2, false, 600, 800, 0.5f * 600.0f / 800.0f},
        // A minimised window has no pixels: nothing to draw, no ratio to divide by.
        {2, false, 0, 720, std::nullopt},
        {2, false, 1280, 0, std::nullopt},
        {1, true, 0, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        // Compares the optionals as a whole and the floats exactly. With three views at 1280 x 720
        // the aspect is about 0.593 while the race runs and about 1.778 once won, when the number
        // of views no longer counts.
        EXPECT_EQ(player_view_aspect(row.n_views, row.won, row.width, row.height), row.aspect)
            << row.n_views << " views, won " << row.won << ", " << row.width << "x" << row.height;
    }
}

TEST(ViewPlanTest, ViewsFollowTheirPlayersUntilTheRaceIsWon) {
    const PlayerId p0(0), p1(1), p2(2), p5(5);
    const GameOver running;
    const auto won_by = [](PlayerId id) { return GameOver{id}; };
    const ViewLayout strips{{false, false}, false};
    const std::nullopt_t none = std::nullopt;
    // Plans as {hide_views, whole_view, whole_overview, chase_views, overview_follows}.
    struct Row {
        std::string label;
        std::vector<PlayerId> shown;
        GameOver game_over;
        // The layout before the plan: which views are whole already, one flag per view, then
        // whether the overview is.
        ViewLayout layout;
        ViewPlan plan;
    };
    // Views are named by position in the shown list, not by player id: p5 in {p0, p5} is view 1.
    // The layout's two flags cap the views, so p2 at position 2 has none and its win goes to the
    // overview, which follows position 0. Where the right view is whole already, the plan asks for
    // no hiding or resizing again but still names whom to follow.
    const std::vector<Row> rows = {
        {"running", {p0, p5}, running, strips, {false, none, false, {0, 1}, none}},
        {"running, fewer shown than views", {p5}, running, strips, {false, none, false, {0}, none}},
        {"running, more shown than views", {p0, p1, p2}, running, strips, {false, none, false, {0, 1}, none}},
        {"won by a shown player", {p0, p5}, won_by(p5), strips, {true, 1, false, {1}, none}},
        {"won by a shown player whose view is whole already", {p0, p5}, won_by(p5), {{false, true}, false},
         {false, none, false, {1}, none}},
        {"won by a player who is not shown", {p0, p5}, won_by(p1), strips, {true, none, true, {}, 0}},
        {"won by a player who is not shown, overview whole already", {p0, p5}, won_by(p1), {{false, false}, true},
         {false, none, false, {}, 0}},
        {"won by a shown player without a view of its own", {p0, p1, p2}, won_by(p2), strips,
         {true, none, true, {}, 0}},
    };
    for (const Row& row : rows) {
        const auto plan = plan_views(row.shown, row.game_over, row.layout);
        ASSERT_TRUE(plan.has_value()) << row.label;
        EXPECT_EQ(*plan, row.plan) << row.label;
    }
}

TEST(ViewPlanTest, AWinnerNotShownWithNobodyShownLeavesNothingToFollow) {
    const GameOver won{PlayerId(3)};
    // The overview would follow the first shown player, and with an empty list there is none. That
    // holds whether or not the overview is whole already, so both layouts are tried.
    EXPECT_FALSE(plan_views({}, won, ViewLayout{{false}, false}).has_value());
    EXPECT_FALSE(plan_views({}, won, ViewLayout{{false}, true}).has_value());
    // While the race runs, nobody shown is nothing to draw, not a failure.
    const auto running = plan_views({}, GameOver{}, ViewLayout{{false}, false});
    // Stops before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, ViewPlan{});
}

}  // namespace
}  // namespace kartovo
