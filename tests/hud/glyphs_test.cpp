/*
 * Checks the shapes and widths of the characters drawn on the display. Segment masks are turned
 * into letters and compared with a table, while whole glyphs are sampled on a grid of unit squares
 * and compared with small text pictures. Both helpers go through the real lookup functions, so a
 * wrong bit or a misplaced quad shows up as a readable difference. The remaining tests hold the
 * geometry to its cell, keep the segments apart and add up the widths of whole strings.
 */
#include "src/hud/glyphs.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kartovo::hud {
namespace {

// The lit segments of `c` by their letters, "abcdefg" order; "none" for a
// character that is no seven-segment figure.
std::string segment_letters(char c) {
    // An empty result is different from a mask without bits: it says that the character has no
    // seven-segment form, though it may still have a glyph, as '/' has.
    const std::optional<std::uint8_t> lit = lit_segments(c);
    if (!lit) {
        return "none";
    }
    std::string letters;
    for (std::size_t s = 0; s < n_segments; ++s) {
        // Bit s stands for the letter 'a' + s. For '1' bits 1 and 2 are set, which gives "bc".
        if ((*lit & (1u << s)) != 0) {
            letters += static_cast<char>('a' + s);
        }
    }
    return letters;
}

// The glyph drawn on a grid of whole units, one string per row: '#' where the
// centre of a unit square lies inside a quad. Shows the shape as a reader sees it.
std::vector<std::string> picture(char c, int width) {
    // The grid is as tall as the glyph, but the caller picks the width, so anything drawn to the
    // right of it would not show.
    std::vector<std::string> rows(static_cast<std::size_t>(glyph_height), std::string(static_cast<std::size_t>(width), '.'));
    const std::optional<Glyph> g = glyph(c);
    if (!g) {
        return {};
    }
    for (int row = 0; row < static_cast<int>(glyph_height); ++row) {
        for (int column = 0; column < width; ++column) {
            // Sampling at the centre, half a unit in, keeps clear of quad edges that lie on whole
            // units, so touching quads do not both claim a square.
            const float x = static_cast<float>(column) + 0.5f;
            const float y = static_cast<float>(row) + 0.5f;
            for (const GlyphQuad& q : g->lit()) {
                if (y < q.y || y > q.y + q.height) {
                    continue;
                }
                // The left edge at this height: shifted by the shear towards the top.
                const float left = q.x + q.shear * (q.y + q.height - y) / q.height;
                // The shift is nothing at the quad's bottom edge and the full shear at its top,
                // which is what makes '/' lean. The right edge is excluded, so a centre lying
                // exactly on it belongs to the next quad.
                if (x >= left && x < left + q.width) {
                    rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = '#';
                }
            }
        }
    }
    return rows;
}

TEST(GlyphTest, EverySevenSegmentFigureLightsItsSegments) {
    const std::vector<std::pair<char, std::string>> rows = {
        {'0', "abcdef"}, {'1', "bc"},     {'2', "abdeg"},  {'3', "abcdg"}, {'4', "bcfg"},   {'5', "acdfg"},
        {'6', "acdefg"}, {'7', "abc"},    {'8', "abcdefg"}, {'9', "abcdfg"}, {'-', "g"},     {'A', "abcefg"},
        {'b', "cdefg"},  {'d', "bcdeg"},  {'E', "adefg"},  {'F', "aefg"},  {'h', "cefg"},   {'L', "def"},
        {'n', "ceg"},    {'o', "cdeg"},   {'P', "abefg"},  {'r', "eg"},    {'S', "acdfg"},  {'t', "defg"},
        {'/', "none"},   {':', "none"},   {'.', "none"},   {' ', "none"},  {'*', "none"},   {'x', "none"},
        {'B', "none"},   {'s', "none"},
    };
    for (const auto& [c, letters] : rows) {
        EXPECT_EQ(segment_letters(c), letters) << c;
        // The test for "none" matters because characters such as ':' have a glyph that is not
        // built from segments. For the others there is one quad per lit segment, and the advance
        // of 5 is the 4-unit cell plus a gap of 1.
        if (const std::optional<Glyph> g = glyph(c); g && letters != "none") {
            EXPECT_EQ(g->n_quads, letters.size()) << c;
            EXPECT_EQ(g->advance, 5.0f) << c;
        }
    }
}

TEST(GlyphTest, SegmentsSitInTheCellWithAGapAtEveryCorner) {
    EXPECT_EQ(picture('8', 4), (std::vector<std::string>{
                                   ".##.",
                                   "#..#",
                                   "#..#",
                                   ".##.",
                                   "#..#",
                                   "#..#",
                                   ".##.",
                               }));
    // No two segments share a unit square: lit segments never overlap, so a
    // see-through colour blends evenly.
    for (std::size_t s = 0; s < n_segments; ++s) {
        const GlyphQuad a = segment_quad(static_cast<Segment>(s));
        EXPECT_GE(a.x, 0.0f);
        EXPECT_LE(a.x + a.width, 4.0f);
        EXPECT_GE(a.y, 0.0f);
        EXPECT_LE(a.y + a.height, glyph_height);
        // Starting at s + 1 compares each pair once and no segment with itself.
        for (std::size_t t = s + 1; t < n_segments; ++t) {
            const GlyphQuad b = segment_quad(static_cast<Segment>(t));
            // One separating side is enough, and touching counts as apart: segment a spans x 1 to
            // 3 and segment b begins at 3, so 3 <= 3 holds.
            const bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y ||
                               b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << s << " and " << t;
        }
    }
}

TEST(GlyphTest, TheOtherCharactersAsDrawn) {
    struct Row {
        char c;
        int width;
        float advance;
        std::vector<std::string> rows;
    };
    const std::vector<Row> rows = {
        {'/', 4, 5.0f, {"...#", "..#.", "..#.", ".#..", ".#..", ".#..", "#..."}},
        {':', 1, 2.0f, {".", ".", "#", ".", "#", ".", "."}},
        {'.', 1, 2.0f, {".", ".", ".", ".", ".", ".", "#"}},
        {'*', 5, 6.0f, {"##.#.", "#.#.#", "##.#.", "#....", "#....", "#....", "#...."}},
        {' ', 3, 3.0f, {"...", "...", "...", "...", "...", "...", "..."}},
        {'t', 4, 5.0f, {"....", "#...", "#...", ".##.", "#...", "#...", ".##."}},
        {'S', 4, 5.0f, {".##.", "#...", "#...", ".##.", "...#", "...#", ".##."}},
    };
    for (const Row& row : rows) {
        const std::optional<Glyph> g = glyph(row.c);
        // Stops the test on a missing glyph, since the next line reads through the optional.
        ASSERT_TRUE(g.has_value()) << row.c;
        EXPECT_EQ(g->advance, row.advance) << row.c;
        EXPECT_EQ(picture(row.c, row.width), row.rows) << row.c;
    }
    // Characters outside the drawn set, the zero character among them, give no glyph rather than a
    // blank one.
    EXPECT_FALSE(glyph('x').has_value());
    EXPECT_FALSE(glyph('\0').has_value());
}

TEST(GlyphTest, TextWidthLeavesOutTheSpaceAfterTheLastGlyph) {
    // "0:00.0" is 5 + 2 + 5 + 5 + 2 + 4 = 23, the last figure counting without its gap. A trailing
    // space counts in full, so "1 " is 5 + 3 = 8, and '?' has no glyph and adds nothing, so "1?2"
    // is as wide as "88".
    const std::vector<std::pair<std::string, float>> rows = {
        {"", 0.0f}, {"8", 4.0f}, {"88", 9.0f}, {"0:00.0", 23.0f}, {"bESt 0:10.1", 46.0f}, {"1 ", 8.0f}, {"1?2", 9.0f},
    };
    for (const auto& [text, width] : rows) {
        EXPECT_EQ(text_width(text), width) << text;
    }
}

}  // namespace
}  // namespace kartovo::hud
