/*
 * Checks the text and the layout of the race display: a panel per player and the table of the
 * final order. A standing becomes lines of text, and the layout functions write quads for it
 * through a QuadWriter into room of fixed size that the caller provides. The tests then read back
 * the used part of that room and measure it with bounds(). They rely on the order of writing: the
 * backing comes first, and in a panel the coloured mark comes second, before the text.
 */
#include "src/hud/hud.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kartovo::hud {
namespace {

using namespace std::chrono_literals;

Standing standing(std::uint32_t place, std::uint32_t lap, bool finished, std::chrono::nanoseconds time,
                  std::optional<std::chrono::nanoseconds> best) {
    // The id is fixed at 0, which is enough for the panel tests, as they pass the colour in
    // themselves.
    return Standing{.id = PlayerId(0), .place = place, .lap = lap, .finished = finished, .time = time, .best_lap = best};
}

// The bounding box of quads [from, to), as (left, top, right, bottom).
glm::vec4 bounds(std::span<const Quad> quads) {
    // The box starts inside out, so the first quad replaces all four sides. An empty span would
    // return it in that state.
    glm::vec4 box{1e9f, 1e9f, -1e9f, -1e9f};
    for (const Quad& q : quads) {
        // The shear moves a quad's top edge sideways, so a negative one widens the box to the left
        // and a positive one, below, to the right.
        box.x = std::min(box.x, q.top_left.x + std::min(q.shear, 0.0f));
        box.y = std::min(box.y, q.top_left.y);
        box.z = std::max(box.z, q.top_left.x + q.size.x + std::max(q.shear, 0.0f));
        box.w = std::max(box.w, q.top_left.y + q.size.y);
    }
    return box;
}

glm::vec3 color_of(PlayerId id) {
    return id.number() == 0 ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
}

TEST(PanelTextTest, LinesOfAStanding) {
    struct Row {
        Standing standing;
        std::vector<std::string> lines;
    };
    // Tenths are cut off, not rounded: 41.370 s reads 0:41.3. Place 12 takes "th", not the "nd" of
    // 2. The capital S in "1St" and "bESt" is needed because the glyphs have no small s. A
    // finished race adds " *" to the lap line.
    const std::vector<Row> rows = {
        {standing(1, 1, false, 0s, std::nullopt), {"1St", "LAP 1/3", "0:00.0", "bESt -:--.-"}},
        {standing(2, 2, false, 12'340ms, 41'370ms), {"2nd", "LAP 2/3", "0:12.3", "bESt 0:41.3"}},
        {standing(4, 3, false, 61s, 39s), {"4th", "LAP 3/3", "1:01.0", "bESt 0:39.0"}},
        {standing(1, 3, true, 125'600ms, 40'100ms), {"1St", "LAP 3/3 *", "2:05.6", "bESt 0:40.1"}},
        {standing(12, 1, false, 11min, std::nullopt), {"12th", "LAP 1/3", "11:00.0", "bESt -:--.-"}},
    };
    for (const Row& row : rows) {
        const PanelText text = panel_text(row.standing);
        EXPECT_EQ((std::vector<std::string>{std::string(text.place.view()), std::string(text.lap.view()),
                                            std::string(text.time.view()), std::string(text.best.view())}),
                  row.lines);
    }
}

TEST(PanelTest, SizeFollowsTheStripAndStaysInItsLowerLeftCorner) {
    struct Row {
        glm::vec2 window;
        int players;
        float unit;
    };
    // The expected units equal the window height divided by 240, rounded down: 1080 gives 4.5 and
    // so 4, and 600 gives 2. At 800 × 600 the unit stays 2 even when four players leave strips 200
    // wide.
    const std::vector<Row> rows = {
        {{800, 600}, 1, 2.0f},   {{800, 600}, 2, 2.0f},   {{800, 600}, 3, 2.0f},   {{800, 600}, 4, 2.0f},
        {{1280, 720}, 2, 3.0f},  {{1920, 1080}, 4, 4.0f}, {{3840, 2160}, 1, 9.0f}, {{3840, 2160}, 4, 9.0f},
    };
    // The longest content a panel can have.
    const Standing widest = standing(28, 3, true, 88min + 58s, 88min + 58s + 800ms);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.window.x)) + "x" +
                     std::to_string(static_cast<int>(row.window.y)) + ", " + std::to_string(row.players));
        // The window is split side by side: each strip has the full height and an equal share of
        // the width, 1920 / 4 = 480 for example.
        const glm::vec2 strip{row.window.x / static_cast<float>(row.players), row.window.y};
        EXPECT_EQ(panel_unit(strip), row.unit);

        std::vector<Quad> room(panel_capacity);
        QuadWriter out(room);
        lay_out_panel(out, widest, {1.0f, 1.0f, 0.0f}, strip);
        // Overflow is checked first, because dropped quads would make the measured box too small
        // and the limits below too easy to meet.
        EXPECT_FALSE(out.overflowed());
        const glm::vec4 box = bounds(std::span(room).first(out.used()));
        EXPECT_GE(box.x, 0.0f);
        EXPECT_LE(box.z, strip.x);
        EXPECT_LE(box.w, strip.y);
        // Below the car, which the chase camera keeps in the middle of the strip,
        // and so clear of the road ahead of it.
        EXPECT_GT(box.y, strip.y * 0.75f);
        // Legible: the smallest glyphs are at least 14 pixels tall, the place 28.
        EXPECT_GE(row.unit * glyph_height, 14.0f);
        // Every quad lies in the backing, which comes first.
        const Quad& backing = room[0];
        EXPECT_EQ(backing.color, backing_color);
        // The backing must equal the box around all used quads. That shows both that nothing
        // sticks out and that the backing is no larger than the whole.
        EXPECT_EQ(bounds(std::span(room).first(1)), box);
    }
}

TEST(PanelTest, ThePlayersColourMarksItAndInksItsText) {
    const glm::vec3 green{0.0f, 1.0f, 0.0f};
    // The room is filled with white quads that stand for an earlier frame, so any that
    // clear_rest() misses differ from the empty quad expected below.
    std::vector<Quad> room(panel_capacity, Quad{.size = {1, 1}, .color = {1, 1, 1, 1}});
    QuadWriter out(room);
    lay_out_panel(out, standing(2, 2, false, 5s, std::nullopt), green, {400, 600});
    out.clear_rest();
    // More than two quads means that there is text besides the backing and the mark; otherwise the
    // colour loop would prove nothing about text.
    ASSERT_GT(out.used(), 2u);
    // The mark: a solid bar down the panel's left side, as tall as its content.
    const Quad& mark = room[1];
    EXPECT_EQ(mark.color, glm::vec4(green, 1.0f));
    EXPECT_GT(mark.size.y, 4.0f * mark.size.x);
    for (std::size_t k = 1; k < out.used(); ++k) {
        EXPECT_EQ(room[k].color, glm::vec4(green, 1.0f)) << k;
    }
    // What the frame before left in the room is cleared.
    for (std::size_t k = out.used(); k < room.size(); ++k) {
        EXPECT_EQ(room[k], Quad{}) << k;
    }
}

TEST(QuadWriterTest, DropsWhatDoesNotFitAndSaysSo) {
    std::vector<Quad> room(3);
    QuadWriter out(room);
    // '1' needs 2 quads and '8' needs 7, but the room holds 3, so 6 are dropped. The width still
    // covers the whole text: (5 + 4) units × 2 = 18.
    const float width = out.add_text("18", {10.0f, 20.0f}, 2.0f, {1, 0, 0, 1});
    EXPECT_EQ(width, 18.0f);
    EXPECT_EQ(out.used(), 3u);
    EXPECT_TRUE(out.overflowed());
    // '1' is segments b and c: at x 10 + 3 × 2, y 20 + 1 × 2 and 20 + 4 × 2.
    EXPECT_EQ(room[0], (Quad{.top_left = {16, 22}, .size = {2, 4}, .color = {1, 0, 0, 1}}));
    EXPECT_EQ(room[1], (Quad{.top_left = {16, 28}, .size = {2, 4}, .color = {1, 0, 0, 1}}));
    // '8' starts one advance (5 units) on.
    EXPECT_EQ(room[2], (Quad{.top_left = {22, 20}, .size = {4, 2}, .color = {1, 0, 0, 1}}));
}

TEST(FinalOrderTest, ARowPerPlayerInPlaceOrderInTheirColoursInTheMiddle) {
    // The ids run against the places, so a table sorted by id instead of by the given order would
    // put red on top and fail.
    const std::vector<Standing> order = {
        Standing{.id = PlayerId(1), .place = 1, .lap = 3, .finished = true, .time = 90s, .best_lap = 28s},
        Standing{.id = PlayerId(0), .place = 2, .lap = 2, .finished = false, .time = 5s, .best_lap = std::nullopt},
    };
    for (const glm::vec2 view : {glm::vec2(800, 600), glm::vec2(3840, 2160), glm::vec2(320, 200)}) {
        // One quad for the backing plus a fixed allowance per row; a caller has to size its room
        // in this way.
        std::vector<Quad> room(1 + order.size() * final_order_row_capacity);
        QuadWriter out(room);
        lay_out_final_order(out, order, color_of, view);
        EXPECT_FALSE(out.overflowed());
        const glm::vec4 box = bounds(std::span(room).first(out.used()));
        EXPECT_EQ(room[0].color, backing_color);
        // The left margin must match the right one, and the top the bottom, to within one pixel,
        // which leaves space for rounding to whole pixels.
        EXPECT_NEAR(box.x, view.x - box.z, 1.0f) << "centred across";
        EXPECT_NEAR(box.y, view.y - box.w, 1.0f) << "centred down";
        // The first row (player 1, blue) lies above the second (player 0, red).
        float blue_bottom = 0.0f;
        float red_top = 1e9f;
        // Starts at 1 to skip the backing, which has its own colour. The lowest blue edge must end
        // above the highest red one, so the rows do not overlap.
        for (std::size_t k = 1; k < out.used(); ++k) {
            if (room[k].color == glm::vec4(0, 0, 1, 1)) {
                blue_bottom = std::max(blue_bottom, room[k].top_left.y + room[k].size.y);
            } else {
                EXPECT_EQ(room[k].color, glm::vec4(1, 0, 0, 1));
                red_top = std::min(red_top, room[k].top_left.y);
            }
        }
        EXPECT_LT(blue_bottom, red_top);
    }
}

TEST(FinalOrderTest, TheWorstRowFitsItsRoom) {
    const Standing worst{.id = PlayerId(0), .place = 28, .lap = 3, .finished = true, .time = 1s,
                         .best_lap = 88min + 58s + 800ms};
    // Six copies of a long row, with a two-digit place, the finish and a best lap of 88:58.8, test
    // the per-row allowance where it is most strained.
    std::vector<Standing> order(6, worst);
    std::vector<Quad> room(1 + order.size() * final_order_row_capacity);
    QuadWriter out(room);
    lay_out_final_order(out, order, color_of, {800, 600});
    EXPECT_FALSE(out.overflowed());
}

}  // namespace
}  // namespace kartovo::hud
