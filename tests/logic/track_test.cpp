#include "src/logic/track.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "src/logic/preset_worlds.hpp"

namespace kartovo {
namespace {

constexpr glm::vec3 red = track_reference_color;
constexpr glm::vec3 blue = track_offset_color;

RaceTrack map(std::uint64_t id) {
    return RaceTrack::new_example(id).value();
}

TEST(TrackVertexTest, HasTheLayoutTheShadersRead) {
    EXPECT_EQ(sizeof(TrackVertex), 20u);
    EXPECT_EQ(offsetof(TrackVertex, pos), 0u);
    EXPECT_EQ(offsetof(TrackVertex, color), 8u);
    EXPECT_EQ(red, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(blue, glm::vec3(0.0f, 0.0f, 1.0f));
}

TEST(TrackSegmentTest, OffsetIsTheWidthAlongTheLeftNormal) {
    struct Case {
        TrackSegment segment;
        glm::vec2 offset;
    };
    const std::vector<Case> cases{
        {{{0.0f, 0.0f}, {30.0f, 0.0f}, 4.0f}, {0.0f, 4.0f}},
        {{{0.0f, 40.0f}, {0.0f, -40.0f}, 5.0f}, {5.0f, 0.0f}},
        {{{0.0f, 40.0f}, {0.0f, -40.0f}, -5.0f}, {-5.0f, 0.0f}},
        {{{7.0f, 7.0f}, {0.0f, 8.0f}, 2.0f}, {-2.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.segment.offset(), c.offset) << c.segment.dir.x << ", " << c.segment.dir.y;
    }
    // A slanted segment: width 4 across (10, 30) of length √1000.
    const TrackSegment slanted{{30.0f, 0.0f}, {10.0f, 30.0f}, 4.0f};
    EXPECT_NEAR(slanted.offset().x, -12.0f / std::sqrt(10.0f), 1e-5f);
    EXPECT_NEAR(slanted.offset().y, 4.0f / std::sqrt(10.0f), 1e-5f);
}

TEST(TrackSegmentTest, CornersCentreAndHeading) {
    const TrackSegment s{{1.0f, 2.0f}, {0.0f, 10.0f}, 4.0f};
    EXPECT_EQ(s.corner(false, false), glm::vec2(1.0f, 2.0f));
    EXPECT_EQ(s.corner(false, true), glm::vec2(-3.0f, 2.0f));
    EXPECT_EQ(s.corner(true, false), glm::vec2(1.0f, 12.0f));
    EXPECT_EQ(s.corner(true, true), glm::vec2(-3.0f, 12.0f));
    EXPECT_EQ(s.centre(), glm::vec2(-1.0f, 7.0f));
    EXPECT_EQ(s.heading(), std::atan2(10.0f, 0.0f));
}

TEST(TrackSegmentTest, ContainsThePointsOfItsStripEdgesIncluded) {
    const TrackSegment left{{0.0f, 0.0f}, {10.0f, 0.0f}, 2.0f};
    const TrackSegment right{{0.0f, 0.0f}, {10.0f, 0.0f}, -2.0f};
    struct Case {
        glm::vec2 point;
        bool in_left;
        bool in_right;
    };
    const std::vector<Case> cases{
        {{5.0f, 1.0f}, true, false},   {{5.0f, -1.0f}, false, true}, {{0.0f, 0.0f}, true, true},
        {{10.0f, 2.0f}, true, false},  {{10.0f, -2.0f}, false, true}, {{10.01f, 1.0f}, false, false},
        {{-0.01f, 1.0f}, false, false}, {{5.0f, 2.01f}, false, false}, {{5.0f, -2.01f}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(left.contains(c.point), c.in_left) << c.point.x << ", " << c.point.y;
        EXPECT_EQ(right.contains(c.point), c.in_right) << c.point.x << ", " << c.point.y;
    }
}

TEST(TriangulateTest, CountsAndFirstTrianglesOfThePresets) {
    struct Case {
        std::uint64_t map;
        std::size_t vertices;
        std::size_t indices;
        std::vector<std::uint32_t> first_six;
    };
    const std::vector<Case> cases{
        {0, 10, 30, {8, 9, 0, 9, 0, 1}},
        {1, 28, 84, {26, 27, 0, 27, 0, 1}},
        {2, 16, 24, {14, 15, 0, 15, 0, 1}},
        {3, 194, 576, {192, 193, 0, 193, 0, 1}},
    };
    for (const Case& c : cases) {
        const TrackMesh mesh = map(c.map).triangulate();
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << "map " << c.map;
        ASSERT_EQ(mesh.indices.size(), c.indices) << "map " << c.map;
        EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6), c.first_six)
            << "map " << c.map;
    }
}

// Which of the two triangles of a segment contains a point (edges included).
bool in_triangle(glm::vec2 p, glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    const auto side = [](glm::vec2 o, glm::vec2 u, glm::vec2 v) {
        return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    };
    const float d1 = side(p, a, b);
    const float d2 = side(p, b, c);
    const float d3 = side(p, c, a);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

TEST(TriangulateTest, EverySegmentIsCoveredByItsOwnTwoTriangles) {
    for (std::uint64_t id = 0; id < preset_count; ++id) {
        const RaceTrack track = map(id);
        const TrackMesh mesh = track.triangulate();
        for (const std::uint32_t index : mesh.indices) {
            ASSERT_LT(index, mesh.vertices.size()) << "map " << id;
        }
        for (std::size_t i = 0; i < track.segments.size(); ++i) {
            const TrackSegment& s = track.segments[i];
            const auto at = [&](std::size_t k) { return mesh.vertices[mesh.indices[6 * i + k]].pos; };
            // Mitres may cut into short segments towards their ends, never at their centres.
            const glm::vec2 p = s.centre();
            EXPECT_TRUE(in_triangle(p, at(0), at(1), at(2)) || in_triangle(p, at(3), at(4), at(5)))
                << "map " << id << " segment " << i;
        }
    }
}

TEST(TriangulateTest, OpenJointsOfTheDiamondKeepTheirOwnCorners) {
    const TrackMesh mesh = map(2).triangulate();
    const std::vector<std::uint32_t> expected{
        14, 15, 0, 15, 0, 1,  //
        2, 3, 4, 3, 4, 5,     //
        6, 7, 8, 7, 8, 9,     //
        10, 11, 12, 11, 12, 13,
    };
    EXPECT_EQ(mesh.indices, expected);
    // At every open joint: the end corners of a segment, then the start corners of the next.
    const float h = 5.0f / std::sqrt(2.0f);
    const std::vector<glm::vec2> top{{0.0f, 50.0f}, {-h, 50.0f + h}, {0.0f, 50.0f}, {h, 50.0f + h}};
    for (std::size_t k = 0; k < top.size(); ++k) {
        EXPECT_NEAR(mesh.vertices[k].pos.x, top[k].x, 1e-5f) << k;
        EXPECT_NEAR(mesh.vertices[k].pos.y, top[k].y, 1e-5f) << k;
        EXPECT_EQ(mesh.vertices[k].color, k % 2 == 0 ? red : blue) << k;
    }
}

TEST(TriangulateTest, MitredJointMeetsWhereTheOuterEdgesCross) {
    const TrackMesh mesh = map(0).triangulate();
    // Joint between (0,0)+(30,0) and (30,0)+(10,30), both 4 wide: the reference
    // corners meet at (30, 0), the offset edges y = 4 and the slanted one cross
    // at x = 30 - 12/√10 + (4 - 4/√10) / 3.
    EXPECT_EQ(mesh.vertices[0], (TrackVertex{{30.0f, 0.0f}, red}));
    const float s = std::sqrt(10.0f);
    EXPECT_NEAR(mesh.vertices[1].pos.x, 30.0f - 12.0f / s + (4.0f - 4.0f / s) / 3.0f, 1e-4f);
    EXPECT_NEAR(mesh.vertices[1].pos.y, 4.0f, 1e-5f);
    EXPECT_EQ(mesh.vertices[1].color, blue);
    // The last joint, (0,40)+(0,-40) into the first segment: corners meet at
    // (0, 0) and the outer corners (5, 0) and (0, 4) cross at (5, 4).
    EXPECT_EQ(mesh.vertices[8], (TrackVertex{{0.0f, 0.0f}, red}));
    EXPECT_NEAR(mesh.vertices[9].pos.x, 5.0f, 1e-5f);
    EXPECT_NEAR(mesh.vertices[9].pos.y, 4.0f, 1e-5f);
}

TEST(TriangulateTest, OppositeWidthsOnTheSameGroundSwapThePair) {
    // The second strip's reference edge is the first one's offset edge, so both
    // cover 0 ≤ y ≤ 2; the way back to the first segment is an open joint.
    const RaceTrack track{{
        {{0.0f, 0.0f}, {10.0f, 0.0f}, 2.0f},
        {{10.0f, 2.0f}, {10.0f, 0.0f}, -2.0f},
    }};
    const TrackMesh mesh = track.triangulate();
    const std::vector<TrackVertex> vertices{
        {{10.0f, 2.0f}, blue}, {{10.0f, 0.0f}, red},  // the joint, on the next segment's reference side first
        {{20.0f, 2.0f}, red},  {{20.0f, 0.0f}, blue},  // end of the second segment
        {{0.0f, 0.0f}, red},   {{0.0f, 2.0f}, blue},   // start of the first segment
    };
    const std::vector<std::uint32_t> indices{4, 5, 1, 5, 0, 1, 0, 1, 2, 1, 2, 3};
    EXPECT_EQ(mesh.vertices, vertices);
    EXPECT_EQ(mesh.indices, indices);
}

TEST(TriangulateTest, RoundingDecidesTheClosestPairOfTheDefaultMap) {
    // Segments 32 and 33 of map 3 lie on the same ground with opposite widths.
    // The offset end of 32 meets the start of 33 exactly, while its reference end
    // misses the offset start of 33 by one float step; so the joint pairs
    // (offset, reference), and its first vertex, on 33's reference side, is red.
    const RaceTrack track = map(3);
    const TrackSegment& s = track.segments[32];
    const TrackSegment& t = track.segments[33];
    EXPECT_EQ((s.start + s.offset()) + s.dir, t.start);
    EXPECT_NE(s.start + s.dir, (t.start + t.offset()));
    const TrackMesh mesh = track.triangulate();
    EXPECT_EQ(mesh.vertices[64], (TrackVertex{t.start, red}));
    EXPECT_EQ(mesh.vertices[65].color, blue);
    EXPECT_NEAR(mesh.vertices[65].pos.x, s.start.x + s.dir.x, 1e-5f);
    EXPECT_NEAR(mesh.vertices[65].pos.y, s.start.y + s.dir.y, 1e-5f);
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 6 * 32, mesh.indices.begin() + 6 * 33),
              (std::vector<std::uint32_t>{62, 63, 65, 63, 64, 65}));
}

TEST(TriangulateTest, SingleSegmentIsJoinedToItself) {
    const RaceTrack open{{{{0.0f, 0.0f}, {10.0f, 0.0f}, 2.0f}}};
    const TrackMesh mesh = open.triangulate();
    const std::vector<TrackVertex> vertices{
        {{10.0f, 0.0f}, red},
        {{10.0f, 2.0f}, blue},
        {{0.0f, 0.0f}, red},
        {{0.0f, 2.0f}, blue},
    };
    EXPECT_EQ(mesh.vertices, vertices);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{2, 3, 0, 3, 0, 1}));

    // Shorter than the joint tolerance: a closed joint onto itself.
    const RaceTrack stub{{{{0.0f, 0.0f}, {1.0f, 0.0f}, 0.5f}}};
    const TrackMesh closed = stub.triangulate();
    EXPECT_EQ(closed.vertices.size(), 2u);
    EXPECT_EQ(closed.indices, (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1}));
}

TEST(TriangulateTest, EmptyTrackGivesAnEmptyMesh) {
    const TrackMesh mesh = RaceTrack{}.triangulate();
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.indices.empty());
}

TEST(TriangulateDeathTest, NanCornerStops) {
    // A segment of zero length has no direction, so its offset corners are NaN.
    const RaceTrack track{{
        {{0.0f, 0.0f}, {10.0f, 0.0f}, 2.0f},
        {{10.0f, 0.0f}, {0.0f, 0.0f}, 2.0f},
    }};
    EXPECT_EXIT(track.triangulate(), testing::ExitedWithCode(101), "^found unexpected NAN\n$");
}

TEST(StartPointTest, SpreadIsTheVanDerCorputSequence) {
    struct Case {
        std::uint16_t n;
        float g;
    };
    const std::vector<Case> cases{
        {0, 0.5f},    {1, 0.25f},  {2, 0.75f}, {3, 0.125f}, {4, 0.625f}, {6, 0.875f},
        {65534, 65535.0f / 65536.0f}, {65535, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(start_spread(c.n), c.g) << c.n;
    }
}

TEST(StartPointTest, PlacesPlayersAcrossTheFirstSegment) {
    struct Case {
        std::uint64_t map;
        std::uint16_t n;
        glm::vec2 pos;
        float angle;
    };
    const std::vector<Case> cases{
        {0, 0, {15.0f, 2.0f}, 0.0f},
        {0, 1, {15.0f, 1.0f}, 0.0f},
        {0, 2, {15.0f, 3.0f}, 0.0f},
        {1, 0, {-55.0f, -20.0f}, std::atan2(-80.0f, 0.0f)},
        {3, 1, {2.5f, 20.0f}, std::atan2(30.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        const StartPoint start = map(c.map).start_point(c.n);
        EXPECT_EQ(start.pos, c.pos) << "map " << c.map << " player " << c.n;
        EXPECT_EQ(start.angle, c.angle) << "map " << c.map << " player " << c.n;
    }
}

TEST(StartPointDeathTest, TrackWithoutSegmentsHasNoStart) {
    EXPECT_EXIT(RaceTrack{}.start_point(0), testing::ExitedWithCode(101), "without segments");
}

}  // namespace
}  // namespace kartovo
