/*
 * Checks the built-in tracks and the functions that generate track pieces. Maps 0 to 2 are
 * compared with written-out tables, while the 96 segments of map 3 are checked through the
 * generators: bend_advanced makes an eighth of a turn, curve_advanced joins two such halves, the
 * far one turned around, and complex_1 strings parts into the whole circuit. Points are compared
 * exactly; widths scaled by powers get a tolerance or repeat the same arithmetic.
 */
#include "src/logic/preset_worlds.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "base/stop.hpp"

namespace kartovo {

// googletest finds this by argument-dependent lookup, so it has to sit in the namespace of
// TrackSegment. Moved into the unnamed namespace below, it would not be found.
void PrintTo(const TrackSegment& s, std::ostream* out) {
    *out << "((" << s.start.x << ", " << s.start.y << "), (" << s.dir.x << ", " << s.dir.y << "), " << s.width
         << ")";
}

namespace {

using Segments = std::vector<TrackSegment>;

TEST(PresetsTest, TablesOfTheHandMadeMaps) {
    const Segments map0{
        {{0, 0}, {30, 0}, 4},     {{30, 0}, {10, 30}, 4},   {{40, 30}, {-20, 20}, 5.6f},
        {{20, 50}, {-20, -10}, 4}, {{0, 40}, {0, -40}, 5},
    };
    // A negative width puts the strip on the right of its direction, so the chain can change
    // sides: the fifth segment ends at (10, -40) with its offset corner 5.001 to the left, at x =
    // 4.999, and the sixth starts there, at (5, -40).
    const Segments map1{
        {{-60, 20}, {0, -80}, 10},       {{-60, -60}, {30, -30}, 10},  {{-30, -90}, {20, 0}, 10},
        {{-10, -90}, {20, 20}, 7.072f},  {{10, -70}, {0, 30}, 5.001f}, {{5, -40}, {15, 15}, -3.537f},
        {{20, -30}, {40, 0}, 5},         {{60, -30}, {30, 30}, 5.359f}, {{90, 0}, {0, 20}, 6.597f},
        {{90, 20}, {-30, 30}, 8.122f},   {{60, 50}, {-20, 0}, 10},     {{40, 40}, {-25, 25}, -7.072f},
        {{20, 70}, {-30, 0}, 7.072f},    {{-10, 70}, {-50, -50}, 7.072f},
    };
    const Segments map2{
        {{-50, 0}, {50, 50}, 5},
        {{0, 50}, {50, -50}, 5},
        {{50, 0}, {-50, -50}, 5},
        {{0, -50}, {-50, 50}, 5},
    };
    EXPECT_EQ(RaceTrack::new_example(0).value().segments, map0);
    EXPECT_EQ(RaceTrack::new_example(1).value().segments, map1);
    EXPECT_EQ(RaceTrack::new_example(2).value().segments, map2);
}

TEST(PresetsTest, PresetsComeInIdOrderAsFreshCopies) {
    std::vector<RaceTrack> maps = presets();
    ASSERT_EQ(maps.size(), preset_count);
    const std::array<std::size_t, preset_count> sizes{5, 14, 4, 96};
    for (std::size_t id = 0; id < preset_count; ++id) {
        EXPECT_EQ(maps[id].segments.size(), sizes[id]) << id;
        EXPECT_EQ(RaceTrack::new_example(id).value(), maps[id]) << id;
    }
    maps[0].segments.clear();
    EXPECT_EQ(presets()[0].segments.size(), 5u);
}

TEST(PresetsTest, UnknownMapIdsAreRefused) {
    for (const std::uint64_t id : {std::uint64_t{4}, std::uint64_t{100}, std::numeric_limits<std::uint64_t>::max()}) {
        const auto track = RaceTrack::new_example(id);
        ASSERT_FALSE(track.has_value()) << id;
        EXPECT_EQ(track.error().id, id);
    }
    EXPECT_EQ(debug_string(NoSuchMap{7}), "NoSuchMap { id: 7 }");
}

TEST(PresetsDeathTest, UnwrappingAnUnknownMapStops) {
    // EXPECT_EXIT runs the call in a child process, since unwrap ends the process with status 101.
    // The text is a regular expression searched for in stderr, hence the escaped parentheses and
    // braces.
    EXPECT_EXIT(unwrap(RaceTrack::new_example(9)), testing::ExitedWithCode(101),
                "called `Result::unwrap\\(\\)` on an `Err` value: NoSuchMap \\{ id: 9 \\}");
}

TEST(PresetsTest, RandomExampleDrawsEveryPresetEquallyOften) {
    const std::vector<RaceTrack> maps = presets();
    std::array<int, preset_count> counts{};
    constexpr int draws = 4000;
    for (int k = 0; k < draws; ++k) {
        const RaceTrack track = RaceTrack::random_example();
        std::size_t id = 0;
        while (id < preset_count && !(maps[id] == track)) {
            ++id;
        }
        // Has to stop the test: with id equal to preset_count, the increment below would write
        // past the end of counts.
        ASSERT_LT(id, preset_count) << "not a preset";
        ++counts[id];
    }
    // 1000 expected per map with a standard deviation of about 27: a bound of
    // 150 is more than five deviations away.
    for (std::size_t id = 0; id < preset_count; ++id) {
        EXPECT_NEAR(counts[id], draws / 4, 150) << "map " << id;
    }
}

TEST(BendAdvancedTest, WorkedExamples) {
    // The bend leaves at right angles to the second argument, to the right for a positive width.
    // One unit is an eighth of that argument: 3 units straight, the slanted piece (1, -2), then
    // (1, -1) on the diagonal. With pre and post 0 the slanted piece stands alone but keeps its
    // start at (0, -3).
    EXPECT_EQ(bend_advanced({0, 0}, {8, 0}, 1, 0, 0, 0), (Segments{{{0, -3}, {1, -2}, 1}}));
    EXPECT_EQ(bend_advanced({0, 0}, {8, 0}, 1, 1, 1, 0), (Segments{
                                                              {{0, 0}, {0, -3}, 1},
                                                              {{0, -3}, {1, -2}, 1},
                                                              {{1, -5}, {1, -1}, 1},
                                                          }));
}

TEST(BendAdvancedTest, LengthsAndWidthFactors) {
    // pre 2 and post 3 stretch the straights (the lead-in reaches back behind
    // `start`); k = 1 widens by 1.1179, then by 1.054.
    const Segments bend = bend_advanced({1, 1}, {0, 8}, 2, 2, 3, 1);
    ASSERT_EQ(bend.size(), 3u);
    // The slanted piece stays at x = 1 + 3 = 4, so a lead-in of 2 × 3 = 6 has to begin at 4 - 6 =
    // -2.
    EXPECT_EQ(bend[0], (TrackSegment{{-2, 1}, {6, 0}, 2}));
    EXPECT_EQ(bend[1], (TrackSegment{{4, 1}, {2, 1}, 1.1179f * 2}));
    EXPECT_EQ(bend[2].start, glm::vec2(6, 2));
    EXPECT_EQ(bend[2].dir, glm::vec2(3, 3));
    EXPECT_FLOAT_EQ(bend[2].width, 1.1179f * 1.054f * 2);
    // A negative k narrows.
    EXPECT_FLOAT_EQ(bend_advanced({0, 0}, {8, 0}, 1, 0, 0, -1)[0].width, 1 / 1.1179f);
}

// At width zero the sign bit alone picks the side. A test such as width < 0 would send both bends
// the same way.
TEST(BendAdvancedTest, SignedZeroWidthsBendOppositeWays) {
    const Segments plus = bend_advanced({0, 0}, {8, 0}, 0.0f, 0, 0, 0);
    const Segments minus = bend_advanced({0, 0}, {8, 0}, -0.0f, 0, 0, 0);
    ASSERT_EQ(plus.size(), 1u);
    ASSERT_EQ(minus.size(), 1u);
    EXPECT_EQ(plus[0].start, glm::vec2(0, -3));
    EXPECT_EQ(plus[0].dir, glm::vec2(1, -2));
    EXPECT_EQ(minus[0].start, glm::vec2(0, 3));
    EXPECT_EQ(minus[0].dir, glm::vec2(1, 2));
    EXPECT_TRUE(std::signbit(minus[0].width));
    EXPECT_EQ(bend_advanced({0, 0}, {8, 0}, -1, 0, 0, 0)[0].dir, glm::vec2(1, 2));
}

TEST(ReversedSegmentsTest, DrivesTheSameStripsBackwards) {
    const Segments forward{{{0, 0}, {4, 0}, 1}, {{4, 0}, {0, 2}, -3}};
    // A reversed segment starts at its old end, as in (4, 0) + (0, 2) = (4, 2). The width changes
    // sign because left and right swap with the direction; otherwise the strip would land on the
    // other side of its edge.
    const Segments back{{{4, 2}, {-0.0f, -2}, 3}, {{4, 0}, {-4, -0.0f}, -1}};
    EXPECT_EQ(reversed_segments(forward), back);
    EXPECT_EQ(reversed_segments(reversed_segments(forward)), forward);
}

TEST(CurveAdvancedTest, SecondPartOfTheDefaultMap) {
    const Segments curve = curve_advanced({-5, 50}, {40, 0}, -10, 1, 1, -0.9f);
    struct Expected {
        glm::vec2 start;
        glm::vec2 dir;
        float width;
    };
    const std::vector<Expected> expected{
        {{-5, 50}, {0, 15}, -10.0f}, {{-5, 65}, {5, 10}, -9.05f}, {{0, 75}, {10, 10}, -8.63f},
        {{10, 85}, {10, 5}, -8.23f}, {{20, 90}, {15, 0}, -7.44f},
    };
    ASSERT_EQ(curve.size(), expected.size());
    for (std::size_t k = 0; k < curve.size(); ++k) {
        EXPECT_EQ(curve[k].start, expected[k].start) << k;
        EXPECT_EQ(curve[k].dir, expected[k].dir) << k;
        EXPECT_NEAR(curve[k].width, expected[k].width, 0.005f) << k;
    }
    EXPECT_EQ(curve.back().start + curve.back().dir, glm::vec2(35, 90));
    // The far half is generated from width × g1² × g2², negated, and negated
    // again when it is turned around.
    const float g1 = std::pow(1.1179f, -0.9f);
    const float g2 = std::pow(1.054f, -0.9f);
    // The brackets matter: float multiplication is not associative, and this comparison is exact.
    EXPECT_EQ(curve[4].width, (-10.0f * (g1 * g1)) * (g2 * g2));
    // Without a lead-in the first half has two segments, without a run-out the second half one.
    EXPECT_EQ(curve_advanced({60, 40}, {0, 20}, -5, 0, 1.5f, 0).size(), 4u);
    EXPECT_EQ(curve_advanced({60, 40}, {0, 20}, -5, 0, 0, 0).size(), 3u);
}

TEST(Complex1Test, DefaultMapIsTheGeneratedCircuit) {
    const Segments segments = complex_1();
    ASSERT_EQ(segments.size(), 96u);
    EXPECT_EQ(segments[0], (TrackSegment{{5, 5}, {0, 30}, 10}));
    EXPECT_EQ(segments[1], (TrackSegment{{5, 35}, {0, 15}, 10}));
    EXPECT_EQ(segments[2], (TrackSegment{{-5, 50}, {0, 15}, -10}));
    EXPECT_EQ(segments[95], (TrackSegment{{5, -50}, {0, 40}, 10}));
    EXPECT_EQ(RaceTrack::new_example(3).value().segments, segments);

    const Segments part2 = curve_advanced({-5, 50}, {40, 0}, -10, 1, 1, -0.9f);
    EXPECT_EQ(Segments(segments.begin() + 2, segments.begin() + 7), part2);
    EXPECT_EQ(segments[7], (TrackSegment{{35, 90}, {15, 0}, -7.44f}));

    // The parts follow each other: every segment starts within the joint
    // tolerance of a corner at the end of the one before, except at the gap
    // between the last and the first.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const TrackSegment& s = segments[i];
        const TrackSegment& t = segments[i + 1];
        float closest = std::numeric_limits<float>::infinity();
        // Tries both end corners against both start corners, because parts may change sides.
        // Segment 1 ends at (5, 50), and its offset corner, 10 to the left at (-5, 50), is where
        // segment 2 starts.
        for (const bool a : {false, true}) {
            for (const bool b : {false, true}) {
                const glm::vec2 d = s.corner(true, a) - t.corner(false, b);
                closest = std::min(closest, std::sqrt(d.x * d.x + d.y * d.y));
            }
        }
        EXPECT_LE(closest, 1.1f) << "between segments " << i << " and " << i + 1;
    }
    const glm::vec2 gap = segments[0].start - (segments[95].start + segments[95].dir);
    EXPECT_EQ(gap, glm::vec2(0, 15));
}

}  // namespace
}  // namespace kartovo
